#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CorvelToolbarComponent;

/** Opens the scrolling help about the note editor below the toolbar's help button. */
void showNoteEditorHelp (CorvelToolbarComponent& toolbar, juce::Component& button);

/** Opens the menu of note-editing commands below the toolbar's "Actions" button. */
void showNoteActionsMenu (CorvelToolbarComponent& toolbar, juce::Component& button);

namespace noteeditorhelp
{
/** The help text as it is drawn. */
juce::AttributedString makeHelpText (const juce::Component& styleSource);

/** The content size of the help panel inside a viewport of the given visible width and text layout. */
int contentWidthFor (int viewportVisibleWidth);
int contentHeightFor (const juce::AttributedString& text, int contentWidth);

/** The commands of the actions menu, 0 standing for a separator. */
const juce::Array<juce::CommandID>& actionsMenuCommands();

/** The help panel that the pop-up menu shows (made for tests too). */
std::unique_ptr<juce::PopupMenu::CustomComponent> makeHelpPopup();
} // namespace noteeditorhelp
