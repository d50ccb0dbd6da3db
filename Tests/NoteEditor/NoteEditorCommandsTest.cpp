/*
 * Drives the editor through its application commands, the way menus and key presses do, and checks
 * which commands it lists, how it describes them and what running them does to notes and history.
 * Small helpers query a command's info and flags or invoke it by ID, and a fixture supplies an
 * active layer with its notes selected. Commands depend on the layer, its selection, the clipboard
 * and the undo history, which the tests change step by step. Unlike a disabled command on a drum
 * layer, which reports that it was not performed, a command run without a layer counts as handled.
 */
#include "NoteEditorFixture.h"

#include <gtest/gtest.h>

using namespace noteeditortest;

namespace
{
namespace Std = juce::StandardApplicationCommandIDs;

// The info starts out blank and the target fills it in at the time of the call, so it has to be
// fetched again after a change of selection, tool or history.
juce::ApplicationCommandInfo infoOf (juce::ApplicationCommandTarget& target, juce::CommandID id)
{
    juce::ApplicationCommandInfo info (id);
    target.getCommandInfo (id, info);
    return info;
}

// The flag marks the disabled state, so an info the target never filled in also reads as enabled.
bool isEnabled (const juce::ApplicationCommandInfo& info)
{
    return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
}

bool isTicked (const juce::ApplicationCommandInfo& info)
{
    return (info.flags & juce::ApplicationCommandInfo::isTicked) != 0;
}

// Returns whether the editor accepted the command, which is not the same as whether anything
// changed.
bool run (NoteEditor& editor, juce::CommandID id)
{
    return editor.perform (juce::ApplicationCommandTarget::InvocationInfo (id));
}

/** A pitched layer at 120 beats per minute with all its notes selected. */
struct CommandFixture
{
    explicit CommandFixture (std::initializer_list<std::tuple<float, float, int>> notes, bool drums = false)
        : f (false), list (makeList (notes))
    {
        useSteady120 (f.songModel);
        f.songModel.SetSnapDivision (9);
        layer = f.addNoteLayer ("a.wav", list, drums);
        // Selecting everything makes the number of notes passed in decide which commands are
        // enabled, for example join with two notes but not with one.
        layer->selectAll();
    }

    EditorFixture f;
    std::shared_ptr<NoteEventList> list;
    std::shared_ptr<CorvelNoteLayer> layer;
};
} // namespace

TEST (NoteEditorCommands, WithoutAnActiveLayerTheEditorListsItsOwnCommandsDisabledAndHandlesCommandsAsDone)
{
    EditorFixture f;
    juce::Array<juce::CommandID> all;
    f.editor.getAllCommands (all);
    // These are the commands listed without a layer; the count must be adjusted here and in the
    // next test when a command is added.
    EXPECT_EQ (all.size(), 17);
    EXPECT_FALSE (f.editor.HandlesCommand (Std::undo));
    EXPECT_FALSE (f.editor.HandlesCommand (Std::redo));
    EXPECT_FALSE (f.editor.HandlesCommand (Std::deselectAll));
    EXPECT_TRUE (f.editor.HandlesCommand (NoteEditor::compactDrumsCommand));

    const auto quantize = infoOf (f.editor, NoteEditor::quantizeNotesCommand);
    EXPECT_EQ (quantize.shortName, "Quantize Notes");
    // The command stays listed with its key press while disabled, so shortcuts can be set up
    // before a layer exists.
    EXPECT_FALSE (isEnabled (quantize));
    ASSERT_EQ (quantize.defaultKeypresses.size(), 1);
    EXPECT_EQ (quantize.defaultKeypresses[0], juce::KeyPress ('q', juce::ModifierKeys::altModifier, 0));

    // Joining has nothing to work on here but still returns true, so the command is taken as dealt
    // with.
    EXPECT_TRUE (run (f.editor, NoteEditor::joinNotesCommand));

    // Velocity editing is a state of the editor itself and so can be switched without a layer.
    EXPECT_TRUE (run (f.editor, NoteEditor::velocityEditingCommand));
    EXPECT_TRUE (f.editor.isVelocityEditing());
}

TEST (NoteEditorCommands, AnActiveLayerNamesItsCommandsAndEnablesThemByItsSelection)
{
    CommandFixture c ({ { 1.0f, 2.0f, 60 } });
    juce::Array<juce::CommandID> all;
    c.f.editor.getAllCommands (all);
    // An active layer brings seven more commands than the 17 listed without one.
    EXPECT_EQ (all.size(), 24);
    EXPECT_TRUE (c.f.editor.HandlesCommand (Std::undo));

    const auto quantize = infoOf (c.f.editor, NoteEditor::quantizeNotesCommand);
    // The layer supplies its own wording; without one the same ID is called "Quantize Notes".
    EXPECT_EQ (quantize.shortName, "Quantize Starts & Durations");
    EXPECT_EQ (quantize.categoryName, "Editing");
    EXPECT_TRUE (isEnabled (quantize));
    EXPECT_EQ (quantize.defaultKeypresses.size(), 1);

    // Join and chordify need at least two notes, whereas split and legato are offered for one.
    // Paste is off because nothing has been copied, undo and redo because nothing has been edited.
    struct Case { juce::CommandID id; bool enabledWithOne; };
    const Case cases[] = {
        { NoteEditor::joinNotesCommand, false }, { NoteEditor::chordifyNotesCommand, false },
        { NoteEditor::splitNoteCommand, true },  { NoteEditor::legatoCommand, true },
        { Std::del, true }, { Std::cut, true }, { Std::paste, false }, { Std::selectAll, true },
        { Std::undo, false }, { Std::redo, false },
    };
    for (auto& k : cases)
    {
        SCOPED_TRACE (k.id);
        EXPECT_EQ (isEnabled (infoOf (c.f.editor, k.id)), k.enabledWithOne);
    }
    EXPECT_EQ (infoOf (c.f.editor, NoteEditor::joinNotesCommand).defaultKeypresses[0], juce::KeyPress ('j'));

    c.layer->clearSelection();
    EXPECT_FALSE (isEnabled (infoOf (c.f.editor, NoteEditor::splitNoteCommand)));
    EXPECT_FALSE (isEnabled (infoOf (c.f.editor, Std::del)));
}

// Each of these began an undo step of its own; they name the step and so join the last one.
TEST (NoteEditorCommands, CommandsThatNameTheirStepJoinTheLastOne)
{
    // The press point matters to split and add, which act where the mouse was last pressed; the
    // other cases leave it at the origin.
    struct Case
    {
        const char* what;
        std::initializer_list<std::tuple<float, float, int>> notes;
        juce::CommandID command;
        juce::Point<double> press;   // 100 pixels per second, 9 per row from note 108 down
        const char* name;
    };
    const auto row = [] (double seconds, int pitch) { return juce::Point<double> (seconds * 100.0, (108 - pitch) * 9.0 + 4.5); };
    // The notes are chosen so that each command still has work after the quantize: in the
    // monophonic case 1.03 to 2.5 becomes 1.0 to 2.47, which still overlaps the next note, now at
    // 2.0. The split point 2.25 lies inside that range and on a grid line, at step 18.
    const Case cases[] = {
        { "join", { { 1.03f, 1.5f, 60 }, { 2.03f, 2.5f, 60 } }, NoteEditor::joinNotesCommand, {}, "Join Notes" },
        { "split", { { 1.03f, 2.5f, 60 } }, NoteEditor::splitNoteCommand, row (2.25, 60), "Split Note" },
        { "make monophonic", { { 1.03f, 2.5f, 60 }, { 2.03f, 3.0f, 62 } }, NoteEditor::makeMonophonicCommand, {},
          "Remove Note Overlap (make monophonic)" },
        { "remove overlap", { { 1.03f, 2.5f, 60 }, { 2.03f, 3.0f, 60 } }, NoteEditor::removeOverlapCommand, {},
          "Remove Note Overlap (per row)" },
        { "add", { { 1.03f, 1.5f, 60 } }, NoteEditor::addNoteCommand, row (5.0, 64), "Add Note" },
        { "delete", { { 1.03f, 1.5f, 60 }, { 2.03f, 2.5f, 62 } }, Std::del, {}, "Delete Notes" },
    };
    for (auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        CommandFixture c (k.notes);
        c.layer->setEditable (true);
        // Must come before the command runs, since the invocation itself carries no position.
        c.layer->rememberPress (k.press);
        // Count and start are taken before the quantize, because the undo below has to return to
        // the state ahead of both edits.
        const auto before = c.list->notes.size();
        const float firstStart = c.list->notes[0]->startTime;
        EXPECT_TRUE (run (c.f.editor, NoteEditor::quantizeStartsCommand));
        ASSERT_FLOAT_EQ (c.list->notes[0]->startTime, 1.0f);
        EXPECT_TRUE (run (c.f.editor, k.command));
        // The shared step carries the name of the later command, and the undo entry in the menu is
        // built from it.
        EXPECT_EQ (c.f.undoManager.getUndoDescription(), k.name);
        EXPECT_EQ (infoOf (c.f.editor, Std::undo).shortName, juce::String ("Undo ") + k.name);

        EXPECT_TRUE (run (c.f.editor, Std::undo));
        ASSERT_EQ (c.list->notes.size(), before);
        EXPECT_FLOAT_EQ (c.list->notes[0]->startTime, firstStart) << "the quantize is undone with it";
        // With one undo the history is empty, so the quantize and the command were held in a
        // single step.
        EXPECT_FALSE (c.f.undoManager.canUndo());
        EXPECT_TRUE (run (c.f.editor, Std::redo));
        EXPECT_EQ (c.f.undoManager.getUndoDescription(), k.name);
    }
}

TEST (NoteEditorCommands, CutCopiesThenDeletesInOneStepAndPasteLandsAtThePlayHead)
{
    CommandFixture c ({ { 3.0f, 3.5f, 60 }, { 4.0f, 4.5f, 62 } });
    EXPECT_TRUE (run (c.f.editor, Std::cut));
    EXPECT_TRUE (c.list->notes.empty());
    EXPECT_EQ (c.f.pitchModel.GetClipboard().size(), 2u);
    // Cutting has no name of its own in the history; the deletion names the step.
    EXPECT_EQ (c.f.undoManager.getUndoDescription(), "Delete Notes");
    EXPECT_TRUE (isEnabled (infoOf (c.f.editor, Std::paste)));

    EXPECT_TRUE (run (c.f.editor, Std::paste));   // the play head rests at 0 s
    ASSERT_EQ (c.list->notes.size(), 2u);
    // The earliest note lands on the play head, 3.0 going to 0.0, and the second keeps its
    // distance, 4.0 going to 1.0.
    EXPECT_FLOAT_EQ (c.list->notes[0]->startTime, 0.0f);
    EXPECT_FLOAT_EQ (c.list->notes[1]->startTime, 1.0f);
    EXPECT_EQ (c.f.undoManager.getUndoDescription(), "Paste Notes");

    run (c.f.editor, Std::undo);
    run (c.f.editor, Std::undo);
    EXPECT_EQ (c.list->notes.size(), 2u);
    // After both undos the notes are back at their old times, so the first starts at 3.0 and not
    // at the pasted 0.0.
    EXPECT_FLOAT_EQ (c.list->notes[0]->startTime, 3.0f);
}

TEST (NoteEditorCommands, ADrumLayerRefusesTheCommandsThatChangeLengths)
{
    // Two notes are selected on one row, so join would be enabled on a pitched layer; the refusal
    // comes from the drum layer and not from a selection that is too small.
    CommandFixture c ({ { 1.0f, 1.1f, 36 }, { 2.03f, 2.13f, 36 } }, true);
    for (auto id : { NoteEditor::joinNotesCommand, NoteEditor::legatoCommand, NoteEditor::quantizeNotesCommand,
                     NoteEditor::chordifyNotesCommand, NoteEditor::splitNoteCommand })
    {
        SCOPED_TRACE (id);
        EXPECT_FALSE (isEnabled (infoOf (c.f.editor, id)));
        // The commands are also run directly, because a disabled flag alone does not stop a caller
        // from invoking them.
        EXPECT_FALSE (run (c.f.editor, id));
    }
    EXPECT_FALSE (c.f.undoManager.canUndo());

    EXPECT_TRUE (isEnabled (infoOf (c.f.editor, NoteEditor::quantizeStartsCommand)));
    EXPECT_TRUE (run (c.f.editor, NoteEditor::quantizeStartsCommand));
    EXPECT_FLOAT_EQ (c.list->notes[1]->startTime, 2.0f);
    // Only the start is snapped: 2.03 goes to 2.0 and the 0.1 s length moves with it to end at
    // 2.1.
    EXPECT_NEAR (c.list->notes[1]->endTime, 2.1f, 1.0e-5);
}

TEST (NoteEditorCommands, ToolsAndCompactDrumsFollowTheTrack)
{
    {
        SCOPED_TRACE ("pitched track");
        CommandFixture c ({ { 1.0f, 2.0f, 60 } });
        EXPECT_FALSE (isEnabled (infoOf (c.f.editor, NoteEditor::compactDrumsCommand)));
        EXPECT_FALSE (run (c.f.editor, NoteEditor::compactDrumsCommand));
        EXPECT_TRUE (run (c.f.editor, NoteEditor::deleteToolCommand));
        EXPECT_EQ (c.layer->getToolIndex(), 2);
        EXPECT_TRUE (isTicked (infoOf (c.f.editor, NoteEditor::deleteToolCommand)));
        // Choosing a tool must take the tick from the other one as well as set its own.
        EXPECT_FALSE (isTicked (infoOf (c.f.editor, NoteEditor::smartToolCommand)));
    }
    {
        SCOPED_TRACE ("drum layer keeps the smart tool");
        CommandFixture c ({ { 1.0f, 1.1f, 36 } }, true);
        EXPECT_TRUE (run (c.f.editor, NoteEditor::splitToolCommand));
        EXPECT_TRUE (isTicked (infoOf (c.f.editor, NoteEditor::splitToolCommand)));
        // The editor accepts and ticks the split tool, but the drum layer goes on using tool 0, so
        // the ticked tool and the layer's tool can differ.
        EXPECT_EQ (c.layer->getToolIndex(), 0);
    }
}

TEST (NoteEditorCommands, TheContextMenuOffersTheEditCommandsAndDeletesTheSelection)
{
    CommandFixture c ({ { 1.03f, 1.5f, 60 }, { 2.0f, 2.5f, 62 } });
    // Registration has to come first, since the key mapping and the menu entries look commands up
    // in the manager.
    c.f.commandManager.registerAllCommandsForTarget (&c.f.editor);
    c.f.commandManager.getKeyMappings()->addKeyPress (Std::del, juce::KeyPress ('d'));

    auto menu = c.layer->buildContextMenu();
    // These flags prove that both entries were met; without them a menu lacking the entries would
    // pass, as the checks in the loop would never run.
    bool sawDelete = false, sawRestore = false;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        auto& item = it.getItem();
        if (item.itemID == Std::del)
        {
            sawDelete = true;
            EXPECT_TRUE (item.isEnabled);
            // The menu text comes from the key mapping, which shows the added 'd' as a capital
            // letter.
            EXPECT_TRUE (item.shortcutKeyDescription.contains ("shortcut: 'D'"));
        }
        if (item.itemID == NoteLayer::restoreZoomMenuItem)
        {
            sawRestore = true;
            EXPECT_FALSE (item.isEnabled);
        }
    }
    EXPECT_TRUE (sawDelete);
    EXPECT_TRUE (sawRestore);

    run (c.f.editor, NoteEditor::quantizeStartsCommand);
    // Without this the deletion would join the quantize step, and the undo below would take back
    // both, leaving the first note at 1.03.
    c.f.undoManager.beginNewTransaction();   // as the right press that opens the menu does
    // The result is passed in directly, so the chosen command runs without a menu being shown.
    c.layer->contextMenuResult (Std::del);
    EXPECT_TRUE (c.list->notes.empty());
    run (c.f.editor, Std::undo);
    ASSERT_EQ (c.list->notes.size(), 2u);
    EXPECT_FLOAT_EQ (c.list->notes[0]->startTime, 1.0f);   // the quantize stays
}
