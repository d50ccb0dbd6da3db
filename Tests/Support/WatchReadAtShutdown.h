#pragma once

#include "Platform/Files/FolderWatcher.h"
#include "Support/Gate.h"
#include "Support/HangBound.h"
#include "Support/MessagePump.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

namespace testsupport
{
/** For a test's child process, made before anything opens the message gate, so that JUCE's shutdown deletes it after
    the gate has closed, while the message manager is going: lets a held read of the watch thread go (`release`),
    waits until the thread has finished the work handed to it before, delivers whatever was posted to the message
    thread meanwhile, and ends the process with status 5 when `heard` says a post arrived, 4 when the thread never
    finished. */
struct WatchReadReleasedAtShutdown final : juce::DeletedAtShutdown
{
    WatchReadReleasedAtShutdown (std::function<void()> releaseRead, std::function<bool()> postArrived)
        : release (std::move (releaseRead)), heard (std::move (postArrived))
    {
    }

    ~WatchReadReleasedAtShutdown() override
    {
        struct Finished : Gate<Finished>
        {
        };
        release();
        // The thread runs its jobs in turn: one handed over now runs after the held work.
        auto finished = std::make_shared<Finished>();
        files::FolderWatcher::runOnWatchThread ([finished] { finished->release(); });
        if (! finished->waitUntil ([] (Finished& f) { return f.open; }, watchdogBound))
            std::_Exit (4);
        dispatchPendingMessages();
        if (heard())
            std::_Exit (5);
    }

    std::function<void()> release;
    std::function<bool()> heard;
};
} // namespace testsupport
