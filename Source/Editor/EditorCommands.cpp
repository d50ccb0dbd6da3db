/*
 * Describes the editor's commands to the JUCE command manager: which ids exist and, for the ones
 * handled here, their label, category, default keys and enabled or ticked state. A view passes a
 * ViewState snapshot to fillInfo, which works out the state from that alone and keeps nothing
 * between calls. A new command needs its id in allCommands and a case in fillInfo, unless another
 * component describes it.
 */
#include "Editor/EditorCommands.h"

namespace EditorCommands
{
namespace
{
namespace Std = juce::StandardApplicationCommandIDs;
const juce::String noneTrack = "<None>";

// setInfo overwrites all the flags, so the active state is set after it; a tick likewise has to be
// set after this call.
void set (juce::ApplicationCommandInfo& info, const juce::String& name, const juce::String& description,
          const juce::String& category, bool enabled = true)
{
    info.setInfo (name, description, category, 0);
    info.setActive (enabled);
}

// Adds to the default keys already in info rather than replacing them.
void key (juce::ApplicationCommandInfo& info, int keyCode, juce::ModifierKeys modifiers = {})
{
    info.addDefaultKeypress (keyCode, modifiers);
}

// commandModifier is Cmd on macOS and Ctrl elsewhere.
const auto ctrl = juce::ModifierKeys::commandModifier;
const auto ctrlShift = juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier;
} // namespace

const juce::Array<juce::CommandID>& allCommands()
{
    // Built on the first call and kept, so the returned reference stays valid. The bare hex ids
    // have no case in fillInfo, which returns false for them.
    static const juce::Array<juce::CommandID> ids {
        analyze, about, settings, documentation, website, toggleLoop, followSelection,
        scrollLeft, scrollRight, zoomIn, zoomOut,
        0x302212, 0x302208, 0x302211, 0x302200, 0x302201, 0x302202, 0x302205, 0x302224, 0x302206, 0x302207,
        0x302216, 0x302217, 0x302213, 0x302214, 0x302215, 0x302225, 0x302226,
        Std::undo, Std::redo, Std::cut, Std::copy, Std::paste, Std::del, Std::selectAll
    };
    return ids;
}

bool hasEditingTrack (const juce::String& editingTrack)
{
    return editingTrack.isNotEmpty() && editingTrack != noneTrack;
}

bool fillInfo (juce::CommandID id, const ViewState& state, juce::ApplicationCommandInfo& info)
{
    // The text "<None>" passes this test but not the next one: with it, Analyze, scrolling and
    // zooming are enabled while undo and redo are not. With an empty text all of these are
    // disabled.
    const bool trackId = state.editingTrack.isNotEmpty();
    const bool track = hasEditingTrack (state.editingTrack);

    switch (id)
    {
        case analyze: set (info, "Analyze", "Re-analyze audio to determine midi notes", "Analyzers", trackId); return true;
        case about: set (info, "About Corvel", {}, "General"); return true;
        case settings:
            set (info, "Settings...", "Show the settings dialog", "General");
            key (info, 'S', ctrlShift);
            return true;
        case documentation: set (info, "Documentation", {}, "General"); return true;
        case website: set (info, "Goto website", {}, "General"); return true;
        case toggleLoop:
            set (info, "Toggle Loop", "Toggle looping audio over the selected time", "Looping");
            key (info, 'L');
            return true;
        case followSelection:
            set (info, "Selection", "Make the current editing track follow selection in DAW", "General");
            info.setTicked (state.followDawSelection);
            return true;
        case scrollLeft:
            set (info, "Scroll left", "Scroll song to the left", "View", trackId);
            key (info, juce::KeyPress::leftKey);
            return true;
        case scrollRight:
            set (info, "Scroll right", "scroll song to the right", "View", trackId);
            key (info, juce::KeyPress::rightKey);
            return true;
        case zoomIn:
            set (info, "Zoom in", "Zoom in on the song", "View", trackId);
            key (info, juce::KeyPress::upKey);
            return true;
        case zoomOut:
            set (info, "Zoom out", "Zoom out on the song", "View", trackId);
            key (info, juce::KeyPress::downKey);
            return true;
        case Std::undo:
            // The label carries the description of the step, so "Split" gives "Undo Split". Being
            // enabled takes both a chosen track and something to undo.
            set (info, "Undo " + state.undoDescription, "Undo", "Editing", track && state.canUndo);
            key (info, 'Z', ctrl);
            return true;
        case Std::redo:
            set (info, "Redo " + state.redoDescription, "Redo", "Editing", track && state.canRedo);
            key (info, 'Z', ctrlShift);
            return true;
        // From here to Select All the commands are reported as disabled, whatever the state holds.
        case Std::cut: set (info, "Cut", {}, "Editing", false); key (info, 'X', ctrl); return true;
        case Std::copy: set (info, "Copy", {}, "Editing", false); key (info, 'C', ctrl); return true;
        case Std::paste: set (info, "Paste", {}, "Editing", false); key (info, 'V', ctrl); return true;
        case Std::del: set (info, "Delete", {}, "Editing", false); return true;
        case Std::selectAll: set (info, "Select All", {}, "Editing", false); key (info, 'A', ctrl); return true;
        default: return false;
    }
}

const juce::URL& documentationUrl()
{
    static const juce::URL url ("https://halvorix.com/corvel/docs/introduction");
    return url;
}

const juce::URL& websiteUrl()
{
    static const juce::URL url ("https://halvorix.com/corvel");
    return url;
}
} // namespace EditorCommands
