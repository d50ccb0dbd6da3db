/*
 * Declares the capture-mode workspace, which owns its child components and its track rows but only
 * refers to the models, settings, cache and undo history. It listens to the pitch model for clips,
 * to the view model for the visible range, to the note editor for the edited clip and to its rows
 * for changes of their end. These callbacks meet in editingTrack and the two track maps, which is
 * why they belong on the message thread.
 */
#pragma once

#include "Editor/CaptureAudioOverlay.h"
#include "Editor/AudioTrackHeader.h"
#include "Editor/CaptureTrackView.h"
#include "Editor/EditorOverlayComponent.h"
#include "Editor/TrackHeader.h"
#include "Editor/ViewScrollbarWithZoom.h"
#include "Editor/WaveformsView.h"
#include "Editor/WorkspaceParts.h"
#include "NoteEditor/BarTrack.h"
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteEditorHeader.h"

#include <map>
#include <memory>

class NonAraGlobalState;
class SongModelNonAra;

/** The capture-mode container of the waveform row. */
class WaveformsViewNonAra : public WaveformsView
{
public:
    WaveformsViewNonAra() : WaveformsView ("Press Capture button and DAW play to start capturing audio for analysis") {}
};

/**
    The working area of the capture-mode editor view: the bar ruler, the capture-mode track row with its
    captured clips, the note editor, the time and note scroll bars and the capture overlay. Rows and clips
    follow the pitch model; the play-head displays move every 16 ms. Message thread only.
*/
class WorkspaceComponentNonAra : public juce::Component,
                                 public juce::ChangeListener,
                                 public PitchModel::Listener,
                                 public ViewModel::Listener,
                                 public NoteEditor::Listener,
                                 public juce::Timer
{
public:
    WorkspaceComponentNonAra (PlayHeadState& playHead, ViewModel& viewModel, PitchModel& pitchModel,
                              SongModelNonAra& songModel, AppSettings& settings, WaveformCache& waveformCache,
                              juce::UndoManager& undoManager, juce::ApplicationCommandManager& commandManager,
                              juce::MidiKeyboardState& keyboardState, NonAraGlobalState& globalState);
    ~WorkspaceComponentNonAra() override;

    /* Makes the track the edited one and gives it a row if it has none. A non-empty clipId selects
       that clip's layer; an empty one fills the row with the track's captured clips. */
    void setEditingTrack (const juce::String& trackId, const juce::String& clipId);
    void addTrack (const juce::String& trackKey);
    /* Adds or removes the overlay according to showOverlay; capturing is handed to the overlay
       even when it is not shown. */
    void setCaptureState (bool showOverlay, bool capturing);
    /* Being a child of this component is the only record that the overlay is shown, so hiding it
       must remove it, not just make it invisible. */
    bool isCaptureOverlayShown() const { return captureOverlay.getParentComponent() == this; }
    /** Enables the parts that need a layer to show. */
    void setPartsEnabled (bool enabled);

    NoteEditor& getNoteEditor() noexcept { return noteEditor; }
    NoteEditorHeader& getNoteEditorHeader() noexcept { return noteEditorHeader; }
    BarTrack& getBarRuler() noexcept { return barRuler; }
    WaveformsViewNonAra& getWaveformsView() noexcept { return waveformsView; }
    CaptureAudioOverlay& getCaptureOverlay() noexcept { return captureOverlay; }
    EditorOverlayComponent& getOverlay() noexcept { return overlay; }
    ViewScrollbarWithZoom& getTimeScrollbar() noexcept { return timeScrollbar; }
    ViewScrollbarWithZoom& getNoteScrollbar() noexcept { return noteScrollbar; }
    /* Returns null for a track without a row. The row stays owned by this component. */
    TrackView* getTrackView (const juce::String& trackKey) const;
    const std::map<std::pair<int, juce::String>, std::unique_ptr<TrackView>>& getTrackViews() const noexcept { return trackViews; }
    const juce::String& getEditingTrack() const noexcept { return editingTrack; }

    void resized() override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void visibleTimeRangeChanged (double, double) override;
    /* Ignores a clip whose name the row already has. */
    void layerAdded (const juce::String& track, const juce::String& clip, double playStart, double playEnd) override;
    /** The editing track's row marks the clip the note editor edits. */
    void noteEditorEditedClipChanged (const juce::String& clipName) override;

    static constexpr int headerWidth = WorkspaceParts::headerWidth, rulerHeight = WorkspaceParts::rulerHeight,
                         scrollbarSize = WorkspaceParts::scrollbarSize, rowHeight = WaveformsView::rowHeight;
    static constexpr int playHeadTimerMs = WorkspaceParts::playHeadTimerMs;

private:
    void updateTimeRange();

    /* These references must outlive the component: its destructor still unregisters from the view
       model and the pitch model. */
    PlayHeadState& playHead;
    ViewModel& viewModel;
    PitchModel& pitchModel;
    AppSettings& settings;
    WaveformCache& waveformCache;
    juce::UndoManager& undoManager;
    NonAraGlobalState& globalState;

    /* The order matters: rulerHeader and overlay are constructed with barRuler, and
       noteEditorHeader with noteEditor, so each comes after what it uses. */
    BarTrack barRuler;
    TrackHeader rulerHeader;
    WaveformsViewNonAra waveformsView;
    NoteEditor noteEditor;
    NoteEditorHeader noteEditorHeader;
    EditorOverlayComponent overlay;
    ViewScrollbarWithZoom timeScrollbar;
    ViewScrollbarWithZoom noteScrollbar;
    /* Refers to the members above. The capture overlay is not among them, so setPartsEnabled
       leaves it alone. */
    WorkspaceParts parts { barRuler, rulerHeader, waveformsView, noteEditor, noteEditorHeader, overlay,
                           timeScrollbar, noteScrollbar };
    CaptureAudioOverlay captureOverlay;

    juce::String editingTrack;
    /* The display time last shown; followPlayhead compares with it and updates it, so a standing
       play head causes no work. */
    double lastPlayHeadTime = 0.0;
    /* In seconds, recomputed from zero each time, so the time axis can also shrink when clips are
       deleted. */
    double latestRowEnd = 0.0;
    /* addTrack stores a row and its header under the same key. The rows are children of
       waveformsView, the headers of this component. */
    std::map<std::pair<int, juce::String>, std::unique_ptr<TrackView>> trackViews;
    std::map<std::pair<int, juce::String>, std::unique_ptr<AudioTrackHeader>> trackHeaders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WorkspaceComponentNonAra)
};
