#pragma once

#include "Analysis/AnalysisTaskLists.h"
#include "Analysis/AnalysisTaskRunner.h"
#include "Analysis/AudioToMidiTask_NonAra.h"
#include "Analysis/SpectrogramTask_NonAra.h"
#include "Core/LambdaTimer.h"

#include <memory>
#include <optional>
#include <vector>

class NonAraGlobalState;

/** The background analysis of a capture-mode state: turns requests into queued tasks, starts them within the
    limits (one audio-to-MIDI task and one of a take beside it, five spectrogram tasks; stopped tasks that still run count against them, so new
    work waits in the queue for them rather than the host's thread), imports finished results into the pitch model
    and cancels work without waiting for it. It owns the task lists and the 200 ms poll timer, which runs while a task is queued, runs or
    finishes after its stop. An empty clip means the whole track. Message thread only; the task lists are
    still only touched through their lock, and the pitch model is never called while it is held (its
    listeners may ask whether a task is pending). */
class NonAraAnalysisScheduler
{
public:
    using TaskLists = AnalysisTaskLists<AudioToMidiTask_NonAra, SpectrogramTask_NonAra, void>;

    explicit NonAraAnalysisScheduler (NonAraGlobalState& state);
    ~NonAraAnalysisScheduler();

    //==============================================================================
    void scheduleAudioToMidi (const juce::String& trackKey, const juce::String& clip);
    void startNextAudioToMidiTask();
    void importAudioToMidiResults();
    void scheduleSpectrogram (const juce::String& trackKey, const juce::String& clip);
    void startNextSpectrogramTasks();
    void importSpectrogramResults();
    /** One tick of the poll timer: imports what finished and starts what waits. */
    void poll();

    //==============================================================================
    /** Cancels the track's first running spectrogram task (listeners hear it stop), else drops its first
        queued one; true when there was one. */
    bool cancelSpectrogram (const juce::String& trackKey);
    /** Stops the track's first running audio-to-MIDI task, else drops its first queued one. */
    bool cancelAudioToMidi (const juce::String& trackKey);
    /** Stops the track's first running audio-to-MIDI task; true when there was one. */
    bool stopRunningAudioToMidi (const juce::String& trackKey);
    /** Stop the running tasks of a kind (listeners hear each stop) and drop the waiting ones, without waiting for
        the stopped workers. */
    void cancelAllSpectrogramTasks();
    void cancelAllAudioToMidiTasks();
    /** Stops and drops every task of both kinds (a state restore), without waiting for the stopped workers. */
    void cancelAllTasks();
    /** Stops the poll and every task (listeners hear each running one stop), at the state's teardown, without
        waiting: the stopped workers end on their own, after the scheduler too. */
    void stopAllTasks();

    //==============================================================================
    bool isAudioToMidiPending (const juce::String& trackKey);
    /** What the track's analysis of a kind waits for now. Any thread. */
    analysistasks::Wait getWait (const juce::String& trackKey, const juce::String& taskKind);
    /** True while a transcription of the track's whole set of clips is queued or running. Any thread. */
    bool isWholeTrackAudioToMidiPending (const juce::String& trackKey);
    SpectrogramTask_NonAra* findSpectrogramTask (const juce::String& trackKey, const juce::String& clip);
    AudioToMidiTask_NonAra* findRunningAudioToMidiTask (const juce::String& trackKey, const juce::String& clip,
                                                        const juce::String& algorithm);
    AudioToMidiTask_NonAra* findQueuedAudioToMidiTask (const juce::String& trackKey, const juce::String& clip,
                                                       const juce::String& algorithm);

    /** The task lists, for inspection; every access goes through their lock. */
    TaskLists& getTaskLists() noexcept { return tasks; }
    /** Starts and stops the workers; a stopped task whose worker still runs is retired. */
    AnalysisTaskRunner& getRunner() noexcept { return runner; }
    const juce::Timer& getPollTimer() const noexcept { return pollTimer; }

private:
    using Lists = TaskLists::Lists;
    template <typename Task>
    using TaskList = std::vector<std::unique_ptr<Task>>;

    /** The clip files of a request, or nothing (warning shown) when one is missing. */
    std::optional<std::vector<juce::String>> collectClipPaths (const juce::String& trackKey, const juce::String& clip,
                                                               const juce::String& message);
    uint32_t noteColour() const;
    void notifyStopped (const juce::String& trackKey, const juce::String& kind);
    /** Waiting tasks never told the listeners that they started, yet a window that opens shows a track's pending
        work as running: when dropping them leaves the track with nothing pending, the listeners hear it stop. */
    void stopIfNothingPending (const juce::String& trackKey);
    /** The running tasks one operation stops, and the stop notices the listeners are owed for them. */
    struct Stopping
    {
        AnalysisTaskRunner::Stop stop;
        std::vector<std::pair<juce::String, juce::String>> notices; // (track, kind)
    };
    /** Tells each task to stop and adds it to the operation's stop. */
    template <typename Task>
    void addToStop (Stopping& stopping, std::vector<std::unique_ptr<Task>> running);
    /** Retires the stop's workers that still run (the poll lets them go once they end), then tells the listeners. */
    void finishStop (Stopping stopping);
    /** A task whose worker could not start goes back to the front of its queue for the poll's next try. */
    template <typename Task>
    void requeueAfterFailedStart (TaskList<Task> Lists::*queued, std::unique_ptr<Task> task);
    /** Stops and drops the tasks of the chosen kinds. */
    void cancelTasks (bool audioToMidi, bool spectrograms);
    /** Stops the first running task of a list that matches; false when none runs. */
    template <typename Task, typename Predicate>
    bool stopFirstRunningWhere (TaskList<Task> Lists::*running, Predicate&& predicate);

    NonAraGlobalState& state;
    TaskLists tasks;
    AnalysisTaskRunner runner;
    LambdaTimer pollTimer;

    JUCE_DECLARE_NON_COPYABLE (NonAraAnalysisScheduler)
};
