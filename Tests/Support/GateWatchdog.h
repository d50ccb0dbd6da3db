#pragma once

#include "Support/HangBound.h"

#include "Analysis/AnalysisTaskRunner.h"
#include "Support/WaitRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace testsupport
{
/** Guards an operation that must not wait for a worker held at a gate, run on the thread that makes the watchdog.
    The operation waited when, before returned(), that thread slept in a wait that ended by its time, however short
    (a timed wait for the held worker can end no other way: see ScopedWaitRecorder), or when it still had not
    returned after `bound` and the watchdog opened the gate (through `open`), so that the test ends and fails instead
    of hanging. The bound is a hang guard only, never a measure of speed.

        testsupport::GateWatchdog watchdog ([&] { gate.release(); });
        state.reset();
        EXPECT_TRUE (watchdog.returned()) << "closing waited for the held read"; */
class GateWatchdog
{
public:
    explicit GateWatchdog (std::function<void()> open, std::chrono::seconds bound = watchdogBound)
        : owner (std::this_thread::get_id()),
          thread ([this, open = std::move (open), bound]
                  {
                      std::unique_lock<std::mutex> lock (mutex);
                      if (changed.wait_for (lock, bound, [this] { return done; }))
                          return;
                      opened = true;
                      lock.unlock();
                      // Told now, so that a test whose operation the open gate does not free still fails and ends.
                      ADD_FAILURE() << "the operation had not returned after " << bound.count()
                                    << " s: the watchdog opens the held worker's gate";
                      open();
                  })
    {
        waits.emplace();
    }

    ~GateWatchdog() { returned(); }

    /** The operation returned: the watchdog stands down. Success when the gate was never opened by it and the
        operation's thread made no wait that ended by its time, that is when the operation returned without the held
        worker; the failure says how it waited. Called on the thread that made the watchdog. */
    ::testing::AssertionResult returned()
    {
        if (waits.has_value())
        {
            if (std::this_thread::get_id() != owner)
                whatWaited = "the watchdog was asked on another thread than the operation's";
            else if (waits->count() > 0)
                whatWaited = "the operation's thread waited for time to pass: " + waits->describe();
            waits.reset();
        }
        {
            std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
        if (opened)
            return ::testing::AssertionFailure() << "it waited for the held worker until the watchdog opened its gate";
        if (! whatWaited.empty())
            return ::testing::AssertionFailure() << whatWaited;
        return ::testing::AssertionSuccess();
    }

private:
    const std::thread::id owner;
    std::optional<ScopedWaitRecorder> waits;
    std::string whatWaited;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false, opened = false;
    std::thread thread;
};

/** Runs `operation` while a worker it stops is held at a gate that `open` opens. Success when the operation returned
    without waiting for a stopped worker at all: neither until the watchdog opened the gate, nor for a while (see
    GateWatchdog; the runners count every wait for a stopped worker too). */
inline ::testing::AssertionResult returnsWithoutWaiting (const std::function<void()>& operation, std::function<void()> open)
{
    const auto waitsBefore = AnalysisTaskRunner::getNumCancelWaits();
    GateWatchdog watchdog (std::move (open));
    operation();
    if (auto result = watchdog.returned(); ! result)
        return result;
    if (AnalysisTaskRunner::getNumCancelWaits() != waitsBefore)
        return ::testing::AssertionFailure() << "it waited for a stopped worker";
    return ::testing::AssertionSuccess();
}
} // namespace testsupport
