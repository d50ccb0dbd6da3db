/*
 * Shows the waveform row and header of the one region sequence whose unique track name equals the
 * editing track. A change of the editing track, the sequences or the hidden list clears
 * rowsUpToDate and calls rebuildTracks, which does nothing while the host is editing the document;
 * didEndEditing then catches up. A row reports its changes through changeListenerCallback, which
 * stretches the view model's total time range to the row's end and lays the parts out again.
 */
#include "Editor/WorkspaceComponent.h"

#include "Ara/TrackNames.h"
#include "Editor/HostProperties.h"
#include "NoteEditor/NoteAxis.h"

#include <algorithm>

namespace
{
constexpr double trailingSeconds = 1.0, defaultVisibleEnd = 10.0, initialVisibleEnd = 4.0;

} // namespace

//==============================================================================
WorkspaceComponent::WorkspaceComponent (araglue::ARAEditorView& view, araglue::ARADocument& doc, PlayHeadState& ph,
                                        ViewModel& vm, PitchModel& pm, SongDataModel& songModel, AppSettings& settings,
                                        WaveformCache& cache, juce::UndoManager& undoManager,
                                        juce::ApplicationCommandManager& commandManager,
                                        juce::MidiKeyboardState& keyboardState)
    : editorView (view), document (doc), playHead (ph), viewModel (vm), pitchModel (pm), waveformCache (cache),
      barRuler (ph, vm, songModel, true),
      rulerHeader ("Bars", &barRuler),
      noteEditor (ph, pm, vm, songModel, settings, commandManager, undoManager, keyboardState, true),
      noteEditorHeader (&noteEditor, pm, keyboardState),
      overlay (ph, vm, songModel, barRuler),
      timeScrollbar (vm, false),
      noteScrollbar (vm, true, 0.1),
      hidden (view.getHiddenRegionSequences())
{
    parts.addTo (*this, viewModel);

    viewModel.addListener (this);
    document.addListener (this);
    editorView.addListener (this);

    // The editing track is still empty here, so no row is added. Unless the host is editing, this
    // only sets the total time range, to 0 to 1 second.
    rowsUpToDate = false;
    rebuildTracks();

    // A negative duration from the host would put the end before the start; jmax then makes both
    // equal to the start.
    if (const auto* range = editorView.getViewSelection().getTimeRange())
        viewModel.setVisibleRange (range->start, juce::jmax (range->start, range->start + range->duration));
    else
        viewModel.setVisibleRange (0.0, initialVisibleEnd);

    startTimer (playHeadTimerMs);
}

WorkspaceComponent::~WorkspaceComponent()
{
    // The timer stops first so that no tick reaches parts that are being taken down. The note
    // editor is declared before its header and scroll bars and is therefore destroyed after them,
    // so detach must clear its pointers to them here.
    stopTimer();
    parts.detach();
    viewModel.removeListener (this);
    editorView.removeListener (this);
    document.removeListener (this);
    removeAllRows();
}

RegionSequenceView* WorkspaceComponent::findRow (const araglue::ARARegionSequence* sequence) const
{
    // The key holds the order index the sequence had when its row was made. Comparing only the
    // pointer finds the row even if the host has since given the sequence another index.
    for (auto& [key, row] : rows)
        if (key.second == sequence)
            return row.get();
    return nullptr;
}

AudioTrackHeaderAra* WorkspaceComponent::findHeader (const araglue::ARARegionSequence* sequence) const
{
    for (auto& [key, header] : headers)
        if (key.second == sequence)
            return header.get();
    return nullptr;
}

bool WorkspaceComponent::isHidden (const araglue::ARARegionSequence* sequence) const
{
    return std::find (hidden.begin(), hidden.end(), sequence) != hidden.end();
}

void WorkspaceComponent::setEditingTrack (const juce::String& trackId, const juce::String& clipId)
{
    // Another clip of the same track skips the rebuild and only switches the layer. On a new track
    // the note editor gets the track first, because the clip id belongs to that track.
    if (trackId != editingTrack)
    {
        editingTrack = trackId;
        rowsUpToDate = false;
        rebuildTracks();
        noteEditorHeader.SetTrack (trackId);
        noteEditor.SetEditingTrack (trackId);
    }

    if (clipId.isNotEmpty())
        noteEditor.SelectLayerForSource (clipId);
}

void WorkspaceComponent::renameEditingTrack (const juce::String& oldId, const juce::String& newId)
{
    if (editingTrack != oldId)
        return;
    editingTrack = newId;
    noteEditor.RenameTrackLayers (oldId, newId);
    noteEditorHeader.SetTrack (newId);
    // A row that is already shown is tied to the sequence, not to its name, so it stays. Only
    // without one is a rebuild tried, as a sequence may match the new name.
    if (headers.empty())
    {
        rowsUpToDate = false;
        rebuildTracks();
    }
}

void WorkspaceComponent::removeAllRows()
{
    // Rows are children of waveformsView and headers are children of this component, so each
    // leaves its own parent before the map deletes it.
    for (auto& [key, row] : rows)
        waveformsView.removeChildComponent (row.get());
    rows.clear();
    for (auto& [key, header] : headers)
        removeChildComponent (header.get());
    headers.clear();
}

void WorkspaceComponent::rebuildTracks()
{
    // During a host edit the rows are left alone and rowsUpToDate stays false, which is what makes
    // the call from didEndEditing do the postponed work.
    if (rowsUpToDate || editorView.getDocumentController()->isHostEditingDocument())
        return;

    removeAllRows();
    // An empty editing track matches nothing, not even a sequence with an empty name. If several
    // sequences match, the first in the list gets the row, since addRegionSequence refuses a
    // second.
    for (auto* sequence : document.getRegionSequences())
        if (! isHidden (sequence) && editingTrack.isNotEmpty() && editingTrack == corvel::ara::getUniqueTrackName (sequence))
            addRegionSequence (sequence, juce::Colour (defaultRowColour));

    updateTimeRange();
    rowsUpToDate = true;
}

void WorkspaceComponent::addRegionSequence (araglue::ARARegionSequence* sequence, juce::Colour defaultColour)
{
    // At most one row: that of the editing track.
    if (sequence == nullptr || isHidden (sequence) || ! rows.empty())
        return;

    // Rows and headers are stored under the same key, so both maps run in the same order: by order
    // index, then by pointer.
    const RowKey key { sequence->getOrderIndex(), sequence };
    auto row = std::make_unique<RegionSequenceView> (editorView, viewModel, pitchModel, *sequence,
                                                     corvel::hostprops::colourOr (sequence->getColor(), defaultColour),
                                                     waveformCache);
    row->addChangeListener (this);
    waveformsView.addAndMakeVisible (*row);
    rows[key] = std::move (row);

    auto header = std::make_unique<AudioTrackHeaderAra> (pitchModel, *sequence);
    addAndMakeVisible (*header);
    headers[key] = std::move (header);
}

void WorkspaceComponent::removeRegionSequence (araglue::ARARegionSequence* sequence)
{
    // The row was built on a sequence that is about to go, and rebuildTracks may return early
    // because the host is editing. The row and header are therefore deleted here at once instead
    // of being left to the rebuild.
    for (auto it = rows.begin(); it != rows.end(); ++it)
        if (it->first.second == sequence)
        {
            waveformsView.removeChildComponent (it->second.get());
            rows.erase (it);
            break;
        }
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (it->first.second == sequence)
        {
            removeChildComponent (it->second.get());
            headers.erase (it);
            break;
        }

    rowsUpToDate = false;
    rebuildTracks();
}

void WorkspaceComponent::updateTimeRange()
{
    latestRowEnd = 0.0;
    for (auto& [key, row] : rows)
        latestRowEnd = juce::jmax (latestRowEnd, row->getLatestEnd());

    // A row ending at 30 s gives a total range of 0 to 31 s; with no row it is 0 to 1 s. A visible
    // range of zero length is replaced by 0 to 10 s.
    viewModel.setTotalRange (0.0, juce::jmax (latestRowEnd + trailingSeconds, 0.0));
    if (viewModel.getVisibleEnd() == viewModel.getVisibleStart())
        viewModel.setVisibleRange (0.0, defaultVisibleEnd);
    resized();
}

void WorkspaceComponent::resized()
{
    std::vector<juce::Component*> trackHeaders;
    for (auto& [key, header] : headers)
        trackHeaders.push_back (header.get());
    // addRegionSequence fills both maps in pairs, so the number of rows agrees with the headers
    // passed. The rows themselves are placed by waveformsView when it gets its bounds.
    parts.layOut (getWidth(), getHeight(), trackHeaders, (int) rows.size(), rowHeight);
}

void WorkspaceComponent::timerCallback()
{
    parts.followPlayhead (playHead, viewModel, lastPlayHeadTime);
}

void WorkspaceComponent::changeListenerCallback (juce::ChangeBroadcaster*) { updateTimeRange(); }

void WorkspaceComponent::visibleTimeRangeChanged (double, double)
{
    resized();
    repaint();
}

void WorkspaceComponent::didEndEditing (araglue::ARADocument*)
{
    // The rebuild is skipped when no sequence changed, yet regions may have moved or changed
    // length during the edit, so the time range is computed again in either case.
    rebuildTracks();
    updateTimeRange();
}

void WorkspaceComponent::didAddRegionSequenceToDocument (araglue::ARADocument*, araglue::ARARegionSequence*)
{
    rowsUpToDate = false;
    rebuildTracks();
}

void WorkspaceComponent::didReorderRegionSequencesInDocument (araglue::ARADocument*)
{
    rowsUpToDate = false;
    rebuildTracks();
}

void WorkspaceComponent::willRemoveRegionSequenceFromDocument (araglue::ARADocument*, araglue::ARARegionSequence* sequence)
{
    removeRegionSequence (sequence);
}

void WorkspaceComponent::onHideRegionSequences (const std::vector<araglue::ARARegionSequence*>& sequences)
{
    // With nothing hidden before or now the current row can stay. Otherwise the new list replaces
    // the old one as a whole, so a sequence missing from it is shown again if it is the editing
    // track.
    if (hidden.empty() && sequences.empty())
        return;
    hidden = sequences;
    rowsUpToDate = false;
    rebuildTracks();
}
