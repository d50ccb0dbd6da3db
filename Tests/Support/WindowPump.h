#pragma once

#include "Support/HangBound.h"

#include "Support/ScreenPixels.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace testsupport
{
/** Runs the message loop for a while, then hands on the X events queued for the windows meanwhile. */
inline void pumpWindows (int milliseconds)
{
    tolerateXErrors();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    deliverQueuedWindowEvents();
}

/** Pumps the windows until done() holds, for at most hangBound of wall time (a loaded machine is slow); whether it
    holds. */
inline bool pumpWindowsUntil (const std::function<bool()>& done)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) std::chrono::milliseconds (hangBound).count();
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        pumpWindows (20);
    }
    return true;
}
} // namespace testsupport
