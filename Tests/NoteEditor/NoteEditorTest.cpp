/*
 * Checks the note editor's view arithmetic through its public calls, with no window on the
 * display: clamping, fitting, zooming and the mapping between pixels, view units, rows, pitches
 * and seconds. View units span 100 across the timeline, 10 s in these tests, and 792 down the
 * pitch axis, nine for a pitch row. The editor stores its view in whole units, while the view
 * model holds the visible time range and the rows' start and end, so many tests change one side
 * and read the other. Tests mostly build a fresh fixture for a case, because view, layers, last
 * mouse point and zoom history carry over between calls.
 */
#include "NoteEditorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace noteeditortest;

namespace
{
// NaN compares false with any number, so a plain "less than" or "greater than" check does not
// catch it. The clamping cases feed it in as a height, an x and a y.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// Compares field by field, so one failure does not hide the others. A failure is reported at a
// line in here, not at the caller's, which is why the tests with tables set a SCOPED_TRACE first.
void expectRect (const ViewRect& r, double x, double y, double w, double h)
{
    EXPECT_DOUBLE_EQ (r.x, x);
    EXPECT_DOUBLE_EQ (r.y, y);
    EXPECT_DOUBLE_EQ (r.width, w);
    EXPECT_DOUBLE_EQ (r.height, h);
}
} // namespace

// The size is settled before the position, since the position's limit depends on it: a view 200
// high at y 700.4 ends at 792 - 200 = 592, and one 30 wide at x 80 moves back to 70 with its width
// kept. A height of zero or NaN stands for the whole axis, which leaves 0 as the one possible y.
TEST (NoteEditor, ClampingKeepsTheRectangleInsideTheFullView)
{
    struct Case { const char* name; ViewRect in; ViewRect clamped; };
    const Case cases[] {
        { "inside stays", { 10, 20, 30, 40 }, { 10, 20, 30, 40 } },
        { "too wide and below", { -5, 700.4, 150, 200 }, { 0, 592, 100, 200 } },
        { "zero height takes the axis", { 0, 100, 50, 0 }, { 0, 0, 50, 792 } },
        { "notANumber height takes the axis", { 0, 0, 50, notANumber }, { 0, 0, 50, 792 } },
        { "too high", { 0, 0, 50, 900 }, { 0, 0, 50, 792 } },
        { "past the right edge", { 80, 0, 30, 792 }, { 70, 0, 30, 792 } },
        { "left of zero", { -3, 0, 30, 792 }, { 0, 0, 30, 792 } },
        { "notANumber x", { notANumber, 0, 30, 792 }, { 0, 0, 30, 792 } },
        { "above the top", { 0, -20, 30, 100 }, { 0, 0, 30, 100 } },
        { "notANumber y", { 0, notANumber, 30, 100 }, { 0, 0, 30, 100 } },
    };

    // One fixture serves all cases, as ClampViewRect works on the rectangle it is handed, here a
    // copy of the case's input.
    EditorFixture f;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto r = c.in;
        f.editor.ClampViewRect (r);
        expectRect (r, c.clamped.x, c.clamped.y, c.clamped.width, c.clamped.height);
    }
}

TEST (NoteEditor, SettingTheViewClampsRoundsAndHandsTheRowsToTheViewModel)
{
    struct Case { ViewRect in; ViewRect stored; };
    const Case cases[] {
        { { -5, 700.4, 150, 200 }, { 0, 592, 100, 200 } },
        { { 10.5, 100.49, 20.4, 0 }, { 11, 0, 20, 792 } },
        { { 2.5, 30.5, 40.6, 99.5 }, { 3, 31, 41, 100 } },
    };

    for (auto& c : cases)
    {
        EditorFixture f;
        f.editor.SetViewRect (c.in);
        const auto& r = f.editor.getVisibleRect();
        expectRect (r, c.stored.x, c.stored.y, c.stored.width, c.stored.height);
        // The view model takes the rows as start and end, not start and height: the third case
        // gives 31 and 131. Zoom is the shown share of the axis, so smaller means closer, here 100
        // / 792.
        EXPECT_DOUBLE_EQ (f.viewModel.getVisibleNoteStart(), c.stored.y);
        EXPECT_DOUBLE_EQ (f.viewModel.getVisibleNoteEnd(), c.stored.y + c.stored.height);
        EXPECT_DOUBLE_EQ (f.editor.getVerticalZoom(), c.stored.height / 792.0);
        EXPECT_DOUBLE_EQ (f.editor.getHorizontalZoom(), c.stored.width / 100.0);
    }
}

// The table runs from the top down: units 0 to 8 are pitch 108, 9 to 17 are 107, and the last,
// 791, is 108 - 87 = 21.
TEST (NoteEditor, EveryUnitMapsToThePitchOfItsRow)
{
    EditorFixture f;
    const auto& pitches = f.editor.getUnitPitch();
    // Must stop the test on a wrong size, because the loop below indexes the table up to 791.
    ASSERT_EQ (pitches.size(), 792u);
    for (int u = 0; u < 792; ++u)
        ASSERT_EQ (pitches[(size_t) u], 108 - u / 9) << "unit " << u;
}

// Outside the rows the two lookups differ: YToRow gives the nearest row, while YToPitch gives -99.
// At y 792 the row is 87 but there is no pitch.
TEST (NoteEditor, PitchedRowsMapPixelsToPitchesAndOutsideToNoPitch)
{
    EditorFixture f; // one pixel per unit
    struct Case { double y; int row; int pitch; };
    const Case cases[] {
        { 0.0, 0, 108 }, { 8.9, 0, 108 }, { 9.0, 1, 107 }, { 791.0, 87, 21 },
        { -1.0, 0, -99 }, { 792.0, 87, -99 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.y);
        EXPECT_EQ (f.editor.YToRow (c.y), c.row);
        EXPECT_EQ (f.editor.YToPitch ({ 10.0, c.y }), c.pitch);
    }
    // RowToPitch does not clamp its row; a row just past either end has no pitch.
    EXPECT_EQ (f.editor.RowToPitch (-1), -99);
    EXPECT_EQ (f.editor.RowToPitch (88), -99);
    EXPECT_FLOAT_EQ (f.editor.RowHeight(), 9.0f);

    // Pixel 100 is 50 units below the top, so unit 396 + 50 = 446. The top unit 396 lies in row
    // 396 / 9 = 44, and a row of nine units is 18 pixels high.
    f.editor.SetViewRect ({ 0, 396, 100, 396 }); // lower half: two pixels per unit
    EXPECT_DOUBLE_EQ (f.editor.YToUnit (100.0), 446.0);
    EXPECT_DOUBLE_EQ (f.editor.UnitToY (446.0), 100.0);
    EXPECT_EQ (f.editor.YToPitch ({ 0.0, 0.0 }), 108 - 44);
    EXPECT_FLOAT_EQ (f.editor.RowHeight(), 18.0f);
}

TEST (NoteEditor, CompactDrumRowsShowNineRowsWithTheKickAtTheBottom)
{
    EditorFixture f (true);
    f.addNoteLayer ("drums.wav", makeList ({ { 1.0f, 1.1f, 36 } }), true);
    ASSERT_TRUE (f.editor.IsCompactDrumView());

    // From the top row down. The pitches are not in falling order, so a row's pitch has to come
    // from a lookup and not from subtracting the row from a top pitch.
    const int expected[] { 49, 51, 46, 42, 50, 47, 43, 38, 36 };
    for (int row = 0; row < 9; ++row)
    {
        SCOPED_TRACE (row);
        // Nine rows share the 792 pixels, 88 each; 40 pixels in lands well inside the row, away
        // from its edges.
        const double y = row * 88.0 + 40.0;
        EXPECT_EQ (f.editor.YToRow (y), row);
        EXPECT_EQ (f.editor.YToPitch ({ 0.0, y }), expected[row]);
    }
    // Far below the last row still gives the last row, 8.
    EXPECT_EQ (f.editor.YToRow (5000.0), 8);
    EXPECT_FLOAT_EQ (f.editor.RowHeight(), 88.0f);

    f.editor.SetCompactDrumRows (false);
    EXPECT_FALSE (f.editor.IsCompactDrumView());
    EXPECT_EQ (f.editor.NumRows(), 88);
    EXPECT_EQ (f.editor.RowToPitch (0), 108);
}

// The fit adds a row above the highest and below the lowest note, within the axis, and shows at
// least a tenth of it. For pitch 60 that is rows 61 to 59, units 423 to 450; the 27 units grow to
// 79.2 around the centre 436.5, so the top is 396.9, stored as 397 and 79.
TEST (NoteEditor, AutoFitFramesTheNotesOfTheActiveLayer)
{
    struct Case { const char* name; std::vector<int> pitches; ViewRect expected; };
    const Case cases[] {
        { "all at 60", { 60, 60 }, { 0, 397, 100, 79 } },       // y 396.9, height 79.2
        { "whole range", { 21, 108 }, { 0, 0, 100, 792 } },
        { "an octave", { 60, 72 }, { 0, 9 * 35, 100, 9 * 15 } }, // hi 73, lo 59
        { "at the top", { 108, 107 }, { 0, 0, 100, 79 } },       // 0 .. 27 grows to 79.2 around 13.5, clamped
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorFixture f;
        auto list = std::make_shared<NoteEventList>();
        float t = 0.0f;
        // The comma keeps the insert and the step of t in one statement, so both run for each
        // pitch. The notes start a second apart and last half a second, so the two at pitch 60 do
        // not overlap.
        for (int p : c.pitches)
            list->insert (makeNote (t, t + 0.5f, p)), t += 1.0f;
        f.addNoteLayer ("a.wav", list);
        f.editor.AutoFitMidiNotes();
        const auto& r = f.editor.getVisibleRect();
        expectRect (r, c.expected.x, c.expected.y, c.expected.width, c.expected.height);
    }
}

TEST (NoteEditor, AutoFitLeavesTheViewAloneWithoutNotesOrLayer)
{
    EditorFixture f;
    f.editor.SetViewRect ({ 0, 100, 100, 300 });
    f.editor.AutoFitMidiNotes(); // no layer
    expectRect (f.editor.getVisibleRect(), 0, 100, 100, 300);

    // A layer with an empty list has no highest or lowest pitch to frame, so it must leave the
    // view as the missing layer did.
    f.addNoteLayer ("a.wav", std::make_shared<NoteEventList>());
    f.editor.AutoFitMidiNotes();
    expectRect (f.editor.getVisibleRect(), 0, 100, 100, 300);
}

TEST (NoteEditor, AutoFitInTheCompactDrumViewShowsAllRows)
{
    EditorFixture f (true);
    f.addNoteLayer ("d.wav", makeList ({ { 1.0f, 1.1f, 38 } }), true);
    // Moves the rows away from the full axis first; otherwise the check below would pass even if
    // the fit did nothing.
    f.viewModel.setVisibleNoteRange (100, 300);
    f.editor.AutoFitMidiNotes();
    expectRect (f.editor.getVisibleRect(), 0, 0, 100, 792);
}

TEST (NoteEditor, VerticalZoomIsLimitedAndForcedWholeWithoutLayersOrInCompactDrums)
{
    {
        EditorFixture f;
        f.editor.SetZoomFactors (1.0, 0.05); // no visible layer
        EXPECT_DOUBLE_EQ (f.editor.getVerticalZoom(), 1.0);
        EXPECT_DOUBLE_EQ (f.editor.getVisibleRect().height, 792.0);
    }
    {
        EditorFixture f;
        f.addNoteLayer ("a.wav", makeList ({ { 1.0f, 2.0f, 60 } }));
        // The vertical zoom is anchored at the last mouse point, so the test sets it rather than
        // rely on a default.
        f.editor.setLastMousePoint ({ 500, 396 });
        f.editor.SetZoomFactors (1.0, 0.05);
        EXPECT_DOUBLE_EQ (f.editor.getVisibleRect().height, 79.0); // 0.1 x 792, rounded
        EXPECT_NEAR (f.editor.getVerticalZoom(), 0.1, 0.001);
    }
    {
        EditorFixture f (true);
        f.addNoteLayer ("d.wav", makeList ({ { 1.0f, 1.1f, 36 } }), true);
        // A factor of 0.5 is within the limits, so it is the compact view that turns it into 1.0
        // here, not the lower limit of 0.1.
        f.editor.SetZoomFactors (1.0, 0.5);
        EXPECT_DOUBLE_EQ (f.editor.getVerticalZoom(), 1.0);
    }
}

// The unit under the mouse keeps its share of the view's height. At pixel 198, a quarter down,
// unit 198 stays put when the height halves to 396: the new top is 198 - 99 = 99.
TEST (NoteEditor, VerticalZoomKeepsTheUnitUnderTheMouse)
{
    EditorFixture f;
    f.addNoteLayer ("a.wav", makeList ({ { 1.0f, 2.0f, 60 } }));
    for (int mouseY : { 0, 198, 396, 700 })
    {
        SCOPED_TRACE (mouseY);
        // The fixture is shared by the loop, so the zoom of the round before has to be undone.
        f.editor.SetViewRect ({ 0, 0, 100, 792 });
        f.editor.setLastMousePoint ({ 100, mouseY });
        const double before = f.editor.YToUnit (mouseY);
        f.editor.SetZoomFactors (1.0, 0.5);
        EXPECT_NEAR (f.editor.getVisibleRect().height, 396.0, 0.5);
        // The stored view is in whole units, so the anchor may shift by a fraction of one.
        EXPECT_NEAR (f.editor.YToUnit (mouseY), before, 1.0);
    }
}

// The anchor keeps its share a of the visible length: a = (anchor - start) / length, and the new
// start is anchor - a * new length. For the mouse at 3 s, a = (3 - 2) / 4 = 0.25, so the start is
// 3 - 0.25 * 2 = 2.5.
TEST (NoteEditor, HorizontalZoomKeepsTheAnchorOfEachMode)
{
    struct Case { int mode; double expectedStart; double expectedEnd; };
    // Visible 2..6 s of 10 s, zoom to 0.2 (2 s). Mouse at x 250 of 1000 px: 3 s. Play head at 0 s.
    const Case cases[] {
        { 1, 2.0, 4.0 },  // visible start
        { 2, 3.0, 5.0 },  // centre 4 s
        { 3, 2.5, 4.5 },  // 3 s at a quarter
        { 0, 1.0, 3.0 },  // play head at 0: a = -0.5, so 0 stays half a length left of the start
        { 7, 1.0, 3.0 },  // unknown modes anchor at 0 s
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        EditorFixture f;
        f.viewModel.setVisibleRange (2.0, 6.0);
        f.viewModel.zoomAnchorMode = c.mode;
        f.editor.setLastMousePoint ({ 250, 0 });
        f.editor.SetZoomFactors (0.2, 1.0);
        EXPECT_NEAR (f.viewModel.getVisibleStart(), c.expectedStart, 1e-9);
        EXPECT_NEAR (f.viewModel.getVisibleEnd(), c.expectedEnd, 1e-9);
        EXPECT_DOUBLE_EQ (f.editor.getHorizontalZoom(), 0.2);
        // The time range stays exact while the rectangle is rounded to whole units, hence the half
        // unit of tolerance.
        EXPECT_NEAR (f.editor.getVisibleRect().x, 100.0 * c.expectedStart / 10.0, 0.5);
        EXPECT_DOUBLE_EQ (f.editor.getVisibleRect().width, 20.0);
    }
}

TEST (NoteEditor, ZoomDoesNothingWithoutATimeline)
{
    EditorFixture f;
    // With a timeline of no length, the visible share of it has no value, so the zoom must stay as
    // it was.
    f.viewModel.setTotalRange (0.0, 0.0);
    f.editor.SetZoomFactors (0.5, 0.5);
    EXPECT_DOUBLE_EQ (f.editor.getHorizontalZoom(), 1.0);
}

TEST (NoteEditor, ZoomHistoryKeepsElevenEntriesAndRestoresTheNewest)
{
    EditorFixture f;
    f.editor.RestorePreviousZoom(); // empty: nothing
    EXPECT_TRUE (f.editor.getZoomHistory().empty());
    expectRect (f.editor.getVisibleRect(), 0, 0, 100, 792);

    // Twelve pushes with y 0 to 11 exceed the limit by one; the oldest is dropped from the front.
    for (int i = 0; i < 12; ++i)
    {
        f.editor.SetViewRect ({ 0, (double) i, 100, 100 });
        f.editor.PushZoomHistory();
    }
    ASSERT_EQ (f.editor.getZoomHistory().size(), 11u);
    EXPECT_DOUBLE_EQ (f.editor.getZoomHistory().front().rect.y, 1.0); // entry 0 went

    // An entry holds the time range as well as the rectangle. This push drops another old entry,
    // so the size is still 11 and restoring leaves 10.
    f.viewModel.setVisibleRange (1.0, 3.0);
    f.editor.SetViewRect ({ 20, 40, 30, 200 });
    f.editor.PushZoomHistory();
    // Moves both the time and the rows, so that the restore has to bring back each of them.
    f.viewModel.setVisibleRange (4.0, 5.0);
    f.editor.SetViewRect ({ 40, 300, 10, 50 });

    f.editor.RestorePreviousZoom();
    EXPECT_EQ (f.editor.getZoomHistory().size(), 10u);
    EXPECT_DOUBLE_EQ (f.viewModel.getVisibleStart(), 1.0);
    EXPECT_DOUBLE_EQ (f.viewModel.getVisibleEnd(), 3.0);
    EXPECT_DOUBLE_EQ (f.editor.getVisibleRect().y, 40.0);
    EXPECT_DOUBLE_EQ (f.editor.getVisibleRect().height, 200.0);
}

TEST (NoteEditor, RestoringZoomInTheCompactDrumViewKeepsTheRows)
{
    EditorFixture f (true);
    f.addNoteLayer ("d.wav", makeList ({ { 1.0f, 1.1f, 36 } }), true);
    f.viewModel.setVisibleRange (2.0, 4.0);
    f.editor.PushZoomHistory();
    f.viewModel.setVisibleRange (5.0, 6.0);
    f.editor.RestorePreviousZoom();
    EXPECT_DOUBLE_EQ (f.viewModel.getVisibleStart(), 2.0);
    // The time comes back, 2 to 4 s being x 20 and width 20, but the rows keep the full axis.
    expectRect (f.editor.getVisibleRect(), 20, 0, 20, 792);
}

TEST (NoteEditor, SwitchingCompactDrumRowsShowsAllRowsThenFitsTheDrumNotes)
{
    EditorFixture f (false);
    f.addNoteLayer ("d.wav", makeList ({ { 1.0f, 1.1f, 36 } }), true);
    f.editor.SetViewRect ({ 0, 500, 100, 200 });

    f.editor.SetCompactDrumRows (true);
    expectRect (f.editor.getVisibleRect(), 0, 0, 100, 792);
    // The default passed is the opposite of what is expected, here and at the end, so a setting
    // that was not written fails the check.
    EXPECT_TRUE (f.settings.getPropertiesFile().getBoolValue ("CompactDrumRows", false));

    // Rows 37 to 35 are units 639 to 666; grown to 79.2 around 652.5 they start at 612.9, stored
    // as 613.
    f.editor.SetCompactDrumRows (false); // kick 36: rows 35 to 37, grown to a tenth of the axis
    expectRect (f.editor.getVisibleRect(), 0, 613, 100, 79);
    EXPECT_FALSE (f.settings.getPropertiesFile().getBoolValue ("CompactDrumRows", true));
}

TEST (NoteEditor, TimeMapsToPixelsOverTheVisibleRange)
{
    EditorFixture f;
    f.viewModel.setVisibleRange (2.0, 4.0);
    EXPECT_FLOAT_EQ (f.editor.TimeToX (3.0), 500.0f);
    EXPECT_DOUBLE_EQ (f.editor.XToTime (250.0), 2.5);
    // Unlike the other two, this gives view units of the whole timeline: pixel 500 is 3 s, and 3
    // of 10 s is 30 units.
    EXPECT_DOUBLE_EQ (f.editor.XToViewX (500.0), 30.0);
}

// A restored clip at 3e7 s (or 999e6 s long) put its frame at 3e9 pixels, past what the renderer's integer
// rectangles hold (UBSan: float-to-int overflow drawing the frame's dashed line).
TEST (NoteEditor, ATimeAsFarOutAsAStateMayHoldMapsToPixelsTheGraphicsCanTake)
{
    EditorFixture f;
    const double far = f.width + NoteEditor::farOutsideView;
    // The short range makes the pixels far larger: 0.01 s over 1000 pixels is 100000 pixels a
    // second, so 1e9 s would lie near 1e14.
    for (auto [start, end] : { std::pair { 0.0, 10.0 }, std::pair { 2.0, 2.01 } })
    {
        f.viewModel.setVisibleRange (start, end);
        for (double seconds : { 2.4e7, 3.0e7, 999.0e6, 1.0e9, -1.0e9 })
        {
            SCOPED_TRACE (juce::String (seconds) + " s over " + juce::String (start) + " to " + juce::String (end));
            const float x = f.editor.TimeToX (seconds);
            EXPECT_GE (x, -NoteEditor::farOutsideView);
            EXPECT_LE (x, far);
            // A limited position must not change sides, or a clip lying after the view could seem
            // to start before it.
            EXPECT_EQ (x < 0.0f, seconds < start) << "on its side of the view";
        }
    }

    // A clip from 0 s to 999e6 s and one at 3e7 s draw their frames and notes within those pixels.
    f.viewModel.setVisibleRange (0.0, 10.0);
    auto list = makeList ({ { 1.0f, 2.0f, 60 } });
    f.addNoteLayer ("long.wav", list, false, 0.0, 999.0e6);
    f.addNoteLayer ("far.wav", makeList ({ { 0.0f, 1.0f, 62 } }), false, 3.0e7, 3.0e7 + 10.0);
    juce::Image image (juce::Image::ARGB, f.width, f.height, true);
    juce::Graphics g (image);
    f.editor.paintEntireComponent (g, true);
    // At 100 pixels a second the note covers x 100 to 200, and 4.5 units is half a row, so this is
    // the middle of its bar. Any colour but the row's background counts as drawn.
    EXPECT_NE (image.getPixelAt (150, juce::roundToInt (f.editor.UnitToY (9.0 * (108 - 60) + 4.5))),
               juce::Colour (NoteEditor::whiteKeyRowColour)) << "the long clip's note is drawn";
}

TEST (NoteEditor, ShownNoteLayersAreOutlinedWhileTheDetectedNotesShow)
{
    EditorFixture f;
    auto first = f.addNoteLayer ("a.wav", makeList ({}));
    EXPECT_TRUE (first->isFilled());
    EXPECT_EQ (f.editor.GetActiveLayer(), first.get());
    EXPECT_TRUE (first->isEditable());

    // Set between the two layers, so the first is added with the detected notes hidden and the
    // second with them shown.
    f.pitchModel.SetGroupBool (f.pitchModel.IndexOfGroup ("Track"), IDs::ShowNotes, true);
    auto second = f.addNoteLayer ("b.wav", makeList ({}));
    EXPECT_FALSE (second->isFilled());
    EXPECT_EQ (f.editor.GetActiveLayer(), first.get()) << "the first shown note layer stays active";

    // Editing follows the active layer: making the second one active also takes it away from the
    // first.
    f.editor.SetActiveLayer (second);
    EXPECT_FALSE (first->isEditable());
    EXPECT_TRUE (second->isEditable());
}

TEST (NoteEditor, ScrollBarSlidersFollowTheZoomAndThePitchSliderZoomsTheRows)
{
    EditorFixture f;
    ViewScrollbarWithZoom timeBar (false), pitchBar (true);
    f.editor.AttachScrollbars (&timeBar, &pitchBar);
    EXPECT_FALSE (pitchBar.isEnabled()) << "no visible layer";

    f.addNoteLayer ("a.wav", makeList ({ { 1.0f, 2.0f, 60 } }));
    f.editor.UpdatePitchScrollbar();
    EXPECT_TRUE (pitchBar.isEnabled());

    f.editor.SetViewRect ({ 0, 0, 100, 396 });
    EXPECT_DOUBLE_EQ (pitchBar.getZoomValue(), 0.5);
    f.viewModel.setVisibleRange (0.0, 2.5);
    EXPECT_DOUBLE_EQ (timeBar.getZoomValue(), 0.25);

    // With the mouse at the top, the anchor is unit 0, so the zoom below changes the height and
    // leaves y at 0.
    f.editor.setLastMousePoint ({ 0, 0 });
    // The synchronous notification runs the slider's listeners before setValue returns, so the
    // view can be read at once. A quarter of 792 is 198.
    pitchBar.getZoomSlider().setValue (0.25, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (f.editor.getVisibleRect().height, 198.0);
    EXPECT_DOUBLE_EQ (f.editor.getVisibleRect().y, 0.0);
    EXPECT_DOUBLE_EQ (f.viewModel.getVisibleLength(), 2.5) << "the time zoom stays";
}

TEST (NoteEditor, ThePitchScrollBarIsOffInTheCompactDrumView)
{
    EditorFixture f (true);
    ViewScrollbarWithZoom pitchBar (true);
    f.addNoteLayer ("d.wav", makeList ({ { 1.0f, 1.1f, 36 } }), true);
    // The time bar may be left out by passing null. The layer is added before attaching, so the
    // bar's state is right from the attach alone.
    f.editor.AttachScrollbars (nullptr, &pitchBar);
    EXPECT_FALSE (pitchBar.isEnabled());
    // Leaving the compact view turns the bar on by itself, with no call to UpdatePitchScrollbar.
    f.editor.SetCompactDrumRows (false);
    EXPECT_TRUE (pitchBar.isEnabled());
}
