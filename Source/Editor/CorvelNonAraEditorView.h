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
    /** A capture that ended by itself: its clips are added and the window says why it ended. */
    void captureEnded() override;
    /** The open missing-file box, or null. */
    juce::AlertWindow* getMissingFileBox() const noexcept { return missingFileBox.get(); }

    /** The open box that tells why a capture could not start or was cut short, or null. It lies inside the
        window. */
    juce::AlertWindow* getCaptureProblemBox() const noexcept { return captureProblemBox.get(); }
    /** What the last such box said. */
    const juce::String& getCaptureProblemMessage() const noexcept { return captureProblemMessage; }

    WorkspaceComponentNonAra& getWorkspace() noexcept { return *workspace; }

    static constexpr const char* captureFailedTitle = "Capture could not start";
    static constexpr const char* captureCutShortTitle = "Recording cut short";
    static constexpr const char* captureAudioLostTitle = "Audio lost while recording";
    static constexpr const char* captureNothingRecordedTitle = "Nothing was recorded";
    static constexpr const char* captureNothingRecordedMessage =
        "No audio reached Corvel while it was capturing, so nothing was recorded. The host may have switched the "
        "plug-in off or bypassed it, or its transport was not rolling: Corvel records only while the host plays "
        "audio through it.";

    static constexpr int toolbarHeight = 56;

private:
    void enableWorkspaceParts (bool enabled, bool hasVisibleLayers);
    void startCapture();
    /** Stops a running capture and adds its clips to the editing track; a write failure, audio that was lost,
        or that no audio arrived is shown now with tellUser, else by the window that opens next. */
    void stopCapture (bool tellUser);
    void showCaptureProblem (const juce::String& title, const juce::String& message);

    std::unique_ptr<WorkspaceComponentNonAra> workspace;
    NonAraGlobalState& captureState;
    std::unique_ptr<juce::AlertWindow> missingFileBox, captureProblemBox;
    juce::String captureProblemMessage;
    // What the note editor last said of its layers.
    bool noteEditorHasLayers = false, noteEditorHasVisibleLayers = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelNonAraEditorView)
};
