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

    bool readsSource (const SpectrogramTask& task, const araglue::ARAAudioSource* source)
    {
        return std::any_of (task.regions.begin(), task.regions.end(), [source] (auto* r) { return sourceOf (r) == source; });
    }
} // namespace

AraAnalysisScheduler::AraAnalysisScheduler (CorvelDocumentController& controller)
    : dc (controller), pollTimer ([this] { poll(); })
{
}

AraAnalysisScheduler::~AraAnalysisScheduler()
{
    pollTimer.stopTimer();
}

void AraAnalysisScheduler::poll()
{
    importAudioToMidiResults();
    importSpectrogramResults();

    if (tasks.empty())
        pollTimer.stopTimer();
}

void AraAnalysisScheduler::notifyStopped (Sequence* sequence, const juce::String& kind)
{
    if (sequence != nullptr)
        dc.pitchModel.NotifyAnalysisStopped (getUniqueTrackName (sequence), kind);
}

//==============================================================================
// Requests
void AraAnalysisScheduler::requestAudioToMidi (const juce::String& track, const juce::String& clip)
{
    if (dc.editors.empty())
        return;

    if (clip.isEmpty())
    {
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
        for (auto* sequence : dc.getRegionSequencesForTrack (track))
            scheduleSpectrogram (sequence, nullptr);

        return;
    }

    if (dc.editors.empty())
        return;

    if (auto* region = dc.getClipIdentities().findRegionByClipKey (clip.toStdString(), track, false))
        scheduleSpectrogram (region->getRegionSequence(), region);
}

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

//==============================================================================
// Audio to MIDI
AudioToMidiTask* AraAnalysisScheduler::findAudioToMidiTask (const std::vector<std::unique_ptr<AudioToMidiTask>>& list,
                                                            Sequence* sequence, Region* region, const std::string& algorithm)
{
    for (const auto& task : list)
    {
        if (&task->regionSequence != sequence)
            continue;

        if (! algorithm.empty() && ! juce::String (task->algorithmName).equalsIgnoreCase (juce::String (algorithm)))
            continue;

        if ((algorithm.empty() && region == nullptr) || task->playbackRegion == nullptr)
            return task.get();

        if (region == nullptr)
            continue;

        if (task->playbackRegion == region || task->usesSource (sourceOf (region)))
            return task.get();
    }

    return nullptr;
}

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

        if (findAudioToMidiTask (lists.runningAudioToMidiTasks, sequence, region, algorithmName) != nullptr
            || findAudioToMidiTask (queued, sequence, region, algorithmName) != nullptr)
            return true;

        if (region == nullptr)
        {
            auto clipTasks = TaskLists::takeWhere (queued, [&] (const AudioToMidiTask& t)
            {
                return &t.regionSequence == sequence && t.playbackRegion != nullptr;
            });
            std::move (clipTasks.begin(), clipTasks.end(), std::back_inserter (replaced));
        }

        return false;
    });

    replaced.clear();

    for (auto& task : stale)
    {
        task->markCancelled();
        auto& future = task->future;
        runner.finishOrRetire (std::move (task), future, "audio-to-MIDI");
        notifyStopped (sequence, audioToMidiKind);
    }

    if (alreadyThere)
        return false;

    const auto* settings = PitchModel::IsDrums (algorithm) ? nullptr : dc.pitchModel.GetModelSettings (algorithmName);
    auto task = std::make_unique<AudioToMidiTask> (*sequence, region, algorithmName, settings, dc.correctTuning,
                                                   [] (AudioToMidiTask::AudioSource& source) -> std::optional<araglue::HostRef>
                                                   {
                                                       // Reads go through the source's own analysis reader.
                                                       const auto* own = dynamic_cast<CorvelAraAudioSource*> (&source);
                                                       const auto ref = own != nullptr ? own->playback.getAnalysisReaderRef() : 0;
                                                       return ref != 0 ? std::optional<araglue::HostRef> (ref) : std::nullopt;
                                                   });

    if (task->ranges.empty())
        return false;

    tasks.access ([&] (Lists& lists) { lists.queuedAudioToMidiTasks.push_back (std::move (task)); });
    return true;
}

void AraAnalysisScheduler::startNextAudioToMidiTask()
{
    // A stopped task that is still finishing keeps the document's one analysis: the queue waits for it.
    if (dc.isHostEditingDocument() || runner.isRetiredRunning ("audio-to-MIDI"))
        return;

    AudioToMidiTask* started = tasks.access ([&] (Lists& lists) -> AudioToMidiTask*
    {
        if ((int) lists.runningAudioToMidiTasks.size() >= maxRunningAudioToMidi)
            return nullptr;

        std::unique_ptr<AudioToMidiTask> task;
        task = TaskLists::takeFirstWhere (lists.queuedAudioToMidiTasks, [] (AudioToMidiTask& t)
        {
            t.collectSourceRanges();
            return ! t.ranges.empty()
                   && std::all_of (t.ranges.begin(), t.ranges.end(), [] (const auto& r) { return isSourceReadable (r.source); });
        });

        if (task == nullptr)
            return nullptr;

        task->results.reserve (task->ranges.size());

        // No worker could be started: it waits in the queue for the next try.
        if (! task->startAnalysis())
        {
            lists.queuedAudioToMidiTasks.insert (lists.queuedAudioToMidiTasks.begin(), std::move (task));
            return nullptr;
        }

        lists.runningAudioToMidiTasks.push_back (std::move (task));
        return lists.runningAudioToMidiTasks.back().get();
    });

    if (started == nullptr)
        return;

    dc.pitchModel.NotifyAnalysisStarted (getUniqueTrackName (&started->regionSequence), audioToMidiKind);
    pollTimer.startTimer (pollIntervalMs);
}

void AraAnalysisScheduler::importAudioToMidiResults()
{
    if (dc.isHostEditingDocument())
        return;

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
        const bool current = index >= 0 && dc.pitchModel.GetGroupString (index, IDs::PitchAlgoName).equalsIgnoreCase (algorithm);

        if (! task->isCancelled() && ! current)
            juce::Logger::writeToLog ("Discarding stale audio-to-MIDI results for track '" + trackKey + "' from algorithm '" + algorithm + "'");

        if (! task->isCancelled() && current)
        {
            for (size_t i = 0; i < task->results.size() && i < task->ranges.size(); ++i)
            {
                auto analysed = std::move (task->results[i]);

                if (analysed == nullptr || analysed->notes == nullptr)
                    continue;

                for (auto* region : dc.getSourceRegionsInSequence (task->ranges[i].source, sequence))
                {
                    auto colour = toColour (region->getColor(), toColour (sequence->getColor(), corvel::palette::defaultTrackColour()));
                    CorvelDocumentController::fixDarkTrackColour (colour);

                    const analysisimport::ClipWindow window { region->getStartInPlaybackTime(), region->getEndInPlaybackTime(),
                                                              region->getStartInAudioModificationTime(),
                                                              region->getEndInAudioModificationTime() };
                    auto imported = analysisimport::importResults (*analysed, window, (int32_t) colour.getARGB());

                    if (imported.results == nullptr)
                        break;

                    const auto clip = dc.getClipIdentities().getRegisteredClipIdentity (region);
                    dc.importClipNotes (clip, trackKey.toStdString(), imported.results, false, {});

                    if (task->playbackRegion == nullptr)
                        dc.pitchModel.NotifyNotesImported (trackKey + "|" + corvel::text::stringFromUntrustedUtf8 (clip));

                    dc.notifyNotesImported (region);
                }
            }
        }

        notifyStopped (sequence, audioToMidiKind);
    }

    finished.clear();
    startNextAudioToMidiTask();
}

void AraAnalysisScheduler::cancelAudioToMidiForSource (Source* source, std::vector<RegionPair>* collected)
{
    auto taken = tasks.access ([source] (Lists& lists)
    {
        return TaskLists::takeWhere (lists.runningAudioToMidiTasks,
                                                               [source] (const AudioToMidiTask& t) { return t.usesSource (source); });
    });

    for (auto& task : taken)
    {
        auto* sequence = &task->regionSequence;

        if (collected != nullptr)
        {
            const RegionPair pair { sequence, task->playbackRegion };

            if (std::find (collected->begin(), collected->end(), pair) == collected->end())
                collected->push_back (pair);
        }

        // After blockSource returns the task reads the source no more, whether or not it stops in time.
        task->markCancelled();
        task->blockSource (source);
        auto& future = task->future;
        runner.finishOrRetire (std::move (task), future, "audio-to-MIDI");
        notifyStopped (sequence, audioToMidiKind);
    }
}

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
        auto& future = running->future;
        runner.finishOrRetire (std::move (running), future, "audio-to-MIDI");
        notifyStopped (sequence, audioToMidiKind);
        return true;
    }

    return queued != nullptr;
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

    if (region != nullptr)
        colour = toColour (region->getColor(), toColour (sequence->getColor(), colour));

    auto task = std::make_unique<SpectrogramTask> (sequence, region, dc.pitchModel.GetGroupName (index), colour.getARGB());

    if (task->regions.empty())
        return;

    tasks.access ([&] (Lists& lists) { lists.queuedSpectrogramTasks.push_back (std::move (task)); });
    startNextSpectrogramTask();
}

void AraAnalysisScheduler::startNextSpectrogramTask()
{
    if (dc.isHostEditingDocument())
        return;

    auto task = tasks.access ([] (Lists& lists)
    {
        std::unique_ptr<SpectrogramTask> first;

        if ((int) lists.runningSpectrogramTasks.size() < maxRunningSpectrograms && ! lists.queuedSpectrogramTasks.empty())
        {
            first = std::move (lists.queuedSpectrogramTasks.front());
            lists.queuedSpectrogramTasks.erase (lists.queuedSpectrogramTasks.begin());
        }

        return first;
    });

    if (task == nullptr)
        return;

    // Opening readers is a host call, so it runs outside the lists' lock; a task that cannot open them yet goes
    // back to the front of the queue.
    if (! task->openHostReaders())
    {
        tasks.access ([&] (Lists& lists) { lists.queuedSpectrogramTasks.insert (lists.queuedSpectrogramTasks.begin(), std::move (task)); });
        return;
    }

    // Published only with its future: an import on another thread counts a task without one as finished.
    if (! task->startAnalysis())
        return;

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

        if (! task->cancelled && sequence != nullptr)
        {
            const auto trackKey = getUniqueTrackName (sequence);

            for (size_t j = 0; j < task->results.size() && j < task->regions.size(); ++j)
            {
                const auto& layer = task->results[j];

                if (layer == nullptr)
                    continue;

                auto* source = sourceOf (task->regions[j]);
                dc.pitchModel.SetSpectrogram ({ corvel::text::stringFromUntrustedUtf8 (source->getPersistentID()).toStdString(), {}, 0, 1 }, layer);

                for (auto* region : dc.getSourceRegionsInSequence (source, sequence))
                {
                    const auto clip = dc.getClipIdentities().getRegisteredClipIdentity (region);
                    auto copy = std::make_shared<SpectrogramGaborator> (*layer);
                    copy->setName (trackKey + "|" + corvel::text::stringFromUntrustedUtf8 (clip) + ":spec");
                    copy->setTimelineRange (region->getStartInPlaybackTime(), region->getEndInPlaybackTime());
                    copy->setSourceRange (region->getStartInAudioModificationTime(), region->getEndInAudioModificationTime());
                    dc.pitchModel.SetSpectrogram ({ clip, trackKey.toStdString(), 1, 1 }, copy);
                }
            }
        }

        notifyStopped (sequence, spectrogramKind);
    }

    if (! finished.empty())
    {
        finished.clear();
        startNextSpectrogramTask();
    }
}

bool AraAnalysisScheduler::cancelSpectrogramForSource (Source* source)
{
    std::vector<std::unique_ptr<SpectrogramTask>> running, queued;

    tasks.access ([&] (Lists& lists)
    {
        const auto reads = [source] (const SpectrogramTask& t) { return readsSource (t, source); };
        running = TaskLists::takeWhere (lists.runningSpectrogramTasks, reads);
        queued = TaskLists::takeWhere (lists.queuedSpectrogramTasks, reads);
    });

    for (auto& task : running)
    {
        auto* sequence = task->regionSequence;
        task->markCancelled();
        task->blockSource (source);
        task->releaseHostReadersOf (source);
        auto& future = task->analysisFuture;
        runner.finishOrRetire (std::move (task), future, "spectrogram");
        notifyStopped (sequence, spectrogramKind);
    }

    return ! running.empty() || ! queued.empty();
}

//==============================================================================
void AraAnalysisScheduler::stopAllTasks()
{
    pollTimer.stopTimer();

    // Queued tasks never started, so nobody waits to hear them stop; they are destroyed after the lock. Every
    // running worker is told first, so that their waits run side by side.
    auto [queuedAudioToMidi, queuedSpectrograms] = tasks.access ([] (Lists& lists)
    {
        for (auto& task : lists.runningAudioToMidiTasks)
            task->markCancelled();
        for (auto& task : lists.runningSpectrogramTasks)
            task->markCancelled();
        return std::make_pair (std::exchange (lists.queuedAudioToMidiTasks, {}), std::exchange (lists.queuedSpectrogramTasks, {}));
    });
    queuedAudioToMidi.clear();
    queuedSpectrograms.clear();

    const auto lastRunningSequence = [this]
    {
        return tasks.access ([] (Lists& lists) -> Sequence*
        {
            const auto& running = lists.runningAudioToMidiTasks;
            return running.empty() ? nullptr : &running.back()->regionSequence;
        });
    };

    while (auto* sequence = lastRunningSequence())
        stopAudioToMidiTask (sequence);

    for (;;)
    {
        std::unique_ptr<SpectrogramTask> task;
        tasks.access ([&] (Lists& lists)
        {
            auto& running = lists.runningSpectrogramTasks;

            if (! running.empty())
            {
                auto* sequence = running.back()->regionSequence;
                task = TaskLists::takeFirstWhere (running, [sequence] (SpectrogramTask& t) { return t.regionSequence == sequence; });
            }
        });

        if (task == nullptr)
            break;

        auto* sequence = task->regionSequence;
        task->markCancelled();
        auto& future = task->analysisFuture;
        runner.finishOrRetire (std::move (task), future, "spectrogram");
        notifyStopped (sequence, spectrogramKind);
    }
}

//==============================================================================
// Audio that changed or went away
void AraAnalysisScheduler::dropQueuedAudioToMidiForSource (Source* source)
{
    // Destroyed here, after the list lock was released.
    tasks.takeQueuedAudioToMidi ([source] (const AudioToMidiTask& task) { return task.usesSource (source); });
}

void AraAnalysisScheduler::scheduleSpectrogramsOf (Source* source)
{
    for (auto* modification : source->getAudioModifications())
        for (auto* region : modification->getPlaybackRegions())
            scheduleSpectrogram (region->getRegionSequence(), region);
}

void AraAnalysisScheduler::requeueAnalysisOf (Source* source)
{
    std::vector<RegionPair> collected;
    cancelAudioToMidiForSource (source, &collected);

    const auto queued = tasks.takeQueuedAudioToMidi ([source] (const AudioToMidiTask& task) { return task.usesSource (source); });

    for (auto& task : queued)
    {
        const RegionPair pair { &task->regionSequence, task->playbackRegion };

        if (std::find (collected.begin(), collected.end(), pair) == collected.end())
            collected.push_back (pair);
    }

    const bool spectrogramCancelled = cancelSpectrogramForSource (source);

    for (const auto& [sequence, region] : collected)
        if (scheduleAudioToMidi (sequence, region))
            startNextAudioToMidiTask();

    if (spectrogramCancelled)
        scheduleSpectrogramsOf (source);
}

void AraAnalysisScheduler::forgetRegion (Sequence* sequence, Region* region)
{
    auto* source = sourceOf (region);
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

    const auto requeue = [] (std::vector<Sequence*>& tracks, Sequence* track)
    {
        if (std::find (tracks.begin(), tracks.end(), track) == tracks.end())
            tracks.push_back (track);
    };

    for (auto* list : { &runningAudioToMidi, &queuedAudioToMidi })
        for (auto& task : *list)
            if (task->playbackRegion == nullptr)
                requeue (requeueAudioToMidiTracks, sequence);

    for (auto* list : { &runningSpectrograms, &queuedSpectrograms })
        for (auto& task : *list)
            if (task->region == nullptr)
                requeue (requeueSpectrogramTracks, task->regionSequence);

    for (auto& task : runningAudioToMidi)
    {
        task->markCancelled();
        task->blockSource (source);
        auto& future = task->future;
        runner.finishOrRetire (std::move (task), future, "audio-to-MIDI");
        notifyStopped (sequence, audioToMidiKind);
    }

    for (auto& task : runningSpectrograms)
    {
        auto* track = task->regionSequence;
        task->markCancelled();
        task->blockSource (source);
        task->releaseHostReadersOf (source);
        auto& future = task->analysisFuture;
        runner.finishOrRetire (std::move (task), future, "spectrogram");
        notifyStopped (track, spectrogramKind);
    }
}

void AraAnalysisScheduler::requeueTracksOfRemovedRegions()
{
    for (auto* sequence : std::exchange (requeueAudioToMidiTracks, {}))
        scheduleAudioToMidi (sequence, nullptr);

    for (auto* sequence : std::exchange (requeueSpectrogramTracks, {}))
        scheduleSpectrogram (sequence, nullptr);
}

void AraAnalysisScheduler::forgetSequence (Sequence* sequence)
{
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

void AraAnalysisScheduler::forgetSource (Source* source)
{
    tasks.access ([source] (Lists& lists) { lists.deferredSpectrogramSources.erase (source); });
    cancelAudioToMidiForSource (source, nullptr);
    dropQueuedAudioToMidiForSource (source);
}

//==============================================================================
// Samples access
bool AraAnalysisScheduler::waitForReadsToEnd (Source* source)
{
    bool readsEnded = true;
    tasks.access ([&] (Lists& lists)
                  {
                      for (auto& task : lists.runningAudioToMidiTasks)
                          if (task->usesSource (source))
                              readsEnded = task->blockSource (source, waitLimits.samplesAccess) && readsEnded;
                  });

    if (! readsEnded)
        juce::Logger::writeToLog ("Samples access withdrawn while an analysis read of the source was still running after "
                                  + juce::String ((int) waitLimits.samplesAccess.count()) + " ms; its host readers are kept");

    return readsEnded;
}

void AraAnalysisScheduler::deferSpectrogramsOf (Source* source)
{
    if (cancelSpectrogramForSource (source))
        tasks.access ([source] (Lists& lists) { lists.deferredSpectrogramSources.insert (source); });
}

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
    const bool wasDeferred = tasks.access ([source] (Lists& lists) { return lists.deferredSpectrogramSources.erase (source) > 0; });

    if (wasDeferred)
        scheduleSpectrogramsOf (source);

    return wasDeferred;
}
