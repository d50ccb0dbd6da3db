#pragma once

#include "Editor/CorvelEditorViewBase.h"
#include "Editor/WorkspaceComponentNonAra.h"
#include "Playback/NonAraGlobalState.h"

#include <memory>

/**
    The editor view of capture mode: the toolbar over the capture-mode workspace. The toolbar's capture
    button starts and stops recordings into "Corvel_<local time>.wav" files of the capture folder; a finished
    capture becomes a clip of the editing track. Message thread only.
*/
class CorvelNonAraEditorView : public CorvelEditorViewBase,
                               private NonAraGlobalState::WarningListener
{
public:
    CorvelNonAraEditorView (juce::ValueTree uiTree, NonAraGlobalState& globalState, CorvelLookAndFeel& lookAndFeel,
                            CorvelPluginProcessor& processor);
    ~CorvelNonAraEditorView() override;

    void resized() override;
    /** The base's UI state and the edited take's file name. */
    void saveUiState() override;
    /** The track, its edited take (the newest when the state names none of its takes), the grid and the view. */
    void restoreUiState() override;
    void setEditingTrack (const juce::String& trackKey) override;
    void applyColourSettings() override;
    void setCapturing (bool on) override;
    NoteEditor& getNoteEditor() override { return workspace->getNoteEditor(); }

    void noteEditorLayersChanged (bool enabled, bool hasVisibleLayers) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void settingsChanged() override;

    /** Tells the user that a clip's captured file is gone (an analysis request was refused). One box at a
        time: further refusals while it is open show nothing more. */
    void showMissingFileWarning (const juce::String& message);
    void clipFileMissing (const juce::String& message) override { showMissingFileWarning (message); }
    /** A capture that ended by itself: the window stops it and its clips come with captureFinished. */
    void captureEnded() override;
    /** A stopped capture's clips were added: the view shows them, the newest take becomes the one edited,
        and a box says what went wrong. */
    void captureFinished (const NonAraGlobalState::CapturedClips& captured) override;
    /** The open missing-file box, or null. */
    juce::AlertWindow* getMissingFileBox() const noexcept { return missingFileBox.get(); }

    /** The open box that tells why a capture could not start or was cut short, or null. It lies inside the
        window. */
    juce::AlertWindow* getCaptureProblemBox() const noexcept { return captureProblemBox.get(); }
    /** What the last such box said. */
    const juce::String& getCaptureProblemMessage() const noexcept { return captureProblemMessage; }

    WorkspaceComponentNonAra& getWorkspace() noexcept { return *workspace; }

    static constexpr const char* captureFailedTitle = "Capture could not start";
    static constexpr const char* captureCutShortTitle = NonAraGlobalState::captureCutShortTitle;
    static constexpr const char* captureAudioLostTitle = NonAraGlobalState::captureAudioLostTitle;
    static constexpr const char* captureNothingRecordedTitle = NonAraGlobalState::captureNothingRecordedTitle;
    static constexpr const char* captureNothingRecordedMessage = NonAraGlobalState::captureNothingRecordedMessage;

    /** Shown in place of the capture instructions while the project of a newer version is held. */
    static constexpr const char* newerVersionMessage =
        "This project's takes and notes were saved by a newer version of Corvel, which stores them in a way this "
        "version cannot read, so none of them is shown here.\n\nThey stay in the project as they were saved: "
        "nothing can be recorded or changed here. Open the project in the newer version to work on them.";

    static constexpr int toolbarHeight = 56;

private:
    void enableWorkspaceParts (bool enabled, bool hasVisibleLayers);
    void startCapture();
    /** Stops a running capture; its clips join the editing track once their files are complete
        (captureFinished, or without a window the state alone). */
    void stopCapture();
    void showCaptureProblem (const juce::String& title, const juce::String& message);

    std::unique_ptr<WorkspaceComponentNonAra> workspace;
    NonAraGlobalState& captureState;
    std::unique_ptr<juce::AlertWindow> missingFileBox, captureProblemBox;
    juce::String captureProblemMessage;
    // What the note editor last said of its layers.
    bool noteEditorHasLayers = false, noteEditorHasVisibleLayers = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelNonAraEditorView)
};
