#pragma once

// What the file fuzzers share: a silent logger, a home folder of their own, JUCE's message thread, and a pump
// for the messages an input posted (nothing dispatches them otherwise, so they would pile up).
#include "Analysis/HelperThreads.h"
#include "Platform/System/StoppedWork.h"
#include "Playback/BvSynth.h"
#include "Support/MessagePump.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <set>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

// libFuzzer's entry point, defined by each target.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace fuzzsupport
{
struct SilentLogger : juce::Logger
{
    void logMessage (const juce::String&) override {}
};

/** A fresh home folder for the whole run, so that the machine's settings, logs and presets play no part. */
struct FreshHome
{
    juce::File home = juce::File::createTempFile ("fuzz-home");

    FreshHome()
    {
        home.getChildFile (".config").createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        unsetenv ("CORVEL_TRACE_ARA_TRANSPORT");
    }

    ~FreshHome() { home.deleteRecursively(); }
};

/** Keeps JUCE off every X server: with DISPLAY unset it would connect to ":0", whichever server that is (often
    another test's, on a shared machine), and Xlib ends the process when that server goes. The display named here
    is a socket path below the fresh home that never exists. Call before JUCE is up. */
inline void withoutDisplay (const juce::File& home)
{
    setenv ("DISPLAY", home.getChildFile ("no-x-server").getFullPathName().toRawUTF8(), 1);
}

/** Starts the threads that live as long as the process, before the first input: JUCE's timer thread starts
    once the message of the first timer is delivered. Call once JUCE is up. */
inline void startProcessThreads()
{
    struct Idle : juce::Timer
    {
        void timerCallback() override {}
    };
    static const bool started = []
    {
        Idle idle;
        idle.startTimer (60000);
        idle.stopTimer();
        testsupport::dispatchPendingMessages();
        // The process's threads for stopped work, for starting threads, for the log's lines, for watched folders,
        // for the sampler's sounds and for parallel analysis, which the first instance, the first sound load and the
        // first analysis start, live on too.
        systeminfo::stoppedwork::start();
        systeminfo::threadstarts::start();
        systeminfo::logwrites::start();
        systeminfo::folderwatch::start();
        BvSynth::startLoadThread();
        helperthreads::start (std::thread::hardware_concurrency()); // as many as the analysis asks for by default
        return true;
    }();
    (void) started;
}

/** Everything a target needs before its first input; made once per process. */
struct Environment
{
    FreshHome freshHome;

    enum class Display
    {
        none,
        inherited ///< the target opens windows: it runs on the display it was given (Tests/own-display.sh)
    };

    static Environment& get (Display display = Display::none)
    {
        // The logger outlives everything: destructors log at exit.
        static SilentLogger silent;
        juce::Logger::setCurrentLogger (&silent);
        static Environment environment (display);
        // JUCE stays up until the process ends: its shutdown at exit would run after statics it relies on
        // were destroyed.
        static auto* juceUp = new juce::ScopedJuceInitialiser_GUI();
        (void) juceUp;
        startProcessThreads();
        return environment;
    }

    explicit Environment (Display display)
    {
        if (display == Display::none)
            withoutDisplay (freshHome.home);
    }

    /** A scratch folder below the home folder, emptied. */
    juce::File freshFolder (const juce::String& name)
    {
        auto folder = freshHome.home.getChildFile (name);
        folder.deleteRecursively();
        folder.createDirectory();
        return folder;
    }
};

/** Seconds of the processor one input may use, all of the process's threads together (fuzz-options.sh gives it;
    60 when it is not set). */
inline int inputCpuSeconds()
{
    const auto* given = std::getenv ("CORVEL_FUZZ_INPUT_SECONDS");
    const auto seconds = given != nullptr ? std::atoi (given) : 0;
    return seconds >= 2 ? seconds : 60;
}

/** Seconds on the clock one input may take before libFuzzer calls it hung: much longer than its share of the
    processor, since on a busy machine an input waits for a processor most of the time. */
inline int inputWallSeconds()
{
    const auto* given = std::getenv ("CORVEL_FUZZ_INPUT_WALL_SECONDS");
    const auto seconds = given != nullptr ? std::atoi (given) : 0;
    return seconds >= 2 ? seconds : 5 * inputCpuSeconds();
}

/**
    Held across one input: an input that makes the process use more than inputCpuSeconds() of processor time stops
    the run (abort: libFuzzer keeps the input). Processor time, unlike the clock, does not run on while the machine
    is too busy to give the input a processor, so a slow input is found on a quiet machine and a busy one alike.
*/
class CpuLimit
{
public:
    CpuLimit()
    {
        static const bool installed = []
        {
            struct sigaction action {};
            action.sa_handler = [] (int)
            {
                static const char text[] = "==fuzz== the input used more than its share of processor time\n";
                (void) ::write (STDERR_FILENO, text, sizeof (text) - 1);
                std::abort();
            };
            sigemptyset (&action.sa_mask);
            return ::sigaction (SIGPROF, &action, nullptr) == 0;
        }();
        if (installed)
            arm (inputCpuSeconds());
    }

    ~CpuLimit() { arm (0); }

private:
    static void arm (int seconds)
    {
        itimerval limit {};
        limit.it_value.tv_sec = seconds;
        (void) ::setitimer (ITIMER_PROF, &limit, nullptr);
    }

    JUCE_DECLARE_NON_COPYABLE (CpuLimit)
};

/** While alive, the processor time the process uses does not count towards a CpuLimit: for the harness's own waits
    after an input. What was left of the limit counts again afterwards. */
class CpuLimitPaused
{
public:
    CpuLimitPaused()
    {
        const itimerval off {};
        (void) ::setitimer (ITIMER_PROF, &off, &left);
    }

    ~CpuLimitPaused() { (void) ::setitimer (ITIMER_PROF, &left, nullptr); }

private:
    itimerval left {};

    JUCE_DECLARE_NON_COPYABLE (CpuLimitPaused)
};

/** The ids of the process's threads. */
inline std::set<juce::String> threadIds()
{
    std::set<juce::String> ids;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                          juce::File::findDirectories))
        ids.insert (entry.getFile().getFileName());
    return ids;
}

/**
    Held across one input: when it goes, every thread that started meanwhile must have ended, else the run stops
    (abort: libFuzzer keeps the input) naming them. A thread left running would make the next inputs' results,
    and the leak check, depend on it. Threads that live as long as the process start before the first input
    (startProcessThreads). A thread that was joined may still be listed for a moment while it exits: the check
    polls for it with a generous bound.
*/
class NoThreadOutlivesTheInput
{
public:
    NoThreadOutlivesTheInput() : before (threadIds()) {}

    ~NoThreadOutlivesTheInput()
    {
        // A second under the per-input timeout of the suite's runs, so a thread left running is named here.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (inputWallSeconds() - 1);
        // The poll is the harness's, not the input's work.
        const CpuLimitPaused paused;

        for (;;)
        {
            const auto left = startedMeanwhile();
            if (left.isEmpty())
                return;

            if (std::chrono::steady_clock::now() > deadline)
            {
                std::fprintf (stderr, "==%d== a thread started by this input is still running: %s\n", (int) getpid(),
                              left.toRawUTF8());
                std::abort();
            }

            std::this_thread::yield();
        }
    }

private:
    juce::String startedMeanwhile() const
    {
        juce::StringArray names;
        for (const auto& id : threadIds())
            if (before.count (id) == 0)
                names.add (id + " (" + juce::File ("/proc/self/task/" + id + "/comm").loadFileAsString().trim() + ")");
        return names.joinIntoString (", ");
    }

    std::set<juce::String> before;

    JUCE_DECLARE_NON_COPYABLE (NoThreadOutlivesTheInput)
};

inline void writeInput (const juce::File& file, const uint8_t* data, size_t size)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data, size);
}
} // namespace fuzzsupport
