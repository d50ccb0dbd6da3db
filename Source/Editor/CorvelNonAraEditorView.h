#pragma once

#include "Editor/CorvelEditorViewBase.h"
#include "Editor/WorkspaceComponentNonAra.h"

#include <memory>

class NonAraGlobalState;

/**
    The editor view of capture mode: the toolbar over the capture-mode workspace. The toolbar's capture
    button starts and stops recordings into "Corvel_<local time>.wav" files of the capture folder; a finished
    capture becomes a clip of the editing track. Message thread only.
*/
class CorvelNonAraEditorView : public CorvelEditorViewBase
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
    /** The open missing-file box, or null. */
    juce::AlertWindow* getMissingFileBox() const noexcept { return missingFileBox.get(); }

    WorkspaceComponentNonAra& getWorkspace() noexcept { return *workspace; }

    static constexpr int toolbarHeight = 56;

private:
    void enableWorkspaceParts (bool enabled, bool hasVisibleLayers);

    std::unique_ptr<WorkspaceComponentNonAra> workspace;
    NonAraGlobalState& captureState;
    std::unique_ptr<juce::AlertWindow> missingFileBox;
    // What the note editor last said of its layers.
    bool noteEditorHasLayers = false, noteEditorHasVisibleLayers = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelNonAraEditorView)
};
