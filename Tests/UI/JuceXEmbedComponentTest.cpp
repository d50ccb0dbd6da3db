// JUCE's XEmbedComponent (patched in cmake/juce-patches), with which JUCE's VST3 host embeds a plug-in's editor
// window: an X event for the embedded window queues work for later, and the host can delete the component first.
#include "Support/HangBound.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

TEST (JuceXEmbedComponent, AResizeQueuedForTheEmbeddedWindowDoesNothingOnceTheComponentHasGone)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "embedding needs a display";

    // A process of its own whose C library fills freed memory and reuses none of it at once, so that work that
    // runs on the deleted component fails there and then instead of reading what was left behind.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto previousTunables = juce::SystemStats::getEnvironmentVariable ("GLIBC_TUNABLES", {});
    ::setenv ("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.perturb=165", 1);
    EXPECT_EXIT (
        {
            testsupport::endChildWithinBound();
            // The plug-in's window: another client's X window.
            auto* display = XOpenDisplay (nullptr);
            if (display == nullptr)
                std::exit (2);
            const auto foreign = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 200, 100, 0, 0, 0);
            XSync (display, False);

            juce::Component hostWindow;
            hostWindow.setSize (300, 200);
            hostWindow.addToDesktop (0);
            auto embedded = std::make_unique<juce::XEmbedComponent> (foreign, true, false);
            hostWindow.addAndMakeVisible (*embedded);

            // The plug-in resizes its window; JUCE's event loop hands the X event to the component.
            XEvent event {};
            event.xconfigure.type = ConfigureNotify;
            event.xconfigure.display = display;
            event.xconfigure.event = foreign;
            event.xconfigure.window = foreign;
            event.xconfigure.width = 250;
            event.xconfigure.height = 120;
            if (! juce::juce_handleXEmbedEvent (nullptr, &event))
                std::exit (3);

            // The host closes the editor before the messages are dispatched.
            embedded.reset();
            bool dispatched = false;
            juce::MessageManager::callAsync ([&dispatched] { dispatched = true; });
            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) std::chrono::milliseconds (testsupport::hangBound).count();
            while (! dispatched && juce::Time::getMillisecondCounter() < deadline)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

            hostWindow.removeFromDesktop();
            XDestroyWindow (display, foreign);
            XCloseDisplay (display);
            std::exit (dispatched ? 0 : 4);
        },
        ::testing::ExitedWithCode (0), "");

    if (previousTunables.isEmpty())
        ::unsetenv ("GLIBC_TUNABLES");
    else
        ::setenv ("GLIBC_TUNABLES", previousTunables.toRawUTF8(), 1);
}
