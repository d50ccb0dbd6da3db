#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KeyboardFocus
{
/** Gives target the keyboard focus back after a menu, dialog or chooser closed, because their windows can
    leave it elsewhere (with the host, in a plug-in window) or nowhere, where the view's keys would not go.
    Nothing when target is gone, not showing or already holds the focus (itself or a child). Message thread. */
inline void giveBack (juce::Component* target)
{
    if (target == nullptr || ! target->isShowing() || target->hasKeyboardFocus (true))
        return;
    // A component takes the focus only while its window has it: bring the window back first.
    if (auto* window = target->getTopLevelComponent(); window != nullptr && window->getPeer() != nullptr
                                                        && ! window->getPeer()->isFocused())
        window->toFront (true);
    target->grabKeyboardFocus();
}
} // namespace KeyboardFocus
