#pragma once

#include <juce_events/juce_events.h>
#include <functional>

/** A juce::Timer whose tick calls a stored function. Message thread only; the owner starts and stops it. */
class LambdaTimer : public juce::Timer
{
public:
    explicit LambdaTimer (std::function<void()> callbackToUse);
    ~LambdaTimer() override;

    void timerCallback() override;

private:
    std::function<void()> callback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LambdaTimer)
};
