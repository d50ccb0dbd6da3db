// Capture mode: how long a state restore and closing the plug-in hold the message thread while the spectrogram
// of a 30-minute clip runs. The spectrogram is started, left running for the given time (reading, the transform,
// the rendering of the bands, the image) and then the state is restored (an empty state in place of the clip)
// or the plug-in closed; the time measured is that of the restore or of the close alone.
#include <benchmark/benchmark.h>

#include "Analysis/AnalysisStage.h"
#include "Analysis/OnnxRuntime.h"
#include "Core/PluginProcessor.h"
#include "Playback/NonAraGlobalState.h"
#include "TemporaryHome.h"

#include "BusyLoops.h"
#include "MessageDelayProbe.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double clipRate = 48000.0;
constexpr int defaultClipMinutes = 30;

/** The minutes of the long clip of the stop benchmarks: CORVEL_STOP_CLIP_MINUTES (1 to 90), 30 without it. */
int stopClipMinutes()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("CORVEL_STOP_CLIP_MINUTES", juce::String (defaultClipMinutes));
    return std::clamp (text.getIntValue(), 1, 90);
}

/** A capture folder with one long mono clip, written once per length for all runs. */
struct LongClipFolder
{
    TemporaryHome home;
    juce::File folder = home.home.getChildFile ("captures");
    int minutes = defaultClipMinutes;
    bool ok = false;

    explicit LongClipFolder (int clipMinutes) : minutes (clipMinutes)
    {
        folder.createDirectory();
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (folder.getChildFile ("long.wav"));
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), clipRate, 1, 16, {}, 0));
        if (writer == nullptr)
            return;
        stream.release();

        juce::AudioBuffer<float> block (1, 65536);
        const auto total = static_cast<juce::int64> (clipRate * 60.0 * minutes);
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

    double seconds() const { return 60.0 * minutes; }

    /** The 30-minute clip. */
    static LongClipFolder& get() { return get (defaultClipMinutes); }

    static LongClipFolder& get (int clipMinutes)
    {
        static std::map<int, std::unique_ptr<LongClipFolder>> folders;
        auto& folder = folders[clipMinutes];
        if (folder == nullptr)
            folder = std::make_unique<LongClipFolder> (clipMinutes);
        return *folder;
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
        addClip (capture, clips);
    }

    /** Adds track "T" with the long clip, without starting an analysis. */
    static void addClip (NonAraGlobalState& capture, const LongClipFolder& clips)
    {
        capture.addTrack ("T");
        auto* callbacks = capture.pitchModel.callbacks;
        capture.pitchModel.callbacks = nullptr;
        capture.addClip ("T", "long.wav", 0.0, clips.seconds());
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
// while the long clip's transcription and spectrogram run. The benchmark waits until the transcription publishes
// the stage asked for (the spectrogram's, for its constant-Q pass and image, which run alone), goes on for a
// while into it, reads the stage at the moment of the stop and files each figure under the stage the stop really
// landed in. Counters: how many stops landed in the stage asked for, and per stage landed in the count, p50, p99
// and max in ms; the load average at the end of the run.

/** The stage of the instance's running analysis: the transcription's, else the spectrogram's; waiting with none. */
AnalysisStage runningStage (NonAraGlobalState& capture)
{
    return capture.getAnalysis().getTaskLists().access ([] (auto& l)
    {
        for (const auto& task : l.runningAudioToMidiTasks)
            if (const auto stage = task->analysisStage.get(); stage != AnalysisStage::finished)
                return stage;
        for (const auto& task : l.runningSpectrogramTasks)
            if (const auto stage = task->analysisStage.get(); stage != AnalysisStage::finished)
                return stage;
        return AnalysisStage::waiting;
    });
}

juce::String counterKey (AnalysisStage stage)
{
    return juce::String (getAnalysisStageName (stage)).replaceCharacter (' ', '_').replaceCharacter ('-', '_');
}

double loadAverage()
{
    double load[1] = { 0.0 };
    return getloadavg (load, 1) == 1 ? load[0] : -1.0;
}

/** Stop times in ms, filed by the stage each stop landed in. */
struct StopFigures
{
    std::map<AnalysisStage, std::vector<double>> byStage;

    void add (AnalysisStage stage, double ms) { byStage[stage].push_back (ms); }

    static double percentile (std::vector<double> values, double p)
    {
        std::sort (values.begin(), values.end());
        const auto rank = static_cast<size_t> (std::ceil (p * static_cast<double> (values.size())));
        return values[std::min (values.size() - 1, std::max<size_t> (rank, 1) - 1)];
    }

    std::vector<double> all() const
    {
        std::vector<double> values;
        for (const auto& [stage, ms] : byStage)
            values.insert (values.end(), ms.begin(), ms.end());
        return values;
    }

    void addCounters (benchmark::State& state, const juce::String& prefix) const
    {
        for (const auto& [stage, ms] : byStage)
        {
            const auto key = (prefix + counterKey (stage)).toStdString();
            state.counters[key + "_n"] = static_cast<double> (ms.size());
            state.counters[key + "_p50"] = percentile (ms, 0.5);
            state.counters[key + "_p99"] = percentile (ms, 0.99);
            state.counters[key + "_max"] = percentile (ms, 1.0);
        }
    }

    /** One line per stage: "<label> <stage>: n, p50 / p99 / max ms". */
    void print (const char* label) const
    {
        for (const auto& [stage, ms] : byStage)
            std::printf ("%s | %s | n %zu | %.1f / %.1f / %.1f ms\n", label, getAnalysisStageName (stage), ms.size(),
                         percentile (ms, 0.5), percentile (ms, 0.99), percentile (ms, 1.0));
        std::fflush (stdout);
    }
};

enum class StopOperation
{
    restore = 0,
    algorithmSwitch = 1,
    close = 2
};

const char* operationName (StopOperation operation)
{
    switch (operation)
    {
        case StopOperation::restore:         return "restore";
        case StopOperation::algorithmSwitch: return "algorithm switch";
        case StopOperation::close:           return "close";
    }
    return "";
}

/** Runs the message loop as a host's would until `done` answers true or `bound` has passed. */
template <typename Done>
bool dispatchUntil (Done&& done, std::chrono::steady_clock::duration bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (! done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return true;
}

/** Carries out one operation on the instance and returns the ms it held the message thread. A closed instance's
    processor is gone afterwards. */
double timeOperation (LongClipInstance& instance, StopOperation operation, const std::string& algorithm)
{
    const auto start = std::chrono::steady_clock::now();
    if (operation == StopOperation::close)
        instance.processor.reset();
    else if (operation == StopOperation::algorithmSwitch)
        instance.capture.pitchModel.SetPitchAlgoName (0, algorithm, true);
    else
        instance.processor->setStateInformation (instance.emptyState.getData(), static_cast<int> (instance.emptyState.getSize()));
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

/** Threads that spin beside the benchmark, as on a busy machine: CORVEL_BUSY_LOOPS (0 to 256), none without it. */
int busyLoopCount()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("CORVEL_BUSY_LOOPS", "0");
    return std::clamp (text.getIntValue(), 0, 256);
}

/** A stop's delay into its stage, at random: log-uniform between 1 ms and 20 s, so that stops land early and late in
    short and long stages alike (one that outlasts its stage is filed under the stage it lands in). */
int randomDelayMs (std::mt19937& random)
{
    return static_cast<int> (std::exp (std::uniform_real_distribution<double> (0.0, std::log (20000.0)) (random)));
}

/** Adds p50, p99, max and the count over 1 s of how late posted messages reached the message thread. */
void addMessageDelayCounters (benchmark::State& state, const std::vector<double>& delays)
{
    if (delays.empty())
        return;
    state.counters["message_delay_p50"] = StopFigures::percentile (delays, 0.5);
    state.counters["message_delay_p99"] = StopFigures::percentile (delays, 0.99);
    state.counters["message_delay_max"] = StopFigures::percentile (delays, 1.0);
    state.counters["message_delay_over_1s"] = static_cast<double> (std::count_if (delays.begin(), delays.end(), [] (double ms) { return ms > 1000.0; }));
}

int stopIterations()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("CORVEL_STOP_ITERATIONS", "20");
    return std::max (1, text.getIntValue());
}

/** Arg 0: the operation (StopOperation). Arg 1: the stage asked for (AnalysisStage). */
void BM_StopWhileLongClipAnalysisRuns (benchmark::State& state)
{
    const auto operation = static_cast<StopOperation> (state.range (0));
    const auto asked = static_cast<AnalysisStage> (state.range (1));
    const bool spectrogramAlone = asked == AnalysisStage::constantQ || asked == AnalysisStage::image;
    const bool correctTuning = asked == AnalysisStage::tuning || asked == AnalysisStage::pitchShift;
    // How far into the stage each stop comes: in turn one of these and one at random.
    static constexpr int delaysMs[] = { 0, 3, 30, 300, 1500 };
    std::mt19937 random (static_cast<unsigned> (1000 * state.range (0) + state.range (1)));

    auto& clips = LongClipFolder::get (stopClipMinutes());
    if (! clips.ok || ! initOnnxRuntime (CORVEL_ORT_BUILD_COPY))
    {
        state.SkipWithError ("the clip could not be written or the runtime not loaded");
        return;
    }
    StopFigures figures;
    int landedWhereAsked = 0, iteration = 0;
    const toolload::BusyLoops busy (busyLoopCount());
    const toolload::MessageDelayProbe messageDelays;

    for (auto _ : state)
    {
        LongClipInstance instance (clips);
        instance.capture.correctTuning = correctTuning;
        if (asked == AnalysisStage::networkLoad)
            forgetSharedSessions();
        instance.capture.requestSpectrogramForClip ("T", "long.wav");
        if (! spectrogramAlone)
            instance.capture.requestAudioToMidiForClip ("T", "long.wav");

        // Until the stage asked for (or a later one) runs, then a while into it.
        // A stage shorter than the poll (decode on a short clip) can pass unseen: once the analyses have ended,
        // the stop lands after them and is filed as such.
        bool started = false;
        const auto reached = [&]
        {
            const auto stage = runningStage (instance.capture);
            if (stage == AnalysisStage::waiting)
                return started;
            started = true;
            return static_cast<int> (stage) >= static_cast<int> (asked);
        };
        if (! dispatchUntil (reached, std::chrono::minutes (10)))
        {
            state.SkipWithError ("the stage asked for was never reached");
            return;
        }
        const auto turn = iteration++;
        const auto delay = turn % 2 == 0 ? delaysMs[static_cast<size_t> (turn / 2) % std::size (delaysMs)] : randomDelayMs (random);
        dispatchUntil ([] { return false; }, std::chrono::milliseconds (delay));

        const auto landed = runningStage (instance.capture);
        const auto ms = timeOperation (instance, operation, "guitar dist");
        state.SetIterationTime (ms / 1000.0);
        figures.add (landed, ms);
        landedWhereAsked += landed == asked ? 1 : 0;
        instance.processor.reset();
    }

    figures.addCounters (state, "");
    addMessageDelayCounters (state, messageDelays.delays());
    state.counters["busy_loops"] = busy.size();
    state.counters["landed_where_asked"] = landedWhereAsked;
    state.counters["load_avg"] = loadAverage();
    state.counters["clip_minutes"] = clips.minutes;
    state.SetLabel ((juce::String (operationName (operation)) + ", asked " + getAnalysisStageName (asked)).toStdString());
}

BENCHMARK (BM_StopWhileLongClipAnalysisRuns)
    ->ArgsProduct ({ { 0, 1, 2 },
                     { static_cast<int> (AnalysisStage::networkLoad), static_cast<int> (AnalysisStage::read),
                       static_cast<int> (AnalysisStage::resample), static_cast<int> (AnalysisStage::gate),
                       static_cast<int> (AnalysisStage::tuning), static_cast<int> (AnalysisStage::pitchShift),
                       static_cast<int> (AnalysisStage::networkRun), static_cast<int> (AnalysisStage::decode),
                       static_cast<int> (AnalysisStage::constantQ), static_cast<int> (AnalysisStage::image) } })
    ->ArgNames ({ "op", "stage" })
    ->Iterations (stopIterations())
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

//==============================================================================
// A session with one instance and the long clip: each round switches the track's algorithm (which starts its
// transcription again), lets it run 0.5 to 25 s, and then closes the instance (a new one takes its place),
// restores an empty state (the clip is added again afterwards) or switches the algorithm back, in turn. Every
// operation is timed and filed under the stage the transcription was in, and how late messages posted to the
// message thread arrive is measured throughout. Rounds: CORVEL_SESSION_ROUNDS (12 without it, a few minutes); clip:
// CORVEL_STOP_CLIP_MINUTES; threads spinning beside it: CORVEL_BUSY_LOOPS.

int sessionRounds()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("CORVEL_SESSION_ROUNDS", "12");
    return std::max (1, text.getIntValue());
}

void BM_SessionOfStopsOnALongClip (benchmark::State& state)
{
    auto& clips = LongClipFolder::get (stopClipMinutes());
    if (! clips.ok || ! initOnnxRuntime (CORVEL_ORT_BUILD_COPY))
    {
        state.SkipWithError ("the clip could not be written or the runtime not loaded");
        return;
    }

    const std::string algorithms[] = { "general", "guitar dist" };
    std::map<std::string, StopFigures> figures;
    std::mt19937 random (53);
    std::uniform_int_distribution<int> runFor (500, 25000);
    const toolload::BusyLoops busy (busyLoopCount());
    const toolload::MessageDelayProbe messageDelays;

    for (auto _ : state)
    {
        auto instance = std::make_unique<LongClipInstance> (clips);
        int algorithm = 0;
        for (int round = 0; round < sessionRounds(); ++round)
        {
            algorithm = 1 - algorithm;
            const auto switchStage = runningStage (instance->capture);
            figures["switch"].add (switchStage, timeOperation (*instance, StopOperation::algorithmSwitch, algorithms[algorithm]));
            dispatchUntil ([] { return false; }, std::chrono::milliseconds (runFor (random)));

            const auto stage = runningStage (instance->capture);
            const int kind = round % 3;
            if (kind == 0)
            {
                figures["destroy"].add (stage, timeOperation (*instance, StopOperation::close, {}));
                instance = std::make_unique<LongClipInstance> (clips);
                algorithm = 0;
            }
            else if (kind == 1)
            {
                figures["restore"].add (stage, timeOperation (*instance, StopOperation::restore, {}));
                LongClipInstance::addClip (instance->capture, clips);
                algorithm = 0;
            }
            else
            {
                algorithm = 1 - algorithm;
                figures["switch back"].add (stage, timeOperation (*instance, StopOperation::algorithmSwitch, algorithms[algorithm]));
            }
        }
        instance.reset();
    }

    std::vector<double> everything;
    for (const auto& [operation, byStage] : figures)
    {
        byStage.print (operation.c_str());
        const auto all = byStage.all();
        everything.insert (everything.end(), all.begin(), all.end());
        const auto key = juce::String (operation).replaceCharacter (' ', '_').toStdString();
        state.counters[key + "_p50"] = StopFigures::percentile (all, 0.5);
        state.counters[key + "_p99"] = StopFigures::percentile (all, 0.99);
        state.counters[key + "_max"] = StopFigures::percentile (all, 1.0);
    }
    state.counters["over_250ms"] = static_cast<double> (std::count_if (everything.begin(), everything.end(), [] (double ms) { return ms > 250.0; }));
    addMessageDelayCounters (state, messageDelays.delays());
    state.counters["busy_loops"] = busy.size();
    state.counters["operations"] = static_cast<double> (everything.size());
    state.counters["load_avg"] = loadAverage();
    state.counters["clip_minutes"] = clips.minutes;
}

BENCHMARK (BM_SessionOfStopsOnALongClip)->Iterations (1)->Unit (benchmark::kSecond);
} // namespace
