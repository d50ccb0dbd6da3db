#pragma once

#include <chrono>

#include <unistd.h>

namespace testsupport
{
/** How long a test waits for what must come before it calls it hung and fails. Far beyond any wait on a busy
    machine, where a thread at the analysis priority gets a few hundredths of a processor beside busy loops, and
    well under the run's limit of 900 s a test. Never a measure of speed. */
inline constexpr std::chrono::seconds hangBound { 300 };

/** How long an operation that must return while a thread it stops is held may take before the test calls it hung,
    lets the held thread go and fails (see GateWatchdog): an operation that returns needs none of the held work, so
    this is far beyond its time on any machine. A test that has failed ends within this of its first failure. */
inline constexpr std::chrono::seconds watchdogBound { 60 };

/** Called first in a test's child process (a death test's): a child still running after hangBound is ended by
    SIGALRM, which fails its test instead of hanging the run. A child started at a low priority on a busy machine
    may take minutes to load what it needs: the bound is a hang guard, never a measure of speed. */
inline void endChildWithinBound()
{
    ::alarm (static_cast<unsigned> (hangBound.count()));
}
} // namespace testsupport
