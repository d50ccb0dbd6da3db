#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The commands of the editor views: ids, the order they are registered in, their names, keys and state. */
namespace EditorCommands
{
enum : juce::CommandID
{
    analyze = 0x302000,
    about = 0x200001,
    settings = 0x200003,
    documentation = 0x200007,
    website = 0x200009,
    toggleLoop = 0x300050,
    followSelection = 0x20000a,
    scrollLeft = 0x300074,
    scrollRight = 0x300075,
    zoomIn = 0x300071,
    zoomOut = 0x300072
};

/** Every id a view registers, the view's own first, then the note editor's, then the standard edit ids. */
const juce::Array<juce::CommandID>& allCommands();

/** What the view knows when it reports a command's state. */
struct ViewState
{
    juce::String editingTrack;
    bool canUndo = false, canRedo = false;
    juce::String undoDescription, redoDescription;
    bool followDawSelection = true;
};

/** True when an editing track is chosen ("<None>" is no track). */
bool hasEditingTrack (const juce::String& editingTrack);

/** Fills the info of one of the view's own commands (or of a standard edit command the note editor does
    not serve); false for any other id. */
bool fillInfo (juce::CommandID id, const ViewState& state, juce::ApplicationCommandInfo& info);

/** The on-line documentation's introduction page and the product page. */
const juce::URL& documentationUrl();
const juce::URL& websiteUrl();
} // namespace EditorCommands
