/*
 * Carries what the editor views of both modes share: toolbar wiring, commands, keyboard focus,
 * message boxes and saved view state. User actions come in as toolbar callbacks or application
 * commands; a command the note editor handles goes to it, the others act on the play head, view
 * model, pitch model, settings or dialogs. Changes return through listener callbacks that update
 * the toolbar or mark the project changed. Construction has two steps: finishConstruction() must
 * follow once getNoteEditor() can answer. Boxes and dialogs are answered later, so their callbacks
 * check that the view still exists.
 */
#include "Editor/CorvelEditorViewBase.h"

#include "Core/GlobalState.h"
#include "Core/Identifiers.h"
#include "Core/PluginProcessor.h"
#include "Editor/EditorUiState.h"
#include "Editor/NoteEditorHelp.h"
#include "Model/SongDataModel.h"
#include "NoteEditor/NoteLayer.h"
#include "UI/AboutWindow.h"
#include "UI/CorvelLookAndFeel.h"
#include "UI/KeyboardFocus.h"
#include "UI/SettingsDialog.h"
#include "UI/ToolbarItems.h"

#include <utility>

namespace
{
namespace Std = juce::StandardApplicationCommandIDs;
constexpr int aboutBackgroundColourId = CorvelLookAndFeel::controlBackgroundColourId;
} // namespace

CorvelEditorViewBase::CorvelEditorViewBase (juce::ValueTree uiTree, GlobalState& state, PlayHeadState& ph,
                                            PitchModel& pm, juce::MidiKeyboardState& keyboard, AppSettings& appSettings,
                                            bool ara, bool showLoopToggle, CorvelLookAndFeel& laf,
                                            CorvelPluginProcessor& p)
    : ui (std::move (uiTree)),
      settings (appSettings),
      playHead (ph),
      viewModel (ph),
      pitchModel (pm),
      keyboardState (keyboard),
      processor (p),
      globalState (state),
      lookAndFeel (laf),
      araMode (ara),
      toolbar (commandManager, ara, showLoopToggle),
      settingsDialog (std::make_unique<CorvelSettingsDialog> (&appSettings))
{
    settings.addListener (this);
    pitchModel.addListener (this);
    // Holds the focus while no child takes it, so that the key mappings below still hear the keys.
    setWantsKeyboardFocus (true);
}

CorvelEditorViewBase::~CorvelEditorViewBase()
{
    // Listeners go first, so that no model calls into a view that is being taken apart.
    pitchModel.removeListener (this);
    settings.removeListener (this);
    playHead.removeListener (this);
    // Deleting an open box can still deliver its modal callback later; showBox() finds its safe
    // pointer null then and does nothing.
    pendingPrompt.reset();
    refusalBox.reset();
    // Windows this view opened go with it: they use its settings and look and feel.
    settingsDialog.reset();
    aboutDialog.close();
    commandManager.setFirstCommandTarget (nullptr);
}

// Kept out of the constructor because registering the commands calls getCommandInfo(), which asks
// the virtual getNoteEditor(). During the base constructor that call would not reach the derived
// view.
void CorvelEditorViewBase::finishConstruction()
{
    setupToolbar();
    viewModel.wheelAction = settings.GetMouseWheelAction();
    commandManager.registerAllCommandsForTarget (this);
    commandManager.setFirstCommandTarget (this);
    // Shortcuts work while this view or a child that leaves the key unused has the focus.
    addKeyListener (commandManager.getKeyMappings());
    // Follows setupToolbar(), since loopingChanged() sets a button of the toolbar.
    playHead.addListener (this);
}

// Must run while the note editor still exists, so before the derived view releases it. The
// gestures end first, because ending them may still add to the undo history. The undo manager
// broadcasts its changes asynchronously; dispatching here lets its listeners hear of the last edit
// before the view is gone.
void CorvelEditorViewBase::endNoteEditsBeforeClosing()
{
    getNoteEditor().EndNoteGestures();
    undoManager.dispatchPendingMessages();
}

//==============================================================================
void CorvelEditorViewBase::setupToolbar()
{
    toolbar.setAlgorithmText (juce::String (pitchModel.defaultAlgorithm));
    toolbar.onAlgorithmChanged = [this] (const juce::String& name) { changeAlgo (name); };
    toolbar.onSnapGridChanged = [this] (const SnapGridSelector::Choice& c) { applySnapChoice (c); };
    toolbar.showNoteActionsMenu = showNoteActionsMenu;
    toolbar.showNoteEditorHelp = showNoteEditorHelp;
    toolbar.onChoiceMenuClosed = [this] { returnKeyboardFocus(); };

    if (araMode)
    {
        // Both buttons take over the present state before their callbacks are assigned.
        setToolbarToggle (CorvelToolbarFactory::followDawItem, followDawSelection);
        setToolbarToggle (CorvelToolbarFactory::loopItem, playHead.isLooping());
        toolbar.onTrackChanged = [this] (const juce::String& text)
        {
            // "<None>" is only the selector's text for no track; elsewhere an empty name stands
            // for it.
            setEditingTrack (text == "<None>" ? juce::String() : text);
            // The switch disables the note editor on the way, which drops the focus the closed menu gave back.
            returnKeyboardFocus();
        };
        toolbar.onFollowDawChanged = [this] (bool on) { setFollowDawSelection (on, true); };
        toolbar.onLoopChanged = [this] (bool on) { playHead.SetLooping (on); };
    }
    else
    {
        toolbar.onCaptureChanged = [this] (bool on) { setCapturing (on); };
    }
    addAndMakeVisible (toolbar);
}

// Switches the editing track's group to another algorithm. Nothing happens without a group or when
// the name is already set, so choosing the current entry raises no prompt. The selector shows the
// new name before this runs, which is why each refusal writes the group's stored name back.
void CorvelEditorViewBase::changeAlgo (const juce::String& name)
{
    const auto group = pitchModel.IndexOfGroup (editingTrack);
    if (group < 0)
        return;
    if (pitchModel.GetGroupString (group, IDs::PitchAlgoName) == name)
        return;
    // A project of a newer version is kept as it came.
    if (processor.holdsStateOfNewerVersion())
    {
        toolbar.setAlgorithmText (pitchModel.GetGroupString (group, IDs::PitchAlgoName));
        noteEditorRefused (newerVersionTitle, newerVersionRefusal);
        return;
    }

    // Captures group and name by value, because it may run from the prompt's answer, long after
    // this method has returned.
    auto apply = [this, group, name]
    {
        pitchModel.SetPitchAlgoName (group, name.toStdString(), true);
        settings.SetAlgoName (name);
        pitchModel.SetAlgoName (name.toStdString());
    };

    // A new algorithm replaces the notes, so the user is asked only when there are edits to lose.
    if (! pitchModel.GetGroupBool (group, IDs::NotesEdited))
    {
        apply();
        return;
    }

    showReanalyzePrompt ([this, group, apply] (bool yes)
    {
        if (yes)
            apply();
        else
            toolbar.setAlgorithmText (pitchModel.GetGroupString (group, IDs::PitchAlgoName));
    });
}

// Follows the same rule as changeAlgo(): unedited notes are detected again at once, edited ones
// only after a Yes.
void CorvelEditorViewBase::analyzeSelectedTrack()
{
    const auto group = pitchModel.IndexOfGroup (editingTrack);
    if (group < 0)
        return;

    if (! pitchModel.GetGroupBool (group, IDs::NotesEdited))
    {
        pitchModel.RedetectNotes (editingTrack);
        return;
    }

    showReanalyzePrompt ([this] (bool yes)
    {
        if (yes)
            pitchModel.RedetectNotes (editingTrack);
    });
}

void CorvelEditorViewBase::showReanalyzePrompt (std::function<void (bool)> onAnswer)
{
    auto prompt = std::make_unique<juce::AlertWindow> (
        EditorUiState::reanalyzePromptTitle (araMode, editingTrack),
        "Clicking YES will lose any edits you have made and replace all notes with re-analyzed values.",
        juce::MessageBoxIconType::NoIcon, this);
    prompt->addButton ("Yes", 1);
    prompt->addButton ("No", 0);
    // Only the Yes button gives 1. No gives 0, and so does closing the box with Escape, so both
    // keep the edits.
    showBox (pendingPrompt, std::move (prompt), [onAnswer] (int result) { onAnswer (result == 1); });
}

// Shows a box without blocking and runs onResult with its button value. The holder owns the box
// until it is answered, and a box already in the holder is deleted by the new one. An empty
// onResult is allowed for boxes that only inform.
void CorvelEditorViewBase::showBox (std::unique_ptr<juce::AlertWindow>& holder, std::unique_ptr<juce::AlertWindow> box,
                                    std::function<void (int)> onResult)
{
    holder = std::move (box);
    juce::Component::SafePointer<CorvelEditorViewBase> safeThis (this);
    // Turns null if the box is deleted before its callback runs, which a raw pointer could not
    // tell.
    juce::Component::SafePointer<juce::AlertWindow> shown (holder.get());
    auto* slot = &holder; // a member of this view: alive while safeThis is
    // The final false argument keeps JUCE from deleting the box itself, as the holder owns it.
    holder->enterModalState (true, juce::ModalCallbackFunction::create ([safeThis, shown, slot, onResult] (int result)
    {
        if (safeThis == nullptr)
            return;
        // The answer may open another box in the same slot. That deletes the answered one, and the
        // test below then leaves the new box untouched.
        if (onResult)
            onResult (result);
        // A box replaced meanwhile leaves the keyboard and the slot to the one that replaced it.
        if (shown == nullptr || slot->get() != shown.getComponent())
            return;
        // While the box still shows, so that the keyboard is back before the window manager hands its focus on.
        safeThis->returnKeyboardFocus();
        // Deleted later: this runs inside the box's own modal loop. Its window goes now, with the keys back: left
        // on the screen until then, an activation still on its way could give it the focus again, and a window
        // that goes with the focus makes the window manager hand it to the host's main window (never to a
        // plug-in's tool window).
        if (auto* answered = slot->release())
        {
            answered->setVisible (false);
            // Captured as a raw pointer because callAsync takes a copyable function, which a
            // lambda owning a unique_ptr is not.
            juce::MessageManager::callAsync ([answered] { delete answered; });
        }
    }), false);
}

// Falls back to the view itself while the note editor is hidden or disabled, so the key mappings
// attached here still hear the keys.
juce::Component& CorvelEditorViewBase::getKeyTarget()
{
    auto& noteEditor = getNoteEditor();
    if (noteEditor.isShowing() && noteEditor.isEnabled())
        return noteEditor;
    return *this;
}

void CorvelEditorViewBase::returnKeyboardFocus()
{
    KeyboardFocus::giveBack (&getKeyTarget());
}

void CorvelEditorViewBase::noteEditorMayTakeTheKeys()
{
    // Asks about this view alone, not its children: a child that holds the focus, such as a text
    // field, keeps it.
    if (hasKeyboardFocus (false))
        returnKeyboardFocus();
}

void CorvelEditorViewBase::focusGained (FocusChangeType)
{
    // Without this test the view would hand the focus to itself while the note editor cannot take
    // it.
    if (&getKeyTarget() != this)
        returnKeyboardFocus();
}

std::unique_ptr<juce::ComponentTraverser> CorvelEditorViewBase::createKeyboardFocusTraverser()
{
    // The safe pointer lets the traverser answer with no target once the view is gone.
    return std::make_unique<KeyboardFocus::KeyTargetTraverser> ([safeThis = juce::Component::SafePointer<CorvelEditorViewBase> (this)]
                                                                 { return safeThis != nullptr ? &safeThis->getKeyTarget() : nullptr; });
}

// For windows whose closing may be reported after this view has been deleted; the call then does
// nothing.
std::function<void()> CorvelEditorViewBase::returningKeyboardFocus()
{
    return [safeThis = juce::Component::SafePointer<CorvelEditorViewBase> (this)]
    {
        if (safeThis != nullptr)
            safeThis->returnKeyboardFocus();
    };
}

void CorvelEditorViewBase::showAboutWindow()
{
    // An About window that is already open is raised instead of opening a second one.
    if (aboutDialog.bringToFront())
        return;

    auto* panel = new AboutWindow();
    panel->setSize (450, 360);

    juce::DialogWindow::LaunchOptions options;
    // Passes ownership of the panel to the dialog, so it is not deleted here.
    options.content.setOwned (panel);
    options.dialogTitle = "About";
    // A colour set on this view wins over the one of the look and feel.
    options.dialogBackgroundColour = isColourSpecified (aboutBackgroundColourId) ? findColour (aboutBackgroundColourId)
                                                                               : lookAndFeel.findColour (aboutBackgroundColourId);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;
    options.componentToCentreAround = nullptr;
    auto* dialog = DialogHolder::createWindow (options);
    dialog->setAlwaysOnTop (true);
    aboutDialog.show (dialog, returningKeyboardFocus());
}

void CorvelEditorViewBase::applySnapChoice (const SnapGridSelector::Choice& choice)
{
    snapChoice = choice;
    // There may be no song model yet; the choice is still kept in snapChoice and in the settings.
    if (songModel != nullptr)
        songModel->SetSnapGrid (choice.quarterNotes, choice.divisionTwo, choice.name);
    settings.SetValue ("SnapSettings", choice.toSettingText());
}

void CorvelEditorViewBase::restoreSnapChoice()
{
    // A setting that gives no choice leaves both the present choice and the selector as they are.
    if (auto choice = EditorUiState::snapChoiceFromSettings (settings.GetSnapSettings()))
    {
        snapChoice = *choice;
        if (auto* snap = dynamic_cast<SnapToComboToolbarItem*> (toolbar.getItemComponent (SnapToComboToolbarItem::itemId)))
            snap->selector.selectByName (choice->name);
    }
}

juce::DialogWindow* CorvelEditorViewBase::getSettingsDialog() const noexcept
{
    return settingsDialog != nullptr ? settingsDialog->getWindow() : nullptr;
}

bool CorvelEditorViewBase::hasEditingTrack() const
{
    return EditorCommands::hasEditingTrack (editingTrack);
}

bool CorvelEditorViewBase::noteEditorHasSelection()
{
    // The note commands' own test: an editable layer with selected notes and no drag running.
    auto* layer = getNoteEditor().GetActiveLayer();
    return layer != nullptr && layer->isEditable() && ! layer->getSelection().empty() && ! layer->isDragging();
}

void CorvelEditorViewBase::setToolbarToggle (int itemId, bool on)
{
    // The cast gives null when the toolbar does not hold the item, and the call then has no
    // effect. No notification is sent: the button only mirrors a state that has already changed
    // and must not trigger the action again.
    if (auto* button = dynamic_cast<juce::Button*> (toolbar.getItemComponent (itemId)))
        button->setToggleState (on, juce::dontSendNotification);
}

void CorvelEditorViewBase::applyRestoredNoteRange (juce::Range<double> notes)
{
    // In the compact drum rows the range belongs to the pitched rows the editor gives back on leaving them.
    // A saved view that never had notes shows the whole axis: the take's notes fit the range instead.
    auto& editor = getNoteEditor();
    // Called in both row modes, so the editor learns of the range even when it is only stored for
    // later. Outside the drum rows the range is shown if this returns true or if the editor has no
    // key range yet; otherwise the present one stays.
    const bool chosen = editor.KeepRestoredKeyRange (notes);
    if (editor.IsCompactDrumView())
        editor.SetSavedNoteRange (notes);
    else if (chosen || ! editor.HasKeyRange())
        viewModel.setVisibleNoteRange (notes.getStart(), notes.getEnd());
}

void CorvelEditorViewBase::renameEditingTrack (const juce::String& oldId, const juce::String& newId)
{
    if (editingTrack == oldId)
        editingTrack = newId;
}

// Without an editing track nothing is written, so values saved earlier stay in the tree. The
// properties are set with no undo manager, which keeps scrolling and looping out of the undo
// history.
void CorvelEditorViewBase::saveUiState()
{
    if (editingTrack.isEmpty())
        return;

    namespace K = EditorUiState;
    const auto loop = playHead.loopRange();
    ui.setProperty (K::editingTrack, editingTrack, nullptr);
    ui.setProperty (K::isLoop, playHead.isLooping(), nullptr);
    ui.setProperty (K::loopRange, K::formatRange (loop.getStart(), loop.getEnd()), nullptr);
    ui.setProperty (K::visTime, K::formatRange (viewModel.getVisibleStart(), viewModel.getVisibleEnd()), nullptr);
    auto& editor = getNoteEditor();
    // The counterpart of applyRestoredNoteRange(): in the compact drum rows the pitched range set
    // aside by the editor is saved, not the rows on show.
    const auto notes = editor.IsCompactDrumView() ? editor.GetSavedNoteRange()
                                                  : juce::Range<double> (viewModel.getVisibleNoteStart(),
                                                                         viewModel.getVisibleNoteEnd());
    ui.setProperty (K::visNote, K::formatRange (notes.getStart(), notes.getEnd()), nullptr);
}

//==============================================================================
juce::ApplicationCommandTarget* CorvelEditorViewBase::getNextCommandTarget()
{
    // Commands this view declines go on to a parent component that is a command target.
    return findFirstTargetParentComponent();
}

void CorvelEditorViewBase::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.addArray (EditorCommands::allCommands());
}

void CorvelEditorViewBase::getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& info)
{
    auto& noteEditor = getNoteEditor();
    // perform() makes the same test, so a command is described and carried out by the same object.
    if (noteEditor.HandlesCommand (id))
    {
        noteEditor.getCommandInfo (id, info);
        return;
    }

    EditorCommands::ViewState state;
    state.editingTrack = editingTrack;
    // The history may edit notes an analysis will replace, or hidden ones: then it waits, as the note editor's own
    // commands do.
    state.canUndo = undoManager.canUndo() && ! noteEditor.RefusesUndoRedo();
    state.canRedo = undoManager.canRedo() && ! noteEditor.RefusesUndoRedo();
    state.undoDescription = undoManager.getUndoDescription();
    state.redoDescription = undoManager.getRedoDescription();
    state.followDawSelection = followDawSelection;
    EditorCommands::fillInfo (id, state, info);
}

bool CorvelEditorViewBase::perform (const InvocationInfo& info)
{
    auto& noteEditor = getNoteEditor();
    if (noteEditor.HandlesCommand (info.commandID))
        return noteEditor.perform (info);

    switch (info.commandID)
    {
        case EditorCommands::analyze: analyzeSelectedTrack(); return true;
        case EditorCommands::about: showAboutWindow(); return true;
        case EditorCommands::settings:
            // Never over another modal window (the About dialog, a prompt).
            if (juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0)
                settingsDialog->showSettings (this, ! araMode, lookAndFeel, returningKeyboardFocus());
            return true;
        case EditorCommands::documentation: EditorCommands::documentationUrl().launchInDefaultBrowser(); return true;
        case EditorCommands::website: EditorCommands::websiteUrl().launchInDefaultBrowser(); return true;
        // Leaves the button alone; loopingChanged() updates it when the play head reports the
        // change.
        case EditorCommands::toggleLoop: playHead.SetLooping (! playHead.isLooping()); return true;
        case EditorCommands::followSelection: setFollowDawSelection (! followDawSelection, true); return true;
        case EditorCommands::scrollLeft: viewModel.scrollLeft(); return true;
        case EditorCommands::scrollRight: viewModel.scrollRight(); return true;
        case EditorCommands::zoomIn: viewModel.zoomIn(); return true;
        case EditorCommands::zoomOut: viewModel.zoomOut(); return true;
        case Std::undo: noteEditor.PerformUndoRedo (true); return true;
        case Std::redo: noteEditor.PerformUndoRedo (false); return true;
        // Reached only when the note editor does not handle these. Returning true ends the search,
        // so no parent target receives them.
        case Std::del:
        case Std::cut:
        case Std::copy:
        case Std::paste: return true;
        case Std::selectAll:
            // With no active layer the command is declined and may go on to the next target.
            if (auto* layer = noteEditor.GetActiveLayer())
            {
                layer->selectAll();
                return true;
            }
            return false;
        default: return false;
    }
}

void CorvelEditorViewBase::paint (juce::Graphics& g)
{
    g.fillAll (lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId));
}

//==============================================================================
void CorvelEditorViewBase::loopingChanged (bool isLoopingNow)
{
    // Also covers loop changes that did not start at the toolbar button.
    setToolbarToggle (CorvelToolbarFactory::loopItem, isLoopingNow);
}

void CorvelEditorViewBase::noteEditorRefused (const juce::String& title, const juce::String& message)
{
    auto box = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::WarningIcon, this);
    box->addButton ("Ok", 1, juce::KeyPress (juce::KeyPress::returnKey));
    // Has a slot of its own, so a refusal does not delete an open re-analysis prompt. A second
    // refusal replaces the first.
    showBox (refusalBox, std::move (box));
}

void CorvelEditorViewBase::pitchAlgorithmChanged (const juce::String& track, const juce::String& algorithm)
{
    // The toolbar shows one track's algorithm; changes to others appear when that track is chosen.
    if (track == editingTrack)
        toolbar.setAlgorithmText (algorithm);
}

// A change still waiting is reported at once, or closing the view would lose it. The update is
// cancelled first because an AsyncUpdater must not be destroyed with one pending.
CorvelEditorViewBase::ProjectChangeTeller::~ProjectChangeTeller()
{
    if (! isUpdatePending())
        return;
    cancelPendingUpdate();
    processor.markStateDirty();
}

// Reports on the second message turn after a change. Three changes in one turn, for example, share
// one pending update: its first callback sets waitedOneTurn and triggers again, the second clears
// the flag and marks the state dirty once. The flag has to be cleared, or the next change would
// skip its extra turn.
void CorvelEditorViewBase::ProjectChangeTeller::handleAsyncUpdate()
{
    if (! std::exchange (waitedOneTurn, true))
    {
        triggerAsyncUpdate();
        return;
    }
    waitedOneTurn = false;
    processor.markStateDirty();
}
void CorvelEditorViewBase::markProjectChanged() { projectChangeTeller.triggerAsyncUpdate(); }
// This callback and those below ignore their arguments: it is enough that something in the project
// changed. Each goes through the teller, so dragging a volume or pan control does not mark the
// state for every step.
void CorvelEditorViewBase::layerVisibilityChanged (const juce::String&, int, bool) { markProjectChanged(); }
void CorvelEditorViewBase::notesEditedChanged (const juce::String&, bool) { markProjectChanged(); }
void CorvelEditorViewBase::noteStartChanged (const juce::String&, const juce::String&) { markProjectChanged(); }

void CorvelEditorViewBase::analysisParameterChanged (const juce::String&, int, int id, float, const juce::String&)
{
    // The sensitivity is saved whether or not it changed a shown note.
    if (id == PitchModel::noteThresholdParameter)
        markProjectChanged();
}
void CorvelEditorViewBase::playAudioChanged (const juce::String&, bool) { markProjectChanged(); }
void CorvelEditorViewBase::playMidiChanged (const juce::String&, bool) { markProjectChanged(); }
void CorvelEditorViewBase::midiVolumeChanged (const juce::String&, float) { markProjectChanged(); }
void CorvelEditorViewBase::midiPanChanged (const juce::String&, float) { markProjectChanged(); }
void CorvelEditorViewBase::audioVolumeChanged (const juce::String&, float) { markProjectChanged(); }
void CorvelEditorViewBase::audioPanChanged (const juce::String&, float) { markProjectChanged(); }
