// Capture mode: how long a state restore and closing the plug-in hold the message thread while the spectrogram
// of a 30-minute clip runs. The spectrogram is started, left running for the given time (reading, the transform,
// the rendering of the bands, the image) and then the state is restored (an empty state in place of the clip)
// or the plug-in closed; the time measured is that of the restore or of the close alone.
#include <benchmark/benchmark.h>

#include "Analysis/OnnxRuntime.h"
#include "Analysis/OvfProcessingAlgorithm.h"
#include "Analysis/ReaderAnalysisCallbacks.h"
#include "Core/PluginProcessor.h"
#include "Playback/NonAraGlobalState.h"
#include "TemporaryHome.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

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

/** A plug-in instance in capture mode whose track "T" has the long clip (added without the analyses a new clip
    asks for), and the state of the instance before the clip. */
struct LongClipInstance
{
    std::unique_ptr<CorvelPluginProcessor> processor = std::make_unique<CorvelPluginProcessor>();
    NonAraGlobalState& capture;
    juce::MemoryBlock emptyState;

    explicit LongClipInstance (LongClipFolder& clips) : capture (install (*processor, clips))
    {
        processor->getStateInformation (emptyState);
        capture.addTrack ("T");
        auto* callbacks = capture.pitchModel.callbacks;
        capture.pitchModel.callbacks = nullptr;
        capture.addClip ("T", "long.wav", 0.0, 60.0 * clipMinutes);
        capture.pitchModel.callbacks = callbacks;
    }

    static NonAraGlobalState& install (CorvelPluginProcessor& p, LongClipFolder& clips)
    {
        auto owned = makeNonAraGlobalState();
        auto& capture = *owned;
        capture.settings.SetCaptureFolder (clips.folder.getFullPathName());
        p.installNonAraGlobalState (std::move (owned));
        return capture;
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
        LongClipInstance instance (clips);
        auto& processor = instance.processor;
        auto& capture = instance.capture;
        const auto& emptyState = instance.emptyState;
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

//==============================================================================
// How long restoring a state, switching the track's algorithm and closing the plug-in hold the message thread
// while the 30-minute clip's transcription and spectrogram run, with the transcription in each of its stages: the
// network's load (the first in the process: the shared sessions are forgotten before each run), the network's
// run, the decoding of its output, and with the spectrogram's constant-Q pass alone. The stages are found by the
// times of one whole analysis of the clip, measured once with the same tuning setting as the task; each stop lands in
// the middle of its stage (the network run: two seconds into it). The tuning correction (its estimate and the pitch
// shift before the network) is off but in its own stage, where the stop lands in the pitch shift. Counters: the stop
// times' p50, p99 and max in ms.

/** Seconds from the transcription's start to the start of each stage, and the stages' lengths. */
struct StageClock
{
    double load = 0, beforeShift = 0, pitchShift = 0, beforeNetwork = 0, network = 0, decode = 0;
    bool ok = false;

    static const StageClock& get (const juce::File& clip, bool correctTuning)
    {
        if (correctTuning)
        {
            static const StageClock withTuning = measure (clip, true);
            return withTuning;
        }
        static const StageClock clock = measure (clip, false);
        return clock;
    }

    static StageClock measure (const juce::File& clip, bool correctTuning)
    {
        StageClock c;
        if (! initOnnxRuntime (CORVEL_ORT_BUILD_COPY))
            return c;
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (clip));
        if (reader == nullptr)
            return c;

        forgetSharedSessions();
        OvfProcessingAlgorithm algorithm;
        const auto loadStart = std::chrono::steady_clock::now();
        if (! algorithm.loadModel ("general"))
            return c;
        c.load = std::chrono::duration<double> (std::chrono::steady_clock::now() - loadStart).count();

        AnalysisStageTimes times;
        algorithm.setStageTimes (&times);
        ReaderAnalysisCallbacks callbacks (*reader);
        algorithm.process (callbacks, 0, reader->lengthInSamples, reader->sampleRate, static_cast<int> (reader->numChannels), nullptr, correctTuning);
        c.beforeShift = times.read + times.resample + times.gate + times.tuning;
        c.pitchShift = times.pitchShift;
        c.beforeNetwork = c.beforeShift + times.pitchShift;
        c.network = times.network;
        c.decode = times.decode;
        c.ok = c.network > 0 && (! correctTuning || c.pitchShift > 0);
        return c;
    }
};

enum class StopStage
{
    networkLoad = 0,
    networkRun = 1,
    decode = 2,
    constantQ = 3,
    pitchShift = 4
};

/** Arg 0: 0 restores a state, 1 switches the track's algorithm, 2 closes the plug-in. Arg 1: the stage (StopStage). */
void BM_StopWhileLongClipAnalysisRuns (benchmark::State& state)
{
    const auto operation = state.range (0);
    const auto stage = static_cast<StopStage> (state.range (1));
    const bool correctTuning = stage == StopStage::pitchShift;

    auto& clips = LongClipFolder::get();
    const auto& clock = StageClock::get (clips.folder.getChildFile ("long.wav"), correctTuning);
    if (! clips.ok || ! clock.ok)
    {
        state.SkipWithError ("the clip could not be written or analysed");
        return;
    }
    std::vector<double> stops;
    int landedInLoad = 0;

    for (auto _ : state)
    {
        LongClipInstance instance (clips);
        auto& processor = instance.processor;
        auto& capture = instance.capture;
        const auto& emptyState = instance.emptyState;
        capture.correctTuning = correctTuning;

        if (stage == StopStage::networkLoad)
            forgetSharedSessions();
        capture.requestSpectrogramForClip ("T", "long.wav");
        if (stage != StopStage::constantQ)
            capture.requestAudioToMidiForClip ("T", "long.wav");
        const auto started = std::chrono::steady_clock::now();

        // The message thread goes on as a host's would until the stage is reached.
        double at = 2.0;
        if (stage == StopStage::networkRun)
            at = clock.beforeNetwork + std::min (2.0, clock.network * 0.5);
        else if (stage == StopStage::decode)
            at = clock.beforeNetwork + clock.network + clock.decode * 0.5;
        else if (stage == StopStage::pitchShift)
            at = clock.beforeShift + clock.pitchShift * 0.5;
        if (stage == StopStage::networkLoad)
        {
            const auto bound = started + std::chrono::seconds (30);
            while (! isSharedSessionLoading() && std::chrono::steady_clock::now() < bound)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            landedInLoad += isSharedSessionLoading() ? 1 : 0;
        }
        else
        {
            const auto until = started + std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (at));
            while (std::chrono::steady_clock::now() < until)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        const auto start = std::chrono::steady_clock::now();
        if (operation == 2)
            processor.reset();
        else if (operation == 1)
            capture.pitchModel.SetPitchAlgoName (0, "guitar dist", true);
        else
            processor->setStateInformation (emptyState.getData(), static_cast<int> (emptyState.getSize()));
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (seconds);
        stops.push_back (seconds * 1000.0);

        processor.reset();
    }

    std::sort (stops.begin(), stops.end());
    const auto percentile = [&stops] (double p)
    { return stops[std::min (stops.size() - 1, static_cast<size_t> (std::ceil (p * static_cast<double> (stops.size()))) - 1)]; };
    state.counters["p50_ms"] = percentile (0.5);
    state.counters["p99_ms"] = percentile (0.99);
    state.counters["max_ms"] = stops.back();
    state.counters["stage_at_s"] = stage == StopStage::networkRun   ? clock.beforeNetwork + std::min (2.0, clock.network * 0.5)
                                   : stage == StopStage::decode     ? clock.beforeNetwork + clock.network + clock.decode * 0.5
                                   : stage == StopStage::pitchShift ? clock.beforeShift + clock.pitchShift * 0.5
                                                                    : 0.0;
    state.counters["network_s"] = clock.network;
    state.counters["decode_s"] = clock.decode;
    state.counters["load_s"] = clock.load;
    if (stage == StopStage::networkLoad)
        state.counters["stops_in_load"] = landedInLoad;
}

int stopIterations()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("CORVEL_STOP_ITERATIONS", "20");
    return std::max (1, text.getIntValue());
}

BENCHMARK (BM_StopWhileLongClipAnalysisRuns)
    ->ArgsProduct ({ { 0, 1, 2 }, { 0, 1, 2, 3, 4 } })
    ->ArgNames ({ "op", "stage" })
    ->Iterations (stopIterations())
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
} // namespace
