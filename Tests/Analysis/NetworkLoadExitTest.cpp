#include "Analysis/AnalysisTestSupport.h"
#include "Analysis/OnnxRuntime.h"
#include "Support/ChildProgram.h"
#include "Support/GateWatchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>
#include <cstdio>
#include <cstring>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using testsupport::ChildEnd;

/** The probe's choice of threads: the instance made on a thread of its own, or the exit called on one. */
enum class Threads
{
    main,
    instanceOnThread,
    exitOnThread
};

/** Runs corvel-exit-probe with its delay and stage and waits for it to end; one that runs past a generous bound is
    killed and reported as hung (the probe itself waits for its stage however long it takes). */
ChildEnd runProbe (int delayMs, const char* stage, Threads threads = Threads::main)
{
    std::vector<std::string> argv { CORVEL_EXIT_PROBE, std::to_string (delayMs), stage };
    if (threads != Threads::main)
        argv.emplace_back (threads == Threads::instanceOnThread ? "on-thread" : "exit-on-thread");
    return testsupport::runChildProgram (argv, std::chrono::minutes (3));
}

/** The probe's status for a crash while a thread still loaded the runtime's library: a quit in that window meets the
    runtime's own initialisers still running as the exit destroys what they made. It is still open
    (docs/threads-and-exit.md): only the cases that reach it let it pass, and say so. */
constexpr int crashedWhileTheRuntimeLibraryLoaded = 77;

enum class LoadWindow
{
    fails,
    passesAndIsReported
};

void expectCleanExit (const ChildEnd& end, LoadWindow window = LoadWindow::fails)
{
    if (window == LoadWindow::passesAndIsReported && end.exited && end.status == crashedWhileTheRuntimeLibraryLoaded)
    {
        std::printf ("the open window met: %s\n", end.output.trim().toRawUTF8());
        return;
    }
    EXPECT_FALSE (end.hung) << end.output;
    EXPECT_TRUE (end.exited) << "ended by signal " << end.status;
    EXPECT_EQ (end.status, 0) << end.output;
    EXPECT_TRUE (end.output.contains ("began")) << end.output;
    EXPECT_FALSE (end.output.contains ("ONNX Runtime") || end.output.contains ("Schema error")) << end.output;
    EXPECT_FALSE (end.output.contains ("the exit never waited")) << end.output;
    EXPECT_FALSE (end.output.contains ("the exit ended while")) << end.output;
    EXPECT_FALSE (end.output.contains ("Sanitizer") || end.output.contains ("runtime error:")) << end.output;
}

/** Runs the probe for its stage at each delay, `rounds` times over; with the instance made, or the exit called, on a
    thread of the probe's own when asked. */
void expectCleanExitsAfter (const char* stage, std::initializer_list<int> delaysMs, int rounds, Threads threads = Threads::main,
                            LoadWindow window = LoadWindow::fails)
{
    for (int round = 0; round < rounds; ++round)
    {
        for (const int delayMs : delaysMs)
        {
            SCOPED_TRACE (std::string (stage) + ": exited " + std::to_string (delayMs) + " ms after it began"
                          + (threads == Threads::instanceOnThread ? ", instance made on another thread"
                             : threads == Threads::exitOnThread ? ", exit() called on another thread" : ""));
            expectCleanExit (runProbe (delayMs, stage, threads), window);
        }
    }
}
} // namespace

TEST (NetworkLoadAtExit, AProcessThatExitsWhileTheFirstNetworkLoadsExitsCleanly)
{
    // A host that closed an instance during the first load and then exited crashed: the runtime's statics were
    // destroyed under the load.
    // The runtime reports a load that meets its own statics destroyed as an error, when it does not crash. The
    // probe uses the test's display, if any.
    expectCleanExitsAfter ("load", { 0, 2, 5, 15, 30, 60, 120, 300 }, 2);
}

TEST (NetworkLoadAtExit, AProcessThatExitsWhileTheRuntimeIsPreparedForTheFirstLoadExitsCleanly)
{
    // The wait for the loads at exit was registered only once the runtime had been prepared: an exit during that
    // preparation destroyed the runtime's statics under it.
    expectCleanExitsAfter ("preparation", { 0, 1, 2, 5, 10, 20, 40, 80 }, 2);
}

TEST (NetworkLoadAtExit, AProcessWhoseInstanceWasMadeOnAnotherThreadExitsCleanlyWhileTheFirstAnalysisStarts)
{
    // Only the main thread's exit waited for the runtime's preparation, and only when the runtime was started there:
    // a host that made and drove the instance on a thread of its own crashed, or its preparation failed, when its
    // main thread exited 2 to 30 ms after the first analysis began to prepare the runtime.
    expectCleanExitsAfter ("stage", { 2, 5, 10, 15, 20, 25, 30 }, 4, Threads::instanceOnThread);
}

TEST (NetworkLoadAtExit, AnExitThatBeginsWhileTheRuntimeIsStartedWaitsForItWhicheverThreadStartedIt)
{
    // The runtime has made its environment (and statics of its own with it) and the analysis's first network work
    // is held until the exit begins to wait for it. The wait was registered before those statics, which the exit
    // then destroyed first: the held work met them gone ("No Op registered for Identity", "Invalid tensor data
    // type", or a crash).
    for (const auto threads : { Threads::instanceOnThread, Threads::main, Threads::exitOnThread })
        expectCleanExitsAfter ("exit", { 0 }, 3, threads);
}

TEST (NetworkLoadAtExit, AProcessThatExitsAtAnyPointOfTheFirstNetworkLoadStageExitsCleanly)
{
    // Nothing held: the instance goes and the process exits while the preparation, the load or neither runs,
    // whichever the delay meets.
    expectCleanExitsAfter ("stage", { 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150 }, 1);
}

TEST (NetworkLoadAtExit, AProcessThatExitsWhileAnotherThreadMakesItsFirstInstanceExitsCleanly)
{
    // The host makes its first instance on a thread of its own, which starts the runtime and waits for its preparation,
    // while its main thread exits: at a spread of moments from the start of the making; and with the preparation held
    // until the exit waits for it (or, when no wait comes, until the end of the exit).
    expectCleanExitsAfter ("making", { 0, 1, 2, 5, 10, 15, 20, 30, 40, 60, 80, 120, 160 }, 1);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("the preparation held, round " + std::to_string (round));
        const auto end = runProbe (0, "making-held");
        expectCleanExit (end);
        EXPECT_TRUE (end.output.contains ("the instance made: no")) << end.output;
    }
}

TEST (NetworkLoadAtExit, AProcessThatExitsAsTheRuntimesPreparationBeginsWhileAnotherThreadMakesItsFirstInstanceExitsCleanly)
{
    // Once the preparation had ended, the exit destroyed JUCE's statics while the making thread went on making the
    // instance and its state (a timer added itself to JUCE's list of objects deleted at shutdown, freed by then):
    // the heap was corrupted, about 1 exit in 2,000.
    expectCleanExitsAfter ("making-prepared", { 0, 1, 2, 5, 10, 20, 40 }, 2);
}

TEST (NetworkLoadAtExit, AQuitWhileTheFirstInstanceIsPreparedWaitsForItWhicheverThreadLoadedTheLibrary)
{
    // The built bundle loaded, and its first instance made and prepared to play, on a thread of the host's own while
    // the main thread exits at a spread of moments from the start of the runtime's preparation. The exit's waits were
    // made only when the library was loaded on the main thread: the preparation met the runtime's statics destroyed
    // (a crash in the runtime as it made its environment), or the exit ended while it still ran. A quit while the
    // runtime's library is still being loaded on the preparation's thread is the one window left open.
    expectCleanExitsAfter ("bundle-making", { 0, 2, 5, 10, 20, 40, 80, 160, 320 }, 2, Threads::main,
                           LoadWindow::passesAndIsReported);
    // And exit() called on yet another thread.
    expectCleanExitsAfter ("bundle-making", { 0, 5, 20, 80 }, 1, Threads::exitOnThread, LoadWindow::passesAndIsReported);
}

TEST (NetworkLoadAtExit, AnExitCalledOnAnotherThreadWaitsForTheRuntimesFirstPreparationAsOneOnTheMainThreadDoes)
{
    // The instance made and driven on the main thread, or on a thread of its own, and exit() called on yet another
    // thread while the runtime is prepared: only the main thread's own exit waited for the preparation, and the
    // runtime's statics were destroyed under it (a crash, or the runtime's garbage logged).
    expectCleanExitsAfter ("stage", { 0, 5, 10, 20, 30, 40, 60, 80, 120, 160 }, 2, Threads::exitOnThread);
    expectCleanExitsAfter ("making-prepared", { 0, 2, 5, 10, 20, 40, 80 }, 2, Threads::exitOnThread);
}

TEST (NetworkLoadAtExit, AStoppedCallerStartsNoLoad)
{
    // A task stopped before it asked for the network started a load that nobody wanted, which could outlive the
    // process's runtime.
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    ASSERT_TRUE (analysistest::ScopedContractNetwork::isAvailable());
    // A session an earlier test of the process loaded would answer the stopped caller.
    forgetSharedSessions();
    const auto& bytes = analysistest::contractNetworkBytes();
    std::string error;
    auto session = getSharedSession (bytes.getData(), bytes.getSize(), 1, false, [] { return true; }, error);
    EXPECT_EQ (session, nullptr);
    EXPECT_FALSE (error.empty());
    EXPECT_FALSE (isSharedSessionLoading());

    // A caller that is not stopped loads it.
    session = getSharedSession (bytes.getData(), bytes.getSize(), 1, false, [] { return false; }, error);
    EXPECT_NE (session, nullptr) << error;
}

namespace
{
/** In a fresh process, with the runtime's preparation that the process's first call started held at a gate: a caller
    stopped meanwhile, either another caller or the first one itself. 0 when it returned null with an error while the
    preparation was held, 1 when it waited for the gate, 2 without a runtime. */
int stopACallerWhileThePreparationIsHeld (bool stopTheFirstCaller)
{
    if (! analysistest::loadBuildRuntime() || ! analysistest::ScopedContractNetwork::isAvailable())
        return 2;
    const auto& bytes = analysistest::contractNetworkBytes();
    std::mutex mutex;
    std::condition_variable changed;
    bool preparing = false, open = false;
    ScopedSharedSessionHooks::Hooks holding;
    holding.preparing = [&]
    {
        std::unique_lock<std::mutex> lock (mutex);
        preparing = true;
        changed.notify_all();
        changed.wait (lock, [&] { return open; });
    };
    const auto release = [&]
    {
        const std::lock_guard<std::mutex> lock (mutex);
        open = true;
        changed.notify_all();
    };
    const ScopedSharedSessionHooks hooks (std::move (holding));
    std::atomic<bool> firstStopped { false };
    std::string firstError;
    std::shared_ptr<OrtSession> firstSession;
    std::thread first ([&]
                       {
                           firstSession = getSharedSession (bytes.getData(), bytes.getSize(), 1, false,
                                                            [&firstStopped] { return firstStopped.load(); }, firstError);
                       });
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [&] { return preparing; });
    }

    std::string error;
    bool returned = false;
    std::shared_ptr<OrtSession> session;
    {
        testsupport::GateWatchdog watchdog (release);
        if (stopTheFirstCaller)
        {
            firstStopped = true;
            wakeSharedSessionWaiters();
            first.join();
            session = firstSession;
            error = firstError;
        }
        else
        {
            session = getSharedSession (bytes.getData(), bytes.getSize(), 1, false, [] { return true; }, error);
        }
        returned = watchdog.returned();
    }
    release();
    if (first.joinable())
        first.join();
    // The preparation's thread still runs the hook, which uses this function's gate: it ends before they go.
    waitForSharedSessionLoads();
    return returned && session == nullptr && ! error.empty() ? 0 : 1;
}
} // namespace

TEST (NetworkLoadAtExit, ACallerStoppedWhileAnotherPreparesTheRuntimeReturnsAtOnce)
{
    // A stopped transcription waited, without looking at its stop, for the process's first one to prepare the
    // runtime, which at the analysis priority on a busy machine took tens of seconds. A fresh process: the runtime is
    // prepared once per process.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::exit (stopACallerWhileThePreparationIsHeld (false)), ::testing::ExitedWithCode (0), "");
}

TEST (NetworkLoadAtExit, TheCallerWhoseCallStartedThePreparationOfTheRuntimeReturnsAtOnceWhenStopped)
{
    // The process's first transcription prepared the runtime itself, which no stop could end: stopped at
    // once on a busy machine, it ran on for seconds after its stop. A fresh process: the runtime is prepared once per
    // process.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::exit (stopACallerWhileThePreparationIsHeld (true)), ::testing::ExitedWithCode (0), "");
}
