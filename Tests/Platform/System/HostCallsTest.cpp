#include "Platform/System/HostCalls.h"
#include "Support/HangBound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

namespace
{
std::atomic<bool> exitWaits { false }, callLetIn { false }, callRefused { false }, callBodyEnded { false };

/** In a fresh process: another thread's call is let in just as the main thread's exit begins, and its body lasts a
    while. The exit waits for the body (0), or ends with it still running (1); 0 too when the call was refused. */
int exitJustAsAnotherThreadsCallIsLetIn()
{
    testsupport::endChildWithinBound();
    {
        // The main thread's own call: its exit then runs the waits before the handler below.
        const systeminfo::hostcalls::UnderWay first;
        if (! first)
            return 2;
    }
    std::atexit ([]
                 {
                     if (callLetIn.load() && ! callRefused.load() && ! callBodyEnded.load())
                         ::_exit (1);
                 });
    systeminfo::hostcalls::setExitWaitHook ([] { exitWaits = true; });
    // Once let in, the call holds on until the exit has begun to wait for the calls.
    systeminfo::hostcalls::setLetInHook ([]
                                         {
                                             callLetIn = true;
                                             const auto giveUp = std::chrono::steady_clock::now() + testsupport::watchdogBound;
                                             while (! exitWaits.load() && std::chrono::steady_clock::now() < giveUp)
                                                 std::this_thread::yield();
                                         });
    std::thread ([]
                 {
                     const systeminfo::hostcalls::UnderWay call;
                     callRefused = ! call;
                     if (call)
                     {
                         // The call's body: long beside the exit's next steps, which go on at once unless they wait.
                         std::this_thread::sleep_for (std::chrono::milliseconds (300));
                         callBodyEnded = true;
                     }
                 })
        .detach();
    while (! callLetIn.load())
        std::this_thread::yield();
    return 0;
}
} // namespace

// A call looked at the exit under the lock, left the lock to register the library's exit, and took it again to be
// counted: an exit that began in between found no call under way, and the call, seeing the exit, was neither counted
// nor refused. Its body ran on as the exit destroyed the statics.
TEST (HostCalls, ACallLetInJustAsTheExitBeginsIsWaitedFor)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::exit (exitJustAsAnotherThreadsCallIsLetIn()), ::testing::ExitedWithCode (0), "");
}
