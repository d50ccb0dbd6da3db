/*
 * Checks how a signal becomes a spectrogram picture: column and row geometry, opacity mapping,
 * tuning shift, sharing between copies, cancelling, and the memory behind the pixels. The tests
 * feed synthesised signals to analyse, then read the layer's image, one opacity byte a cell, with
 * time along x and pitch falling along y. Expected rows follow from one layout: nine bands a
 * semitone, band 268 on row 0 when untuned, and band 623 at 440 Hz. fillImage is also called
 * directly, to pin the opacity curve and to draw a reference picture from a transform made in one
 * go.
 */
#include "Analysis/SpectrogramGaborator.h"
#include "Analysis/ConstantQAnalyser.h"
#include "Analysis/ReusedPages.h"
#include "Support/HangBound.h"
#include "Support/ResidentPages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace
{
std::vector<float> sine (double hz, int n, float amplitude = 0.5f)
{
    std::vector<float> s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = amplitude * (float) std::sin (6.283185307179586 * hz * i / 48000.0);
    return s;
}

constexpr uint32_t green = 0xff00ff00u;
} // namespace

TEST (SpectrogramGaborator, GeometryFollowsHopAndRate)
{
    SpectrogramGaborator layer ("t|c:spec", green);
    // This count is 96 both before and after an analysis; it is not the image's height, which is
    // 792.
    EXPECT_EQ (layer.getNumRows(), 96);
    const auto s = sine (440.0, 4800);
    layer.analyse (s.data(), (int) s.size(), 48000.0, 108, 512, 440.0, 0.0f, green);
    EXPECT_NEAR (layer.getColumnDuration(), 0.0106667, 1e-6);
    // 1 s / 0.0106667 s = 93.75, which gives column 94, while a one-second image is 93 columns
    // wide: the result can lie past the image's edge.
    EXPECT_EQ (layer.timeToColumn (1.0), 94);
    EXPECT_EQ (layer.timeToColumn (-0.5), 0);
    EXPECT_EQ (layer.timeToColumn (std::nan ("")), 0);
    // 1e15 s is about 9.4e16 columns, more than an int holds, so the result is clamped instead of
    // converted.
    EXPECT_EQ (layer.timeToColumn (1.0e15), std::numeric_limits<int>::max());
    EXPECT_EQ (layer.getBandsPerSemitone(), 9);
    EXPECT_EQ (layer.getNumRows(), 96);
}

// A picture of a long clip is tens of MB: freed into the C library's heap of whichever thread let it go last, it
// stayed there.
TEST (SpectrogramGaborator, APicturesPixelsAreOnPagesOfTheirOwnThatLeaveMemoryWithTheLastImageHoldingThem)
{
    const auto s = sine (440.0, 30 * 48000);
    // These addresses outlive the pixels: once the image is gone they serve to ask about resident
    // pages and are not dereferenced here.
    const juce::uint8* begin = nullptr;
    const juce::uint8* end = nullptr;
    {
        // Declared outside the layer's scope, so that it is the last holder of the pixels once the
        // layer is gone.
        juce::Image copy;
        std::size_t pages = 0;
        {
            SpectrogramGaborator layer ("a", green);
            ASSERT_TRUE (layer.analyse (s.data(), (int) s.size(), 48000.0, 108, 512, 440.0, 0.0f, green));
            const auto image = layer.getImage();
            ASSERT_NE (image, nullptr);
            {
                const juce::Image::BitmapData bits (*image, juce::Image::BitmapData::readOnly);
                begin = bits.data;
                end = bits.data + (std::size_t) bits.lineStride * (std::size_t) bits.height;
            }
            ASSERT_GT (end - begin, 64 << 10) << "too small a picture to show where its pixels lie";
            EXPECT_TRUE (reusedpages::isMapped (begin)) << "the picture's pixels came from the C library's heap";
            pages = testsupport::residentPages (begin, end);
            // Most of the span must be resident at this point, or the zero expected at the end
            // would prove nothing.
            EXPECT_GT (pages, (std::size_t) (end - begin) / testsupport::pageBytes() * 9 / 10);
            // Assigning a juce::Image shares its reference-counted pixels without copying them, so
            // the addresses above stay valid for this copy.
            copy = *image;
        }
        EXPECT_EQ (testsupport::residentPages (begin, end), pages) << "given back while an image still held them";
    }
    EXPECT_EQ (testsupport::residentPages (begin, end), 0u) << "the picture's pages stayed in memory";
}

TEST (SpectrogramGaborator, AHopOf1000IsUsedAs512)
{
    SpectrogramGaborator layer ("a", green);
    const auto s = sine (440.0, 48000);
    // A hop of 1000 would give 48 columns; the 93 below come from 48000 / 512 = 93.75 with the
    // part column dropped.
    layer.analyse (s.data(), (int) s.size(), 48000.0, 108, 1000, 440.0, 0.0f, green);
    EXPECT_EQ (layer.getHopSize(), 512);
    EXPECT_EQ (layer.timeToColumn (1.0), 94);
    ASSERT_NE (layer.getImage(), nullptr);
    EXPECT_EQ (layer.getImage()->getWidth(), 93);
}

TEST (SpectrogramGaborator, OneSecondGivesTheFullPitchRangeImage)
{
    SpectrogramGaborator layer ("a", green);
    const auto s = sine (440.0, 48000);
    EXPECT_TRUE (layer.analyse (s.data(), (int) s.size(), 48000.0, 108, 512, 440.0, 0.0f, green));
    auto image = layer.getImage();
    ASSERT_NE (image, nullptr);
    EXPECT_EQ (image->getWidth(), 93);
    EXPECT_EQ (image->getHeight(), 792);

    const auto& notes = layer.getRowNotes();
    ASSERT_EQ (notes.size(), 792u);
    for (int r = 0; r < 9; ++r)
        EXPECT_EQ (notes[(size_t) r], 108);
    for (int r = 783; r < 792; ++r)
        EXPECT_EQ (notes[(size_t) r], 21);
    // Row 355 is band 623 - 268. It lies 355 / 9 = 39 whole notes below 108, in the middle of note
    // 69's rows 351 to 359.
    EXPECT_EQ (notes[355], 69); // band 623, 440 Hz

    // The tone is the loudest row, opaque; the picture holds one byte a cell, drawn in the layer colour.
    EXPECT_EQ (image->getFormat(), juce::Image::SingleChannel);
    EXPECT_EQ (layer.getColour(), green);
    const int row440 = 623 - 268;
    EXPECT_GE (image->getPixelAt (46, row440).getAlpha(), 250);
    EXPECT_LT (image->getPixelAt (46, 100).getAlpha(), 128);
}

TEST (SpectrogramGaborator, FillImageMapsTheRangeToSquareRootAlpha)
{
    SpectrogramGaborator layer ("a", green);
    // Three columns by two rows, stored row by row. The finite values run from 2 to 3, so a cell's
    // place in the range is its value minus 2; the NaN must not disturb that range.
    const std::vector<float> values { 2.0f, 2.25f, 3.0f, 2.0f + 1.0e-6f, std::nanf (""), 2.5f };
    layer.fillImage (values.data(), 3, 2);
    auto image = layer.getImage();
    ASSERT_NE (image, nullptr);
    EXPECT_EQ (image->getPixelAt (0, 0).getAlpha(), 0);
    // sqrt (0.25) * 255 = 127.5, cut to 127. Likewise 2.5 gives sqrt (0.5) * 255 = 180.3, cut to
    // 180.
    EXPECT_EQ (image->getPixelAt (1, 0).getAlpha(), 127); // a quarter up the range
    EXPECT_EQ (image->getPixelAt (2, 0).getAlpha(), 255);
    EXPECT_EQ (image->getPixelAt (0, 1).getAlpha(), 0);   // below 2^-16 of the range
    EXPECT_EQ (image->getPixelAt (1, 1).getAlpha(), 0);   // not a number
    EXPECT_EQ (image->getPixelAt (2, 1).getAlpha(), 180);
}

TEST (SpectrogramGaborator, DegenerateSignalsGiveNoImageOrATransparentOne)
{
    {
        SpectrogramGaborator layer ("empty", green);
        layer.analyse (nullptr, 0, 48000.0, 108, 512, 440.0, 0.0f, green);
        EXPECT_EQ (layer.getImage(), nullptr);
        EXPECT_TRUE (layer.getRowNotes().empty());
    }
    {
        SpectrogramGaborator layer ("short", green);
        const std::vector<float> s (300, 0.1f);
        layer.analyse (s.data(), (int) s.size(), 48000.0, 108, 512, 440.0, 0.0f, green);
        EXPECT_EQ (layer.getImage(), nullptr);
    }
    // Both signals are long enough for an image but offer no usable value range, so the picture
    // must come out transparent rather than scaled by zero or NaN.
    for (float v : { 0.0f, std::nanf ("") })
    {
        SpectrogramGaborator layer ("flat", green);
        const std::vector<float> s (48000, v);
        layer.analyse (s.data(), (int) s.size(), 48000.0, 108, 512, 440.0, 0.0f, green);
        auto image = layer.getImage();
        ASSERT_NE (image, nullptr);
        for (int y = 0; y < image->getHeight(); y += 7)
            for (int x = 0; x < image->getWidth(); x += 5)
                ASSERT_EQ (image->getPixelAt (x, y).getAlpha(), 0);
    }
}

// 0.3 semitones at nine bands each is 2.7 bands, a shift of 3 rows. The signal stays at 440 Hz in
// both cases; the tuning argument alone moves the window, so that row 0 stands for band 265 at
// +0.3 and band 271 at -0.3.
TEST (SpectrogramGaborator, TuningShiftMovesTheBandWindow)
{
    const auto s = sine (440.0, 48000);
    {
        // A recording 0.3 semitones sharp: three empty rows on top, notes still follow the bands.
        SpectrogramGaborator layer ("sharp", green);
        layer.analyse (s.data(), (int) s.size(), 48000.0, 108, 512, 440.0, 0.3f, green);
        auto image = layer.getImage();
        ASSERT_NE (image, nullptr);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < image->getWidth(); ++x)
                ASSERT_EQ (image->getPixelAt (x, y).getAlpha(), 0);
        // Band 623 now lies three rows lower.
        EXPECT_GE (image->getPixelAt (46, 623 - 268 + 3).getAlpha(), 250);
    }
    {
        SpectrogramGaborator layer ("flat", green);
        layer.analyse (s.data(), (int) s.size(), 48000.0, 108, 512, 440.0, -0.3f, green);
        auto image = layer.getImage();
        ASSERT_NE (image, nullptr);
        EXPECT_GE (image->getPixelAt (46, 623 - 271).getAlpha(), 250);// bands 271 to 1062
        EXPECT_EQ (layer.getRowNotes()[0], 108);                        // band 271 is still note 108
    }
}

TEST (SpectrogramGaborator, CopySharesTheImageAndDropsTheSourceRange)
{
    SpectrogramGaborator layer ("a", green);
    const auto s = sine (440.0, 48000);
    layer.analyse (s.data(), (int) s.size(), 48000.0, 108, 512, 440.0, 0.0f, green);
    layer.setTimelineRange (1.0, 2.0);
    layer.setSourceRange (0.5, 1.0);

    SpectrogramGaborator copy (layer);
    EXPECT_EQ (copy.getImage().get(), layer.getImage().get());
    EXPECT_EQ (copy.getRowNotes(), layer.getRowNotes());
    EXPECT_EQ (copy.getTimelineStart(), 1.0);
    EXPECT_EQ (copy.getSourceEnd(), 0.0);
    EXPECT_EQ (copy.timeToColumn (1.0), 94);

    // A finished layer holds no analysis: a new colour leaves the image as drawn.
    auto before = layer.getImage()->getPixelAt (46, 355);
    // The pixels hold opacity without colour, so the change shows in getColour and not in the
    // image.
    layer.setColour (0xffff0000u);
    EXPECT_EQ (layer.getColour(), 0xffff0000u);
    EXPECT_EQ (layer.getImage()->getPixelAt (46, 355), before);
}

// Cancelling a spectrogram waited for its whole constant-Q pass, which never looked at the cancel flag: with a
// 30-minute clip, 38 s.
TEST (SpectrogramGaborator, ACancelDuringThePassEndsItAtTheNextBlock)
{
    const auto s = sine (440.0, 48000 * 40);
    std::mutex mutex;
    std::condition_variable changed;
    bool inPass = false, released = false;
    std::atomic<bool> cancelled { false };
    // A plain int is enough: the worker changes it under the mutex, and the test reads it after
    // pass.get(), which orders those writes before the read.
    int checksAfterCancel = 0;

    // The first check holds the pass until the cancel is set: the cancel lands in the middle of the pass.
    const auto shouldStop = [&]
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (! inPass)
        {
            inPass = true;
            changed.notify_all();
            // Waiting gives up the mutex, which lets the test thread in to set the flags; the
            // predicate keeps a spurious wake-up from ending the hold early.
            changed.wait (lock, [&] { return released; });
        }
        // The check that held the pass counts itself, since it resumes after the cancel; a check
        // at a further block would make the count 2.
        checksAfterCancel += cancelled ? 1 : 0;
        return cancelled.load();
    };

    SpectrogramGaborator layer ("a", green);
    auto pass = std::async (std::launch::async, [&]
                            { return layer.analyse (s.data(), (int) s.size(), 48000.0, 108, 512, 440.0, 0.0f, green, shouldStop); });
    {
        std::unique_lock<std::mutex> lock (mutex);
        ASSERT_TRUE (changed.wait_for (lock, testsupport::hangBound, [&] { return inPass; }));
        cancelled = true;
        released = true;
    }
    changed.notify_all();

    ASSERT_EQ (pass.wait_for (testsupport::hangBound), std::future_status::ready);
    EXPECT_FALSE (pass.get());
    EXPECT_EQ (checksAfterCancel, 1) << "the pass went on past the block where it found the cancel";
    EXPECT_EQ (layer.getImage(), nullptr);
}

// The picture is made a piece of the transform at a time, in two passes: it is the one the whole transform gave,
// within one step of opacity where rounding puts a cell on the other side of a step.
TEST (SpectrogramGaborator, ThePictureMadeInPiecesIsTheWholeTransformsPicture)
{
    // 65 s: three pieces of the transform. Tones that come and go over four octaves, clicks, a little noise.
    std::vector<float> s ((size_t) 48000 * 65);
    uint32_t noise = 7;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = (double) i / 48000.0;
        const double hz = 55.0 * std::pow (2.0, std::fmod (t * 0.3, 4.0));
        noise = noise * 1664525u + 1013904223u;
        // The tone sounds for 1.5 s of each 2.1 s, a click falls on the first sample of each
        // second, and the noise stays within 0.01 of zero.
        s[i] = (float) ((std::fmod (t, 2.1) < 1.5 ? 0.5 : 0.0) * std::sin (6.283185307179586 * hz * t)
                        + (i % 48000 == 0 ? 0.9 : 0.0) + 0.02 * ((double) (noise >> 8) / 16777216.0 - 0.5));
    }

    for (const float tuning : { 0.0f, 0.3f })
    {
        SCOPED_TRACE (tuning);
        SpectrogramGaborator layer ("a", green);
        ASSERT_TRUE (layer.analyse (s.data(), (int) s.size(), 48000.0, 108, 512, 440.0, tuning, green));
        const auto image = layer.getImage();
        ASSERT_NE (image, nullptr);

        // The whole transform's picture: its magnitudes compressed, then mapped over their range.
        ConstantQParameters p;
        // These must match the transform that analyse runs for the arguments above, or the
        // pictures would differ for other reasons. Frequencies are fractions of the sample rate.
        p.bandsPerOctave = 108;
        p.minFrequency = 20.0 / 48000.0;
        p.referenceFrequency = 440.0 / 48000.0;
        const ConstantQAnalyser analyser (p);
        // 3120000 samples >> 9 drops the part column and leaves 6093. The skip is 0.3 * 9 = 2.7,
        // rounded to 3.
        const int columns = (int) s.size() >> 9, rows = 792, skip = tuning > 0.0f ? 3 : 0;
        auto coefficients = analyser.analyse (s.data(), (int64_t) s.size());
        ASSERT_NE (coefficients, nullptr);
        // Starting from zero leaves the skipped top rows at magnitude 0, the bottom of the range.
        std::vector<float> values ((size_t) rows * (size_t) columns, 0.0f);
        // The output starts past the skipped rows and the row count shrinks by as many, so band
        // 268 lands on row skip and the writing stays inside the buffer.
        ASSERT_TRUE (analyser.renderMagnitudes (*coefficients, 268, rows - skip, 9, columns, values.data() + (size_t) skip * (size_t) columns,
                                                (size_t) columns));
        coefficients.reset();
        // Zero stays zero and a magnitude of 1 becomes log10 (251) = 2.4. This comes before
        // fillImage, which takes its range from the values it is given.
        for (auto& v : values)
            v = std::log10 (1.0f + 250.0f * v);
        SpectrogramGaborator whole ("whole", green);
        ASSERT_TRUE (whole.fillImage (values.data(), columns, rows));
        const auto expected = whole.getImage();

        ASSERT_EQ (image->getBounds(), expected->getBounds());
        int differ = 0, worst = 0, opaque = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
            {
                const int a = image->getPixelAt (x, y).getAlpha(), b = expected->getPixelAt (x, y).getAlpha();
                differ += a != b ? 1 : 0;
                worst = std::max (worst, std::abs (a - b));
                opaque += b > 128 ? 1 : 0;
            }
        EXPECT_LE (worst, 1);
        EXPECT_LE (differ, rows * columns / 1000) << differ << " cells differ";
        // Two blank pictures would agree as well, so over a hundredth of the cells must be more
        // than half opaque.
        EXPECT_GT (opaque, rows * columns / 100) << "the fixture draws something";
    }
}
