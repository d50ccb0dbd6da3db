#pragma once

#include "Core/AppSettings.h"
#include "Core/PlayHeadState.h"
#include "Editor/EditorCommands.h"
#include "Editor/ViewModel.h"
#include "Model/PitchModel.h"
#include "NoteEditor/NoteEditor.h"
#include "UI/CorvelToolbarComponent.h"
#include "UI/DialogHolder.h"
#include "UI/SnapGridSelector.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <optional>

class CorvelLookAndFeel;
class CorvelPluginProcessor;
class CorvelSettingsDialog;
class GlobalState;
class SongDataModel;

/**
    What both editor views share: the command manager and its key mappings, the undo manager of the note
    edits, the toolbar and its callbacks, the view model, the snapping choice, the About dialog and the
    pending prompt. It is the first command target of its command manager, tracks the editing track, asks
    before re-analysis replaces edited notes, writes the common UI state and has the host mark the project
    modified when a track's mix or display changes. Message thread only.
*/
class CorvelEditorViewBase : public juce::Component,
                             public juce::ApplicationCommandTarget,
                             public PlayHeadState::Listener,
                             public NoteEditor::Listener,
                             public juce::ChangeListener,
                             public AppSettings::Listener,
                             public PitchModel::Listener
{
public:
    ~CorvelEditorViewBase() override;

    virtual void saveUiState();
    virtual void restoreUiState() = 0;
    virtual void setEditingTrack (const juce::String& trackId) = 0;
    virtual void renameEditingTrack (const juce::String& oldId, const juce::String& newId);
    virtual void applyColourSettings() = 0;
    virtual void setCapturing (bool) {}
    virtual NoteEditor& getNoteEditor() = 0;
    virtual void setFollowDawSelection (bool, bool) {}

    void setupToolbar();
    void changeAlgo (const juce::String& algorithmName);
    void analyzeSelectedTrack();
    void showAboutWindow();
    /** Gives the keyboard focus to the note editor (to the view while the note editor is hidden or disabled)
        unless the view or a child already has it: after a menu, dialog or chooser of the view closed. */
    void returnKeyboardFocus();
    /** Where the view's keys go: the note editor, or the view itself while the note editor is hidden or
        disabled. */
    juce::Component& getKeyTarget();
    /** A callback that calls returnKeyboardFocus while this view exists. */
    std::function<void()> returningKeyboardFocus();
    void applySnapChoice (const SnapGridSelector::Choice& choice);
    bool hasEditingTrack() const;
    bool noteEditorHasSelection();

    // juce::ApplicationCommandTarget
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& info) override;
    bool perform (const InvocationInfo& info) override;

    void paint (juce::Graphics& g) override;
    /** Passes the focus on to the note editor while that one can take it (Tab, or the window given the focus
        back to the view). */
    void focusGained (FocusChangeType cause) override;
    /** Tab and Shift+Tab keep the keys where the view's shortcuts hear them. */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // PlayHeadState::Listener
    void loopingChanged (bool isLoopingNow) override;
    // NoteEditor::Listener
    void noteEditorRefused (const juce::String& title, const juce::String& message) override;
    // AppSettings::Listener
    void settingsChanged() override {}
    // PitchModel::Listener
    void pitchAlgorithmChanged (const juce::String& track, const juce::String& algorithm) override;
    void layerVisibilityChanged (const juce::String&, int, bool) override;
    void notesEditedChanged (const juce::String&, bool) override;
    void noteStartChanged (const juce::String&, const juce::String&) override;
    void analysisParameterChanged (const juce::String&, int, int, float, const juce::String&) override;
    void playAudioChanged (const juce::String&, bool) override;
    void playMidiChanged (const juce::String&, bool) override;
    void midiVolumeChanged (const juce::String&, float) override;
    void midiPanChanged (const juce::String&, float) override;
    void audioVolumeChanged (const juce::String&, float) override;
    void audioPanChanged (const juce::String&, float) override;

    ViewModel& getViewModel() noexcept { return viewModel; }
    juce::ApplicationCommandManager& getCommandManager() noexcept { return commandManager; }
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    CorvelToolbarComponent& getToolbar() noexcept { return toolbar; }
    const juce::String& getEditingTrack() const noexcept { return editingTrack; }
    const SnapGridSelector::Choice& getSnapChoice() const noexcept { return snapChoice; }
    bool isAraMode() const noexcept { return araMode; }
    /** The open confirmation prompt, or null. */
    juce::AlertWindow* getPendingPrompt() const noexcept { return pendingPrompt.get(); }

    static constexpr const char* newerVersionTitle = "Saved by a newer version of Corvel";
    /** Why a capture or a change is refused while the instance holds a project of a newer version. */
    static constexpr const char* newerVersionRefusal =
        "This project was saved by a newer version of Corvel and is kept unchanged: open it in the newer version to "
        "record or change anything.";

    /** The open box that says why the note editor refused an edit, or null. */
    juce::AlertWindow* getRefusalBox() const noexcept { return refusalBox.get(); }
    juce::DialogWindow* getAboutDialog() const noexcept { return aboutDialog.getWindow(); }
    /** The open settings dialog, or null. */
    juce::DialogWindow* getSettingsDialog() const noexcept;

protected:
    CorvelEditorViewBase (juce::ValueTree uiTree, GlobalState& globalState, PlayHeadState& playHead,
                          PitchModel& pitchModel, juce::MidiKeyboardState& keyboardState, AppSettings& settings,
                          bool araMode, bool showLoopToggle, CorvelLookAndFeel& lookAndFeel,
                          CorvelPluginProcessor& processor);

    /** The steps every derived constructor ends with, once its workspace and song model exist. */
    void finishConstruction();
    /** The step every derived destructor starts with, while its note editor and listeners still work: a running
        drag commits and the history's change message of an edit of this last turn is heard now, so that the host
        is told of the edit as the view goes. */
    void endNoteEditsBeforeClosing();
    /** Restores the snapping choice from the settings' SnapSettings text. */
    void restoreSnapChoice();
    /** Sets a toolbar toggle (the DAW or loop button) without notifying; nothing when the toolbar lacks it. */
    void setToolbarToggle (int itemId, bool on);
    /** The restored visible note range: the view model's, or, while the note editor shows the compact drum
        rows, the pitched range it remembers for leaving them. */
    void applyRestoredNoteRange (juce::Range<double> notes);
    /** Asks the yes/no question before re-analysis; the callback gets whether the answer was yes. */
    void showReanalyzePrompt (std::function<void (bool yes)> onAnswer);
    /** The note editor can take the keys now (it got layers): the view hands over those it holds itself. */
    void noteEditorMayTakeTheKeys();
    /** Shows box modal in holder, in place of the box held there. Once answered, onResult gets the result, the
        keyboard goes back to the view and the box is deleted; a box replaced meanwhile still calls onResult. */
    void showBox (std::unique_ptr<juce::AlertWindow>& holder, std::unique_ptr<juce::AlertWindow> box,
                  std::function<void (int)> onResult = {});

    juce::ValueTree ui;
    AppSettings& settings;
    PlayHeadState& playHead;
    ViewModel viewModel;
    SongDataModel* songModel = nullptr;
    PitchModel& pitchModel;
    juce::MidiKeyboardState& keyboardState;
    CorvelPluginProcessor& processor;
    GlobalState& globalState;
    CorvelLookAndFeel& lookAndFeel;
    const bool araMode;
    juce::String editingTrack;
    bool followDawSelection = true;
    juce::ApplicationCommandManager commandManager;
    juce::UndoManager undoManager;
    CorvelToolbarComponent toolbar;
    SnapGridSelector::Choice snapChoice;
    DialogHolder aboutDialog;
    std::unique_ptr<CorvelSettingsDialog> settingsDialog;
    std::unique_ptr<juce::AlertWindow> pendingPrompt, refusalBox;

    /** Has the host mark the project modified once for every change of one turn of the message loop (a change
        heard through several notifications, or through the undo history's change message as well, is told once).
        A change still untold when the view closes is told then. */
    void markProjectChanged();

private:
    /** Tells the host one turn of the message loop after the first change: the undo history's change message,
        posted after what an undo or redo changed, is heard by then and joins the same tell. */
    struct ProjectChangeTeller final : juce::AsyncUpdater
    {
        explicit ProjectChangeTeller (CorvelPluginProcessor& p) : processor (p) {}
        ~ProjectChangeTeller() override;
        void handleAsyncUpdate() override;
        CorvelPluginProcessor& processor;
        bool waitedOneTurn = false;
    };
    ProjectChangeTeller projectChangeTeller { processor };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelEditorViewBase)
};
