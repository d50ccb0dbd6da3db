#pragma once

#include "Support/HangBound.h"

#include <juce_events/juce_events.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace testsupport
{
/** Delivers every message already posted to the message thread (call on the message thread). */
inline void dispatchPendingMessages()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** Runs the message loop until the condition holds or a generous bound of wall time has gone by (a loaded
    machine); whether it holds. */
template <typename Condition>
bool pumpUntil (Condition condition, double boundSeconds = (double) hangBound.count())
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + boundSeconds * 1000.0;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    return true;
}

/** Points the home folder (and so ~/.config) at a fresh folder for one test and puts it back afterwards.
    get() is the application-data folder below it. */
class ScopedConfigHome
{
public:
    ScopedConfigHome()
        : previous (juce::SystemStats::getEnvironmentVariable ("HOME", {})),
          home (juce::File::createTempFile ("home"))
    {
        home.getChildFile (".config").createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedConfigHome()
    {
        setenv ("HOME", previous.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    juce::File get() const { return home.getChildFile (".config"); }

private:
    juce::String previous;
    juce::File home;
};
} // namespace testsupport
