/*
 * Turns a block of activations into an ARGB picture and works out a MIDI note for each picture
 * row. A new non-empty block refreshes the row notes at once but only marks the picture stale, and
 * the next request for the image builds it. Hop size and sample rate, taken from the network at
 * construction, relate time to picture columns.
 */
#include "NoteEditor/SpectrogramBlock2d.h"

#include "Analysis/AnalysisInput.h"
#include "Analysis/PicturePages.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float log2Of440 = 8.78136f;

/** The MIDI note whose equal-tempered frequency (A4 = 440 Hz) is nearest. */
int nearestMidiNote (double hz)
{
    // 27.5 Hz lies four octaves below 440 Hz, so it gives -48 + 69 = 21.
    return (int) std::round ((std::log2 ((float) hz) - log2Of440) * 12.0f + 69.0f);
}
} // namespace

SpectrogramBlock2d::SpectrogramBlock2d (const juce::String& layerName, std::shared_ptr<Block2d<float>> newBlock,
                                        int bins, uint32_t argb, const AAudioToPitch& network)
    : SpectrogramBase (layerName, argb),
      block (std::move (newBlock)),
      binsPerSemitone (bins),
      minFrequency (network.getMinFrequency()),
      numRows (network.getActivationCount (bins)),
      hopSize (network.getHopSize()),
      sampleRate (network.getSampleRate())
{
    if (block != nullptr)
        buildRowNotes();
}

SpectrogramBlock2d::~SpectrogramBlock2d() { block.reset(); }

void SpectrogramBlock2d::setBlock (std::shared_ptr<Block2d<float>> newBlock)
{
    block = std::move (newBlock);
    // The pointer is replaced either way, but an empty block leaves the stale flag alone, so a
    // picture that was up to date is still served.
    if (block != nullptr && block->size() > 0)
    {
        imageStale = true;
        buildRowNotes();
    }
}

void SpectrogramBlock2d::setColour (uint32_t argb)
{
    colour = argb;
    // The colour is baked into the pixels, so an existing picture must be rebuilt; if there is
    // none yet, the first build picks up the new colour.
    if (block != nullptr && builtImage != nullptr)
        buildImage();
}

std::shared_ptr<juce::Image> SpectrogramBlock2d::getImage() const
{
    if (imageStale && block != nullptr)
        buildImage();
    return builtImage;
}

int SpectrogramBlock2d::timeToColumn (double seconds) const
{
    // The negated comparison also sends NaN to column 0. With a hop of 384 at 16000 Hz, one second
    // is 41.67 hops and gives column 42; the result is not limited to the picture's width.
    if (hopSize <= 0 || ! (seconds > 0.0))
        return 0;
    return std::max (0, juce::roundToInt (seconds * sampleRate / hopSize));
}

double SpectrogramBlock2d::getColumnDuration() const
{
    return sampleRate > 0.0 ? hopSize / sampleRate : 0.0;
}

juce::uint8 SpectrogramBlock2d::alphaOf (float activation) noexcept
{
    // NaN fails every comparison and so counts as 0.
    const float v = activation > 0.0f ? std::min (activation, 1.0f) : 0.0f;
    // Squaring fades weak activations: 0.5 becomes 0.25 and an opacity of 64.
    const float a = v * v;
    if (a >= 1.0f)
        return 255;
    return a > 0.0f ? (juce::uint8) juce::roundToInt (a * 255.0f) : 0;
}

void SpectrogramBlock2d::buildRowNotes()
{
    const int b = binsPerSemitone;
    if (b <= 0 || numRows <= 0)
    {
        rowNotes.clear();
        return;
    }
    const int semitones = numRows / b;
    // Integer division shifts the base down by half a semitone's bins, rounded down: three bins
    // shift it by one bin, 1/36 octave, and a single bin not at all.
    const int shiftBins = -(b / 2);
    const double base = minFrequency * std::pow (2.0, shiftBins / (12.0 * b));

    auto frequencies = makeLogFrequencyAxis (b, base, semitones);
    // Notes are indexed from the top picture row, while buildImage puts block row 0 at the bottom.
    std::reverse (frequencies.begin(), frequencies.end());

    // Rows past the last whole semitone (numRows not a multiple of b) have no band: note 0.
    rowNotes.assign ((size_t) numRows, 0);
    for (size_t i = 0; i < frequencies.size() && i < rowNotes.size(); ++i)
        rowNotes[i] = nearestMidiNote (frequencies[i]);
}

void SpectrogramBlock2d::buildImage() const
{
    // Cleared before the size check, so an unusable block yields one empty image and is not tried
    // again at each request.
    imageStale = false;
    const int rows = block->rows, cols = block->cols;
    if (rows <= 0 || cols <= 0 || block->size() < (size_t) rows * (size_t) cols)
    {
        builtImage = std::make_shared<juce::Image>();
        return;
    }

    auto made = std::make_shared<juce::Image> (juce::Image::ARGB, cols, rows, false, PicturePagesImageType());
    const juce::Colour c (colour);
    {
        juce::Image::BitmapData bits (*made, juce::Image::BitmapData::writeOnly);
        for (int r = 0; r < rows; ++r)
        {
            const float* src = block->row (r);
            auto* line = bits.getLinePointer (rows - 1 - r);
            for (int x = 0; x < cols; ++x)
            {
                juce::PixelARGB p (alphaOf (src[x]), c.getRed(), c.getGreen(), c.getBlue());
                // JUCE's ARGB images hold premultiplied pixels, so the colour channels must be
                // scaled by the opacity before storing.
                p.premultiply();
                reinterpret_cast<juce::PixelARGB*> (line + (size_t) x * (size_t) bits.pixelStride)->set (p);
            }
        }
    }
    builtImage = std::move (made);
}
