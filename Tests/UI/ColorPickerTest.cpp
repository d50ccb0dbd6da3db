/*
 * Drives the colour picker through setCurrentColour, typed hex text and direct mouseDown calls,
 * and reads the result back from the picker, its preview label and its sliders. Most tests are
 * tables of cases. Some build a fresh picker for each row, while others run the rows as steps on
 * one picker, so there the order of the rows matters. Change messages arrive asynchronously, so
 * the broadcast test has to run the message loop before it counts them. The text and slider
 * conversions are tested separately, without a picker.
 */
#include "UI/ColorPicker.h"
#include "UiRenderSupport.h"
#include "../NoteEditor/UiTestHelpers.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
struct CountingListener : ChangeListener
{
    int changes = 0;
    void changeListenerCallback (ChangeBroadcaster*) override { ++changes; }
};

// Change messages are posted to the message loop, so a listener hears nothing until the loop has
// run for a while.
void pump()
{
    MessageManager::getInstance()->runDispatchLoopUntil (20);
}
} // namespace

TEST (ColorPicker, ColourTextReadsTheLastEightHexDigitsAndWritesUpperCase)
{
    // Characters that are not hex digits are skipped, so "ff-00-ff-00" reads as ff00ff00. Of nine
    // digits the first is dropped, fewer than eight fill the low end with alpha 0, and no digits
    // at all give 0.
    const struct { const char* text; uint32 argb; } reads[] = {
        { "fff80ef0", 0xfff80ef0 }, { "FF112233", 0xff112233 }, { "#12", 0x12 }, { "xyz!", 0 },
        { "123456789", 0x23456789 }, { "ff-00-ff-00", 0xff00ff00 }, { "", 0 },
    };
    for (const auto& r : reads)
        EXPECT_EQ (ColourText::read (r.text).getARGB(), r.argb) << r.text;
    EXPECT_EQ (ColourText::write (Colour (0xfff80ef0)), "FFF80EF0");
    // Leading zeros are written out, so the text is eight digits long even when alpha is 0.
    EXPECT_EQ (ColourText::write (Colour (0x000000ff)), "000000FF");
}

TEST (ColorPicker, ComponentSlidersShowAndReadHex)
{
    ColourComponentSlider slider ("red");
    const struct { double value; const char* text; } cases[] = { { 0, "00" }, { 10, "0A" }, { 255, "FF" } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (slider.getTextFromValue (c.value), c.text);
        EXPECT_EQ (slider.getValueFromText (c.text), c.value);
    }
    // The two z characters are skipped and 1f is 31.
    EXPECT_EQ (slider.getValueFromText ("zz1f"), 31.0);
}

TEST (ColorPicker, AlphaIsKeptOnlyWithTheAlphaFlagAndTheHexTextFollows)
{
    // The first row lacks bit 1, the alpha flag, so alpha 80 is stored as ff and the text shrinks
    // to six digits.
    const struct { int flags; uint32 set, stored; const char* text; } cases[] = {
        { 2 | 8 | 16, 0x80123456, 0xff123456, "123456" },
        { ColorPicker::settingsFlags, 0x80123456, 0x80123456, "80123456" },
        { ColorPicker::settingsFlags, 0xff00ff00, 0xff00ff00, "FF00FF00" },
    };
    for (const auto& c : cases)
    {
        ColorPicker picker (c.flags);
        picker.setCurrentColour (Colour (c.set));
        EXPECT_EQ (picker.getCurrentColour().getARGB(), c.stored) << c.flags;
        ASSERT_NE (picker.getPreview(), nullptr);
        EXPECT_EQ (picker.getPreview()->colourLabel.getText(), c.text) << c.flags;
        EXPECT_EQ (picker.getSlider (3)->isVisible(), (c.flags & 1) != 0);
        // Without the alpha flag the alpha slider is hidden but still follows the colour: 255 in
        // the first row, 128 in the second.
        EXPECT_EQ (picker.getSlider (3)->getValue(), (double) Colour (c.stored).getAlpha());
    }
}

TEST (ColorPicker, OnlyARealChangeOfColourIsBroadcast)
{
    ColorPicker picker (ColorPicker::settingsFlags);
    CountingListener listener;
    picker.addChangeListener (&listener);
    // The counts are running totals. White first counts nothing because the picker already shows
    // it, and the last step differs from the one before in alpha alone, which still counts as a
    // change.
    const struct { uint32 colour; int changesAfter; } steps[] = {
        { 0xffffffff, 0 }, { 0xff102030, 1 }, { 0xff102030, 1 }, { 0x00102030, 2 },
    };
    for (const auto& s : steps)
    {
        picker.setCurrentColour (Colour (s.colour));
        // Pending change messages are merged into one, so each step has to be delivered before the
        // next colour is set.
        pump();
        EXPECT_EQ (listener.changes, s.changesAfter) << String::toHexString ((int) s.colour);
    }
    // The listener is destroyed before the picker, which must not be left holding a pointer to it.
    picker.removeChangeListener (&listener);
}

TEST (ColorPicker, TypingSixDigitsInAnEditablePreviewWithAlphaGivesATransparentColour)
{
    // Six digits leave the top byte at 00, so with the alpha flag the colour becomes fully
    // transparent. Without the flag, alpha is forced to ff.
    const struct { int flags; const char* typed; uint32 expected; } cases[] = {
        { 1 | 2 | 4, "112233", 0x00112233 },
        { 1 | 2 | 4, "80112233", 0x80112233 },
        { 2 | 4, "112233", 0xff112233 },
    };
    for (const auto& c : cases)
    {
        ColorPicker picker (c.flags);
        picker.setBounds (0, 0, 300, 400);
        auto& label = picker.getPreview()->colourLabel;
        ASSERT_TRUE (label.isEditable()) << c.flags;
        label.showEditor();
        auto* editor = label.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        editor->setText (c.typed);
        // Passing false keeps the typed text, as Return would, while true would throw it away.
        label.hideEditor (false);
        EXPECT_EQ (picker.getCurrentColour().getARGB(), c.expected) << c.typed;
    }
}

TEST (ColorPicker, SlidersShrinkToTwoPixelsWhenTheLayoutIsTooSmall)
{
    const struct { int height; int sliderHeight; } cases[] = { { 40, 2 }, { 400, 21 }, { 200, 13 } };
    for (const auto& c : cases)
    {
        ColorPicker picker (ColorPicker::settingsFlags);
        picker.setBounds (0, 0, 300, c.height);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (picker.getSlider (i)->getHeight(), c.sliderHeight) << c.height;
        // The horizontal layout depends on the width, so these values hold for all three heights.
        EXPECT_EQ (picker.getSlider (0)->getX(), 60);
        EXPECT_EQ (picker.getSlider (0)->getWidth(), 216);
    }
}

TEST (ColorPicker, SquareAndHueStripSetTheColourFromTheMouse)
{
    ColorPicker picker (ColorPicker::settingsFlags);
    picker.setBounds (0, 0, 300, 400);
    picker.setCurrentColour (Colours::red);
    auto& space = *picker.getColourSpace();
    auto& hue = *picker.getHueSelector();
    // Distance from the edge of the square and the strip at which their ranges begin and end.
    const float e = 7.0f;
    const float w = (float) space.getWidth(), h = (float) space.getHeight();

    // The rows run in order on one picker. Going from black back to red works only if the picker
    // remembers its hue, since black carries none. Points past the range are clamped, such as h -
    // e + 20, which lies 13 px below the square. The middle of the strip is hue 0.5, cyan, at the
    // full saturation and brightness left by the row before.
    const struct { const char* what; Component* target; Point<float> at; uint32 expected; } cases[] = {
        { "top right of the square", &space, { w - e, e }, 0xffff0000 },
        { "top left of the square", &space, { e, e }, 0xffffffff },
        { "bottom of the square", &space, { w / 2, h - e + 20 }, 0xff000000 },
        { "back to full colour", &space, { w + 40, -10 }, 0xffff0000 },
        { "middle of the hue strip", &hue, { 5, e + ((float) hue.getHeight() - 2 * e) / 2 }, 0xff00ffff },
        { "top of the hue strip", &hue, { 5, 0 }, 0xffff0000 },
    };
    for (const auto& c : cases)
    {
        const auto ev = uitest::mouseEventAt (*c.target, c.at, ModifierKeys::leftButtonModifier, c.at);
        c.target->mouseDown (ev);
        EXPECT_EQ (picker.getCurrentColour().getARGB(), c.expected) << c.what;
    }
}

TEST (ColorPicker, SquareImageIsRemadeOnlyForANewHueOrSize)
{
    ColorPicker picker (ColorPicker::settingsFlags);
    picker.setBounds (0, 0, 300, 400);
    picker.setCurrentColour (Colour (0xff3060c0));
    auto& space = *picker.getColourSpace();
    const auto paint = [&space] { uitest::render (space.getWidth(), space.getHeight(), [&space] (Graphics& g) { space.paint (g); }); };

    paint();
    // A baseline, so that images made during set-up and the first paint do not count.
    const int first = space.imagesMade;
    // 183060 halves each channel of 3060c0, which lowers the brightness and leaves hue and
    // saturation alone, so the cached image still fits.
    const struct { const char* what; std::function<void()> change; int remade; } steps[] = {
        { "same hue, other brightness", [&] { picker.setCurrentColour (Colour (0xff183060)); }, 0 },
        { "other hue", [&] { picker.setCurrentColour (Colour (0xffc03060)); }, 1 },
        { "nothing", [] {}, 0 },
        { "other size", [&] { picker.setSize (320, 420); }, 1 },
    };
    int made = first;
    for (const auto& s : steps)
    {
        s.change();
        paint();
        made += s.remade;
        EXPECT_EQ (space.imagesMade, made) << s.what;
    }
}

TEST (ColorPicker, DrawsEveryPartAtTwoSizes)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    for (const auto size : { Point<int> (300, 400), Point<int> (180, 220) })
    {
        ColorPicker picker (ColorPicker::settingsFlags);
        picker.setCurrentColour (Colour (0xff3060c0));
        const auto image = uitest::renderComponent (picker, size.x, size.y);
        uitest::maybeWritePng (image, "color-picker-" + String (size.x));
        // The preview strip is a checkerboard in the colour; the square's top-right corner is the full hue.
        EXPECT_TRUE (uitest::containsColour (image.getClippedImage (picker.getPreview()->getBounds()),
                                             Colour (0xff3060c0), 2)) << size.x;
        const auto space = picker.getColourSpace()->getBounds();
        const auto hueColour = Colour (picker.getHue(), 1.0f, 1.0f, 1.0f);
        // The sample lies just inside the 7 px inset, where saturation and brightness are slightly
        // below full, hence the wide tolerance.
        EXPECT_TRUE (uitest::near (image.getPixelAt (space.getRight() - 9, space.getY() + 8), hueColour, 24)) << size.x;
    }
}
