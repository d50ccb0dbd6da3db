#pragma once

#include "Platform/Ara/AraGlue.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <vector>

class CorvelDocumentController;
class PlayHeadState;
class ViewModel;

/**
    The ARA editor view's part of the editor's "ui" state tree: what it writes about the editing track so that
    a reopened project finds that track again (even renamed, reordered, duplicated or added late by the host),
    and how the saved track, loop and view ranges are read back. Message thread only.
*/
namespace AraEditorUiState
{
/** The keys this view adds after the common ones of EditorUiState. */
namespace Keys
{
    extern const juce::Identifier editingRegionID, editingTrackIdentity, editingTrackDuplicate,
        editingTrackExactDuplicate, editingTrackLabel, editingTrackOrder;
}

/** Defaults used when the stored values are missing or unusable. */
constexpr double defaultVisibleEnd = 10.0, shortestRestoredVisibleLength = 1.0;
constexpr double defaultLoopEnd = 4.0, defaultVisibleNoteEnd = 783.0;

/** Writes the editing track's clip identity, identity (unless pendingIdentity is set), label, order and
    duplicate flags; sequence may be null (no editing track). */
void saveTrackKeys (juce::ValueTree& ui, CorvelDocumentController& dc, araglue::ARARegionSequence* sequence,
                    const juce::String& pendingIdentity);

/** The region that the saved label and clip identity name, or null. */
araglue::ARAPlaybackRegion* resolveSavedEditingTrack (const juce::ValueTree& ui, CorvelDocumentController& dc,
                                                      const juce::String& labelDefault, const juce::String& clipIdentity);

/** What a view needs to choose the editing track on restore. */
struct TrackContext
{
    std::vector<araglue::ARARegionSequence*> visibleSequences;
    const araglue::ARAViewSelection* selection = nullptr;
    /** True when another open editor of the document edits this track. */
    std::function<bool (const juce::String&)> editedElsewhere;
};

/** The editing track to restore: by identity, by clip, by order and label, by name, then the host's
    selected track, then the first track no editor shows; empty when none. pendingIdentity receives the saved
    identity when the document does not hold it yet (to be resolved later), else is cleared. */
juce::String resolveEditingTrackName (const juce::ValueTree& ui, CorvelDocumentController& dc,
                                      const TrackContext& context, juce::String& pendingIdentity);

/** Restores the host loop switch and range and the visible time range; returns the visible note range to
    apply (0 to 783 when none was saved). */
juce::Range<double> restoreRanges (const juce::ValueTree& ui, PlayHeadState& playHead, ViewModel& viewModel,
                                   const araglue::ARAViewSelection* selection);
} // namespace AraEditorUiState
