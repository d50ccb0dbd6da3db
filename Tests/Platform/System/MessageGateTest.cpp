#include "Platform/System/MessageGate.h"
#include "Support/HangBound.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <sys/wait.h>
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
