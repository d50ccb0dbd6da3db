#pragma once

#include "Analysis/CorvelAnalysisCallbacks.h"
#include "Analysis/OvfProcessingAlgorithm.h"
#include "Model/ModelSettings.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NonAraGlobalState;

/** Background audio-to-MIDI analysis of the captured clip files of one capture-mode track. The owner makes
    it on the message thread, calls startAnalysis, polls `future` and reads `results` (one per clip, in clip
    order) once the future is ready. The worker opens the clip files through `formatManager` (unless `readers`
    was filled before the start); when one cannot be read it ends with no results. */
class AudioToMidiTask_NonAra final : public CorvelAnalysisCallbacks
{
public:
    AudioToMidiTask_NonAra (juce::String trackKey, std::vector<juce::String> clipFiles, bool wholeTrack,
                            std::string algorithmName, const ModelSettings* settings, bool correctTuning,
                            NonAraGlobalState* owner);
    /** Stops a running worker (cancel flag and the algorithm's cancel request) and waits for it. */
    ~AudioToMidiTask_NonAra() override;

    /** True when one clip path's file name equals `fileName`. */
    bool containsClipFile (const juce::String& fileName) const;

    /** Starts runAnalysis on the pool and keeps its future. False, starting nothing, while another task of
        the same owner and lane is running (one audio-to-MIDI analysis per instance, and one of a take beside it) or
        when already started. */
    bool startAnalysis();

    /** The worker body: loads the network, then one analysis per clip reader while not cancelled. */
    void runAnalysis();

    /** Sets the cancel flag, asks the algorithm to stop, waits for the worker, drops the results. */
    void cancelAnalysis();
    /** Sets the cancel flag and asks the algorithm to stop, without waiting. */
    void markCancelled();

    void notifyAnalysisStarted() override {}
    void notifyAnalysisProgress (float) override {}
    void notifyAnalysisCompleted() override {}
    bool readAudio (juce::int64 startSample, juce::int64 numSamples, float* const* channelBuffers) override;
    bool isCancelled() override { return cancelled.load(); }

    NonAraGlobalState* const owner;
    /** Shared with the state: a worker that outlives it still opens files through it. */
    std::shared_ptr<juce::AudioFormatManager> formatManager;
    const juce::String trackKey;
    const bool wholeTrack;
    const std::vector<juce::String> clipFiles;
    /** A take's clips, short enough to run beside the instance's other analysis (set before the start). */
    bool take = false;
    std::atomic<int> currentClip { -1 };
    std::vector<std::unique_ptr<juce::AudioFormatReader>> readers;
    std::unique_ptr<CorvelProcessingAlgorithm> algorithm;
    const std::string algorithmName;
    const std::optional<ModelSettings> settings;
    const bool correctTuning;
    std::vector<std::shared_ptr<AAudioToPitch::OutputResults>> results;
    std::future<void> future;
    std::atomic<bool> cancelled { false };

private:
    std::atomic<bool> cancelRequested { false };

    JUCE_DECLARE_NON_COPYABLE (AudioToMidiTask_NonAra)
};

/** Writes "ONNX Runtime version: ..." to the log the first time it is called with a given flag once the runtime is
    loaded; never loads it. */
void logOnnxRuntimeVersionOnce (std::atomic<bool>& written);

/** One running audio-to-MIDI analysis per owner (document or instance), and beside it one of a take: a worker claims
    its lane before starting and releases it when it ends; the owner's every lane is claimed here (false, claiming
    nothing, while one is taken) and released when the owner closes (a run it left running then frees no later owner's
    slot). A null owner is never limited. */
bool claimAudioToMidiSlot (const void* owner);
void releaseAudioToMidiSlot (const void* owner);

/** Claims the owner's slot (its take's with `take`) and runs `run` on a worker whose future goes into `future`; the
    slot is freed when the worker ends, whatever `run` throws (logged). False, starting nothing, when `future` is
    already in use, the slot is taken or no worker can be started. */
bool startAudioToMidiWorker (std::future<void>& future, const void* owner, std::function<void()> run, bool take = false);
