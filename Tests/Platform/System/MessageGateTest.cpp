#include "Platform/System/MessageGate.h"
#include "Support/HangBound.h"
#include "Support/MessagePump.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// A child the host forked went on to post to its copy of the parent's message manager, whose queue's lock a thread of
// the parent (which the child lacks) could hold: the child aborted ("The futex facility returned an unexpected error
// code") or waited for ever.
TEST (MessageGate, AForkedChildPostsNothingToItsParentsMessageManager)
{
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    systeminfo::messagegate::openOnMessageThread();
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        testsupport::endChildWithinBound();
        ::_exit (systeminfo::messagegate::callAsync ([] {}) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "the child posted to its parent's message manager";
}

namespace
{
/** In a fresh process (the gate never opened): made on a thread other than the message thread, as a host without an
    editor makes an instance while JUCE's plug-in message thread runs the message loop. 0 once the message thread
    opened the gate, 3 when it never did. */
int openFromAnotherThread()
{
    if (systeminfo::messagegate::isOpen())
        return 2;
    std::thread ([] { systeminfo::messagegate::openOnMessageThread(); }).join();
    testsupport::pumpUntil ([] { return systeminfo::messagegate::isOpen(); }, (double) testsupport::watchdogBound.count());
    return systeminfo::messagegate::isOpen() ? 0 : 3;
}
} // namespace

// Opened only where it was asked for on the message thread: in a host that made the instance on its own thread while
// JUCE's plug-in message thread ran the messages, the gate was never opened, and posts went on through JUCE's
// shutdown.
TEST (MessageGate, OpenedFromAnotherThreadItOpensOnTheThreadTheMessageManagerRunsOn)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::exit (openFromAnotherThread()), ::testing::ExitedWithCode (0), "");
}

namespace
{
/** In a fresh process: JUCE's message manager goes and starts again, as in a host that closes its last instance and
    makes another, and each life asks the gate to open from another thread; every third life's shutdown drops that ask
    unrun. 0 when every life whose ask ran opened the gate and a message manager came back at a gone one's address; 3
    when one did not open it, 4 when no address came back (nothing then showed that lives are told apart). */
int openInLivesAtTheSameAddress()
{
    testsupport::endChildWithinBound();
    std::set<const void*> addresses;
    bool addressCameBack = false;
    for (int life = 0; life < 9; ++life)
    {
        addressCameBack = ! addresses.insert (juce::MessageManager::getInstanceWithoutCreating()).second || addressCameBack;
        std::thread ([] { systeminfo::messagegate::openOnMessageThread(); }).join();
        if (life % 3 != 1)
        {
            testsupport::dispatchPendingMessages();
            if (! systeminfo::messagegate::isOpen())
            {
                std::fprintf (stderr, "life %d: the gate never opened\n", life);
                return 3;
            }
        }
        juce::shutdownJuce_GUI();
        juce::initialiseJuce_GUI();
    }
    return addressCameBack ? 0 : 4;
}
} // namespace

// The gate told message managers apart by their address: when JUCE started again with its message manager where the
// gone one had been, after an ask its shutdown had dropped or a shutdown that closed the gate, the gate never opened
// again, and posts went on through later shutdowns.
TEST (MessageGate, EachLifeOfTheMessageManagerOpensTheGateWhereverItLies)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::exit (openInLivesAtTheSameAddress()), ::testing::ExitedWithCode (0), "");
}

namespace
{
/** Asks the gate to open, from another thread and from its own, as it goes: made before the gate's marker of the
    life, JUCE's shutdown deletes it after the marker, while the message manager still runs. */
struct AskerAtShutdown final : juce::DeletedAtShutdown
{
    ~AskerAtShutdown() override
    {
        std::thread ([] { systeminfo::messagegate::openOnMessageThread(); }).join();
        systeminfo::messagegate::openOnMessageThread();
    }
};

/** In a fresh process: in each of three lives of JUCE's message manager, something that goes with the life asks the
    gate to open during its shutdown. 0 when each shutdown leaves the gate closed and each next life opens it again;
    3 when a shutdown left it open, 5 when a life did not open it. */
int askDuringShutdowns()
{
    testsupport::endChildWithinBound();
    for (int life = 0; life < 3; ++life)
    {
        new AskerAtShutdown();
        systeminfo::messagegate::openOnMessageThread();
        if (! systeminfo::messagegate::isOpen())
        {
            std::fprintf (stderr, "life %d: the gate never opened\n", life);
            return 5;
        }
        juce::shutdownJuce_GUI();
        if (systeminfo::messagegate::isOpen())
        {
            std::fprintf (stderr, "life %d: the gate open after the shutdown\n", life);
            return 3;
        }
        juce::initialiseJuce_GUI();
    }
    return 0;
}
} // namespace

// An ask made while JUCE's shutdown ran, after the gate had closed, opened it again for the message manager about to
// go (and made a marker of the life that no shutdown deleted): posts then went on through the end of the message
// manager, and the next life's shutdown did not close the gate.
TEST (MessageGate, AnAskMadeWhileTheMessageManagerShutsDownLeavesTheGateClosed)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::exit (askDuringShutdowns()), ::testing::ExitedWithCode (0), "");
}
