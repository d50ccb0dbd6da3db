/*
 * Checks a set of small controls one by one: the fader and its gain scale, the pan slider, the
 * info button and its pop-up, the drag source and the rotary knob. Scales and positions are
 * compared as numbers, while drawing is rendered to an image and probed at chosen pixels. Mouse
 * behaviour is driven by calling the handlers with constructed events. Call-outs open as windows
 * of their own, so they are looked up through Desktop and must be closed before the next case
 * counts them.
 */
#include "UI/MixControls.h"
#include "UI/CorvelLookAndFeel.h"
#include "UiRenderSupport.h"
#include "../NoteEditor/UiTestHelpers.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
// Finds only call-outs that are desktop windows themselves, not ones placed inside another
// component. Use the pointers before messages are dispatched again, as a closed box may be gone
// afterwards.
std::vector<CallOutBox*> openCallOuts()
{
    std::vector<CallOutBox*> boxes;
    auto& desktop = Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<CallOutBox*> (desktop.getComponent (i)))
            boxes.push_back (box);
    return boxes;
}

void closeCallOuts()
{
    // Walks over a list collected beforehand, so a box that leaves the desktop does not disturb
    // the loop. exitModalState only begins the closing; the dispatching below lets it finish.
    for (auto* box : openCallOuts())
        box->exitModalState (0);
    MessageManager::getInstance()->runDispatchLoopUntil (30);
}

// A Slider keeps its text box as a Label child. The result is null when it has none.
Label* textBoxOf (Slider& s)
{
    for (auto* child : s.getChildren())
        if (auto* label = dynamic_cast<Label*> (child))
            return label;
    return nullptr;
}
} // namespace

TEST (MixControls, FaderRangeIsLogarithmicWithUnityAtAboutTwoThirds)
{
    const auto& range = VolumeFader::gainRange();
    // The points lie on 2 * (4^p - 1) / 3. Gain 1 needs 4^p = 2.5, so p = log2 (2.5) / 2 =
    // 0.66096; half the travel gives 2 * (2 - 1) / 3 = 0.667.
    const struct { double proportion, value; } cases[] = {
        { 0.0, 0.0 }, { 1.0, 2.0 }, { std::log2 (2.5) / 2.0, 1.0 }, { 0.5, 2.0 / 3.0 }, { 0.25, (std::sqrt (2.0) - 1.0) * 2.0 / 3.0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (range.convertFrom0to1 (c.proportion), c.value, 1e-6) << c.proportion;
        EXPECT_NEAR (range.convertTo0to1 (c.value), c.proportion, 1e-6) << c.value;
    }
    EXPECT_NEAR (range.convertTo0to1 (1.0), 0.66096, 1e-5);

    // Start, end and the curve's strength. The expected values fit 1 + 4 * (8^p - 1) / 7, where 8
    // is 2 to the third argument: p = 1/3 gives 8^p = 2 and so 1 + 4/7.
    const auto other = VolumeFader::logarithmicRange (1.0f, 5.0f, 3.0f);
    EXPECT_NEAR (other.convertFrom0to1 (1.0 / 3.0), 1.0 + 4.0 / 7.0, 1e-6);
    EXPECT_NEAR (other.convertTo0to1 (5.0), 1.0, 1e-6);
}

TEST (MixControls, FaderCapStaysOnTheTrackAndTheFillEndsAboveTheTextBox)
{
    for (const float h : { 42.0f, 100.0f, 300.0f })
    {
        // The track runs from y = 8 to y = h - 24. At h = 42 only 10 pixels remain, from 8 to 18.
        const Rectangle<float> track (0.0f, 8.0f, 6.0f, h - 32.0f);
        // Includes positions far outside the track, which capPosition has to bring back to its
        // nearer end.
        for (const float reported : { -500.0f, 0.0f, 7.9f, 8.0f, h / 2.0f, h - 24.0f, h - 10.0f, h + 500.0f })
        {
            const float p = VolumeFader::capPosition (reported, h);
            EXPECT_GE (p, 8.0f) << h << " " << reported;
            EXPECT_LE (p, h - 24.0f) << h << " " << reported;
            const float top = VolumeFader::capTop (p, track);
            // The cap's top has narrower limits than its position; 1e-4 allows for float rounding.
            EXPECT_GE (top, 5.9f - 1e-4f) << h << " " << reported;
            EXPECT_LE (top, h - 35.9f + 1e-4f) << h << " " << reported;
        }
    }
    // Well inside the track nothing is limited: at height 100, position 50 stays 50 and the cap's
    // top is 7 above it at 43, between the limits 5.9 and 64.1.
    EXPECT_FLOAT_EQ (VolumeFader::capPosition (50.0f, 100.0f), 50.0f);
    EXPECT_FLOAT_EQ (VolumeFader::capTop (50.0f, { 0.0f, 8.0f, 6.0f, 68.0f }), 43.0f);
}

TEST (MixControls, FaderReturnsToUnityOnDoubleClickOrAltClickAndShowsTwoDecimals)
{
    const struct { const char* what; bool doubleClick; ModifierKeys mods; } cases[] = {
        { "double-click", true, ModifierKeys::leftButtonModifier },
        { "alt-click", false, ModifierKeys (ModifierKeys::leftButtonModifier | ModifierKeys::altModifier) },
    };
    for (const auto& c : cases)
    {
        VolumeFader fader ("gain");
        fader.setBounds (0, 0, 40, 200);
        // Starts away from 1.0, so that a handler which does nothing fails the check.
        fader.setValue (0.25, sendNotificationSync);
        const auto e = uitest::mouseEventAt (fader, { 20.0f, 60.0f }, c.mods, { 20.0f, 60.0f });
        if (c.doubleClick)
            fader.mouseDoubleClick (e);
        else
        {
            fader.mouseDown (e);
            fader.mouseUp (e);
        }
        EXPECT_DOUBLE_EQ (fader.getValue(), 1.0) << c.what;
        // The text box is read as well, because it must follow the reset and not just the value.
        auto* box = textBoxOf (fader);
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getText(), "1.00") << c.what;
    }

    VolumeFader fader;
    // The leading number counts and what follows is ignored; text without a number gives 0.
    const struct { const char* text; double value; } parse[] = { { "0.5", 0.5 }, { "1.75 dB", 1.75 }, { "junk", 0.0 } };
    for (const auto& p : parse)
        EXPECT_DOUBLE_EQ (fader.getValueFromText (p.text), p.value) << p.text;
    EXPECT_EQ (fader.getTextFromValue (0.126), "0.13");
}

TEST (MixControls, FaderDrawsTheFillOnlyBelowTheCap)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    for (const auto size : { Point<int> (30, 120), Point<int> (44, 300) })
    {
        const struct { double value; bool filledAtMiddle; } cases[] = { { 0.0, false }, { 2.0, true }, { 1.0, true } };
        for (const auto& c : cases)
        {
            VolumeFader fader;
            fader.setValue (c.value, dontSendNotification);
            const auto image = uitest::renderComponent (fader, size.x, size.y);
            uitest::maybeWritePng (image, "fader-" + String (c.value) + "-" + String (size.y));
            const int x = (int) ((float) (size.x - 8) / 2.0f + 2.0f); // off the centre line
            // size.y / 2 - 8 is the middle of a track from 8 to size.y - 24, for example 52 at
            // height 120. That is half the travel or a gain of 0.667, so the pixel is unfilled at
            // 0 but filled at 1 and 2.
            const auto middle = image.getPixelAt (x, size.y / 2 - 8);
            EXPECT_EQ (uitest::near (middle, fader.outlineColour, 4), ! c.filledAtMiddle) << c.value << " " << size.y;
        }
    }
}

TEST (MixControls, PanFillsFromTheCentreTowardsTheValueBrightAtTheValueEnd)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    for (const auto size : { Point<int> (100, 20), Point<int> (240, 30) })
    {
        // At height 20 this gives 16 / 2 - 1.5 = 6.5, and y below becomes 8.
        const float ty = jmax (size.y - 4.0f, 0.0f) / 2.0f - 1.5f;
        const float tw = (float) size.x - 4.0f;
        const int y = (int) (ty + 1.5f);
        // At width 100 the probes lie at x = 26, 42 and 74: halfway along the left side, just left
        // of the centre, and halfway along the right side.
        const int leftQuarter = roundToInt (2.0f + tw * 0.25f), nearCentre = roundToInt (2.0f + tw * 0.42f);
        const int rightQuarter = roundToInt (2.0f + tw * 0.75f);

        // 5e-10 has to count as the centre, so that a rounding remainder does not paint a fill.
        const struct { double value; bool leftFilled, rightFilled; } cases[] = {
            { 0.0, false, false }, { 5e-10, false, false }, { -1.0, true, false }, { 1.0, false, true },
        };
        for (const auto& c : cases)
        {
            PanSlider pan;
            pan.setValue (c.value, dontSendNotification);
            const auto image = uitest::renderComponent (pan, size.x, size.y);
            uitest::maybeWritePng (image, "pan-" + String (c.value) + "-" + String (size.x));
            EXPECT_EQ (! uitest::near (image.getPixelAt (leftQuarter, y), pan.outlineColour, 4), c.leftFilled) << c.value;
            EXPECT_EQ (! uitest::near (image.getPixelAt (rightQuarter, y), pan.outlineColour, 4), c.rightFilled) << c.value;
            if (c.value == -1.0)
            {
                // The fill brightens away from the centre, so the pixel nearer the value's end is
                // the brighter one.
                EXPECT_GT (image.getPixelAt (leftQuarter, y).getBrightness(), image.getPixelAt (nearCentre, y).getBrightness());
            }
        }
    }
    PanSlider pan;
    // Maps -1 to 1 onto x = 10 to 110, so 0 lands at 60. A value of 3 is held at the right end
    // instead of leaving the track.
    const struct { double value; float x; } xs[] = { { -1.0, 10.0f }, { 0.0, 60.0f }, { 1.0, 110.0f }, { 3.0, 110.0f } };
    for (const auto& c : xs)
        EXPECT_FLOAT_EQ (pan.valueToX (c.value, { 10.0f, 0.0f, 100.0f, 7.0f }), c.x) << c.value;
}

TEST (MixControls, InfoWindowSizeFollowsItsText)
{
    InfoButton empty;
    auto window = empty.createInfoWindow();
    // The smallest size, reached when there is no text to measure.
    EXPECT_EQ (window->getWidth(), 20);
    EXPECT_EQ (window->getHeight(), 16);

    InfoButton plain ("Explains the setting.");
    window = plain.createInfoWindow();
    EXPECT_GT (window->getWidth(), 60);
    EXPECT_GT (window->getHeight(), 16);
    EXPECT_LE (window->getWidth(), 420);

    InfoButton styled ("ignored");
    AttributedString text;
    text.append (String::repeatedString ("wide words ", 80), Font (15.0f));
    // Once set, this replaces the plain text given to the constructor.
    styled.getAttributedText = [text] { return text; };
    window = styled.createInfoWindow();
    auto* info = dynamic_cast<InfoButton::InfoWindow*> (window.get());
    ASSERT_NE (info, nullptr);
    EXPECT_TRUE (info->usesLayout);
    // The width is the layout's, rounded up, plus 10. With the limit of 410 a line can be at most
    // 400 wide, so the long text wraps, which the height check confirms.
    EXPECT_EQ (window->getWidth(), (int) std::ceil (info->layout.getWidth()) + 10);
    EXPECT_LE (window->getWidth(), 410);
    EXPECT_GT (window->getHeight(), 50);

    // An empty text is ignored and the earlier one stays.
    plain.setInfoText ({});
    EXPECT_EQ (plain.infoText, "Explains the setting.");
}

TEST (MixControls, InfoButtonOpensOnHoverOrOnClickButNotBoth)
{
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    // With showOnHover each enter opens another box, so two enters give two, and the click adds
    // none. Without it the enters open nothing and the click opens one.
    const struct { bool hover; int afterEnters, afterClick; } cases[] = { { true, 2, 2 }, { false, 0, 1 } };
    for (const auto& c : cases)
    {
        InfoButton button ("Why");
        button.showOnHover = c.hover;
        button.setBounds (0, 0, 20, 20);
        const auto e = uitest::mouseEventAt (button, { 5.0f, 5.0f }, {}, { 5.0f, 5.0f });
        button.mouseEnter (e);
        button.mouseEnter (e);
        // Counted without any dispatching, so mouseEnter has to open its box directly; the click
        // further down is queued and needs the loop.
        EXPECT_EQ ((int) openCallOuts().size(), c.afterEnters) << c.hover;
        button.triggerClick();
        MessageManager::getInstance()->runDispatchLoopUntil (30);
        EXPECT_EQ ((int) openCallOuts().size(), c.afterClick) << c.hover;
        // Boxes left open here would be added to the next case's count.
        closeCallOuts();
    }
}

TEST (MixControls, InfoButtonFillsOnlyWhileHovered)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    const auto accent = scoped.laf.findColour (CorvelLookAndFeel::accentColourId);
    for (const int size : { 18, 32 })
    {
        // Pressing removes the fill again even while the mouse is over the button.
        const struct { bool over, down; bool filled; } cases[] = { { false, false, false }, { true, false, true }, { true, true, false } };
        for (const auto& c : cases)
        {
            InfoButton button ("x");
            button.setSize (size, size);
            // paintButton is called directly, so the hover and pressed states come from the table
            // and no real mouse is needed.
            const auto image = uitest::render (size, size, [&] (Graphics& g) { button.paintButton (g, c.over, c.down); });
            // Integer arithmetic gives pixel 5 at size 18 and pixel 9 at size 32, away from the
            // button's centre.
            const auto inside = image.getPixelAt (size * 3 / 10, size * 3 / 10);
            EXPECT_EQ (uitest::near (inside, accent.darker (0.6f), 3), c.filled) << size << c.over << c.down;
            EXPECT_FALSE (uitest::isBlank (image));
        }
    }
}

// A disabled drag source was drawn light grey with black text, which reads as a live button.
TEST (MixControls, DisabledDragSourceDrawsAsTheDisabledButtonBesideItAndIgnoresTheMouse)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    const auto accent = scoped.laf.findColour (CorvelLookAndFeel::accentColourId);
    for (const bool enabled : { true, false })
    {
        Component parent;
        MidiDragSourceControl drag;
        TextButton save ("Save MIDI");
        parent.addAndMakeVisible (drag);
        parent.addAndMakeVisible (save);
        // Only the parent is disabled. The drag source has to notice this through isEnabled, which
        // takes its parents into account.
        parent.setEnabled (enabled);
        int asked = 0;
        drag.getFileToDrag = [&asked] { ++asked; return String(); };

        for (const auto size : { Point<int> (80, 22), Point<int> (140, 30) })
        {
            SCOPED_TRACE (String (size.x) + "x" + String (size.y) + (enabled ? " enabled" : " disabled"));
            const auto image = uitest::renderComponent (drag, size.x, size.y);
            // Probes near the left edge at half height to read the fill colour rather than the
            // text.
            const auto fill = image.getPixelAt (4, size.y / 2);
            if (enabled)
            {
                EXPECT_TRUE (uitest::near (fill, accent, 2));
                EXPECT_TRUE (uitest::containsStroke (image, Colours::black, 10, 250)) << "the text is black";
                continue;
            }
            // The disabled button under the same parent is the reference, so the expected grey
            // follows the look and feel instead of being written down here.
            const auto button = uitest::renderComponent (save, size.x, size.y);
            EXPECT_TRUE (uitest::near (fill, button.getPixelAt (4, size.y / 2), 12))
                << "drag " << fill.toDisplayString (false) << ", disabled button "
                << button.getPixelAt (4, size.y / 2).toDisplayString (false);
            EXPECT_FALSE (uitest::containsStroke (image, Colours::black, 10, 250)) << "no live black text";
            EXPECT_FALSE (uitest::isBlank (image));
        }
        // The handlers are called directly, so the control has to check its own enabled state. A
        // press while enabled asks for the file exactly once.
        const auto e = uitest::mouseEventAt (drag, { 5.0f, 5.0f }, ModifierKeys::leftButtonModifier, { 5.0f, 5.0f });
        drag.mouseEnter (e);
        EXPECT_EQ (drag.getMouseCursor() == MouseCursor (MouseCursor::DraggingHandCursor), enabled);
        drag.mouseDown (e);
        EXPECT_EQ (asked, enabled ? 1 : 0);
    }
}

TEST (MixControls, KnobDrawsThroughTheLookAndFeelAtAnySize)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    // IncDecButtons is expected blank because JUCE makes its two buttons child components, and
    // paint draws the slider alone.
    const struct { Slider::SliderStyle style; bool drawn; } cases[] = {
        { Slider::RotaryHorizontalVerticalDrag, true }, { Slider::LinearHorizontal, true },
        { Slider::LinearBar, true }, { Slider::IncDecButtons, false },
    };
    for (const auto& c : cases)
        for (const int size : { 18, 60 })
        {
            RotaryKnob knob (c.style, Slider::NoTextBox);
            knob.setRange (0.0, 1.0);
            knob.setValue (0.4);
            const auto image = uitest::render (size, size, [&] (Graphics& g)
            {
                // The size has to be set before paint, since the slider works out its drawing area
                // from its bounds.
                knob.setBounds (0, 0, size, size);
                knob.paint (g);
            });
            EXPECT_EQ (! uitest::isBlank (image), c.drawn) << (int) c.style << " at " << size;
        }
}
