#include "Editor/CorvelNonAraEditorView.h"

#include "Core/Identifiers.h"
#include "Core/PluginProcessor.h"
#include "Editor/EditorUiState.h"
#include "Model/SongModelNonAra.h"
#include "NoteEditor/NoteAxis.h"
#include "Playback/CaptureFileNames.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Playback/NonAraGlobalState.h"

#include <algorithm>

CorvelNonAraEditorView::CorvelNonAraEditorView (juce::ValueTree uiTree, NonAraGlobalState& state,
                                                CorvelLookAndFeel& laf, CorvelPluginProcessor& p)
    : CorvelEditorViewBase (std::move (uiTree), state, p.getPlayHeadState(), state.pitchModel, state.keyboardState,
                            state.settings, false, false, laf, p),
      captureState (state)
{
    songModel = &captureState.getSongModel();
    workspace = std::make_unique<WorkspaceComponentNonAra> (playHead, viewModel, pitchModel, captureState.getSongModel(),
                                                            settings, captureState.waveformCache, undoManager,
                                                            commandManager, keyboardState, captureState);
    addAndMakeVisible (*workspace);
    workspace->getNoteEditor().addListener (this);
    finishConstruction();
    captureState.addWarningListener (this);

    // What a capture that ended as the last window closed had to say is said now, once the window is laid out.
    juce::Component::SafePointer<CorvelNonAraEditorView> safeThis (this);
    juce::MessageManager::callAsync ([safeThis]
    {
        if (safeThis == nullptr)
            return;
        if (auto report = safeThis->captureState.takeCaptureReport(); report.title.isNotEmpty())
            safeThis->showCaptureProblem (report.title, report.message);
    });
}

CorvelNonAraEditorView::~CorvelNonAraEditorView()
{
    endNoteEditsBeforeClosing();
    // Closing the window keeps the recording: its clips join the track once their files are complete, and a
    // problem with it is told when a window opens next.
    if (auto* renderer = processor.getCaptureRenderer();
        renderer != nullptr && (renderer->isCapturing() || renderer->hasEndedCapture()))
        stopCapture();

    captureState.removeWarningListener (this);
    captureProblemBox.reset();
    missingFileBox.reset();
    playHead.removeListener (this);
    undoManager.removeChangeListener (this);
    workspace->getNoteEditor().removeListener (this);
    // Out of the view first: the focus its parts hand on while they go would reach the view, which passes it to
    // the note editor of this half-gone workspace.
    removeChildComponent (workspace.get());
    workspace.reset();
}

void CorvelNonAraEditorView::showMissingFileWarning (const juce::String& message)
{
    if (missingFileBox != nullptr)
        return;

    auto box = std::make_unique<juce::AlertWindow> (NonAraGlobalState::missingFileTitle, message,
                                                    juce::MessageBoxIconType::WarningIcon);
    box->addButton ("Ok", 1, juce::KeyPress (juce::KeyPress::returnKey));
    showBox (missingFileBox, std::move (box));
}

void CorvelNonAraEditorView::resized()
{
    const int h = juce::jmin (toolbarHeight, getHeight());
    toolbar.setBounds (0, 0, getWidth(), h);
    workspace->setBounds (0, h, getWidth(), getHeight() - h);
}

//==============================================================================
void CorvelNonAraEditorView::setCapturing (bool on)
{
    if (on)
        startCapture();
    else
        stopCapture();
}

void CorvelNonAraEditorView::startCapture()
{
    auto* renderer = processor.getCaptureRenderer();
    // The take's thread makes the folder usable: a folder that cannot be is its write error, told at the stop.
    const auto file = capturefiles::makeCaptureFile (settings.GetCaptureFolder());
    const auto started = processor.holdsStateOfNewerVersion() ? juce::Result::fail (newerVersionRefusal)
                         : renderer != nullptr ? renderer->startCapture (file.getFullPathName(), capturefiles::Folder::madeUsable)
                                               : juce::Result::fail ("The plug-in's audio engine is not running.");

    if (started.wasOk())
    {
        workspace->setCaptureState (true, true);
        processor.markStateDirty();
        return;
    }

    juce::Logger::writeToLog ("Capture could not start: " + started.getErrorMessage());
    if (auto* button = toolbar.getItemComponent (CorvelToolbarFactory::captureItem))
        button->setToggleState (false, juce::dontSendNotification);
    workspace->setCaptureState (! noteEditorHasLayers, false);
    showCaptureProblem (captureFailedTitle, started.getErrorMessage());
}

void CorvelNonAraEditorView::stopCapture()
{
    workspace->setCaptureState (false, false);
    if (auto* renderer = processor.getCaptureRenderer())
        renderer->stopCapture();
}

void CorvelNonAraEditorView::captureFinished (const NonAraGlobalState::CapturedClips& captured)
{
    if (! captured.added.empty() && captured.trackKey == editingTrack)
    {
        for (const auto& result : captured.added)
        {
            const auto end = juce::jmax (viewModel.getTotalEnd(), result.startSeconds + result.lengthSeconds + 2.0);
            const auto start = juce::jmin (viewModel.getTotalStart(), end);
            viewModel.setTotalRange (start, end);
        }
        // The new take lies on top and is the one edited, as a DAW selects the region it just recorded.
        workspace->setEditingTrack (editingTrack, captured.newestTake);
    }
    // Nothing was recorded: no clip; the instructions come back while the editor has nothing to show.
    else if (! noteEditorHasLayers && ! workspace->getCaptureOverlay().isCapturing())
        workspace->setCaptureState (true, false);

    if (captured.report.title.isNotEmpty())
        showCaptureProblem (captured.report.title, captured.report.message);
}

void CorvelNonAraEditorView::captureEnded()
{
    // Not inside the host's prepare call: the box and the clips come from the message loop.
    juce::Component::SafePointer<CorvelNonAraEditorView> safeThis (this);
    juce::MessageManager::callAsync ([safeThis]
    {
        if (safeThis == nullptr)
            return;
        auto* renderer = safeThis->processor.getCaptureRenderer();
        if (renderer == nullptr || renderer->isCapturing())
            return;
        // Every window stops showing a capture; the first one here collects the clips and says why.
        if (auto* button = safeThis->toolbar.getItemComponent (CorvelToolbarFactory::captureItem))
            button->setToggleState (false, juce::dontSendNotification);
        if (renderer->hasEndedCapture() || safeThis->workspace->getCaptureOverlay().isCapturing())
            safeThis->stopCapture();
    });
}

void CorvelNonAraEditorView::showCaptureProblem (const juce::String& title, const juce::String& message)
{
    captureProblemBox.reset();
    captureProblemMessage = message;
    auto box = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::WarningIcon);
    box->addButton ("Ok", 1, juce::KeyPress (juce::KeyPress::returnKey));
    // Shown inside the plug-in's window, over the workspace.
    addAndMakeVisible (*box);
    box->setCentrePosition (getLocalBounds().getCentre());
    showBox (captureProblemBox, std::move (box));
}

void CorvelNonAraEditorView::setEditingTrack (const juce::String& key)
{
    if (key != editingTrack)
    {
        undoManager.removeChangeListener (this);
        editingTrack = key;

        if (auto* renderer = processor.getCaptureRenderer())
        {
            renderer->setEditingTrackKey (key);
            renderer->getMidiRenderer().refreshTrackSettings (key);
        }

        if (key.isNotEmpty())
        {
            captureState.addTrack (key);
            pitchModel.RequestNotes (key);
        }

        workspace->setEditingTrack (key, {});
        const auto group = pitchModel.IndexOfGroup (key);
        if (group >= 0)
            toolbar.setAlgorithmText (pitchModel.GetGroupString (group, IDs::PitchAlgoName));
    }

    enableWorkspaceParts (noteEditorHasLayers, noteEditorHasVisibleLayers);
    undoManager.addChangeListener (this);
}

void CorvelNonAraEditorView::enableWorkspaceParts (bool enabled, bool hasVisibleLayers)
{
    // A project of a newer version is held unread: the workspace takes no change, and the instructions give way to
    // a notice that says why, for as long as it is held.
    const bool newer = processor.holdsStateOfNewerVersion();
    workspace->setEnabled (! newer);
    workspace->getCaptureOverlay().setNotice (newer ? newerVersionTitle : "", newer ? newerVersionMessage : "");
    enabled = enabled && ! newer;
    workspace->setPartsEnabled (enabled);
    // The instructions stand in for the notes while there are none (a restore brings them back after a moment
    // without); a running capture keeps its own veil.
    if (! enabled && ! workspace->isCaptureOverlayShown())
        workspace->setCaptureState (true, false);
    else if (enabled && workspace->isCaptureOverlayShown() && ! workspace->getCaptureOverlay().isCapturing())
        workspace->setCaptureState (false, false);
    toolbar.setTrackDependentItems (hasVisibleLayers);
    if (enabled)
        noteEditorMayTakeTheKeys();
}

void CorvelNonAraEditorView::noteEditorLayersChanged (bool enabled, bool hasVisibleLayers)
{
    noteEditorHasLayers = enabled;
    noteEditorHasVisibleLayers = hasVisibleLayers;
    enableWorkspaceParts (enabled, hasVisibleLayers);
}

void CorvelNonAraEditorView::applyColourSettings()
{
    const auto waveform = settings.GetWaveformColour();
    for (auto& [key, row] : workspace->getTrackViews())
        row->setColour (waveform);

    // The notes of a capture track take the note colour of the settings; the track's group keeps it too.
    const auto noteColour = settings.GetMidiNoteColour();
    const auto group = pitchModel.IndexOfGroup (editingTrack);
    if (group < 0)
        return;

    if (auto held = pitchModel.groupColours.find (editingTrack);
        held != pitchModel.groupColours.end() && held->second != noteColour.getARGB())
    {
        held->second = noteColour.getARGB();
        pitchModel.BroadcastGroupColoursChanged();
    }

    for (const auto& clipKey : pitchModel.GetClipKeys (editingTrack))
    {
        juce::String track, layer;
        PitchModel::SplitTrackKey (clipKey, track, layer);
        pitchModel.SetLayerColour (track, layer, (int32_t) noteColour.getARGB());
    }
}

void CorvelNonAraEditorView::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &undoManager)
        return;
    commandManager.commandStatusChanged();
    // Undoing back to the start of the history changes the notes too: any history counts.
    if (undoManager.canUndo() || undoManager.canRedo())
        markProjectChanged();
}

void CorvelNonAraEditorView::settingsChanged()
{
    applyColourSettings();
    viewModel.wheelAction = settings.GetMouseWheelAction();
}

//==============================================================================
void CorvelNonAraEditorView::saveUiState()
{
    CorvelEditorViewBase::saveUiState();
    if (const auto take = getNoteEditor().GetClipToEdit(); take.isNotEmpty())
        ui.setProperty (IDs::editingTake, take, nullptr);
    else
        ui.removeProperty (IDs::editingTake, nullptr);
}

void CorvelNonAraEditorView::restoreUiState()
{
    namespace K = EditorUiState;
    auto key = ui.getProperty (K::editingTrack).toString();
    // A state restored without UI state still names the instance's track through its renderer.
    if (auto* renderer = processor.getCaptureRenderer(); key.isEmpty() && renderer != nullptr)
        key = renderer->getEditingTrackKey();
    if (key.isEmpty())
        key = juce::Uuid().toString();
    setEditingTrack (key);

    // The take edited when the state was saved; without one of the track's takes named, the newest, as after a
    // capture.
    const auto takes = captureState.listClipKeys (key);
    const auto stored = key + "|" + ui.getProperty (IDs::editingTake).toString();
    if (std::find (takes.begin(), takes.end(), stored) != takes.end())
        workspace->setEditingTrack (key, stored.fromFirstOccurrenceOf ("|", false, false));
    else if (! takes.empty())
        workspace->setEditingTrack (key, takes.back().fromFirstOccurrenceOf ("|", false, false));

    restoreSnapChoice();

    auto time = K::parseRangeValue (ui.getProperty (K::visTime));
    if (! (time.getLength() > 1.0))
        time = { 0.0, 10.0 };
    viewModel.setVisibleRange (time.getStart(), time.getEnd());

    auto notes = K::parseRangeValue (ui.getProperty (K::visNote));
    if (notes.isEmpty())
        notes = { 0.0, 783.0 };
    applyRestoredNoteRange (notes);
}
