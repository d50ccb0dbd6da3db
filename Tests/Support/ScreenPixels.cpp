/*
 * Lets tests look at and drive a real X display from outside JUCE's own windowing. The one-off
 * queries and changes open a display connection for the single call and close it again, while
 * ActivationRequests and RealPointer hold one for their lifetime. Pointer and key actions go
 * either through the xdotool program or, in RealPointer, straight through XTest. Without a display
 * the functions report an invalid image, false or zero. deliverQueuedWindowEvents works instead on
 * the connection JUCE already has open.
 */
#include "Support/ScreenPixels.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <algorithm>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

namespace testsupport
{
namespace
{
// Xlib carries on after the handler returns and ignores its value, so the failed request simply
// has no effect.
int ignoreXError (Display*, XErrorEvent*) { return 0; }
} // namespace

void tolerateXErrors()
{
    // The handler is one setting for the whole process, so this covers every display connection,
    // JUCE's included.
    XSetErrorHandler (ignoreXError);
}

juce::Image grabScreen (juce::Rectangle<int> area)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr || area.isEmpty())
        return {};

    auto* ximage = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(), (unsigned) area.getWidth(),
                              (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    juce::Image image;
    if (ximage != nullptr)
    {
        // The image is not cleared first, because the loops below set every pixel.
        image = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                // Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7:
                // 0x336699 gives 51, 102 and 153.
                const auto p = XGetPixel (ximage, x, y);
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff),
                                                      (juce::uint8) (p & 0xff)));
            }
        XDestroyImage (ximage);
    }
    XCloseDisplay (display);
    return image;
}

int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    // Clipping to the image keeps the reads in bounds; an area wholly outside it counts 0.
    const auto r = area.getIntersection (image.getBounds());
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // The bound is inclusive and applies to each channel alone: with a tolerance of 5, a
            // red of 100 accepts 95 to 105. Alpha is not compared.
            if (std::abs (c.getRed() - colour.getRed()) <= tolerance && std::abs (c.getGreen() - colour.getGreen()) <= tolerance
                && std::abs (c.getBlue() - colour.getBlue()) <= tolerance)
                ++count;
        }
    return count;
}

namespace
{
bool runXdotool (const juce::StringArray& arguments)
{
    juce::ChildProcess xdotool;
    if (! xdotool.start (arguments))
        return false;
    xdotool.waitForProcessToFinish (5000);
    return xdotool.getExitCode() == 0;
}
} // namespace

bool clickOnScreen (juce::Point<int> p)
{
    // With --sync xdotool waits for the pointer to move before it goes on to the click, so button
    // 1 is pressed at the new place.
    return runXdotool ({ "xdotool", "mousemove", "--sync", juce::String (p.x), juce::String (p.y), "click", "1" });
}

bool movePointer (juce::Point<int> p)
{
    return runXdotool ({ "xdotool", "mousemove", "--sync", juce::String (p.x), juce::String (p.y) });
}

bool clickWherePointerIs()
{
    return runXdotool ({ "xdotool", "click", "1" });
}

bool pressKey (const juce::String& keyName)
{
    // Modifiers held at that moment are lifted for the press, so that "l" does not arrive as a
    // shortcut.
    return runXdotool ({ "xdotool", "key", "--clearmodifiers", keyName });
}

bool putKeysOnKeyboard (const juce::StringArray& keysymNames)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    int lowest = 0, highest = 0, perKeycode = 0;
    XDisplayKeycodes (display, &lowest, &highest);
    auto* mapping = XGetKeyboardMapping (display, (KeyCode) lowest, highest - lowest + 1, &perKeycode);
    // The mapping is one flat array with perKeycode keysyms for each keycode: with lowest 8 and 7
    // columns, keycode 10, column 1 is at index 2 * 7 + 1 = 15.
    const auto symAt = [&] (int keycode, int column) { return mapping[(keycode - lowest) * perKeycode + column]; };
    const auto isSpare = [&] (int keycode)
    {
        for (int column = 0; column < perKeycode; ++column)
            if (symAt (keycode, column) != NoSymbol)
                return false;
        return true;
    };
    const auto isOnKeyboard = [&] (KeySym sym)
    {
        for (int keycode = lowest; keycode <= highest; ++keycode)
            for (int column = 0; column < perKeycode; ++column)
                if (symAt (keycode, column) == sym)
                    return true;
        return false;
    };

    // Without a mapping the loop stops before either lambda can read through the null pointer.
    auto ok = mapping != nullptr;
    auto keycode = highest;
    for (const auto& name : keysymNames)
    {
        auto sym = XStringToKeysym (name.toRawUTF8());
        if (! ok || sym == NoSymbol)
        {
            ok = false;
            break;
        }
        if (isOnKeyboard (sym))
            continue;
        // Spare keycodes are sought from the highest downwards, and the position is kept from one
        // name to the next.
        while (keycode >= lowest && ! isSpare (keycode))
            --keycode;
        if (keycode < lowest)
        {
            ok = false;
            break;
        }
        // The step down after use matters: `mapping` is a copy taken before the changes, so the
        // keycode just given away would still look spare in it. Keysyms placed before a later name
        // fails stay on the keyboard.
        XChangeKeyboardMapping (display, keycode--, 1, &sym, 1);
    }

    if (mapping != nullptr)
        XFree (mapping);
    // The round trip makes sure that the server has taken the new mapping before a caller presses
    // one of the keys.
    XSync (display, False);
    XCloseDisplay (display);
    return ok;
}

bool markAsToolWindowOf (void* window, void* leader)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr || window == nullptr || leader == nullptr)
    {
        if (display != nullptr)
            XCloseDisplay (display);
        return false;
    }
    const auto tool = (Window) (juce::pointer_sized_uint) window;
    const auto group = (Window) (juce::pointer_sized_uint) leader;
    auto utility = XInternAtom (display, "_NET_WM_WINDOW_TYPE_UTILITY", False);
    XChangeProperty (display, tool, XInternAtom (display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                     reinterpret_cast<unsigned char*> (&utility), 1);
    // The leader is put into the group as well, with itself as the group's window, so both windows
    // name the same one.
    for (auto member : { group, tool })
    {
        XWMHints hints {};
        // XSetWMHints replaces the whole property, so the hints already there are read first and
        // only the group is changed; a window without hints starts from zeroed ones.
        if (auto* old = XGetWMHints (display, member))
        {
            hints = *old;
            XFree (old);
        }
        hints.flags |= WindowGroupHint;
        hints.window_group = group;
        XSetWMHints (display, member, &hints);
    }
    // The properties have reached the server on return, so a caller may map the window next, even
    // over another connection.
    XSync (display, False);
    XCloseDisplay (display);
    return true;
}

bool isActiveForWindowManager (void* window)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    auto active = false;
    if (XGetWindowProperty (display, DefaultRootWindow (display), XInternAtom (display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                            False, XA_WINDOW, &type, &format, &count, &left, &data)
            == Success
        && data != nullptr)
    {
        // Xlib hands over format 32 data as an array of unsigned long, whatever the width of long,
        // hence the cast.
        if (type == XA_WINDOW && format == 32 && count == 1)
            active = *reinterpret_cast<const unsigned long*> (data) == (unsigned long) (juce::pointer_sized_uint) window;
        XFree (data);
    }
    XCloseDisplay (display);
    return active;
}

ActivationRequests::ActivationRequests()
{
    auto* x = XOpenDisplay (nullptr);
    if (x == nullptr)
        return;
    display = x;
    activeWindowAtom = XInternAtom (x, "_NET_ACTIVE_WINDOW", False);
    // Requests go to the root window with the substructure masks: a client that selects either one hears them.
    XSelectInput (x, DefaultRootWindow (x), SubstructureNotifyMask);
    // Once this returns the selection is in force, so a request sent after construction is not
    // missed.
    XSync (x, False);
}

ActivationRequests::~ActivationRequests()
{
    if (display != nullptr)
        XCloseDisplay (static_cast<Display*> (display));
}

// Moves the waiting requests for all windows into `requested` and then counts the matches. Nothing
// is dropped, so windows can be asked about in turn and the counts are totals since construction:
// after requests for A, B and A, A gives 2 and B still gives 1.
int ActivationRequests::countFor (void* window)
{
    auto* x = static_cast<Display*> (display);
    if (x == nullptr)
        return 0;
    XSync (x, False); // everything sent before this call has reached the server, and its events are queued here
    while (XPending (x) > 0)
    {
        XEvent event;
        XNextEvent (x, &event);
        if (event.type == ClientMessage && event.xclient.message_type == activeWindowAtom)
            requested.push_back (event.xclient.window);
    }
    const auto handle = (unsigned long) (juce::pointer_sized_uint) window;
    return (int) std::count (requested.begin(), requested.end(), handle);
}

namespace
{
/** Whether fd is a local socket connected to an X server. */
bool isXConnection (int fd)
{
    sockaddr_un address {};
    auto length = (socklen_t) sizeof (address);
    if (getpeername (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0 || address.sun_family != AF_UNIX)
        return false;
    // An abstract socket's name starts with a NUL: look past it.
    const auto* path = address.sun_path;
    // Only the bytes the kernel filled in are searched; a peer without a name leaves a length of
    // zero and so no match.
    const auto pathLength = (size_t) length - offsetof (sockaddr_un, sun_path);
    static constexpr char xSockets[] = ".X11-unix/X";
    return memmem (path, pathLength, xSockets, sizeof (xSockets) - 1) != nullptr;
}
} // namespace

RealPointer::RealPointer()
{
    auto* d = XOpenDisplay (nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    // A display without XTest is closed again and treated as no display, so that isValid() covers
    // both cases.
    if (d != nullptr && ! XTestQueryExtension (d, &event, &error, &major, &minor))
    {
        XCloseDisplay (d);
        d = nullptr;
    }
    display = d;
}

RealPointer::~RealPointer()
{
    if (display != nullptr)
        XCloseDisplay (static_cast<Display*> (display));
}

void RealPointer::moveTo (juce::Point<int> p)
{
    if (display == nullptr)
        return;
    // Screen -1 means the one the pointer is on. The flush below sends the request without waiting
    // for the server; sync() does the waiting.
    XTestFakeMotionEvent (static_cast<Display*> (display), -1, p.x, p.y, CurrentTime);
    XFlush (static_cast<Display*> (display));
}

void RealPointer::leftButton (bool down)
{
    if (display == nullptr)
        return;
    XTestFakeButtonEvent (static_cast<Display*> (display), 1, down ? True : False, CurrentTime);
    XFlush (static_cast<Display*> (display));
}

void RealPointer::sync()
{
    if (display != nullptr)
        XSync (static_cast<Display*> (display), False);
}

// Picks the X connection out of the descriptors registered with JUCE's event loop by the address
// of its peer, and runs its callback on the calling thread.
void deliverQueuedWindowEvents()
{
    // JUCE's callback for the connection dispatches what the queue holds and returns when it is empty.
    for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        if (isXConnection (fd))
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}
} // namespace testsupport
