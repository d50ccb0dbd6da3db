// Capture mode: how long a state restore and closing the plug-in hold the message thread while the spectrogram
// of a 30-minute clip runs. The spectrogram is started, left running for the given time (reading, the transform,
// the rendering of the bands, the image) and then the state is restored (an empty state in place of the clip)
// or the plug-in closed; the time measured is that of the restore or of the close alone.
#include <benchmark/benchmark.h>

#include "Core/PluginProcessor.h"
#include "Playback/NonAraGlobalState.h"
#include "TemporaryHome.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>

namespace
{
constexpr double clipRate = 48000.0;
constexpr int clipMinutes = 30;

/** A capture folder with one 30-minute mono clip, written once for all runs. */
struct LongClipFolder
{
    TemporaryHome home;
    juce::File folder = home.home.getChildFile ("captures");
    bool ok = false;

    LongClipFolder()
    {
        folder.createDirectory();
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (folder.getChildFile ("long.wav"));
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), clipRate, 1, 16, {}, 0));
        if (writer == nullptr)
            return;
        stream.release();

        juce::AudioBuffer<float> block (1, 65536);
        const auto total = static_cast<juce::int64> (clipRate * 60.0 * clipMinutes);
        for (juce::int64 done = 0; done < total; done += block.getNumSamples())
        {
            const int n = static_cast<int> (std::min<juce::int64> (block.getNumSamples(), total - done));
            for (int i = 0; i < n; ++i)
            {
                const double t = static_cast<double> (done + i) / clipRate;
                block.setSample (0, i, 0.3f * static_cast<float> (std::sin (6.283185307179586 * (220.0 + 40.0 * std::fmod (t, 5.0)) * t)));
            }
            ok = writer->writeFromAudioSampleBuffer (block, 0, n);
            if (! ok)
                return;
        }
    }

    static LongClipFolder& get()
    {
        static LongClipFolder folder;
        return folder;
    }
};

/** Arg 0: 0 restores a state, 1 closes the plug-in. Arg 1: how long the spectrogram runs before, in ms. */
void BM_CaptureStopWithLongSpectrogramRunning (benchmark::State& state)
{
    auto& clips = LongClipFolder::get();
    if (! clips.ok)
    {
        state.SkipWithError ("the clip could not be written");
        return;
    }

    const bool close = state.range (0) == 1;
    const auto runFor = std::chrono::milliseconds (state.range (1));
    double retired = 0;

    for (auto _ : state)
    {
        auto processor = std::make_unique<CorvelPluginProcessor>();
        auto owned = makeNonAraGlobalState();
        auto& capture = *owned;
        capture.settings.SetCaptureFolder (clips.folder.getFullPathName());
        processor->installNonAraGlobalState (std::move (owned));

        juce::MemoryBlock emptyState;
        processor->getStateInformation (emptyState);

        // The clip without the transcription a new clip asks for: only its spectrogram runs.
        capture.addTrack ("T");
        auto* callbacks = capture.pitchModel.callbacks;
        capture.pitchModel.callbacks = nullptr;
        capture.addClip ("T", "long.wav", 0.0, 60.0 * clipMinutes);
        capture.pitchModel.callbacks = callbacks;
        capture.requestSpectrogramForClip ("T", "long.wav");

        // The message thread goes on as a host's would, first until the spectrogram runs, then for the run time.
        const auto running = [&capture]
        { return capture.getAnalysis().getTaskLists().access ([] (auto& l) { return ! l.runningSpectrogramTasks.empty(); }); };
        const auto startBound = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (! running() && std::chrono::steady_clock::now() < startBound)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        if (! running())
        {
            state.SkipWithError ("the spectrogram did not start");
            return;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (static_cast<int> (runFor.count()));

        const auto start = std::chrono::steady_clock::now();
        if (close)
            processor.reset();
        else
            processor->setStateInformation (emptyState.getData(), static_cast<int> (emptyState.getSize()));
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());

        if (processor != nullptr)
        {
            retired = static_cast<double> (capture.getAnalysis().getRunner().getNumRetired());
            processor.reset();
        }
    }
    state.counters["retired_tasks"] = retired;
}
BENCHMARK (BM_CaptureStopWithLongSpectrogramRunning)
    ->ArgsProduct ({ { 0, 1 }, { 500, 3000, 6000, 9000, 12000 } })
    ->ArgNames ({ "close", "run_ms" })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
} // namespace
