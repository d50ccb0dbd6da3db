#include "Analysis/AnalysisTaskRunner.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
/** A task whose worker runs until its latch opens, whatever the cancel flag says. */
struct LatchedTask
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false, running = false;
    std::atomic<bool>* destroyed = nullptr;
    std::future<void> future;

    ~LatchedTask()
    {
        if (future.valid())
            future.wait();
        if (destroyed != nullptr)
            *destroyed = true;
    }

    bool start()
    {
        return AnalysisTaskRunner::startWorker (future, [this]
                                                {
                                                    std::unique_lock<std::mutex> lock (mutex);
                                                    running = true;
                                                    changed.notify_all();
                                                    changed.wait (lock, [this] { return open; });
                                                },
                                                "Latched");
    }

    void release()
    {
        // Told under the lock: once it is released the worker may end and the task go.
        std::lock_guard<std::mutex> lock (mutex);
        open = true;
        changed.notify_all();
    }

    bool waitUntilRunning()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::seconds (30), [this] { return running; });
    }
};
} // namespace

TEST (AnalysisTaskRunner, ATaskThatEndsWithinTheCancelWaitIsDestroyedAtOnce)
{
    AnalysisTaskRunner runner;
    std::atomic<bool> destroyed { false };
    auto task = std::make_unique<LatchedTask>();
    task->destroyed = &destroyed;
    ASSERT_TRUE (task->start());
    ASSERT_TRUE (task->waitUntilRunning());
    task->release();

    auto& future = task->future;
    EXPECT_TRUE (runner.finishOrRetire (std::move (task), future, "latched"));
    EXPECT_TRUE (destroyed);
    EXPECT_EQ (runner.getNumRetired(), 0u);
}

TEST (AnalysisTaskRunner, ATaskThatOutlastsTheCancelWaitIsRetiredAndDroppedOnceItEnds)
{
    AnalysisTaskRunner runner;
    runner.setCancelWait (std::chrono::milliseconds (20));
    std::atomic<bool> destroyed { false };
    auto task = std::make_unique<LatchedTask>();
    auto* latched = task.get();
    task->destroyed = &destroyed;
    ASSERT_TRUE (task->start());
    ASSERT_TRUE (task->waitUntilRunning());

    testsupport::LogCapture log;
    auto& future = task->future;
    EXPECT_FALSE (runner.finishOrRetire (std::move (task), future, "latched"));
    EXPECT_TRUE (log.lines.contains ("WARNING Cancelled latched analysis did not stop within 20 ms; it finishes in the background"))
        << log.lines.joinIntoString ("\n");
    EXPECT_TRUE (runner.isRetiredRunning ("latched"));
    EXPECT_FALSE (runner.isRetiredRunning ("other"));
    runner.dropFinished();
    EXPECT_EQ (runner.getNumRetired(), 1u);
    EXPECT_FALSE (destroyed);

    latched->release();
    latched->future.wait();
    EXPECT_FALSE (runner.isRetiredRunning ("latched"));
    runner.dropFinished();
    EXPECT_EQ (runner.getNumRetired(), 0u);
    EXPECT_TRUE (destroyed);
}

// The runner waited for its retired workers when it went: closing an instance whose read never came back hung.
TEST (AnalysisTaskRunner, ARunnerGoesWithoutWaitingAndItsRetiredTaskGoesOnceItsWorkerEnds)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool destroyed = false;
    struct Task : LatchedTask
    {
        std::function<void()> onDestroyed;
        ~Task()
        {
            if (future.valid())
                future.wait();
            onDestroyed();
        }
    };

    auto runner = std::make_unique<AnalysisTaskRunner>();
    runner->setCancelWait (std::chrono::milliseconds (1));
    auto task = std::make_unique<Task>();
    auto* latched = task.get();
    task->onDestroyed = [&]
    {
        std::lock_guard<std::mutex> lock (mutex);
        destroyed = true;
        changed.notify_all();
    };
    ASSERT_TRUE (task->start());
    ASSERT_TRUE (task->waitUntilRunning());
    auto& future = task->future;
    ASSERT_FALSE (runner->finishOrRetire (std::move (task), future, "latched"));

    // Should the runner wait for the worker after all, this opens the latch so that the test ends and fails.
    std::atomic<bool> runnerGone { false }, openedByWatchdog { false };
    std::thread watchdog ([&]
                          {
                              std::unique_lock<std::mutex> lock (mutex);
                              if (! changed.wait_for (lock, std::chrono::seconds (30), [&] { return runnerGone.load(); }))
                              {
                                  openedByWatchdog = true;
                                  lock.unlock();
                                  latched->release();
                              }
                          });
    runner.reset();
    {
        std::lock_guard<std::mutex> lock (mutex);
        runnerGone = true;
        EXPECT_FALSE (destroyed) << "the task went while its worker still ran";
    }
    changed.notify_all();
    watchdog.join();
    EXPECT_FALSE (openedByWatchdog) << "the runner waited for its retired worker";

    latched->release();
    std::unique_lock<std::mutex> lock (mutex);
    EXPECT_TRUE (changed.wait_for (lock, std::chrono::seconds (30), [&] { return destroyed; }))
        << "the retired task was never destroyed after its worker ended";
}

TEST (AnalysisTaskRunner, WhatAWorkerThrowsIsLoggedAndEndsItsFuture)
{
    testsupport::LogCapture log;
    std::future<void> future;
    ASSERT_TRUE (AnalysisTaskRunner::startWorker (future, [] { throw std::runtime_error ("disk gone"); }, "Spectrogram"));
    future.wait();
    EXPECT_NO_THROW (future.get());
    EXPECT_TRUE (log.lines.contains ("Spectrogram analysis failed: disk gone")) << log.lines.joinIntoString ("\n");
}
