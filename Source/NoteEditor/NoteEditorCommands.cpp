/*
 * Runs the note editor's commands and its undo history. The editor lists and describes its own
 * commands from one table, and passes note edits and the standard edit commands on to the active
 * note layer. Before a command runs, and again when its state is shown, it is checked against
 * running mouse gestures and against clips whose analysis results are still awaited. Undo and redo
 * go through one replay function, which holds the layers, runs the step and then refreshes the
 * layers present afterwards.
 */
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteLayer.h"

#include <algorithm>
#include <deque>
#include <functional>

namespace
{
namespace Std = juce::StandardApplicationCommandIDs;

// The texts are plain literals so that the table below can be constexpr. fillCommandInfo
// translates shortName and description when a command is described; category is passed on
// untranslated.
struct OwnCommand
{
    juce::CommandID id;
    const char* shortName;
    const char* description;
    const char* category;
};

/** The editor's own commands, in the order they are listed. */
constexpr OwnCommand ownCommands[] = {
    { NoteEditor::addNoteCommand, "Add Note", "Add a note at the clicked location", "Editing" },
    { NoteEditor::quantizeNotesCommand, "Quantize Notes", "Quantize selected note starts and durations", "Editing" },
    { NoteEditor::quantizeStartsCommand, "Quantize Starts", "Quantize the start time of the selected notes", "Editing" },
    { NoteEditor::quantizeDurationsCommand, "Quantize Durations", "Quantize the duration of the selected notes", "Editing" },
    { NoteEditor::joinNotesCommand, "Join Notes", "Join multiple MIDI notes into one note", "Editing" },
    { NoteEditor::chordifyNotesCommand, "Chordify Notes", "Extend the selected notes to a common start and end time", "Editing" },
    { NoteEditor::splitNoteCommand, "Split Note", "Split the selected note at the mouse cursor", "Editing" },
    { NoteEditor::makeMonophonicCommand, "Make Monophonic", "Remove all overlap between the selected notes", "Editing" },
    { NoteEditor::removeOverlapCommand, "Remove Overlap (same row)", "Remove overlap between selected notes on each pitch row", "Editing" },
    { NoteEditor::legatoCommand, "Legato", "Make the selected notes legato", "Editing" },
    { NoteEditor::fixedLengthCommand, "Fixed Length", "Set the selected notes to a fixed length", "Editing" },
    { NoteEditor::velocityEditingCommand, "Velocity Editing", "Toggle note velocity editing", "Editing" },
    { NoteEditor::smartToolCommand, "Smart Tool", "Use the default note editing tool", "Editing" },
    { NoteEditor::splitToolCommand, "Split Tool", "Use the split note tool", "Editing" },
    { NoteEditor::deleteToolCommand, "Delete Tool", "Use the delete note tool", "Editing" },
    { NoteEditor::autoFitMidiNotesCommand, "Auto-Fit MIDI Notes", "Fit the active track's MIDI notes vertically in the pitch view", "View" },
    { NoteEditor::compactDrumsCommand, "Compact drums", "Show only the nine drum rows the model generates", "View" },
};

// These are offered only while there is an active layer, because the layer supplies their info
// and, apart from undo and redo, carries them out.
constexpr juce::CommandID layerStandardCommands[] = { Std::undo, Std::redo, Std::cut, Std::copy,
                                                      Std::paste, Std::del, Std::selectAll };

// Returns nullptr for an id outside the table, which callers use as the test for "not the editor's
// own".
const OwnCommand* findOwn (juce::CommandID id)
{
    for (auto& c : ownCommands)
        if (c.id == id)
            return &c;
    return nullptr;
}

bool isLayerStandard (juce::CommandID id)
{
    return std::find (std::begin (layerStandardCommands), std::end (layerStandardCommands), id)
           != std::end (layerStandardCommands);
}

// Gives 1 for split, 2 for delete and 0 for anything else, the smart tool included. An unrelated
// id would also give 0, so call it only for the three tool commands.
int toolOfCommand (juce::CommandID id)
{
    return id == NoteEditor::splitToolCommand ? 1 : (id == NoteEditor::deleteToolCommand ? 2 : 0);
}
} // namespace

// Commands this editor does not handle move on to the nearest parent component that is a command
// target.
juce::ApplicationCommandTarget* NoteEditor::getNextCommandTarget()
{
    return findFirstTargetParentComponent();
}

void NoteEditor::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    for (auto& c : ownCommands)
        commands.add (c.id);
    if (activeLayer != nullptr)
        for (auto id : layerStandardCommands)
            commands.add (id);
}

// Agrees with getAllCommands: own commands count with or without a layer, standard ones only with
// one. fillCommandInfo relies on this check before it uses activeLayer.
bool NoteEditor::HandlesCommand (juce::CommandID id) const
{
    if (findOwn (id) != nullptr)
        return true;
    return isLayerStandard (id) && activeLayer != nullptr;
}

void NoteEditor::getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& info)
{
    if (! HandlesCommand (id))
        return;
    fillCommandInfo (id, info);
    // Comes after fillCommandInfo so that a refusal overrides the active state set there. Undo and
    // redo have the extra test because hidden MIDI blocks them too.
    if (WaitsForNoteGesture (id) || RefusedWhileAwaitingAnalysis (id)
        || ((id == Std::undo || id == Std::redo) && RefusesUndoRedo()))
        info.setActive (false);
}

void NoteEditor::fillCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& info)
{
    const auto* own = findOwn (id);
    if (own == nullptr)
    {
        // No null check is needed as long as callers test HandlesCommand first: an id that is not
        // the editor's own passes that test only with an active layer.
        activeLayer->getCommandInfo (id, info);
        return;
    }

    info.setInfo (juce::translate (own->shortName), juce::translate (own->description), own->category, 0);
    switch (id)
    {
        case velocityEditingCommand:
            info.setActive (activeLayer != nullptr);
            info.setTicked (velocityEditing);
            break;
        case smartToolCommand:
        case splitToolCommand:
        case deleteToolCommand:
            info.setActive (activeLayer != nullptr);
            info.setTicked (toolIndex == toolOfCommand (id));
            break;
        case autoFitMidiNotesCommand:
            info.setActive (activeLayer != nullptr);
            break;
        case compactDrumsCommand:
            info.setActive (IsDrumTrack());
            info.setTicked (IsCompactDrumView());
            break;
        default:
            // The remaining own commands edit notes, so the active layer has its say on the info;
            // with no layer they are greyed out.
            if (activeLayer != nullptr)
                activeLayer->getCommandInfo (id, info);
            else
                info.setActive (false);
            break;
    }

    if (id == quantizeNotesCommand)
        info.addDefaultKeypress ('q', juce::ModifierKeys::altModifier);
    else if (id == joinNotesCommand)
        info.addDefaultKeypress ('j', 0);
}

// Returning true tells JUCE the command is dealt with, so refused commands also return true and
// are not offered to the next target. The refusals are tested here as well as in getCommandInfo,
// since the state may have changed since the info was last read.
bool NoteEditor::perform (const InvocationInfo& invocation)
{
    const auto id = invocation.commandID;
    if (WaitsForNoteGesture (id) || RefusedWhileAwaitingAnalysis (id))
        return true;   // refused: it would change the notes under the gesture, or notes new results replace
    switch (id)
    {
        case Std::undo:
        case Std::redo:
            PerformUndoRedo (id == Std::undo);
            return true;
        case velocityEditingCommand:
            // The flag flips even with no layer, while the repaint is needed only when there are
            // notes to show. commandStatusChanged makes menus and buttons read the new tick.
            velocityEditing = ! velocityEditing;
            if (activeLayer != nullptr)
                repaint();
            commandManager->commandStatusChanged();
            return true;
        case smartToolCommand:
        case splitToolCommand:
        case deleteToolCommand:
            // Kept in the editor as well as handed to the layer, so the ticks are right with no
            // layer. For example, splitToolCommand stores 1, and fillCommandInfo then ticks only
            // the split tool.
            toolIndex = toolOfCommand (id);
            if (activeLayer != nullptr)
                activeLayer->setTool (toolIndex);
            commandManager->commandStatusChanged();
            return true;
        case autoFitMidiNotesCommand:
            AutoFitMidiNotes();
            return true;
        case compactDrumsCommand:
            if (! IsDrumTrack())
                return false;
            SetCompactDrumRows (! IsCompactDrumView());
            return true;
        default:
            return activeLayer != nullptr ? activeLayer->performCommand (id) : true;
    }
}

//==============================================================================
// The note history's one policy: undo and redo replay every note layer's selection, never run inside a drag or
// lasso, and the history is forgotten only when the notes it edits are no longer shown.

bool NoteEditor::replayNoteHistory (const std::function<bool()>& step)
{
    // A step may remove a clip's layers (a deleted clip) or bring new ones: the layers it starts with stay alive
    // through it, and those there after it are refreshed.
    const auto held = allLayers;
    const auto layers = noteLayers();
    bool done = false;
    {
        // A deque constructs each scope in place and never moves it as more are added. The inner
        // block ends all the scopes before any layer is refreshed below.
        std::deque<NoteLayer::ReplayScope> replays;
        for (auto* layer : layers)
            replays.emplace_back (*layer);
        done = step();
    }
    if (! done)
        return false;
    bool changed = false;
    for (auto* layer : noteLayers())
    {
        // A note put back where it was taken from may now lie on the wrong side of the clip's window: the model
        // places it again.
        const auto clipKey = ClipKeyOf (layer->getName());
        // The model places the notes again only if its list equals the layer's, and before the
        // layer refreshes, so that the refresh comes after the new placement.
        if (auto results = pitchModel.GetLayerResults (clipKey); results != nullptr && results->notes == layer->getNotes())
            pitchModel.RefreshVisibleNotes (clipKey.toStdString());
        // The call stands left of the || so that it runs for every layer. With the operands
        // swapped, a change in the first of two clips would leave the second one unrefreshed.
        changed = layer->refreshAfterListChange() || changed;
    }
    if (changed)
        repaint();
    return true;
}

bool NoteEditor::IsNoteGestureRunning() const
{
    const auto layers = noteLayers();
    return std::any_of (layers.begin(), layers.end(), [] (const NoteLayer* l) { return l->isGestureRunning(); });
}

// Looks at all note layers, not just the active one: a drag in one clip holds back edits in the
// others. Ids the editor does not know are never held back.
bool NoteEditor::WaitsForNoteGesture (juce::CommandID id) const
{
    // Copy, velocity editing and auto-fit change no note; the gesture's snapshot and pressed note would no longer
    // match the list after any other.
    if (id == Std::copy || id == velocityEditingCommand || id == autoFitMidiNotesCommand)
        return false;
    return (findOwn (id) != nullptr || isLayerStandard (id)) && IsNoteGestureRunning();
}

// Undo and redo can touch any clip, so a single waiting layer refuses them. Other edits look only
// at the given layer, or at the active one when none is given; with neither, nothing is refused.
bool NoteEditor::RefusedWhileAwaitingAnalysis (juce::CommandID id, const NoteLayer* layer) const
{
    // Selecting, copying, the tools and the view change no note.
    static constexpr juce::CommandID changeNoNote[] = { Std::copy, Std::selectAll, velocityEditingCommand, smartToolCommand,
                                                        splitToolCommand, deleteToolCommand, autoFitMidiNotesCommand,
                                                        compactDrumsCommand };
    if (std::find (std::begin (changeNoNote), std::end (changeNoNote), id) != std::end (changeNoNote)
        || (findOwn (id) == nullptr && ! isLayerStandard (id)))
        return false;
    if (id == Std::undo || id == Std::redo)
    {
        const auto layers = noteLayers();
        return std::any_of (layers.begin(), layers.end(), [this] (const NoteLayer* l) { return IsLayerAwaitingAnalysis (*l); });
    }
    if (layer == nullptr)
        layer = activeLayer;
    return layer != nullptr && IsLayerAwaitingAnalysis (*layer);
}

// An empty clipKey ends the gestures on all note layers; otherwise only those of layers belonging
// to that clip end.
void NoteEditor::EndNoteGestures (const juce::String& clipKey)
{
    for (auto* layer : noteLayers())
        if (clipKey.isEmpty() || ClipKeyOf (layer->getName()) == clipKey)
            layer->endGesture();
}

void NoteEditor::PerformUndoRedo (bool undo)
{
    if (WaitsForNoteGesture (undo ? Std::undo : Std::redo) || RefusesUndoRedo())
        return;
    // Closes the open transaction, so that a later edit starts an undo step of its own.
    undoManager.beginNewTransaction();
    replayNoteHistory ([this, undo] { return undo ? undoManager.undo() : undoManager.redo(); });
}

// Asking about undo covers redo as well, since RefusedWhileAwaitingAnalysis treats the two alike.
bool NoteEditor::RefusesUndoRedo() const
{
    return IsMidiHidden() || RefusedWhileAwaitingAnalysis (Std::undo);
}

// With no track, or a key the model has no group for, the MIDI counts as not hidden.
bool NoteEditor::IsMidiHidden() const
{
    const int group = pitchModel.IndexOfGroup (trackKey);
    return trackKey.isNotEmpty() && group >= 0 && ! pitchModel.GetShowMidi (group);
}

// Undoes only what the still open transaction holds and returns false if there is nothing in it;
// earlier steps stay. Unlike PerformUndoRedo it does not ask whether undo is refused.
bool NoteEditor::TakeBackCurrentNoteEdit()
{
    return replayNoteHistory ([this] { return undoManager.undoCurrentTransactionOnly(); });
}

void NoteEditor::ForgetNoteHistory()
{
    // Never while an undo or redo runs: that would delete the step being run.
    if (! undoManager.isPerformingUndoRedo())
        undoManager.clearUndoHistory();
}
