// Key presses in a window of the plug-in's library, made with the real X keyboard (xdotool) on a display of its
// own (Tests/CMakeLists.txt), while the test executable's own setlocale (Support/LocaleChanges) counts every
// request from any thread to change the process's locale: the host's other threads run under that locale.
#include "Support/WindowPump.h"
#include "Support/LocaleChanges.h"
#include "Support/ScreenPixels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>
#include <functional>

namespace
{
using testsupport::pumpWindows;
using testsupport::pumpWindowsUntil;

/** A window holding one text field, which has the keyboard focus. */
struct TypingWindow
{
    TypingWindow()
    {
        testsupport::tolerateXErrors();
        window.setBounds (60, 60, 400, 80);
        field.setBounds (window.getLocalBounds().reduced (10));
        window.addAndMakeVisible (field);
        window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window.setVisible (true);
        window.toFront (true);
    }

    ~TypingWindow()
    {
        window.removeFromDesktop();
        pumpWindows (50);
    }

    bool focusField()
    {
        return pumpWindowsUntil ([this]
        {
            field.grabKeyboardFocus();
            return field.hasKeyboardFocus (false) && window.getPeer() != nullptr && window.getPeer()->isFocused();
        });
    }

    juce::Component window;
    juce::TextEditor field;
};
} // namespace

TEST (EditorKeyPresses, TypingIntoAWindowNeverChangesTheProcessLocale)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "key presses need a display";

    // Non-ASCII keys come from keys of their own, as on a European layout.
    ASSERT_TRUE (testsupport::putKeysOnKeyboard ({ "eacute", "EuroSign" }));
    TypingWindow shown;
    ASSERT_TRUE (shown.focusField());

    struct Key
    {
        const char* name;      // for xdotool
        juce::String typed;    // what the field then holds
    };
    // A letter, one with Shift, a digit, a key that types no character, a Latin-1 letter and a character that
    // has none in Latin-1 (a legacy keysym, as AltGr+E gives on most European layouts).
    const Key keys[] = {
        { "a", "a" },
        { "shift+b", "aB" },
        { "7", "aB7" },
        { "BackSpace", "aB" },
        { "eacute", juce::CharPointer_UTF8 ("aB\xc3\xa9") },
        { "EuroSign", juce::CharPointer_UTF8 ("aB\xc3\xa9\xe2\x82\xac") },
    };

    const auto before = testsupport::localeChangeRequests();
    for (const auto& key : keys)
    {
        SCOPED_TRACE (key.name);
        ASSERT_TRUE (testsupport::pressKey (key.name));
        EXPECT_TRUE (pumpWindowsUntil ([&] { return shown.field.getText() == key.typed; })) << shown.field.getText();
        EXPECT_EQ (testsupport::localeChangeRequests(), before) << "a key press changed the process's locale";
    }
}
