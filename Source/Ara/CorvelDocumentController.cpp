/*
 * Keeps a pitch and note model in step with the host's document: tracks become groups, playback
 * regions become layers, and analysis results go back to the host as note content. Property
 * updates come in will/did pairs, where the will call still sees the old values. The document lock
 * is held for writing from willBeginEditing until late in didEndEditing, which applies restored
 * data, stages the sources and refreshes the renderers; background work starts after the lock is
 * released. Layers are found by a "track|clip" key that changes when a track is renamed or a
 * region moves, so it is looked up afresh rather than kept.
 */
#include "Ara/CorvelDocumentController.h"
#include "Analysis/AudioToMidiTask_NonAra.h"
#include "Ara/CorvelAraEditorRenderer.h"
#include "Ara/CorvelAraPlaybackRenderer.h"

#include "Ara/CorvelAraNoteContentReader.h"
#include "Ara/CorvelAraPersistIO.h"
#include "Ara/TrackNames.h"
#include "Core/Identifiers.h"
#include "Core/PaletteColours.h"
#include "Model/SongDataModelAra.h"
#include "Platform/Text/UntrustedText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace corvel::ara;

namespace
{
    /** Content-update flags queued for the host. */
    constexpr int notesChangedFlags = 29;
    constexpr int samplesChangedFlags = 30;
    constexpr int nothingChangedFlags = 31;
    constexpr int everythingChangedFlags = 0;

    /** A removed clip keeps its layer when its results were last placed at another end than the region's. */
    constexpr double sameEndTolerance = 1.0e-5;

    /** Colours darker than this perceived brightness (0-255) are shown in the default track colour. */
    constexpr int darkestTrackLuma = 40;

    // A missing colour differs from a present one, and two missing colours are equal. Two present
    // colours are compared byte by byte, so the smallest change in a component counts.
    bool coloursDiffer (const araglue::Color* a, const araglue::Color* b)
    {
        if ((a == nullptr) != (b == nullptr))
            return true;

        return a != nullptr && std::memcmp (a, b, sizeof (araglue::Color)) != 0;
    }
} // namespace

//==============================================================================
CorvelDocumentController::CorvelDocumentController (const araglue::PlugInEntry* entry,
                                                    const araglue::DocumentControllerHostInstance* instance)
    : araglue::ARADocumentControllerSpecialisation (entry, instance),
      displayTransport (std::make_shared<corvel::AraDisplayTransport>())
{
    // The model calls back into this object both through the callbacks pointer and as a listener;
    // the destructor has to undo both.
    songModel = std::make_unique<SongDataModelAra>();
    pitchModel.callbacks = this;
    pitchModel.addListener (this);
}

// The order matters: tasks are stopped while the rest of the controller still stands, and the
// links that lead back to this object are cut before its members are destroyed.
CorvelDocumentController::~CorvelDocumentController()
{
    // The transport is held by a shared pointer, so another holder may keep it longer than this
    // controller lives; closing it marks the end for them.
    displayTransport->close();
    pitchModel.removeListener (this);

    // Through the stop operations, so that the views hear each running task stop.
    analysis.stopAllTasks();
    // A transcription left running holds the document's slot: a later document at its address must not find it taken.
    if (auto* controller = getDocumentController())
        releaseAudioToMidiSlot (controller->getDocument());

    // Cleared after the tasks have been stopped, so that the model is left without a pointer to
    // this object.
    pitchModel.callbacks = nullptr;
    juce::Logger::writeToLog ("Ara DocController closing");
    // From here on the weak references in queued message-thread calls yield null, and such a call
    // returns without touching the controller.
    masterReference.clear();
}

// Null selects the built-in steps again, so playbackSteps can be used without a null check. The
// object passed in is not owned and has to outlive its use here.
void CorvelDocumentController::setPlaybackSteps (SourcePlaybackSteps* steps) noexcept
{
    playbackSteps = steps != nullptr ? steps : &ownPlaybackSteps;
}

// Does not wait for the lock: the caller must check whether the returned object really holds it
// before reading the model. It fails while an edit cycle is open, since willBeginEditing holds the
// lock for writing.
araglue::ScopedTryReadLock CorvelDocumentController::tryLockDocumentForRendering() const noexcept
{
    return araglue::ScopedTryReadLock (documentLock);
}

// Waits until the lock is free for writing and keeps it as long as the returned object lives, so
// the caller has to store the result in a named variable for the whole change.
araglue::ScopedWriteLock CorvelDocumentController::lockDocumentForModelChange() const noexcept
{
    return araglue::ScopedWriteLock (documentLock);
}

//==============================================================================
// Model objects
araglue::ARARegionSequence* CorvelDocumentController::doCreateRegionSequence (ARADocument* document, araglue::HostRef hostRef)
{
    return new CorvelAraRegionSequence (document, hostRef);
}

araglue::ARAAudioSource* CorvelDocumentController::doCreateAudioSource (ARADocument* document, araglue::HostRef hostRef)
{
    return new CorvelAraAudioSource (document, hostRef);
}

araglue::ARAPlaybackRenderer* CorvelDocumentController::doCreatePlaybackRenderer()
{
    // This object is passed twice, once as the controller and once as the lock interface through
    // which the renderer guards its processing.
    return new CorvelAraPlaybackRenderer (getDocumentController(), *this, synthFactory, *this);
}

araglue::ARAEditorRenderer* CorvelDocumentController::doCreateEditorRenderer()
{
    return CorvelAraEditorRenderer::create (getDocumentController(), *this, *this);
}

araglue::ARAAudioModification* CorvelDocumentController::doCreateAudioModification (ARAAudioSource* source, araglue::HostRef hostRef,
                                                                                    const ARAAudioModification* clone)
{
    return new CorvelAraAudioModification (source, hostRef, clone);
}

//==============================================================================
// Edit cycles
void CorvelDocumentController::willBeginEditing (ARADocument*)
{
    // Held over the whole cycle, across all host calls in between, and released in didEndEditing.
    // Until then a renderer's try-lock fails, so it never sees a half-changed document.
    documentLock.enterWrite();
}

// Work that renderers depend on is done under the lock, and work that can run beside them comes
// after it. Moving a step across the unlock either exposes unfinished state to rendering or
// lengthens the dropout.
void CorvelDocumentController::didEndEditing (ARADocument* document)
{
    // Comes first, so that what the archive brought is in place before sources are staged and the
    // renderers rebuild their view of the document.
    restore.applyPending (*this);

    // A copy of the list, used again after the lock has been released.
    const auto sources = document->getAudioSources();

    for (auto* source : sources)
    {
        // Readers are opened only where the host grants sample access and the source is not parked
        // in the undo history. Staging below runs for every source, readable or not.
        if (source->isSampleAccessEnabled() && ! source->isDeactivatedForUndoHistory())
            playbackSteps->openHostAudioReaders (source);

        playbackSteps->stagePlaybackCache (source);
    }

    // Must follow the staging loop, because the renderers build their region states from the
    // staged caches, and must precede the unlock, because rendering may start again at once.
    refreshPlaybackRenderers();
    documentLock.exitWrite();

    for (auto* source : sources)
    {
        // Runs without the lock, so rendering goes on while the preparation of each source is
        // being started.
        playbackSteps->startPlaybackPreparation (source);
        waveformCache.attachHostReader (source);
    }

    // Tasks waiting for a source that is readable again go on; spectrograms cancelled while it could not be
    // read come back, also when access returned inside this cycle.
    for (auto* source : sources)
    {
        // A source without access is left blocked; didEnableAudioSourceSamplesAccess or a later
        // edit cycle releases its tasks.
        if (isSourceReadable (source))
        {
            analysis.unblockSource (source);
            analysis.resumeDeferredSpectrograms (source);
        }
    }

    // The queues are started last, when every readable source is unblocked and the tracks that
    // lost regions are queued again, so the choice of the next task sees the final state.
    analysis.requeueTracksOfRemovedRegions();
    analysis.startNextAudioToMidiTask();
    analysis.startNextSpectrogramTask();
}

void CorvelDocumentController::willNotifyModelUpdates (ARADocument*)
{
    // The host polls this regularly. During an edit cycle finished results stay where they are and
    // are imported by a later call.
    if (isHostEditingDocument())
        return;

    analysis.importAudioToMidiResults();
    analysis.importSpectrogramResults();
}

// Called from didEndEditing with the write lock held, which the renderers need because they
// replace data that rendering reads.
void CorvelDocumentController::refreshPlaybackRenderers()
{
    for (auto* renderer : getDocumentController()->getPlaybackRenderers<CorvelAraPlaybackRenderer>())
        renderer->refreshAfterEdit();
}

//==============================================================================
// Tracks
void CorvelDocumentController::didAddRegionSequenceToDocument (ARADocument*, ARARegionSequence* sequence)
{
    // The group is keyed by the unique track name and shows the base name. A sequence with an
    // empty name gets no group. Also called when a clip arrives on a track that has no group yet.
    const auto name = getUniqueTrackName (sequence);
    const auto colour = toColour (sequence->getColor(), corvel::palette::defaultTrackColour());

    if (name.isNotEmpty())
        pitchModel.AddGroup (name, getTrackBaseName (sequence), colour);
}

void CorvelDocumentController::willRemoveRegionSequenceFromDocument (ARADocument*, ARARegionSequence* sequence)
{
    // These tables are keyed by the sequence pointer, which is about to become invalid.
    pendingTrackRenames.erase (sequence);
    restore.forgetSequence (sequence);
    analysis.forgetSequence (sequence);

    const auto name = getUniqueTrackName (sequence);
    // Names are compared without regard to case, so this can return several sequences for one
    // group.
    const auto carriers = getRegionSequencesForTrack (name);

    // The group stays while another sequence carries the same track name. With sequences A and B
    // both on "Bass", removing A returns here and removing B later deletes the group. An empty
    // list also passes the test, so a leftover group is still removed.
    if (! std::all_of (carriers.begin(), carriers.end(), [sequence] (auto* s) { return s == sequence; }))
        return;

    const auto index = pitchModel.IndexOfGroup (name);

    // The name is read back from the model so that the removal uses the model's own spelling.
    if (index >= 0)
        pitchModel.RemoveGroup (pitchModel.GetGroupName (index));
}

void CorvelDocumentController::willUpdateRegionSequenceProperties (ARARegionSequence* sequence,
                                                                    const araglue::RegionSequenceProperties* properties)
{
    // The sequence still holds its old values here, and that is what makes the comparisons below
    // possible.
    if (sequence == nullptr || properties == nullptr)
        return;

    // A host with an older, shorter structure does not supply this field, and reading it would go
    // past the data. It then counts as no colour.
    const auto* newColor = araglue::implementsField (*properties, &araglue::RegionSequenceProperties::color) ? properties->color : nullptr;

    if (coloursDiffer (sequence->getColor(), newColor))
    {
        const auto trackColour = toColour (newColor, corvel::palette::defaultTrackColour());

        // Every region is sent a colour: its own if it has one, otherwise the new track colour.
        // For regions with their own colour this repeats the value they already had.
        for (auto* region : sequence->getPlaybackRegions())
            onPlaybackRegionColorChanged (region, toColour (region->getColor(), trackColour));
    }

    if (araglue::implementsField (*properties, &araglue::RegionSequenceProperties::name))
    {
        // The old name cannot be worked out once the update is done, so it is kept for
        // didUpdateRegionSequenceProperties, which does the rename. Nothing is stored when the
        // unique name stays the same.
        const auto oldName = getUniqueTrackName (sequence);
        const auto newName = makeUniqueTrackName (sequence, properties->name);

        if (oldName != newName)
            pendingTrackRenames[sequence] = oldName;
    }
}

void CorvelDocumentController::didUpdateRegionSequenceProperties (ARARegionSequence* sequence)
{
    auto pending = pendingTrackRenames.find (sequence);

    if (pending == pendingTrackRenames.end())
        return;

    // Copied before the erase, which invalidates the iterator. The entry is gone before the model
    // is changed, so a nested call would not find the rename a second time.
    const auto oldName = pending->second;
    pendingTrackRenames.erase (pending);

    const auto newName = getUniqueTrackName (sequence);
    // The model still knows the group by its old name, so that name gives the index.
    const auto index = pitchModel.IndexOfGroup (oldName);

    if (oldName == newName)
        return;

    // The index is negative when the old name had no group, for example because it was empty; then
    // there is nothing to rename, but the listeners are still told.
    if (index >= 0)
    {
        // Key and display name are separate: the unique name identifies the group, while the base
        // name is what is shown.
        pitchModel.RenameGroup (index, newName.toStdString(), oldName.toStdString());
        pitchModel.SetGroupString (index, IDs::StemDisplayName, getTrackBaseName (sequence));
    }

    pitchModel.NotifyGroupsChanged();
}

//==============================================================================
// Clips
void CorvelDocumentController::didAddPlaybackRegionToRegionSequence (ARARegionSequence* sequence, ARAPlaybackRegion* region)
{
    const auto track = getUniqueTrackName (sequence);
    // A region that is already registered keeps its identity, so layers stored under that identity
    // are found again.
    auto clip = clipIdentities.getRegisteredClipIdentity (region);

    if (clip.empty())
    {
        // The start time goes into the identity, which is why onRegionPlaybackRangeChanged has to
        // rebase it when the region moves.
        clip = makeClipBaseIdentity (region, region->getStartInPlaybackTime());
        clipIdentities.assignClipIdentity (region, clip, clip);
    }

    // Happens when the group was never made or has been removed in the meantime. The layer needs
    // its group first.
    if (pitchModel.IndexOfGroup (track) == -1)
        didAddRegionSequenceToDocument (sequence->getDocument(), sequence);

    // The layer gets both ranges: where the clip lies in the song, and which part of the
    // modification it plays.
    pitchModel.AddLayerClip (track, corvel::text::stringFromUntrustedUtf8 (clip), region->getStartInPlaybackTime(),
                             region->getEndInPlaybackTime(), region->getStartInAudioModificationTime(),
                             region->getEndInAudioModificationTime());
}

void CorvelDocumentController::willRemovePlaybackRegionFromRegionSequence (ARARegionSequence* sequence, ARAPlaybackRegion* region)
{
    // Done while the region still belongs to the sequence and its identity is still registered.
    analysis.forgetRegion (sequence, region);

    const auto track = getUniqueTrackName (sequence);
    const auto clip = corvel::text::stringFromUntrustedUtf8 (clipIdentities.getRegisteredClipIdentity (region));
    const auto results = pitchModel.GetLayerResults (track + "|" + clip);

    // With results last placed to end at 12.0 s, a region ending at 12.000004 s differs by
    // 0.000004 and its layer is removed; one ending at 12.5 s leaves the layer in the model.
    // Without results the layer goes as well.
    if (results == nullptr || std::abs (results->regionEnd - region->getEndInPlaybackTime()) <= sameEndTolerance)
        pitchModel.RemoveLayer (track, clip);

    // Last, since the layer lookup above needs the identity. From here on a queued colour change
    // for this region finds an empty identity and stops.
    clipIdentities.forgetClipIdentity (region);
}

void CorvelDocumentController::willUpdatePlaybackRegionProperties (ARAPlaybackRegion* region,
                                                                    const araglue::PlaybackRegionProperties* properties)
{
    if (region == nullptr || properties == nullptr)
        return;

    // The region still reports its old ranges, so the differences have to be taken now. The
    // comparison is exact: the smallest shift counts as a change.
    const auto& p = *properties;
    const bool sourceRangeChanged = p.startInModificationTime != region->getStartInAudioModificationTime()
                                    || p.durationInModificationTime != region->getDurationInAudioModificationTime();
    const bool playbackRangeChanged = p.startInPlaybackTime != region->getStartInPlaybackTime()
                                      || p.durationInPlaybackTime != region->getDurationInPlaybackTime();

    // Only a change of the source range asks for restaging; moving the clip in the song leaves the
    // samples it needs the same.
    if (sourceRangeChanged)
        setRestageFlag (region->getAudioModification());

    // Unlike for tracks, a host that does not supply this field leaves the region's colour as it
    // is.
    if (araglue::implementsField (p, &araglue::PlaybackRegionProperties::color) && coloursDiffer (region->getColor(), p.color))
    {
        // When the new colour is null the region falls back to its track's colour, and without a
        // track colour to the default.
        auto* sequence = region->getRegionSequence();
        const auto trackColour = toColour (sequence != nullptr ? sequence->getColor() : nullptr,
                                           corvel::palette::defaultTrackColour());
        onPlaybackRegionColorChanged (region, toColour (p.color, trackColour));
    }

    // The move comes before the source range. It may give the clip a new identity, and
    // onRegionSourceRangeChanged looks the identity up again, so it reaches the layer under its
    // new key. The end is derived: start 4.0 with duration 2.5 gives 6.5.
    if (playbackRangeChanged)
        onRegionPlaybackRangeChanged (region, region->getStartInPlaybackTime(), p.startInPlaybackTime,
                                      p.startInPlaybackTime + p.durationInPlaybackTime);

    if (sourceRangeChanged)
        onRegionSourceRangeChanged (region, region->getStartInAudioModificationTime(), p.startInModificationTime,
                                    p.startInModificationTime + p.durationInModificationTime);
}

void CorvelDocumentController::onRegionPlaybackRangeChanged (ARAPlaybackRegion* region, double oldStart, double newStart,
                                                             double newEnd)
{
    // A region outside any sequence has no track and so no layer to move.
    auto* sequence = region != nullptr ? region->getRegionSequence() : nullptr;

    if (sequence == nullptr)
        return;

    const auto track = getUniqueTrackName (sequence);
    const auto clip = clipIdentities.getRegisteredClipIdentity (region);
    // The layer is moved while it is still stored under the old clip identity. Only then is the
    // identity rebased to the new start and the layer renamed from old to new; in another order
    // the move would miss its layer.
    pitchModel.MoveLayer (track, corvel::text::stringFromUntrustedUtf8 (clip), oldStart, newStart, newEnd);
    const auto newClip = clipIdentities.rebaseClipIdentity (region, newStart);
    pitchModel.RenameLayer (track.toStdString(), clip, newClip);
}

// Changes which part of the source the layer stands for; its key and its place in the song stay
// the same.
void CorvelDocumentController::onRegionSourceRangeChanged (ARAPlaybackRegion* region, double oldStart, double newStart,
                                                           double newEnd)
{
    auto* sequence = region != nullptr ? region->getRegionSequence() : nullptr;

    if (sequence == nullptr)
        return;

    pitchModel.SetLayerSourceRange (getUniqueTrackName (sequence),
                                    corvel::text::stringFromUntrustedUtf8 (clipIdentities.getRegisteredClipIdentity (region)),
                                    oldStart, newStart, newEnd);
}

void CorvelDocumentController::willDestroyPlaybackRegion (ARAPlaybackRegion* region)
{
    // Removes the restore step's reference to the region before the pointer becomes invalid.
    restore.forgetRegion (region);
}

//==============================================================================
// Clip colours
void CorvelDocumentController::fixDarkTrackColour (juce::Colour& colour)
{
    // Weighted by how bright each primary looks, then cut to a whole number. Pure blue gives 0.114
    // x 255 = 29 and is replaced, while pure red gives 0.299 x 255 = 76 and is kept.
    const auto luma = (int) (0.587 * colour.getGreen() + 0.299 * colour.getRed() + 0.114 * colour.getBlue());

    if (luma < darkestTrackLuma)
        colour = corvel::palette::defaultTrackColour();
}

void CorvelDocumentController::onPlaybackRegionColorChanged (ARAPlaybackRegion* region, juce::Colour colour)
{
    // A region without a sequence has no layer to colour.
    if (region == nullptr || region->getRegionSequence() == nullptr)
        return;

    // The colour was passed by value, so the replacement stays local and the host's own colour is
    // not altered.
    fixDarkTrackColour (colour);
    // The 32 ARGB bits are kept as a signed number, so an opaque colour comes out negative.
    const auto code = (int32_t) colour.getARGB();

    // The layer is looked up when the call runs: a host update that renames the track or moves the clip
    // together with the colour re-keys the layer after this call, and the colour must reach the new key.
    juce::MessageManager::callAsync ([self = juce::WeakReference<CorvelDocumentController> (this), region, code]
                                     {
                                         // Null once the destructor has cleared the master
                                         // reference; a call queued before that then does nothing.
                                         auto* controller = self.get();

                                         // A region that left its sequence (or was destroyed) has no identity.
                                         if (controller == nullptr || controller->clipIdentities.getRegisteredClipIdentity (region).empty())
                                             return;

                                         const auto key = PitchModel::SplitLayerKey (corvel::text::stringFromUntrustedUtf8 (controller->getRegionLayerKey (region)));

                                         // The key is empty when the region has no sequence at
                                         // this moment, and then there are no two parts to use.
                                         if (key.size() >= 2)
                                             controller->pitchModel.SetLayerColour (key[0], key[1], code);
                                     });
}

//==============================================================================
// Audio sources
void CorvelDocumentController::setRestageFlag (ARAAudioModification* modification)
{
    // Sets a mark and stages nothing itself; the work is left to the staging step, which
    // didEndEditing runs for every source. A modification may be null.
    if (modification != nullptr)
        if (auto* source = dynamic_cast<CorvelAraAudioSource*> (modification->getAudioSource()))
            source->needsRestage = true;
}

void CorvelDocumentController::didDeactivateAudioModificationForUndoHistory (ARAAudioModification* modification, bool)
{
    // Applies in both directions: deactivating and reactivating each change which regions of the
    // source count.
    setRestageFlag (modification);
}

void CorvelDocumentController::didAddPlaybackRegionToAudioModification (ARAAudioModification* modification, ARAPlaybackRegion*)
{
    setRestageFlag (modification);
}

void CorvelDocumentController::willRemovePlaybackRegionFromAudioModification (ARAAudioModification* modification, ARAPlaybackRegion*)
{
    // Marked before the removal, while the modification still leads to its source. The restaging
    // itself comes later, when the region is gone.
    setRestageFlag (modification);
}

void CorvelDocumentController::willUpdateAudioSourceProperties (ARAAudioSource* source,
                                                                const araglue::AudioSourceProperties* properties)
{
    if (source == nullptr || properties == nullptr)
        return;

    // The source still has its old format. A change in any of the three makes cached samples and
    // earlier analysis meaningless; other property changes, such as the name, cost nothing.
    if (properties->sampleRate != source->getSampleRate() || properties->sampleCount != source->getSampleCount()
        || properties->channelCount != source->getChannelCount())
    {
        playbackSteps->invalidatePlaybackCache (source);
        invalidateSourceAnalysis (source);
    }
}

void CorvelDocumentController::doUpdateAudioSourceContent (ARAAudioSource* source, araglue::ARAContentUpdateScopes scopes)
{
    const bool signalChanged = scopes.affectSamples();
    const bool notesChanged = scopes.affectNotes();

    // Comes before the early return below and depends on the samples alone. If only the notes
    // changed, the playback cache stays and just the analysis is redone.
    if (signalChanged)
        playbackSteps->invalidatePlaybackCache (source);

    if (! signalChanged && ! notesChanged)
        return;

    juce::Logger::writeToLog (juce::String ("Host updated audio source content (samples: ") + (signalChanged ? "yes" : "no")
                              + ", notes: " + (notesChanged ? "yes" : "no") + ") - invalidating analysis");
    invalidateSourceAnalysis (source);

    // Inside an edit cycle didEndEditing stages and prepares every source. Outside one no such
    // call follows, so it has to happen here or the source would stay without its cache.
    if (signalChanged && ! isHostEditingDocument())
    {
        playbackSteps->stagePlaybackCache (source);
        playbackSteps->startPlaybackPreparation (source);
    }
}

void CorvelDocumentController::willEnableAudioSourceSamplesAccess (ARAAudioSource* source, bool enable)
{
    if (! enable)
    {
        // Only when no running task reads the source any more may its readers go; a read that outlasts the
        // wait keeps the reader it uses.
        const bool readsEnded = analysis.waitForReadsToEnd (source);

        if (auto* own = dynamic_cast<CorvelAraAudioSource*> (source))
            own->playback.setAnalysisReaderInUse (! readsEnded);

        // After the wait and after the reader has been marked as in use or free, so the release
        // can tell whether the analysis reader may go.
        playbackSteps->releaseHostAudioReaders (source);
        // Spectrograms of this source are put aside and come back through
        // resumeDeferredSpectrograms when access returns.
        analysis.deferSpectrogramsOf (source);
    }

    // Outside an edit cycle the lock is taken here and released in
    // didEnableAudioSourceSamplesAccess; inside one it is already held. The wait for running reads
    // is over by now, so outside a cycle it does not hold up rendering.
    if (! isHostEditingDocument())
        documentLock.enterWrite();
}

void CorvelDocumentController::didEnableAudioSourceSamplesAccess (ARAAudioSource* source, bool enable)
{
    // Must give the same answer as in the will call, since it decides whether there is a lock to
    // release.
    const bool editing = isHostEditingDocument();

    if (enable)
    {
        // Opened in both cases and before staging, which needs readers to fetch samples.
        playbackSteps->openHostAudioReaders (source);

        // Inside an edit cycle its end does this for every source.
        if (! editing)
        {
            playbackSteps->stagePlaybackCache (source);
            analysis.unblockSource (source);
            analysis.resumeDeferredSpectrograms (source);
        }
    }

    // Pairs with the enterWrite in willEnableAudioSourceSamplesAccess, for enabling and disabling
    // alike.
    if (! editing)
        documentLock.exitWrite();

    // The same order as at the end of an edit cycle: staging under the lock, background work after
    // it.
    if (enable && ! editing)
    {
        playbackSteps->startPlaybackPreparation (source);
        analysis.startNextAudioToMidiTask();
        analysis.startNextSpectrogramTask();
    }
}

void CorvelDocumentController::didDeactivateAudioSourceForUndoHistory (ARAAudioSource* source, bool deactivate)
{
    if (deactivate)
    {
        // Tasks are dropped before the readers they may be using are released.
        analysis.forgetSource (source);
        playbackSteps->releaseHostAudioReaders (source);

        // The cache is cleared below, so the source is marked to be staged anew if an undo brings
        // it back.
        if (auto* own = dynamic_cast<CorvelAraAudioSource*> (source))
            own->needsRestage = true;

        playbackSteps->cancelPreparationAndClearCache (source);
        return;
    }

    // Reactivated: the readers return at once, while staging is left to the end of the edit cycle
    // if one is open.
    playbackSteps->openHostAudioReaders (source);

    if (! isHostEditingDocument())
    {
        playbackSteps->stagePlaybackCache (source);
        playbackSteps->startPlaybackPreparation (source);
    }
}

void CorvelDocumentController::willDestroyAudioSource (ARAAudioSource* source)
{
    // The analysis lets go of the source before its readers are released, and both happen while
    // the object still exists.
    analysis.forgetSource (source);
    playbackSteps->releaseHostAudioReaders (source);
}

void CorvelDocumentController::invalidateSourceAnalysis (ARAAudioSource* source)
{
    analysis.requeueAnalysisOf (source);
}

//==============================================================================
// Notes served to the host
std::shared_ptr<AAudioToPitch::OutputResults> CorvelDocumentController::getRegionNoteLayer (const ARAPlaybackRegion* region)
{
    // The key is empty for a null region or one outside any sequence, which gives null. The shared
    // pointer keeps the results alive for the caller even if the model replaces them.
    const auto key = getRegionLayerKey (region);
    return key.empty() ? nullptr : pitchModel.GetLayerResults (corvel::text::stringFromUntrustedUtf8 (key));
}

bool CorvelDocumentController::doIsPlaybackRegionContentAvailable (const ARAPlaybackRegion* region, araglue::ContentType type)
{
    if (type != araglue::kContentTypeNotes)
        return false;

    // Finished results are taken in first, so the host gets an answer that includes analysis
    // completed since the last model update.
    analysis.importAudioToMidiResults();
    analysis.importSpectrogramResults();

    const auto layer = getRegionNoteLayer (region);
    // A layer without a notes object counts as not analysed. The test is for the object, not for
    // how many notes it holds.
    return layer != nullptr && layer->notes != nullptr;
}

araglue::ContentGrade CorvelDocumentController::doGetPlaybackRegionContentGrade (const ARAPlaybackRegion* region, araglue::ContentType)
{
    // Uses the same condition as the availability check, so notes reported as available are also
    // graded as detected.
    const auto layer = getRegionNoteLayer (region);
    return layer != nullptr && layer->notes != nullptr ? araglue::kContentGradeDetected : araglue::kContentGradeInitial;
}

araglue::ContentReader* CorvelDocumentController::doCreatePlaybackRegionContentReader (ARAPlaybackRegion* region,
                                                                                      araglue::ContentType type,
                                                                                      const araglue::ContentTimeRange* range)
{
    if (type != araglue::kContentTypeNotes)
        return nullptr;

    const auto layer = getRegionNoteLayer (region);
    // Null when there are no notes, which matches what doIsPlaybackRegionContentAvailable reports.
    // The optional range is passed on to the reader.
    return layer != nullptr && layer->notes != nullptr ? new CorvelAraNoteContentReader (*layer, range) : nullptr;
}

//==============================================================================
// Document archive
bool CorvelDocumentController::doStoreObjectsToStream (araglue::ARAOutputStream& output, const araglue::StoreObjectsFilter* filter)
{
    // An exception must not travel into the host, so it becomes a log line and a failed store.
    try
    {
        return CorvelAraPersistIO::storeArchiveObjects (*this, output, filter);
    }
    catch (...)
    {
        juce::Logger::writeToLog ("ERROR Writing ARA saved data!");
        return false;
    }
}

bool CorvelDocumentController::doRestoreObjectsFromStream (araglue::ARAInputStream& input, const araglue::RestoreObjectsFilter* filter)
{
    try
    {
        // An incomplete archive still counts as restored: what could be read is kept and the host
        // is told of success. Only an exception makes the result false. The callback lets the
        // reader notice a failed stream along the way.
        if (! CorvelAraPersistIO::restoreArchiveObjects (*this, input, filter, [&input] { return input.failed(); }))
            juce::Logger::writeToLog ("Incomplete ARA archive; keeping successfully read data.");

        return true;
    }
    catch (...)
    {
        juce::Logger::writeToLog ("ERROR Reading ARA saved data!");
        return false;
    }
}

//==============================================================================
// Content changes told to the host
void CorvelDocumentController::queueContentChanged (ARAPlaybackRegion* region, int flags)
{
    // The modification and the region are told the same scopes, so a host that watches either one
    // notices the change.
    auto* dc = getDocumentController();
    const auto scopes = araglue::ARAContentUpdateScopes::fromFlags (flags);
    dc->notifyAudioModificationContentChanged (region->getAudioModification(), scopes);
    dc->notifyPlaybackRegionContentChanged (region, scopes);
}

void CorvelDocumentController::notifyNotesImported (ARAPlaybackRegion* region)
{
    // Differs from queueContentChanged in that the modification and the region are given different
    // scopes.
    auto* dc = getDocumentController();
    dc->notifyAudioModificationContentChanged (region->getAudioModification(), araglue::ARAContentUpdateScopes::fromFlags (everythingChangedFlags));
    dc->notifyPlaybackRegionContentChanged (region, araglue::ARAContentUpdateScopes::fromFlags (notesChangedFlags));
}

void CorvelDocumentController::notifyLayerContentChanged (const juce::String& layerKey)
{
    const auto parts = PitchModel::SplitLayerKey (layerKey);

    // A key such as "Piano|clip" splits into the track in parts[0] and the clip in parts[1]. A key
    // without both parts names no region and is ignored.
    if (parts.size() < 2)
        return;

    if (auto* region = clipIdentities.findRegionByClipKey (parts[1].toStdString(), parts[0], false))
        queueContentChanged (region, notesChangedFlags);
}

void CorvelDocumentController::notifyTrackContentChanged (const juce::String& trackName, bool soundChanged)
{
    // Changes made during a host edit cycle are not reported.
    if (isHostEditingDocument())
        return;

    // Every sequence carrying the track name is covered, ignoring case, and each of its regions is
    // reported on its own.
    for (auto* sequence : getDocumentController()->getDocument()->getRegionSequences())
        if (getUniqueTrackName (sequence).equalsIgnoreCase (trackName))
            for (auto* region : sequence->getPlaybackRegions())
                queueContentChanged (region, soundChanged ? samplesChangedFlags : nothingChangedFlags);
}

void CorvelDocumentController::layerVisibilityChanged (const juce::String& track, int, bool) { notifyTrackContentChanged (track, false); }
// The play, volume and pan settings alter what is heard and so report changed samples, whereas
// layer visibility passes false.
void CorvelDocumentController::playAudioChanged (const juce::String& track, bool) { notifyTrackContentChanged (track, true); }
void CorvelDocumentController::playMidiChanged (const juce::String& track, bool) { notifyTrackContentChanged (track, true); }
void CorvelDocumentController::midiVolumeChanged (const juce::String& track, float) { notifyTrackContentChanged (track, true); }
void CorvelDocumentController::midiPanChanged (const juce::String& track, float) { notifyTrackContentChanged (track, true); }
void CorvelDocumentController::audioVolumeChanged (const juce::String& track, float) { notifyTrackContentChanged (track, true); }
void CorvelDocumentController::audioPanChanged (const juce::String& track, float) { notifyTrackContentChanged (track, true); }

//==============================================================================
// Notes and track tree arriving from the archive or from analysis
void CorvelDocumentController::importClipNotes (std::string clipIdentity, std::string trackName,
                                                std::shared_ptr<AAudioToPitch::OutputResults> results, bool fromArchive,
                                                const juce::String& trackKey, bool wholeTrack)
{
    // The bar separates track and clip in a layer key, so a bar inside the name would make the key
    // split in the wrong place.
    auto track = withoutBars (corvel::text::stringFromUntrustedUtf8 (trackName));

    // Checked after the bars are removed, so a name made of nothing but bars also ends up on the
    // fallback track.
    if (track.isEmpty())
        track = noNameTrack;

    if (fromArchive)
    {
        // Archive notes may arrive before their regions can be matched, so they wait in the
        // restore step until didEndEditing applies them. Without a separate track key the cleaned
        // name serves as the key.
        restore.addPendingClipNotes ({ std::move (clipIdentity), track, std::move (results),
                                       trackKey.isNotEmpty() ? trackKey : track });
        return;
    }

    // Results of a finished analysis go straight into the model, with wholeTrack choosing how they
    // are stored.
    pitchModel.StoreResults ({ std::move (clipIdentity), track.toStdString(), 1, 0 }, std::move (results), wholeTrack ? 0 : 2);
}

void CorvelDocumentController::applyRestoredTrackTree (const juce::ValueTree& tree)
{
    // Only handed over; the pitch model is not changed here.
    restore.setRestoredTrackTree (tree);
}

//==============================================================================
// Analysis requests of the pitch model and the views (scheduled by the analysis step)
void CorvelDocumentController::requestAudioToMidi (const juce::String& track) { analysis.requestAudioToMidi (track, {}); }
// The clip forms and the whole-track forms share one analysis call; an empty clip stands for the
// whole track.
void CorvelDocumentController::requestAudioToMidiForClip (const juce::String& track, const juce::String& clip) { analysis.requestAudioToMidi (track, clip); }
void CorvelDocumentController::requestSpectrogram (const juce::String& track) { analysis.requestSpectrogram (track, {}); }
void CorvelDocumentController::requestSpectrogramForClip (const juce::String& track, const juce::String& clip) { analysis.requestSpectrogram (track, clip); }
bool CorvelDocumentController::isAudioToMidiPending (const juce::String& track) { return analysis.isAudioToMidiPending (track); }
analysistasks::Wait CorvelDocumentController::getAnalysisWait (const juce::String& track, const juce::String& taskKind)
{
    return analysis.getWait (track, taskKind);
}

//==============================================================================
// Identities and lookups
juce::String CorvelDocumentController::getPositionalClipIdentity (const ARAPlaybackRegion* region) const
{
    // Turns the registered identity into one that can be told apart from others with the same
    // base, and that findRegionByClipIdentity can resolve later. The region must not be null.
    const auto registered = clipIdentities.getRegisteredClipIdentity (region);
    const auto base = stripClipSuffix (registered);
    const bool unnamed = isRegionSequenceUnnamed (region->getRegionSequence());
    const auto group = getRegionsWithBaseIdentity (base);

    // The plain identity is enough when it carries no suffix, the track has a name and no other
    // region shares the base.
    if (registered == base && ! unnamed && group.size() == 1)
        return corvel::text::stringFromUntrustedUtf8 (registered);

    const auto at = std::find (group.begin(), group.end(), region);

    if (at == group.end())
        return corvel::text::stringFromUntrustedUtf8 (registered);

    // The suffix holds the position in the group and the group's size. The second of three regions
    // gets "1:3" after the marker, or "u:1:3" if its track is unnamed. The size lets a later
    // lookup notice that the group has changed.
    const auto text = base + clipSuffixMarker + (unnamed ? "u:" : "") + std::to_string (at - group.begin()) + ":"
                      + std::to_string (group.size());
    return corvel::text::stringFromUntrustedUtf8 (text);
}

juce::String CorvelDocumentController::getRegisteredClipIdentity (const ARAPlaybackRegion* region) const
{
    return corvel::text::stringFromUntrustedUtf8 (clipIdentities.getRegisteredClipIdentity (region));
}

std::string CorvelDocumentController::makeUniqueClipIdentity (const ARAPlaybackRegion* region)
{
    return clipIdentities.makeUniqueClipIdentity (region);
}

std::vector<araglue::ARAPlaybackRegion*> CorvelDocumentController::getRegionsWithBaseIdentity (const std::string& identity) const
{
    std::vector<ARAPlaybackRegion*> regions;

    // The registry hands out const pointers, while callers need the regions as the host's model
    // offers them.
    for (auto* region : clipIdentities.getRegionsWithBase (identity))
        regions.push_back (const_cast<ARAPlaybackRegion*> (region));

    const auto& sequences = getDocumentController()->getDocument()->getRegionSequences();
    // Gives the size of the list for an item that is not in it, which places it behind all others.
    const auto positionOf = [] (const auto& list, const auto* item)
    { return std::distance (list.begin(), std::find (list.begin(), list.end(), item)); };

    // The index in a positional identity counts in this order, so it has to follow from the
    // document alone and not from the order of registration. Changing it would make stored
    // positions point at other regions.
    std::stable_sort (regions.begin(), regions.end(), [&] (ARAPlaybackRegion* a, ARAPlaybackRegion* b)
                      {
                          auto* sa = a->getRegionSequence();
                          auto* sb = b->getRegionSequence();

                          // Within one track the order of the region list decides.
                          if (sa == sb)
                              return sa != nullptr && positionOf (sa->getPlaybackRegions(), a) < positionOf (sa->getPlaybackRegions(), b);

                          if (sa == nullptr || sb == nullptr)
                              return false;

                          // The host's order index comes first; tracks with equal indexes fall
                          // back to their place in the document.
                          if (sa->getOrderIndex() != sb->getOrderIndex())
                              return sa->getOrderIndex() < sb->getOrderIndex();

                          return positionOf (sequences, sa) < positionOf (sequences, sb);
                      });
    return regions;
}

araglue::ARAPlaybackRegion* CorvelDocumentController::findRegionByClipIdentity (const std::string& identity,
                                                                               const juce::String& trackName,
                                                                               bool trackNameShared) const
{
    int index = 0, count = 0;
    bool unnamed = false;

    // Without a positional suffix the identity and the track name have to be enough.
    if (! parseClipSuffix (identity, index, count, &unnamed))
        return clipIdentities.findRegionByClipKey (identity, trackName, true);

    const auto group = getRegionsWithBaseIdentity (identity);

    // The track name cannot tell the regions apart here, so the position has to.
    if (unnamed || trackNameShared)
    {
        // The position means something only if the group is as large as when it was written: "1:3"
        // picks the second of three regions, but is not used when two remain.
        if ((int) group.size() == count)
            return group[(size_t) index];

        // Several tracks share the name and the group has changed, so no match is better than a
        // wrong one.
        if (trackNameShared && ! unnamed)
            return nullptr;

        // For an unnamed track, a region is still accepted if it is the only one of the group on
        // an unnamed track. A second one makes the choice ambiguous and gives null.
        ARAPlaybackRegion* only = nullptr;

        for (auto* region : group)
        {
            if (isRegionSequenceUnnamed (region->getRegionSequence()))
            {
                if (only != nullptr)
                    return nullptr;

                only = region;
            }
        }

        return only;
    }

    std::vector<ARAPlaybackRegion*> exact, ignoringCase;

    for (auto* region : group)
    {
        // Compares base names, since the unique form of a name can depend on the other tracks in
        // the document.
        const auto base = getTrackBaseName (region->getRegionSequence());

        if (base == trackName)
            exact.push_back (region);
        else if (base.equalsIgnoreCase (trackName))
            ignoringCase.push_back (region);
    }

    // Matches that differ in case are considered only when no track has the exact spelling.
    const auto& candidates = ! exact.empty() ? exact : ignoringCase;

    if (candidates.size() == 1)
        return candidates.front();

    // Several regions fit the name. The stored position decides, provided the group size is
    // unchanged and the position falls on one of the candidates.
    if (candidates.size() >= 2 && (int) group.size() == count
        && std::find (candidates.begin(), candidates.end(), group[(size_t) index]) != candidates.end())
        return group[(size_t) index];

    // Reached with success when no track name matched: a region that is alone in its group is
    // accepted even though its track has another name. With several candidates the group has more
    // than one member, so the result is null.
    return group.size() == 1 ? group.front() : nullptr;
}

araglue::ARARegionSequence* CorvelDocumentController::findRegionSequenceByIdentity (const juce::String& identity) const
{
    // Without this check an empty identity would match the first sequence that has none of its
    // own.
    if (identity.isEmpty())
        return nullptr;

    for (auto* sequence : getDocumentController()->getDocument()->getRegionSequences())
        if (auto* own = dynamic_cast<CorvelAraRegionSequence*> (sequence))
            if (own->identity == identity)
                return sequence;

    // Sequences' own identities take precedence; the ones remembered by the restore step are asked
    // after that.
    return restore.findSequenceWithRestoredIdentity (identity);
}

std::vector<araglue::ARARegionSequence*> CorvelDocumentController::getRegionSequencesForTrack (const juce::String& trackName) const
{
    std::vector<ARARegionSequence*> found;

    // Names differing only in case belong to the same track, so the result can hold several
    // sequences, in document order.
    for (auto* sequence : getDocumentController()->getDocument()->getRegionSequences())
        if (getUniqueTrackName (sequence).equalsIgnoreCase (trackName))
            found.push_back (sequence);

    return found;
}

araglue::ARARegionSequence* CorvelDocumentController::findRegionSequenceForTrack (const juce::String& trackName) const
{
    const auto sequences = getRegionSequencesForTrack (trackName);

    // An exact spelling wins over document order. With "bass" before "Bass" in the document,
    // asking for "Bass" returns the second, while "BASS" returns the first.
    for (auto* sequence : sequences)
        if (getUniqueTrackName (sequence) == trackName)
            return sequence;

    return sequences.empty() ? nullptr : sequences.front();
}

std::string CorvelDocumentController::getRegionLayerKey (const ARAPlaybackRegion* region) const
{
    auto* sequence = region != nullptr ? region->getRegionSequence() : nullptr;

    if (sequence == nullptr)
        return {};

    // The clip part is the identity as registered, in raw UTF-8; callers convert it before using
    // it as text. A region in a sequence but without an identity gives a key ending in the bar.
    return getUniqueTrackName (sequence).toStdString() + "|" + clipIdentities.getRegisteredClipIdentity (region);
}

std::vector<juce::String> CorvelDocumentController::listClipKeys (const juce::String& track)
{
    std::vector<juce::String> keys;

    // The name is taken from each sequence, so keys keep that sequence's spelling even if the
    // requested track differs in case.
    for (auto* sequence : getRegionSequencesForTrack (track))
    {
        const auto name = getUniqueTrackName (sequence);

        for (auto* region : sequence->getPlaybackRegions())
        {
            const auto key = name + "|" + corvel::text::stringFromUntrustedUtf8 (clipIdentities.getRegisteredClipIdentity (region));

            // Regions that share an identity share one layer, so their key is listed once, at the
            // place where it first occurred.
            if (std::find (keys.begin(), keys.end(), key) == keys.end())
                keys.push_back (key);
        }
    }

    return keys;
}

std::vector<araglue::ARAPlaybackRegion*> CorvelDocumentController::getSourceRegionsInSequence (const ARAAudioSource* audioSource,
                                                                                              const ARARegionSequence* sequence) const
{
    std::vector<ARAPlaybackRegion*> regions;

    // Goes from the source through its modifications to their regions, so the result is ordered by
    // modification and not by position in the track.
    for (auto* modification : audioSource->getAudioModifications())
        for (auto* region : modification->getPlaybackRegions())
            if (region->getRegionSequence() == sequence)
                regions.push_back (region);

    return regions;
}

juce::String CorvelDocumentController::getFirstUnshownTrackName() const
{
    // A copy that is thinned out below; the document's own list stays untouched.
    auto left = getDocumentController()->getDocument()->getRegionSequences();

    for (auto* editor : editors)
    {
        // Without this function it is unknown what the editors show, so every track counts as
        // unshown and the first one is returned.
        if (editingTrackOfEditor == nullptr)
            break;

        auto* shown = findRegionSequenceForTrack (editingTrackOfEditor (editor));
        auto at = std::find (left.begin(), left.end(), shown);

        // An editor may show no known track, and two editors may show the same one; in the second
        // case the track is already gone from the list.
        if (shown != nullptr && at != left.end())
            left.erase (at);
    }

    // The first track left in document order, or an empty string when each track is shown or there
    // are none.
    return left.empty() ? juce::String() : getUniqueTrackName (left.front());
}
