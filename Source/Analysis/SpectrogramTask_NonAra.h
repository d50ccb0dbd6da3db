#pragma once

#include "Analysis/CorvelAnalysisCallbacks.h"
#include "Analysis/SpectrogramTaskCommon.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <future>
#include <memory>

/** Computes the spectrogram layers of a capture-mode track's clips in the background, one per clip
    file. The owner fills the fields, starts the task, polls analysisFuture and takes results once it is ready
    (or cancels). The worker opens the clip files through `formatManager` (unless `clipReaders` was filled
    before the start); when one cannot be read it ends with no results. */
class SpectrogramTask_NonAra : public CorvelAnalysisCallbacks
{
public:
    SpectrogramTask_NonAra() = default;
    ~SpectrogramTask_NonAra() override;

    void notifyAnalysisStarted() override {}
    void notifyAnalysisProgress (float) override {}
    void notifyAnalysisCompleted() override {}
    bool readAudio (juce::int64 startSample, juce::int64 numSamples, float* const* channelBuffers) override;
    bool isCancelled() override { return cancelled; }

    /** Runs runAnalysis on a thread of its own, its future in analysisFuture; false (logged) when no thread
        could be started. */
    bool startAnalysis();
    /** Sets cancelled, waits for a started worker and empties results. Message thread. */
    void cancelAnalysis();
    /** Sets cancelled without waiting: the worker stops at its next check. */
    void markCancelled() { cancelled = true; }
    /** The worker: one layer per clip reader, in order. */
    void runAnalysis();

    /** The file name of a clip path, extension included. */
    static juce::String clipNameOf (const juce::String& path);

    /** Shared with the state: a worker that outlives it still opens files through it. */
    std::shared_ptr<juce::AudioFormatManager> formatManager;
    juce::String trackKey;
    juce::StringArray clipFiles;
    int currentClip = -1;
    std::vector<std::unique_ptr<juce::AudioFormatReader>> clipReaders;
    juce::String layerKeyPrefix;
    uint32_t colour = 0;
    int bandsPerOctave = spectrogram::bandsPerOctave;
    int hopSize = spectrogram::hopSize;
    int analysisRate = spectrogram::analysisRate;
    float referenceHz = 440.0f;
    float deviationCents = 0.0f;
    std::vector<std::shared_ptr<SpectrogramGaborator>> results;
    std::future<void> analysisFuture;
    std::atomic<bool> cancelled { false };

private:
    std::shared_ptr<SpectrogramGaborator> analyzeClip (juce::int64 numSamples, double sampleRate, int numChannels,
                                                       const juce::String& clipName);
};
