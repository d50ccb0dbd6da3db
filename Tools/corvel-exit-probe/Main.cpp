// corvel-exit-probe <delay-ms>: makes a capture-mode instance under a fresh HOME, starts the analysis of a short
// clip, waits until the process's first network load has begun, waits <delay-ms> more, destroys the instance and
// returns from main while the load may still run, so that the process exits as a host does. Exit 0 when all of that
// went through; 2 for bad arguments or a missing runtime, 3 when no load began. A crash at exit shows as a signal.
#include "Analysis/OnnxRuntime.h"
#include "Core/PluginProcessor.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Playback/NonAraGlobalState.h"
#include "Support/TestAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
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
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs ("usage: corvel-exit-probe <delay-ms>\n", stderr);
        return 2;
    }
    const int delayMs = std::atoi (argv[1]);

    const auto home = juce::File::createTempFile ("corvel-exit-probe");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        if (! initOnnxRuntime (CORVEL_ORT_BUILD_COPY))
            return 2;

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

        // The load is the first of the process: wait until it has begun (a generous bound, for a failure only).
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (120);
        while (! isSharedSessionLoading() && std::chrono::steady_clock::now() < giveUp)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            state->getAnalysis().poll();
        }
        if (! isSharedSessionLoading())
            status = 3;
        std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
        processor.reset();
        std::printf ("destroyed; load running: %s\n", isSharedSessionLoading() ? "yes" : "no");
        std::fflush (stdout);
    }
    home.deleteRecursively();
    return status;
}
