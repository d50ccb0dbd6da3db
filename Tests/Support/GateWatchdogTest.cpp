#include "Support/Gate.h"
#include "Support/GateWatchdog.h"
#include "Support/HangBound.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <future>
#include <shared_mutex>

#include <sys/resource.h>

namespace
{
/** The times the current thread has gone to sleep so far. */
long voluntarySwitches()
{
    rusage usage {};
    return ::getrusage (RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
}

/** A worker held at a gate while it holds a timed lock and a shared lock; an event tells its end too. */
struct HeldWorker : testsupport::Gate<HeldWorker>
{
    bool holding = false;
    std::timed_mutex lock;
    std::shared_timed_mutex shared;
    juce::WaitableEvent ended;
    std::future<void> future;

    HeldWorker()
    {
        future = std::async (std::launch::async, [this]
                             {
                                 {
                                     const std::lock_guard<std::timed_mutex> exclusive (lock);
                                     const std::lock_guard<std::shared_timed_mutex> writing (shared);
                                     std::unique_lock<std::mutex> gate (mutex);
                                     holding = true;
                                     changed.notify_all();
                                     changed.wait (gate, [this] { return open; });
                                 }
                                 ended.signal();
                             });
    }

    ~HeldWorker()
    {
        release();
        future.wait();
    }
};
} // namespace

// The watchdog failed an operation only when the gate had to be opened after 60 s: a stop that waited 3 s for the
// held worker passed.
TEST (GateWatchdog, AnOperationThatWaitsForTheHeldWorkerForAMomentFails)
{
    using namespace std::chrono_literals;
    // A wait whose time ran out before the thread slept never waited; a moment this long is not used up by a busy
    // machine's preemption before the wait begins.
    static constexpr auto moment = 200ms;
    const struct
    {
        const char* what;
        const char* call; // named in the failure
        std::function<void (HeldWorker&)> wait;
    } cases[] = {
        { "its future, a moment", "futex", [] (HeldWorker& w) { w.future.wait_for (moment); } },
        { "a condition it would change", "pthread_cond_",
          [] (HeldWorker& w)
          {
              std::unique_lock<std::mutex> gate (w.mutex);
              w.changed.wait_for (gate, moment, [&w] { return w.open; });
          } },
        { "an event it would signal", "pthread_cond_", [] (HeldWorker& w) { w.ended.wait ((int) moment.count()); } },
        { "the lock it holds", "pthread_mutex_", [] (HeldWorker& w) { (void) w.lock.try_lock_for (moment); } },
        { "the shared lock it holds", "rwlock", [] (HeldWorker& w) { (void) w.shared.try_lock_shared_for (moment); } },
        { "its end, polled with a sleep", "nanosleep",
          [] (HeldWorker& w)
          {
              if (w.future.wait_for (0s) != std::future_status::ready)
                  std::this_thread::sleep_for (moment);
          } },
        { "its end, polled with yields", "sched_yield",
          [] (HeldWorker& w)
          {
              for (int i = 0; i < 3 && w.future.wait_for (0s) != std::future_status::ready; ++i)
                  std::this_thread::yield();
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // On a busy machine the thread may be kept off the processors past the moment before its wait begins: it then
        // never slept, and the watchdog rightly saw no wait. Such a try does not count; another is made.
        const auto giveUp = std::chrono::steady_clock::now() + testsupport::hangBound;
        for (;;)
        {
            HeldWorker worker;
            ASSERT_TRUE (worker.waitUntil ([] (HeldWorker& w) { return w.holding; }));

            testsupport::GateWatchdog watchdog ([&worker] { worker.release(); });
            const auto switches = voluntarySwitches();
            c.wait (worker);
            const bool slept = voluntarySwitches() != switches;
            const auto result = watchdog.returned();
            if (! result || slept || std::chrono::steady_clock::now() >= giveUp)
            {
                EXPECT_FALSE (result) << "a wait for the held worker passed";
                EXPECT_THAT (result.message(), ::testing::HasSubstr (c.call));
                break;
            }
        }
    }
}

TEST (GateWatchdog, WaitsThatAnotherThreadAnswersAndLooksThatDoNotWaitPass)
{
    using namespace std::chrono_literals;
    HeldWorker held;
    ASSERT_TRUE (held.waitUntil ([] (HeldWorker& w) { return w.holding; }));

    testsupport::GateWatchdog watchdog ([&held] { held.release(); });
    // A look at the held worker that cannot block.
    EXPECT_NE (held.future.wait_for (0s), std::future_status::ready);
    EXPECT_FALSE (held.lock.try_lock());
    // Waits for workers that are not held, answered however long they take.
    std::promise<void> told;
    auto answered = told.get_future();
    std::thread teller ([&told] { told.set_value(); });
    EXPECT_EQ (answered.wait_for (1h), std::future_status::ready);
    teller.join();
    auto finishing = std::async (std::launch::async, [] { return 1; });
    EXPECT_EQ (finishing.get(), 1);
    EXPECT_TRUE (watchdog.returned());
}
