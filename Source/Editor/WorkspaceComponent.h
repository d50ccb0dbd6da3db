#pragma once

#include "Editor/AudioTrackHeader.h"
#include "Editor/EditorOverlayComponent.h"
#include "Editor/RegionSequenceView.h"
#include "Editor/TrackHeader.h"
#include "Editor/ViewScrollbarWithZoom.h"
#include "Editor/WaveformsView.h"
#include "Editor/WorkspaceParts.h"
#include "NoteEditor/BarTrack.h"
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteEditorHeader.h"

#include <map>
#include <memory>

/**
    The working area of the ARA editor view: the bar ruler, the row of the editing track (its header and its
    waveform row), the note editor with its header, the overlay over the right-hand column, and the time and
    note scroll bars. Keeps the row in step with the host's document and hidden tracks, keeps the time axis
    long enough for the row's regions, and moves the play-head displays every 16 ms. Message thread only.
*/
class WorkspaceComponent final : public juce::Component,
                                 public juce::ChangeListener,
                                 public araglue::ARADocumentListener,
                                 public araglue::ARAEditorView::Listener,
                                 public ViewModel::Listener,
                                 public juce::Timer
{
public:
    WorkspaceComponent (araglue::ARAEditorView& editorView, araglue::ARADocument& document, PlayHeadState& playHead,
                        ViewModel& viewModel, PitchModel& pitchModel, SongDataModel& songModel, AppSettings& settings,
                        WaveformCache& waveformCache, juce::UndoManager& undoManager,
                        juce::ApplicationCommandManager& commandManager, juce::MidiKeyboardState& keyboardState);
    ~WorkspaceComponent() override;

    /** Shows the track (its unique track name, may be empty); a clip id makes that clip's layer current. */
    void setEditingTrack (const juce::String& trackId, const juce::String& clipId);
    /** Follows a rename of the editing track: the note editor's layers are re-keyed (not reloaded) and the
        header shows the new name; nothing unless oldId is the editing track. */
    void renameEditingTrack (const juce::String& oldId, const juce::String& newId);

    const juce::String& getEditingTrack() const noexcept { return editingTrack; }
    NoteEditor& getNoteEditor() noexcept { return noteEditor; }
    BarTrack& getBarRuler() noexcept { return barRuler; }
    TrackHeader& getRulerHeader() noexcept { return rulerHeader; }
    NoteEditorHeader& getNoteEditorHeader() noexcept { return noteEditorHeader; }
    WaveformsView& getWaveformsView() noexcept { return waveformsView; }
    EditorOverlayComponent& getOverlay() noexcept { return overlay; }
    ViewScrollbarWithZoom& getTimeScrollbar() noexcept { return timeScrollbar; }
    ViewScrollbarWithZoom& getNoteScrollbar() noexcept { return noteScrollbar; }

    /** The row of a region sequence and its header, or null. */
    RegionSequenceView* findRow (const araglue::ARARegionSequence* sequence) const;
    AudioTrackHeaderAra* findHeader (const araglue::ARARegionSequence* sequence) const;
    size_t getNumRows() const noexcept { return rows.size(); }
    bool areRowsUpToDate() const noexcept { return rowsUpToDate; }

    void resized() override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void visibleTimeRangeChanged (double, double) override;

    void didEndEditing (araglue::ARADocument*) override;
    void didAddRegionSequenceToDocument (araglue::ARADocument*, araglue::ARARegionSequence*) override;
    void didReorderRegionSequencesInDocument (araglue::ARADocument*) override;
    void willRemoveRegionSequenceFromDocument (araglue::ARADocument*, araglue::ARARegionSequence*) override;
    void onHideRegionSequences (const std::vector<araglue::ARARegionSequence*>& sequences) override;

    static constexpr int headerWidth = WorkspaceParts::headerWidth, rulerHeight = WorkspaceParts::rulerHeight,
                         scrollbarSize = WorkspaceParts::scrollbarSize, rowHeight = WaveformsView::rowHeight;
    static constexpr int playHeadTimerMs = WorkspaceParts::playHeadTimerMs;
    /** Colours of a row without a host colour and of the track header. */
    static constexpr juce::uint32 defaultRowColour = 0xffd3d3d3, headerColour = 0xffadd8e6;

private:
    using RowKey = std::pair<int, araglue::ARARegionSequence*>;

    void rebuildTracks();
    void addRegionSequence (araglue::ARARegionSequence* sequence, juce::Colour defaultColour);
    void removeRegionSequence (araglue::ARARegionSequence* sequence);
    void removeAllRows();
    void updateTimeRange();
    bool isHidden (const araglue::ARARegionSequence* sequence) const;

    araglue::ARAEditorView& editorView;
    araglue::ARADocument& document;
    PlayHeadState& playHead;
    ViewModel& viewModel;
    PitchModel& pitchModel;
    WaveformCache& waveformCache;

    BarTrack barRuler;
    TrackHeader rulerHeader;
    WaveformsView waveformsView { "Select a track to edit" };
    NoteEditor noteEditor;
    NoteEditorHeader noteEditorHeader;
    EditorOverlayComponent overlay;
    ViewScrollbarWithZoom timeScrollbar;
    ViewScrollbarWithZoom noteScrollbar;
    WorkspaceParts parts { barRuler, rulerHeader, waveformsView, noteEditor, noteEditorHeader, overlay,
                           timeScrollbar, noteScrollbar };

    juce::String editingTrack;
    double lastPlayHeadTime = 0.0;
    bool rowsUpToDate = false;
    double latestRowEnd = 0.0;
    std::vector<araglue::ARARegionSequence*> hidden; // as the host reported them, from the editor view at first
    std::map<RowKey, std::unique_ptr<RegionSequenceView>> rows;
    std::map<RowKey, std::unique_ptr<AudioTrackHeaderAra>> headers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WorkspaceComponent)
};
