#include "Analysis/OnnxRuntime.h"
#include "Analysis/OnnxPitchSession.h"
#include "Analysis/OvfProcessingAlgorithm.h"

#include "Analysis/AnalysisTestSupport.h"
#include "Support/LogCapture.h"
#include "Support/Gate.h"
#include "Support/GateWatchdog.h"
#include "Support/HangBound.h"
#include "Support/HangGuard.h"
#include "Support/ProcessThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <iostream>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
thread_local bool onAnalysisThread = false;
std::atomic<int> variablesSetOnAnalysisThreads { 0 };
} // namespace

// Every setenv of this process passes through here: a call from a thread marked as analysis thread is counted.
extern "C" int setenv (const char* name, const char* value, int overwrite)
{
    using Setenv = int (*) (const char*, const char*, int);
    static const auto real = reinterpret_cast<Setenv> (dlsym (RTLD_NEXT, "setenv"));
    if (onAnalysisThread)
        ++variablesSetOnAnalysisThreads;
    return real (name, value, overwrite);
}

TEST (OnnxRuntime, RefusesMissingRelativeOrForeignLibraries)
{
    std::string error;
    EXPECT_EQ (loadOrtApiFromLibrary ("/nonexistent/libonnxruntime_hvrx.so", error), nullptr);
    EXPECT_FALSE (error.empty());

    error.clear();
    EXPECT_EQ (loadOrtApiFromLibrary ("libonnxruntime_hvrx.so", error), nullptr);
    EXPECT_NE (error.find ("not absolute"), std::string::npos);

    // A loadable library that is not the runtime.
    error.clear();
    const auto foreign = juce::File ("/usr/lib/x86_64-linux-gnu/libspeexdsp.so.1");
    if (foreign.existsAsFile())
    {
        EXPECT_EQ (loadOrtApiFromLibrary (foreign.getFullPathName().toStdString(), error), nullptr);
        EXPECT_NE (error.find ("OrtGetApiBase"), std::string::npos);
    }
}

TEST (OnnxRuntime, LoadsTheRuntimeByFullPathOnce)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    ASSERT_NE (getOrtApi(), nullptr);
    EXPECT_FALSE (getOrtVersionString().empty());
    // Later calls keep the loaded runtime, whatever they ask for.
    EXPECT_TRUE (initOnnxRuntime ("/nonexistent/lib.so"));
    EXPECT_EQ (getOrtEnvironment(), getOrtEnvironment());
}

TEST (OnnxRuntime, PluginFolderIsTheFolderOfThisModule)
{
    const juce::File folder (getPluginFolder());
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_TRUE (folder.getChildFile ("CorvelTests").existsAsFile());
}

TEST (OnnxRuntime, ChoosesTheNetworkByExactName)
{
    const struct { const wchar_t* name; PitchNetwork expected; } cases[] = {
        { L"general", PitchNetwork::general },
        { L"grand piano", PitchNetwork::grandPiano },
        { L"guitar dist", PitchNetwork::guitarDist },
        { L"Guitar Dist", PitchNetwork::general },
        { L"guitar dist ", PitchNetwork::general },
        { L"guitar dist.onnx", PitchNetwork::general },
        { L".onnx", PitchNetwork::general },
        { L"drums", PitchNetwork::general },
        { L"", PitchNetwork::general },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name));
        EXPECT_EQ (choosePitchNetwork (c.name), c.expected);
    }
    for (auto network : { PitchNetwork::general, PitchNetwork::grandPiano, PitchNetwork::guitarDist })
        EXPECT_GT (getEmbeddedNetwork (network).size, 0u);
}

TEST (OnnxRuntime, BadNetworkBytesFailToLoad)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    OnnxPitchSession session;
    const char garbage[] = "not a network at all";
    EXPECT_FALSE (session.createSessionFromMemory (garbage, sizeof (garbage)));
    EXPECT_FALSE (session.createSessionFromMemory (nullptr, 0));
    EXPECT_FALSE (session.hasSession());
}

// A stop's wake took the lock that guards the process's networks, which a caller at the analysis priority holds at
// times: the host's thread that stopped a transcription waited for that caller.
namespace
{
/** Prepares the runtime for the process, which its first call does once, with no hooks in place; false when it could
    not. What a test's callers do afterwards meets a prepared runtime, whichever test ran first in the process. */
bool prepareTheRuntime()
{
    if (! analysistest::loadBuildRuntime() || ! analysistest::ScopedContractNetwork::isAvailable())
        return false;
    const auto& bytes = analysistest::contractNetworkBytes();
    std::string error;
    const bool loaded = getSharedSession (bytes.getData(), bytes.getSize(), 1, false, [] { return false; }, error) != nullptr;
    forgetSharedSessions();
    return loaded;
}
} // namespace

TEST (OnnxRuntime, WakingTheCallersThatWaitForANetworkNeverWaitsForOneHoldingTheirLock)
{
    // A stopped caller leaves while the runtime is prepared, before it takes the lock.
    ASSERT_TRUE (prepareTheRuntime());
    struct Held : testsupport::Gate<Held>
    {
        int held = 0;
    };
    auto gate = std::make_shared<Held>(); // outlives the caller, which may pass it after a failure
    ScopedSharedSessionHooks::Hooks holding;
    holding.whileLocked = [gate]
    {
        std::unique_lock<std::mutex> lock (gate->mutex);
        ++gate->held;
        gate->changed.notify_all();
        gate->changed.wait (lock, [&gate] { return gate->open; });
    };
    const ScopedSharedSessionHooks hooks (std::move (holding));
    const char bytes[] = "a network nobody loads: its caller is stopped";
    std::thread caller ([&bytes]
                        {
                            std::string error;
                            getSharedSession (bytes, sizeof (bytes), 1, false, [] { return true; }, error);
                        });
    ASSERT_TRUE (gate->waitUntil ([] (Held& h) { return h.held == 1; }));

    // On a thread of its own first: a wake that takes the lock sleeps in it, which fails at once.
    std::atomic<long> wakerId { 0 };
    std::atomic<bool> woke { false };
    std::thread waker ([&wakerId, &woke]
                       {
                           wakerId = static_cast<long> (::syscall (SYS_gettid));
                           wakeSharedSessionWaiters();
                           woke = true;
                       });
    bool blocked = false;
    testsupport::runOrEndHungTest ("the wake returning or sleeping", [&]
    {
        while (! woke && ! (blocked = wakerId != 0 && testsupport::isInAFutexWait (wakerId)))
            std::this_thread::yield();
    }, testsupport::watchdogBound);
    if (blocked)
        gate->release();
    waker.join();
    EXPECT_FALSE (blocked) << "the wake slept in a lock while the caller that holds the lock was held";

    EXPECT_TRUE (testsupport::returnsWithoutWaiting ([] { wakeSharedSessionWaiters(); }, [gate] { gate->release(); }))
        << "the wake waited for the caller that holds the lock";

    gate->release();
    caller.join();
}

// A caller waiting for a network took the lock that guards the process's networks after each wait, also to leave on
// its stop, while callers at the analysis priority held it at times (one copied the network and started its load
// under it): a stopped transcription waited for those starved callers.
TEST (OnnxRuntime, ACallerStoppedWhileItWaitsForANetworkReturnsWhileAnotherCallerHoldsTheirLock)
{
    // The runtime's preparation, once per process, is not what this looks at.
    ASSERT_TRUE (prepareTheRuntime());
    const auto& bytes = analysistest::contractNetworkBytes();

    struct Held : testsupport::Gate<Held>
    {
        bool loadHeld = false, lockHeld = false, holdLock = false;
    };
    auto gate = std::make_shared<Held>(); // outlives the callers, which may pass it after a failure
    const auto holdAt = [gate] (bool Held::*flag)
    {
        std::unique_lock<std::mutex> lock (gate->mutex);
        (*gate).*flag = true;
        gate->changed.notify_all();
        gate->changed.wait (lock, [&gate] { return gate->open; });
    };
    ScopedSharedSessionHooks::Hooks holding;
    holding.loading = [holdAt] { holdAt (&Held::loadHeld); };
    holding.whileLocked = [gate, holdAt]
    {
        if (std::unique_lock<std::mutex> lock (gate->mutex); ! gate->holdLock)
            return;
        holdAt (&Held::lockHeld);
    };
    // The caller that started the load goes on only once the other caller holds the lock, as a busy machine may
    // have it: keeping the load's thread must not wait for that lock.
    holding.loadStarted = [gate] { gate->waitUntil ([] (Held& h) { return h.lockHeld || h.open; }); };
    const ScopedSharedSessionHooks hooks (std::move (holding));

    std::atomic<bool> stopped { false };
    std::string error;
    std::shared_ptr<OrtSession> session;
    std::thread waiting ([&]
                         { session = getSharedSession (bytes.getData(), bytes.getSize(), 1, false, [&stopped] { return stopped.load(); }, error); });
    ASSERT_TRUE (gate->waitUntil ([] (Held& h) { return h.loadHeld; }));
    {
        const std::lock_guard<std::mutex> lock (gate->mutex);
        gate->holdLock = true;
    }
    std::thread holder ([&bytes]
                        {
                            std::string ignored;
                            getSharedSession (bytes.getData(), bytes.getSize(), 1, false, [] { return false; }, ignored);
                        });
    ASSERT_TRUE (gate->waitUntil ([] (Held& h) { return h.lockHeld; }));

    {
        testsupport::GateWatchdog watchdog ([gate] { gate->release(); });
        stopped = true;
        wakeSharedSessionWaiters();
        waiting.join();
        EXPECT_TRUE (watchdog.returned()) << "the stopped caller waited for the one that holds the lock";
    }
    EXPECT_EQ (session, nullptr);
    EXPECT_FALSE (error.empty());

    gate->release();
    holder.join();
    forgetSharedSessions();
}

TEST (OnnxRuntime, EmbeddedNetworksMeetTheContract)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    for (const wchar_t* name : { L"general", L"grand piano", L"guitar dist" })
    {
        SCOPED_TRACE (juce::String (name));
        OnnxPitchSession session;
        ASSERT_TRUE (loadEmbeddedPitchModel (name, session));
        // A second load replaces the session.
        ASSERT_TRUE (loadEmbeddedPitchModel (name, session));

        for (int n : { 2048, 2049, 2048 + 383, 2048 + 384, 16000 })
        {
            SCOPED_TRACE (n);
            std::vector<float> signal (static_cast<size_t> (n), 0.0f);
            AAudioToPitch::OutputResults results;
            ASSERT_TRUE (session.run (signal.data(), n, results));
            const int frames = (n - 1024) / 384 + 1;
            const auto& note = *results.activations.at ("note");
            EXPECT_EQ (note.rows, 88);
            EXPECT_EQ (note.cols, (n + 383) / 384);
            EXPECT_GE (note.cols, frames);
        }
    }
}

TEST (OnnxRuntime, ContractNetworkFindsTheKeyOfATone)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    const auto& contract = analysistest::contractNetworkBytes();
    OnnxPitchSession session;
    ASSERT_TRUE (session.createSessionFromMemory (contract.getData(), contract.getSize()));

    // One second of silence, then A4 (row 48) for one second.
    std::vector<float> signal (32000, 0.0f);
    for (size_t i = 16000; i < signal.size(); ++i)
        signal[i] = 0.9f * static_cast<float> (std::sin (2.0 * M_PI * 440.0 * static_cast<double> (i) / 16000.0));
    AAudioToPitch::OutputResults results;
    ASSERT_TRUE (session.run (signal.data(), static_cast<int> (signal.size()), results));
    const auto& onset = *results.activations.at ("onset");
    const auto& note = *results.activations.at ("note");

    int onsets = 0, onsetFrame = -1;
    for (int r = 0; r < 88; ++r)
        for (int f = 0; f < onset.cols; ++f)
            if (onset.at (r, f) > 0.1f)
            {
                ++onsets;
                EXPECT_EQ (r, 48);
                onsetFrame = f;
            }
    EXPECT_EQ (onsets, 1);
    // The tone starts at sample 16000: frame f covers samples 384 f - 512 .. 384 f + 1535.
    EXPECT_NEAR (onsetFrame, (16000 + 512 - 1024) / 384, 2);
    EXPECT_GT (note.at (48, 70), 0.9f);
    EXPECT_LT (note.at (47, 70), 0.3f);
    EXPECT_LT (note.at (49, 70), 0.3f);
    EXPECT_EQ (note.at (48, 10), 0.0f);
}

TEST (OnnxRuntime, AnOverrideReplacesEveryEmbeddedNetworkUntilItEnds)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    ASSERT_TRUE (analysistest::ScopedContractNetwork::isAvailable());
    const auto names = { L"general", L"grand piano", L"guitar dist", L"drums" };
    const char garbage[] = "not a network at all";
    OnnxPitchSession session;
    {
        const ScopedPitchNetworkOverride broken ({ garbage, sizeof (garbage) });
        for (const wchar_t* name : names)
            EXPECT_FALSE (loadEmbeddedPitchModel (name, session)) << juce::String (name);
        {
            // A nested override wins while it lives, then the outer one is back.
            const analysistest::ScopedContractNetwork contract;
            for (const wchar_t* name : names)
                EXPECT_TRUE (loadEmbeddedPitchModel (name, session)) << juce::String (name);
        }
        EXPECT_FALSE (loadEmbeddedPitchModel (L"general", session));
    }
    for (const wchar_t* name : names)
        EXPECT_TRUE (loadEmbeddedPitchModel (name, session)) << juce::String (name);
}

TEST (OnnxRuntime, WithoutTheRuntimeBesideTheModuleAnalysisIsUnavailable)
{
    // A fresh process (the test binary has no runtime in its own folder): loading fails cleanly, one line.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            testsupport::endChildWithinBound();
            OvfProcessingAlgorithm algorithm;
            const bool loaded = algorithm.loadModel ("general");
            std::exit (loaded || getOrtApi() != nullptr ? 1 : 0);
        },
        ::testing::ExitedWithCode (0), "ONNX Runtime unavailable, audio analysis is disabled: .*libonnxruntime_hvrx.so");
}

TEST (OnnxRuntime, APreparationThatFailsWhileItsStarterIsDelayedLetsTheNextCallerPrepareAgainWithoutEndingTheProcess)
{
    // Regression: a failed preparation let the next caller start another before the first caller had kept its
    // thread; the first then kept its thread over the second's, still running, and std::terminate ended the host.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            testsupport::endChildWithinBound();
            // Never destroyed: the runtime's threads may run the hooks until the process ends.
            struct Held
            {
                std::mutex mutex;
                std::condition_variable changed;
                bool open = false;
                std::optional<std::thread::id> first;
            };
            static auto& held = *new Held();
            ScopedSharedSessionHooks::Hooks holding;
            holding.preparationStarted = []
            {
                std::unique_lock<std::mutex> lock (held.mutex);
                if (held.first.has_value())
                    return;
                held.first = std::this_thread::get_id();
                held.changed.notify_all();
                held.changed.wait (lock, [] { return held.open; });
            };
            static const auto* const hooks = new ScopedSharedSessionHooks (std::move (holding));
            juce::ignoreUnused (hooks);

            // The first caller starts the preparation and is held before it keeps its thread; the test binary has no
            // runtime beside it, so every preparation fails and the next caller starts one of its own.
            std::thread starter ([] { startOnnxRuntime(); });
            {
                std::unique_lock<std::mutex> lock (held.mutex);
                if (! held.changed.wait_for (lock, testsupport::hangBound, [] { return held.first.has_value(); }))
                    std::exit (2);
            }
            const bool firstWaitLoaded = waitForOnnxRuntime ({});
            const bool secondWaitLoaded = waitForOnnxRuntime ({});
            {
                const std::lock_guard<std::mutex> lock (held.mutex);
                held.open = true;
                held.changed.notify_all();
            }
            starter.join();
            const bool thirdWaitLoaded = waitForOnnxRuntime ({});
            waitForSharedSessionLoads();
            std::exit (firstWaitLoaded || secondWaitLoaded || thirdWaitLoaded ? 1 : 0);
        },
        ::testing::ExitedWithCode (0), "");
}

namespace
{
/** In a process of its own: the runtime fails to load at the start and at a first analysis, then is there. 0 when
    the next analysis loads it, with one more load of the library. */
int analyseAfterARuntimeThatDidNotLoad()
{
    testsupport::endChildWithinBound();
    if (! analysistest::ScopedContractNetwork::isAvailable())
        return 2;
    // Never destroyed: a preparation's thread may run the hook until the process ends.
    static auto& loads = *new std::atomic<int> { 0 };
    const auto runtimeAt = [] (const char* library)
    {
        ScopedSharedSessionHooks::Hooks hooks;
        hooks.loadingRuntime = [] { ++loads; };
        hooks.runtimeLibrary = library;
        return std::make_unique<ScopedSharedSessionHooks> (std::move (hooks));
    };
    const analysistest::ScopedContractNetwork network;
    auto hooks = runtimeAt ("/nonexistent/libonnxruntime_hvrx.so");
    startOnnxRuntime();
    {
        OvfProcessingAlgorithm first;
        if (first.loadModel ("general") || getOrtApi() != nullptr || loads.load() == 0)
            return 3;
    }
    const int loadsAfterTheFailure = loads.load();
    hooks.reset();
    hooks = runtimeAt (CORVEL_ORT_BUILD_COPY);
    OvfProcessingAlgorithm next;
    if (! next.loadModel ("general") || getOrtApi() == nullptr)
    {
        std::fprintf (stderr, "the analysis after the failed load did not load the runtime\n");
        return 5;
    }
    if (loads.load() != loadsAfterTheFailure + 1)
    {
        std::fprintf (stderr, "%d loads of the runtime's library for one analysis\n", loads.load() - loadsAfterTheFailure);
        return 6;
    }
    return 0;
}
} // namespace

TEST (OnnxRuntime, AnAnalysisAfterTheRuntimeFailedToLoadLoadsItOnceItIsThere)
{
    // The runtime missing at the start (an update under way, a folder restored later) must not disable analysis
    // until the host restarts: the next analysis loads it again, once.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::exit (analyseAfterARuntimeThatDidNotLoad()), ::testing::ExitedWithCode (0), "");
}

TEST (OnnxRuntime, ASessionStartsNoMoreThreadsThanItsBound)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    const auto threadsOfThisProcess = []
    { return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories); };

    EXPECT_GE (defaultOrtIntraOpThreads(), 1);
    EXPECT_LE (defaultOrtIntraOpThreads(), 4);
    EXPECT_EQ (OnnxPitchSession().intraOpThreads, defaultOrtIntraOpThreads());
    EXPECT_FALSE (OnnxPitchSession().allowSpinning);

    {
        // The runtime's own threads, started once per process, are not a session's.
        OnnxPitchSession warmUp;
        ASSERT_TRUE (loadEmbeddedPitchModel (L"general", warmUp));
    }

    for (int bound : { 1, 2, defaultOrtIntraOpThreads() })
    {
        SCOPED_TRACE (bound);
        const auto before = threadsOfThisProcess();
        {
            OnnxPitchSession session;
            session.intraOpThreads = bound;
            ASSERT_TRUE (loadEmbeddedPitchModel (L"general", session));
            std::vector<float> signal (16000, 0.0f);
            AAudioToPitch::OutputResults results;
            ASSERT_TRUE (session.run (signal.data(), static_cast<int> (signal.size()), results));
            // The calling thread is one of the pool's.
            EXPECT_LE (threadsOfThisProcess() - before, bound - 1);
        }
    }
}

namespace
{
/** What `fn` writes to standard output and standard error (both redirected to a file meanwhile) and to the log. */
struct Written
{
    juce::String output;
    juce::StringArray log;
};

Written captureWhile (const std::function<void()>& fn)
{
    const juce::TemporaryFile captured;
    std::cout.flush();
    std::cerr.flush();
    std::fflush (stdout);
    std::fflush (stderr);
    const int savedOut = ::dup (STDOUT_FILENO);
    const int savedErr = ::dup (STDERR_FILENO);
    const int capture = ::open (captured.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2 (capture, STDOUT_FILENO);
    ::dup2 (capture, STDERR_FILENO);

    Written written;
    {
        testsupport::LogCapture log;
        fn();
        written.log = log.lines;
    }

    std::cout.flush();
    std::cerr.flush();
    std::fflush (stdout);
    std::fflush (stderr);
    ::dup2 (savedOut, STDOUT_FILENO);
    ::dup2 (savedErr, STDERR_FILENO);
    ::close (savedOut);
    ::close (savedErr);
    ::close (capture);
    written.output = captured.getFile().loadFileAsString();
    return written;
}
} // namespace

// A cancelled transcription printed the runtime's "Exiting due to terminate flag being set to true." on the host's
// standard output, and load and run errors went to standard error.
TEST (OnnxRuntime, TheRuntimesOwnDiagnosticsGoToTheLogNotToStandardOutput)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    const OrtApi* api = getOrtApi();
    OrtEnv* env = getOrtEnvironment();
    ASSERT_NE (env, nullptr);
    const auto& contract = analysistest::contractNetworkBytes();
    ASSERT_GT (contract.getSize(), 0u);

    struct DiagnosticCase
    {
        const char* what;
        std::function<void()> run;
        const char* logged; // a log line starts with this
    };
    const DiagnosticCase cases[] = {
        { "a session that reports everything it does as it loads",
          [&]
          {
              OrtSessionOptions* options = nullptr;
              ASSERT_EQ (api->CreateSessionOptions (&options), nullptr);
              ASSERT_EQ (api->SetSessionLogSeverityLevel (options, ORT_LOGGING_LEVEL_INFO), nullptr);
              OrtSession* session = nullptr;
              auto* status = api->CreateSessionFromArray (env, contract.getData(), contract.getSize(), options, &session);
              EXPECT_EQ (status, nullptr);
              if (status != nullptr)
                  api->ReleaseStatus (status);
              if (session != nullptr)
                  api->ReleaseSession (session);
              api->ReleaseSessionOptions (options);
          },
          "ONNX Runtime " },
        { "a run stopped by its terminate flag",
          [&]
          {
              OnnxPitchSession session;
              ASSERT_TRUE (session.createSessionFromMemory (contract.getData(), contract.getSize()));
              session.requestTerminate();
              std::vector<float> signal (16000, 0.0f);
              AAudioToPitch::OutputResults results;
              session.prepareOutputs (16000, results);
              EXPECT_EQ (session.runChunk (signal.data(), 16000, results, 0), 0);
          },
          "Transcription network run stopped: " },
        { "a network that does not load",
          []
          {
              OnnxPitchSession session;
              const char garbage[] = "not a network at all";
              EXPECT_FALSE (session.createSessionFromMemory (garbage, sizeof (garbage)));
          },
          "ERROR Loading the transcription network: " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto written = captureWhile (c.run);
        EXPECT_EQ (written.output, juce::String());
        ASSERT_FALSE (written.log.isEmpty());
        EXPECT_TRUE (std::any_of (written.log.begin(), written.log.end(), [&c] (const juce::String& line) { return line.startsWith (c.logged); }))
            << written.log.joinIntoString ("\n");
        if (juce::String (c.logged) == "ONNX Runtime ")
        {
            for (const auto& line : written.log)
                EXPECT_TRUE (line.startsWith ("ONNX Runtime ")) << line;
        }
    }
}

// The runtime's environment set ORT_DISABLE_TELEMETRY with setenv on the analysis thread that made it first, racing
// the host's own getenv calls.
TEST (OnnxRuntime, TheTelemetryVariableIsSetWhenThePluginLoadsNeverOnAnAnalysisThread)
{
    EXPECT_STREQ (std::getenv ("ORT_DISABLE_TELEMETRY"), "1");

    // A fresh process whose runtime environment is made first on an analysis thread.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            testsupport::endChildWithinBound();
            std::thread worker ([]
                                {
                                    onAnalysisThread = true;
                                    if (analysistest::loadBuildRuntime())
                                        getOrtEnvironment();
                                });
            worker.join();
            const char* value = std::getenv ("ORT_DISABLE_TELEMETRY");
            const bool set = value != nullptr && std::string (value) == "1";
            std::exit (getOrtApi() != nullptr && set && variablesSetOnAnalysisThreads == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}
