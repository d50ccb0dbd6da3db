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

    /** A window as options.create() makes it, except that its close button and Escape end its modal state
        instead of hiding it first, so that the window still shows when onDismissed runs. */
    static juce::DialogWindow* createWindow (juce::DialogWindow::LaunchOptions& options);

    /** Makes window modal, deleted when dismissed, and holds it in place of any other; onDismissed runs when
        it is dismissed, while the window still shows unless something hid it (not when close() or the
        holder's end closes it). Giving the keyboard focus back there comes before the window manager hands
        the focus of the closing window on. */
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
