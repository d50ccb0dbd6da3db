// corvel-exit-probe <delay-ms> [load|preparation|stage [on-thread]]: makes a capture-mode instance under a fresh HOME,
// starts the analysis of a short clip and waits, however long it takes, until the process's first network load has
// begun (load, the default) or the runtime's preparation before it has (preparation, stage). For a load or a stage it
// then waits <delay-ms> more, while the preparation and the load go on on their own, destroys the instance and returns
// from main while they may still run, so that the process exits as a host does. A held preparation (preparation) is
// held until the instance has gone, then goes on while main waits <delay-ms> and returns. With on-thread, the runtime
// is loaded and the instance made on a thread of the probe's own (as some hosts do), not on the main thread that
// exits. Prints "began" once it saw the stage begin. Exit 0 when all of that went through; 2 for bad arguments or a
// missing runtime. A crash at exit shows as a signal.
#include "Analysis/OnnxRuntime.h"
#include "Core/PluginProcessor.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Playback/NonAraGlobalState.h"
#include "Support/TestAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace
{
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

/** Where the probe's stage has got to, told by the hooks on the analysis threads. */
struct Stage
{
    std::mutex mutex;
    std::condition_variable changed;
    bool began = false, released = false;

    void begin (bool holdUntilReleased)
    {
        std::unique_lock<std::mutex> lock (mutex);
        began = true;
        changed.notify_all();
        if (holdUntilReleased)
            changed.wait (lock, [this] { return released; });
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
};
} // namespace

int main (int argc, char** argv)
{
    const bool preparation = argc >= 3 && std::strcmp (argv[2], "preparation") == 0;
    const bool wholeStage = argc >= 3 && std::strcmp (argv[2], "stage") == 0;
    const bool onThread = argc == 4 && std::strcmp (argv[3], "on-thread") == 0;
    if (argc < 2 || argc > 4 || (argc >= 3 && ! preparation && ! wholeStage && std::strcmp (argv[2], "load") != 0)
        || (argc == 4 && ! onThread))
    {
        std::fputs ("usage: corvel-exit-probe <delay-ms> [load|preparation|stage [on-thread]]\n", stderr);
        return 2;
    }
    const int delayMs = std::atoi (argv[1]);
    // Outlives main's objects: a hook may still run on an analysis thread while the process exits.
    static Stage stage;
    static std::atomic<bool> loadBegan { false };
    ScopedSharedSessionHooks::Hooks hooks;
    if (preparation || wholeStage)
    {
        hooks.preparing = [preparation] { stage.begin (preparation); };
        hooks.loading = [] { loadBegan = true; };
    }
    else
        hooks.loading = [] { stage.begin (false); };
    const ScopedSharedSessionHooks scopedHooks (std::move (hooks));

    const auto home = juce::File::createTempFile ("corvel-exit-probe");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    {
        juce::ScopedJuceInitialiser_GUI gui;
        std::unique_ptr<CorvelPluginProcessor> processor;
        NonAraGlobalState* state = nullptr;
        const auto make = [&processor, &state]
        {
            if (! initOnnxRuntime (CORVEL_ORT_BUILD_COPY))
                return;
            processor = std::make_unique<CorvelPluginProcessor>();
            processor->prepareToPlay (rate, blockSize);
            state = dynamic_cast<NonAraGlobalState*> (processor->getNonAraGlobalState());
        };
        if (onThread)
            std::thread (make).join();
        else
            make();
        if (processor == nullptr || state == nullptr)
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
        if (! preparation)
            std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
        processor.reset();
        std::printf ("destroyed; load running: %s%s\n", isSharedSessionLoading() ? "yes" : "no",
                     preparation || wholeStage ? (loadBegan ? "; a load began" : "; no load began") : "");
        std::fflush (stdout);
        if (preparation)
        {
            stage.release();
            std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
        }
    }
    home.deleteRecursively();
    return 0;
}
