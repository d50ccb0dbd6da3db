#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** Owns the one dialog window it opened: the window is modal and deleted when dismissed, and it closes when
    the holder goes, so that it never outlives what it shows (an editor view's settings and look and feel).
    Message thread only. */
class DialogHolder final
{
public:
    DialogHolder() = default;
    ~DialogHolder();

    /** Brings the open window to the front; false when none is open. */
    bool bringToFront();

    /** Makes window modal, deleted when dismissed, and holds it in place of any other; onDismissed runs when
        it is dismissed (not when close() or the holder's end closes it). */
    void show (juce::DialogWindow* window, std::function<void()> onDismissed = {});

    /** Ends the open window's modal state and deletes it now, without onDismissed. */
    void close();

    /** The open window, or null. */
    juce::DialogWindow* getWindow() const noexcept { return window.getComponent(); }

private:
    juce::Component::SafePointer<juce::DialogWindow> window;

    JUCE_DECLARE_WEAK_REFERENCEABLE (DialogHolder)
    JUCE_DECLARE_NON_COPYABLE (DialogHolder)
};
