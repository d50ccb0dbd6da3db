/*
 * Drives the bar ruler, its loop markers and the bar line drawer by calling their mouse, listener
 * and paint methods directly, without a window. RulerFixture wires them to one play head state,
 * view model and song model, and a recorder listening to the play head state shows which loop
 * changes a gesture caused. The drawing tests render into an image and compare single pixels.
 * Expected positions follow from the fixture's scale: 100 pixels per second at a width of 1000, 80
 * at 800, with bars of 2 seconds.
 */
#include "Model/SongModelNonAra.h"
#include "Model/TransportSnapshot.h"
#include "NoteEditor/BarTrack.h"
#include "UI/DefaultLookAndFeel.h"

#include "UiTestHelpers.h"

#include <gtest/gtest.h>

using uitest::savePng;

namespace
{
// down is the place of the press and stays the same for the events of one gesture, while x and y
// move on.
juce::MouseEvent mouseAt (juce::Component& c, float x, float y, juce::ModifierKeys mods, juce::Point<float> down)
{
    return uitest::mouseEventAt (c, { x, y }, mods, down);
}

const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

// Keeps each notification in order, so a test can tell one loop change from several and an empty
// list from a change back to the same value.
struct LoopRecorder : PlayHeadState::Listener
{
    void loopingChanged (bool on) override { looping.push_back (on); }
    void loopRangeChanged (const juce::Range<float>& r) override { ranges.push_back (r); }
    std::vector<bool> looping;
    std::vector<juce::Range<float>> ranges;
};

/** A ruler 1000 x 30 pixels over 10 seconds (100 pixels per second) of a song at 120 bpm in 4/4 (bars of
    2 seconds), in ARA mode unless told otherwise. */
struct RulerFixture
{
    // ruler takes references to the play head state and both models, so these have to stay
    // declared before it.
    explicit RulerFixture (bool ara = true, int height = 30) : ruler (playHead, viewModel, songModel, ara)
    {
        auto snapshot = [] (double seconds, int bar)
        {
            TransportSnapshot s;
            s.seconds = seconds;
            // At 120 bpm a second holds two quarter notes. Each snapshot lies on a bar line, so
            // its position and its bar start are equal.
            s.ppqPosition = s.ppqOfLastBarStart = seconds * 2.0;
            s.bpm = 120.0;
            s.numerator = s.denominator = 4;
            s.barNumber = bar;
            s.validFlags = s.hostFlags = 0x7f;
            return s;
        };
        // Bar 10 begins nine bars of 2 seconds after bar 1, at 18 s. The two snapshots therefore
        // agree on one steady tempo, and the visible 10 seconds lie between them.
        songModel.AddTransportSnapshots ({ snapshot (0.0, 1), snapshot (18.0, 10) });
        viewModel.setTotalRange (0.0, 10.0);
        viewModel.setVisibleRange (0.0, 10.0);
        ruler.setBounds (0, 0, 1000, height);
        playHead.addListener (&recorder);
    }

    // The recorder is the last member and so the first to be destroyed; it has to leave the
    // listener list before that.
    ~RulerFixture() { playHead.removeListener (&recorder); }

    /** A left-button drag along the ruler at height y: press, one drag step, release. */
    void drag (float x0, float x1, float y, bool escapeMidway = false)
    {
        const juce::Point<float> down (x0, y);
        ruler.mouseDown (mouseAt (ruler, x0, y, left, down));
        // The drag step goes only half way, so the final range has to come from the position of
        // the release.
        ruler.mouseDrag (mouseAt (ruler, (x0 + x1) / 2, y, left, down));
        // Escape arrives between the drag step and the release, while the gesture is still open.
        if (escapeMidway)
            ruler.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        ruler.mouseUp (mouseAt (ruler, x1, y, left, down));
    }

    juce::Image render()
    {
        // The image starts cleared, so a pixel the ruler does not paint stays transparent.
        juce::Image image (juce::Image::ARGB, ruler.getWidth(), ruler.getHeight(), true);
        juce::Graphics g (image);
        ruler.paintEntireComponent (g, true);
        return image;
    }

    // Declared first and so released last: the fixture holds its look and feel until the
    // components below are gone.
    std::shared_ptr<CorvelLookAndFeel> lookAndFeel = DefaultLookAndFeel::getShared();
    PlayHeadState playHead;
    ViewModel viewModel;
    SongModelNonAra songModel;
    BarTrack ruler;
    LoopRecorder recorder;
};

} // namespace

// The strip takes the integer part of 15.6, so its rows are 0 to 13 of the half-open range up to
// 14. A ruler only 4 pixels high is left with no strip at all.
TEST (BarTrack, LayoutSplitsTheRulerIntoLoopStripAndMarkerRow)
{
    RulerFixture f;
    EXPECT_EQ (f.ruler.getStripHeight(), 15);                      // (int) (26 x 0.6)
    EXPECT_EQ (f.ruler.getLoopStrip(), juce::Range<int> (0, 14));
    EXPECT_EQ (f.ruler.getLoopMarkers().getBounds(), juce::Rectangle<int> (0, 2, 1000, 16));
    EXPECT_EQ (f.ruler.getPlayheadMarker().getBounds(), juce::Rectangle<int> (-1, 17, 16, 16));

    RulerFixture low (true, 4);
    EXPECT_EQ (low.ruler.getStripHeight(), 0);
    EXPECT_TRUE (low.ruler.getLoopStrip().isEmpty());
}

// Height 5 lies inside the loop strip. A drag of 300 pixels sets 3 seconds, with start and end put
// in order whichever way it went; one of 25 pixels, a quarter of a second, sets nothing. The time
// selection has to stay untouched in each case.
TEST (BarTrack, LoopStripDragSetsTheHostLoopOnlyWhenLongEnough)
{
    struct Case { float x0, x1; bool escape; bool setsLoop; juce::Range<float> range; };
    const Case cases[] {
        { 100.0f, 400.0f, false, true, { 1.0f, 4.0f } },   // three seconds
        { 400.0f, 100.0f, false, true, { 1.0f, 4.0f } },   // dragged leftwards
        { 100.0f, 125.0f, false, false, {} },              // 25 pixels
        { 100.0f, 400.0f, true, false, {} },               // Escape cancels
    };
    for (auto& c : cases)
    {
        RulerFixture f;
        f.drag (c.x0, c.x1, 5.0f, c.escape);
        EXPECT_FALSE (f.ruler.isSelecting());
        EXPECT_EQ (f.viewModel.getSelectionStart(), 0.0f);
        EXPECT_EQ (f.viewModel.getSelectionEnd(), 0.0f);
        if (c.setsLoop)
        {
            // Exactly one range for press, drag step and release together: the host is not told of
            // the steps in between.
            ASSERT_EQ (f.recorder.ranges.size(), 1u) << c.x0 << " to " << c.x1;
            EXPECT_FLOAT_EQ (f.recorder.ranges[0].getStart(), c.range.getStart());
            EXPECT_FLOAT_EQ (f.recorder.ranges[0].getEnd(), c.range.getEnd());
            EXPECT_EQ (f.recorder.looping, std::vector<bool> { true });
        }
        else
        {
            EXPECT_TRUE (f.recorder.ranges.empty()) << c.x0 << " to " << c.x1;
            EXPECT_TRUE (f.recorder.looping.empty());
        }
    }
}

// The same 300-pixel drag sets a loop in the default fixture, so here the missing ARA mode or the
// low ruler is what stops it. The low ruler is pressed at height 0, its top row.
TEST (BarTrack, WithoutAraOrInALowRulerThereIsNoLoopStrip)
{
    RulerFixture capture (false);
    capture.drag (100.0f, 400.0f, 5.0f);
    EXPECT_TRUE (capture.recorder.ranges.empty());

    RulerFixture low (true, 4);
    low.drag (100.0f, 400.0f, 0.0f);
    EXPECT_TRUE (low.recorder.ranges.empty());
}

// A grid of one quarter note is half a second, or 50 pixels. The release at 420 pixels is 4.2 s
// and snaps to 4.0; with Shift it stays at 4.2.
TEST (BarTrack, LoopStripDragSnapsToTheGridUnlessShiftIsHeld)
{
    RulerFixture f;
    f.songModel.SetSnapGrid (1.0, false, "1/4"); // half a second at 120 bpm
    f.drag (100.0f, 420.0f, 5.0f);
    ASSERT_EQ (f.recorder.ranges.size(), 1u);
    EXPECT_FLOAT_EQ (f.recorder.ranges[0].getEnd(), 4.0f);

    RulerFixture free;
    free.songModel.SetSnapGrid (1.0, false, "1/4");
    const juce::Point<float> down (100.0f, 5.0f);
    const auto shift = left.withFlags (juce::ModifierKeys::shiftModifier);
    free.ruler.mouseDown (mouseAt (free.ruler, 100.0f, 5.0f, shift, down));
    // No drag step comes before this release, so the loop's end is taken from the release itself.
    free.ruler.mouseUp (mouseAt (free.ruler, 420.0f, 5.0f, shift, down));
    ASSERT_EQ (free.recorder.ranges.size(), 1u);
    EXPECT_FLOAT_EQ (free.recorder.ranges[0].getEnd(), 4.2f);
}

// The press at 1.1 s still snaps to 1.0, by the division, while the release at 4.2 s stays where
// it is because there is no grid length to snap it to.
TEST (BarTrack, WithAGridWithoutLengthOnlyTheFirstPointOfALoopStripDragSnaps)
{
    // The model starts on the eighth-note division without a grid length.
    RulerFixture f;
    ASSERT_FALSE (f.songModel.gridBeats.has_value());
    f.drag (110.0f, 420.0f, 5.0f);
    ASSERT_EQ (f.recorder.ranges.size(), 1u);
    EXPECT_FLOAT_EQ (f.recorder.ranges[0].getStart(), 1.0f);
    EXPECT_FLOAT_EQ (f.recorder.ranges[0].getEnd(), 4.2f);
}

// loopingChanged() is called on the ruler itself, as the play head state would call its listener,
// so no host is needed.
TEST (BarTrack, LoopMarkersShowOnlyWhileTheHostLoops)
{
    RulerFixture f;
    EXPECT_FALSE (f.ruler.getLoopMarkers().isVisible());
    f.ruler.loopingChanged (true);
    EXPECT_TRUE (f.ruler.getLoopMarkers().isVisible());
    f.ruler.loopingChanged (false);
    EXPECT_FALSE (f.ruler.getLoopMarkers().isVisible());
}

// The loop starts at 2 to 6 s. A handle pulled past the other one stops there and leaves an empty
// loop instead of swapping the ends. 320 pixels are 3.2 s and snap to 3.0. The centre bar moves
// both ends by its 37 pixels, 0.37 s, which keeps the length of 4 s.
TEST (LoopPointsMarker, HandlesStopAtEachOtherAndTheCentreBarKeepsTheLength)
{
    struct Case { const char* marker; float from, to; bool shift; juce::Range<float> expected; };
    const Case cases[] {
        { "B", 200.0f, 900.0f, false, { 6.0f, 6.0f } },   // begin dragged past the end
        { "E", 600.0f, 50.0f, false, { 2.0f, 2.0f } },    // end dragged before the start
        { "B", 200.0f, 320.0f, false, { 3.0f, 6.0f } },   // snapped to the half-second grid
        { "B", 200.0f, 320.0f, true, { 3.2f, 6.0f } },    // Shift: no snapping
        { "C", 400.0f, 437.0f, false, { 2.37f, 6.37f } }, // centre: same length, never snapped
    };
    for (auto& c : cases)
    {
        RulerFixture f;
        f.songModel.SetSnapGrid (1.0, false, "1/4");
        f.playHead.SetLoopRange ({ 2.0f, 6.0f });
        f.recorder.ranges.clear();
        auto& markers = f.ruler.getLoopMarkers();
        // The casts give the branches one common type, which the conditional operator needs.
        BaseMarker* marker = juce::String (c.marker) == "B" ? static_cast<BaseMarker*> (&markers.getBeginHandle())
                           : juce::String (c.marker) == "E" ? static_cast<BaseMarker*> (&markers.getEndHandle())
                                                             : static_cast<BaseMarker*> (&markers.getCentreBar());
        auto mods = c.shift ? left.withFlags (juce::ModifierKeys::shiftModifier) : left;
        const juce::Point<float> down (c.from, 5.0f);
        // Positions are relative to the whole marker component and not to the handle. It begins at
        // the ruler's left edge, so 100 pixels are one second here as well.
        markers.markerMouseDown (marker, mouseAt (markers, c.from, 5.0f, mods, down));
        markers.markerMouseDrag (marker, mouseAt (markers, c.to, 5.0f, mods, down));
        markers.markerMouseUp (marker, mouseAt (markers, c.to, 5.0f, mods, down));

        const auto range = f.playHead.loopRange();
        EXPECT_NEAR (range.getStart(), c.expected.getStart(), 1e-4) << c.marker << " " << c.to;
        EXPECT_NEAR (range.getEnd(), c.expected.getEnd(), 1e-4) << c.marker << " " << c.to;
    }
}

// The loop is off in a new fixture, so a single true shows that the double click switched it on
// and sent no second change.
TEST (LoopPointsMarker, DoubleClickTogglesTheHostLoop)
{
    RulerFixture f;
    auto& markers = f.ruler.getLoopMarkers();
    markers.markerDoubleClick (&markers.getCentreBar(), mouseAt (markers, 300, 5, left, { 300, 5 }));
    EXPECT_EQ (f.recorder.looping, std::vector<bool> { true });
}

// Bars begin at x 0, 160, 320, 480 and 640. The pixels compared lie clear of each other's shapes,
// so moving the markers or resizing the ruler means working out the columns anew.
TEST (BarTrackDrawing, RulerShowsBarNumbersLoopMarkersAndThePlayhead)
{
    RulerFixture f;
    f.ruler.setSize (800, 30); // 80 pixels per second, bars every 160 pixels
    f.playHead.SetLoopRange ({ 3.0f, 5.0f });
    f.ruler.loopingChanged (true);
    f.ruler.getPlayheadMarker().SetTime (7.0);
    const auto image = f.render();
    savePng (image, "/tmp/corvel-ruler.png");

    // A spot in bar 1 to the right of its number and clear of bar lines, so it holds the plain
    // ruler colour.
    const auto background = image.getPixelAt (120, 28);
    const auto barLine = f.lookAndFeel->findColour (CorvelLookAndFeel::barLineColourId);
    for (int bar = 0; bar < 5; ++bar)
    {
        const int x = bar * 160;
        // The bar number sits right of the bar line in the lower part.
        int textPixels = 0;
        // Counts pixels that clearly differ in brightness from the background, in the rows below
        // the loop strip. Asking for more than five tells that a number is there without depending
        // on the exact shape of the font.
        for (int y = 15; y < 30; ++y)
            for (int dx = 3; dx < 20; ++dx)
                if (std::abs (image.getPixelAt (x + dx, y).getBrightness() - background.getBrightness()) > 0.2f)
                    ++textPixels;
        EXPECT_GT (textPixels, 5) << "number of bar " << bar + 1;
        // The line is drawn one pixel left of the bar's position, so that of bar 1 would fall at
        // -1, outside the image.
        if (x > 0)
        {
            EXPECT_EQ (image.getPixelAt (x - 1, 25).getARGB(), barLine.getARGB()) << "line of bar " << bar + 1;
        }
    }

    // Loop handles at 3 s and 5 s (x 240 and 400), the centre bar between them.
    const auto loopColour = f.lookAndFeel->findColour (CorvelLookAndFeel::loopMarkerColourId);
    EXPECT_EQ (image.getPixelAt (240, 6).getARGB(), loopColour.getARGB());
    EXPECT_EQ (image.getPixelAt (400, 6).getARGB(), loopColour.getARGB());
    EXPECT_EQ (image.getPixelAt (320, 6).getARGB(), loopColour.getARGB());
    // x 100 is 1.25 s, before the loop begins, so the loop colour must not reach it.
    EXPECT_NE (image.getPixelAt (100, 6).getARGB(), loopColour.getARGB());

    // The play-head marker's column at 7 s (x 560).
    const auto playhead = f.lookAndFeel->findColour (CorvelLookAndFeel::playheadColourId).withAlpha ((juce::uint8) 255);
    // Column 561 lies on the marker at 7 s. Column 530, 31 pixels further left, shows that the
    // colour is not spread over the row.
    EXPECT_EQ (image.getPixelAt (561, 20).getARGB(), playhead.getARGB());
    EXPECT_NE (image.getPixelAt (530, 20).getARGB(), playhead.getARGB());
}

namespace
{
/** Bar lines drawn over a white 800 x 100 overlay for 10 seconds (bars every 160 pixels). */
struct OverlayFixture : RulerFixture
{
    // The base class is built first, so the models the drawer refers to already exist. The view
    // still shows 10 seconds, which makes 80 pixels per second on this overlay.
    OverlayFixture()
    {
        overlay.setSize (800, 100);
        drawer.UpdateColour();
    }

    juce::Image draw()
    {
        juce::Image image (juce::Image::RGB, 800, 100, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::white);
        drawer.Draw (g, overlay.getLocalBounds());
        return image;
    }

    // The line colours are translucent, so the expected pixel is the line blended over white. The
    // tolerance of 2 per channel allows for rounding in the blend; x only labels a failure.
    static void expectNear (juce::Colour got, juce::Colour line, int x)
    {
        const auto expected = juce::Colours::white.overlaidWith (line);
        EXPECT_NEAR (got.getRed(), expected.getRed(), 2) << x;
        EXPECT_NEAR (got.getGreen(), expected.getGreen(), 2) << x;
        EXPECT_NEAR (got.getBlue(), expected.getBlue(), 2) << x;
    }

    juce::Component overlay;
    BarLineDrawer drawer { overlay, overlay, viewModel, playHead, songModel };
};
} // namespace

// The three strengths are fractions of the base colour's own alpha, not fixed values, so a theme
// with a fainter bar line colour makes all of them fainter.
TEST (BarLineDrawer, LineColoursComeFromTheBarLineColourWithReducedAlpha)
{
    OverlayFixture f;
    const auto base = f.lookAndFeel->findColour (CorvelLookAndFeel::barLineColourId);
    EXPECT_EQ (f.drawer.getBarColour().getAlpha(), juce::roundToInt (base.getAlpha() * 0.95f));
    EXPECT_EQ (f.drawer.getBeatColour().getAlpha(), juce::roundToInt (base.getAlpha() * 0.6f));
    EXPECT_EQ (f.drawer.getSubdivisionColour().getAlpha(), juce::roundToInt (base.getAlpha() * 0.32f));
}

// A beat is half a second, 40 pixels. 160 is missing from the beat positions because a bar line
// stands there in its stronger colour. Column 59 lies midway between the lines at 39 and 79 and
// has to stay white.
TEST (BarLineDrawer, QuarterGridDrawsBarAndBeatLines)
{
    OverlayFixture f;
    f.songModel.SetSnapGrid (1.0, false, "1/4");
    const auto image = f.draw();
    savePng (image, "/tmp/corvel-barlines.png");
    for (int bar = 1; bar < 5; ++bar)
        OverlayFixture::expectNear (image.getPixelAt (bar * 160 - 1, 50), f.drawer.getBarColour(), bar * 160);
    for (int x : { 40, 80, 120, 200 })
        OverlayFixture::expectNear (image.getPixelAt (x - 1, 50), f.drawer.getBeatColour(), x);
    EXPECT_EQ (image.getPixelAt (59, 50).getARGB(), 0xffffffffu);
}

// A sixteenth is 0.125 s, 10 pixels and so under the limit of 12; doubling the step gives 20.
// Column 19 then carries an eighth and 39 a beat, while column 9, where the first sixteenth would
// be, stays white.
TEST (BarLineDrawer, DenseGridsAreThinnedToTwelvePixels)
{
    // Sixteenths would be 10 pixels apart: every second one is drawn, beats stronger than the eighths.
    OverlayFixture f;
    f.songModel.SetSnapGrid (0.25, false, "1/16");
    const auto image = f.draw();
    OverlayFixture::expectNear (image.getPixelAt (19, 50), f.drawer.getSubdivisionColour(), 20);
    OverlayFixture::expectNear (image.getPixelAt (39, 50), f.drawer.getBeatColour(), 40);
    EXPECT_EQ (image.getPixelAt (9, 50).getARGB(), 0xffffffffu);
}

// While the gesture count is above zero the view does not follow the play head, so a press that is
// not given back would stop it for good. The plain right button is not counted, and its release
// must not take the count below zero.
TEST (BarTrack, EveryCountedPressIsGivenBackOnReleaseSoThePlayHeadIsFollowedAgain)
{
    using M = juce::ModifierKeys;
    struct Case
    {
        const char* what;
        int mods;
        bool counted;
    };
    const Case cases[] = {
        { "left", M::leftButtonModifier, true },
        { "middle", M::middleButtonModifier, true },
        { "Shift+right", M::rightButtonModifier | M::shiftModifier, true },
        { "Alt+right", M::rightButtonModifier | M::altModifier, true },
        { "plain right", M::rightButtonModifier, false },
        { "Ctrl+Shift+left (pan)", M::leftButtonModifier | M::ctrlModifier | M::shiftModifier, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RulerFixture f (false);
        const juce::Point<float> down (300.0f, 20.0f);
        f.ruler.mouseDown (mouseAt (f.ruler, down.x, down.y, M (c.mods), down));
        EXPECT_EQ (f.viewModel.getGesturesInProgress(), c.counted ? 1 : 0);
        f.ruler.mouseUp (mouseAt (f.ruler, down.x, down.y, M (c.mods), down));
        EXPECT_EQ (f.viewModel.getGesturesInProgress(), 0);
    }

    // A release whose modifiers changed while the button was held still gives the press back.
    RulerFixture f (false);
    const juce::Point<float> down (300.0f, 20.0f);
    f.ruler.mouseDown (mouseAt (f.ruler, down.x, down.y, M (M::rightButtonModifier | M::shiftModifier), down));
    f.ruler.mouseUp (mouseAt (f.ruler, down.x, down.y, M (M::rightButtonModifier), down));
    EXPECT_EQ (f.viewModel.getGesturesInProgress(), 0);
}

// A component also counts as disabled when its parent is, so both ways are tried between press and
// release.
TEST (BarTrack, APressIsGivenBackEvenWhenTheRulerStopsBeingInteractiveDuringIt)
{
    // Regression: the release returned first, and the view stopped following the play head for good.
    using M = juce::ModifierKeys;
    const struct { const char* what; bool disableParent; } cases[] = { { "ruler disabled", false }, { "parent disabled", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RulerFixture f (false);
        juce::Component parent;
        // The parent does not take ownership; the ruler still belongs to the fixture.
        parent.addAndMakeVisible (f.ruler);
        const juce::Point<float> down (300.0f, 20.0f);
        f.ruler.mouseDown (mouseAt (f.ruler, down.x, down.y, M (M::leftButtonModifier), down));
        // Makes sure the press was counted, as otherwise the zero at the end would prove nothing.
        ASSERT_EQ (f.viewModel.getGesturesInProgress(), 1);
        (c.disableParent ? static_cast<juce::Component&> (parent) : f.ruler).setEnabled (false);
        f.ruler.mouseUp (mouseAt (f.ruler, down.x, down.y, M (M::leftButtonModifier), down));
        EXPECT_EQ (f.viewModel.getGesturesInProgress(), 0);
        // parent is declared after f and so destroyed before it; the ruler is detached while both
        // still exist.
        parent.removeChildComponent (&f.ruler);
    }
}
