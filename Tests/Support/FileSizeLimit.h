#pragma once

#include "Platform/System/ThreadNames.h"
#include "Support/HangBound.h"
#include "Support/ProcessThreads.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace testsupport
{
/** The capture writer threads of this process running now, as "id (name)"; empty when none. A take's writer
    outlives its processor (it finishes its file on its own), so one of an earlier test may still be writing. */
inline juce::String captureWritersRunning()
{
    juce::StringArray writers;
    for (const auto& id : processThreadIds())
        if (juce::File ("/proc/self/task/" + id + "/comm").loadFileAsString().trim() == systeminfo::threadnames::captureWriter)
            writers.add (id + " (" + systeminfo::threadnames::captureWriter + ")");
    return writers.joinIntoString (", ");
}

/** Waits, bounded so that a fault fails instead of hanging, until no capture writer runs; the ones left then. */
inline juce::String waitForNoCaptureWriters()
{
    const auto deadline = std::chrono::steady_clock::now() + hangBound;
    for (;;)
    {
        auto left = captureWritersRunning();
        if (left.isEmpty() || std::chrono::steady_clock::now() >= deadline)
            return left;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

/** While it lives, no file of this process can grow past `bytes`: writes beyond fail as on a full disk.
    The limit and the signal it raises are the whole process's: it begins once no capture writer runs (one of an
    earlier test would have its file cut) and ends once the ones started meanwhile have ended (one still writing
    could be sent SIGXFSZ after its default action, ending the process, is back). So a capture the scope is for
    starts and stops within it. */
struct ScopedFileSizeLimit
{
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        const auto before = waitForNoCaptureWriters();
        EXPECT_TRUE (before.isEmpty()) << "capture writers still running before the limit: " << before;
        getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN); // the write fails instead of ending the process
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        const auto left = waitForNoCaptureWriters();
        EXPECT_TRUE (left.isEmpty()) << "capture writers still running at the end of the limit: " << left;
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }
    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};
} // namespace testsupport
