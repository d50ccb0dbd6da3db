/*
 * Pins down the command set that EditorCommands offers: which ids it lists and in what order, the
 * text and default keys it gives them, and when a command is enabled or ticked. The tests call
 * allCommands() and fillInfo() directly, passing a hand-built ViewState, so no editor window or
 * command manager is set up. Each check starts from a new ApplicationCommandInfo, which fillInfo()
 * fills in from the id and the state.
 */
#include "Editor/EditorCommands.h"

#include <gtest/gtest.h>

namespace
{
namespace Std = juce::StandardApplicationCommandIDs;

struct Golden
{
    juce::CommandID id;
    const char* category;
    const char* shortName;
    const char* description;
    juce::KeyPress key; // invalid for none
};

// JUCE maps commandModifier to Cmd on macOS and to Ctrl elsewhere, so the same table holds on each
// platform.
const auto ctrl = juce::ModifierKeys::commandModifier;
const auto ctrlShift = juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier;
} // namespace

TEST (EditorCommands, RegisterTheViewsNoteEditorsAndStandardIdsInOrder)
{
    // Array equality compares length and position, so adding, dropping or moving an id fails here.
    // The closing run from 0x1008 to 0x1006 is JUCE's standard undo, redo, cut, copy, paste, del
    // and selectAll.
    const juce::Array<juce::CommandID> expected {
        0x302000, 0x200001, 0x200003, 0x200007, 0x200009, 0x300050, 0x20000a, 0x300074, 0x300075, 0x300071, 0x300072,
        0x302212, 0x302208, 0x302211, 0x302200, 0x302201, 0x302202, 0x302205, 0x302224, 0x302206, 0x302207, 0x302216,
        0x302217, 0x302213, 0x302214, 0x302215, 0x302225, 0x302226, 0x1008, 0x1009, 0x1003, 0x1004, 0x1005, 0x1002, 0x1006
    };
    EXPECT_EQ (EditorCommands::allCommands(), expected);
}

TEST (EditorCommands, NamesDescriptionsCategoriesAndKeysMatchTheGoldenTable)
{
    // Texts are compared exactly, including the trailing space in "Undo " and "Redo ". With a
    // default ViewState there is no description to follow that space.
    const Golden golden[] {
        { 0x302000, "Analyzers", "Analyze", "Re-analyze audio to determine midi notes", {} },
        { 0x200001, "General", "About Corvel", "", {} },
        { 0x200003, "General", "Settings...", "Show the settings dialog", juce::KeyPress ('S', ctrlShift, 0) },
        { 0x200007, "General", "Documentation", "", {} },
        { 0x200009, "General", "Goto website", "", {} },
        { 0x300050, "Looping", "Toggle Loop", "Toggle looping audio over the selected time", juce::KeyPress ('L') },
        { 0x20000a, "General", "Selection", "Make the current editing track follow selection in DAW", {} },
        { 0x300074, "View", "Scroll left", "Scroll song to the left", juce::KeyPress (juce::KeyPress::leftKey) },
        { 0x300075, "View", "Scroll right", "scroll song to the right", juce::KeyPress (juce::KeyPress::rightKey) },
        { 0x300071, "View", "Zoom in", "Zoom in on the song", juce::KeyPress (juce::KeyPress::upKey) },
        { 0x300072, "View", "Zoom out", "Zoom out on the song", juce::KeyPress (juce::KeyPress::downKey) },
        { Std::undo, "Editing", "Undo ", "Undo", juce::KeyPress ('Z', ctrl, 0) },
        { Std::redo, "Editing", "Redo ", "Redo", juce::KeyPress ('Z', ctrlShift, 0) },
        { Std::cut, "Editing", "Cut", "", juce::KeyPress ('X', ctrl, 0) },
        { Std::copy, "Editing", "Copy", "", juce::KeyPress ('C', ctrl, 0) },
        { Std::paste, "Editing", "Paste", "", juce::KeyPress ('V', ctrl, 0) },
        { Std::del, "Editing", "Delete", "", {} },
        { Std::selectAll, "Editing", "Select All", "", juce::KeyPress ('A', ctrl, 0) },
    };

    for (auto& g : golden)
    {
        // Hex matches how the ids are written in the tables, so a failing row can be found by
        // searching for it.
        SCOPED_TRACE (juce::String::toHexString (g.id).toStdString());
        juce::ApplicationCommandInfo info (g.id);
        ASSERT_TRUE (EditorCommands::fillInfo (g.id, {}, info));
        EXPECT_EQ (info.categoryName, g.category);
        EXPECT_EQ (info.shortName, g.shortName);
        EXPECT_EQ (info.description, g.description);

        if (g.key.isValid())
        {
            // ASSERT rather than EXPECT, because getReference (0) below needs an element to exist.
            ASSERT_EQ (info.defaultKeypresses.size(), 1);
            EXPECT_EQ (info.defaultKeypresses.getReference (0), g.key);
        }
        else
        {
            EXPECT_TRUE (info.defaultKeypresses.isEmpty());
        }
    }

    // This id is in allCommands(), yet fillInfo() returns false for it, so being listed does not
    // mean that fillInfo() describes a command.
    juce::ApplicationCommandInfo other (0x302200);
    EXPECT_FALSE (EditorCommands::fillInfo (0x302200, {}, other));
}

TEST (EditorCommands, StateFollowsTheEditingTrackTheUndoHistoryAndTheFollowFlag)
{
    struct Case { const char* name; const char* track; bool canUndo; juce::CommandID id; bool enabled; };
    // "<None>" counts as a track for analyzing and scrolling, but not for undo, which needs a real
    // track as well as history. Copy stays disabled even with both.
    const Case cases[] {
        { "analyze without track", "", true, 0x302000, false },
        { "analyze with track", "t1", false, 0x302000, true },
        { "analyze with <None>", "<None>", false, 0x302000, true },
        { "zoom without track", "", false, 0x300071, false },
        { "scroll with <None>", "<None>", false, 0x300074, true },
        { "undo without track", "", true, Std::undo, false },
        { "undo with <None>", "<None>", true, Std::undo, false },
        { "undo with track and history", "t1", true, Std::undo, true },
        { "undo with track, no history", "t1", false, Std::undo, false },
        { "copy is never the view's", "t1", true, Std::copy, false },
        { "about always", "", false, 0x200001, true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorCommands::ViewState state;
        state.editingTrack = c.track;
        state.canUndo = c.canUndo;
        juce::ApplicationCommandInfo info (c.id);
        EditorCommands::fillInfo (c.id, state, info);
        // The flag marks the disabled state, so a clear bit means enabled: "undo with <None>"
        // expects the bit set, making both sides false.
        EXPECT_EQ ((info.flags & juce::ApplicationCommandInfo::isDisabled) == 0, c.enabled);
    }
}

TEST (EditorCommands, UndoNameCarriesTheDescriptionAndSelectionIsTickedByTheFollowFlag)
{
    EditorCommands::ViewState state;
    state.editingTrack = "t1";
    state.undoDescription = "Move Notes";
    juce::ApplicationCommandInfo undo (Std::undo);
    EditorCommands::fillInfo (Std::undo, state, undo);
    EXPECT_EQ (undo.shortName, "Undo Move Notes");

    // Trying both values catches a tick that is stuck on or stuck off.
    for (bool follow : { true, false })
    {
        state.followDawSelection = follow;
        juce::ApplicationCommandInfo info (EditorCommands::followSelection);
        EditorCommands::fillInfo (EditorCommands::followSelection, state, info);
        EXPECT_EQ ((info.flags & juce::ApplicationCommandInfo::isTicked) != 0, follow);
    }
}
