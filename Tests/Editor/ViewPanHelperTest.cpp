/*
 * Checks panning the time view with the mouse. PanFixture ties a ViewPanHelper to a component and
 * a ViewModel, and hand-made events go straight to the helper's mouse methods. The tests then read
 * the visible range, the model's count of gestures in progress and the component's cursor. A press
 * has to be followed by its release, because that is what ends the pan and gives the gesture back.
 */
#include "Editor/ViewPanHelper.h"
#include "NoteEditor/UiTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
const auto left = juce::ModifierKeys::leftButtonModifier;
const auto panKeys = juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier;

// 400 pixels show 4 seconds, so one pixel is worth 0.01 s in the cases below. The helper is
// declared last because it is built from the owner and the model.
struct PanFixture
{
    PanFixture()
    {
        owner.setBounds (0, 0, 400, 80);
        viewModel.setTotalRange (0.0, 20.0);
        viewModel.setVisibleRange (4.0, 8.0);
    }

    void drag (int mods, float fromX, float toX)
    {
        const juce::ModifierKeys m (mods);
        helper.mouseDown (uitest::mouseEventAt (owner, { fromX, 10.0f }, m, { fromX, 10.0f }));
        // The last argument is still the press position, as in a real drag.
        helper.mouseDrag (uitest::mouseEventAt (owner, { toX, 10.0f }, m, { fromX, 10.0f }));
        helper.mouseUp (uitest::mouseEventAt (owner, { toX, 10.0f }, m, { fromX, 10.0f }));
    }

    juce::Component owner;
    ViewModel viewModel;
    ViewPanHelper helper { owner, viewModel };
};
} // namespace

TEST (ViewPanHelper, DragsMoveTheVisibleRangeInsideZeroAndTheTotalEnd)
{
    struct Case { const char* label; int mods; float from, to; double start, end; };
    // 100 pixels to the right is 1 s earlier, so 4 to 8 becomes 3 to 7. At both limits the window
    // keeps its length of 4: 600 pixels would give -2 and stops at 0. In the last row 200.4 counts
    // as 200; unrounded, the start would be 3.004.
    const Case cases[] {
        { "shift ctrl drag right moves earlier", left | panKeys, 200.0f, 300.0f, 3.0, 7.0 },
        { "shift ctrl drag left moves later", left | panKeys, 200.0f, 0.0f, 6.0, 10.0 },
        { "middle button pans without keys", left | juce::ModifierKeys::middleButtonModifier, 200.0f, 300.0f, 3.0, 7.0 },
        { "stops at zero", left | panKeys, 0.0f, 600.0f, 0.0, 4.0 },
        { "stops at the total end", left | panKeys, 400.0f, -4000.0f, 16.0, 20.0 },
        { "alt spoils the keys", left | panKeys | juce::ModifierKeys::altModifier, 200.0f, 300.0f, 4.0, 8.0 },
        { "plain left drag does not pan", left, 200.0f, 300.0f, 4.0, 8.0 },
        { "press position rounds to a whole pixel", left | panKeys, 200.4f, 300.0f, 3.0, 7.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        PanFixture f;
        f.drag (c.mods, c.from, c.to);
        EXPECT_NEAR (f.viewModel.getVisibleStart(), c.start, 1e-9);
        EXPECT_NEAR (f.viewModel.getVisibleEnd(), c.end, 1e-9);
        EXPECT_FALSE (f.helper.panning);
    }
}

TEST (ViewPanHelper, EveryPressHoldsThePlayHeadFollowUntilItsRelease)
{
    // Regression: releases other than the left button never gave their count back, so one right click on a
    // row stopped the view from following the play head for good.
    for (int button : { (int) juce::ModifierKeys::leftButtonModifier, (int) juce::ModifierKeys::rightButtonModifier,
                        (int) juce::ModifierKeys::middleButtonModifier })
    {
        PanFixture f;
        const juce::ModifierKeys m (button);
        // No pan keys are held, so a press is counted even when it does not start a pan.
        f.helper.mouseDown (uitest::mouseEventAt (f.owner, { 10.0f, 10.0f }, m, { 10.0f, 10.0f }));
        EXPECT_EQ (f.viewModel.getGesturesInProgress(), 1) << button;
        f.helper.mouseUp (uitest::mouseEventAt (f.owner, { 10.0f, 10.0f }, m, { 10.0f, 10.0f }));
        EXPECT_EQ (f.viewModel.getGesturesInProgress(), 0) << button;
    }
}

TEST (ViewPanHelper, TheHandCursorShowsOnlyWhileAPanWouldStart)
{
    PanFixture f;
    EXPECT_TRUE (f.helper.mouseMove (uitest::mouseEventAt (f.owner, {}, juce::ModifierKeys (panKeys), {})));
    EXPECT_EQ (f.owner.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));
    // Runs after the hand was set, so it also shows that releasing a key brings the normal cursor
    // back.
    EXPECT_FALSE (f.helper.mouseMove (uitest::mouseEventAt (f.owner, {}, juce::ModifierKeys (juce::ModifierKeys::shiftModifier), {})));
    EXPECT_EQ (f.owner.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}
