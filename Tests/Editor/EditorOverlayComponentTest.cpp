/*
 * Checks where the editor overlay places its play head marker and which pixels it paints for the
 * loop, the time selection and the bar lines. Most tests build a fresh OverlayFixture, set the
 * visible range, loop or selection on the models it shares with the overlay, then render the
 * overlay off screen and probe single pixels. Expected positions are written out as numbers, so
 * they hold only for the fixture's size, time range and tempo. The marker is also rendered on its
 * own, and a parent component is used to test mouse hits.
 */
#include "Editor/EditorOverlayComponent.h"
#include "Model/SongModelNonAra.h"
#include "Model/TransportSnapshot.h"
#include "UI/DefaultLookAndFeel.h"
#include "UI/UiRenderSupport.h"

#include <gtest/gtest.h>

namespace
{
// The probe columns in the tests assume this width: 1000 pixels over a 10 second view makes x
// equal to seconds times 100. Changing it means recomputing the expected positions.
constexpr int width = 1000, height = 200;

/** An overlay 1000 x 200 over 0-10 s (100 pixels a second) at the default 120 bpm in 4/4 (a bar every 2 s). */
struct OverlayFixture
{
    OverlayFixture()
    {
        TransportSnapshot s;
        s.bpm = 120.0;
        s.numerator = s.denominator = 4;
        s.barNumber = 1;
        s.validFlags = s.hostFlags = 0x7f;
        songModel.AddTransportSnapshots ({ s });
        // The total range is twice the visible one, so tests can move the view, for example to
        // 5-15 s, and stay inside it.
        viewModel.setTotalRange (0.0, 20.0);
        viewModel.setVisibleRange (0.0, 10.0);
        ruler.setBounds (0, 0, width, 35);
        overlay.setBounds (0, 0, width, height);
    }

    // Only the looping flag and a time of zero travel in the position info; the loop range, in
    // seconds, is handed over by its own call. The default argument gives an empty range.
    void setLooping (bool on, juce::Range<float> range = {})
    {
        juce::AudioPlayHead::PositionInfo p;
        p.setIsLooping (on);
        p.setTimeInSeconds (0.0);
        playHead.update (p, true);
        playHead.SetLoopRange (range);
    }

    juce::Image paint() { return uitest::renderComponent (overlay, width, height); }
    juce::Colour colour (int id) const { return lookAndFeel->findColour (id); }

    // Declaration order matters from here on: the ruler and the overlay are constructed with
    // references to the models above them, and the overlay also takes the ruler. Destruction runs
    // in reverse, so the overlay goes first and the shared look and feel last.
    std::shared_ptr<CorvelLookAndFeel> lookAndFeel = DefaultLookAndFeel::getShared();
    PlayHeadState playHead;
    ViewModel viewModel;
    SongModelNonAra songModel;
    BarTrack ruler { playHead, viewModel, songModel, true };
    EditorOverlayComponent overlay { playHead, viewModel, songModel, ruler };
};

// Tests alpha alone, so a pixel painted in a fully transparent colour also counts as clear.
bool isClear (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getAlpha() == 0; }
} // namespace

TEST (EditorOverlayComponent, ThePlayHeadMarkerIsPlacedOnTheTimeAxis)
{
    struct Case { double visibleStart, visibleEnd, time; int x; };
    // The marker starts one pixel left of its time: 2.5 s lies at 250, so x is 249, and 7 s in a
    // view from 5 s lies at 200, so x is 199. The last case would land near 1e14, too large for an
    // int; the position is expected to stop at 1000000, less that one pixel.
    const Case cases[] {
        { 0.0, 10.0, 2.5, 249 },
        { 0.0, 10.0, 0.0, -1 },
        { 5.0, 15.0, 7.0, 199 },
        { 5.0, 15.0, 2.0, -301 },   // before the visible start: left of the overlay, out of sight
        { 0.0, 10.0, 1.0e12, 999999 },
    };
    for (const auto& c : cases)
    {
        OverlayFixture f;
        f.viewModel.setVisibleRange (c.visibleStart, c.visibleEnd);
        f.overlay.setPlayheadTime (c.time);
        const auto& marker = f.overlay.getPlayheadMarker();
        EXPECT_TRUE (marker.isVisible());
        EXPECT_EQ (marker.getBounds(), juce::Rectangle<int> (c.x, 0, 4, height)) << c.time;
    }
}

TEST (EditorOverlayComponent, AnEmptyVisibleRangeDrawsAndMovesNothing)
{
    // Regression: a visible range of zero length divided by zero, placing the marker at an undefined int.
    ViewModel empty;   // nothing visible yet
    OverlayFixture g;
    // This overlay reads the empty view model, while the ruler passed to it still belongs to the
    // fixture and its 10 second view. It is declared after both, so it is destroyed before the
    // objects it refers to.
    EditorOverlayComponent overlay (g.playHead, empty, g.songModel, g.ruler);
    overlay.setBounds (0, 0, width, height);
    g.setLooping (true, { 2.0f, 4.0f });
    // Loop and selection are both set, so painting has something to draw if the empty range were
    // not caught.
    overlay.timeSelectionChanged (1.0f, 2.0f);
    // Taken after the setup, so the comparison covers only the effect of setPlayheadTime.
    const auto before = overlay.getPlayheadMarker().getBounds();
    overlay.setPlayheadTime (2.5);
    EXPECT_EQ (overlay.getPlayheadMarker().getBounds(), before);

    // Calling paint directly leaves out child components, so only the overlay's own drawing lands
    // in the image.
    const auto image = uitest::render (width, height, [&] (juce::Graphics& gr) { overlay.paint (gr); });
    // Samples 143 columns by 40 rows. The assertion ends the test at the first painted pixel
    // instead of reporting thousands of failures.
    for (int x = 0; x < width; x += 7)
        for (int y = 0; y < height; y += 5)
            ASSERT_TRUE (isClear (image, x, y)) << x << ", " << y;
}

TEST (EditorOverlayComponent, ShadesOutsideTheLoopBelowTheRulerAndMarksItsBoundaries)
{
    const auto shade = [] (OverlayFixture& f) { return f.colour (CorvelLookAndFeel::loopShadeColourId); };
    // Probe columns sit between the finest grid lines (every 12.5 pixels here).
    struct Case { const char* label; bool looping; double visibleStart; juce::Range<float> loop; int leftShadeX, rightShadeX, clearX; };
    // A probe of -1 means that no shade is expected on that side. In the first case the loop
    // covers x 200 to 400, so 106 and 606 are shaded and 306 is clear. In the second, a view from
    // 3 s puts the loop at -100 to 300, leaving nothing to shade on the left. In the third it ends
    // at 1200, past the right edge.
    const Case cases[] {
        { "loop inside the view", true, 0.0, { 2.0f, 4.0f }, 106, 606, 306 },
        { "loop starts before the view", true, 3.0, { 2.0f, 6.0f }, -1, 806, 106 },
        { "loop ends after the view", true, 0.0, { 2.0f, 12.0f }, 106, -1, 906 },
        { "looping off", false, 0.0, { 2.0f, 4.0f }, -1, -1, 106 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        OverlayFixture f;
        f.viewModel.setVisibleRange (c.visibleStart, c.visibleStart + 10.0);
        f.setLooping (c.looping, c.loop);
        const auto image = f.paint();
        uitest::maybeWritePng (image, juce::String ("overlay-") + juce::String (c.label).replaceCharacter (' ', '-'));

        // Well below the 35 pixel ruler, where the shade is drawn.
        const int y = 150;
        // Without an expected shade, a column near the edge is tested instead: 6 on the left, 981
        // on the right. Both lie between grid lines, 981 between 975 and 987.5.
        if (c.leftShadeX >= 0)
            EXPECT_TRUE (uitest::near (image.getPixelAt (c.leftShadeX, y), shade (f), 2));
        else
            EXPECT_FALSE (uitest::near (image.getPixelAt (6, y), shade (f), 2));
        if (c.rightShadeX >= 0)
            EXPECT_TRUE (uitest::near (image.getPixelAt (c.rightShadeX, y), shade (f), 2));
        else
            EXPECT_FALSE (uitest::near (image.getPixelAt (981, y), shade (f), 2));
        EXPECT_TRUE (isClear (image, c.clearX, y));
        EXPECT_TRUE (isClear (image, 15, 20));   // the ruler band stays free of shading

        if (c.looping)
        {
            const auto marker = f.colour (CorvelLookAndFeel::loopMarkerColourId);
            // Start of the loop in pixels: 2 s in a view from 0 gives 200. With the view starting
            // at 3 s it is -100, outside the image, so the marker check is skipped.
            const auto xs = (int) std::lround ((c.loop.getStart() - c.visibleStart) * 100.0);
            if (xs >= 0)
            {
                EXPECT_TRUE (uitest::near (image.getPixelAt (xs, 20), marker, 2));
                EXPECT_TRUE (isClear (image, xs, 10));   // boundaries start at y = 18
            }
        }
    }
}

TEST (EditorOverlayComponent, TheTimeSelectionIsFilledBetweenItsEndsAtHalfAlpha)
{
    struct Case { const char* label; float start, end; int filledX, clearX; };
    // One second from 1 s to 2 s fills x 100 to 200, so 131 is inside and 250 outside. The
    // reversed selection is probed at 350, midway between its ends, which would be filled if the
    // ends were swapped.
    const Case cases[] {
        { "one second", 1.0f, 2.0f, 131, 250 },
        { "empty", 3.0f, 3.0f, -1, 300 },
        { "end before start", 4.0f, 3.0f, -1, 350 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        OverlayFixture f;
        f.viewModel.setTimeSelection (c.start, c.end);
        const auto image = f.paint();
        const auto fill = f.colour (CorvelLookAndFeel::loopRangeColourId).withAlpha (0.5f);
        if (c.filledX >= 0)
        {
            // Probed at y = 10, inside the ruler band, where bar lines and loop shading do not
            // reach.
            EXPECT_TRUE (uitest::near (image.getPixelAt (c.filledX, 10), fill, 2));
            EXPECT_TRUE (isClear (image, c.filledX, 1));            // 2 pixels free at the top
            EXPECT_TRUE (isClear (image, c.filledX, height - 1));   // and at the bottom
        }
        EXPECT_TRUE (isClear (image, c.clearX, 10));
    }
}

TEST (EditorOverlayComponent, BarLinesRunBelowTheRulerBand)
{
    OverlayFixture f;
    const auto image = f.paint();
    bool line = false;
    // The second bar starts at 2 s, so its line belongs at x = 200. Two pixels either side are
    // accepted, so rounding and line width do not decide the result.
    for (int x = 198; x <= 202; ++x)
        line = line || image.getPixelAt (x, 120).getAlpha() > 0;
    EXPECT_TRUE (line);
    EXPECT_TRUE (isClear (image, 200, 20));
}

TEST (EditorOverlayComponent, ThePlayHeadMarkerIsALineWithADarkEdgeBelowTheRuler)
{
    auto lookAndFeel = DefaultLookAndFeel::getShared();
    EditorOverlayComponent::PlayheadMarkerComponent marker;
    // Rendered alone at its 4 pixel width, with no overlay behind it, so the pixels show only what
    // the marker paints.
    const auto image = uitest::renderComponent (marker, 4, 100);
    const auto line = lookAndFeel->findColour (CorvelLookAndFeel::playheadColourId);

    EXPECT_TRUE (isClear (image, 1, 20));
    // The line colour at 0.8 alpha lies over black at 0.7 alpha, so the expected pixel is the
    // blend of the two, not the plain play head colour.
    EXPECT_TRUE (uitest::near (image.getPixelAt (1, 60), juce::Colours::black.withAlpha (0.7f).overlaidWith (line.withAlpha (0.8f)), 3))
        << image.getPixelAt (1, 60).toDisplayString (true);
    EXPECT_TRUE (image.getPixelAt (0, 60).getAlpha() > 0 && image.getPixelAt (0, 60).getBrightness() < 0.2f);
}

TEST (EditorOverlayComponent, ClicksPassThroughToTheViewsUnderneath)
{
    OverlayFixture f;
    juce::Component parent, below;
    // A plain component starts invisible, and getComponentAt finds nothing in an invisible parent.
    parent.setVisible (true);
    parent.setBounds (0, 0, width, height);
    below.setBounds (0, 0, width, height);
    parent.addAndMakeVisible (below);
    parent.addAndMakeVisible (f.overlay);
    // Puts the marker at x 499 to 502, so the probes at 500 and 501 hit the marker itself, while
    // the one at 10 hits only the overlay. Both must let the click through.
    f.overlay.setPlayheadTime (5.0);
    for (auto p : { juce::Point<int> (10, 10), juce::Point<int> (500, 100), juce::Point<int> (501, 150) })
        EXPECT_EQ (parent.getComponentAt (p), &below) << p.toString();
}
