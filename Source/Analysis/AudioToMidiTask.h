#pragma once

#include "Analysis/CorvelAnalysisCallbacks.h"
#include "Analysis/OvfProcessingAlgorithm.h"
#include "Model/ModelSettings.h"
#include "Platform/Ara/AraGlue.h"

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

/** Background audio-to-MIDI analysis of the audio sources behind the playback regions of one ARA region
    sequence. The document controller makes it on the message thread, starts it, polls `future` and reads
    `results` (one per range, in range order) once the future is ready.

    Sample access: before the host withdraws access to a source, the controller calls blockSource (which
    waits until no read of that source is in progress); after access is back, unblockSource. Readers wait
    while their source is blocked or unreadable, until it is readable again or the task is cancelled. */
class AudioToMidiTask final : public CorvelAnalysisCallbacks
{
public:
    using AudioSource = araglue::ARAAudioSource;

    /** The host audio reader the owner keeps for a source; none when it has none. When no lookup is given
        the task makes its own readers through the document controller's host audio access (and drops a
        source's reader when that source is blocked). */
    using ReaderLookup = std::function<std::optional<araglue::HostRef> (AudioSource&)>;

    /** A source's rate and channel count are read when the range is made (message thread): the worker never asks
        the source itself, which may be gone once the task is cancelled. */
    struct Range
    {
        AudioSource* source = nullptr;
        juce::int64 first = 0, end = 0;
        double sampleRate = 0.0;
        int channelCount = 0;
    };

    AudioToMidiTask (araglue::ARARegionSequence& regionSequence, araglue::ARAPlaybackRegion* playbackRegion,
                     std::string algorithmName, const ModelSettings* settings, bool correctTuning,
                     ReaderLookup readerLookup = {});
    /** Cancels (waits for the worker, which stops promptly) and frees everything. */
    ~AudioToMidiTask() override;

    /** Rebuilds the ranges: the region's source, or the source of every region of the sequence in order;
        each range covers its whole source. Decides `take` from them. Message thread, before the task starts. */
    void collectSourceRanges();

    /** Starts runAnalysis on the pool. False, starting nothing, while another audio-to-MIDI task of the same
        document and lane runs (one of a take runs beside the other) or when already started. */
    bool startAnalysis();
    void runAnalysis();
    /** Stops the task and waits for the worker; drops the results. Safe before start and twice. */
    void cancelAnalysis();

    /** Called by the controller before the host disables sample access of `source`. */
    void blockSource (AudioSource* source);
    /** As blockSource, waiting at most `limit` for a read in progress. False when the read still runs; the
        source stays blocked and its reader is kept for that read. */
    bool blockSource (AudioSource* source, std::chrono::milliseconds limit);
    /** Called by the controller after the host enabled sample access of `source` again. */
    void unblockSource (AudioSource* source);
    /** Sets the cancel flag, wakes waiting readers and asks the algorithm to stop, without waiting (a source goes
        away). Once it returns the task touches none of its sources again: no read, no progress report. */
    void markCancelled();

    void notifyAnalysisStarted() override;
    void notifyAnalysisProgress (float progress) override;
    void notifyAnalysisCompleted() override;
    bool readAudio (juce::int64 startSample, juce::int64 numSamples, float* const* channelBuffers) override;
    bool isCancelled() override { return cancelled.load(); }

    bool usesSource (const AudioSource* source) const;

    araglue::ARARegionSequence& regionSequence;
    araglue::ARAPlaybackRegion* const playbackRegion;
    std::unique_ptr<CorvelProcessingAlgorithm> algorithm;
    const std::string algorithmName;
    const std::optional<ModelSettings> settings;
    const bool correctTuning;
    std::vector<Range> ranges;
    /** Sources that last at most analysistasks::takeSeconds in all: a take's, run beside the document's other
        transcription. */
    bool take = false;
    std::vector<std::shared_ptr<AAudioToPitch::OutputResults>> results;
    std::future<void> future;

private:
    std::optional<araglue::HostRef> readerFor (AudioSource& source); // mutex held
    void destroyOwnReader (AudioSource* source);                     // mutex held
    void destroyOwnReaders();                                        // mutex held
    void requestAlgorithmCancel();

    const ReaderLookup readerLookup;
    const void* const documentKey;
    AudioSource* currentSource = nullptr;
    AudioSource* readingSource = nullptr;
    std::set<AudioSource*> blockedSources;
    std::map<AudioSource*, araglue::HostRef> ownReaders;
    mutable std::mutex mutex;
    std::condition_variable condition;
    std::atomic<bool> cancelled { false };
    std::atomic<bool> cancelRequested { false };

    JUCE_DECLARE_NON_COPYABLE (AudioToMidiTask)
};
