#include "Platform/System/ProcessThreads.h"
#include "Platform/System/StoppedWork.h"
#include "Support/AllocationCounter.h"
#include "Support/HangBound.h"
#include "Support/HeldJobThread.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/** The process's threads that run the jobs handed to them. */
struct JobThread
{
    const char* what;
    bool (*start)();
    void (*post) (std::function<void()>);
};
const JobThread jobThreads[] = {
    { "the thread for stopped work", systeminfo::stoppedwork::start, systeminfo::stoppedwork::post },
    { "the thread for starting threads", systeminfo::threadstarts::start, systeminfo::threadstarts::post },
    { "the thread that writes the log", systeminfo::logwrites::start, systeminfo::logwrites::post },
    { "the thread that reads watched folders", systeminfo::folderwatch::start, systeminfo::folderwatch::post },
    { "the thread that loads the sampler's sounds", systeminfo::samplerloads::start,
      [] (std::function<void()> job) { systeminfo::samplerloads::post (std::move (job)); } },
};
} // namespace

// A child that a host forked (without starting a new program) has none of the parent's threads, yet took the threads
// for stopped work and for starting threads as started: what it handed over was kept for ever, never run.
TEST (StoppedWork, AForkedChildRunsWhatItHandsOverOnThreadsOfItsOwn)
{
    for (const auto& c : jobThreads)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (c.start());
        // The parent's thread is busy with a held job when the process forks: the child's work never waits for it.
        const auto held = testsupport::holdJobThread (c.post);
        ASSERT_NE (held, nullptr);

        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            testsupport::endChildWithinBound();
            std::promise<void> ran;
            auto done = ran.get_future();
            if (! c.start())
                ::_exit (2);
            c.post ([&ran] { ran.set_value(); });
            done.wait();
            ::_exit (0);
        }

        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        held->release();
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
            << (WIFSIGNALED (status) && WTERMSIG (status) == SIGALRM ? "the child's job never ran"
                                                                      : "the child could not start its thread");
    }
}

// The room for the jobs was made by the thread once it ran: on a busy machine the host's thread handed a burst over
// before that and grew the list itself. In a child of its own (fresh threads) on one CPU, at a real-time priority
// where the machine allows it (the thread started inherits it, and so runs only once the burst is handed over).
TEST (StoppedWork, ABurstHandedOverBeforeTheThreadFirstRunsAllocatesNothingLarge)
{
    for (const auto& c : jobThreads)
    {
        SCOPED_TRACE (c.what);
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            testsupport::endChildWithinBound();
            cpu_set_t one;
            CPU_ZERO (&one);
            const int cpu = ::sched_getcpu();
            CPU_SET (static_cast<size_t> (cpu >= 0 ? cpu : 0), &one);
            if (::sched_setaffinity (0, sizeof (one), &one) != 0)
                ::_exit (2);
            const sched_param realtime { 1 };
            (void) ::sched_setscheduler (0, SCHED_FIFO, &realtime);
            if (! c.start())
                ::_exit (2);
            size_t large = 0;
            {
                testsupport::ScopedLargeAllocationRecorder recorder;
                for (int i = 0; i < 200; ++i)
                    c.post ([] {});
                large = recorder.count();
            }
            ::_exit (large == 0 ? 0 : 1);
        }

        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFEXITED (status)) << "the child ended by signal " << WTERMSIG (status);
        EXPECT_NE (WEXITSTATUS (status), 2) << "the child could not start its thread";
        EXPECT_NE (WEXITSTATUS (status), 1) << "handing the burst over allocated a page or more";
    }
}

// Growing the list of jobs handed over waits for the kernel's memory map, which the host's thread must not: the list
// keeps its room whenever the thread takes the jobs.
TEST (StoppedWork, HandingOverABurstOfJobsWhileTheThreadIsBusyAllocatesNothingLarge)
{
    constexpr int burst = 200;
    for (const auto& c : jobThreads)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (c.start());
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE (round);
            const auto held = testsupport::holdJobThread (c.post);
            ASSERT_NE (held, nullptr);
            std::atomic<int> ran { 0 };
            {
                testsupport::ScopedLargeAllocationRecorder large;
                for (int i = 0; i < burst; ++i)
                    c.post ([&ran] { ++ran; });
                EXPECT_EQ (large.count(), 0u) << large.describe();
            }
            held->release();
            ASSERT_TRUE (testsupport::waitForJobsHandedOver (c.post));
            EXPECT_EQ (ran.load(), burst);
        }
    }
}

namespace
{
/** The watch thread's work as the process exits: one job under way, one handed over behind it. Never destroyed: the
    exit's handlers and the thread use it after the statics have gone. */
struct WatchAtExit
{
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false, released = false, ended = false, queuedRan = false;
};
WatchAtExit& watchAtExit = *new WatchAtExit();

void releaseTheWatchJob()
{
    const std::lock_guard<std::mutex> lock (watchAtExit.mutex);
    watchAtExit.released = true;
    watchAtExit.changed.notify_all();
}

/** Registered before the watch thread's wait, so it runs after the exit has destroyed every static made since: 3 when
    the exit never waited for the job under way, 4 when it ended before the job, 5 when the job behind it ran. */
void checkTheWatchThreadAtTheEndOfTheExit()
{
    const std::lock_guard<std::mutex> lock (watchAtExit.mutex);
    if (! watchAtExit.released)
        std::_Exit (3);
    if (! watchAtExit.ended)
        std::_Exit (4);
    if (watchAtExit.queuedRan)
        std::_Exit (5);
}

/** In a fresh process: the watch thread parses XML (JUCE's string pool) once the exit has begun to wait for it, with
    another job handed over behind, while the process exits. */
void exitWhileTheWatchThreadWorks()
{
    testsupport::endChildWithinBound();
    if (std::atexit (checkTheWatchThreadAtTheEndOfTheExit) != 0 || ! systeminfo::folderwatch::start())
        std::_Exit (2);
    systeminfo::processthreads::setExitWaitHook ([] (const systeminfo::processthreads::Rule& rule)
                                                 {
                                                     if (&rule == &systeminfo::processthreads::rules::folderWatch)
                                                         releaseTheWatchJob();
                                                 });
    systeminfo::folderwatch::post ([]
                                   {
                                       std::unique_lock<std::mutex> lock (watchAtExit.mutex);
                                       watchAtExit.running = true;
                                       watchAtExit.changed.notify_all();
                                       watchAtExit.changed.wait (lock, [] { return watchAtExit.released; });
                                       lock.unlock();
                                       const auto parsed = juce::parseXML ("<settings><value name=\"folder\" val=\"x\"/></settings>");
                                       lock.lock();
                                       watchAtExit.ended = parsed != nullptr;
                                   });
    {
        std::unique_lock<std::mutex> lock (watchAtExit.mutex);
        watchAtExit.changed.wait (lock, [] { return watchAtExit.running; });
    }
    systeminfo::folderwatch::post ([]
                                   {
                                       const std::lock_guard<std::mutex> lock (watchAtExit.mutex);
                                       watchAtExit.queuedRan = true;
                                   });
    std::exit (0);
}
} // namespace

// The watch thread read the settings again (JUCE's XML parser and string pool) while the exit destroyed JUCE's
// statics: nothing waited for it, and what was handed to it ran on.
TEST (StoppedWork, AnExitWaitsForTheWatchThreadsWorkUnderWayAndRunsNoMoreOfIt)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (exitWhileTheWatchThreadWorks(), ::testing::ExitedWithCode (0), "");
}
