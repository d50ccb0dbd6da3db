/*
 * Carries out a note layer's editing commands, describes them to the command system and offers
 * them in a context menu. A command id enters through performCommand, which checks the drum-mode,
 * gesture and analysis refusals and then calls the editing method that does the work.
 * getCommandInfo derives the enabled state from the same layer state (selection, drag, drum mode,
 * editability), so menus and buttons follow what the layer can do at that moment. Some menu
 * entries belong to the command manager, while a few are plain items whose result returns later
 * through contextMenuResult.
 */
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteLayer.h"
#include "UI/PopupMenus.h"

namespace
{
namespace Std = juce::StandardApplicationCommandIDs;

/** The text of the keys assigned to a command, joined by ", ". */
juce::String shortcutTextOf (juce::ApplicationCommandManager* manager, juce::CommandID id)
{
    // Without a manager or its key mappings the text is empty, the same result as for a command
    // with no keys assigned.
    if (manager == nullptr || manager->getKeyMappings() == nullptr)
        return {};
    juce::StringArray texts;
    for (auto& key : manager->getKeyMappings()->getKeyPressesAssignedToCommand (id))
    {
        const auto text = key.getTextDescription();
        // A one-character ASCII description gets a label so that it reads as a key: "S" becomes
        // "shortcut: 'S'", while a longer text such as "ctrl + S" is added as it is.
        if (text.length() == 1 && (int) text[0] < 128)
            texts.add ("shortcut: '" + text + "'");
        else
            texts.add (text);
    }
    return texts.joinIntoString (", ");
}
} // namespace

// Both performCommand and getCommandInfo ask this, so an id added to the list is greyed out and
// refused together. Quantizing starts alone falls to the default and stays available for drums,
// though the combined command, which also quantizes durations, is refused.
bool NoteLayer::isRefusedInDrumMode (juce::CommandID id) noexcept
{
    switch (id)
    {
        case NoteEditor::quantizeNotesCommand:
        case NoteEditor::quantizeDurationsCommand:
        case NoteEditor::joinNotesCommand:
        case NoteEditor::splitNoteCommand:
        case NoteEditor::makeMonophonicCommand:
        case NoteEditor::removeOverlapCommand:
        case NoteEditor::legatoCommand:
        case NoteEditor::fixedLengthCommand:
        case NoteEditor::chordifyNotesCommand:
            return true;
        default:
            return false;
    }
}

// Returns false for a refused or unknown id and true once the command has been handed on, even if
// the edit then changes nothing. Undo and redo are described by getCommandInfo but not performed
// here; they reach the default case.
bool NoteLayer::performCommand (juce::CommandID id)
{
    // Every way in (keys, toolbar, a context menu opened before an analysis began) asks the same rules.
    if ((drumMode && isRefusedInDrumMode (id)) || editor.WaitsForNoteGesture (id)
        || editor.RefusedWhileAwaitingAnalysis (id, this))
        return false;

    // Cut, paste, copy and the operations that begin an undo step start one; the others name the current step
    // and so join the last edit.
    switch (id)
    {
        case Std::del:                               deleteNotes (selection); return true;
        case Std::cut:
            // The new step must begin before the deletion so that undoing a cut does not also undo
            // the edit before it. The copy must come before the deletion, while the selected notes
            // are still there to copy.
            undoManager.beginNewTransaction();
            copySelection();
            deleteNotes (selection);
            return true;
        case Std::copy:                              copySelection(); return true;
        // Pasting goes to the displayed playhead time, not to the pointer or the last press.
        case Std::paste:                             pasteNotes (editor.getPlayHead().GetDisplayPlayheadTime()); return true;
        case Std::selectAll:                         selectAll(); return true;
        // The first flag asks for starts and the second for durations; the two commands below each
        // set only one of them.
        case NoteEditor::quantizeNotesCommand:       quantize (true, true, effectiveSnapDivision()); return true;
        case NoteEditor::quantizeStartsCommand:      quantize (true, false, effectiveSnapDivision()); return true;
        case NoteEditor::quantizeDurationsCommand:   quantize (false, true, effectiveSnapDivision()); return true;
        case NoteEditor::legatoCommand:              legato(); return true;
        case NoteEditor::fixedLengthCommand:         fixedLength(); return true;
        case NoteEditor::chordifyNotesCommand:       chordify(); return true;
        case NoteEditor::joinNotesCommand:           joinNotes(); return true;
        case NoteEditor::splitNoteCommand:           splitNote(); return true;
        case NoteEditor::makeMonophonicCommand:      makeMonophonic(); return true;
        case NoteEditor::removeOverlapCommand:       removeOverlapPerRow(); return true;
        case NoteEditor::addNoteCommand:
            // lastPressPoint is stored by every press that reaches defaultMouseDown, including the
            // right press that opens the menu, so the note lands where the menu was called up.
            // Shift is read at the moment the command runs and has the same effect on the argument
            // as in an Alt press. A refused note is reported to the user, yet the command still
            // counts as handled.
            if (! addNote (lastPressPoint, ! juce::ModifierKeys::getCurrentModifiersRealtime().isShiftDown()))
                editor.ReportRefusal ("Note Not Added", "The note was not added: it would lie outside the clip, where it "
                                                        "would be neither shown nor exported.");
            return true;
        default: return false;
    }
}

// Fills in the info for the ids listed below and leaves it untouched for others. buildContextMenu
// also calls it directly for its plain items, so it must not depend on being called by the command
// manager.
void NoteLayer::getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& info)
{
    const bool hasSelection = ! selection.empty();
    // Commands that reshape notes are held back during a drag, because the drag is writing the
    // same notes. Delete, cut and copy ask only for a selection here, and the check after the
    // switch can still disable them.
    const bool editingFree = hasSelection && ! dragging;
    const auto ctrl = juce::ModifierKeys::commandModifier;

    // Passes both texts through translation and files the command under "Editing". A null
    // description becomes an empty string instead of being handed to translate.
    auto set = [&info] (const char* shortName, const char* description, bool enabled)
    {
        info.setInfo (juce::translate (shortName), description != nullptr ? juce::translate (description) : juce::String(),
                      "Editing", 0);
        info.setActive (enabled);
    };

    switch (id)
    {
        case Std::del:
            set ("Delete", nullptr, hasSelection);
            info.addDefaultKeypress (juce::KeyPress::deleteKey, 0);
            break;
        case Std::cut:
            set ("Cut", nullptr, hasSelection);
            info.addDefaultKeypress ('x', ctrl);
            break;
        case Std::copy:
            set ("Copy", nullptr, hasSelection);
            info.addDefaultKeypress ('c', ctrl);
            break;
        case Std::paste:
            set ("Paste", nullptr, ! clipboard.GetClipboard().empty());
            info.addDefaultKeypress ('v', ctrl);
            break;
        case Std::selectAll:
            // The list pointer may be null when the layer has no notes loaded, so it is tested
            // before the list is read.
            set ("Select All", nullptr, notes != nullptr && ! notes->notes.empty());
            info.addDefaultKeypress ('a', ctrl);
            break;
        case Std::undo:
            // The name carries the description of the pending step: after a step named "Move Note"
            // it reads "Undo Move Note".
            info.setInfo ("Undo " + undoManager.getUndoDescription(), juce::translate ("Undo"), "Editing", 0);
            // A running gesture writes the live notes and registers its change only when it is
            // committed, so undo and redo wait until the notes and the undo history agree again.
            info.setActive (undoManager.canUndo() && ! editor.IsNoteGestureRunning());
            info.addDefaultKeypress ('z', ctrl);
            break;
        case Std::redo:
            info.setInfo ("Redo " + undoManager.getRedoDescription(), juce::translate ("Redo"), "Editing", 0);
            info.setActive (undoManager.canRedo() && ! editor.IsNoteGestureRunning());
            info.addDefaultKeypress ('z', ctrl | juce::ModifierKeys::shiftModifier);
            break;
        case NoteEditor::quantizeNotesCommand:
            set ("Quantize Starts & Durations",
                 "Quantize selected notes start and durations using the current quantization settings", editingFree);
            break;
        case NoteEditor::quantizeStartsCommand:
            set ("Quantize Starts", "Quantize the start time of the selected notes", editingFree);
            break;
        case NoteEditor::quantizeDurationsCommand:
            set ("Quantize Durations", "Quantize the duration of the selected notes", editingFree);
            break;
        case NoteEditor::joinNotesCommand:
            // Joining needs at least two notes, and so does chordify below; splitting needs
            // exactly one.
            set ("Join Notes", "Join multiple midi notes into one note", selection.size() >= 2 && ! dragging);
            break;
        case NoteEditor::splitNoteCommand:
            set ("Split Note", "Split selected note at mouse cursor", selection.size() == 1 && ! dragging);
            break;
        case NoteEditor::makeMonophonicCommand:
            set ("Make Monophonic", "Remove all overlap between the selected notes to make them monophonic",
                 editingFree);
            break;
        case NoteEditor::removeOverlapCommand:
            set ("Remove Overlap (same row)", "Remove overlap between the selected notes on each pitch row",
                 editingFree);
            break;
        case NoteEditor::addNoteCommand:
            // Adding needs no selection, only an editable layer with no drag running.
            set ("Add Note", "Add a note at the clicked location", ! dragging && editable);
            break;
        case NoteEditor::legatoCommand:
            set ("Legato", "Make the selected notes legato", editingFree);
            break;
        case NoteEditor::fixedLengthCommand:
            set ("Fixed Length", "Set the selected notes to a fixed length", editingFree);
            break;
        case NoteEditor::chordifyNotesCommand:
            set ("Chordify Notes", "Extend the selected notes to a common start and end time",
                 selection.size() >= 2 && ! dragging);
            break;
        default:
            return;
    }

    // Runs after the switch because each case sets its own enabled state. It can only switch a
    // command off, never back on.
    if ((drumMode && isRefusedInDrumMode (id)) || editor.WaitsForNoteGesture (id))
        info.setActive (false);
}

//==============================================================================
juce::PopupMenu NoteLayer::buildContextMenu()
{
    auto* manager = editor.getCommandManager();
    juce::PopupMenu menu;
    menu.setLookAndFeel (&editor.getLookAndFeel());

    // Command items take their name, state and keys from the manager, which also invokes them when
    // chosen. With no manager they are left out, while the plain items and the zoom item still
    // appear.
    auto addCommands = [manager] (juce::PopupMenu& m, std::initializer_list<juce::CommandID> ids)
    {
        if (manager != nullptr)
            for (auto id : ids)
                m.addCommandItem (manager, id);
    };
    // Builds an item by hand from the same command info but ties no manager to it. Choosing it
    // therefore only yields its id as the menu's result, and contextMenuResult has to perform it.
    auto addPlain = [this, manager, &menu] (juce::CommandID id)
    {
        juce::ApplicationCommandInfo info (id);
        getCommandInfo (id, info);
        juce::PopupMenu::Item item (info.shortName);
        item.itemID = id;
        item.isEnabled = (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
        item.isTicked = (info.flags & juce::ApplicationCommandInfo::isTicked) != 0;
        item.shortcutKeyDescription = shortcutTextOf (manager, id);
        menu.addItem (std::move (item));
    };

    addCommands (menu, { NoteEditor::velocityEditingCommand });
    menu.addSeparator();
    // A layer that is not editable gets only the velocity, drum view and zoom entries.
    if (editable)
    {
        juce::PopupMenu tools;
        addCommands (tools, { NoteEditor::smartToolCommand, NoteEditor::splitToolCommand, NoteEditor::deleteToolCommand });
        menu.addSubMenu (juce::translate ("Tools"), tools);
        menu.addSeparator();
        addCommands (menu, { NoteEditor::quantizeStartsCommand, NoteEditor::quantizeDurationsCommand,
                             NoteEditor::joinNotesCommand, NoteEditor::chordifyNotesCommand, NoteEditor::legatoCommand,
                             NoteEditor::fixedLengthCommand, NoteEditor::splitNoteCommand,
                             NoteEditor::makeMonophonicCommand, NoteEditor::removeOverlapCommand,
                             NoteEditor::addNoteCommand });
        menu.addSeparator();
        addCommands (menu, { Std::copy, Std::paste, Std::cut });
        addPlain (Std::del);
        addPlain (Std::selectAll);
        menu.addSeparator();
        addCommands (menu, { Std::undo, Std::redo });
    }
    // In a layer that is not editable this directly follows an earlier separator; JUCE drops a
    // separator that would come straight after another.
    menu.addSeparator();
    if (drumMode)
        addCommands (menu, { NoteEditor::compactDrumsCommand });
    // This id is no application command, so its enabled state is worked out here, and it is
    // disabled while the zoom history is empty.
    menu.addItem (restoreZoomMenuItem, juce::translate ("Restore previous Zoom"), ! editor.getZoomHistory().empty());
    return menu;
}

void NoteLayer::showContextMenu()
{
    // The menu opens at the pointer on the screen; an editor that is not on the screen has none to show.
    if (! editor.isShowing())
        return;
    // The result arrives after this method has returned, when the editor may be deleted or may
    // show another layer. The safe pointer becomes null with the editor, and the layer pointer is
    // only compared with the active layer before it is used, so a late result is dropped.
    juce::Component::SafePointer<NoteEditor> safeEditor (&editor);
    auto* self = this;
    PopupMenus::showReturningFocus (editor, buildContextMenu(), juce::PopupMenu::Options().withMousePosition(),
                                    [safeEditor, self] (int result)
                                    {
                                        if (safeEditor != nullptr && safeEditor->GetActiveLayer() == self)
                                            self->contextMenuResult (result);
                                    });
}

// Handles only the items with no command manager behind them. Performing the others here as well
// would run them twice, and a dismissed menu gives 0, which should match nothing. The command
// passes through performCommand again, because the state may have changed while the menu was open.
void NoteLayer::contextMenuResult (int result)
{
    if (result == restoreZoomMenuItem)
        editor.RestorePreviousZoom();
    else if (result == Std::del || result == Std::selectAll)
        performCommand (result);
}
