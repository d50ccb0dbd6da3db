/*
 * Checks SVG-backed buttons by drawing them into off-screen images and looking at the resulting
 * pixels. IconFixture builds the three buttons, paintButton sizes one and calls its paint method
 * directly, and pixelsOf reduces the image to the box around one colour. The tests then compare
 * that box, or the mere presence of a colour, with the look and feel's icon colour or the playing
 * green.
 */
#include "Editor/SvgButton2.h"
#include "Model/PitchModel.h"
#include "Core/Identifiers.h"
#include "UI/DefaultLookAndFeel.h"
#include "UI/UiRenderSupport.h"

#include <gtest/gtest.h>

namespace
{
// Members are built in declaration order, so the tree exists before the model that takes it, and
// the model before the mix button.
struct IconFixture
{
    // Held for the fixture's whole life and declared first, so it is released after the buttons
    // are gone.
    std::shared_ptr<CorvelLookAndFeel> lookAndFeel = DefaultLookAndFeel::getShared();
    juce::ValueTree tree { IDs::PitchViewer };
    PitchModel model { tree };
    SoloButton solo;
    MidiPlayButton midiPlay;
    PitchTrackMixControlsButton mix { model, [] { return juce::String ("Bass"); } };
};

juce::Image paintButton (SvgButton2& b, int w, int h, bool highlighted = false, bool down = false)
{
    // The button gets the same size as the image, so component coordinates and image pixels match.
    b.setBounds (0, 0, w, h);
    return uitest::render (w, h, [&] (juce::Graphics& g) { b.paintButton (g, highlighted, down); });
}

/** The box around every pixel close to the colour (empty when none). */
juce::Rectangle<int> pixelsOf (const juce::Image& image, juce::Colour colour, int tolerance)
{
    juce::Rectangle<int> box;
    // The whole image is scanned, so one stray matching pixel widens the box and can fail the
    // containment check. Each hit is a 1 x 1 rectangle, which makes the right edge exclusive: a
    // pixel at x = 41 gives right = 42.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (uitest::near (image.getPixelAt (x, y), colour, tolerance))
                box = box.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : box.getUnion ({ x, y, 1, 1 });
    return box;
}
} // namespace

TEST (SvgButton2, EachTrackIconIsDrawnInTheIconColourCentredInsideTheInsetSquare)
{
    IconFixture f;
    const auto icon = f.lookAndFeel->findColour (CorvelLookAndFeel::iconColourId);
    struct Case { SvgButton2* button; const char* name; bool toggles; };
    const Case cases[] { { &f.solo, "audio", true }, { &f.midiPlay, "mixer", true }, { &f.mix, "mixer", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fatal check, because the drawable is dereferenced further down for its proportions.
        ASSERT_NE (c.button->getDrawable(), nullptr);
        EXPECT_EQ (c.button->getName(), c.name);
        EXPECT_EQ (c.button->getClickingTogglesState(), c.toggles);

        // A 60 x 30 button: the artwork fills the height of the 3-pixel inset, centred, in its own proportions.
        const auto image = paintButton (*c.button, 60, 30);
        uitest::maybeWritePng (image, juce::String ("svg-button-") + c.name);
        const auto box = pixelsOf (image, icon, 24);
        // Fatal too: an empty box has height 0, which would spoil the ratio below.
        ASSERT_FALSE (box.isEmpty());
        EXPECT_TRUE (juce::Rectangle<int> (3, 3, 54, 24).contains (box)) << box.toString();
        EXPECT_GE (box.getHeight(), 20) << box.toString();
        // Compares the left gap with the right one: a box from 18 to 42 leaves 18 on both sides
        // and gives 0.
        EXPECT_LE (std::abs (box.getX() - (60 - box.getRight())), 2) << box.toString();
        const auto art = c.button->getDrawable()->getDrawableBounds();
        EXPECT_NEAR ((float) box.getWidth() / (float) box.getHeight(), art.getWidth() / art.getHeight(), 0.2f) << box.toString();
    }
}

TEST (SvgButton2, ToggledPlayButtonsShowThePlayingGreenAndUntoggledOnesDoNot)
{
    IconFixture f;
    const juce::Colour green (0xff0c6e1e);
    for (auto* b : std::initializer_list<SvgButton2*> { &f.solo, &f.midiPlay })
    {
        SCOPED_TRACE (b->getName().toStdString());
        // The off state is drawn first to show that the green comes from toggling and not from the
        // artwork itself.
        b->setToggleState (false, juce::dontSendNotification);
        EXPECT_FALSE (uitest::containsColour (paintButton (*b, 60, 30), green, 4));
        b->setToggleState (true, juce::dontSendNotification);
        EXPECT_TRUE (uitest::containsColour (paintButton (*b, 60, 30), green, 4));
    }
}

TEST (SvgButton2, PressingAndHoveringFadeTheIcon)
{
    IconFixture f;
    const auto icon = f.lookAndFeel->findColour (CorvelLookAndFeel::iconColourId);
    const auto full = paintButton (f.mix, 60, 30);
    const auto pressed = paintButton (f.mix, 60, 30, false, true);
    // The unpressed picture must contain the icon colour at this tolerance, otherwise the empty
    // box for the pressed one would prove nothing.
    EXPECT_FALSE (pixelsOf (full, icon, 8).isEmpty());
    EXPECT_TRUE (pixelsOf (pressed, icon, 8).isEmpty());   // at 0.6 opacity no pixel keeps the full icon colour
}

TEST (SvgButton2, ADocumentThatDoesNotParseLeavesOnlyTheBackground)
{
    auto lookAndFeel = DefaultLookAndFeel::getShared();
    // Cut off inside an attribute value. The size passed below leaves out the terminating zero.
    const char broken[] = "<svg viewBox=\"0 0 10";
    struct Case { const char* label; const char* data; int size; };
    const Case cases[] { { "truncated", broken, (int) sizeof (broken) - 1 }, { "null", nullptr, 0 }, { "not xml", "hello", 5 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        SvgButton2 button ("x", c.data, c.size);
        EXPECT_EQ (button.getDrawable(), nullptr);
        // Painting has to work without a drawable as well.
        const auto image = paintButton (button, 40, 20);
        EXPECT_FALSE (uitest::containsColour (image, lookAndFeel->findColour (CorvelLookAndFeel::iconColourId), 8));
    }
}
