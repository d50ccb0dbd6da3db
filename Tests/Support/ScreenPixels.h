#pragma once

#include <juce_graphics/juce_graphics.h>
#include <vector>

namespace testsupport
{
/** What the X server shows in a screen rectangle (every window, the plug-in's own included), or an invalid
    image when there is no display. */
juce::Image grabScreen (juce::Rectangle<int> area);

/** Makes X protocol errors of this process non-fatal: windows of other tests on the shared display can vanish
    between a query and its answer, and Xlib's default handler would end the process. JUCE puts back the
    handler it found when it shuts its windowing down, and a loaded plug-in's copy of JUCE does the same, so
    call it before JUCE starts and again after loading or unloading a plug-in. */
void tolerateXErrors();

/** How many pixels of the image lie within `tolerance` of the colour in each of red, green and blue. */
int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance);

/** Moves the real X pointer to a screen point and clicks the left button (xdotool); false when it failed. */
bool clickOnScreen (juce::Point<int> screenPoint);

/** Moves the real X pointer to a screen point without clicking (xdotool); false when it failed. */
bool movePointer (juce::Point<int> screenPoint);

/** Clicks the left button of the real X pointer where it is (xdotool); false when it failed. */
bool clickWherePointerIs();

/** Presses and releases a key on the real X keyboard (xdotool), such as "l" or "Right": the key goes to the
    window that holds the X focus. False when it failed. */
bool pressKey (const juce::String& keyName);

/** Gives every named keysym (such as "eacute") that no key of the X keyboard types yet a spare keycode of its
    own, so that pressKey types it with a key that stays put: xdotool otherwise maps a spare keycode only for
    the moment of the press, and a window that reads the mapping after it was put back sees no keysym. Meant
    for a display of the test's own. False when there is no display, a name is no keysym or no keycode is spare. */
bool putKeysOnKeyboard (const juce::StringArray& keysymNames);

/** Marks a top-level window that is not mapped yet as a tool window (_NET_WM_WINDOW_TYPE_UTILITY) in the window
    group of leader, a mapped normal window, as a host marks its plug-in windows beside its main window: the
    window manager then hands the focus back to the leader, never to the tool window, when a focused window of
    the group goes away. Takes the windows' native handles; false when there is no display. */
bool markAsToolWindowOf (void* window, void* leader);

/** Whether the window manager takes window (a native handle) for the active window (_NET_ACTIVE_WINDOW on the
    root window), asked on a display connection of its own; false when there is no display. */
bool isActiveForWindowManager (void* window);

/** Collects the requests of every program on the display to have a window activated (_NET_ACTIVE_WINDOW, sent
    to the root window for the window manager), from construction on, on a display connection of its own. */
class ActivationRequests
{
public:
    ActivationRequests();
    ~ActivationRequests();

    /** How many activation requests for window (a native handle) have reached the server so far. */
    int countFor (void* window);

private:
    void* display = nullptr;
    unsigned long activeWindowAtom = 0;
    std::vector<unsigned long> requested;
};

/** The real X pointer driven through XTest on a display connection of its own, as a hand drives it: its events
    reach the windows through the server like a mouse's. Use it from one thread at a time. */
class RealPointer
{
public:
    RealPointer();
    ~RealPointer();
    /** Whether the display and its XTest extension are there. */
    bool isValid() const noexcept { return display != nullptr; }
    void moveTo (juce::Point<int> screenPoint);
    /** Presses (true) or releases the left button where the pointer is. */
    void leftButton (bool down);
    /** Returns once the server has taken every request sent so far. */
    void sync();

private:
    void* display = nullptr;
};

/** Dispatches the window events that already sit in the queue of JUCE's X connection (message thread). Every
    round trip to the server (a focus or window-state query) reads the events before its answer into that
    queue, and JUCE's message loop looks at the connection only when its socket has new data: without this a
    test that queries the server would leave those events waiting for the next one from outside. */
void deliverQueuedWindowEvents();
} // namespace testsupport
