#include "Core/LambdaTimer.h"
#include "Core/Identifiers.h"

#include <gtest/gtest.h>

TEST (LambdaTimer, EmptyFunctionTicksWithoutEffect)
{
    LambdaTimer timer ({});
    timer.timerCallback();
    SUCCEED();
}

TEST (LambdaTimer, TickCallsTheStoredFunction)
{
    int calls = 0;
    LambdaTimer timer ([&] { ++calls; });
    timer.timerCallback();
    timer.timerCallback();
    EXPECT_EQ (calls, 2);
}

TEST (LambdaTimer, DestroyingARunningTimerStopsIt)
{
    int calls = 0;
    {
        LambdaTimer timer ([&] { ++calls; });
        timer.startTimer (1);
        EXPECT_TRUE (timer.isTimerRunning());
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (calls, 0);
}

TEST (Identifiers, NamesAreCaseSensitive)
{
    juce::ValueTree group (IDs::PitchGroup);
    group.setProperty (IDs::ShowNotes, true, nullptr);
    EXPECT_TRUE (group.hasProperty (IDs::ShowNotes));
    EXPECT_FALSE (group.hasProperty (juce::Identifier ("shownotes")));
    EXPECT_EQ (IDs::pluginState.toString(), "pluginState");
    EXPECT_EQ (IDs::MultiMidiTrackPlayer.toString(), "MultiMidiTrackPlayer");
}
