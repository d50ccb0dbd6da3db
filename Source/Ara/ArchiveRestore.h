#pragma once

#include "Analysis/AnalysisResults.h"
#include "Platform/Ara/AraGlue.h"

#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CorvelDocumentController;

namespace corvel::ara
{
/** The restore state of one document controller and the step that applies it. The archive reader leaves
    what it read pending here (track tree, modification IDs, clip notes); at the end of the next edit cycle
    applyPending joins it to the host's live document: matches restored tracks to region sequences and
    stored clips to playback regions, rebuilds the pitch model's groups and stores the notes. It also keeps
    the texts each clip was last restored or stored under (the archive writer falls back on them) and the
    restored track identities that live sequences adopted. Host's document thread. */
class ArchiveRestore
{
public:
    using Region = araglue::ARAPlaybackRegion;
    using Sequence = araglue::ARARegionSequence;

    /** A note record read from the archive, waiting for applyPending. */
    struct PendingClipNotes
    {
        std::string clipIdentity;
        juce::String trackName;
        std::shared_ptr<AAudioToPitch::OutputResults> results;
        juce::String trackKey;
    };

    /** The (clip identity, track key) a clip's notes were last restored or stored under. */
    using ClipTexts = std::pair<juce::String, juce::String>;

    //==============================================================================
    // What the archive reader leaves
    void addPendingClipNotes (PendingClipNotes notes) { state.pendingClipNotes.push_back (std::move (notes)); }
    /** A deep copy of the tree is kept; an invalid tree leaves the pending one as it is. */
    void setRestoredTrackTree (const juce::ValueTree& tree);
    /** The archived modification's persistent ID was restored into the live one's. */
    void mapRestoredModification (const juce::String& archivedId, const juce::String& liveId);

    const std::vector<PendingClipNotes>& getPendingClipNotes() const noexcept { return state.pendingClipNotes; }
    const juce::ValueTree& getRestoredTrackTree() const noexcept { return state.restoredTrackTree; }
    /** Forgets what was read and not yet applied. */
    void discardPending();

    /** Consumes the pending data (nothing when there is none). Records that match no region are dropped and
        logged. Runs at the end of an edit cycle while the document is locked for writing. */
    void applyPending (CorvelDocumentController& controller);

    //==============================================================================
    // Texts of the clips, kept for the archive writer
    /** Null when the region has none. */
    const ClipTexts* findClipTexts (const Region* region) const;
    /** An empty clip identity forgets the region's texts instead. */
    void setClipTexts (Region* region, const ClipTexts& texts);
    void forgetRegion (const Region* region);
    const std::map<Region*, ClipTexts>& getClipTexts() const noexcept { return state.regionTexts; }

    //==============================================================================
    // Restored track identities adopted by live sequences
    Sequence* findSequenceWithRestoredIdentity (const juce::String& identity) const;
    void forgetSequence (const Sequence* sequence);

    /** What the state holds; only the restore step itself works on it directly. */
    struct State
    {
        std::vector<PendingClipNotes> pendingClipNotes;
        juce::ValueTree restoredTrackTree;
        std::map<juce::String, juce::String> restoredModificationIds;
        std::map<juce::String, Sequence*> restoredTrackIdentities;
        std::map<Region*, ClipTexts> regionTexts;
    };

private:
    State state;
};
} // namespace corvel::ara
