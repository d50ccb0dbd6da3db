/*
 * Queues, starts, stops and imports two kinds of background analysis, audio to MIDI and
 * spectrograms, for the tracks of one ARA document. A request puts a task into a queued list, a
 * start step moves it to the running list, and a timer poll takes finished tasks out, writes their
 * results into the document and starts the next. The lists are shared through the tasks object,
 * and listeners are notified only after its access has ended. Every stop runs in one order: mark
 * the tasks cancelled, hand them to a Stopping with addToStop, then call finishStop, which retires
 * workers that still run and sends the stop notices.
 */
#include "Ara/AraAnalysisScheduler.h"

#include "Analysis/AnalysisImport.h"
#include "Analysis/SpectrogramGaborator.h"
#include "Ara/CorvelAraModelObjects.h"
#include "Ara/CorvelDocumentController.h"
#include "Ara/TrackNames.h"
#include "Core/Identifiers.h"
#include "Core/PaletteColours.h"
#include "Platform/Text/UntrustedText.h"

#include <algorithm>

using namespace corvel::ara;

namespace
{
    using Lists = AraAnalysisScheduler::TaskLists::Lists;

    using analysistasks::isFinished;

    // Given to the runner with a stopped spectrogram task; audio-to-MIDI tasks pass a text that
    // depends on their take instead.
    constexpr const char* spectrogramWhat = "spectrogram";

    // Compares the sources behind the task's regions, not the regions themselves, so a task also
    // counts for other clips that play one of its sources.
    bool readsSource (const SpectrogramTask& task, const araglue::ARAAudioSource* source)
    {
        return std::any_of (task.regions.begin(), task.regions.end(), [source] (auto* r) { return sourceOf (r) == source; });
    }
} // namespace

//==============================================================================
// Stopping: an operation tells all its running tasks to stop, then retires those whose workers still run.
void AraAnalysisScheduler::addToStop (Stopping& stopping, std::unique_ptr<AudioToMidiTask> task)
{
    // The notice keeps the sequence's address, not the task's, so it can still be sent after the
    // task has been handed over.
    stopping.notices.emplace_back (&task->regionSequence, audioToMidiKind);
    // Bound before the call because the order in which arguments are evaluated is not fixed:
    // task->future next to std::move (task) could go through a pointer that is already empty. The
    // reference stays good, as moving a unique_ptr does not move the task it owns.
    auto& future = task->future;
    const auto* what = analysistasks::retiredAudioToMidiAs (task->take);
    stopping.stop.add (std::move (task), future, what);
}

// Same steps as for audio to MIDI, but a spectrogram task holds its sequence as a pointer that may
// be null; notifyStopped skips such a notice.
void AraAnalysisScheduler::addToStop (Stopping& stopping, std::unique_ptr<SpectrogramTask> task)
{
    stopping.notices.emplace_back (task->regionSequence, spectrogramKind);
    auto& future = task->analysisFuture;
    stopping.stop.add (std::move (task), future, spectrogramWhat);
}

// Uses up the Stopping, so a caller that still needs its notices must read or copy them first.
void AraAnalysisScheduler::finishStop (Stopping stopping)
{
    // The stopped workers that still run are retired: the poll lets them go once they end, and starts the work
    // that waits for them.
    if (runner.finishOrRetire (std::move (stopping.stop)) > 0 && ! pollTimer.isTimerRunning())
        pollTimer.startTimer (pollIntervalMs);
    // Sent last, so that a listener that reacts to a notice finds the stopped tasks already handed
    // over to the runner.
    for (const auto& [sequence, kind] : stopping.notices)
        notifyStopped (sequence, kind);
}

// The timer is not started here: the steps that leave something to wait for start it, and poll()
// stops it once nothing is left.
AraAnalysisScheduler::AraAnalysisScheduler (CorvelDocumentController& controller)
    : dc (controller), pollTimer ([this] { poll(); })
{
}

// Ends the poll, whose callback captures this. Winding down the tasks themselves is done by
// stopAllTasks.
AraAnalysisScheduler::~AraAnalysisScheduler()
{
    pollTimer.stopTimer();
}

void AraAnalysisScheduler::poll()
{
    // Both imports end by trying to start a waiting task, so the question below whether anything
    // is left is asked after that. While the host edits the document both return at once, and a
    // running task keeps the timer going, so its results are imported by a poll after the edit.
    importAudioToMidiResults();
    importSpectrogramResults();

    if (tasks.empty() && runner.getNumRetired() == 0)
        pollTimer.stopTimer();
}

// The null check is for spectrogram tasks, whose sequence may be null.
void AraAnalysisScheduler::notifyStopped (Sequence* sequence, const juce::String& kind)
{
    if (sequence != nullptr)
        dc.pitchModel.NotifyAnalysisStopped (getUniqueTrackName (sequence), kind);
}

// Lists each track once, in the order of the dropped tasks, without those whose audio-to-MIDI stop
// is already in heard. Dropped tasks of tracks A, A and B with a notice for B give just A. A
// spectrogram notice for A would not count, since the kind is compared together with the sequence.
std::vector<AraAnalysisScheduler::Sequence*> AraAnalysisScheduler::unheardTracks (
    const std::vector<std::unique_ptr<AudioToMidiTask>>& dropped, const std::vector<std::pair<Sequence*, juce::String>>& heard)
{
    std::vector<Sequence*> tracks;
    for (const auto& task : dropped)
    {
        auto* sequence = &task->regionSequence;
        const bool told = std::find (heard.begin(), heard.end(), std::make_pair (sequence, audioToMidiKind)) != heard.end();
        if (! told && std::find (tracks.begin(), tracks.end(), sequence) == tracks.end())
            tracks.push_back (sequence);
    }
    return tracks;
}

// Tells a track that its audio to MIDI stopped only when no other task of it is queued or running;
// otherwise the notice would come while work is still to be done. Meant for waiting tasks that
// were dropped, as these get no notice through finishStop.
void AraAnalysisScheduler::stopIfNothingPending (const std::vector<Sequence*>& tracks)
{
    for (auto* sequence : tracks)
        if (! isAudioToMidiPending (getUniqueTrackName (sequence)))
            notifyStopped (sequence, audioToMidiKind);
}

//==============================================================================
// Requests
void AraAnalysisScheduler::requestAudioToMidi (const juce::String& track, const juce::String& clip)
{
    if (dc.editors.empty())
        return;

    if (clip.isEmpty())
    {
        // One track name can stand for several region sequences; each gets a whole-track task of
        // its own, and a start is tried only after a task was really queued.
        for (auto* sequence : dc.getRegionSequencesForTrack (track))
            if (scheduleAudioToMidi (sequence, nullptr))
                startNextAudioToMidiTask();

        return;
    }

    if (auto* region = dc.getClipIdentities().findRegionByClipKey (clip.toStdString(), track, false))
        if (scheduleAudioToMidi (region->getRegionSequence(), region))
            startNextAudioToMidiTask();
}

void AraAnalysisScheduler::requestSpectrogram (const juce::String& track, const juce::String& clip)
{
    if (clip.isEmpty())
    {
        // No start call is needed here: scheduleSpectrogram tries to start a task itself, whereas
        // scheduleAudioToMidi leaves that to its caller.
        for (auto* sequence : dc.getRegionSequencesForTrack (track))
            scheduleSpectrogram (sequence, nullptr);

        return;
    }

    if (dc.editors.empty())
        return;

    if (auto* region = dc.getClipIdentities().findRegionByClipKey (clip.toStdString(), track, false))
        scheduleSpectrogram (region->getRegionSequence(), region);
}

// A null region with an empty algorithm matches any task of a sequence, so this is true for a clip
// task as well as a whole-track one, whatever its algorithm. Stopped tasks that the runner still
// holds do not count, and a track without sequences is not pending.
bool AraAnalysisScheduler::isAudioToMidiPending (const juce::String& track)
{
    const auto sequences = dc.getRegionSequencesForTrack (track);

    return tasks.access ([&] (Lists& lists)
                            {
                                return std::any_of (sequences.begin(), sequences.end(), [&] (Sequence* s)
                                                    {
                                                        return findAudioToMidiTask (lists.runningAudioToMidiTasks, s, nullptr, {}) != nullptr
                                                               || findAudioToMidiTask (lists.queuedAudioToMidiTasks, s, nullptr, {}) != nullptr;
                                                    });
                            });
}

// The track's sequences are looked up before the lists are entered, and tasks are then matched by
// sequence address. A kind that is neither of the two gives Wait::none.
analysistasks::Wait AraAnalysisScheduler::getWait (const juce::String& track, const juce::String& taskKind)
{
    const auto sequences = dc.getRegionSequencesForTrack (track);
    const auto ofTrack = [&sequences] (Sequence* s) { return std::find (sequences.begin(), sequences.end(), s) != sequences.end(); };
    return tasks.access ([&] (Lists& lists)
                         {
                             if (taskKind == audioToMidiKind)
                                 return analysistasks::waitOf (lists.runningAudioToMidiTasks, lists.queuedAudioToMidiTasks,
                                                               [&] (const AudioToMidiTask& t) { return ofTrack (&t.regionSequence); });
                             if (taskKind == spectrogramKind)
                                 return analysistasks::waitOf (lists.runningSpectrogramTasks, lists.queuedSpectrogramTasks,
                                                               [&] (const SpectrogramTask& t) { return ofTrack (t.regionSequence); });
                             return analysistasks::Wait::none;
                         });
}

//==============================================================================
// Audio to MIDI
AudioToMidiTask* AraAnalysisScheduler::findAudioToMidiTask (const std::vector<std::unique_ptr<AudioToMidiTask>>& list,
                                                            Sequence* sequence, Region* region, const std::string& algorithm)
{
    // Returns the first task of the list that already covers the request. A null region asks for
    // the whole track, and an empty algorithm accepts every algorithm. The result points into the
    // list, so it is good only while the caller keeps the list from changing.
    for (const auto& task : list)
    {
        if (&task->regionSequence != sequence)
            continue;

        if (! algorithm.empty() && ! juce::String (task->algorithmName).equalsIgnoreCase (juce::String (algorithm)))
            continue;

        // Two cases match without a look at the clip: the caller wants any task of the track
        // (neither algorithm nor region given), or the task is a whole-track one and therefore
        // covers all its clips.
        if ((algorithm.empty() && region == nullptr) || task->playbackRegion == nullptr)
            return task.get();

        // A whole-track request for a named algorithm is not covered by a task for one clip, so
        // the search goes on for a whole-track task.
        if (region == nullptr)
            continue;

        // A task for another clip of the same source is enough, because the import also gives its
        // notes to the track's clips of that source that have none yet.
        if (task->playbackRegion == region || task->usesSource (sourceOf (region)))
            return task.get();
    }

    return nullptr;
}

// Returns true only when a new task was queued; the caller then has to start it with
// startNextAudioToMidiTask. False means that the track is unknown to the pitch model, that a
// queued or running task covers the request already, or that there is nothing to analyse.
bool AraAnalysisScheduler::scheduleAudioToMidi (Sequence* sequence, Region* region)
{
    if (sequence == nullptr)
        return false;

    const auto index = dc.pitchModel.IndexOfGroup (getUniqueTrackName (sequence));

    if (index < 0)
        return false;

    const auto algorithm = dc.pitchModel.GetGroupString (index, IDs::PitchAlgoName);
    const auto algorithmName = algorithm.toStdString();
    using Taken = std::vector<std::unique_ptr<AudioToMidiTask>>;
    // Filled while the lists are held and dealt with afterwards: replaced takes waiting tasks that
    // are simply destroyed, stale takes running ones that must be stopped.
    Taken replaced, stale;

    const bool alreadyThere = tasks.access ([&] (Lists& lists)
    {
        // Tasks of another algorithm are out of date: the waiting ones are dropped, the running ones stopped so
        // that the new analysis does not wait for them.
        const auto otherAlgorithm = [&] (const AudioToMidiTask& t)
        {
            return &t.regionSequence == sequence && ! algorithm.equalsIgnoreCase (juce::String (t.algorithmName));
        };
        auto& queued = lists.queuedAudioToMidiTasks;
        replaced = TaskLists::takeWhere (queued, otherAlgorithm);
        stale = TaskLists::takeWhere (lists.runningAudioToMidiTasks, otherAlgorithm);

        // A match ends the search but not the clean-up: the outdated tasks taken above are still
        // destroyed or stopped before the method returns false.
        if (findAudioToMidiTask (lists.runningAudioToMidiTasks, sequence, region, algorithmName) != nullptr
            || findAudioToMidiTask (queued, sequence, region, algorithmName) != nullptr)
            return true;

        if (region == nullptr)
        {
            // The whole-track task about to be queued covers every clip, so the track's waiting
            // clip tasks would do the same work twice. Clip tasks of the same algorithm that
            // already run are left to finish.
            auto clipTasks = TaskLists::takeWhere (queued, [&] (const AudioToMidiTask& t)
            {
                return &t.regionSequence == sequence && t.playbackRegion != nullptr;
            });
            std::move (clipTasks.begin(), clipTasks.end(), std::back_inserter (replaced));
        }

        return false;
    });

    // A stop notice already tells the listeners about the stale tasks; otherwise the dropped waiting ones do.
    const bool droppedUnheard = ! replaced.empty() && stale.empty();
    // Destroyed only now, with the lists released and after droppedUnheard was worked out, which
    // needs the vector as it was.
    replaced.clear();

    Stopping stopping;
    // All are marked before the first is handed over, so that several workers wind down at the
    // same time and not one after another.
    for (auto& task : stale)
        task->markCancelled();
    for (auto& task : stale)
        addToStop (stopping, std::move (task));
    finishStop (std::move (stopping));

    if (alreadyThere)
        return false;

    const auto* settings = PitchModel::IsDrums (algorithm) ? nullptr : dc.pitchModel.GetModelSettings (algorithmName);
    auto task = std::make_unique<AudioToMidiTask> (*sequence, region, algorithmName, settings, dc.correctTuning,
                                                   [] (AudioToMidiTask::AudioSource& source) -> std::optional<araglue::HostRef>
                                                   {
                                                       // Reads go through the source's own analysis reader.
                                                       const auto* own = dynamic_cast<CorvelAraAudioSource*> (&source);
                                                       // A source of another class and a reader reference
                                                       // of 0 both end up as no reader, so the task never
                                                       // gets 0 as if it were a valid reference.
                                                       const auto ref = own != nullptr ? own->playback.getAnalysisReaderRef() : 0;
                                                       return ref != 0 ? std::optional<araglue::HostRef> (ref) : std::nullopt;
                                                   });

    // Nothing to read, so no new task will follow the waiting ones dropped above. If no stop
    // notice went out for stale tasks, the listeners are told here, unless a task of the track is
    // still pending.
    if (task->ranges.empty())
    {
        if (droppedUnheard)
            stopIfNothingPending ({ sequence });
        return false;
    }

    tasks.access ([&] (Lists& lists) { lists.queuedAudioToMidiTasks.push_back (std::move (task)); });
    return true;
}

// Starts tasks until a pass finds none that can run, so one call can fill both lanes. During a
// host edit it starts nothing and leaves the queue as it is.
void AraAnalysisScheduler::startNextAudioToMidiTask()
{
    if (dc.isHostEditingDocument())
        return;

    for (;;)
    {
        // One analysis per document, and one of a take beside it: a take's notes never wait for a long source's. A
        // stopped task that is still finishing keeps its lane: the queue waits for it, and the poll starts the next
        // once the stopped one has ended.
        const analysistasks::AudioToMidiLanes lanes (runner);
        if (lanes.anyRetired() && ! pollTimer.isTimerRunning())
            pollTimer.startTimer (pollIntervalMs);

        // Returning null alone would mean that no waiting task can run now; a worker that could
        // not be started must in addition keep the poll going.
        bool startFailed = false;
        Sequence* started = tasks.access ([&] (Lists& lists) -> Sequence*
        {
            // Takes the first task that can run now, which need not be the front one: a task whose
            // source is not readable or whose lane is taken is passed over and keeps its place.
            auto task = TaskLists::takeFirstWhere (lists.queuedAudioToMidiTasks, [&] (AudioToMidiTask& t)
            {
                // The ranges decide the task's lane.
                t.collectSourceRanges();
                // The test for empty ranges has to stand beside all_of, which is true for an empty
                // list and would let a task with nothing to read start.
                return ! t.ranges.empty()
                       && std::all_of (t.ranges.begin(), t.ranges.end(), [] (const auto& r) { return isSourceReadable (r.source); })
                       && lanes.isFree (t, lists.runningAudioToMidiTasks);
            });

            if (task == nullptr)
                return nullptr;

            // Has to come before startAnalysis, as the worker may be using results from then on.
            task->results.reserve (task->ranges.size());

            // No worker could be started: it waits at the front of the queue for the poll's next try.
            if (! task->startAnalysis())
            {
                lists.queuedAudioToMidiTasks.insert (lists.queuedAudioToMidiTasks.begin(), std::move (task));
                startFailed = true;
                return nullptr;
            }

            // Taken before the next line moves the task into the list and leaves the local pointer
            // empty.
            auto* sequence = &task->regionSequence;
            lists.runningAudioToMidiTasks.push_back (std::move (task));
            return sequence;
        });

        if (startFailed)
            pollTimer.startTimer (pollIntervalMs);

        // Also reached after a failed start, which ends the loop; going round again would pick the
        // same task at once.
        if (started == nullptr)
            return;

        // Announced once per started task, after the lists were released. The matching stop notice
        // comes from the import when the task finishes, or from finishStop when it is stopped.
        dc.pitchModel.NotifyAnalysisStarted (getUniqueTrackName (started), audioToMidiKind);
        pollTimer.startTimer (pollIntervalMs);
    }
}

void AraAnalysisScheduler::importAudioToMidiResults()
{
    // Finished tasks simply stay in the running list during an edit, so no notes are written to
    // clips that the host is changing.
    if (dc.isHostEditingDocument())
        return;

    // Comes before the start at the end of this method, so that a stopped worker that has ended
    // meanwhile no longer holds its lane.
    runner.dropFinished();

    auto finished = tasks.access ([] (Lists& lists)
    {
        return TaskLists::takeWhere (lists.runningAudioToMidiTasks,
                                                               [] (AudioToMidiTask& t) { return isFinished (t.future); });
    });

    for (auto& task : finished)
    {
        auto* sequence = &task->regionSequence;
        const auto trackKey = getUniqueTrackName (sequence);
        const auto index = dc.pitchModel.IndexOfGroup (trackKey);
        const auto algorithm = juce::String (task->algorithmName);
        // The track may have gone or been given another algorithm while the worker ran, so both
        // are checked again. The index is tested first because a negative one names no group.
        const bool current = index >= 0 && dc.pitchModel.GetGroupString (index, IDs::PitchAlgoName).equalsIgnoreCase (algorithm);

        if (! task->isCancelled() && ! current)
            juce::Logger::writeToLog ("Discarding stale audio-to-MIDI results for track '" + trackKey + "' from algorithm '" + algorithm + "'");

        if (! task->isCancelled() && current)
        {
            // results[i] belongs to ranges[i]. Checking both sizes covers a task that has fewer
            // results than ranges.
            for (size_t i = 0; i < task->results.size() && i < task->ranges.size(); ++i)
            {
                auto analysed = std::move (task->results[i]);

                // A range without notes is skipped alone; the task's other ranges are still
                // imported.
                if (analysed == nullptr || analysed->notes == nullptr)
                    continue;

                const bool wholeTrack = task->playbackRegion == nullptr;
                // One analysis of a source can serve several clips. If three clips of a track play
                // it, a whole-track task imports three times, each time with that clip's own
                // window and colour. A clip task does so for its own clip and for those that still
                // have no notes.
                for (auto* region : dc.getSourceRegionsInSequence (task->ranges[i].source, sequence))
                {
                    // One clip's analysis also serves the track's clips of its source that have no notes yet;
                    // those that have notes keep them (and their edits).
                    if (! wholeTrack && region != task->playbackRegion && dc.getRegionNoteLayer (region) != nullptr)
                        continue;

                    // The clip's own colour is preferred, then the track's, then the default track
                    // colour.
                    auto colour = toColour (region->getColor(), toColour (sequence->getColor(), corvel::palette::defaultTrackColour()));
                    CorvelDocumentController::fixDarkTrackColour (colour);

                    // Pairs where the clip plays with the part of the source it shows. A clip that
                    // plays source seconds 2 to 6 at song seconds 10 to 14 gives the window 10,
                    // 14, 2, 6; swapping the pairs would put the notes in the wrong place.
                    const analysisimport::ClipWindow window { region->getStartInPlaybackTime(), region->getEndInPlaybackTime(),
                                                              region->getStartInAudioModificationTime(),
                                                              region->getEndInAudioModificationTime() };
                    auto imported = analysisimport::importResults (*analysed, window, (int32_t) colour.getARGB());

                    if (imported.results == nullptr)
                        break;

                    const auto clip = dc.getClipIdentities().getRegisteredClipIdentity (region);
                    dc.importClipNotes (clip, trackKey.toStdString(), imported.results, false, {}, wholeTrack);

                    if (wholeTrack)
                        dc.pitchModel.NotifyNotesImported (trackKey + "|" + corvel::text::stringFromUntrustedUtf8 (clip));

                    dc.notifyNotesImported (region);
                }
            }
        }

        // Sent for cancelled and outdated tasks too: their start was announced, so a listener
        // still waits for the end.
        notifyStopped (sequence, audioToMidiKind);
        runner.letGo (std::move (task));
    }

    // Tried even when nothing finished in this poll, since a stopped worker may have ended or a
    // source become readable, and a waiting task can now run.
    startNextAudioToMidiTask();
}

void AraAnalysisScheduler::cancelAudioToMidiForSource (Source* source, std::vector<RegionPair>* collected)
{
    Stopping stopping;
    stopAudioToMidiOfSource (source, collected, stopping);
    finishStop (std::move (stopping));
}

// Stops the running tasks that read the source; queued ones are left to the caller. When collected
// is given, it receives each stopped track and clip pair once, for queuing again. Nothing is
// announced until the caller passes stopping to finishStop, so one stop can cover both kinds of
// analysis.
void AraAnalysisScheduler::stopAudioToMidiOfSource (Source* source, std::vector<RegionPair>* collected, Stopping& stopping)
{
    auto taken = tasks.access ([source] (Lists& lists)
    {
        return TaskLists::takeWhere (lists.runningAudioToMidiTasks,
                                                               [source] (const AudioToMidiTask& t) { return t.usesSource (source); });
    });

    for (auto& task : taken)
    {
        task->markCancelled();

        if (collected != nullptr)
        {
            // A null region in the pair stands for a whole-track task and has the same meaning
            // when the pair is given to scheduleAudioToMidi.
            const RegionPair pair { &task->regionSequence, task->playbackRegion };

            if (std::find (collected->begin(), collected->end(), pair) == collected->end())
                collected->push_back (pair);
        }
    }

    // After blockSource returns a task reads the source no more, whether or not it stops in time. Retired tasks
    // are cancelled already, but a read of theirs may still run.
    for (auto& task : taken)
        task->blockSource (source);

    for (auto& retired : runner.getRetiredRunning<AudioToMidiTask>())
        if (retired->usesSource (source))
            retired->blockSource (source);

    // Comes last because addToStop takes the tasks away, and the loops above still need them.
    for (auto& task : taken)
        addToStop (stopping, std::move (task));
}

// Stops a single task of the sequence: the running one, or the first waiting one if none runs.
// Returns false when there was neither.
bool AraAnalysisScheduler::stopAudioToMidiTask (Sequence* sequence)
{
    std::unique_ptr<AudioToMidiTask> running, queued;

    tasks.access ([&] (Lists& lists)
    {
        const auto ofSequence = [sequence] (AudioToMidiTask& t) { return &t.regionSequence == sequence; };
        running = TaskLists::takeFirstWhere (lists.runningAudioToMidiTasks, ofSequence);
        if (running == nullptr)
            queued = TaskLists::takeFirstWhere (lists.queuedAudioToMidiTasks, ofSequence);
    });

    if (running != nullptr)
    {
        running->markCancelled();
        Stopping stopping;
        addToStop (stopping, std::move (running));
        finishStop (std::move (stopping));
        return true;
    }

    if (queued == nullptr)
        return false;
    // The waiting task was dropped without a notice, so one is sent here. It has already left the
    // queue, so only another task of the track can hold the notice back.
    stopIfNothingPending ({ sequence });
    return true;
}

//==============================================================================
// Spectrograms
void AraAnalysisScheduler::scheduleSpectrogram (Sequence* sequence, Region* region)
{
    if (sequence == nullptr)
        return;

    const bool covered = tasks.access ([&] (Lists& lists)
    {
        for (auto& t : lists.runningSpectrogramTasks)
        {
            if (t->regionSequence != sequence)
                continue;

            if (t->region == nullptr || region == nullptr || t->region == region || readsSource (*t, sourceOf (region)))
                return true;
        }

        // For a clip, a waiting task that reads its source is enough: the import gives a source's
        // spectrogram to every clip of that source in the track.
        if (region != nullptr)
            for (auto& t : lists.queuedSpectrogramTasks)
                if (t->regionSequence == sequence && readsSource (*t, sourceOf (region)))
                    return true;

        return false;
    });

    if (covered)
        return;

    const auto index = dc.pitchModel.IndexOfGroup (getUniqueTrackName (sequence));

    if (index < 0)
        return;

    auto colour = dc.pitchModel.GetGroupColour (index);

    // A clip's spectrogram prefers the clip's colour, then the track's, then the group colour from
    // the pitch model; a whole-track one keeps the group colour.
    if (region != nullptr)
        colour = toColour (region->getColor(), toColour (sequence->getColor(), colour));

    auto task = std::make_unique<SpectrogramTask> (sequence, region, dc.pitchModel.GetGroupName (index), colour.getARGB());

    if (task->regions.empty())
        return;

    // Queued even if it could run at once, because startNextSpectrogramTask takes tasks only from
    // the queue.
    tasks.access ([&] (Lists& lists) { lists.queuedSpectrogramTasks.push_back (std::move (task)); });
    startNextSpectrogramTask();
}

// Starts at most one task per call. As each import ends by calling it again, several free places
// are filled over successive polls.
void AraAnalysisScheduler::startNextSpectrogramTask()
{
    if (dc.isHostEditingDocument())
        return;

    // Stopped tasks that still finish count against the limit, and a source one of them still reads waits for it.
    const auto retired = runner.getRetiredRunning<SpectrogramTask>();
    const auto readByRetired = [&retired] (const SpectrogramTask& t)
    {
        return std::any_of (retired.begin(), retired.end(), [&t] (const auto& r)
                            { return std::any_of (t.regions.begin(), t.regions.end(),
                                                  [&r] (auto* region) { return r->readsStartedSource (sourceOf (region)); }); });
    };

    // Set when tasks wait that cannot start before a running or stopped one ends. No notice would
    // come for that, so the timer has to run.
    bool heldBack = false;
    auto task = tasks.access ([&] (Lists& lists)
    {
        // Running and retired tasks are added up. Were the limit 2, one running task and one
        // stopped task still finishing would leave no room for a third.
        if (lists.runningSpectrogramTasks.size() + retired.size() >= (size_t) maxRunningSpectrograms)
        {
            heldBack = ! lists.queuedSpectrogramTasks.empty();
            return std::unique_ptr<SpectrogramTask>();
        }

        auto first = TaskLists::takeFirstWhere (lists.queuedSpectrogramTasks, [&] (const SpectrogramTask& t) { return ! readByRetired (t); });
        heldBack = first == nullptr && ! lists.queuedSpectrogramTasks.empty();
        return first;
    });

    // The poll tries again once the stopped tasks have ended.
    if (heldBack)
        pollTimer.startTimer (pollIntervalMs);

    if (task == nullptr)
        return;

    // Opening readers is a host call, so it runs outside the lists' lock; a task that cannot open them yet goes
    // back to the front of the queue.
    if (! task->openHostReaders())
    {
        tasks.access ([&] (Lists& lists) { lists.queuedSpectrogramTasks.insert (lists.queuedSpectrogramTasks.begin(), std::move (task)); });
        return;
    }

    // Published only with its future: an import on another thread counts a task without one as finished. No worker
    // could be started: it gives its readers back and waits at the front of the queue for the poll's next try.
    if (! task->startAnalysis())
    {
        task->hostReaders.clear();
        tasks.access ([&] (Lists& lists) { lists.queuedSpectrogramTasks.insert (lists.queuedSpectrogramTasks.begin(), std::move (task)); });
        pollTimer.startTimer (pollIntervalMs);
        return;
    }

    // Read before the task moves into the running list, from where an import may take and destroy
    // it.
    auto* sequence = task->regionSequence;
    tasks.access ([&] (Lists& lists) { lists.runningSpectrogramTasks.push_back (std::move (task)); });

    if (sequence != nullptr)
        dc.pitchModel.NotifyAnalysisStarted (getUniqueTrackName (sequence), spectrogramKind);

    pollTimer.startTimer (pollIntervalMs);
}

void AraAnalysisScheduler::importSpectrogramResults()
{
    if (dc.isHostEditingDocument())
        return;

    auto finished = tasks.access ([] (Lists& lists)
    {
        return TaskLists::takeWhere (lists.runningSpectrogramTasks,
                                                               [] (SpectrogramTask& t) { return isFinished (t.analysisFuture); });
    });

    for (auto& task : finished)
    {
        auto* sequence = task->regionSequence;

        // A cancelled task skips the import but still reaches the stop notice below.
        if (! task->cancelled && sequence != nullptr)
        {
            const auto trackKey = getUniqueTrackName (sequence);

            // results[j] belongs to regions[j]; a null layer leaves out that region only.
            for (size_t j = 0; j < task->results.size() && j < task->regions.size(); ++j)
            {
                const auto& layer = task->results[j];

                if (layer == nullptr)
                    continue;

                auto* source = sourceOf (task->regions[j]);
                // The layer itself is stored for the source, with an empty track name in the key.
                // Each clip below gets a copy under its own clip and track, as the name and the
                // ranges differ from clip to clip and must not overwrite each other.
                dc.pitchModel.SetSpectrogram ({ corvel::text::stringFromUntrustedUtf8 (source->getPersistentID()).toStdString(), {}, 0, 1 }, layer);

                for (auto* region : dc.getSourceRegionsInSequence (source, sequence))
                {
                    const auto clip = dc.getClipIdentities().getRegisteredClipIdentity (region);
                    auto copy = std::make_shared<SpectrogramGaborator> (*layer);
                    copy->setName (trackKey + "|" + corvel::text::stringFromUntrustedUtf8 (clip) + ":spec");
                    // The timeline range tells where the clip plays, the source range which part
                    // of the layer it shows. A clip that plays source seconds 30 to 35 from song
                    // second 8 on gets 8 to 13 here and 30 to 35 below.
                    copy->setTimelineRange (region->getStartInPlaybackTime(), region->getEndInPlaybackTime());
                    copy->setSourceRange (region->getStartInAudioModificationTime(), region->getEndInAudioModificationTime());
                    dc.pitchModel.SetSpectrogram ({ clip, trackKey.toStdString(), 1, 1 }, copy);
                }
            }
        }

        notifyStopped (sequence, spectrogramKind);
    }

    // A finished task, or a stopped one that has ended meanwhile, lets a waiting one start.
    finished.clear();
    startNextSpectrogramTask();
}

// Returns whether a running or waiting task was removed, so the caller knows that there is a
// spectrogram to schedule again later.
bool AraAnalysisScheduler::cancelSpectrogramForSource (Source* source)
{
    Stopping stopping;
    const bool some = stopSpectrogramsOfSource (source, stopping);
    finishStop (std::move (stopping));
    return some;
}

// Unlike stopAudioToMidiOfSource, this also drops the waiting tasks. They get no stop notice and
// are destroyed when the method returns, after the lists were released.
bool AraAnalysisScheduler::stopSpectrogramsOfSource (Source* source, Stopping& stopping)
{
    std::vector<std::unique_ptr<SpectrogramTask>> running, queued;

    tasks.access ([&] (Lists& lists)
    {
        const auto reads = [source] (const SpectrogramTask& t) { return readsSource (t, source); };
        running = TaskLists::takeWhere (lists.runningSpectrogramTasks, reads);
        queued = TaskLists::takeWhere (lists.queuedSpectrogramTasks, reads);
    });

    for (auto& task : running)
        task->markCancelled();

    // No task reads the source once this returns, the retired ones included, and none keeps a reader of it.
    const auto letGo = [source] (SpectrogramTask& task)
    {
        // Blocking comes first: a host reader must not be given back while a read may still be
        // using it.
        task.blockSource (source);
        task.releaseHostReadersOf (source);
    };
    for (auto& task : running)
        letGo (*task);
    for (auto& retired : runner.getRetiredRunning<SpectrogramTask>())
        if (retired->readsStartedSource (source))
            letGo (*retired);

    // Waiting tasks count as well, since they too were lost and have to be scheduled again by a
    // caller that wants the spectrograms back.
    const bool some = ! running.empty() || ! queued.empty();
    for (auto& task : running)
        addToStop (stopping, std::move (task));
    return some;
}

//==============================================================================
void AraAnalysisScheduler::stopAllTasks()
{
    // Stopped first, so that no poll imports results or starts a waiting task while everything is
    // being taken down.
    pollTimer.stopTimer();

    // Queued tasks never started, so nobody waits to hear them stop; they are destroyed after the lock. Every
    // running worker is told first, so that they wind down side by side.
    auto [queuedAudioToMidi, queuedSpectrograms] = tasks.access ([] (Lists& lists)
    {
        for (auto& task : lists.runningAudioToMidiTasks)
            task->markCancelled();
        for (auto& task : lists.runningSpectrogramTasks)
            task->markCancelled();
        // Emptying both queues in the same access that marks the running tasks leaves no moment in
        // which a waiting task could still be started.
        return std::make_pair (std::exchange (lists.queuedAudioToMidiTasks, {}), std::exchange (lists.queuedSpectrogramTasks, {}));
    });
    queuedAudioToMidi.clear();
    queuedSpectrograms.clear();

    auto [runningAudioToMidi, runningSpectrograms] = tasks.access ([] (Lists& lists)
    {
        return std::make_pair (std::exchange (lists.runningAudioToMidiTasks, {}), std::exchange (lists.runningSpectrogramTasks, {}));
    });

    Stopping stopping;
    for (auto& task : runningAudioToMidi)
        addToStop (stopping, std::move (task));
    for (auto& task : runningSpectrograms)
        addToStop (stopping, std::move (task));
    finishStop (std::move (stopping));
    // Needed a second time: finishStop starts the timer again when it has to retire a worker that
    // still runs.
    pollTimer.stopTimer();
}

//==============================================================================
// Audio that changed or went away
std::vector<std::unique_ptr<AudioToMidiTask>> AraAnalysisScheduler::dropQueuedAudioToMidiForSource (Source* source)
{
    // Destroyed by the caller, after the list lock was released.
    return tasks.takeQueuedAudioToMidi ([source] (const AudioToMidiTask& task) { return task.usesSource (source); });
}

// Asks once per clip and relies on scheduleSpectrogram to turn down what is already covered: three
// clips of the source in one track lead to one task, while clips in two tracks lead to two.
void AraAnalysisScheduler::scheduleSpectrogramsOf (Source* source)
{
    for (auto* modification : source->getAudioModifications())
        for (auto* region : modification->getPlaybackRegions())
            scheduleSpectrogram (region->getRegionSequence(), region);
}

// Stops everything that reads the source and schedules it again. Both kinds are stopped through
// one Stopping, and finishStop runs before anything is rescheduled, so listeners hear the old
// analysis stop before the new one starts.
void AraAnalysisScheduler::requeueAnalysisOf (Source* source)
{
    std::vector<RegionPair> collected;
    Stopping stopping;
    stopAudioToMidiOfSource (source, &collected, stopping);

    // Kept until the end of the method, since unheardTracks still reads the tasks' sequences
    // below.
    const auto queued = tasks.takeQueuedAudioToMidi ([source] (const AudioToMidiTask& task) { return task.usesSource (source); });

    for (auto& task : queued)
    {
        const RegionPair pair { &task->regionSequence, task->playbackRegion };

        if (std::find (collected.begin(), collected.end(), pair) == collected.end())
            collected.push_back (pair);
    }

    const bool spectrogramCancelled = stopSpectrogramsOfSource (source, stopping);
    // Worked out before finishStop, which takes the notices with it.
    const auto unheard = unheardTracks (queued, stopping.notices);
    finishStop (std::move (stopping));

    for (const auto& [sequence, region] : collected)
        if (scheduleAudioToMidi (sequence, region))
            startNextAudioToMidiTask();
    // Asked after the rescheduling, so a track whose task was queued again counts as pending and
    // is not told that its analysis stopped.
    stopIfNothingPending (unheard);

    if (spectrogramCancelled)
        scheduleSpectrogramsOf (source);
}

// Takes each queued or running task that refers to the region out of the lists. Tasks of the whole
// track are remembered, so that requeueTracksOfRemovedRegions can schedule them again for the
// remaining clips.
void AraAnalysisScheduler::forgetRegion (Sequence* sequence, Region* region)
{
    auto* source = sourceOf (region);
    // A whole-track task is matched by its sequence alone, without looking whether its ranges
    // include this region.
    const auto readsRegion = [&] (const AudioToMidiTask& t)
    {
        return t.playbackRegion == region || (t.playbackRegion == nullptr && &t.regionSequence == sequence);
    };
    const auto showsRegion = [&] (const SpectrogramTask& t)
    {
        return std::find (t.regions.begin(), t.regions.end(), region) != t.regions.end();
    };

    std::vector<std::unique_ptr<AudioToMidiTask>> runningAudioToMidi, queuedAudioToMidi;
    std::vector<std::unique_ptr<SpectrogramTask>> runningSpectrograms, queuedSpectrograms;
    tasks.access ([&] (Lists& lists)
    {
        runningAudioToMidi = TaskLists::takeWhere (lists.runningAudioToMidiTasks, readsRegion);
        queuedAudioToMidi = TaskLists::takeWhere (lists.queuedAudioToMidiTasks, readsRegion);
        runningSpectrograms = TaskLists::takeWhere (lists.runningSpectrogramTasks, showsRegion);
        queuedSpectrograms = TaskLists::takeWhere (lists.queuedSpectrogramTasks, showsRegion);
    });

    // Keeps each track once, however many of its tasks were taken, so that it is scheduled again
    // only once.
    const auto requeue = [] (std::vector<Sequence*>& tracks, Sequence* track)
    {
        if (std::find (tracks.begin(), tracks.end(), track) == tracks.end())
            tracks.push_back (track);
    };

    // Only whole-track tasks are remembered: a task for the removed clip has nothing left to
    // serve.
    for (auto* list : { &runningAudioToMidi, &queuedAudioToMidi })
        for (auto& task : *list)
            if (task->playbackRegion == nullptr)
                requeue (requeueAudioToMidiTracks, sequence);

    for (auto* list : { &runningSpectrograms, &queuedSpectrograms })
        for (auto& task : *list)
            if (task->region == nullptr)
                requeue (requeueSpectrogramTracks, task->regionSequence);

    // All are told first, then each lets go of the region's source (waiting at most for a read block in flight).
    for (auto& task : runningAudioToMidi)
        task->markCancelled();
    for (auto& task : runningSpectrograms)
        task->markCancelled();

    // The tasks were taken out of the lists above, so blocking a source here, which may wait for a
    // read, does not hold up others that need the lists.
    Stopping stopping;
    for (auto& task : runningAudioToMidi)
    {
        task->blockSource (source);
        addToStop (stopping, std::move (task));
    }

    for (auto& task : runningSpectrograms)
    {
        task->blockSource (source);
        task->releaseHostReadersOf (source);
        addToStop (stopping, std::move (task));
    }

    // Whole-track ones are queued again at the end of the edit; they are heard again when they start.
    const auto unheard = unheardTracks (queuedAudioToMidi, stopping.notices);
    finishStop (std::move (stopping));
    stopIfNothingPending (unheard);
}

void AraAnalysisScheduler::requeueTracksOfRemovedRegions()
{
    // std::exchange empties the member before the loop, so a track is scheduled once per edit and
    // one added meanwhile would be kept for the next call.
    for (auto* sequence : std::exchange (requeueAudioToMidiTracks, {}))
        scheduleAudioToMidi (sequence, nullptr);

    for (auto* sequence : std::exchange (requeueSpectrogramTracks, {}))
        scheduleSpectrogram (sequence, nullptr);
}

void AraAnalysisScheduler::forgetSequence (Sequence* sequence)
{
    // Both lists hold plain addresses, so the sequence must leave them before
    // requeueTracksOfRemovedRegions could use it after its end.
    for (auto* tracks : { &requeueAudioToMidiTracks, &requeueSpectrogramTracks })
        tracks->erase (std::remove (tracks->begin(), tracks->end(), sequence), tracks->end());

    // Destroyed here, after the list lock was released.
    auto queued = tasks.access ([sequence] (Lists& lists)
    {
        auto audioToMidi = TaskLists::takeWhere (lists.queuedAudioToMidiTasks, [sequence] (const AudioToMidiTask& t) { return &t.regionSequence == sequence; });
        auto spectrograms = TaskLists::takeWhere (lists.queuedSpectrogramTasks, [sequence] (const SpectrogramTask& t) { return t.regionSequence == sequence; });
        return std::make_pair (std::move (audioToMidi), std::move (spectrograms));
    });
}

// Clears the source from the deferred set, the running tasks and the queues, so that no later step
// schedules it by its address. The stops use one Stopping for both kinds.
void AraAnalysisScheduler::forgetSource (Source* source)
{
    tasks.access ([source] (Lists& lists) { lists.deferredSpectrogramSources.erase (source); });
    Stopping stopping;
    stopAudioToMidiOfSource (source, nullptr, stopping);
    stopSpectrogramsOfSource (source, stopping);
    // A copy, because finishStop takes the notices along and unheardTracks below needs them to
    // avoid telling a track twice.
    const auto heard = stopping.notices;
    finishStop (std::move (stopping));
    const auto dropped = dropQueuedAudioToMidiForSource (source);
    stopIfNothingPending (unheardTracks (dropped, heard));
}

//==============================================================================
// Samples access
bool AraAnalysisScheduler::waitForReadsToEnd (Source* source)
{
    // One wait for all the reads, stopped tasks that still finish included.
    const auto deadline = std::chrono::steady_clock::now() + waitLimits.samplesAccess;
    // Each wait gets only what remains until the shared deadline, never less than zero. With a
    // limit of 500 ms, a first read that takes 350 ms leaves 150 ms for the second; once the time
    // is used up, further tasks are still blocked, but with a wait of 0.
    const auto left = [deadline]
    {
        return std::max (std::chrono::milliseconds (0),
                         std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()));
    };

    // The running tasks are blocked but not cancelled, so they can read on after unblockSource.
    bool readsEnded = true;
    tasks.access ([&] (Lists& lists)
                  {
                      // blockSource stands to the left of && so that it is called for every task,
                      // even after an earlier one ran out of time. The other way round, the first
                      // failure would leave the later tasks unblocked.
                      for (auto& task : lists.runningAudioToMidiTasks)
                          if (task->usesSource (source))
                              readsEnded = task->blockSource (source, left()) && readsEnded;
                  });

    for (auto& retired : runner.getRetiredRunning<AudioToMidiTask>())
        if (retired->usesSource (source))
            readsEnded = retired->blockSource (source, left()) && readsEnded;

    if (! readsEnded)
        juce::Logger::writeToLog ("Samples access withdrawn while an analysis read of the source was still running after "
                                  + juce::String ((int) waitLimits.samplesAccess.count()) + " ms; its host readers are kept");

    return readsEnded;
}

// The source is remembered only if a spectrogram task was really stopped or dropped, so
// resumeDeferredSpectrograms does not start spectrograms that nobody had asked for.
void AraAnalysisScheduler::deferSpectrogramsOf (Source* source)
{
    if (cancelSpectrogramForSource (source))
        tasks.access ([source] (Lists& lists) { lists.deferredSpectrogramSources.insert (source); });
}

// Lifts the block that waitForReadsToEnd put on the running tasks. Retired tasks stay blocked:
// they are cancelled and have nothing more to read.
void AraAnalysisScheduler::unblockSource (Source* source)
{
    tasks.access ([source] (Lists& lists)
                  {
                      for (auto& task : lists.runningAudioToMidiTasks)
                          task->unblockSource (source);
                  });
}

bool AraAnalysisScheduler::resumeDeferredSpectrograms (Source* source)
{
    // erase returns how many entries it removed, so the test and the removal are one step and a
    // second call for the same source returns false. Scheduling follows outside the access, as it
    // enters the lists itself.
    const bool wasDeferred = tasks.access ([source] (Lists& lists) { return lists.deferredSpectrogramSources.erase (source) > 0; });

    if (wasDeferred)
        scheduleSpectrogramsOf (source);

    return wasDeferred;
}
