/*
 * Checks the numbers behind the time view: the visible window, its zoom, how it follows the play
 * head, and the host selection. Most tests set the total range first, because the window is
 * limited against it, then apply one operation and read back start and end. Zoom is the visible
 * length as a share of the total. CountingListener shows whether a call was reported as a change.
 */
#include "Editor/ViewModel.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Counts the callbacks and ignores their values; the tests read the ranges from the model.
struct CountingListener : ViewModel::Listener
{
    int timeChanges = 0, noteChanges = 0;
    void visibleTimeRangeChanged (double, double) override { ++timeChanges; }
    void visibleNoteRangeChanged (double, double) override { ++noteChanges; }
};
} // namespace

TEST (ViewModel, VisibleRangeIsKeptLongEnoughAndInsideTheSong)
{
    struct Case { const char* name; double total, start, end, expectedStart, expectedEnd; };
    // The window is at least 0.01 long, so 2 to 2.005 becomes 2 to 2.01. A negative start shifts
    // the window, so -1 to 3 becomes 0 to 4, while an end past the song is cut, so 8 to 12 becomes
    // 8 to 10. A start beyond the end collapses to an empty window at 10, below the usual minimum.
    // With a total of 2 the end is not cut at all.
    const Case cases[] {
        { "inside", 10, 2, 4, 2, 4 },
        { "too short", 10, 2, 2.005, 2, 2.01 },
        { "before zero keeps its length", 10, -1, 3, 0, 4 },
        { "past the end is clipped", 10, 8, 12, 8, 10 },
        { "start beyond the end", 10, 12, 14, 10, 10 },
        { "short songs are not clipped", 2, 1, 5, 1, 5 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ViewModel model;
        model.setTotalRange (0, c.total);
        model.setVisibleRange (c.start, c.end);
        EXPECT_DOUBLE_EQ (model.getVisibleStart(), c.expectedStart);
        EXPECT_DOUBLE_EQ (model.getVisibleEnd(), c.expectedEnd);
        EXPECT_DOUBLE_EQ (model.getVisibleLength(), c.expectedEnd - c.expectedStart);
    }
}

TEST (ViewModel, AShorterSongMovesTheVisibleRangeInsideIt)
{
    // Regression: the visible range stayed past the end of a song that had shrunk.
    struct Case { const char* name; double shownStart, shownEnd, total, expectedStart, expectedEnd; };
    // Unlike setVisibleRange, shrinking the song moves the window back with its length intact: 60
    // to 90 is 30 long, so with a total of 31 it becomes 1 to 31. A window of 80 cannot fit and
    // becomes the whole song.
    const Case cases[] {
        { "past the end keeps its length", 60, 90, 31, 1, 31 },
        { "longer than the song shows it all", 10, 90, 31, 0, 31 },
        { "inside stays", 5, 20, 31, 5, 20 },
        { "short songs are not clipped", 60, 90, 2, 60, 90 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ViewModel model;
        model.setTotalRange (0, 100);
        model.setVisibleRange (c.shownStart, c.shownEnd);
        CountingListener listener;
        // Added after the setup, so that only the shrinking is counted.
        model.addListener (&listener);
        model.setTotalRange (0, c.total);
        EXPECT_DOUBLE_EQ (model.getVisibleStart(), c.expectedStart);
        EXPECT_DOUBLE_EQ (model.getVisibleEnd(), c.expectedEnd);
        EXPECT_DOUBLE_EQ (model.getVisibleLength(), c.expectedEnd - c.expectedStart);
        // One callback when the window moved and none when it stayed; a move must not be reported
        // twice.
        EXPECT_EQ (listener.timeChanges, c.expectedStart == c.shownStart && c.expectedEnd == c.shownEnd ? 0 : 1);
        // The listener is destroyed before the model, so it is taken off first and the model keeps
        // no pointer to a dead object.
        model.removeListener (&listener);
    }
}

TEST (ViewModel, ZoomFollowsTheVisibleShareWithinItsLimits)
{
    ViewModel model;
    model.setTotalRange (0, 100);
    model.setVisibleRange (0, 25);
    EXPECT_DOUBLE_EQ (model.getZoom(), 0.25);
    model.setVisibleRange (0, 0.1);
    // 0.1 of 100 would be 0.001, but the reported zoom does not go below 0.003.
    EXPECT_DOUBLE_EQ (model.getZoom(), 0.003);
}

TEST (ViewModel, ListenersHearOnlyRealChanges)
{
    ViewModel model;
    CountingListener listener;
    model.addListener (&listener);
    model.setTotalRange (0, 10);
    model.setVisibleRange (1, 2);
    // The repeated calls must be silent. The count of 1 also shows that setting the total did not
    // notify, as the window was not changed by it.
    model.setVisibleRange (1, 2);
    model.setVisibleNoteRange (0, 792);
    model.setVisibleNoteRange (0, 792);
    EXPECT_EQ (listener.timeChanges, 1);
    EXPECT_EQ (listener.noteChanges, 1);

    // Moving the start keeps the length of 1, so the window is pushed back from 9.5 to 9 instead
    // of being cut at 10.
    model.setVisibleStart (9.5); // kept inside: 9..10
    EXPECT_DOUBLE_EQ (model.getVisibleStart(), 9.0);
    EXPECT_EQ (listener.timeChanges, 2);
    model.removeListener (&listener);
}

TEST (ViewModel, NaNAndNegativeRangesBecomeUsableWindows)
{
    struct Case { const char* name; double start, end, expectedStart, expectedEnd; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An unusable or negative length falls back to the minimum of 0.01. A start that is not a
    // number becomes 0, and the given end of 4 is then lost because the length cannot be worked
    // out from it.
    const Case cases[] {
        { "not a number end", 2, nan, 2, 2.01 },
        { "not a number start", nan, 4, 0, 0.01 },
        { "reversed", 5, 3, 5, 5.01 },
        { "negative and narrow", -3, -2.999, 0, 0.01 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ViewModel model;
        model.setTotalRange (0, 10);
        model.setVisibleRange (c.start, c.end);
        // A NaN left in the window would fail here, since it is not within any distance of a
        // number.
        EXPECT_NEAR (model.getVisibleStart(), c.expectedStart, 1e-12);
        EXPECT_NEAR (model.getVisibleEnd(), c.expectedEnd, 1e-12);
    }
}

TEST (ViewModel, ZoomAndScrollCommandsMoveTheWindowAroundItsCentre)
{
    struct Case { const char* name; double visibleStart, visibleEnd; void (ViewModel::*op)(); double expectedStart, expectedEnd, expectedZoom; };
    // Zooming keeps the centre: 20 to 30 has centre 25, and a length of 12 gives 19 to 31.
    // Scrolling moves by 3 % of the visible length, not of the song, so a window of 10 moves by
    // 0.3. At either end the window stops with its length unchanged.
    const Case cases[] {
        { "zoom out", 20, 30, &ViewModel::zoomOut, 19, 31, 0.12 },
        { "zoom in", 20, 30, &ViewModel::zoomIn, 21, 29, 0.08 },
        { "zoom out stops at the whole song", 5, 95, &ViewModel::zoomOut, 0, 100, 1.0 },
        { "scroll right by 3 %", 20, 30, &ViewModel::scrollRight, 20.3, 30.3, 0.1 },
        { "scroll left by 3 %", 20, 30, &ViewModel::scrollLeft, 19.7, 29.7, 0.1 },
        { "scroll left stops at 0", 0.1, 10.1, &ViewModel::scrollLeft, 0, 10, 0.1 },
        { "scroll right stops at the end", 90, 100, &ViewModel::scrollRight, 90, 100, 0.1 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ViewModel model;
        model.setTotalRange (0, 100);
        model.setVisibleRange (c.visibleStart, c.visibleEnd);
        (model.*c.op)();
        EXPECT_NEAR (model.getVisibleStart(), c.expectedStart, 1e-9);
        EXPECT_NEAR (model.getVisibleEnd(), c.expectedEnd, 1e-9);
        EXPECT_NEAR (model.getZoom(), c.expectedZoom, 1e-9);
    }
}

TEST (ViewModel, ZoomOnAnEmptySongChangesNothing)
{
    // No total range is set, so there is no length to take a share of, and both zoom calls must
    // leave the window at zero without a callback.
    ViewModel model;
    CountingListener listener;
    model.addListener (&listener);
    model.zoomIn();
    model.setZoomAround (0.5, 1.0);
    EXPECT_EQ (listener.timeChanges, 0);
    EXPECT_DOUBLE_EQ (model.getVisibleEnd(), 0.0);
    model.removeListener (&listener);
}

TEST (ViewModel, ZoomKeepsTheAnchorAtItsPlaceAndStaysInsideItsLimits)
{
    struct Case { const char* name; double zoom, anchor, expectedStart, expectedEnd, expectedZoom; };
    // The anchor keeps its relative place. 12.5 lies a quarter into 10 to 20, so with a new length
    // of 20 the start is 12.5 - 5 = 7.5. The zoom is limited before that: 7 becomes 1.0, and the
    // resulting -35 to 65 is moved to 0 to 100.
    const Case cases[] {
        { "anchor at the start", 0.2, 10, 10, 30, 0.2 },
        { "anchor at a quarter", 0.2, 12.5, 7.5, 27.5, 0.2 },
        { "below the minimum", 0.0001, 15, 14.85, 15.15, 0.003 },
        { "above the maximum", 7, 15, 0, 100, 1.0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ViewModel model;
        model.setTotalRange (0, 100);
        model.setVisibleRange (10, 20);
        model.setZoomAround (c.zoom, c.anchor);
        EXPECT_NEAR (model.getVisibleStart(), c.expectedStart, 1e-9);
        EXPECT_NEAR (model.getVisibleEnd(), c.expectedEnd, 1e-9);
        EXPECT_NEAR (model.getZoom(), c.expectedZoom, 1e-9);
    }
}

TEST (ViewModel, PageFollowingTurnsThePageWhenThePlayHeadLeavesIt)
{
    struct Case { const char* name; double visibleStart, visibleEnd, playHead; bool jump; double expectedStart, expectedEnd; };
    // With jump, leaving the page puts the play head 10 % into a new one: 9.5 - 1 = 8.5. Without
    // jump the window moves just far enough to bring the play head back to the margin it crossed:
    // 59.5 ends up at 90 % of 50.5 to 60.5, and 50.5 at 10 % of 49.5 to 59.5. A page that would
    // run past the song is pulled back, so 98.5 becomes 90.
    const Case cases[] {
        { "inside the page", 0, 10, 8.9, true, 0, 10 },
        { "at the single-precision high margin", 0, 10, 9.0, true, 8.0, 18.0 },
        { "past the margin lands at 10 %", 0, 10, 9.5, true, 8.5, 18.5 },
        { "near the end is pulled back", 0, 10, 99.5, true, 90, 100 },
        { "jump back", 50, 60, 2, true, 1, 11 },
        { "no jump, before the low margin", 50, 60, 50.5, false, 49.5, 59.5 },
        { "no jump, past the high margin", 50, 60, 59.5, false, 50.5, 60.5 },
        { "no jump, inside", 50, 60, 55, false, 50, 60 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ViewModel model;
        model.setTotalRange (0, 100);
        model.setVisibleRange (c.visibleStart, c.visibleEnd);
        model.followPlayhead (c.playHead, c.jump);
        // Looser than elsewhere because a single-precision margin is off by more than 1e-9: 0.9f
        // times 10 is about 8.9999998, which is also why 9.0 already turns the page.
        EXPECT_NEAR (model.getVisibleStart(), c.expectedStart, 1e-5);
        EXPECT_NEAR (model.getVisibleEnd(), c.expectedEnd, 1e-5);
    }
}

TEST (ViewModel, ContinuousFollowingHoldsThePlayHeadInTheMiddleAndOffDoesNothing)
{
    ViewModel model;
    model.setTotalRange (0, 100);
    model.setVisibleRange (0, 10);
    model.followMode = ViewModel::followContinuous;
    // Half of the window of 10 lies before the play head: 42 - 5 = 37.
    model.followPlayhead (42, true);
    EXPECT_DOUBLE_EQ (model.getVisibleStart(), 37.0);
    EXPECT_DOUBLE_EQ (model.getVisibleEnd(), 47.0);

    model.followMode = ViewModel::followOff;
    model.followPlayhead (90, true);
    EXPECT_DOUBLE_EQ (model.getVisibleStart(), 37.0);
}

TEST (ViewModel, HostSelectionNeverEndsBeforeItStarts)
{
    ViewModel model;
    // The second argument is a length, not an end: 4 and 2 give 4 to 6. A negative length counts
    // as 0, so the selection ends where it starts.
    model.setDawSelection (4.0, 2.0);
    EXPECT_FLOAT_EQ (model.getDawSelectionStart(), 4.0f);
    EXPECT_FLOAT_EQ (model.getDawSelectionEnd(), 6.0f);
    model.setDawSelection (4.0, -1.0);
    EXPECT_FLOAT_EQ (model.getDawSelectionEnd(), 4.0f);
}
