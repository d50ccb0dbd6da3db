#include "Platform/System/HostCalls.h"
#include "Support/HangBound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace
{
/** 1 when the host's call made on another thread as the exit waits for the calls went on, 0 when it was refused. */
std::atomic<int> lateCallWentOn { -1 };

/** In a fresh process whose main thread exits: as its exit begins to wait for the host's calls, another thread's call
    that makes or prepares an instance begins. The exit ends the process with 0 when that call was refused, 1 when it
    went on (on statics the exit destroys next). */
int exitWhileAnotherThreadBeginsAHostCall()
{
    testsupport::endChildWithinBound();
    {
        // The main thread's own call: its exit then runs the waits.
        const systeminfo::hostcalls::UnderWay first;
        if (! first)
            return 2;
    }
    systeminfo::hostcalls::setExitWaitHook ([]
                                            {
                                                std::thread ([] { lateCallWentOn = systeminfo::hostcalls::UnderWay() ? 1 : 0; }).join();
                                                if (lateCallWentOn.load() != 0)
                                                    ::_exit (1);
                                            });
    return 0;
}
} // namespace

// A host that quit while another of its threads was still making its first instance crashed at the exit: the making
// began once the exit had begun, was not waited for, and made Corvel's and JUCE's statics as the exit destroyed them.
TEST (HostCalls, ACallThatBeginsOnceTheExitWaitsForTheCallsIsRefused)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::exit (exitWhileAnotherThreadBeginsAHostCall()), ::testing::ExitedWithCode (0), "");
}
