#pragma once

#include "UI/KeyboardFocus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

namespace PopupMenus
{
/** Shows a menu that a component of the editor opened. When the menu closes the component takes the keyboard
    focus back, because the menu's window can leave it elsewhere (with the host, in a plug-in window), where the
    next key (Ctrl+Z, say) would go; then onResult runs with the chosen id (0 for none). A menu still open when
    the component goes closes without a result. Message thread. */
inline void showReturningFocus (juce::Component& opener, juce::PopupMenu menu,
                                const juce::PopupMenu::Options& options, std::function<void (int)> onResult = {})
{
    juce::Component::SafePointer<juce::Component> safeOpener (&opener);
    menu.showMenuAsync (options.withDeletionCheck (opener), [safeOpener, onResult = std::move (onResult)] (int result)
    {
        KeyboardFocus::giveBack (safeOpener.getComponent());
        if (onResult)
            onResult (result);
    });
}
} // namespace PopupMenus
