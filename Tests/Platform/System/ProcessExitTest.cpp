#include "Platform/System/ProcessExit.h"
#include "Support/HangBound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace
{
/** A static of a followed library: its end must come after the exit's waits. */
struct MadeLate
{
    ~MadeLate()
    {
        if (! systeminfo::processexit::hasBegun())
            ::_exit (1);
    }
};

std::atomic<bool> lateStaticRegistered { false };

/** In a fresh process whose own registrations of its statics' ends the waits follow (as the runtime's are): a thread
    makes a static, and just as its end has been registered, before the waits are registered after it, another thread
    calls exit(). 0 when the exit ran the waits before the static's end, 1 when it destroyed the static first. */
[[noreturn]] void exitOnAnotherThreadAsAStaticIsRegistered()
{
    testsupport::endChildWithinBound();
    if (! systeminfo::processexit::runBeforeStaticsOfThisLibrary())
        ::_exit (2);
    systeminfo::processexit::setStaticEndRegisteredHook ([]
                                                         {
                                                             lateStaticRegistered = true;
                                                             for (;;)
                                                                 ::pause();
                                                         });
    std::thread ([]
                 {
                     static MadeLate late;
                     (void) late;
                 })
        .detach();
    while (! lateStaticRegistered.load())
        std::this_thread::yield();
    std::thread ([] { std::exit (0); }).detach();
    for (;;)
        ::pause();
}
} // namespace

// A runtime that made a static as a host thread called exit() had the static's end registered, then the exit's waits
// after it: an exit that began between the two destroyed the static first, and the network still loading met it gone
// ("Unsupported type proto value case:0").
TEST (ProcessExit, AnExitThatBeginsAsAStaticIsMadeRunsTheWaitsBeforeItsEnd)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (exitOnAnotherThreadAsAStaticIsRegistered(), ::testing::ExitedWithCode (0), "");
}
