#pragma once

namespace testsupport
{
/** Bounds the exit of a test run, called on the main thread once the tests have run: an exit still going after
    failedTestBound (a failed run, which may wait for what a failed test left held) or hangBound (a passed one) writes
    every thread's name, state and stack to standard error and ends the process with a failure, so that a hang at
    exit shows where it waits instead of running into the run's limit. */
void boundExitOfRun (int result);

/** Readies the report before the tests run, so that nothing it needs later waits for the dynamic loader, which a hung
    exit may hold: the unwinder is loaded and the signal that takes each thread's stack is handled. */
void prepareExitHangReport();
} // namespace testsupport
