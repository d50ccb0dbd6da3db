#pragma once

#include "Analysis/AnalysisTaskRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace testsupport
{
/** Guards an operation that must not wait for a worker held at a gate: should the operation still not have returned
    after `bound`, the watchdog opens the gate (through `open`), so that the test ends and fails instead of hanging.
    The bound is a hang guard only, never a measure of speed.

        testsupport::GateWatchdog watchdog ([&] { gate.release(); });
        state.reset();
        EXPECT_TRUE (watchdog.returned()) << "closing waited for the held read"; */
class GateWatchdog
{
public:
    explicit GateWatchdog (std::function<void()> open, std::chrono::seconds bound = std::chrono::seconds (60))
        : thread ([this, open = std::move (open), bound]
                  {
                      std::unique_lock<std::mutex> lock (mutex);
                      if (changed.wait_for (lock, bound, [this] { return done; }))
                          return;
                      opened = true;
                      lock.unlock();
                      open();
                  })
    {
    }

    ~GateWatchdog() { returned(); }

    /** The operation returned: the watchdog stands down. True when the gate was never opened by it, that is when the
        operation returned without the held worker. */
    bool returned()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
        return ! opened;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false, opened = false;
    std::thread thread;
};

/** Runs `operation` while a worker it stops is held at a gate that `open` opens. Success when the operation returned
    without waiting for a stopped worker at all: neither until the watchdog opened the gate, nor for a while (the
    runners count every wait for a stopped worker). */
inline ::testing::AssertionResult returnsWithoutWaiting (const std::function<void()>& operation, std::function<void()> open)
{
    const auto waitsBefore = AnalysisTaskRunner::getNumCancelWaits();
    GateWatchdog watchdog (std::move (open));
    operation();
    if (! watchdog.returned())
        return ::testing::AssertionFailure() << "it waited for the held worker until the watchdog opened its gate";
    if (AnalysisTaskRunner::getNumCancelWaits() != waitsBefore)
        return ::testing::AssertionFailure() << "it waited for a stopped worker";
    return ::testing::AssertionSuccess();
}
} // namespace testsupport
