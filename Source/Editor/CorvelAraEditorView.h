#pragma once

#include "Editor/CorvelEditorViewBase.h"
#include "Editor/WorkspaceComponent.h"

#include <map>
#include <memory>

class CorvelDocumentController;

/**
    The editor view of ARA mode: the toolbar over the ARA workspace. Chooses the editing track among the host's
    visible region sequences, follows the host's selection (musical context and time range always; track and
    clip while following is on, in the active editor only), keeps the note editor's clip layers keyed by the
    current clip identities and writes and reads its part of the UI state. Message thread only.
*/
class CorvelAraEditorView : public CorvelEditorViewBase,
                            public araglue::ARAMusicalContextListener,
                            public araglue::ARADocumentListener,
                            public araglue::ARAEditorView::Listener
{
public:
    CorvelAraEditorView (juce::ValueTree uiTree, CorvelDocumentController& documentController,
                         araglue::ARAEditorView& editorView, CorvelLookAndFeel& lookAndFeel, CorvelPluginProcessor& processor);
    ~CorvelAraEditorView() override;

    void resized() override;
    void saveUiState() override;
    void restoreUiState() override;
    void setEditingTrack (const juce::String& name) override;
    void renameEditingTrack (const juce::String& oldId, const juce::String& newId) override;
    void applyColourSettings() override {}
    NoteEditor& getNoteEditor() override { return workspace->getNoteEditor(); }
    void setFollowDawSelection (bool enable, bool applyNow) override;

    void noteEditorLayersChanged (bool enabled, bool hasVisibleLayers) override;
    void noteEditorClicked (const juce::String& trackKey) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void settingsChanged() override;
    void groupsChanged() override;

    void willDestroyMusicalContext (araglue::ARAMusicalContext* context) override;
    void didEndEditing (araglue::ARADocument*) override;
    void didAddMusicalContextToDocument (araglue::ARADocument*, araglue::ARAMusicalContext* context) override;
    void didAddRegionSequenceToDocument (araglue::ARADocument*, araglue::ARARegionSequence*) override;
    void willRemoveRegionSequenceFromDocument (araglue::ARADocument*, araglue::ARARegionSequence* sequence) override;
    void didReorderRegionSequencesInDocument (araglue::ARADocument*) override;
    void onNewSelection (const araglue::ARAViewSelection& selection) override;
    void onHideRegionSequences (const std::vector<araglue::ARARegionSequence*>& sequences) override;

    void setMusicalContext (araglue::ARAMusicalContext* context);
    /** Takes track and clip from a host selection; true when a track was found. */
    bool applyDawSelection (const araglue::ARAViewSelection& selection);
    araglue::ARARegionSequence* findEditingRegionSequence();
    void refreshRegionIdentities();
    /** Re-keys the note editor's layers of one clip; a layer already under the new key gives way. */
    static void renameClipLayers (NoteEditor& noteEditor, const juce::String& track, const juce::String& oldId,
                                  const juce::String& newId);
    std::vector<araglue::ARARegionSequence*> getVisibleRegionSequences() const;
    juce::StringArray getVisibleTrackNames();
    /** Base names, with " (track n)" where visible tracks share one ignoring case. */
    juce::StringArray getVisibleTrackLabels();
    void updateTrackSelector (bool pickFirstWhenNone);
    void resolvePendingEditingTrack();

    WorkspaceComponent& getWorkspace() noexcept { return *workspace; }
    araglue::ARARegionSequence* getEditingRegionSequence() const noexcept { return editingRegionSequence; }
    araglue::ARAMusicalContext* getMusicalContext() const noexcept { return musicalContext; }
    const juce::String& getPendingSavedIdentity() const noexcept { return pendingSavedIdentity; }
    bool isFollowingDawSelection() const noexcept { return followDawSelection; }

    static constexpr int toolbarHeight = 56;
    static constexpr const char* followDawSelectionKey = "FollowDawSelection";

private:
    bool isActiveEditor() const;
    bool isEditedElsewhere (const juce::String& track) const;
    bool hostIsEditing() const;

    CorvelDocumentController& dc;
    std::unique_ptr<WorkspaceComponent> workspace;
    araglue::ARAEditorView& editorView;
    araglue::ARADocument& document;
    araglue::ARARegionSequence* editingRegionSequence = nullptr;
    araglue::ARARegionSequence* selectionHint = nullptr;
    bool resolveAfterEdit = false;
    bool restoring = false;
    juce::String pendingSavedIdentity;
    std::map<araglue::ARAPlaybackRegion*, juce::String> clipIdentities;
    araglue::ARAMusicalContext* musicalContext = nullptr;
    std::vector<araglue::ARARegionSequence*> hidden;
    // What the note editor last said of its layers.
    bool noteEditorHasLayers = false, noteEditorHasVisibleLayers = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelAraEditorView)
};
