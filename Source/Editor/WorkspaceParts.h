#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class BarTrack;
class EditorOverlayComponent;
class NoteEditor;
class NoteEditorHeader;
class PlayHeadState;
class TrackHeader;
class ViewModel;
class ViewScrollbarWithZoom;
class WaveformsView;

/** The children both workspaces share (ruler, row container, note editor with its header, overlay and the
    two scroll bars): set up, laid out and moved with the play head in one way. Message thread only. */
struct WorkspaceParts
{
    BarTrack& barRuler;
    TrackHeader& rulerHeader;
    WaveformsView& waveformsView;
    NoteEditor& noteEditor;
    NoteEditorHeader& noteEditorHeader;
    EditorOverlayComponent& overlay;
    ViewScrollbarWithZoom& timeScrollbar;
    ViewScrollbarWithZoom& noteScrollbar;

    static constexpr int headerWidth = 128, rulerHeight = 35, scrollbarSize = 12;
    static constexpr int playHeadTimerMs = 16;

    /** Adds the parts to the workspace, ties the note editor to its header and scroll bars and gives the view
        model the note axis. */
    void addTo (juce::Component& workspace, ViewModel& viewModel);
    /** Unties the note editor from its header and scroll bars (before they go). */
    void detach();
    void setEnabled (bool enabled);

    /** Places the parts in a workspace of that size: the row headers stacked left of the rows, the note editor's
        header below them, the note editor and its scroll bars in the rest. */
    void layOut (int width, int height, const std::vector<juce::Component*>& rowHeaders, int rowCount, int rowHeight);

    /** One step of the workspace's play-head timer: moves the markers to the display time when it changed and,
        with no gesture in progress, lets the view follow while the host plays. */
    void followPlayhead (PlayHeadState& playHead, ViewModel& viewModel, double& lastTime);
};
