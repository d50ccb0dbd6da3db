#pragma once

#include "Analysis/AudioToMidiTask.h"
#include "Analysis/SpectrogramTask.h"
#include "Analysis/AnalysisTaskLists.h"
#include "Analysis/AnalysisTaskRunner.h"
#include "Core/LambdaTimer.h"
#include "Platform/Ara/AraGlue.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CorvelDocumentController;

/** The analysis of one document controller: turns the pitch model's requests into queued tasks, starts them
    within the limits (one audio-to-MIDI task and one of a take beside it, five spectrogram tasks; a stopped task
    that still runs holds its lane), imports finished results into the pitch model, and cancels work whose audio
    changed or went away. It owns the task lists, the sources whose spectrograms wait for samples access, and
    the poll timer that imports while tasks run. Runs on the host's document thread (the message thread); an
    import may come from another host thread, so the task lists are only touched through their lock. */
class AraAnalysisScheduler
{
public:
    using Sequence = araglue::ARARegionSequence;
    using Region = araglue::ARAPlaybackRegion;
    using Source = araglue::ARAAudioSource;
    using RegionPair = std::pair<Sequence*, Region*>;
    using TaskLists = AnalysisTaskLists<AudioToMidiTask, SpectrogramTask, Source>;

    static constexpr int maxRunningSpectrograms = 5;
    /** The poll period of the import timer. */
    static constexpr int pollIntervalMs = analysistasks::pollIntervalMs;
    static inline const juce::String& audioToMidiKind = analysistasks::audioToMidiKind;
    static inline const juce::String& spectrogramKind = analysistasks::spectrogramKind;

    /** How long the host's thread waits for analysis workers before it goes on without them. */
    struct WaitLimits
    {
        /** For one read block in flight of a source whose samples access is withdrawn; its host readers are kept
            after. */
        std::chrono::milliseconds samplesAccess { 5000 };
        /** For a cancelled task's worker: none by default. A stopped task whose worker still runs is retired and
            left to finish (its sources are blocked first, so it never reads them again). */
        std::chrono::milliseconds cancel { AnalysisTaskRunner::defaultCancelWait };
    };

    explicit AraAnalysisScheduler (CorvelDocumentController& controller);
    /** Stopped tasks that still run end on their own (through the runner). */
    ~AraAnalysisScheduler();

    void setWaitLimits (WaitLimits limits) noexcept
    {
        waitLimits = limits;
        runner.setCancelWait (limits.cancel);
    }

    //==============================================================================
    // Requests of the pitch model and the views (empty clip: the whole track)
    void requestAudioToMidi (const juce::String& track, const juce::String& clip);
    void requestSpectrogram (const juce::String& track, const juce::String& clip);
    bool isAudioToMidiPending (const juce::String& track);
    /** What the track's analysis of a kind waits for now. */
    analysistasks::Wait getWait (const juce::String& track, const juce::String& taskKind);

    //==============================================================================
    /** True when it queued something. */
    bool scheduleAudioToMidi (Sequence* sequence, Region* region);
    void startNextAudioToMidiTask();
    void importAudioToMidiResults();
    void scheduleSpectrogram (Sequence* sequence, Region* region);
    void startNextSpectrogramTask();
    void importSpectrogramResults();

    //==============================================================================
    // Audio that changed or went away
    /** Cancels running audio-to-MIDI work that reads the source; adds each cancelled (sequence, region). */
    void cancelAudioToMidiForSource (Source* source, std::vector<RegionPair>* collected);
    /** Drops the queued audio-to-MIDI tasks that read the source; gives them to the caller. */
    std::vector<std::unique_ptr<AudioToMidiTask>> dropQueuedAudioToMidiForSource (Source* source);
    /** Cancels spectrogram work that reads the source; true when there was some. */
    bool cancelSpectrogramForSource (Source* source);
    /** Stops the track's first audio-to-MIDI task (running before queued); true when there was one. */
    bool stopAudioToMidiTask (Sequence* sequence);
    /** Cancels every analysis that reads the source and queues the same requests again. */
    void requeueAnalysisOf (Source* source);
    /** The region leaves its track: stops the analyses that read it (its own and its track's whole-track ones);
        the whole-track ones are queued again by requeueTracksOfRemovedRegions, once the region has left. Other
        analyses of its source go on. */
    void forgetRegion (Sequence* sequence, Region* region);
    /** Queues the whole-track analyses that forgetRegion stopped (at the end of the host's edit cycle). */
    void requeueTracksOfRemovedRegions();
    /** The track leaves the document: drops its queued tasks and its pending requeues. */
    void forgetSequence (Sequence* sequence);
    /** Stops and drops everything that reads the source, transcriptions and spectrograms (it is deactivated or
        destroyed); waits at most for a read block in flight of the source. */
    void forgetSource (Source* source);

    //==============================================================================
    // Samples access
    /** Samples access of the source is about to go: blocks it for the running tasks and waits (bounded) until
        none reads it any more. False (and logged) when a read still runs. */
    bool waitForReadsToEnd (Source* source);
    /** Cancels the source's spectrogram work until resumeDeferredSpectrograms. */
    void deferSpectrogramsOf (Source* source);
    /** Wakes the running tasks that wait for the source (now readable). */
    void unblockSource (Source* source);
    /** When the source's spectrograms were cancelled for its samples access, queues them again; true then. */
    bool resumeDeferredSpectrograms (Source* source);

    //==============================================================================
    /** Stops the poll, drops the queued tasks and stops the running ones through the stop operations, so
        that the pitch model's listeners hear each running task stop (at the controller's teardown). */
    void stopAllTasks();
    /** True while a task runs or waits. */
    bool hasTasks() { return ! tasks.empty(); }

    /** The task lists, for inspection; every access goes through their lock. */
    TaskLists& getTaskLists() noexcept { return tasks; }
    const juce::Timer& getPollTimer() const noexcept { return pollTimer; }
    /** Starts and stops the workers; a stopped task whose worker still runs is retired. */
    AnalysisTaskRunner& getRunner() noexcept { return runner; }

private:
    using Lists = TaskLists::Lists;

    static AudioToMidiTask* findAudioToMidiTask (const std::vector<std::unique_ptr<AudioToMidiTask>>& list, Sequence* sequence,
                                                 Region* region, const std::string& algorithm);
    void scheduleSpectrogramsOf (Source* source);
    void notifyStopped (Sequence* sequence, const juce::String& kind);
    void poll();

    /** The running tasks one operation stops, and the stop notices the listeners are owed for them. */
    struct Stopping
    {
        AnalysisTaskRunner::Stop stop;
        std::vector<std::pair<Sequence*, juce::String>> notices;
    };
    /** Adds a task that was told to stop. */
    void addToStop (Stopping& stopping, std::unique_ptr<AudioToMidiTask> task);
    void addToStop (Stopping& stopping, std::unique_ptr<SpectrogramTask> task);
    /** Retires the stop's workers that still run (the poll lets them go once they end), then tells the listeners. */
    void finishStop (Stopping stopping);
    /** Takes the running audio-to-MIDI tasks that read the source into the stop; once it returns none of them, and
        no retired one, reads the source. Adds each taken (sequence, region) to `collected` when given. */
    void stopAudioToMidiOfSource (Source* source, std::vector<RegionPair>* collected, Stopping& stopping);
    /** Takes the spectrogram tasks that read the source into the stop (drops the queued ones); once it returns none
        of them, and no retired one, reads the source or keeps a reader of it. True when there was one. */
    bool stopSpectrogramsOfSource (Source* source, Stopping& stopping);
    /** The tracks of dropped waiting transcriptions that no audio-to-MIDI notice of `heard` tells of. */
    static std::vector<Sequence*> unheardTracks (const std::vector<std::unique_ptr<AudioToMidiTask>>& dropped,
                                                 const std::vector<std::pair<Sequence*, juce::String>>& heard);
    /** Waiting tasks never told the listeners that they started, yet a window that opens shows a track's pending
        work as running: each track that dropping them left with nothing pending is heard to stop. */
    void stopIfNothingPending (const std::vector<Sequence*>& tracks);

    CorvelDocumentController& dc;
    TaskLists tasks;
    WaitLimits waitLimits;
    LambdaTimer pollTimer;
    AnalysisTaskRunner runner;
    // Tracks whose whole-track analyses a removed region stopped (host document thread only).
    std::vector<Sequence*> requeueAudioToMidiTracks, requeueSpectrogramTracks;

    JUCE_DECLARE_NON_COPYABLE (AraAnalysisScheduler)
};
