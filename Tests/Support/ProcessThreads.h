#pragma once

#include "Support/HangBound.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include <linux/futex.h>
#include <sys/syscall.h>

namespace testsupport
{
/** The ids of this process's threads (Linux: the entries of /proc/self/task). */
inline std::set<juce::String> processThreadIds()
{
    std::set<juce::String> ids;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        ids.insert (entry.getFile().getFileName());
    return ids;
}

/** The number of the system call the thread `tid` of this process is in now (Linux: /proc/self/task/TID/syscall);
    -1 when it runs outside one or cannot be read. */
inline long syscallOf (long tid)
{
    long call = -1;
    if (auto* f = std::fopen (("/proc/self/task/" + std::to_string (tid) + "/syscall").c_str(), "r"))
    {
        if (std::fscanf (f, "%ld", &call) != 1)
            call = -1;
        std::fclose (f);
    }
    return call;
}

/** True when the thread `tid` of this process sleeps in a futex wait now (Linux: /proc/self/task/TID/syscall), as
    one blocked on a lock or a condition does; a futex wake, which never sleeps, is not one. */
inline bool isInAFutexWait (long tid)
{
    long call = -1;
    unsigned long address = 0, op = 0;
    bool read = false;
    if (auto* f = std::fopen (("/proc/self/task/" + std::to_string (tid) + "/syscall").c_str(), "r"))
    {
        read = std::fscanf (f, "%ld %lx %lx", &call, &address, &op) == 3;
        std::fclose (f);
    }
    const auto command = static_cast<int> (op) & FUTEX_CMD_MASK;
    return read && call == SYS_futex && (command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET);
}

/** The threads running now that are not in `before`, as "id (name)"; empty when none. */
inline juce::String threadsStartedSince (const std::set<juce::String>& before)
{
    juce::StringArray names;
    for (const auto& id : processThreadIds())
        if (before.count (id) == 0)
            names.add (id + " (" + juce::File ("/proc/self/task/" + id + "/comm").loadFileAsString().trim() + ")");
    return names.joinIntoString (", ");
}

/** Waits, bounded so that a fault fails instead of hanging, until every thread started since `before` has ended
    (a thread that was joined or told to stop may still be listed for a moment while it exits). Returns the threads
    still running then, as threadsStartedSince does: empty when all ended. */
inline juce::String waitForThreadsStartedSince (const std::set<juce::String>& before,
                                                std::chrono::seconds bound = hangBound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;)
    {
        auto left = threadsStartedSince (before);
        if (left.isEmpty() || std::chrono::steady_clock::now() >= deadline)
            return left;
        std::this_thread::yield();
    }
}
} // namespace testsupport
