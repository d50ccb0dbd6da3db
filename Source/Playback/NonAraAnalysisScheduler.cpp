/*
 * Queues, starts, stops and imports the audio-to-MIDI and spectrogram analyses of tracks. A
 * schedule call puts a task in a waiting list, and the start methods move it to a running list
 * once its worker has begun. The timer's poll then takes finished tasks out, hands their results
 * to the shared state and lets them go through the runner. Cancelling takes tasks out of the lists
 * and passes them to the runner, where workers that have not ended are kept as retired and still
 * hold back new starts. The timer has to run while tasks are running, held back or retired, since
 * the poll is what moves them on.
 */
#include "Playback/NonAraAnalysisScheduler.h"
#include "Playback/NonAraGlobalState.h"

#include "Analysis/AnalysisImport.h"
#include "Analysis/AnalysisInput.h"
#include "Core/Identifiers.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

using analysistasks::audioToMidiKind;
using analysistasks::spectrogramKind;

namespace
{
    using Lists = NonAraAnalysisScheduler::TaskLists::Lists;
    using TaskLists = NonAraAnalysisScheduler::TaskLists;

    // Tasks hold full paths while a clip is named by its bare file name, so the two are compared
    // by the last path part: "/audio/take1.wav" counts as the clip "take1.wav".
    juce::String fileNameOf (const juce::String& path) { return juce::File (path).getFileName(); }

    // Only the listed paths are cut down to their file names; `fileName` is compared as given, so
    // it must not carry a folder.
    bool hasClipFile (const std::vector<juce::String>& paths, const juce::String& fileName)
    {
        return std::any_of (paths.begin(), paths.end(), [&] (const juce::String& p) { return fileNameOf (p) == fileName; });
    }

    // Spectrogram tasks keep their paths in a StringArray; as a vector they can go through
    // hasClipFile and be compared with the result of collectClipPaths.
    std::vector<juce::String> toVector (const juce::StringArray& a) { return { a.begin(), a.end() }; }

    /** A task of the track; with an algorithm, only of that algorithm; with a clip, one that reads that clip,
        without one, a whole-track task (any task when the algorithm is empty too). */
    bool matches (const AudioToMidiTask_NonAra& task, const juce::String& trackKey, const juce::String& clip,
                  const juce::String& algorithm)
    {
        if (task.trackKey != trackKey)
            return false;
        if (algorithm.isNotEmpty() && juce::String (task.algorithmName) != algorithm)
            return false;
        // A whole-track task that includes the clip matches as well, so a request for one clip is
        // covered by a waiting or running analysis of the whole track.
        if (clip.isNotEmpty())
            return hasClipFile (task.clipFiles, clip);
        // With an algorithm but no clip, a single-clip task must not match, or it would pass for
        // the whole-track analysis that was asked for. With both empty the question is just
        // whether the track has any task.
        return algorithm.isEmpty() || task.wholeTrack;
    }

    // The pointer stays owned by the list and is good only while the task stays there. The lock is
    // released when the surrounding access call returns, so the callers here just compare it with
    // null.
    AudioToMidiTask_NonAra* findMatching (const std::vector<std::unique_ptr<AudioToMidiTask_NonAra>>& tasks,
                                          const juce::String& trackKey, const juce::String& clip, const juce::String& algorithm)
    {
        for (const auto& task : tasks)
            if (matches (*task, trackKey, clip, algorithm))
                return task.get();
        return nullptr;
    }

    // The predicate keeps a reference to `trackKey`, so the string must outlive it. The task type
    // cannot be deduced from the argument and has to be named by the caller.
    template <typename Task>
    auto ofTrack (const juce::String& trackKey)
    {
        return [&trackKey] (const Task& t) { return t.trackKey == trackKey; };
    }

    /** Takes the first task off the front of the queue when fewer than `limit` run; null otherwise. */
    template <typename Task>
    std::unique_ptr<Task> takeStartable (std::vector<std::unique_ptr<Task>>& running, std::vector<std::unique_ptr<Task>>& queued,
                                         size_t limit)
    {
        if (running.size() >= limit || queued.empty())
            return nullptr;
        auto task = std::move (queued.front());
        queued.erase (queued.begin());
        return task;
    }

    // The two task types name their future differently; these overloads, with stoppedAs and kindOf
    // below, let addToStop handle both with one body.
    std::future<void>& workerOf (AudioToMidiTask_NonAra& task) { return task.future; }
    std::future<void>& workerOf (SpectrogramTask_NonAra& task) { return task.analysisFuture; }

    constexpr const char* spectrogramWhat = "spectrogram";
    const char* stoppedAs (const AudioToMidiTask_NonAra& t) { return analysistasks::retiredAudioToMidiAs (t.take); }
    const char* stoppedAs (const SpectrogramTask_NonAra&) { return spectrogramWhat; }
    const juce::String& kindOf (const AudioToMidiTask_NonAra&) { return audioToMidiKind; }
    const juce::String& kindOf (const SpectrogramTask_NonAra&) { return spectrogramKind; }
} // namespace

// The timer gets its callback here but is not started. It starts with the first task that runs, is
// held back, fails to start or is stopped while its worker still runs.
NonAraAnalysisScheduler::NonAraAnalysisScheduler (NonAraGlobalState& owner)
    : state (owner), pollTimer ([this] { poll(); })
{
}

// The poll is stopped first, because its callback uses the lists, the runner and the state.
NonAraAnalysisScheduler::~NonAraAnalysisScheduler()
{
    pollTimer.stopTimer();
}

// Read anew at each import, so a colour changed in the settings while a task ran still applies to
// its results.
uint32_t NonAraAnalysisScheduler::noteColour() const
{
    return state.settings.GetMidiNoteColour().getARGB();
}

void NonAraAnalysisScheduler::notifyStopped (const juce::String& trackKey, const juce::String& kind)
{
    state.pitchModel.NotifyAnalysisStopped (trackKey, kind);
}

// For waiting tasks that were dropped without ever running. They must already be out of the lists,
// or they would count as pending and the listeners would hear nothing; if other work of the track
// remains, its own end brings the notice.
void NonAraAnalysisScheduler::stopIfNothingPending (const juce::String& trackKey)
{
    if (! isAudioToMidiPending (trackKey))
        notifyStopped (trackKey, audioToMidiKind);
}

//==============================================================================
bool NonAraAnalysisScheduler::isAudioToMidiPending (const juce::String& trackKey)
{
    // An empty clip and algorithm make `matches` accept any task of the track, whether for one
    // clip or the whole track.
    return findRunningAudioToMidiTask (trackKey, {}, {}) != nullptr || findQueuedAudioToMidiTask (trackKey, {}, {}) != nullptr;
}

analysistasks::Wait NonAraAnalysisScheduler::getWait (const juce::String& trackKey, const juce::String& taskKind)
{
    return tasks.access ([&] (Lists& lists)
                         {
                             if (taskKind == audioToMidiKind)
                                 return analysistasks::waitOf (lists.runningAudioToMidiTasks, lists.queuedAudioToMidiTasks,
                                                               ofTrack<AudioToMidiTask_NonAra> (trackKey));
                             if (taskKind == spectrogramKind)
                                 return analysistasks::waitOf (lists.runningSpectrogramTasks, lists.queuedSpectrogramTasks,
                                                               ofTrack<SpectrogramTask_NonAra> (trackKey));
                             // A kind that is neither of the two is answered with no wait rather
                             // than treated as an error.
                             return analysistasks::Wait::none;
                         });
}

// Single-clip tasks do not count, and neither does a stopped task whose worker still runs, since
// it has left the lists.
bool NonAraAnalysisScheduler::isWholeTrackAudioToMidiPending (const juce::String& trackKey)
{
    // Read under the lists' lock: a host may save from another thread while a task is removed.
    return tasks.access ([&] (Lists& lists)
                         {
                             for (const auto* list : { &lists.runningAudioToMidiTasks, &lists.queuedAudioToMidiTasks })
                                 for (const auto& task : *list)
                                     if (task->trackKey == trackKey && task->wholeTrack)
                                         return true;
                             return false;
                         });
}

// Looks at running tasks only; scheduleSpectrogram checks the waiting ones itself. Without a clip,
// any running spectrogram task of the track is returned.
SpectrogramTask_NonAra* NonAraAnalysisScheduler::findSpectrogramTask (const juce::String& trackKey, const juce::String& clip)
{
    return tasks.access ([&] (Lists& lists) -> SpectrogramTask_NonAra*
                         {
                             for (const auto& task : lists.runningSpectrogramTasks)
                                 if (task->trackKey == trackKey && (clip.isEmpty() || hasClipFile (toVector (task->clipFiles), clip)))
                                     return task.get();
                             return nullptr;
                         });
}

AudioToMidiTask_NonAra* NonAraAnalysisScheduler::findRunningAudioToMidiTask (const juce::String& trackKey, const juce::String& clip,
                                                                             const juce::String& algorithm)
{
    return tasks.access ([&] (Lists& lists) { return findMatching (lists.runningAudioToMidiTasks, trackKey, clip, algorithm); });
}

AudioToMidiTask_NonAra* NonAraAnalysisScheduler::findQueuedAudioToMidiTask (const juce::String& trackKey, const juce::String& clip,
                                                                            const juce::String& algorithm)
{
    return tasks.access ([&] (Lists& lists) { return findMatching (lists.queuedAudioToMidiTasks, trackKey, clip, algorithm); });
}

//==============================================================================
std::optional<std::vector<juce::String>> NonAraAnalysisScheduler::collectClipPaths (const juce::String& trackKey,
                                                                                    const juce::String& clip,
                                                                                    const juce::String& message)
{
    // The result is all or nothing: one missing file gives nullopt, even if the other clips were
    // found. A track without clips gives an empty list instead, without a warning; the callers
    // treat both as nothing to analyse.
    std::vector<juce::String> names;
    if (clip.isNotEmpty())
        names.push_back (clip);
    else
        for (const auto& key : state.listClipKeys (trackKey))
        {
            juce::StringArray parts;
            // Clip keys have the form track|file, so "T1|take1.wav" splits into two parts and the
            // second is the name. A key with another number of parts is left out. The empty last
            // argument keeps quote marks in names from being treated specially.
            parts.addTokens (key, "|", "");
            if (parts.size() == 2)
                names.push_back (parts[1]);
        }

    std::vector<juce::String> paths;
    for (const auto& name : names)
    {
        // The default File stands for no file, and existsAsFile also turns down folders. Returning
        // at the first miss means one warning for a request, however many files are gone.
        const auto file = state.clipFile (name);
        if (file == juce::File() || ! file.existsAsFile())
        {
            juce::Logger::writeToLog ("Capture audio file not found: '" + name + "'");
            state.warnClipFileMissing (message);
            return std::nullopt;
        }
        paths.push_back (file.getFullPathName());
    }
    return paths;
}

//==============================================================================
void NonAraAnalysisScheduler::scheduleSpectrogram (const juce::String& trackKey, const juce::String& clip)
{
    // A running task that already reads the clip makes the request redundant. This comes before
    // the paths are collected, so a repeated request cannot raise a missing-file warning.
    if (findSpectrogramTask (trackKey, clip) != nullptr)
        return;

    auto& pitchModel = state.pitchModel;
    const int group = pitchModel.IndexOfGroup (trackKey);
    // A negative index means that the model has no such track, so there is neither a group name
    // for the layers nor a place for the results.
    if (group < 0)
        return;

    const auto colour = noteColour();
    const auto groupName = pitchModel.GetGroupString (group, IDs::GroupName);
    const auto paths = collectClipPaths (trackKey, clip, NonAraGlobalState::missingFileSpectrogramMessage);
    if (! paths.has_value() || paths->empty())
        return;

    // The same request waiting already: one task does it.
    const bool waiting = tasks.access ([&] (Lists& lists)
                                       {
                                           // Same means the same files in the same order: a
                                           // request for a.wav alone does not match a waiting task
                                           // for a.wav and b.wav.
                                           return std::any_of (lists.queuedSpectrogramTasks.begin(), lists.queuedSpectrogramTasks.end(),
                                                               [&] (const auto& queued)
                                                               { return queued->trackKey == trackKey && toVector (queued->clipFiles) == *paths; });
                                       });
    if (waiting)
        return;

    auto task = std::make_unique<SpectrogramTask_NonAra>();
    task->formatManager = state.sharedFormats;
    task->trackKey = trackKey;
    for (const auto& p : *paths)
        task->clipFiles.add (p);
    task->layerKeyPrefix = groupName;
    task->colour = colour;
    task->bandsPerOctave = spectrogram::bandsPerOctave;
    task->hopSize = spectrogram::hopSize;
    task->analysisRate = spectrogram::analysisRate;
    task->referenceHz = 440.0f;

    // Even a task that could start at once goes through the queue, so the limit and the wait for
    // stopped readers are decided in one place, startNextSpectrogramTasks.
    tasks.access ([&] (Lists& lists) { lists.queuedSpectrogramTasks.push_back (std::move (task)); });
    startNextSpectrogramTasks();
}

// Clears away work that the request makes out of date, returns if a remaining task already covers
// it, and otherwise queues a new task. The order matters: stale tasks have to be gone before the
// lookup and before the start, or they would hold a lane.
void NonAraAnalysisScheduler::scheduleAudioToMidi (const juce::String& trackKey, const juce::String& clip)
{
    auto& pitchModel = state.pitchModel;
    const int group = pitchModel.IndexOfGroup (trackKey);
    if (group < 0)
        return;

    const auto algorithm = pitchModel.GetGroupString (group, IDs::PitchAlgoName);

    // Tasks of another algorithm are out of date: the waiting ones are dropped, the running ones stopped so that
    // the new analysis does not wait for them.
    const auto otherAlgorithm = [&] (const AudioToMidiTask_NonAra& t)
    { return t.trackKey == trackKey && juce::String (t.algorithmName) != algorithm; };
    // Both lists are cleared of stale tasks in one access, but the stopping happens after it, so
    // the lock is not held while workers are waited for.
    auto [staleRunning, staleQueued] = tasks.access ([&] (Lists& lists)
                                                     {
                                                         return std::make_pair (TaskLists::takeWhere (lists.runningAudioToMidiTasks, otherAlgorithm),
                                                                                TaskLists::takeWhere (lists.queuedAudioToMidiTasks, otherAlgorithm));
                                                     });
    // A stop notice already tells the listeners about the stale tasks; otherwise the dropped waiting ones do.
    const bool stopHeard = ! staleRunning.empty();
    bool droppedWaiting = ! staleQueued.empty();
    // Called only on the early returns: when a new task is queued, the track still has work and no
    // stop is announced. It reads `droppedWaiting` by reference and so sees the change made
    // further down. `stopHeard` is set before `staleRunning` is moved from, because the move
    // empties it.
    const auto endDroppedWork = [&]
    {
        if (droppedWaiting && ! stopHeard)
            stopIfNothingPending (trackKey);
    };
    Stopping stopping;
    addToStop (stopping, std::move (staleRunning));
    finishStop (std::move (stopping));

    // A request for one clip is covered by a task for that clip or by a whole-track task that
    // includes it; a whole-track request only by another whole-track task.
    if (findRunningAudioToMidiTask (trackKey, clip, algorithm) != nullptr || findQueuedAudioToMidiTask (trackKey, clip, algorithm) != nullptr)
    {
        endDroppedWork();
        return;
    }

    // The whole track replaces the waiting single-clip tasks of the track.
    if (clip.isEmpty())
    {
        // Only waiting tasks are replaced; a single-clip task that already runs is left to finish.
        // The removed tasks live in `replaced` until the end of this block, so they are destroyed
        // outside the lock.
        const auto replaced = tasks.access ([&] (Lists& lists)
                                            {
                                                return TaskLists::takeWhere (lists.queuedAudioToMidiTasks, [&] (const AudioToMidiTask_NonAra& t)
                                                                             { return t.trackKey == trackKey && ! t.wholeTrack; });
                                            });
        droppedWaiting = droppedWaiting || ! replaced.empty();
    }

    // Drum algorithms have no model settings: the optional stays empty and the task is given a
    // null pointer.
    std::optional<ModelSettings> options;
    if (! PitchModel::IsDrums (algorithm))
        options = *pitchModel.GetModelSettings (algorithm.toStdString());

    const auto paths = collectClipPaths (trackKey, clip, NonAraGlobalState::missingFileAudioToMidiMessage);
    // By now waiting tasks may already have been dropped, so a missing file must still lead to a
    // stop notice if nothing else of the track is left.
    if (! paths.has_value() || paths->empty())
    {
        endDroppedWork();
        return;
    }

    auto task = std::make_unique<AudioToMidiTask_NonAra> (trackKey, *paths, clip.isEmpty(), algorithm.toStdString(),
                                                          options.has_value() ? &*options : nullptr, state.correctTuning, &state);
    task->formatManager = state.sharedFormats;
    // Adds up the clip lengths to tell a short take from longer work. Clips of 4 s and 6 s give 10
    // s, which is a take if takeSeconds is 10 or more. A clip that is not found has no known
    // length, so the sum is put above the limit and the task is handled as a long one.
    double seconds = 0.0;
    for (const auto& path : *paths)
        if (const auto found = state.findClip (trackKey, fileNameOf (path)))
            seconds += found->endSeconds - found->startSeconds;
        else
            seconds = analysistasks::takeSeconds + 1.0;
    task->take = seconds <= analysistasks::takeSeconds;
    tasks.access ([&] (Lists& lists) { lists.queuedAudioToMidiTasks.push_back (std::move (task)); });
    startNextAudioToMidiTask();
}

// Starts waiting tasks until none fits a free lane or a start fails. Called after a task is
// queued, after an import and from each poll; calling it with nothing to start is harmless.
void NonAraAnalysisScheduler::startNextAudioToMidiTask()
{
    for (;;)
    {
        // One analysis per instance, and one of a take beside it: a take's notes never wait for a long clip's. A
        // stopped task that is still finishing keeps its lane: the queue waits for it, and the poll starts the next
        // once the stopped one has ended.
        const analysistasks::AudioToMidiLanes lanes (runner);
        // Retired workers are noticed only by the poll, so it has to run even if no task starts
        // here. A running timer is left alone, because starting it again would reset its
        // countdown.
        if (lanes.anyRetired() && ! pollTimer.isTimerRunning())
            pollTimer.startTimer (analysistasks::pollIntervalMs);

        // Takes the first task whose lane is free, not simply the front one, so a take can pass a
        // long task that has to wait. The lanes are worked out again in each round, since the
        // start before it filled one.
        auto task = tasks.access ([&lanes] (Lists& lists)
                                  {
                                      return TaskLists::takeFirstWhere (lists.queuedAudioToMidiTasks, [&] (const AudioToMidiTask_NonAra& t)
                                                                        { return lanes.isFree (t, lists.runningAudioToMidiTasks); });
                                  });
        if (task == nullptr)
            return;

        // The worker opens the clip files; one it cannot read ends the task with no results.
        task->results.reserve (task->clipFiles.size());
        // Listed only once it runs: a task without a worker would count as finished with no notes.
        if (! task->startAnalysis())
        {
            requeueAfterFailedStart (&Lists::queuedAudioToMidiTasks, std::move (task));
            // Leaves the loop instead of going round again: the task is back at the front of its
            // queue, and the next round would pick it at once and fail the same way without a
            // pause.
            return;
        }
        // Copied, because the task is moved into the list before the notice is sent. The notice
        // comes last so that a listener asking whether the track is pending already finds the task
        // running.
        const auto trackKey = task->trackKey;
        tasks.access ([&] (Lists& lists) { lists.runningAudioToMidiTasks.push_back (std::move (task)); });
        state.pitchModel.NotifyAnalysisStarted (trackKey, audioToMidiKind);
        pollTimer.startTimer (analysistasks::pollIntervalMs);
    }
}

void NonAraAnalysisScheduler::startNextSpectrogramTasks()
{
    for (;;)
    {
        // Stopped tasks that still finish count against the limit, and a clip one of them still reads waits for it.
        const auto retired = runner.getRetiredRunning<SpectrogramTask_NonAra>();
        // Compares full paths, not file names. A single shared file is enough to hold a task back;
        // later tasks in the queue that share none can still go ahead.
        const auto readByRetired = [&retired] (const SpectrogramTask_NonAra& t)
        {
            return std::any_of (retired.begin(), retired.end(), [&t] (const auto& r)
                                { return std::any_of (t.clipFiles.begin(), t.clipFiles.end(),
                                                      [&r] (const juce::String& path) { return r->clipFiles.contains (path); }); });
        };

        // Set inside the access below, where the queue can be looked at under the same lock as the
        // attempt to take from it.
        bool heldBack = false;
        auto task = tasks.access ([&] (Lists& lists)
                                  {
                                      auto& queued = lists.queuedSpectrogramTasks;
                                      std::unique_ptr<SpectrogramTask_NonAra> first;
                                      // With a limit of 2, one running and one retired task
                                      // already fill it: 1 + 1 is not below 2, so nothing starts
                                      // until one of them ends.
                                      if (lists.runningSpectrogramTasks.size() + retired.size() < static_cast<size_t> (spectrogram::maxRunningTasks))
                                          first = TaskLists::takeFirstWhere (queued, [&] (const SpectrogramTask_NonAra& t) { return ! readByRetired (t); });
                                      // True when something waits but nothing could be taken, be
                                      // it for the limit or for a shared clip. Without the timer,
                                      // a task held back only by retired ones would have nothing
                                      // to wake it.
                                      heldBack = first == nullptr && ! queued.empty();
                                      return first;
                                  });
        // The poll tries again once the stopped tasks have ended.
        if (heldBack)
            pollTimer.startTimer (analysistasks::pollIntervalMs);
        if (task == nullptr)
            return;

        // The worker opens the clip files; published only with its future (an import counts a task without one
        // as finished).
        task->results.reserve (static_cast<size_t> (task->clipFiles.size()));
        if (! task->startAnalysis())
        {
            requeueAfterFailedStart (&Lists::queuedSpectrogramTasks, std::move (task));
            return;
        }
        const auto trackKey = task->trackKey;
        tasks.access ([&] (Lists& lists) { lists.runningSpectrogramTasks.push_back (std::move (task)); });
        state.pitchModel.NotifyAnalysisStarted (trackKey, spectrogramKind);
        pollTimer.startTimer (analysistasks::pollIntervalMs);
        // Further waiting tasks follow from the poll, as importSpectrogramResults ends with a call
        // to this method.
        return; // one per call
    }
}

//==============================================================================
void NonAraAnalysisScheduler::poll()
{
    // Stopped tasks that have ended go first, so that the lanes and clips they held are free for
    // the starts further down in the same poll.
    runner.dropFinished();
    importAudioToMidiResults();
    // Also starts the next waiting spectrogram itself, which is why only the audio-to-MIDI queue
    // gets a start call of its own below.
    importSpectrogramResults();
    // A stopped task that has finished meanwhile, or a start that failed, lets the waiting ones start.
    startNextAudioToMidiTask();

    // Nothing left to import, start or let go: the next task starts the poll again.
    if (tasks.empty() && runner.getNumRetired() == 0)
        pollTimer.stopTimer();
}

// `queued` is a pointer to a member of Lists, so the same body puts either kind of task back into
// its own queue.
template <typename Task>
void NonAraAnalysisScheduler::requeueAfterFailedStart (TaskList<Task> Lists::*queued, std::unique_ptr<Task> task)
{
    // No worker could be started (logged): the request is kept at the front of its queue, and the poll tries again.
    tasks.access ([&] (Lists& lists) { (lists.*queued).insert ((lists.*queued).begin(), std::move (task)); });
    // If nothing else is running, the timer may be off, and the request would then sit in the
    // queue until another call happened to start it.
    pollTimer.startTimer (analysistasks::pollIntervalMs);
}

// Moves the finished tasks out of the running list, then imports their results without holding the
// lock. A task whose track is gone or now uses another algorithm is discarded, but its end is
// still announced.
void NonAraAnalysisScheduler::importAudioToMidiResults()
{
    auto finished = tasks.access ([] (Lists& lists)
                                  {
                                      return TaskLists::takeWhere (lists.runningAudioToMidiTasks, [] (AudioToMidiTask_NonAra& t)
                                                                   { return analysistasks::isFinished (t.future); });
                                  });

    auto& pitchModel = state.pitchModel;
    for (auto& task : finished)
    {
        const auto& track = task->trackKey;
        const auto algorithm = juce::String (task->algorithmName);
        const int group = pitchModel.IndexOfGroup (track);
        // The algorithm is compared with the track's present one, since it may have been changed
        // while the worker ran. The group index is tested first because a removed track gives a
        // negative one.
        const bool current = group >= 0 && pitchModel.GetGroupString (group, IDs::PitchAlgoName) == algorithm;

        if (task->isCancelled() || ! current)
        {
            if (! task->isCancelled())
                juce::Logger::writeToLog ("Discarding stale audio-to-MIDI results for track '" + track + "' from algorithm '"
                                          + algorithm + "'");
        }
        else
        {
            bool added = false;
            const auto colour = static_cast<int32_t> (noteColour());
            // The result at index i belongs to the clip file at index i. Taking the smaller size
            // keeps both lookups in range when a task ended with fewer results than clips, or with
            // none.
            const auto count = std::min (task->results.size(), task->clipFiles.size());
            for (size_t i = 0; i < count; ++i)
            {
                const auto& result = task->results[i];
                const auto fileName = fileNameOf (task->clipFiles[i]);

                // An unusable result skips only its own clip; the other clips of the task are
                // still imported.
                if (result == nullptr || result->activations.empty() || result->notes == nullptr)
                {
                    juce::Logger::writeToLog ("Audio to MIDI analysis completed but results are empty for track: " + track
                                              + ", audio file: " + fileName);
                    continue;
                }

                const auto clip = state.findClip (track, fileName);
                if (clip == nullptr)
                    continue; // removed meanwhile

                // The clip is looked up at import, so the notes land where it is now, not where it
                // was when scheduled. A clip from 12 s to 20 s has length 8 and passes 12, 20, 0
                // and 8.
                const auto length = clip->endSeconds - clip->startSeconds;
                auto imported = analysisimport::importResults (*result, { clip->startSeconds, clip->endSeconds, 0.0, length }, colour);

                if (imported.outcome == analysisimport::ImportOutcome::missingActivations)
                {
                    juce::Logger::writeToLog (result->isDrums
                                                  ? "Drum analysis did not return onset and velocity activations for: " + fileName
                                                  : "Pitch analysis did not return note activations for: " + fileName);
                    continue;
                }
                // Only logged: unlike missing activations, a result without notes goes on to
                // addLayerResults and counts as added.
                if (imported.outcome == analysisimport::ImportOutcome::noNotes)
                    juce::Logger::writeToLog ("Audio to MIDI analysis completed but no note events were generated for track: "
                                              + track + ", audio file: " + fileName);

                // One clip's analysis leaves the edits of the track's other clips counted.
                state.addLayerResults (fileName, track, imported.results, task->wholeTrack ? 0 : 2);
                added = true;
                // Whole-track imports are announced clip by clip, with a key such as
                // "T1|take1.wav"; a single-clip task is reported through onClipNotesAdded after
                // the loop instead.
                if (task->wholeTrack)
                    pitchModel.NotifyNotesImported (track + "|" + fileName);
            }
            // A new take's notes are part of the saved state too: the host hears of them once.
            if (added && ! task->wholeTrack && state.onClipNotesAdded != nullptr)
                state.onClipNotesAdded();
        }

        // Sent for discarded tasks too, so that listeners do not go on showing the track as busy.
        // It has to come before the task is handed over, because `track` refers to a string inside
        // it.
        notifyStopped (track, audioToMidiKind);
        runner.letGo (std::move (task));
    }

    // The pointers in `finished` have been moved from, but the vector keeps its size, so this
    // still tells whether any task ended.
    if (! finished.empty())
        startNextAudioToMidiTask();
}

// Places each finished spectrogram layer on its clip and stores it in the model. Cancelled tasks
// and those without results store nothing, but still get their stop notice and are let go.
void NonAraAnalysisScheduler::importSpectrogramResults()
{
    auto finished = tasks.access ([] (Lists& lists)
                                  {
                                      return TaskLists::takeWhere (lists.runningSpectrogramTasks, [] (SpectrogramTask_NonAra& t)
                                                                   { return analysistasks::isFinished (t.analysisFuture); });
                                  });

    for (auto& task : finished)
    {
        if (! task->isCancelled() && ! task->results.empty())
        {
            const auto count = std::min (task->results.size(), static_cast<size_t> (task->clipFiles.size()));
            for (size_t i = 0; i < count; ++i)
            {
                const auto& layer = task->results[i];
                // A null layer or a clip removed since the start skips that entry alone.
                if (layer == nullptr)
                    continue;
                const auto clip = state.findClip (task->trackKey, fileNameOf (task->clipFiles[(int) i]));
                if (clip == nullptr)
                    continue;
                // The clip's present position is used, as it may have moved during the analysis: a
                // clip from 5 s to 9 s gets the timeline range 5 to 9 and the source range 0 to 4.
                layer->setTimelineRange (clip->startSeconds, clip->endSeconds);
                layer->setSourceRange (0.0, clip->endSeconds - clip->startSeconds);
                layer->setColour (noteColour());
                state.pitchModel.StoreLayerSpectrogram (layer->getName(), layer);
            }
        }
        // The track key is read from the task, so the notice must go out before the task is moved
        // to the runner.
        notifyStopped (task->trackKey, spectrogramKind);
        runner.letGo (std::move (task));
    }

    // A finished task, a stopped one that has ended meanwhile or a start that failed lets a waiting one start.
    startNextSpectrogramTasks();
}

//==============================================================================
template <typename Task>
void NonAraAnalysisScheduler::addToStop (Stopping& stopping, std::vector<std::unique_ptr<Task>> running)
{
    // Tasks handed in here must already be out of the lists. Each is marked cancelled before
    // finishStop waits for any of them, so the workers can wind down side by side rather than one
    // after another.
    for (auto& task : running)
    {
        task->markCancelled();
        stopping.notices.emplace_back (task->trackKey, kindOf (*task));
        // The worker and the label are fetched before the call that moves the task, because the
        // order in which arguments are evaluated is not fixed. The reference stays good after the
        // move: only the pointer changes hands, the task object stays where it is.
        auto& worker = workerOf (*task);
        const auto* what = stoppedAs (*task);
        stopping.stop.add (std::move (task), worker, what);
    }
}

void NonAraAnalysisScheduler::finishStop (Stopping stopping)
{
    // The stopped workers that still run are retired: the poll lets them go once they end, and starts the work
    // that waits for them.
    if (runner.finishOrRetire (std::move (stopping.stop)) > 0 && ! pollTimer.isTimerRunning())
        pollTimer.startTimer (analysistasks::pollIntervalMs);
    // The notices go out even for workers that are only retired, since their results will not be
    // imported. There is one for each stopped task, so a track with two of them is told twice.
    for (const auto& [trackKey, kind] : stopping.notices)
        notifyStopped (trackKey, kind);
}

// Returns false when no running task fits, which lets the callers fall back on the waiting ones.
// Taking the task out of the list first keeps the import from picking it up.
template <typename Task, typename Predicate>
bool NonAraAnalysisScheduler::stopFirstRunningWhere (TaskList<Task> Lists::*running, Predicate&& predicate)
{
    auto task = tasks.access ([&] (Lists& lists) { return TaskLists::takeFirstWhere (lists.*running, predicate); });
    if (task == nullptr)
        return false;

    Stopping stopping;
    // addToStop works on a vector, so the single task is wrapped in one to use the same stop path
    // as the larger cancels.
    std::vector<std::unique_ptr<Task>> one;
    one.push_back (std::move (task));
    addToStop (stopping, std::move (one));
    finishStop (std::move (stopping));
    return true;
}

// Removes at most one task: the first running one of the track or, only if there is none, the
// first waiting one. A waiting task has no worker to stop, so it is just dropped, without a stop
// notice.
bool NonAraAnalysisScheduler::cancelSpectrogram (const juce::String& trackKey)
{
    const auto sameTrack = ofTrack<SpectrogramTask_NonAra> (trackKey);
    return stopFirstRunningWhere (&Lists::runningSpectrogramTasks, sameTrack)
           || tasks.access ([&] (Lists& lists) { return TaskLists::takeFirstWhere (lists.queuedSpectrogramTasks, sameTrack); }) != nullptr;
}

// Leaves the waiting tasks of the track in the queue, unlike cancelAudioToMidi, which turns to
// them when nothing runs.
bool NonAraAnalysisScheduler::stopRunningAudioToMidi (const juce::String& trackKey)
{
    return stopFirstRunningWhere (&Lists::runningAudioToMidiTasks, ofTrack<AudioToMidiTask_NonAra> (trackKey));
}

bool NonAraAnalysisScheduler::cancelAudioToMidi (const juce::String& trackKey)
{
    const auto sameTrack = ofTrack<AudioToMidiTask_NonAra> (trackKey);
    if (stopRunningAudioToMidi (trackKey))
        return true;
    // The dropped task is destroyed at the end of this condition, outside the lock. It has left
    // the queue by the time the pending check below is made, so it does not count as remaining
    // work.
    if (tasks.access ([&] (Lists& lists) { return TaskLists::takeFirstWhere (lists.queuedAudioToMidiTasks, sameTrack); }) == nullptr)
        return false;
    stopIfNothingPending (trackKey);
    return true;
}

void NonAraAnalysisScheduler::cancelTasks (bool audioToMidi, bool spectrograms)
{
    // Every running task of the operation is told to stop before the one wait for all of them; queued tasks never
    // started, so nobody waits to hear them stop (they go after the lock).
    Stopping stopping;
    // Declared outside the access so that the tasks outlive it: their stopping and destruction
    // then happen without the lock.
    TaskList<AudioToMidiTask_NonAra> runningAudioToMidi, queuedAudioToMidi;
    TaskList<SpectrogramTask_NonAra> runningSpectrograms, queuedSpectrograms;
    tasks.access ([&] (Lists& lists)
                  {
                      if (audioToMidi)
                      {
                          // Swapping in empty lists takes everything out in one step, so nothing
                          // can be started or imported from them while the tasks are being
                          // stopped.
                          runningAudioToMidi = std::exchange (lists.runningAudioToMidiTasks, {});
                          queuedAudioToMidi = std::exchange (lists.queuedAudioToMidiTasks, {});
                      }
                      if (spectrograms)
                      {
                          runningSpectrograms = std::exchange (lists.runningSpectrogramTasks, {});
                          queuedSpectrograms = std::exchange (lists.queuedSpectrogramTasks, {});
                      }
                  });
    // Tracks whose only audio-to-MIDI work was waiting: no stop notice of a running task tells of them.
    std::set<juce::String> waitingOnly;
    // With tasks waiting for tracks A and B and one running for A, only B stays in the set, as A
    // gets its notice from finishStop. This has to be worked out before the running list is moved
    // away below.
    for (const auto& task : queuedAudioToMidi)
        waitingOnly.insert (task->trackKey);
    for (const auto& task : runningAudioToMidi)
        waitingOnly.erase (task->trackKey);

    addToStop (stopping, std::move (runningAudioToMidi));
    addToStop (stopping, std::move (runningSpectrograms));
    // Both kinds share one Stopping, so cancelling everything waits once and not once for each
    // kind.
    finishStop (std::move (stopping));
    for (const auto& trackKey : waitingOnly)
        stopIfNothingPending (trackKey);
}

void NonAraAnalysisScheduler::cancelAllAudioToMidiTasks() { cancelTasks (true, false); }
void NonAraAnalysisScheduler::cancelAllSpectrogramTasks() { cancelTasks (false, true); }
void NonAraAnalysisScheduler::cancelAllTasks() { cancelTasks (true, true); }

void NonAraAnalysisScheduler::stopAllTasks()
{
    // The cancel comes first, because it may itself start the timer for workers that have not
    // ended yet; in the other order the poll could be running again on return.
    cancelAllTasks();
    pollTimer.stopTimer();
}
