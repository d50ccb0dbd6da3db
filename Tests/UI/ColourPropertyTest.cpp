/*
 * Tests the colour property's editor and the pop-up it opens, both of which work on a shared Value
 * holding the colour as hex text. The pop-up tests pass a picker in and check what reaches the
 * Value when its colour changes. The editor tests check the opposite direction, from the Value to
 * the shown colour, and then drawing and clicks. Value and picker notifications, and the opening
 * of the pop-up, are posted to the message loop, so the tests pump it before looking at their
 * effects.
 */
#include "UI/ColourProperty.h"
#include "UiRenderSupport.h"
#include "../NoteEditor/UiTestHelpers.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
void pump (int ms = 30)
{
    MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// Call-out boxes are top-level windows, so they are found among the desktop's components and not
// under the editor.
int openCallOutCount()
{
    int n = 0;
    auto& desktop = Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        n += dynamic_cast<CallOutBox*> (desktop.getComponent (i)) != nullptr ? 1 : 0;
    return n;
}
} // namespace

TEST (ColourProperty, PopupWritesEightUpperCaseDigitsOnlyForARealChange)
{
    struct Case
    {
        const char* what;
        String stored;
        bool reset;
        uint32 picked;
        String expected;
    };
    // The first row keeps its lower-case text, which shows that nothing was written back, as a
    // write would give FFF80EF0. White matches the default passed to the pop-up, so with reset it
    // is stored as an empty string.
    const Case cases[] = {
        { "the colour already shown writes nothing", "fff80ef0", false, 0xfff80ef0, "fff80ef0" },
        { "a new colour", "fff80ef0", false, 0xff102030, "FF102030" },
        { "white without reset is written out", "fff80ef0", false, 0xffffffff, "FFFFFFFF" },
        { "white with reset empties the value", "fff80ef0", true, 0xffffffff, "" },
        { "an empty value stands for the default", "", false, 0xffffffff, "" },
    };
    for (const auto& c : cases)
    {
        Value value (c.stored);
        // The picker is declared outside the pop-up's scope because the pop-up borrows it. After
        // the scope ends the picker must have neither a parent nor a callback into the destroyed
        // pop-up.
        ColorPicker picker (ColorPicker::settingsFlags);
        {
            PopupColorPicker popup (value, Colours::white, c.reset, &picker);
            EXPECT_EQ (popup.getWidth(), 300);
            EXPECT_EQ (popup.getHeight(), 400);
            // Delivers whatever messages opening has caused, so that an unwanted write would show
            // before the colour is picked.
            pump();
            EXPECT_EQ (value.toString(), c.stored) << c.what << ": opening writes nothing";
            picker.setCurrentColour (Colour (c.picked));
            pump();
            EXPECT_EQ (value.toString(), c.expected) << c.what;
        }
        EXPECT_EQ (picker.getParentComponent(), nullptr) << "the picker stays with its owner";
        EXPECT_FALSE (picker.onSwatchPicked) << "no link to the gone pop-up";
    }
}

TEST (ColourProperty, EditorReadsTheValueAndFollowsIt)
{
    // Empty text shows the default white, while "zz" is not empty but has no hex digits, so it
    // reads as 0.
    const struct { const char* text; uint32 shown; } cases[] = {
        { "fff80ef0", 0xfff80ef0 }, { "", 0xffffffff }, { "zz", 0 }, { "FF00ff00", 0xff00ff00 },
    };
    // Starts at a colour other than the first row's, so that the first assignment is a real
    // change.
    Value value ("ff000000");
    ColorEditorComponent editor (value, Colours::white, false, std::make_unique<ColorPicker> (ColorPicker::settingsFlags));
    for (const auto& c : cases)
    {
        value = String (c.text);
        pump(); // value listeners hear of changes asynchronously
        EXPECT_EQ (editor.getShownColour().getARGB(), c.shown) << c.text;
    }
}

TEST (ColourProperty, EditorDrawsGreyWhenDisabledElseTheColourWithItsText)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    for (const auto size : { Point<int> (120, 24), Point<int> (260, 40) })
        for (const bool enabled : { true, false })
        {
            Value value ("ff2050a0");
            Component parent;
            ColorEditorComponent editor (value, Colours::white, false, std::make_unique<ColorPicker> (ColorPicker::settingsFlags));
            parent.addAndMakeVisible (editor);
            // The editor is disabled through its parent, so it has to respect inherited enablement
            // and not just its own flag.
            parent.setEnabled (enabled);
            const auto image = uitest::renderComponent (editor, size.x, size.y);
            uitest::maybeWritePng (image, "colour-editor-" + String ((int) enabled) + "-" + String (size.x));
            if (! enabled)
            {
                EXPECT_EQ (image.getPixelAt (1, 1), Colour (0xff555555));
                continue;
            }
            EXPECT_TRUE (uitest::near (image.getPixelAt (1, 1), Colour (0xff2050a0), 2)) << size.x;
            // The text contrasts with the colour as seen over white, which matters for translucent
            // values. Here the colour is opaque, so the overlay changes nothing.
            const auto textColour = Colours::white.overlaidWith (Colour (0xff2050a0)).contrasting (1.0f);
            EXPECT_TRUE (uitest::containsStroke (image, textColour, 8, 250)) << size.x;
        }
}

TEST (ColourProperty, ClicksOpenOnePopupAndTheRightButtonNone)
{
    const struct { const char* what; int clicks; bool right; bool enabled; bool pending; } cases[] = {
        { "one click", 1, false, true, true },
        { "two quick clicks", 2, false, true, true },
        { "right click", 1, true, true, false },
        { "disabled", 1, false, false, false },
    };
    for (const auto& c : cases)
    {
        Value value ("fff80ef0");
        ColorEditorComponent editor (value, Colours::white, false, std::make_unique<ColorPicker> (ColorPicker::settingsFlags));
        editor.setEnabled (c.enabled);
        const auto mods = c.right ? ModifierKeys::rightButtonModifier : ModifierKeys::leftButtonModifier;
        for (int i = 0; i < c.clicks; ++i)
            editor.mouseDown (uitest::mouseEventAt (editor, { 5.0f, 5.0f }, mods, { 5.0f, 5.0f }));
        // Checked without pumping: the flag must be set during the click itself, before the pop-up
        // exists, or a quick second click could not be recognised as a repeat.
        EXPECT_EQ (editor.isPopupActive(), c.pending) << c.what;
    } // the editors go before their posted calls run: those calls must find nothing to do
    pump();
}

TEST (ColourProperty, TwoClicksShowOneCallOutThatGoesWithTheEditor)
{
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    uitest::ScopedDefaultLookAndFeel scoped;

    Value value ("fff80ef0");
    // The editor stays off the desktop: a window of its own taking the focus would dismiss the call-out.
    auto editor = std::make_unique<ColorEditorComponent> (value, Colours::white, false,
                                                          std::make_unique<ColorPicker> (ColorPicker::settingsFlags));
    editor->setBounds (110, 110, 120, 24);

    // Both clicks come before the loop runs, so the second arrives while the first pop-up is still
    // waiting to open.
    for (int i = 0; i < 2; ++i)
        editor->mouseDown (uitest::mouseEventAt (*editor, { 5.0f, 5.0f }, ModifierKeys::leftButtonModifier, { 5.0f, 5.0f }));
    pump (60);
    EXPECT_EQ (openCallOutCount(), 1);
    EXPECT_NE (editor->getCallOut(), nullptr);
    // While the pop-up is open the editor's picker is lent to it and therefore has a parent.
    EXPECT_EQ (editor->getPicker().getParentComponent() != nullptr, true);

    // The editor goes while its pop-up is open: the pop-up gives the picker back and closes.
    editor.reset();
    pump (60);
    EXPECT_EQ (openCallOutCount(), 0);
}
