#pragma once

#include "Analysis/AnalysisResults.h"
#include "Ara/AraAnalysisScheduler.h"
#include "Ara/AraPlaybackSteps.h"
#include "Ara/ArchiveRestore.h"
#include "Ara/ClipIdentityRegistry.h"
#include "Ara/CorvelAraModelObjects.h"
#include "Core/AraDisplayTransport.h"
#include "Core/GlobalState.h"
#include "Model/PitchModel.h"
#include "Platform/Ara/AraGlue.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

/** The plug-in's ARA document controller: one per ARA document, shared by every instance bound to it. It
    makes the model objects, mirrors the host's document into the pitch model (a group per region sequence,
    a layer per playback region), tells the host when notes or sound of a region change, and is the
    instance's GlobalState in ARA mode. Host calls arrive on the host's document thread (the message thread
    here); renderers only try the document lock (tryLockDocumentForRendering). */
class CorvelDocumentController final : public araglue::ARADocumentControllerSpecialisation,
                                       public GlobalState,
                                       public PitchModelDocControllerCallbacks,
                                       public PitchModel::Listener,
                                       public araglue::ProcessingLockInterface
{
public:
    using ARADocument = araglue::ARADocument;
    using ARARegionSequence = araglue::ARARegionSequence;
    using ARAAudioSource = araglue::ARAAudioSource;
    using ARAAudioModification = araglue::ARAAudioModification;
    using ARAPlaybackRegion = araglue::ARAPlaybackRegion;

    /** Made by the factory only (see createARAFactory). */
    CorvelDocumentController (const araglue::PlugInEntry* entry, const araglue::DocumentControllerHostInstance* instance);
    ~CorvelDocumentController() override;

    /** Puts other playback work on audio sources in place of the controller's own (not owned; must outlive
        the controller or be reset first); null goes back to its own. */
    void setPlaybackSteps (SourcePlaybackSteps* steps) noexcept;

    /** The document's display transport; the processors bound to the document join it. */
    const std::shared_ptr<corvel::AraDisplayTransport>& getDisplayTransport() const noexcept { return displayTransport; }
    /** The document's analysis: its requests, task lists and poll. */
    AraAnalysisScheduler& getAnalysis() noexcept { return analysis; }
    /** The restore state the archive reader fills and the archive writer falls back on. */
    corvel::ara::ArchiveRestore& getArchiveRestore() noexcept { return restore; }

    //==============================================================================
    // Identities and lookups (message thread)
    /** The identity the archive and the editor's saved state know the region by: its position among the
        regions of its base, which changes when regions come and go. Never a layer key. */
    juce::String getPositionalClipIdentity (const ARAPlaybackRegion* region) const;
    /** The identity the region's layer key and MIDI track are registered under; empty when it has none. */
    juce::String getRegisteredClipIdentity (const ARAPlaybackRegion* region) const;
    /** The registered identities of the regions (changed only through the controller). */
    const ClipIdentityRegistry& getClipIdentities() const noexcept { return clipIdentities; }
    /** Registers the region under a new unique identity on its base and returns it. */
    std::string makeUniqueClipIdentity (const ARAPlaybackRegion* region);
    ARAPlaybackRegion* findRegionByClipIdentity (const std::string& identity, const juce::String& trackName,
                                                 bool trackNameShared) const;
    std::vector<ARAPlaybackRegion*> getRegionsWithBaseIdentity (const std::string& identity) const;
    ARARegionSequence* findRegionSequenceByIdentity (const juce::String& identity) const;
    std::vector<ARARegionSequence*> getRegionSequencesForTrack (const juce::String& trackName) const;
    ARARegionSequence* findRegionSequenceForTrack (const juce::String& trackName) const;
    std::string getRegionLayerKey (const ARAPlaybackRegion* region) const;
    std::shared_ptr<AAudioToPitch::OutputResults> getRegionNoteLayer (const ARAPlaybackRegion* region);
    std::vector<ARAPlaybackRegion*> getSourceRegionsInSequence (const ARAAudioSource* audioSource,
                                                                const ARARegionSequence* sequence) const;
    juce::String getFirstUnshownTrackName () const;
    /** The track an open editor edits, for getFirstUnshownTrackName (set by the editor views when they land). */
    std::function<juce::String (juce::AudioProcessorEditor*)> editingTrackOfEditor;

    //==============================================================================
    // Content changes told to the host
    void notifyLayerContentChanged (const juce::String& layerKey);
    void notifyTrackContentChanged (const juce::String& trackName, bool soundChanged);
    /** Analysis gave the region new notes: everything of its modification changed, the region's notes. */
    void notifyNotesImported (ARAPlaybackRegion* region);

    /** Notes from the archive wait for the restore step; notes from analysis are stored at once. Only notes from
        an analysis of the whole track clear the track's edited mark: one clip's leave the other clips' edits. */
    void importClipNotes (std::string clipIdentity, std::string trackName,
                          std::shared_ptr<AAudioToPitch::OutputResults> results, bool fromArchive,
                          const juce::String& trackKey, bool wholeTrack = true);
    void applyRestoredTrackTree (const juce::ValueTree& tree);
    /** Cancels the analysis that reads the source and queues the same requests again. */
    void invalidateSourceAnalysis (ARAAudioSource* source);

    void onPlaybackRegionColorChanged (ARAPlaybackRegion* region, juce::Colour colour);
    void onRegionPlaybackRangeChanged (ARAPlaybackRegion* region, double oldStart, double newStart, double newEnd);
    void onRegionSourceRangeChanged (ARAPlaybackRegion* region, double oldStart, double newStart, double newEnd);
    /** Replaces a colour darker than luma 40 by the default track colour. */
    static void fixDarkTrackColour (juce::Colour& colour);

    //==============================================================================
    araglue::ScopedTryReadLock tryLockDocumentForRendering() const noexcept override;
    /** Holds the document for a model change that reaches the renderers outside an edit cycle (message
        thread; re-entrant inside one). */
    araglue::ScopedWriteLock lockDocumentForModelChange() const noexcept;

    //==============================================================================
    // Host notifications (specialisation hooks)
    void willBeginEditing (ARADocument*) override;
    void didEndEditing (ARADocument*) override;
    void willNotifyModelUpdates (ARADocument*) override;
    void didAddRegionSequenceToDocument (ARADocument*, ARARegionSequence*) override;
    void willRemoveRegionSequenceFromDocument (ARADocument*, ARARegionSequence*) override;

    ARARegionSequence* doCreateRegionSequence (ARADocument*, araglue::HostRef) override;
    ARAAudioSource* doCreateAudioSource (ARADocument*, araglue::HostRef) override;
    ARAAudioModification* doCreateAudioModification (ARAAudioSource*, araglue::HostRef,
                                                     const ARAAudioModification* optionalModificationToClone) override;

    bool doIsAudioSourceContentAvailable (const ARAAudioSource*, araglue::ContentType) override { return false; }
    araglue::ContentGrade doGetAudioSourceContentGrade (const ARAAudioSource*, araglue::ContentType) override
    {
        return araglue::kContentGradeInitial;
    }
    bool doIsPlaybackRegionContentAvailable (const ARAPlaybackRegion*, araglue::ContentType) override;
    araglue::ContentGrade doGetPlaybackRegionContentGrade (const ARAPlaybackRegion*, araglue::ContentType) override;
    bool doIsAudioSourceContentAnalysisIncomplete (const ARAAudioSource*, araglue::ContentType) override { return true; }
    void doRequestAudioSourceContentAnalysis (ARAAudioSource*, std::vector<araglue::ContentType> const&) override {}

    araglue::ContentReader* doCreatePlaybackRegionContentReader (ARAPlaybackRegion*, araglue::ContentType,
                                                                 const araglue::ContentTimeRange*) override;

    // Document archive: errors inside are logged here and never reach the host
    bool doStoreObjectsToStream (araglue::ARAOutputStream& output, const araglue::StoreObjectsFilter* filter) override;
    bool doRestoreObjectsFromStream (araglue::ARAInputStream& input, const araglue::RestoreObjectsFilter* filter) override;

    void willUpdateRegionSequenceProperties (ARARegionSequence*, const araglue::RegionSequenceProperties*) override;
    void didUpdateRegionSequenceProperties (ARARegionSequence*) override;
    void willRemovePlaybackRegionFromRegionSequence (ARARegionSequence*, ARAPlaybackRegion*) override;
    void didAddPlaybackRegionToRegionSequence (ARARegionSequence*, ARAPlaybackRegion*) override;

    void willUpdateAudioSourceProperties (ARAAudioSource*, const araglue::AudioSourceProperties*) override;
    void doUpdateAudioSourceContent (ARAAudioSource*, araglue::ARAContentUpdateScopes) override;
    void willEnableAudioSourceSamplesAccess (ARAAudioSource*, bool enable) override;
    void didEnableAudioSourceSamplesAccess (ARAAudioSource*, bool enable) override;
    void didDeactivateAudioSourceForUndoHistory (ARAAudioSource*, bool deactivate) override;
    void willDestroyAudioSource (ARAAudioSource*) override;

    void didDeactivateAudioModificationForUndoHistory (ARAAudioModification*, bool) override;
    void didAddPlaybackRegionToAudioModification (ARAAudioModification*, ARAPlaybackRegion*) override;
    void willRemovePlaybackRegionFromAudioModification (ARAAudioModification*, ARAPlaybackRegion*) override;

    void willUpdatePlaybackRegionProperties (ARAPlaybackRegion*, const araglue::PlaybackRegionProperties*) override;
    void willDestroyPlaybackRegion (ARAPlaybackRegion*) override;

    void activeEditorChanged (juce::AudioProcessorEditor*) override {}

    araglue::ARAPlaybackRenderer* doCreatePlaybackRenderer() override;
    araglue::ARAEditorRenderer* doCreateEditorRenderer() override;

    // PitchModelDocControllerCallbacks
    void requestAudioToMidi (const juce::String& track) override;
    void requestAudioToMidiForClip (const juce::String& track, const juce::String& clip) override;
    void requestSpectrogram (const juce::String& track) override;
    void requestSpectrogramForClip (const juce::String& track, const juce::String& clip) override;
    std::vector<juce::String> listClipKeys (const juce::String& track) override;
    bool isAudioToMidiPending (const juce::String& track) override;
    analysistasks::Wait getAnalysisWait (const juce::String& track, const juce::String& taskKind) override;

    // PitchModel::Listener
    void layerVisibilityChanged (const juce::String& track, int, bool) override;
    void playAudioChanged (const juce::String& track, bool) override;
    void playMidiChanged (const juce::String& track, bool) override;
    void midiVolumeChanged (const juce::String& track, float) override;
    void midiPanChanged (const juce::String& track, float) override;
    void audioVolumeChanged (const juce::String& track, float) override;
    void audioPanChanged (const juce::String& track, float) override;

private:
    void setRestageFlag (ARAAudioModification* modification);
    void queueContentChanged (ARAPlaybackRegion* region, int flags);
    void refreshPlaybackRenderers();

    araglue::ReadWriteLock documentLock;
    std::shared_ptr<corvel::AraDisplayTransport> displayTransport;
    ClipIdentityRegistry clipIdentities;
    std::map<ARARegionSequence*, juce::String> pendingTrackRenames;
    corvel::ara::ArchiveRestore restore;
    AraPlaybackSteps ownPlaybackSteps;
    SourcePlaybackSteps* playbackSteps = &ownPlaybackSteps;
    AraAnalysisScheduler analysis { *this };

    JUCE_DECLARE_WEAK_REFERENCEABLE (CorvelDocumentController)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelDocumentController)
};
