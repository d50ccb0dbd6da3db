#include "Analysis/AnalysisTaskRunner.h"

#include "Analysis/AnalysisInput.h"
#include "Platform/System/StoppedWork.h"
#include "Platform/System/ThreadNames.h"
#include "Support/HangBound.h"
#include "Support/Gate.h"
#include "Support/GateWatchdog.h"
#include "Support/HangGuard.h"
#include "Support/HeldJobThread.h"
#include "Support/HeldPriorityChanges.h"
#include "Support/LogCapture.h"
#include "Support/ProcessThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
/** Which thread destroyed a task, by its name. */
struct Destruction : testsupport::Gate<Destruction>
{
    bool done = false;
    std::string thread;

    void note()
    {
        char name[16] {};
        ::pthread_getname_np (::pthread_self(), name, sizeof (name));
        // Told under the lock: once it is done the test may end and the record go.
        std::lock_guard<std::mutex> lock (mutex);
        done = true;
        thread = name;
        changed.notify_all();
    }

    bool waitUntilDone()
    {
        return waitUntil ([] (Destruction& d) { return d.done; });
    }

    bool isDone()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return done;
    }
};

/** A task whose worker runs until its latch opens, whatever the cancel flag says. */
struct LatchedTask
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false, running = false;
    std::atomic<bool>* destroyed = nullptr;
    Destruction* destruction = nullptr;
    std::future<void> future;

    ~LatchedTask()
    {
        if (future.valid())
            future.wait();
        if (destroyed != nullptr)
            *destroyed = true;
        if (destruction != nullptr)
            destruction->note();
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
        return changed.wait_for (lock, testsupport::hangBound, [this] { return running; });
    }
};

/** A latched task of a type that must be destroyed where it is let go (as one holding the host's objects). */
struct LatchedHostTask : LatchedTask
{
    static constexpr bool destroyedWhereLetGo = true;
};
} // namespace

TEST (AnalysisTaskRunner, AStoppedTaskWhoseWorkerEndedAndWhoseTypeGoesWhereLetGoIsDestroyedAtOnce)
{
    AnalysisTaskRunner runner;
    std::atomic<bool> destroyed { false };
    auto task = std::make_unique<LatchedHostTask>();
    task->destroyed = &destroyed;
    ASSERT_TRUE (task->start());
    ASSERT_TRUE (task->waitUntilRunning());
    task->release();
    task->future.wait();

    auto& future = task->future;
    EXPECT_TRUE (runner.finishOrRetire (std::move (task), future, "latched"));
    EXPECT_TRUE (destroyed);
    EXPECT_EQ (runner.getNumRetired(), 0u);
}

// Stopping waited up to 3 s for each operation's workers on the host's message thread.
TEST (AnalysisTaskRunner, AStoppedTaskThatStillRunsIsRetiredWithoutWaitingAndDroppedOnceItEnds)
{
    AnalysisTaskRunner runner;
    std::atomic<bool> destroyed { false };
    auto task = std::make_unique<LatchedHostTask>();
    auto* latched = task.get();
    task->destroyed = &destroyed;
    ASSERT_TRUE (task->start());
    ASSERT_TRUE (task->waitUntilRunning());

    const auto waitsBefore = AnalysisTaskRunner::getNumCancelWaits(); // counted for the whole process
    testsupport::GateWatchdog watchdog ([latched] { latched->release(); });
    auto& future = task->future;
    EXPECT_FALSE (runner.finishOrRetire (std::move (task), future, "latched"));
    ASSERT_TRUE (watchdog.returned()) << "the stop waited for the held worker";
    EXPECT_EQ (AnalysisTaskRunner::getNumCancelWaits(), waitsBefore);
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

TEST (AnalysisTaskRunner, ACancelWaitSetForTestsLogsTheTaskThatOutlastsIt)
{
    AnalysisTaskRunner runner;
    runner.setCancelWait (std::chrono::milliseconds (20));
    auto task = std::make_unique<LatchedTask>();
    auto* latched = task.get();
    ASSERT_TRUE (task->start());
    ASSERT_TRUE (task->waitUntilRunning());

    testsupport::LogCapture log;
    auto& future = task->future;
    bool retired = false;
    // A wait that outlasted its bound hung the test until the run's time-out instead of failing it.
    testsupport::runOrEndHungTest ("stopping with a cancel wait set for tests",
                                   [&] { retired = ! runner.finishOrRetire (std::move (task), future, "latched"); });
    EXPECT_TRUE (retired);
    EXPECT_TRUE (log.lines.contains ("WARNING Cancelled latched analysis did not stop within 20 ms; it finishes in the background"))
        << log.lines.joinIntoString ("\n");
    latched->release();
    latched->future.wait();
    runner.dropFinished();
    EXPECT_EQ (runner.getNumRetired(), 0u);
}

// A stopped worker kept the analysis priority (nice 10): on a busy machine it took seconds to reach its stop check.
// runParallel's helpers are kept threads of the process: the raise reaches one that worked for an earlier worker, and
// the next worker has it at the analysis priority again.
TEST (AnalysisTaskRunner, AStoppedWorkerAndItsHelpersRunAtNormalPriorityUntilTheyEnd)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "raising a thread's priority needs root here";

    struct Threads : testsupport::Gate<Threads>
    {
        long worker = 0;
        std::vector<long> ids;
        std::vector<int> nices;
    };
    const auto niceOf = [] (long id)
    {
        errno = 0;
        const int nice = ::getpriority (PRIO_PROCESS, static_cast<id_t> (id));
        return errno == 0 ? nice : -100;
    };
    const auto ownId = [] { return static_cast<long> (::syscall (SYS_gettid)); };
    // A worker and one helper, each holding its call until both run, then until the gate opens.
    const auto startPair = [&ownId, &niceOf] (std::future<void>& future, Threads& threads)
    {
        return AnalysisTaskRunner::startWorker (future, [&threads, &ownId, &niceOf]
                                                {
                                                    {
                                                        std::lock_guard<std::mutex> lock (threads.mutex);
                                                        threads.worker = ownId();
                                                    }
                                                    setAnalysisThreads (2);
                                                    runParallel (2, [&threads, &ownId, &niceOf] (size_t)
                                                                 {
                                                                     std::unique_lock<std::mutex> lock (threads.mutex);
                                                                     threads.ids.push_back (ownId());
                                                                     threads.nices.push_back (niceOf (ownId()));
                                                                     threads.changed.notify_all();
                                                                     threads.changed.wait (lock, [&threads] { return threads.open; });
                                                                 });
                                                },
                                                "Held");
    };
    const auto helperOf = [] (const Threads& t) { return t.ids[0] == t.worker ? t.ids[1] : t.ids[0]; };
    const auto both = [] (Threads& t) { return t.ids.size() == 2; };
    // A pair that is let go as soon as both threads run.
    const auto runPair = [&startPair, &both] (Threads& threads)
    {
        std::future<void> future;
        if (! startPair (future, threads))
            return false;
        const bool ran = threads.waitUntil (both);
        threads.release();
        future.wait();
        setAnalysisThreads (0);
        return ran;
    };

    const int before = niceOf (ownId());
    // A process that runs at the analysis priority or lower already keeps its own.
    const int analysisNice = std::max (before, analysisThreadNice);
    Threads earlier;
    ASSERT_TRUE (runPair (earlier));
    const auto threadsBefore = testsupport::processThreadIds();

    Threads held;
    AnalysisTaskRunner runner;
    auto task = std::make_unique<LatchedTask>();
    ASSERT_TRUE (startPair (task->future, held));
    ASSERT_TRUE (held.waitUntil (both));
    setAnalysisThreads (0);
    for (const auto id : held.ids)
        EXPECT_EQ (niceOf (id), analysisNice);
    EXPECT_EQ (threadsBefore.count (juce::String (helperOf (held))), 1u) << "the helper was started for this call";

    testsupport::GateWatchdog watchdog ([&held] { held.release(); });
    auto& future = task->future;
    runner.finishOrRetire (std::move (task), future, "held");
    EXPECT_TRUE (watchdog.returned());
    // Raised on the thread for stopped work: what was handed to it before is done once this job runs.
    ASSERT_TRUE (testsupport::waitForJobsHandedOver (systeminfo::stoppedwork::post));
    for (const auto id : held.ids)
        EXPECT_EQ (niceOf (id), before) << "a stopped thread kept the analysis priority";

    held.release();
    future.wait();
    runner.dropFinished();

    Threads next;
    ASSERT_TRUE (runPair (next));
    EXPECT_EQ (next.nices, (std::vector<int> { analysisNice, analysisNice }))
        << "a raised helper worked on for the next worker at its raised priority";
}

// Each closed runner with a stopped task still running started a thread of its own to wait for it: 200 closes with a
// stuck read held 200 such threads besides the workers.
TEST (AnalysisTaskRunner, ClosedRunnersLeaveTheirStoppedWorkToOneThreadOfTheProcess)
{
    constexpr int closes = 4;
    // A copy of the library loaded beside this one (a test that hosts the built bundle) has a thread of its own.
    const auto countWaiters = []
    {
        int n = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
            n += entry.getFile().getChildFile ("comm").loadFileAsString().trim() == systeminfo::threadnames::stoppedWork ? 1 : 0;
        return n;
    };
    const auto waitersBefore = countWaiters();
    std::vector<LatchedTask*> latched;
    // Once only (a released task may go at once), and on a failed step too, so that the process can end.
    std::atomic<bool> released { false };
    const auto releaseLatched = [&latched, &released]
    {
        if (! released.exchange (true))
            for (auto* l : latched)
                l->release();
    };
    struct ReleasedAtEnd
    {
        std::function<void()> release;
        ~ReleasedAtEnd() { release(); }
    } releasedAtEnd { releaseLatched };
    for (int i = 0; i < closes; ++i)
    {
        auto runner = std::make_unique<AnalysisTaskRunner>();
        auto task = std::make_unique<LatchedTask>();
        ASSERT_TRUE (task->start());
        ASSERT_TRUE (task->waitUntilRunning());
        latched.push_back (task.get());
        auto& future = task->future;
        ASSERT_FALSE (runner->finishOrRetire (std::move (task), future, "latched"));
        testsupport::GateWatchdog watchdog (releaseLatched);
        runner.reset();
        ASSERT_TRUE (watchdog.returned()) << "the runner waited for its stopped worker";
    }
    // The thread names itself once it first runs, which on a busy machine can come after the closes.
    ASSERT_TRUE (testsupport::waitForJobsHandedOver (systeminfo::stoppedwork::post)) << "the thread for stopped work never ran";
    const auto waiters = countWaiters();
    EXPECT_GE (waiters, 1) << "no thread waits for the stopped work of closed runners";
    EXPECT_LE (waiters - waitersBefore, 1) << "threads waiting for the stopped work of closed runners";
    EXPECT_GE (AnalysisTaskRunner::getNumOrphans(), static_cast<size_t> (closes));

    releaseLatched();
    const auto deadline = std::chrono::steady_clock::now() + testsupport::hangBound;
    while (AnalysisTaskRunner::getNumOrphans() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ (AnalysisTaskRunner::getNumOrphans(), 0u)
        << "the stopped tasks were never destroyed after their workers ended";
}

// The first runner closed with stopped work still running started the thread for that work on the host's thread,
// inside the close: seconds at a time on a busy machine.
TEST (AnalysisTaskRunner, ClosingARunnerWithStoppedWorkStillRunningStartsNoThread)
{
    auto runner = std::make_unique<AnalysisTaskRunner>();
    auto task = std::make_unique<LatchedTask>();
    auto* latched = task.get();
    ASSERT_TRUE (task->start());
    ASSERT_TRUE (task->waitUntilRunning());
    auto& future = task->future;
    ASSERT_FALSE (runner->finishOrRetire (std::move (task), future, "latched"));

    testsupport::GateWatchdog watchdog ([latched] { latched->release(); });
    const auto before = testsupport::processThreadIds();
    runner.reset();
    const auto started = testsupport::threadsStartedSince (before);
    EXPECT_TRUE (watchdog.returned()) << "the runner waited for its stopped worker";
    EXPECT_TRUE (started.isEmpty()) << "closing started " << started;

    latched->release();
    const auto deadline = std::chrono::steady_clock::now() + testsupport::hangBound;
    while (AnalysisTaskRunner::getNumOrphans() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ (AnalysisTaskRunner::getNumOrphans(), 0u);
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

    testsupport::GateWatchdog watchdog ([latched] { latched->release(); });
    runner.reset();
    {
        std::lock_guard<std::mutex> lock (mutex);
        EXPECT_FALSE (destroyed) << "the task went while its worker still ran";
    }
    EXPECT_TRUE (watchdog.returned()) << "the runner waited for its retired worker";

    latched->release();
    std::unique_lock<std::mutex> lock (mutex);
    EXPECT_TRUE (changed.wait_for (lock, testsupport::hangBound, [&] { return destroyed; }))
        << "the retired task was never destroyed after its worker ended";
}

// Thread names longer than Linux's 15 characters were refused, so a profiler showed the threads under the host's name.
TEST (AnalysisTaskRunner, ItsWorkersAndTheirHelpersCarryCorvelsNamesWithinLinuxsLimit)
{
    struct Names : testsupport::Gate<Names>
    {
        std::vector<juce::String> seen;
    } names;
    const auto ownName = []
    {
        return juce::File ("/proc/self/task/" + juce::String ((int) ::syscall (SYS_gettid)) + "/comm").loadFileAsString().trim();
    };

    std::future<void> future;
    ASSERT_TRUE (AnalysisTaskRunner::startWorker (future, [&]
                                                  {
                                                      setAnalysisThreads (2);
                                                      runParallel (2, [&] (size_t)
                                                                   {
                                                                       {
                                                                           std::lock_guard<std::mutex> lock (names.mutex);
                                                                           names.seen.push_back (ownName());
                                                                       }
                                                                       names.changed.notify_all();
                                                                       // Each call holds its thread until both run, so that each runs on its own.
                                                                       names.waitUntil ([] (Names& n) { return n.seen.size() == 2; });
                                                                   });
                                                  },
                                                  "Named"));
    future.wait();
    setAnalysisThreads (0);
    std::sort (names.seen.begin(), names.seen.end());
    EXPECT_EQ (names.seen, (std::vector<juce::String> { systeminfo::threadnames::analysis, systeminfo::threadnames::analysisHelper }));

    for (const auto* name : { systeminfo::threadnames::analysis, systeminfo::threadnames::analysisHelper,
                              systeminfo::threadnames::stoppedWork, systeminfo::threadnames::threadStarts,
                              systeminfo::threadnames::logWrites, systeminfo::threadnames::networkLoad,
                              systeminfo::threadnames::waveform,
                              systeminfo::threadnames::playbackPreparation, systeminfo::threadnames::captureWriter,
                              systeminfo::threadnames::folderWatch })
        EXPECT_LE (std::strlen (name), static_cast<size_t> (systeminfo::maxThreadNameLength)) << name;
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

// Each analysis started its worker's thread on the host's thread: that waits for the kernel's memory map, which busy
// threads of lower priority hold for a fifth of a second at times.
TEST (AnalysisTaskRunner, StartingAWorkerStartsNoThreadOnTheCallersThreadAndReturnsWhileTheStartsAreHeld)
{
    AnalysisTaskRunner runner; // starts the process's threads
    const auto held = testsupport::holdJobThread (systeminfo::threadstarts::post);
    ASSERT_NE (held, nullptr);

    std::atomic<bool> ran { false };
    std::future<void> future;
    juce::String started;
    {
        testsupport::GateWatchdog watchdog ([held] { held->release(); });
        const auto before = testsupport::processThreadIds();
        EXPECT_TRUE (AnalysisTaskRunner::startWorker (future, [&ran] { ran = true; }, "Held start"));
        started = testsupport::threadsStartedSince (before);
        EXPECT_TRUE (watchdog.returned()) << "starting a worker waited for the thread that starts threads";
    }
    EXPECT_TRUE (started.isEmpty()) << "starting a worker started " << started;
    ASSERT_TRUE (future.valid());
    EXPECT_NE (future.wait_for (std::chrono::seconds (0)), std::future_status::ready) << "it ended before it was started";

    held->release();
    testsupport::runOrEndHungTest ("the held worker's start", [&future] { future.wait(); });
    EXPECT_TRUE (ran) << "its future ended without the work";
}

// A worker joining its thread group lowered its priority while it held the group's lock, which a stop took to raise
// it: a restore on the host's thread slept until that starved thread came back from its system call. The raise's
// system calls are not the stopping thread's either. Which priority calls a worker makes depends on the nice it
// starts at (at the analysis priority or lower it never lowers itself): the test counts them, then holds it at each.
TEST (AnalysisTaskRunner, StoppingNeverWaitsForAWorkerHeldInAPriorityChange)
{
    /** Lets a held worker go however the test ends, before its task (which waits for it) is destroyed. */
    struct ReleaseOnExit
    {
        std::function<void()> release;
        ~ReleaseOnExit() { release(); }
    };

    int calls = 0;
    {
        testsupport::HeldPriorityChanges counting (testsupport::HeldPriorityChanges::countOnly);
        auto task = std::make_unique<LatchedTask>();
        ReleaseOnExit guard { [latched = task.get()] { latched->release(); } };
        ASSERT_TRUE (task->start());
        ASSERT_TRUE (task->waitUntilRunning());
        calls = counting.mostCallsOfAnotherThread();
    }
    ASSERT_GT (calls, 0) << "the worker never looked at its priority";

    for (int call = 1; call <= calls; ++call)
    {
        SCOPED_TRACE ("the worker held in its priority call " + std::to_string (call) + " of " + std::to_string (calls));
        AnalysisTaskRunner runner;
        testsupport::HeldPriorityChanges priorities (call);
        auto task = std::make_unique<LatchedTask>();
        auto* latched = task.get();
        ReleaseOnExit guard { [&priorities, &latched]
                              {
                                  priorities.release();
                                  if (latched != nullptr)
                                      latched->release();
                              } };
        ASSERT_TRUE (task->start());
        ASSERT_TRUE (priorities.waitUntilHeld()) << "the worker never made that call";

        {
            testsupport::GateWatchdog watchdog ([&priorities] { priorities.release(); });
            auto& future = task->future;
            EXPECT_FALSE (runner.finishOrRetire (std::move (task), future, "latched"));
            EXPECT_TRUE (watchdog.returned()) << "the stop waited for the worker held in its priority change";
        }
        EXPECT_EQ (priorities.callsOfItsOwnThread(), 0) << "the stop changed priorities itself";

        priorities.release();
        latched->release();
        testsupport::runOrEndHungTest ("the held worker's end", [latched] { latched->future.wait(); });
        latched = nullptr; // the runner destroys it from here on
        runner.dropFinished();
        // The raise handed over is made before the next case holds the calls of other threads.
        EXPECT_TRUE (testsupport::waitForJobsHandedOver (systeminfo::stoppedwork::post));
    }
}

// Finished analyses were freed on the host's thread (a poll's timer, a stop, a close): freeing waits for the
// allocator's locks, which starved analysis threads hold at times.
TEST (AnalysisTaskRunner, TasksWhoseWorkersEndedAreDestroyedOnTheThreadForStoppedWork)
{
    struct Case
    {
        const char* name;
        // Lets go of a task whose worker has ended (`retired`: stopped while it still ran, then released).
        bool stoppedWhileRunning;
        std::function<void (std::unique_ptr<AnalysisTaskRunner>&, std::unique_ptr<LatchedTask>)> letGo;
    };
    const std::vector<Case> cases {
        { "a stop after the worker ended", false,
          [] (std::unique_ptr<AnalysisTaskRunner>& runner, std::unique_ptr<LatchedTask> task)
          {
              auto& future = task->future;
              EXPECT_TRUE (runner->finishOrRetire (std::move (task), future, "latched"));
          } },
        { "a finished task let go", false,
          [] (std::unique_ptr<AnalysisTaskRunner>& runner, std::unique_ptr<LatchedTask> task) { runner->letGo (std::move (task)); } },
        { "a poll after a retired worker ended", true,
          [] (std::unique_ptr<AnalysisTaskRunner>& runner, std::unique_ptr<LatchedTask>) { runner->dropFinished(); } },
        { "a close after a retired worker ended", true,
          [] (std::unique_ptr<AnalysisTaskRunner>& runner, std::unique_ptr<LatchedTask>) { runner.reset(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto runner = std::make_unique<AnalysisTaskRunner>();
        Destruction destruction;
        auto task = std::make_unique<LatchedTask>();
        auto* latched = task.get();
        task->destruction = &destruction;
        ASSERT_TRUE (task->start());
        ASSERT_TRUE (task->waitUntilRunning());
        if (c.stoppedWhileRunning)
        {
            auto& future = task->future;
            ASSERT_FALSE (runner->finishOrRetire (std::move (task), future, "latched"));
        }
        latched->release();
        testsupport::runOrEndHungTest ("the worker's end", [latched] { latched->future.wait(); });

        const auto held = testsupport::holdJobThread (systeminfo::stoppedwork::post);
        ASSERT_NE (held, nullptr);
        {
            testsupport::GateWatchdog watchdog ([held] { held->release(); });
            c.letGo (runner, std::move (task));
            EXPECT_TRUE (watchdog.returned()) << "letting the task go waited for the thread for stopped work";
        }
        EXPECT_FALSE (destruction.isDone()) << "destroyed on " << destruction.thread;
        held->release();
        ASSERT_TRUE (destruction.waitUntilDone()) << "never destroyed";
        EXPECT_EQ (destruction.thread, systeminfo::threadnames::stoppedWork);
    }
}
