/*
 * Checks Renderer at two levels: buildChannelPath on hand-made columns, and draw against a Source
 * whose samples come from a lambda. Where drawn results matter, a test draws once so that the
 * renderer registers its view, runs the source's time slices by hand, then draws again with data
 * available. The remaining tests follow the source's view count as a renderer changes source,
 * scrolls out of sight or is reset.
 */
#include "Editor/WaveformRenderer.h"
#include "Analysis/WaveformTestReader.h"

#include <gtest/gtest.h>

using namespace corvel::waveform;
using corvel::waveform::test::SynthReader;

namespace
{
// Source and reader get the same rate, channel count and length, so they agree on the format. fn
// receives a channel and a sample index.
std::shared_ptr<Source> makeReadSource (int channels, int64_t length, SynthReader::Fn fn)
{
    auto s = std::make_shared<Source> (nullptr, true);
    s->setFormat (48000.0, channels, length);
    s->installReader (std::make_unique<SynthReader> (48000.0, channels, length, std::move (fn)));
    return s;
}

// Runs the source's work on the test's own thread, so no waiting is needed. The result of
// useTimeSlice is ignored: all n calls are made even if the source has nothing left to do.
void runSlices (Source& s, int n = 64)
{
    for (int i = 0; i < n; ++i)
        s.useTimeSlice();
}

// Counts closing elements too and overwrites subPaths on each call. A closed triangle gives 4
// elements (start, two lines, close) and one sub-path.
int countElements (const juce::Path& p, int& subPaths)
{
    int n = 0;
    subPaths = 0;
    for (juce::Path::Iterator it (p); it.next();)
    {
        ++n;
        if (it.elementType == juce::Path::Iterator::startNewSubPath)
            ++subPaths;
    }
    return n;
}
} // namespace

TEST (WaveformRenderer, StereoLanesAndFullScaleColumns)
{
    juce::Path p;
    // A centre of 25 and a half height of 23 put +1 at 25 - 23 = 2 and -1 at 25 + 23 = 48.
    Renderer::buildChannelPath (p, { { -1.0f, 1.0f } }, 0.0f, 10.0f, 25.0f, 23.0f, 1.0f, false);
    EXPECT_FLOAT_EQ (p.getBounds().getY(), 2.0f);
    EXPECT_FLOAT_EQ (p.getBounds().getBottom(), 48.0f);

    juce::Path silent;
    Renderer::buildChannelPath (silent, { { 0.0f, 0.0f }, { 0.0f, 0.0f } }, 0.0f, 10.0f, 75.0f, 23.0f, 2.0f, false);
    EXPECT_FLOAT_EQ (silent.getBounds().getHeight(), 0.5f); // one physical pixel at scale 2
    EXPECT_FLOAT_EQ (silent.getBounds().getCentreY(), 75.0f);
}

TEST (WaveformRenderer, GapsSplitTheOutlineAndLineModeIsAPolyline)
{
    // The third column is the empty marker, so the outline breaks into a run of two columns and a
    // run of one.
    const std::vector<std::pair<float, float>> cols { { -0.5f, 0.5f }, { -0.2f, 0.2f }, { emptyMin, emptyMax }, { 0.1f, 0.3f } };
    juce::Path fill;
    Renderer::buildChannelPath (fill, cols, 0.0f, 40.0f, 50.0f, 40.0f, 1.0f, false);
    int subPaths = 0;
    countElements (fill, subPaths);
    EXPECT_EQ (subPaths, 2);

    juce::Path line;
    const std::vector<std::pair<float, float>> samples { { 0.1f, 0.1f }, { 0.2f, 0.2f }, { 0.3f, 0.3f } };
    Renderer::buildChannelPath (line, samples, 0.0f, 30.0f, 50.0f, 40.0f, 1.0f, true);
    // One start and two lines: unlike a filled outline, a polyline has no way back and no close.
    EXPECT_EQ (countElements (line, subPaths), 3);
    EXPECT_EQ (subPaths, 1);
}

TEST (WaveformRenderer, AsksOneColumnPerPhysicalPixelOfTheVisiblePart)
{
    auto s = makeReadSource (1, 48000 * 8, [] (int, juce::int64) { return 0.5f; });
    juce::Image image (juce::Image::ARGB, 1600, 200, true);
    juce::Graphics g (image);
    // The visible part is 300 units wide, which this scale turns into 600 physical pixels.
    // Counting logical units would give 300 columns, counting the full bounds 1600.
    g.addTransform (juce::AffineTransform::scale (2.0f));
    Renderer r;
    r.draw (g, *s, { 0.0f, 0.0f, 800.0f, 100.0f }, { 100.0f, 0.0f, 300.0f, 100.0f }, 0.0, 8.0);
    EXPECT_TRUE (r.isRegistered());
    EXPECT_EQ (s->getStats().viewCount, 1);
    runSlices (*s, 32);

    r.draw (g, *s, { 0.0f, 0.0f, 800.0f, 100.0f }, { 100.0f, 0.0f, 300.0f, 100.0f }, 0.0, 8.0);
    ASSERT_EQ (r.getPaths().size(), 1u);
    int subPaths = 0;
    // One outline over 600 columns: start, 600 tops, 2 corners, 600 bottoms, end, close.
    EXPECT_EQ (countElements (r.getPaths()[0], subPaths), 2 * 600 + 5);
    const auto bounds = r.getPaths()[0].getBounds();
    EXPECT_FLOAT_EQ (bounds.getX(), 100.0f);
    EXPECT_FLOAT_EQ (bounds.getRight(), 400.0f);
}

TEST (WaveformRenderer, DrawsIntoAnImageInTheContextFill)
{
    // Channel 0 alternates between +1 and -1, so each column of 48000 / 200 = 240 samples holds
    // both extremes.
    auto s = makeReadSource (2, 48000, [] (int c, juce::int64 i) { return c == 0 ? (i % 2 == 0 ? 1.0f : -1.0f) : 0.0f; });
    juce::Image image (juce::Image::ARGB, 200, 100, true);
    {
        juce::Graphics g (image);
        Renderer r;
        const juce::Rectangle<float> bounds (0.0f, 0.0f, 200.0f, 100.0f);
        r.draw (g, *s, bounds, bounds, 0.0, 1.0); // registers and activates
        runSlices (*s, 8);
        g.setColour (juce::Colours::red);
        r.draw (g, *s, bounds, bounds, 0.0, 1.0);
    }
    // Channel 0 swings full scale: its lane is filled from 2 to 48.
    EXPECT_EQ (image.getPixelAt (100, 10).getRed(), 255);
    EXPECT_EQ (image.getPixelAt (100, 40).getRed(), 255);
    // The image starts transparent, so zero alpha means nothing was painted here. Row 48 covers 48
    // to 49, just past the lane's lower edge.
    EXPECT_EQ (image.getPixelAt (100, 1).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (100, 48).getAlpha(), 0);
    // Channel 1 is silence: a thin line on its centre (75).
    EXPECT_GT (image.getPixelAt (100, 75).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (100, 70).getAlpha(), 0);
}

TEST (WaveformRenderer, UnchangedRepaintsReuseThePaths)
{
    auto s = makeReadSource (1, 48000, [] (int, juce::int64 i) { return (float) (i % 7) / 7.0f; });
    juce::Image image (juce::Image::ARGB, 100, 50, true);
    juce::Graphics g (image);
    Renderer r;
    const juce::Rectangle<float> bounds (0.0f, 0.0f, 100.0f, 50.0f);
    r.draw (g, *s, bounds, bounds, 0.0, 1.0);
    runSlices (*s, 8);
    r.draw (g, *s, bounds, bounds, 0.0, 1.0);
    const auto gen = s->getStats().generation;
    const auto* firstPath = &r.getPaths()[0];
    // Holds the path's bounds, not its element count. Together with the address and the generation
    // it shows that the third draw left the result as it was.
    const auto elements = r.getPaths()[0].getBounds();
    r.draw (g, *s, bounds, bounds, 0.0, 1.0);
    EXPECT_EQ (s->getStats().generation, gen);
    EXPECT_EQ (&r.getPaths()[0], firstPath);
    EXPECT_EQ (r.getPaths()[0].getBounds(), elements);
}

TEST (WaveformRenderer, SwitchingSourcesMovesTheViewCount)
{
    auto a = makeReadSource (1, 48000, [] (int, juce::int64) { return 0.1f; });
    auto b = makeReadSource (1, 48000, [] (int, juce::int64) { return 0.1f; });
    juce::Image image (juce::Image::ARGB, 100, 50, true);
    juce::Graphics g (image);
    Renderer r;
    const juce::Rectangle<float> bounds (0.0f, 0.0f, 100.0f, 50.0f);
    r.draw (g, *a, bounds, bounds, 0.0, 1.0);
    EXPECT_EQ (a->getStats().viewCount, 1);
    r.draw (g, *b, bounds, bounds, 0.0, 1.0);
    EXPECT_EQ (a->getStats().viewCount, 0);
    EXPECT_EQ (b->getStats().viewCount, 1);
    r.draw (g, *b, bounds, bounds, 1.0, 1.0); // nothing to draw
    EXPECT_EQ (b->getStats().viewCount, 0);

    // A renderer that outlives its Source only finds the handle empty.
    r.draw (g, *a, bounds, bounds, 0.0, 1.0);
    a.reset();
    r.reset();
    EXPECT_FALSE (r.isRegistered());
}

TEST (WaveformRenderer, ScrollingOutOfTheParentResetsTheRenderer)
{
    auto s = makeReadSource (1, 48000, [] (int, juce::int64) { return 0.1f; });
    juce::Component parent, child;
    parent.setBounds (0, 0, 200, 100);
    parent.addAndMakeVisible (child);
    child.setBounds (0, 0, 200, 50);
    // Declared after both components, so the renderer is destroyed before the child it was given.
    Renderer r (&child);

    juce::Image image (juce::Image::ARGB, 200, 50, true);
    juce::Graphics g (image);
    const juce::Rectangle<float> bounds (0.0f, 0.0f, 200.0f, 50.0f);
    r.draw (g, *s, bounds, bounds, 0.0, 1.0);
    EXPECT_EQ (s->getStats().viewCount, 1);

    // No draw follows the move: the change of position alone must release the view.
    child.setTopLeftPosition (0, 150); // below the parent's bounds
    EXPECT_EQ (s->getStats().viewCount, 0);
    EXPECT_FALSE (r.isRegistered());
    EXPECT_TRUE (s->getStats().active); // hidden, kept, now an eviction candidate
}

TEST (WaveformRenderer, ZoomedPastOneSamplePerPixelItStrokesRawSamplesAndFreesThemOnReset)
{
    auto s = makeReadSource (2, 48000, [] (int c, juce::int64 i) { return (float) ((i + c) % 10) / 10.0f; });
    juce::Image image (juce::Image::ARGB, 400, 100, true);
    juce::Graphics g (image);
    Renderer r;
    const juce::Rectangle<float> bounds (0.0f, 0.0f, 400.0f, 100.0f);
    const double t0 = 1000.0 / 48000.0, t1 = 1200.0 / 48000.0; // 0.5 samples per pixel
    // The pool is not reached through this source, so the checks compare with the level found here
    // instead of assuming zero.
    const auto detailBefore = detailBudgetPool().used.load();

    r.draw (g, *s, bounds, bounds, t0, t1);
    EXPECT_FALSE (r.isLineMode()); // no raw block yet: the pyramid answers
    EXPECT_GT (detailBudgetPool().used.load(), detailBefore);
    runSlices (*s, 8);

    g.setColour (juce::Colours::white);
    r.draw (g, *s, bounds, bounds, t0, t1);
    EXPECT_TRUE (r.isLineMode());
    ASSERT_EQ (r.getPaths().size(), 2u);
    int subPaths = 0;
    // One point per pixel column, although the range holds only 200 samples.
    EXPECT_EQ (countElements (r.getPaths()[0], subPaths), 400);
    EXPECT_EQ (subPaths, 1);

    r.reset();
    EXPECT_EQ (s->getStats().viewCount, 0);
    EXPECT_FALSE (s->getStats().hasDetail);
    EXPECT_EQ (detailBudgetPool().used.load(), detailBefore);
}
