#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace KeyboardFocus
{
/** Gives target the keyboard focus back after a menu, dialog or chooser closed, because their windows can
    leave it elsewhere (with the host, in a plug-in window), nowhere, or with a child (a button that opened
    the dialog, where Return would open it again), where the view's keys would not go. Nothing when target is
    gone, not showing, already holds the focus itself, or waits behind another modal window (that one gives
    the keyboard back when it closes). Message thread. */
inline void giveBack (juce::Component* target)
{
    // A disabled target (a note editor without notes) leaves it to the nearest enclosing one that takes it.
    if (target != nullptr && ! target->isEnabled())
        while (target != nullptr && ! (target->isEnabled() && target->getWantsKeyboardFocus()))
            target = target->getParentComponent();

    if (target == nullptr || ! target->isShowing() || target->hasKeyboardFocus (false)
        || target->isCurrentlyBlockedByAnotherModalComponent())
        return;
    // A dialog of Corvel's own takes the focus only while its window is active: bring it back first. The view
    // sits in a child window of the host's, which the window manager must never be asked to activate; its
    // grab sets the X focus directly.
    if (auto* window = dynamic_cast<juce::TopLevelWindow*> (target->getTopLevelComponent());
        window != nullptr && window->getPeer() != nullptr && ! window->getPeer()->isFocused())
        window->toFront (true);
    target->grabKeyboardFocus();
}

/** A keyboard traverser for Tab and Shift+Tab that leads to the component target() names (null: the usual
    order), so that the keys stay where a view's shortcuts hear them. A target that waits behind a modal window
    leaves the keys to that window's usual order. */
class KeyTargetTraverser : public juce::KeyboardFocusTraverser
{
public:
    explicit KeyTargetTraverser (std::function<juce::Component*()> keyTarget) : target (std::move (keyTarget)) {}

    juce::Component* getNextComponent (juce::Component* current) override
    {
        auto* t = usableTarget();
        return t != nullptr ? t : juce::KeyboardFocusTraverser::getNextComponent (current);
    }

    juce::Component* getPreviousComponent (juce::Component* current) override
    {
        auto* t = usableTarget();
        return t != nullptr ? t : juce::KeyboardFocusTraverser::getPreviousComponent (current);
    }

private:
    juce::Component* usableTarget() const
    {
        auto* t = target != nullptr ? target() : nullptr;
        return t != nullptr && ! t->isCurrentlyBlockedByAnotherModalComponent() ? t : nullptr;
    }

    std::function<juce::Component*()> target;
};
} // namespace KeyboardFocus
