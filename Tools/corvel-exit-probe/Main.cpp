// corvel-exit-probe <delay-ms> [load|preparation|stage|exit [on-thread]|making|making-prepared|making-held]: makes a
// capture-mode instance under a fresh HOME, starts the analysis of a short clip and waits, however long it takes, until
// the process's first network load has begun (load, the default) or the runtime's preparation before it has
// (preparation, stage, exit). For a load or a stage it then waits <delay-ms> more, while the preparation and the load
// go on on their own, destroys the instance and returns from main while they may still run, so that the process exits
// as a host does. A held preparation (preparation) is held until the instance has gone, then goes on while main waits
// <delay-ms> and returns. With exit, the runtime's environment is made on the host's thread first, as an exit in the
// middle of the preparation finds it, and the first of the preparation and the loads to run on another thread (not one
// the host's thread waits for as it starts the runtime) is held until the process's exit begins to
// wait for it; when no such wait comes, until the exit has destroyed everything made after the probe began (a handler
// registered first lets it go then and waits for it to end). With on-thread, JUCE, the runtime and the instance are
// made, driven and destroyed on a thread of the probe's own (as some hosts do); the main thread, which exits, touches
// none of them. The host's thread never holds itself. Prints "began" once it saw the stage begin.
// The making modes exit while a thread of the probe's own makes the process's first instance (JUCE, the instance and
// its preparation to play, which starts the runtime): the main thread returns <delay-ms> after the making began
// (making) or after the runtime's preparation began (making-prepared); with making-held the preparation is held until
// the exit begins to wait for it, or until the end of the exit as above, and main returns at once; then the rest of the
// making is held the same way, until the exit begins to wait for the host's calls under way. The making thread
// keeps what it made and stays until the process ends. Prints "began" once it saw that moment, then whether the
// making had ended when main returned; exit 3 when the making ended before the preparation began. Prints when the
// exit ended before the making did.
// With bundle-making, the built bundle is loaded through JUCE's VST3 hosting on a thread of the probe's own, which
// makes the process's first instance there and prepares it to play (which loads the runtime and waits for its
// preparation); main returns <delay-ms> after the runtime's preparation began (its thread seen). The last exit handler prints the lines
// the plug-in logged about the runtime, and says when the exit ended while a preparation or a network load of the
// runtime still ran. With exit-on-thread, the process exits through exit() called on a thread of the probe's own
// where main would return, main waiting meanwhile.
// Exit 0 when all of that went through; 2 for bad arguments or a missing runtime; 77 (bundle-making) for a crash after
// an exit that met a thread still loading the runtime's library (its own initialisers running as the exit destroyed
// what they had made: the known window of docs/threads-and-exit.md). Any other crash at exit shows as a signal.
#include "Analysis/OnnxRuntime.h"
#include "Core/PluginProcessor.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Playback/NonAraGlobalState.h"
#include "Platform/System/HostCalls.h"
#include "Platform/System/ThreadNames.h"
#include "Support/TestAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
/** Loads of the runtime's library under way, on any thread; whether the exit has begun; whether a load ran while it
    had. */
std::atomic<int> runtimeLibraryLoads { 0 };
std::atomic<bool> exitBegun { false }, loadMetTheExit { false };

/** Said where main returns or calls for the exit. */
void exitBegins()
{
    exitBegun = true;
    if (runtimeLibraryLoads.load() > 0)
        loadMetTheExit = true;
}

void onCrash (int signal)
{
    if (loadMetTheExit.load())
    {
        static const char line[] = "crashed after an exit that met the runtime's library still being loaded\n";
        (void) ! ::write (STDOUT_FILENO, line, sizeof (line) - 1);
        ::_exit (77);
    }
    ::raise (signal); // the default action, restored as the handler was called
}

constexpr double rate = 48000.0;
constexpr double clipSeconds = 4.0;
constexpr int blockSize = 512;

std::vector<float> tone()
{
    std::vector<float> samples ((size_t) (rate * clipSeconds));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * (float) std::sin (6.283185307179586 * 440.0 * (double) i / rate);
    return samples;
}

/** Where the probe's stage has got to, told by the hooks on the analysis threads and the exit. */
struct Stage
{
    /** The work the exit stage holds: the runtime's preparation, or the first load when the runtime was prepared on
        the host's thread as it was started (which cannot hold itself). */
    enum class Held
    {
        none,
        preparation,
        load
    };

    std::mutex mutex;
    std::condition_variable changed;
    bool began = false, released = false;
    Held held = Held::none;
    std::thread::id host;
    /** While the host's thread starts the runtime: a preparation it waits for is its own, never held. */
    std::atomic<bool> hostStartsRuntime { false };
    /** The making modes: the making thread has begun to make the instance, and has made it. */
    bool making = false;
    std::atomic<bool> made { false };
    bool holdsMaking = false, makingHeld = false, makingReleased = false;

    bool isHosts() const { return std::this_thread::get_id() == host || hostStartsRuntime.load(); }

    void begin (bool holdUntilReleased)
    {
        std::unique_lock<std::mutex> lock (mutex);
        began = true;
        changed.notify_all();
        if (holdUntilReleased && ! isHosts())
            changed.wait (lock, [this] { return released; });
    }

    /** Holds the first of the preparation and the loads that runs on a thread other than the host's. */
    void holdFirst (Held work)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (held != Held::none || isHosts())
                return;
            held = work;
        }
        begin (true);
    }

    void release()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            released = true;
        }
        changed.notify_all();
    }

    bool hasBegun()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return began;
    }

    void beginMaking()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        making = true;
        changed.notify_all();
    }

    /** Waits, however long it takes, until the making or the preparation has begun, or the making has ended; whether
        it began. */
    bool waitUntilBegun (bool preparation)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this, preparation] { return (preparation ? began : making) || made; });
        return preparation ? began : making;
    }

    /** making-held: the making, its runtime started, waits here until the exit begins to wait for it (or, when no
        such wait comes, until the end of the exit). */
    void holdMaking()
    {
        std::unique_lock<std::mutex> lock (mutex);
        makingHeld = true;
        changed.wait (lock, [this] { return makingReleased; });
    }

    /** Lets the held making go; whether it was held and had not been let go yet. */
    bool releaseMaking()
    {
        bool wasHeld = false;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            wasHeld = makingHeld && ! makingReleased;
            makingReleased = true;
        }
        changed.notify_all();
        return wasHeld;
    }

    void waitUntilMade()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return made.load(); });
    }

    void endMaking()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        made = true;
        changed.notify_all();
    }

    /** Lets the held work go and waits for it to end (the preparation and the loads each run on a thread of their own). */
    void releaseAndWait()
    {
        release();
        waitForSharedSessionLoads();
    }
};

// Never destroyed: the hooks run on analysis threads and in the exit.
Stage& stage = *new Stage();
bool exitsOnThread = false;
std::atomic<bool> loadBegan { false };

/** Registered before the runtime is loaded, so that it runs after the exit has destroyed what was made since. */
void releaseAtTheEndOfTheExit()
{
    bool unwaited = false;
    {
        const std::lock_guard<std::mutex> lock (stage.mutex);
        unwaited = stage.held != Stage::Held::none && ! stage.released;
    }
    if (unwaited)
        std::printf ("the exit never waited for the held work\n");
    stage.releaseAndWait();
}

enum class Mode
{
    load,
    preparation,
    wholeStage,
    exit,
    making,
    makingPrepared,
    makingHeld,
    bundleMaking
};

bool isMaking (Mode mode) { return mode == Mode::making || mode == Mode::makingPrepared || mode == Mode::makingHeld; }

/** Ends the process through exit() on a thread of its own; the calling thread waits meanwhile, holding nothing. */
[[noreturn]] void exitOnAnotherThread (int result)
{
    std::fflush (stdout);
    std::thread ([result] { std::exit (result); }).detach();
    for (;;)
        ::pause();
}

/** A fresh HOME for the instance's settings, logs and captures. */
juce::File makeHome()
{
    const auto home = juce::File::createTempFile ("corvel-exit-probe");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    return home;
}

// The making modes' HOME, removed by the last exit handler: the making thread may write there until the process ends.
std::string* madeHome = nullptr;

void removeMadeHome()
{
    if (stage.releaseMaking())
    {
        std::printf ("the exit never waited for the making\n");
        stage.waitUntilMade();
    }
    if (! stage.made)
        std::printf ("the exit ended while the instance was being made\n");
    std::error_code ignored;
    std::filesystem::remove_all (*madeHome, ignored);
}

/** The threads of the process whose name is `name`. Plain system calls: it runs after the statics have gone. */
int threadsNamed (const char* name)
{
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task", error))
    {
        std::ifstream comm (task.path() / "comm");
        std::string line;
        if (std::getline (comm, line) && line == name)
            ++count;
    }
    return count;
}

/** bundle-making: removes the HOME after printing what the plug-in logged about the runtime, and says whether the
    runtime's work (its preparation and the network loads run on threads of that name) outlived the exit. */
void endBundleMaking()
{
    if (threadsNamed (systeminfo::threadnames::networkLoad) > 0)
        std::printf ("the exit ended while the runtime's preparation or a network load ran\n");
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (*madeHome, error))
    {
        if (entry.path().extension() != ".log")
            continue;
        std::ifstream log (entry.path());
        for (std::string line; std::getline (log, line);)
            if (line.find ("ONNX Runtime") != std::string::npos)
                std::printf ("plug-in log: %s\n", line.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all (*madeHome, ignored);
}

/** What the bundle's making thread has got to. */
struct BundleMaking
{
    std::mutex mutex;
    std::condition_variable changed;
    bool preparing = false, failed = false;
    std::atomic<bool> prepared { false };
};

// Never destroyed: the making thread stays until the process ends.
BundleMaking& bundleMaking = *new BundleMaking();

/** The bundle's making thread: JUCE (the probe's own, as a host's), the bundle's module loaded, its first instance
    made and prepared to play, all kept until the process ends. */
void loadBundleAndStay()
{
    const auto tell = [] (bool failed)
    {
        const std::lock_guard<std::mutex> lock (bundleMaking.mutex);
        (failed ? bundleMaking.failed : bundleMaking.preparing) = true;
        bundleMaking.changed.notify_all();
    };
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
    auto* format = new juce::VST3PluginFormat();
    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile (types, CORVEL_VST3_BUNDLE);
    juce::String error;
    auto* instance = types.size() == 1 ? format->createInstanceFromDescription (*types[0], rate, blockSize, error).release()
                                       : nullptr;
    if (instance == nullptr)
    {
        std::printf ("the bundle's instance was not made: %s\n", error.toRawUTF8());
        tell (true);
        return;
    }
    tell (false);
    instance->prepareToPlay (rate, blockSize);
    bundleMaking.prepared = true;
    std::unique_lock<std::mutex> lock (bundleMaking.mutex);
    bundleMaking.changed.wait (lock, [] { return false; });
}

/** Main's side of bundle-making: returns <delay-ms> after the runtime's preparation, which the instance's preparation
    to play starts once it has loaded the runtime, began (seen as its thread; or once the preparation to play ended,
    which says whether it saw the thread). */
int exitWhileTheBundlesInstanceIsPrepared (int delayMs)
{
    std::thread (loadBundleAndStay).detach();
    {
        std::unique_lock<std::mutex> lock (bundleMaking.mutex);
        bundleMaking.changed.wait (lock, [] { return bundleMaking.preparing || bundleMaking.failed; });
        if (bundleMaking.failed)
            return 2;
    }
    // The plug-in's library holds the runtime's preparation: seen only from outside, as the thread it runs on.
    while (threadsNamed (systeminfo::threadnames::networkLoad) == 0 && ! bundleMaking.prepared)
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    if (bundleMaking.prepared)
        std::printf ("the preparation to play ended before the runtime's preparation was seen\n");
    std::printf ("began\n");
    std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
    std::printf ("exits\n");
    std::fflush (stdout);
    exitBegins();
    return 0;
}

/** The making thread: JUCE, the instance and its state for playing (which starts the runtime), kept until the process
    ends. */
void makeInstanceAndStay()
{
    {
        const std::lock_guard<std::mutex> lock (stage.mutex);
        stage.host = std::this_thread::get_id();
    }
    {
        // In a host, JUCE is started and the runtime loaded inside the plug-in's own calls, which the exit waits for;
        // here the probe's making does both itself, as one such call.
        const systeminfo::hostcalls::UnderWay making;
        // Never destroyed: the process ends with them.
        static auto* gui = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (gui);
        stage.beginMaking();
        // The runtime beside the plug-in, which the instance's state starts, is the build's copy here.
        if (initOnnxRuntime (CORVEL_ORT_BUILD_COPY))
        {
            if (stage.holdsMaking)
                stage.holdMaking();
            static auto* processor = createPluginFilter();
            processor->prepareToPlay (rate, blockSize);
        }
        stage.endMaking();
    }
    std::unique_lock<std::mutex> lock (stage.mutex);
    stage.changed.wait (lock, [] { return false; });
}

/** Main's side of the making modes: returns, so that the process exits, at the moment asked for while the making
    thread makes the instance. */
int exitWhileAnotherThreadMakes (Mode mode, int delayMs)
{
    std::thread (makeInstanceAndStay).detach();
    if (! stage.waitUntilBegun (mode != Mode::making))
    {
        std::printf ("the making ended before the preparation began\n");
        return 3;
    }
    std::printf ("began\n");
    if (mode != Mode::makingHeld)
        std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
    std::printf ("exits; the instance made: %s\n", stage.made ? "yes" : "no");
    std::fflush (stdout);
    return 0;
}

/** The host's side: everything of JUCE, the runtime and the instance, on the calling thread. */
int runHost (Mode mode, int delayMs)
{
    const auto home = makeHome();
    {
        juce::ScopedJuceInitialiser_GUI gui;
        stage.hostStartsRuntime = true;
        const bool started = initOnnxRuntime (CORVEL_ORT_BUILD_COPY);
        stage.hostStartsRuntime = false;
        if (! started)
            return 2;
        // As an exit in the middle of the preparation finds it: the runtime has made its environment, and with it
        // statics of its own.
        if (mode == Mode::exit)
            (void) getOrtEnvironment();
        auto processor = std::make_unique<CorvelPluginProcessor>();
        processor->prepareToPlay (rate, blockSize);
        auto* state = dynamic_cast<NonAraGlobalState*> (processor->getNonAraGlobalState());
        if (state == nullptr)
            return 2;
        const auto folder = state->settings.GetCaptureFolder();
        folder.createDirectory();
        if (! testsupport::writeMonoWav (folder.getChildFile ("probe.wav"), tone(), rate).existsAsFile())
            return 2;

        const juce::String track = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
        processor->getCaptureRenderer()->setEditingTrackKey (track);
        state->addTrack (track);
        state->addClip (track, "probe.wav", 0.0, clipSeconds);
        state->pitchModel.RequestNotes (track);

        // The load is the first of the process: wait until it has begun, however busy the machine (the test that
        // runs the probe bounds it as a whole).
        while (! stage.hasBegun())
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            state->getAnalysis().poll();
        }
        std::printf ("began\n");
        if (mode == Mode::load || mode == Mode::wholeStage)
            std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
        processor.reset();
        std::printf ("destroyed; load running: %s%s\n", isSharedSessionLoading() ? "yes" : "no",
                     mode != Mode::load ? (loadBegan ? "; a load began" : "; no load began") : "");
        std::fflush (stdout);
        if (mode == Mode::preparation)
        {
            stage.release();
            std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
        }
    }
    home.deleteRecursively();
    return 0;
}
} // namespace

// Every library the process loads, the bundle's plug-in included (the probe exports this to it), is loaded through here.
extern "C" void* dlopen (const char* file, int flags)
{
    using Open = void* (*) (const char*, int);
    static const auto next = reinterpret_cast<Open> (::dlsym (RTLD_NEXT, "dlopen"));
    const bool runtime = file != nullptr && std::strstr (file, "onnxruntime") != nullptr;
    if (runtime)
    {
        ++runtimeLibraryLoads;
        if (exitBegun.load())
            loadMetTheExit = true;
    }
    void* const handle = next != nullptr ? next (file, flags) : nullptr;
    if (runtime)
    {
        if (exitBegun.load())
            loadMetTheExit = true;
        --runtimeLibraryLoads;
    }
    return handle;
}

int main (int argc, char** argv)
{
    for (const int crash : { SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE })
    {
        struct sigaction action {};
        action.sa_handler = onCrash;
        action.sa_flags = static_cast<int> (SA_RESETHAND);
        ::sigaction (crash, &action, nullptr);
    }

    const char* const modes[] = { "load", "preparation", "stage", "exit", "making", "making-prepared", "making-held", "bundle-making" };
    auto mode = Mode::load;
    bool known = argc < 3;
    for (size_t i = 0; ! known && i < std::size (modes); ++i)
        if (std::strcmp (argv[2], modes[i]) == 0)
        {
            mode = static_cast<Mode> (i);
            known = true;
        }
    const bool onThread = argc == 4 && std::strcmp (argv[3], "on-thread") == 0;
    exitsOnThread = argc == 4 && std::strcmp (argv[3], "exit-on-thread") == 0;
    int delayMs = -1;
    if (argc >= 2)
    {
        // The whole argument, digits only, at most a minute.
        const char* const text = argv[1];
        const char* const end = text + std::strlen (text);
        const auto parsed = std::from_chars (text, end, delayMs);
        if (parsed.ec != std::errc() || parsed.ptr != end || text == end || text[0] == '-' || delayMs > 60000)
            delayMs = -1;
    }
    if (argc < 2 || argc > 4 || delayMs < 0 || ! known || (argc == 4 && ! onThread && ! exitsOnThread))
    {
        std::fputs ("usage: corvel-exit-probe <delay-ms> [load|preparation|stage|exit|making|making-prepared|making-held|"
                    "bundle-making [on-thread|exit-on-thread]]\n", stderr);
        return 2;
    }
    if (mode == Mode::bundleMaking)
    {
        madeHome = new std::string (makeHome().getFullPathName().toStdString());
        if (onThread || std::atexit (endBundleMaking) != 0)
            return 2;
        const int result = exitWhileTheBundlesInstanceIsPrepared (delayMs);
        if (exitsOnThread)
            exitOnAnotherThread (result);
        return result;
    }
    if (isMaking (mode))
    {
        madeHome = new std::string (makeHome().getFullPathName().toStdString());
        // Runs after every exit handler registered from here on.
        if (std::atexit (removeMadeHome) != 0)
            return 2;
    }
    ScopedSharedSessionHooks::Hooks hooks;
    if (mode == Mode::load)
        hooks.loading = [] { stage.begin (false); };
    else if (mode == Mode::exit || mode == Mode::makingHeld)
    {
        hooks.preparing = [] { stage.holdFirst (Stage::Held::preparation); };
        hooks.loading = [] { loadBegan = true; stage.holdFirst (Stage::Held::load); };
        hooks.exitWaits = [] { stage.release(); };
        if (mode == Mode::makingHeld)
        {
            stage.holdsMaking = true;
            systeminfo::hostcalls::setExitWaitHook ([] { stage.releaseMaking(); });
        }
        if (std::atexit (releaseAtTheEndOfTheExit) != 0)
            return 2;
    }
    else
    {
        hooks.preparing = [mode] { stage.begin (mode == Mode::preparation); };
        hooks.loading = [] { loadBegan = true; };
    }
    // Never destroyed: the hooks may run while the process exits.
    static const auto* const scopedHooks = new ScopedSharedSessionHooks (std::move (hooks));
    juce::ignoreUnused (scopedHooks);

    int result = 2;
    if (isMaking (mode))
        result = onThread ? 2 : exitWhileAnotherThreadMakes (mode, delayMs);
    else if (onThread)
        std::thread ([&result, mode, delayMs]
                     {
                         {
                             const std::lock_guard<std::mutex> lock (stage.mutex);
                             stage.host = std::this_thread::get_id();
                         }
                         result = runHost (mode, delayMs);
                     })
            .join();
    else
    {
        {
            const std::lock_guard<std::mutex> lock (stage.mutex);
            stage.host = std::this_thread::get_id();
        }
        result = runHost (mode, delayMs);
    }
    if (exitsOnThread)
        exitOnAnotherThread (result);
    return result;
}
