#pragma once

#include "Analysis/AnalysisStage.h"
#include "Analysis/AnalysisTaskRunner.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace analysistasks
{
/** The task kinds the pitch model's listeners hear in analysisStarted and analysisStopped. */
inline const juce::String audioToMidiKind { "AudioToMidi" };
inline const juce::String spectrogramKind { "Spectrogram" };

/** The period of the timer that imports finished tasks while tasks run. */
constexpr int pollIntervalMs = 200;

/** A transcription of this much audio at most, in seconds in all, is a take's: it runs beside its owner's other
    transcription, and its pass never waits for room (four minutes at the network's rate fill less than a short pass). */
constexpr double takeSeconds = 240.0;

/** The name a stopped transcription is retired under, one per lane (a take's, or the other): a stopped one that
    still runs holds only its own lane. */
constexpr const char* retiredAudioToMidiAs (bool take) noexcept
{
    return take ? "take's audio-to-MIDI" : "audio-to-MIDI";
}

/** An owner's two transcription lanes, a take's and the other, as the runner finds them now: a queued task starts only
    in a free lane, one where no task runs and no stopped one still finishes. */
class AudioToMidiLanes
{
public:
    explicit AudioToMidiLanes (AnalysisTaskRunner& runner)
        : retired { runner.isRetiredRunning (retiredAudioToMidiAs (false)), runner.isRetiredRunning (retiredAudioToMidiAs (true)) }
    {
    }

    /** True while a stopped task still finishes: the poll tries again once it has ended. */
    bool anyRetired() const noexcept { return retired[0] || retired[1]; }

    /** True when the lane of `task` is free. Under the lists' lock. */
    template <typename Task>
    bool isFree (const Task& task, const std::vector<std::unique_ptr<Task>>& running) const
    {
        return ! retired[task.take ? 1 : 0]
               && std::none_of (running.begin(), running.end(), [&task] (const auto& r) { return r->take == task.take; });
    }

private:
    bool retired[2];
};

/** What a track's analysis of one kind waits for: nothing (it works, or there is none), its turn behind the
    instance's other analyses, or room beside the other analyses' passes over long clips. */
enum class Wait
{
    none,
    turn,
    room
};

/** The wait of the tasks `ofTrack` picks: none while one of them works, room while the running ones wait for it,
    turn while they are only queued. Under the lists' lock. */
template <typename Task, typename OfTrack>
Wait waitOf (const std::vector<std::unique_ptr<Task>>& running, const std::vector<std::unique_ptr<Task>>& queued, OfTrack&& ofTrack)
{
    bool room = false;
    for (const auto& task : running)
        if (ofTrack (*task))
        {
            if (task->analysisStage.get() != AnalysisStage::waitingForRoom)
                return Wait::none;
            room = true;
        }
    if (room)
        return Wait::room;
    const bool queuedOnly = std::any_of (queued.begin(), queued.end(), [&ofTrack] (const auto& task) { return ofTrack (*task); });
    return queuedOnly ? Wait::turn : Wait::none;
}

/** True when the task's worker has ended (or never started). */
inline bool isFinished (std::future<void>& future)
{
    return ! future.valid() || future.wait_for (std::chrono::seconds (0)) == std::future_status::ready;
}
} // namespace analysistasks

/** The analysis task lists of one analysis scheduler: running and queued audio-to-MIDI and spectrogram tasks
    and the sources whose spectrograms wait for samples access (none in capture mode: Source is void there).
    The poll timer and the host's callbacks both touch them, so every access goes through one mutex
    (access()). Tasks are removed under the lock and destroyed by the caller after it (a task's destructor
    waits for its worker). */
template <typename AudioToMidi, typename Spectrogram, typename Source>
class AnalysisTaskLists
{
public:
    struct Lists
    {
        std::vector<std::unique_ptr<AudioToMidi>> runningAudioToMidiTasks;
        std::vector<std::unique_ptr<AudioToMidi>> queuedAudioToMidiTasks;
        std::vector<std::unique_ptr<Spectrogram>> runningSpectrogramTasks;
        std::vector<std::unique_ptr<Spectrogram>> queuedSpectrogramTasks;
        std::set<Source*> deferredSpectrogramSources;

        bool empty() const noexcept
        {
            return runningAudioToMidiTasks.empty() && queuedAudioToMidiTasks.empty()
                   && runningSpectrogramTasks.empty() && queuedSpectrogramTasks.empty();
        }
    };

    /** Runs fn (Lists&) under the lock and returns what it returns. fn must not call back into this object. */
    template <typename Fn>
    decltype (auto) access (Fn&& fn)
    {
        std::lock_guard<std::mutex> lock (mutex);
        return fn (lists);
    }

    /** True when no task runs or waits. */
    bool empty()
    {
        return access ([] (Lists& l) { return l.empty(); });
    }

    /** Takes the queued audio-to-MIDI tasks that read a source out of the queue. */
    template <typename ReadsSource>
    std::vector<std::unique_ptr<AudioToMidi>> takeQueuedAudioToMidi (ReadsSource&& readsSource)
    {
        return access ([&] (Lists& l) { return takeWhere (l.queuedAudioToMidiTasks, readsSource); });
    }

    template <typename Task, typename Predicate>
    static std::vector<std::unique_ptr<Task>> takeWhere (std::vector<std::unique_ptr<Task>>& list, Predicate&& predicate)
    {
        std::vector<std::unique_ptr<Task>> taken;
        auto keep = std::stable_partition (list.begin(), list.end(), [&] (const auto& t) { return ! predicate (*t); });
        std::move (keep, list.end(), std::back_inserter (taken));
        list.erase (keep, list.end());
        return taken;
    }

    /** Takes the first task that matches out of the list (the others keep their order); null when none. */
    template <typename Task, typename Predicate>
    static std::unique_ptr<Task> takeFirstWhere (std::vector<std::unique_ptr<Task>>& list, Predicate&& predicate)
    {
        const auto it = std::find_if (list.begin(), list.end(), [&] (const auto& t) { return predicate (*t); });
        if (it == list.end())
            return nullptr;
        auto task = std::move (*it);
        list.erase (it);
        return task;
    }

private:
    std::mutex mutex;
    Lists lists;
};
