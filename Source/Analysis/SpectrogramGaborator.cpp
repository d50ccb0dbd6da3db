#include "Analysis/SpectrogramGaborator.h"

#include <cmath>

namespace
{
constexpr float compressionGain = 250.0f;
constexpr float transparentBelow = 1.52587890625e-5f; // 2^-16 of the normalised range
} // namespace

SpectrogramGaborator::SpectrogramGaborator (const juce::String& layerName, uint32_t argb)
    : SpectrogramBase (layerName, argb)
{
    analyserParameters = std::make_unique<ConstantQParameters> (makeParameters());
    resetParameters();
}

SpectrogramGaborator::SpectrogramGaborator (const SpectrogramGaborator& other)
    : SpectrogramBase (other),
      numSamples (other.numSamples),
      sampleRate (other.sampleRate),
      coefficients (other.coefficients),
      analyser (other.analyser),
      hopSize (other.hopSize),
      bandsPerOctave (other.bandsPerOctave),
      nominalRows (other.nominalRows),
      referenceFrequency (other.referenceFrequency),
      tuningShift (other.tuningShift),
      columnDuration (other.columnDuration)
{
    sourceStart = sourceEnd = 0.0;
}

SpectrogramGaborator::~SpectrogramGaborator()
{
    analyserParameters.reset();
    analyser.reset();
    coefficients.clear();
    block.reset();
}

ConstantQParameters SpectrogramGaborator::makeParameters() const
{
    ConstantQParameters p;
    p.bandsPerOctave = bandsPerOctave;
    p.minFrequency = 20.0 / sampleRate;
    p.referenceFrequency = referenceFrequency / sampleRate;
    p.overlap = 0.7;
    p.maxError = 1.0e-5;
    return p;
}

void SpectrogramGaborator::setColour (uint32_t argb)
{
    colour = argb;
    renderImage (0, -1);
}

int SpectrogramGaborator::timeToColumn (double seconds) const
{
    const double c = std::nearbyint (seconds * sampleRate / (double) hopSize); // ties to even
    if (! (c > 0.0))
        return 0;
    return c >= (double) std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : (int) c;
}

bool SpectrogramGaborator::analyse (const float* signal, int length, double signalRate, int bandsPerOct, int hop,
                                    double referenceHz, float tuningSemitones, uint32_t argb, const StopCheck& shouldStop,
                                    PublishedAnalysisStage* stage)
{
    const auto enter = [stage] (AnalysisStage next)
    {
        if (stage != nullptr)
            stage->enter (next);
        return true;
    };
    resetParameters();
    colour = argb;
    configure (bandsPerOct, hop, signalRate, referenceHz, tuningSemitones);
    if (enter (AnalysisStage::constantQ) && analyseSignal (signal, length, shouldStop) && enter (AnalysisStage::image)
        && renderImage (pitchRangeFirstBand, pitchRangeEndBand, shouldStop))
        return true;

    resetParameters();
    image.reset();
    rowNotes.clear();
    return false;
}

void SpectrogramGaborator::resetParameters()
{
    hopSize = 1024;
    bandsPerOctave = 12;
    nominalRows = 96;
    referenceFrequency = 440.0;
    tuningShift = 0.0;
    columnDuration = 0.0;
    analyserParameters = std::make_unique<ConstantQParameters> (makeParameters());
    coefficients.clear();
    analyser.reset();
}

void SpectrogramGaborator::configure (int bandsPerOct, int hop, double signalRate, double referenceHz, float tuningSemitones)
{
    tuningShift = -(double) tuningSemitones;
    bandsPerOctave = std::max (1, bandsPerOct);
    hopSize = std::max (1, hop);
    sampleRate = signalRate > 0.0 ? signalRate : 44100.0;
    referenceFrequency = referenceHz > 0.0 ? referenceHz : 440.0;
    coefficients.clear();
    analyserParameters = std::make_unique<ConstantQParameters> (makeParameters());
    analyser = std::make_shared<ConstantQAnalyser> (*analyserParameters);
    referenceFrequency = 440.0;
}

bool SpectrogramGaborator::analyseSignal (const float* signal, int length, const StopCheck& shouldStop)
{
    if (length <= 0 || signal == nullptr || analyser == nullptr)
        return true;

    numSamples = length;
    columnDuration = 1.0 / (sampleRate / hopSize);
    bool stopped = false;
    const auto check = [&] { return stopped = shouldStop(); };
    if (auto c = analyser->analyse (signal, length, shouldStop != nullptr ? StopCheck (check) : StopCheck()))
        coefficients.push_back (std::move (c));
    return ! stopped;
}

bool SpectrogramGaborator::renderImage (int firstBand, int endBand, const StopCheck& shouldStop)
{
    if (coefficients.empty() || analyser == nullptr)
        return true;

    const int e = (int) std::floor (std::log2 ((double) hopSize));
    hopSize = 1 << e;
    const int columns = numSamples >> e;

    int rows = analyser->getNumBands();
    if (endBand != -1 && endBand - firstBand < rows)
        rows = endBand - firstBand;
    int first = std::max (firstBand, 0);

    if (columns > 0 && rows > 0)
    {
        // Zeroed a row at a time: the block of a long signal is large, and a stop may come meanwhile.
        block = std::make_unique<Block2d<float>>();
        block->values.reserve ((size_t) rows * (size_t) columns);
        for (int y = 0; y < rows; ++y)
        {
            if (shouldStop != nullptr && shouldStop())
            {
                block.reset();
                analyser.reset();
                return false;
            }
            block->values.resize (block->values.size() + (size_t) columns, 0.0f);
        }
        block->rows = rows;
        block->cols = columns;

        const double g = tuningShift * bandsPerOctave / 12.0;
        int skip = 0;
        if (tuningShift < 0.0)
            skip = std::min (rows, (int) std::round (-g)); // half away from zero
        else if (tuningShift > 0.0)
            first += (int) std::round (g);

        bool done = analyser->renderMagnitudes (*coefficients.front(), first, rows - skip, e, columns, block->row (skip),
                                                (size_t) columns, shouldStop);

        // The analysis is no longer needed: free it before the image is made.
        coefficients.clear();

        for (int y = 0; y < rows && done; ++y)
        {
            done = ! (shouldStop != nullptr && shouldStop());
            auto* v = block->row (y);
            for (int x = 0; x < columns && done; ++x)
                v[x] = std::log10 (1.0f + compressionGain * v[x]);
        }

        if (! done || ! fillImage (block->values.data(), columns, rows, shouldStop))
        {
            block.reset();
            analyser.reset();
            return false;
        }
    }

    rowNotes.assign ((size_t) std::max (rows, 0), 0);
    for (int j = 0; j < rows; ++j)
    {
        const int band = first + j;
        const auto f = analyser->isLowpassBand (band) ? 0.0f : (float) (analyser->getBandFrequency (band) * sampleRate);
        if (f > 0.0f)
            rowNotes[(size_t) j] = (int) std::roundf (12.0f * (std::log2f (f) - std::log2f ((float) referenceFrequency)) + 69.0f);
    }

    block.reset();
    coefficients.clear();
    analyser.reset();
    return true;
}

bool SpectrogramGaborator::fillImage (const float* values, int columns, int rows, const StopCheck& shouldStop)
{
    if (columns <= 0 || rows <= 0)
        return true;

    if (image == nullptr || image->getWidth() != columns || image->getHeight() != rows)
        image = std::make_shared<juce::Image> (juce::Image::ARGB, columns, rows, false);

    float mx = -std::numeric_limits<float>::infinity(), mn = std::numeric_limits<float>::infinity();
    for (int y = 0; y < rows; ++y)
    {
        if (shouldStop != nullptr && shouldStop())
            return false;
        const float* row = values + (size_t) y * (size_t) columns;
        for (int x = 0; x < columns; ++x)
        {
            mx = std::max (mx, row[x]);
            mn = std::min (mn, row[x]);
        }
    }

    const float inv = 1.0f / (mx - mn);

    // Every pixel is the layer colour with one of 256 alphas: premultiply them once.
    const juce::Colour base (colour);
    juce::PixelARGB pixels[256];
    for (int a = 0; a < 256; ++a)
        pixels[a] = base.withAlpha ((juce::uint8) a).getPixelARGB();

    juce::Image::BitmapData bits (*image, juce::Image::BitmapData::writeOnly);
    const bool argb = image->getFormat() == juce::Image::ARGB && bits.pixelStride == 4;
    for (int y = 0; y < rows; ++y)
    {
        if (shouldStop != nullptr && shouldStop())
            return false;

        const float* row = values + (size_t) y * (size_t) columns;
        auto* line = bits.getLinePointer (y);
        for (int x = 0; x < columns; ++x)
        {
            float c = (row[x] - mn) * inv;
            if (! (c >= transparentBelow)) // also catches NaN
                c = 0.0f;
            const auto alpha = (int) (255.0f * std::sqrt (std::min (c, 1.0f)));
            if (argb)
                reinterpret_cast<juce::PixelARGB*> (line)[x] = pixels[alpha];
            else
                bits.setPixelColour (x, y, base.withAlpha ((juce::uint8) alpha));
        }
    }
    return true;
}
