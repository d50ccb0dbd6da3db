#include "Analysis/HelperThreads.h"
#include "Analysis/OnnxRuntime.h"
#include "Analysis/WaveformCache.h"
#include "Platform/System/LibraryPin.h"
#include "Platform/System/ProcessThreads.h"
#include "Platform/System/StoppedWork.h"
#include "Support/HangBound.h"
#include "Support/ProcessThreads.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using systeminfo::processthreads::AtExit;
using systeminfo::processthreads::AtFork;
using systeminfo::processthreads::Rule;
namespace rules = systeminfo::processthreads::rules;

/** What a process thread does in the process that makes it work, told by the work itself, the exit's handlers and
    the exit's wait. Never destroyed: the threads and the exit's handlers use it after the statics have gone. */
struct Work
{
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false, released = false;
    const Rule* rule = nullptr;
    std::atomic<bool> ended { false }, behindRan { false }, childsExitWaitedForTheParentsWork { false };
    std::atomic<long> exitingThread { 0 };
    std::atomic<int> pinsBefore { -1 }, pinsAsItRan { -1 };
};
Work& work = *new Work();

/** The held work of a thread of the kind: it runs until released, then once the exit sleeps waiting for it (it never
    does when nothing waits), and then uses JUCE's statics, which the exit destroys after its waits. */
void holdThenEnd()
{
    work.pinsAsItRan = systeminfo::libraryPinsAsked();
    {
        std::unique_lock<std::mutex> lock (work.mutex);
        work.running = true;
        work.changed.notify_all();
        work.changed.wait (lock, [] { return work.released; });
    }
    const auto giveUp = std::chrono::steady_clock::now() + testsupport::watchdogBound;
    while (! testsupport::isInAFutexWait (work.exitingThread.load()) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    work.ended = juce::parseXML ("<work state=\"ended\"/>") != nullptr;
}

bool waitUntilRunning()
{
    std::unique_lock<std::mutex> lock (work.mutex);
    return work.changed.wait_for (lock, testsupport::watchdogBound, [] { return work.running; });
}

/** Called as the exit has closed a kind and waits for it: lets the held work of the kind under test go. */
void exitWaits (const Rule& rule)
{
    if (&rule != work.rule)
        return;
    work.exitingThread = static_cast<long> (::syscall (SYS_gettid));
    const std::lock_guard<std::mutex> lock (work.mutex);
    work.released = true;
    work.changed.notify_all();
}

/** A clip whose first read is the held work. */
class HeldClip final : public juce::AudioFormatReader
{
public:
    HeldClip() : juce::AudioFormatReader (nullptr, "held")
    {
        sampleRate = 48000.0;
        numChannels = 1;
        lengthInSamples = 480000;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64, int num) override
    {
        if (! first.exchange (true))
            holdThenEnd();
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                std::fill_n (reinterpret_cast<float*> (dest[c]) + offset, num, 0.0f);
        return true;
    }

private:
    std::atomic<bool> first { false };
};

/** A kind of process thread, as its owner makes it work. */
struct Kind
{
    const char* what;
    const Rule& rule;
    /** Starts the held work on a thread of the kind; false when it did not begin. */
    bool (*startHeld)();
    /** Hands more work to the kind behind the held work, where it takes any. */
    void (*handBehind)();
    /** In a forked child: uses the kind, as the child's own; false when that failed. */
    bool (*useInChild)();
};

template <bool (*start)(), void (*post) (std::function<void()>)>
Kind jobThread (const char* what, const Rule& rule)
{
    return { what, rule,
             []
             {
                 if (! start())
                     return false;
                 post ([] { holdThenEnd(); });
                 return waitUntilRunning();
             },
             [] { post ([] { work.behindRan = true; }); },
             []
             {
                 std::atomic<bool> ran { false };
                 if (! start())
                     return false;
                 post ([&ran] { ran = true; });
                 while (! ran)
                     std::this_thread::yield(); // the child's alarm bounds it
                 return true;
             } };
}

void postToSampler (std::function<void()> job) { systeminfo::samplerloads::post (std::move (job)); }

bool runParallelWork()
{
    std::atomic<bool> ran { false };
    helperthreads::Offer offer (1, [&ran] { ran = true; });
    while (! ran)
        std::this_thread::yield(); // the child's alarm bounds it
    return true;
}

const Kind kinds[] = {
    jobThread<systeminfo::stoppedwork::start, systeminfo::stoppedwork::post> ("the thread for stopped work", rules::stoppedWork),
    jobThread<systeminfo::threadstarts::start, systeminfo::threadstarts::post> ("the thread that starts threads", rules::threadStarts),
    jobThread<systeminfo::logwrites::start, systeminfo::logwrites::post> ("the log's thread", rules::logWrites),
    jobThread<systeminfo::folderwatch::start, systeminfo::folderwatch::post> ("the watch thread", rules::folderWatch),
    jobThread<systeminfo::samplerloads::start, postToSampler> ("the sampler's thread", rules::samplerLoads),
    { "an analysis helper", rules::analysisHelpers,
      []
      {
          std::thread ([]
                       {
                           const helperthreads::Offer offer (1, [] { holdThenEnd(); });
                           for (;;)
                               ::pause();
                       })
              .detach();
          return waitUntilRunning();
      },
      [] {}, runParallelWork },
    { "the runtime's preparation", rules::runtimeWork,
      []
      {
          ScopedSharedSessionHooks::Hooks hooks;
          hooks.preparing = [] { holdThenEnd(); };
          static const auto* const held = new ScopedSharedSessionHooks (std::move (hooks));
          juce::ignoreUnused (held);
          if (! initOnnxRuntime (CORVEL_ORT_BUILD_COPY))
              return false;
          work.pinsBefore = systeminfo::libraryPinsAsked();
          std::thread ([] { (void) waitForOnnxRuntime ({}); }).detach();
          return waitUntilRunning();
      },
      [] {},
      []
      {
          // Ends at once with its reason, never waiting for the parent's preparation.
          return ! waitForOnnxRuntime ({}) && whyOnnxRuntimeIsUnavailable().find ("forked") != std::string::npos;
      } },
    { "a waveform worker", rules::waveform,
      []
      {
          auto* cache = new WaveformCache (true, [] (const juce::String&) { return std::make_unique<HeldClip>(); });
          static auto* source = new std::shared_ptr<corvel::waveform::Source> (cache->getFileSource ("/held/take.wav"));
          (*source)->setActive (+1);
          return waitUntilRunning();
      },
      [] {}, [] { return true; } },
};

enum class Event
{
    forkThenChildExits,
    exitFromMain,
    exitFromAnotherThread,
    unload
};

const char* describe (Event e)
{
    switch (e)
    {
        case Event::forkThenChildExits: return "a fork, the child using the kind and exiting";
        case Event::exitFromMain: return "an exit from main";
        case Event::exitFromAnotherThread: return "an exit called on another thread";
        case Event::unload: return "an unload of the library while the thread works";
    }
    return "";
}

const Kind* tried = nullptr;

/** Registered before anything of the kind is made, so it runs at the very end of the exit: 3 when the exit never
    waited for a kind it waits for, 4 when it ended before the work it waited for, 5 when work handed over behind ran,
    6 when it waited for a kind whose work goes on through the exit, 7 when a forked child's exit waited for its
    parent's work. */
void checkAtTheEndOfTheExit()
{
    if (work.childsExitWaitedForTheParentsWork)
        std::_Exit (7);
    if (tried == nullptr)
        return;
    const std::lock_guard<std::mutex> lock (work.mutex);
    if (tried->rule.atExit == AtExit::runsOn)
    {
        if (work.released)
            std::_Exit (6);
        return;
    }
    if (! work.released)
        std::_Exit (3);
    if (! work.ended)
        std::_Exit (4);
    if (work.behindRan)
        std::_Exit (5);
}

/** In a fresh process: makes a thread of the kind work, then lets `event` come. Exits 0 when the kind kept its
    rules (see checkAtTheEndOfTheExit for the rest). */
void tryKind (const Kind& kind, Event event)
{
    testsupport::endChildWithinBound();
    tried = &kind;
    work.rule = &kind.rule;
    if (std::atexit (checkAtTheEndOfTheExit) != 0)
        std::_Exit (2);
    systeminfo::processthreads::setExitWaitHook (exitWaits);
    if (work.pinsBefore < 0)
        work.pinsBefore = systeminfo::libraryPinsAsked();
    if (! kind.startHeld())
        std::_Exit (2);
    kind.handBehind();

    switch (event)
    {
        case Event::forkThenChildExits:
        {
            const pid_t child = ::fork();
            if (child < 0)
                std::_Exit (2);
            if (child == 0)
            {
                // The parent's work is held for ever: a child that waited for it would never end (its own alarm,
                // as a fork keeps none, ends it then).
                testsupport::endChildWithinBound();
                systeminfo::processthreads::setExitWaitHook ([] (const Rule& rule)
                                                             {
                                                                 if (&rule == work.rule && rule.atFork == AtFork::noneInChild)
                                                                     work.childsExitWaitedForTheParentsWork = true;
                                                             });
                tried = nullptr;
                if (! kind.useInChild())
                    std::_Exit (8);
                std::exit (0);
            }
            int status = 0;
            if (::waitpid (child, &status, 0) != child)
                std::_Exit (2);
            std::_Exit (WIFEXITED (status) ? WEXITSTATUS (status) : 100 + (WIFSIGNALED (status) ? WTERMSIG (status) : 0));
        }
        case Event::exitFromMain:
            std::exit (0);
        case Event::exitFromAnotherThread:
            std::thread ([] { std::exit (0); }).detach();
            for (;;)
                ::pause();
        case Event::unload:
            // The host's last dlclose may come now: the library that holds the thread's code was kept loaded before
            // the thread ran any of it.
            std::_Exit (work.pinsAsItRan > work.pinsBefore ? 0 : 9);
    }
}
} // namespace

// Each process thread carried its own rules for a fork, the exit and an unload, and some had none: a forked child's
// sampler never loaded, its analyses waited for ever for a preparation only its parent ran, and the exit did not
// wait for the watch thread's read while it destroyed JUCE's statics.
TEST (ProcessThreads, EveryKindKeepsItsRulesThroughAForkAnExitFromAnyThreadAndAnUnload)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    for (const auto& kind : kinds)
    {
        for (const auto event : { Event::forkThenChildExits, Event::exitFromMain, Event::exitFromAnotherThread, Event::unload })
        {
            SCOPED_TRACE (std::string (kind.what) + ", " + describe (event));
            EXPECT_EXIT (tryKind (kind, event), ::testing::ExitedWithCode (0), "");
        }
    }
}
