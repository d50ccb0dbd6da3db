/*
 * Turns a mono signal into an opacity picture with one row per constant-Q band, and gives each row
 * a note number. The steps build on one another: configure makes the analyser, analyseSignal only
 * remembers where the signal is, and renderImage does the transforming, drawing and note
 * numbering. A render lets go of both signal and analyser, so the next one needs configure and
 * analyseSignal again. analyse runs the whole sequence and cleans up after a stop, while fillImage
 * draws values that were computed elsewhere and needs no analyser.
 */
#include "Analysis/SpectrogramGaborator.h"

#include "Analysis/PicturePages.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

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

// signalData and imageStage stay null in the copy: they point at things the caller lends for one
// run, which may be gone while the copy lives on.
SpectrogramGaborator::SpectrogramGaborator (const SpectrogramGaborator& other)
    : SpectrogramBase (other),
      numSamples (other.numSamples),
      sampleRate (other.sampleRate),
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
}

// Frequencies are handed over as fractions of the sample rate, so the fields must be set before
// this is called: 440 Hz at 44100 Hz becomes about 0.00998.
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
    colour = argb; // the picture holds only opacity: it is drawn in the colour of the moment
}

size_t SpectrogramGaborator::heldBytes (juce::int64 length, double signalRate, int bandsPerOct, int hop)
{
    // A throwaway layer goes through the same configure as a real run, so odd arguments are
    // clamped in the same way before anything is counted.
    SpectrogramGaborator layer ({}, 0);
    layer.configure (bandsPerOct, hop, signalRate, 440.0, 0.0f);
    const int e = (int) std::floor (std::log2 ((double) layer.hopSize));
    const int rows = std::min (pitchRangeEndBand - pitchRangeFirstBand, layer.analyser->getNumBands());
    // Must count columns as renderImage does: a hop of 1000 gives e = 9, a step of 512, so 1000000
    // samples make 1953 columns, which the padding below turns into 1956 bytes per row.
    const auto columns = std::max<juce::int64> (length, 0) >> e;
    // The picture's rows are whole words (see juce::Image's software pixels).
    const auto lineBytes = (size_t) ((columns + 3) & ~juce::int64 { 3 });
    return lineBytes * (size_t) rows + layer.analyser->getPieceMemoryBytes (pitchRangeFirstBand, rows, e, columns);
}

int SpectrogramGaborator::timeToColumn (double seconds) const
{
    // At 44100 Hz with a hop of 512, one second falls at 86.13 and gives column 86; a tie such as
    // 2.5 gives 2.
    const double c = std::nearbyint (seconds * sampleRate / (double) hopSize); // ties to even
    // Written as a negated comparison so that NaN ends up at column 0 together with negative
    // times.
    if (! (c > 0.0))
        return 0;
    // The limit is tested while the value is still a double, because casting one too large for int
    // is undefined.
    return c >= (double) std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : (int) c;
}

bool SpectrogramGaborator::analyse (const float* signal, int length, double signalRate, int bandsPerOct, int hop,
                                    double referenceHz, float tuningSemitones, uint32_t argb, const StopCheck& shouldStop,
                                    PublishedAnalysisStage* stage)
{
    // Returns true so that entering a stage can stand at the head of the && chain below.
    const auto enter = [stage] (AnalysisStage next)
    {
        if (stage != nullptr)
            stage->enter (next);
        return true;
    };
    resetParameters();
    colour = argb;
    configure (bandsPerOct, hop, signalRate, referenceHz, tuningSemitones);
    imageStage = stage;
    const bool done = enter (AnalysisStage::constantQ) && analyseSignal (signal, length, shouldStop)
                      && renderImage (pitchRangeFirstBand, pitchRangeEndBand, shouldStop);
    imageStage = nullptr;
    // When analyseSignal is stopped, renderImage never runs to drop the pointer, so it is dropped
    // here; the caller's buffer need not outlive this call.
    signalData = nullptr;
    if (done)
        return true;

    // A stopped run must not leave a picture or row notes that could pass for a result.
    resetParameters();
    image.reset();
    rowNotes.clear();
    return false;
}

// Leaves sampleRate, the image and the row notes alone. The parameters are rebuilt after the plain
// fields because makeParameters reads them.
void SpectrogramGaborator::resetParameters()
{
    hopSize = 1024;
    bandsPerOctave = 12;
    nominalRows = 96;
    referenceFrequency = 440.0;
    tuningShift = 0.0;
    columnDuration = 0.0;
    analyserParameters = std::make_unique<ConstantQParameters> (makeParameters());
    signalData = nullptr;
    analyser.reset();
}

void SpectrogramGaborator::configure (int bandsPerOct, int hop, double signalRate, double referenceHz, float tuningSemitones)
{
    // The sign flips because the picture is moved against the tuning: a source half a semitone
    // sharp gives a shift of -0.5.
    tuningShift = -(double) tuningSemitones;
    bandsPerOctave = std::max (1, bandsPerOct);
    hopSize = std::max (1, hop);
    sampleRate = signalRate > 0.0 ? signalRate : 44100.0;
    referenceFrequency = referenceHz > 0.0 ? referenceHz : 440.0;
    signalData = nullptr;
    analyserParameters = std::make_unique<ConstantQParameters> (makeParameters());
    analyser = std::make_shared<ConstantQAnalyser> (*analyserParameters);
    // The caller's reference is already built into the analyser. The field goes back to 440
    // because renderImage numbers the notes from it, with 440 Hz as note 69.
    referenceFrequency = 440.0;
}

// No transform happens here. An empty or null signal counts as success and leaves signalData null,
// which makes renderImage return without drawing.
bool SpectrogramGaborator::analyseSignal (const float* signal, int length, const StopCheck& shouldStop)
{
    if (length <= 0 || signal == nullptr || analyser == nullptr)
        return true;

    numSamples = length;
    columnDuration = 1.0 / (sampleRate / hopSize);
    signalData = signal;
    return ! (shouldStop != nullptr && shouldStop());
}

// The square root lifts quiet cells: a quarter of the way up the range gives 0.5, hence 127. In a
// flat range scale is infinite and zero times infinity is NaN, so the whole picture comes out
// transparent.
juce::uint8 SpectrogramGaborator::alphaOf (float value, float lowest, float scale) noexcept
{
    float c = (value - lowest) * scale;
    if (! (c >= transparentBelow)) // also catches NaN
        c = 0.0f;
    return (juce::uint8) (int) (255.0f * std::sqrt (std::min (c, 1.0f)));
}

namespace
{
// Zero stays 0 and a magnitude of 1 becomes about 2.4; the logarithm keeps quiet partials visible
// beside loud ones.
float compress (float magnitude) { return std::log10 (1.0f + compressionGain * magnitude); }

/** The one-channel picture, rows of whole words, on pages of its own. */
std::shared_ptr<juce::Image> makePicture (int columns, int rows)
{
    return std::make_shared<juce::Image> (juce::Image::SingleChannel, columns, rows, false, PicturePagesImageType());
}
} // namespace

bool SpectrogramGaborator::renderImage (int firstBand, int endBand, const StopCheck& shouldStop)
{
    // Taking the pointer out clears it on every path, so a second call without a new analyseSignal
    // does nothing and returns true.
    const float* const signal = std::exchange (signalData, nullptr);
    if (signal == nullptr || analyser == nullptr)
        return true;

    const int e = (int) std::floor (std::log2 ((double) hopSize));
    // The analyser steps by powers of two, so the hop is rounded down, 1000 to 512. Storing it
    // keeps timeToColumn and getColumnDuration in step with the columns drawn.
    hopSize = 1 << e;
    const int columns = numSamples >> e;

    int rows = analyser->getNumBands();
    if (endBand != -1 && endBand - firstBand < rows)
        rows = endBand - firstBand;
    int first = std::max (firstBand, 0);

    if (columns > 0 && rows > 0)
    {
        // The shift in bands. At 108 bands per octave a shift of -0.5 semitone gives -4.5, so five
        // silent rows go on top and the bands start at row 5; +0.5 starts five bands further on
        // instead.
        const double g = tuningShift * bandsPerOctave / 12.0;
        int skip = 0;
        if (tuningShift < 0.0)
            skip = std::min (rows, (int) std::round (-g)); // half away from zero
        else if (tuningShift > 0.0)
            first += (int) std::round (g);

        // The first pass finds the range of the compressed magnitudes, the second draws them in it. The rows
        // above the shifted bands are silent.
        float mx = -std::numeric_limits<float>::infinity(), mn = std::numeric_limits<float>::infinity();
        // The silent rows hold a compressed value of 0, which has to lie within the range they are
        // drawn in.
        if (skip > 0)
        {
            mx = std::max (mx, 0.0f);
            mn = std::min (mn, 0.0f);
        }
        const auto measure = [&mx, &mn, rows, skip] (int64_t, int64_t count, const float* values)
        {
            const auto cells = (size_t) (rows - skip) * (size_t) count;
            for (size_t i = 0; i < cells; ++i)
            {
                const float v = compress (values[i]);
                mx = std::max (mx, v);
                mn = std::min (mn, v);
            }
            return true;
        };
        bool done = analyser->renderInPieces (signal, numSamples, first, rows - skip, e, columns, measure, shouldStop);

        // The second transform counts towards the image stage; the first belongs to the stage
        // analyse entered.
        if (done && imageStage != nullptr)
            imageStage->enter (AnalysisStage::image);
        std::shared_ptr<juce::Image> picture;
        if (done)
            picture = makePicture (columns, rows);
        // Used only after a complete first pass, when both ends of the range are known.
        const float inv = 1.0f / (mx - mn);
        if (done)
        {
            juce::Image::BitmapData bits (*picture, juce::Image::BitmapData::writeOnly);
            const auto silent = alphaOf (0.0f, mn, inv);
            for (int y = 0; y < skip; ++y)
                std::fill (bits.getLinePointer (y), bits.getLinePointer (y) + columns, silent);

            // Each piece holds its rows one after another, count values apiece, so a row is found
            // with count and placed in the picture at firstColumn. The same compress as in the
            // first pass keeps the values within the measured range.
            const auto draw = [&bits, inv, mn, rows, skip] (int64_t firstColumn, int64_t count, const float* values)
            {
                for (int y = skip; y < rows; ++y)
                {
                    const float* row = values + (size_t) (y - skip) * (size_t) count;
                    auto* line = bits.getLinePointer (y) + firstColumn;
                    for (int64_t x = 0; x < count; ++x)
                        line[x] = alphaOf (compress (row[x]), mn, inv);
                }
                return true;
            };
            done = analyser->renderInPieces (signal, numSamples, first, rows - skip, e, columns, draw, shouldStop);
        }
        // The unfinished picture is dropped with its local pointer; image is replaced only once
        // every row is drawn.
        if (! done)
        {
            analyser.reset();
            return false;
        }
        image = std::move (picture);
    }

    // Runs even when the signal is shorter than one hop and no picture was made. Rows of lowpass
    // bands keep 0, as they have no pitch.
    rowNotes.assign ((size_t) std::max (rows, 0), 0);
    for (int j = 0; j < rows; ++j)
    {
        const int band = first + j;
        const auto f = analyser->isLowpassBand (band) ? 0.0f : (float) (analyser->getBandFrequency (band) * sampleRate);
        // Equal-tempered note numbers, rounded to the nearest: 440 Hz gives 69 and 880 Hz gives
        // 81.
        if (f > 0.0f)
            rowNotes[(size_t) j] = (int) std::roundf (12.0f * (std::log2f (f) - std::log2f ((float) referenceFrequency)) + 69.0f);
    }

    analyser.reset();
    return true;
}

// The values are drawn as they come, without compress, so the caller must have compressed them.
// Stopping or an empty size leaves the existing image in place.
bool SpectrogramGaborator::fillImage (const float* values, int columns, int rows, const StopCheck& shouldStop)
{
    if (columns <= 0 || rows <= 0)
        return true;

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
    auto picture = makePicture (columns, rows);
    {
        juce::Image::BitmapData bits (*picture, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < rows; ++y)
        {
            if (shouldStop != nullptr && shouldStop())
                return false;
            const float* row = values + (size_t) y * (size_t) columns;
            auto* line = bits.getLinePointer (y);
            for (int x = 0; x < columns; ++x)
                line[x] = alphaOf (row[x], mn, inv);
        }
    }
    image = std::move (picture);
    return true;
}
