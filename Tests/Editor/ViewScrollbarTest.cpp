/*
 * Checks the scroll bars that show and move the view model's visible range, alone and combined
 * with a zoom slider and a fit button. The constructor flag picks the kind: false follows time,
 * true follows notes. Changes are tested in both directions, from bar or slider to model and from
 * model to bar. Notifications are sent synchronously so that the other side can be read on the
 * next line.
 */
#include "Editor/ViewScrollbarWithZoom.h"
#include "Support/MessagePump.h"

#include <gtest/gtest.h>

TEST (ViewScrollbarWithZoom, TimeBarShowsASliderOnlyWhenThereIsRoom)
{
    struct Case { int width; bool sliderShown; juce::Rectangle<int> slider; int barWidth; };
    // The slider takes its width from the right end and the bar gets the rest: 200 - 60 = 140, 300
    // - 70 = 230. When it is hidden, the bar has the full width. The slider is 16 high in a 12
    // pixel strip, so it overhangs by 2 on each side.
    const Case cases[] {
        { 200, true, { 140, -2, 60, 16 }, 140 },
        { 90, false, {}, 90 },
        { 300, true, { 230, -2, 70, 16 }, 230 },
        { 0, false, {}, 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        ViewModel model;
        ViewScrollbarWithZoom bar (model, false);
        bar.setSize (c.width, 12);
        EXPECT_EQ (bar.getZoomSlider().isVisible(), c.sliderShown);
        if (c.sliderShown)
        {
            EXPECT_EQ (bar.getZoomSlider().getBounds(), c.slider);
        }
        EXPECT_EQ (bar.getScrollbar().getBounds(), juce::Rectangle<int> (0, 2, c.barWidth, 8));
    }
}

TEST (ViewScrollbarWithZoom, NoteBarStacksBarSliderAndFitButton)
{
    ViewModel model;
    ViewScrollbarWithZoom bar (model, true, 0.1);
    bar.setSize (12, 100);
    // From the bottom up: one free pixel, the button from 83 to 99, another free pixel, the slider
    // from 52 to 82, and the bar in the 52 pixels left.
    EXPECT_EQ (bar.getFitButton()->getBounds(), juce::Rectangle<int> (0, 83, 11, 16));
    EXPECT_EQ (bar.getZoomSlider().getBounds(), juce::Rectangle<int> (-2, 52, 16, 30));
    EXPECT_EQ (bar.getScrollbar().getBounds(), juce::Rectangle<int> (2, 0, 8, 52));
    EXPECT_TRUE ((bool) bar.getFitButton()->getProperties()["compactAutoFit"]);

    // Too low for the slider: the button takes what there is and the bar gets nothing.
    bar.setSize (12, 40);
    EXPECT_FALSE (bar.getZoomSlider().isVisible());
    EXPECT_EQ (bar.getFitButton()->getBounds(), juce::Rectangle<int> (0, 23, 11, 16));
    // With 40 pixels the bar still gets what lies above the button and its gap: 40 - 1 - 16 - 1 =
    // 22.
    EXPECT_EQ (bar.getScrollbar().getBounds(), juce::Rectangle<int> (2, 0, 8, 22));
    // Here the button itself has to shrink, to 5 - 2 = 3 pixels, and the bar ends with height 0
    // instead of a negative one.
    bar.setSize (12, 5);
    EXPECT_EQ (bar.getFitButton()->getBounds(), juce::Rectangle<int> (0, 1, 11, 3));
    EXPECT_EQ (bar.getScrollbar().getBounds(), juce::Rectangle<int> (2, 0, 8, 0));
}

TEST (ViewScrollbarWithZoom, TimeSliderRunsFromTheWholeSongAtItsLeftEnd)
{
    ViewModel model;
    model.setTotalRange (0, 100);
    model.setVisibleRange (40, 60);
    ViewScrollbarWithZoom bar (model, false);
    auto& slider = bar.getZoomSlider();

    // The slider runs backwards: its left end is the largest value, the whole song, and its right
    // end the smallest zoom.
    EXPECT_DOUBLE_EQ (slider.proportionOfLengthToValue (0.0), 1.0);
    EXPECT_NEAR (slider.proportionOfLengthToValue (1.0), 0.003, 1e-12);

    // The value is the zoom itself, so 0.1 of 100 shows 10 s.
    slider.setValue (0.1, juce::sendNotificationSync);
    EXPECT_NEAR (model.getVisibleEnd() - model.getVisibleStart(), 10.0, 1e-9);

    slider.setValue (slider.proportionOfLengthToValue (0.0), juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (model.getZoom(), 1.0);
    EXPECT_DOUBLE_EQ (model.getVisibleStart(), 0.0);
    EXPECT_DOUBLE_EQ (model.getVisibleEnd(), 100.0);
}

TEST (ViewScrollbar, MovingTheBarMovesTheModelAndBack)
{
    ViewModel model;
    model.setTotalRange (0, 100);
    model.setVisibleRange (0, 10);
    ViewScrollbar time (model, false);
    // Nothing has changed since construction, so the bar must have read the model's range when it
    // was built.
    EXPECT_EQ (time.getCurrentRange(), juce::Range<double> (0, 10));

    // Moving the bar changes the start and keeps the length of 10.
    time.setCurrentRangeStart (30.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (model.getVisibleStart(), 30.0);
    EXPECT_DOUBLE_EQ (model.getVisibleEnd(), 40.0);

    model.setVisibleRange (50, 70);
    EXPECT_EQ (time.getCurrentRange(), juce::Range<double> (50, 70));
    model.setTotalRange (0, 200);
    EXPECT_EQ (time.getRangeLimit(), juce::Range<double> (0, 200));
    // Runs the messages still queued while the bar and the model exist.
    testsupport::dispatchPendingMessages();
}

TEST (ViewScrollbar, AfterTheSongShrinksTheBarAndTheModelShowTheSameRangeAndADragMovesSmoothly)
{
    ViewModel model;
    model.setTotalRange (0, 100);
    model.setVisibleRange (60, 90);
    ViewScrollbar time (model, false);

    // Regression: the bar showed 1 to 31 s while the model kept 60 to 90 s, and the first drag jumped.
    model.setTotalRange (0, 31);
    EXPECT_EQ (time.getCurrentRange(), juce::Range<double> (1, 31));
    EXPECT_EQ (juce::Range<double> (model.getVisibleStart(), model.getVisibleEnd()), time.getCurrentRange());

    // From 1 to 0.5 is a small step, and the model has to move by just that and keep its length of
    // 30.
    time.setCurrentRangeStart (0.5, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (model.getVisibleStart(), 0.5);
    EXPECT_DOUBLE_EQ (model.getVisibleEnd(), 30.5);
    testsupport::dispatchPendingMessages();
}

TEST (ViewScrollbar, NoteThumbAtTheBottomKeepsTheLengthAndEndsAtTheExtent)
{
    ViewModel model;
    model.setNoteTotal (792);
    model.setVisibleNoteRange (100, 300);
    ViewScrollbar notes (model, true);

    // The visible length is 200, so the last possible start is 792 - 200 = 592. The three values
    // lie past it, exactly on it and far beyond the total.
    for (double start : { 700.0, 592.0, 2000.0 })
    {
        SCOPED_TRACE (start);
        // Calls the listener method directly, so the start arrives without the bar having limited
        // it first.
        notes.scrollBarMoved (&notes, start);
        EXPECT_DOUBLE_EQ (model.getVisibleNoteStart(), 592.0);
        EXPECT_DOUBLE_EQ (model.getVisibleNoteEnd(), 792.0);
    }
    notes.scrollBarMoved (&notes, -50.0);
    EXPECT_DOUBLE_EQ (model.getVisibleNoteStart(), 0.0);
    EXPECT_DOUBLE_EQ (model.getVisibleNoteEnd(), 200.0);
    testsupport::dispatchPendingMessages();
}

TEST (ViewScrollbar, APressOnTheBarPausesPlayHeadFollowingUntilRelease)
{
    ViewModel model;
    model.setTotalRange (0, 100);
    model.setVisibleRange (0, 10);
    ViewScrollbar time (model, false);
    time.setSize (200, 10);

    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    // A hand-made left press in the middle of the 200 x 10 bar.
    const juce::MouseEvent press (source, { 100.0f, 5.0f }, juce::ModifierKeys::leftButtonModifier, 1.0f, 0, 0, 0, 0,
                                  &time, &time, juce::Time::getCurrentTime(), { 100.0f, 5.0f }, juce::Time::getCurrentTime(), 1, false);
    time.mouseDown (press);
    EXPECT_EQ (model.getGesturesInProgress(), 1);
    time.mouseUp (press);
    EXPECT_EQ (model.getGesturesInProgress(), 0);
    // A second release without a press must not take the count below zero.
    time.mouseUp (press);
    EXPECT_EQ (model.getGesturesInProgress(), 0);
}
