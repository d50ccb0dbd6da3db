#include "Editor/ViewModel.h"

#include <gtest/gtest.h>

namespace
{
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

TEST (ViewModel, ZoomFollowsTheVisibleShareWithinItsLimits)
{
    ViewModel model;
    model.setTotalRange (0, 100);
    model.setVisibleRange (0, 25);
    EXPECT_DOUBLE_EQ (model.getZoom(), 0.25);
    model.setVisibleRange (0, 0.1);
    EXPECT_DOUBLE_EQ (model.getZoom(), 0.003);
}

TEST (ViewModel, ListenersHearOnlyRealChanges)
{
    ViewModel model;
    CountingListener listener;
    model.addListener (&listener);
    model.setTotalRange (0, 10);
    model.setVisibleRange (1, 2);
    model.setVisibleRange (1, 2);
    model.setVisibleNoteRange (0, 792);
    model.setVisibleNoteRange (0, 792);
    EXPECT_EQ (listener.timeChanges, 1);
    EXPECT_EQ (listener.noteChanges, 1);

    model.setVisibleStart (9.5); // kept inside: 9..10
    EXPECT_DOUBLE_EQ (model.getVisibleStart(), 9.0);
    EXPECT_EQ (listener.timeChanges, 2);
    model.removeListener (&listener);
}
