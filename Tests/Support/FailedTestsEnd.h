#pragma once

#include "Support/HangBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport
{
/** How long a failed test may go on without a further failure before its process is ended. */
inline constexpr std::chrono::seconds failedTestBound { hangBound + watchdogBound };

/** A test that has failed may be left waiting for what its failure kept from coming (a held thread never let go, a
    pipe nobody opens): once no further failure has come for failedTestBound, the process ends, naming the test,
    instead of hanging the run. The bound outlasts a watchdog's and a child's, so that a table's next case still
    fails on its own. Append one (new) to gtest's listeners before the tests run. */
class FailedTestsEnd final : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart (const ::testing::TestInfo& info) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        name = std::string (info.test_suite_name()) + "." + info.name();
    }

    void OnTestPartResult (const ::testing::TestPartResult& result) override
    {
        if (! result.failed())
            return;
        const std::lock_guard<std::mutex> lock (mutex);
        ++failures;
        changed.notify_all();
        if (watchdog.joinable())
            return;
        ended = false;
        watchdog = std::thread ([this, what = name]
                                {
                                    std::unique_lock<std::mutex> held (mutex);
                                    for (;;)
                                    {
                                        const auto seen = failures;
                                        if (changed.wait_for (held, failedTestBound, [this, seen] { return ended || failures != seen; }))
                                        {
                                            if (ended)
                                                return;
                                            continue;
                                        }
                                        endProcess (what + " failed and did not end");
                                    }
                                });
    }

    void OnTestEnd (const ::testing::TestInfo&) override
    {
        std::thread running;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            ended = true;
            running = std::move (watchdog);
        }
        changed.notify_all();
        if (running.joinable())
            running.join();
    }

private:
    static void endProcess (const std::string& why)
    {
        std::fprintf (stderr, "%s within %d s of its last failure: the process ends here\n", why.c_str(),
                      static_cast<int> (failedTestBound.count()));
        std::fflush (stdout);
        std::fflush (stderr);
        std::_Exit (1);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::string name;
    bool ended = false;
    int failures = 0;
    std::thread watchdog;
};
} // namespace testsupport
