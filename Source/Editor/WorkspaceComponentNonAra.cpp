/*
 * Runs the capture-mode workspace, where a track's row is made on first use and kept until
 * destruction. New clips arrive through layerAdded, called by the pitch model and also by
 * setEditingTrack, which replays the clips already captured. Row and note editor keep each other
 * in step: a clicked clip selects its layer, and the note editor's choice is marked in the row.
 * Changes in a row lead through updateTimeRange to the view model's total range and a new layout.
 */
#include "Editor/WorkspaceComponentNonAra.h"

#include "Editor/DeleteClipsAction.h"
#include "NoteEditor/NoteLayer.h"
#include "Model/SongModelNonAra.h"
#include "Playback/NonAraGlobalState.h"

//==============================================================================
WorkspaceComponentNonAra::WorkspaceComponentNonAra (PlayHeadState& ph, ViewModel& vm, PitchModel& pm,
                                                    SongModelNonAra& songModel, AppSettings& appSettings,
                                                    WaveformCache& cache, juce::UndoManager& undo,
                                                    juce::ApplicationCommandManager& commandManager,
                                                    juce::MidiKeyboardState& keyboardState, NonAraGlobalState& state)
    : playHead (ph), viewModel (vm), pitchModel (pm), settings (appSettings), waveformCache (cache), undoManager (undo),
      globalState (state),
      barRuler (ph, vm, songModel, false),
      rulerHeader ("Bars", &barRuler),
      noteEditor (ph, pm, vm, songModel, appSettings, commandManager, undo, keyboardState, false),
      noteEditorHeader (&noteEditor, pm, keyboardState),
      overlay (ph, vm, songModel, barRuler),
      timeScrollbar (vm, false),
      noteScrollbar (vm, true, 0.1),
      captureOverlay (ph)
{
    parts.addTo (*this, viewModel);

    pitchModel.addListener (this);
    viewModel.addListener (this);
    noteEditor.addListener (this);
    viewModel.setVisibleRange (0.0, 4.0);
    startTimer (playHeadTimerMs);
}

WorkspaceComponentNonAra::~WorkspaceComponentNonAra()
{
    // Callbacks are cut off before the rows go: first the timer, then the listeners. The note
    // editor is destroyed after its header and scroll bars, being declared before them, so detach
    // clears its pointers to them while they still exist.
    stopTimer();
    parts.detach();
    noteEditor.removeListener (this);
    viewModel.removeListener (this);
    pitchModel.removeListener (this);
    for (auto& [key, row] : trackViews)
        waveformsView.removeChildComponent (row.get());
    trackViews.clear();
    trackHeaders.clear();
}

TrackView* WorkspaceComponentNonAra::getTrackView (const juce::String& trackKey) const
{
    // Every key has 0 as its number, so rows are found and sorted by track key alone.
    auto it = trackViews.find ({ 0, trackKey });
    return it == trackViews.end() ? nullptr : it->second.get();
}

void WorkspaceComponentNonAra::setEditingTrack (const juce::String& trackId, const juce::String& clipId)
{
    // editingTrack is set before anything else because layerAdded and noteEditorEditedClipChanged,
    // which can run as a result of the calls below, compare with it or look up its row.
    if (trackId != editingTrack)
    {
        editingTrack = trackId;
        noteEditorHeader.SetTrack (trackId);
        noteEditor.SetEditingTrack (trackId);
        addTrack (trackId);
    }

    // A given clip only needs its layer selected. Without one, the track's captured clips are put
    // into the row.
    if (clipId.isNotEmpty())
    {
        noteEditor.SelectLayerForSource (clipId);
        return;
    }

    const auto clips = globalState.getTrackClips().find (trackId);
    // A clip is added here only if both sides know it: the second part of a pitch model key must
    // equal the file name of a clip in the global state, which supplies the start and end times. A
    // key with fewer than two parts yields an empty name.
    for (const auto& key : pitchModel.GetClipKeys (trackId))
    {
        const auto keyParts = PitchModel::SplitLayerKey (key);
        const auto name = keyParts.size() > 1 ? keyParts[1] : juce::String();
        if (clips == globalState.getTrackClips().end())
            continue;
        for (const auto& clip : clips->second)
            if (clip != nullptr && clip->fileName == name)
                layerAdded (trackId, name, clip->startSeconds, clip->endSeconds);
    }
}

void WorkspaceComponentNonAra::addTrack (const juce::String& trackKey)
{
    const auto key = std::make_pair (0, trackKey);
    // Callers need not check for an existing row; a second call for the same track changes
    // nothing.
    if (trackViews.count (key) != 0)
        return;

    const auto colour = settings.GetWaveformColour();
    auto row = std::make_unique<TrackView> (trackKey, viewModel, pitchModel, colour, waveformCache);
    row->addChangeListener (this);
    // A clip clicked in the row is the one the note editor edits.
    row->onClipClicked = [this, trackKey] (const juce::String& clipName)
    {
        // Rows of earlier tracks stay in the map, so a click in one of them must not select a
        // layer while the note editor holds another track.
        if (trackKey == editingTrack)
            noteEditor.SelectLayerForSource (clipName);
    };
    // Deleting clips is a step of the editor's history: undo brings the clips back with their notes.
    row->onDeleteClips = [this, trackKey] (const juce::StringArray& clipNames)
    {
        // A new transaction keeps this deletion a separate undo step. The undo manager takes
        // ownership of the action passed to perform.
        undoManager.beginNewTransaction (NoteLayer::withPluralS ("Delete Clip", (size_t) clipNames.size()));
        undoManager.perform (new DeleteClipsAction (globalState, trackKey, clipNames));
    };
    waveformsView.addAndMakeVisible (*row);
    trackViews[key] = std::move (row);

    auto header = std::make_unique<AudioTrackHeader> (pitchModel, trackKey, colour);
    addAndMakeVisible (*header);
    trackHeaders[key] = std::move (header);
    // Adding the row restacked the rows only within the container's present size. The full layout
    // makes the container taller for the new row and places the header.
    resized();
}

void WorkspaceComponentNonAra::setCaptureState (bool showOverlay, bool capturing)
{
    // Showing an overlay that is already shown is skipped, but the capturing state is passed on in
    // each case. resized comes after the overlay has been added because it places the overlay only
    // while it is a child.
    if (showOverlay && ! isCaptureOverlayShown())
    {
        captureOverlay.setVisible (true);
        addChildComponent (captureOverlay);
        captureOverlay.toFront (false);
        resized();
    }
    else if (! showOverlay)
    {
        captureOverlay.setVisible (false);
        removeChildComponent (&captureOverlay);
    }
    captureOverlay.setCapturing (capturing);
}

void WorkspaceComponentNonAra::setPartsEnabled (bool enabled)
{
    parts.setEnabled (enabled);
}

void WorkspaceComponentNonAra::layerAdded (const juce::String& track, const juce::String& clip, double start, double end)
{
    // A layer of another track creates that track's row but not its clip. The clip is added when
    // setEditingTrack later selects the track without a clip id.
    if (getTrackView (track) == nullptr)
        addTrack (track);
    if (track != editingTrack)
        return;

    auto* row = getTrackView (track);
    // The name identifies a clip, so a known one keeps its old times and setEditingTrack can offer
    // the same clips repeatedly.
    for (auto& existing : row->getClips())
        if (existing->getClipName() == clip)
            return;
    row->addClip (clip, start, end, settings.GetCaptureFolder().getChildFile (clip));
    // The note editor may have named its edited clip before this one was in the row, so the mark
    // is set again.
    row->setEditedClip (noteEditor.GetEditedClipName());
}

void WorkspaceComponentNonAra::noteEditorEditedClipChanged (const juce::String& clipName)
{
    // The row can be missing, because setEditingTrack gives the note editor the track before
    // addTrack has made the row.
    if (auto* row = getTrackView (editingTrack))
        row->setEditedClip (clipName);
}

void WorkspaceComponentNonAra::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateTimeRange();
}

void WorkspaceComponentNonAra::updateTimeRange()
{
    // All rows count, not only the editing track's: rows ending at 12 s and 7.5 s give a total
    // range of 0 to 13 s.
    latestRowEnd = 0.0;
    for (auto& [key, row] : trackViews)
        latestRowEnd = juce::jmax (latestRowEnd, row->getLatestEnd());

    const auto total = latestRowEnd + 1.0;
    viewModel.setTotalRange (0.0, juce::jmax (total, 0.0));
    if (viewModel.getVisibleEnd() == viewModel.getVisibleStart())
        viewModel.setVisibleRange (0.0, 10.0);
    resized();
}

void WorkspaceComponentNonAra::visibleTimeRangeChanged (double, double)
{
    resized();
    repaint();
}

void WorkspaceComponentNonAra::timerCallback()
{
    parts.followPlayhead (playHead, viewModel, lastPlayHeadTime);
}

void WorkspaceComponentNonAra::resized()
{
    std::vector<juce::Component*> headers;
    for (auto& [key, header] : trackHeaders)
        headers.push_back (header.get());
    parts.layOut (getWidth(), getHeight(), headers, (int) trackViews.size(), rowHeight);
    // The capture overlay copies the bounds of the editor overlay, so it must be placed after
    // layOut has set them.
    if (isCaptureOverlayShown())
        captureOverlay.setBounds (overlay.getBounds());
}
