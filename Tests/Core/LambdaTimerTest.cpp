/*
 * Ticks the timer by calling timerCallback directly, so the tests need no message loop or elapsed
 * time, and checks that property names match by exact case.
 */
#include "Core/LambdaTimer.h"
#include "Core/Identifiers.h"

#include <gtest/gtest.h>

TEST (LambdaTimer, EmptyFunctionTicksWithoutEffect)
{
    LambdaTimer timer ({});
    EXPECT_NO_THROW (timer.timerCallback()) << "an empty function must not be called";
}

TEST (LambdaTimer, TickCallsTheStoredFunction)
{
    int calls = 0;
    // The counter is captured by reference, so both ticks raise the same variable, from 0 to 2.
    LambdaTimer timer ([&] { ++calls; });
    timer.timerCallback();
    timer.timerCallback();
    EXPECT_EQ (calls, 2);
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
