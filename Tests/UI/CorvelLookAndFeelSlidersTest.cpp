/*
 * Checks how sliders are drawn and laid out: rotary knobs at many sizes and positions, the readout
 * variant with its text box, and the linear, bar and multi-value styles. Knobs are mostly drawn
 * through one helper that passes the position straight to the draw method, so a test can use
 * values no slider would produce. Making the outline colour transparent is the recurring trick to
 * isolate the value arc from the arc behind it. A property set on the slider selects the readout
 * variant and has to be in place before the layout, text box or drawing is asked for.
 */
#include "UI/CorvelLookAndFeel.h"
#include "UI/StyleNames.h"
#include "UiRenderSupport.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
const Colour accent (0xffceaf5a);

Image knob (CorvelLookAndFeel& laf, Slider& s, int size, float pos)
{
    // Resizes the slider as a side effect, so the bounds agree with the size passed to the draw
    // call.
    s.setBounds (0, 0, size, size);
    return uitest::render (size, size, [&] (Graphics& g)
    {
        // The position bypasses the slider's own value. JUCE measures these angles clockwise from
        // the top, so the sweep runs from 216 to 504 degrees: 288 degrees, with a gap of 72
        // centred on the bottom.
        laf.drawRotarySlider (g, 0, 0, size, size, pos, MathConstants<float>::pi * 1.2f,
                              MathConstants<float>::pi * 2.8f, s);
    });
}
} // namespace

TEST (CorvelLookAndFeelSliders, KnobDrawsArcKnobAndPointerAtEverySizeWithoutNegativeRadii)
{
    CorvelLookAndFeel laf;
    Slider s (Slider::RotaryHorizontalVerticalDrag, Slider::NoTextBox);
    s.setLookAndFeel (&laf);

    // Drawn before the outline colour is cleared below, so this image shows the complete knob.
    const auto big = knob (laf, s, 40, 1.0f);
    uitest::maybeWritePng (big, "knob-40");
    s.setColour (Slider::rotarySliderOutlineColourId, Colours::transparentBlack); // the value arc alone
    EXPECT_TRUE (uitest::containsStroke (knob (laf, s, 40, 1.0f), accent, 12, 100));
    // 40 px: r = 14, line 1.5, arc radius 8.5, knob 13.94 across around the centre (20, 20).
    const auto base = Colour (0xff303438).darker (0.18f);
    // About 3.6 px from the centre and so inside the knob's radius of nearly 7. At position 1 the
    // pointer aims to the lower right, which leaves this spot on the lower left showing the plain
    // base colour.
    EXPECT_TRUE (uitest::near (big.getPixelAt (17, 22), base, 6)) << big.getPixelAt (17, 22).toDisplayString (true);

    // Under 23 px the arc has no room: ticks only, no knob, no arc.
    const auto small = knob (laf, s, 20, 0.7f);
    uitest::maybeWritePng (small, "knob-20");
    // The three checks belong together: something is drawn (the ticks), none of it is in the
    // accent colour, and the centre, where a knob would be, stays transparent.
    EXPECT_FALSE (uitest::isBlank (small));
    EXPECT_FALSE (uitest::containsStroke (small, accent, 40, 1));
    EXPECT_EQ (small.getPixelAt (10, 10).getAlpha(), 0);

    // These sizes leave no room even for ticks. Zero is included because the radius, after the
    // margins are taken off, would otherwise go below zero.
    for (int size : { 12, 1, 0 })
        EXPECT_TRUE (uitest::isBlank (knob (laf, s, size, 0.5f))) << size;
    s.setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelSliders, ValueArcAndPointerStopAtTheEndAngles)
{
    CorvelLookAndFeel laf;
    Slider s (Slider::RotaryHorizontalVerticalDrag, Slider::NoTextBox);
    s.setLookAndFeel (&laf);
    // The helper does not limit the position, so the draw method itself has to: 1.7 must look
    // exactly like 1.0, and -0.4 like 0.0.
    EXPECT_TRUE (uitest::samePixels (knob (laf, s, 60, 1.7f), knob (laf, s, 60, 1.0f)));
    EXPECT_TRUE (uitest::samePixels (knob (laf, s, 60, -0.4f), knob (laf, s, 60, 0.0f)));
    // Guards the two checks above, which would also pass if the position had no effect at all.
    EXPECT_FALSE (uitest::samePixels (knob (laf, s, 60, 0.5f), knob (laf, s, 60, 1.0f)));
    s.setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelSliders, DisabledKnobDrawsFainter)
{
    CorvelLookAndFeel laf;
    Slider s (Slider::RotaryHorizontalVerticalDrag, Slider::NoTextBox);
    s.setLookAndFeel (&laf);
    s.setColour (Slider::rotarySliderOutlineColourId, Colours::transparentBlack); // the value arc alone
    // The two images differ only in the enabled state, which is why this one has to be taken
    // before the slider is disabled.
    const auto enabled = knob (laf, s, 60, 1.0f);
    s.setEnabled (false);
    const auto disabled = knob (laf, s, 60, 1.0f);
    EXPECT_TRUE (uitest::containsStroke (enabled, accent, 12, 180));
    // The last argument is a strength the arc has to reach. The disabled arc passes at 60 and
    // fails at 110, while the enabled one passes at 180, so the fading is bounded from both sides.
    EXPECT_TRUE (uitest::containsStroke (disabled, accent, 12, 60));
    EXPECT_FALSE (uitest::containsStroke (disabled, accent, 12, 110));
    s.setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelSliders, ReadoutLayoutLeavesAGapAndCentresABoxAtTheBottom)
{
    struct Case
    {
        int width, height;
        Rectangle<int> slider, box;
    };
    // At 80 by 100 the 22 px box takes rows 78 to 100, an 18 px gap lies above it and 60 px remain
    // for the knob. At 40 px wide the box narrows from 64 to the full width. At 15 px high the
    // knob's height stops at 0, and the box keeps its 22 px by overhanging: (15 - 22) / 2 rounds
    // to -3.
    const Case cases[] = {
        { 80, 100, { 0, 0, 80, 60 }, { 8, 78, 64, 22 } },
        { 40, 100, { 0, 0, 40, 60 }, { 0, 78, 40, 22 } },
        { 80, 15, { 0, 0, 80, 0 }, { 8, -3, 64, 22 } },
    };
    CorvelLookAndFeel laf;
    for (const auto& c : cases)
    {
        Slider s (Slider::RotaryHorizontalVerticalDrag, Slider::TextBoxBelow);
        // This property alone selects the special layout, so it is set before the layout is
        // requested.
        s.getProperties().set (StyleNames::sensitivityReadout, true);
        s.setBounds (0, 0, c.width, c.height);
        const auto layout = laf.getSliderLayout (s);
        EXPECT_EQ (layout.sliderBounds, c.slider) << c.width << "x" << c.height;
        EXPECT_EQ (layout.textBoxBounds, c.box) << c.width << "x" << c.height;
    }

    Slider plain (Slider::RotaryHorizontalVerticalDrag, Slider::TextBoxBelow);
    plain.setBounds (0, 0, 80, 100);
    LookAndFeel_V4 v4;
    // Without the property a slider of the same style has to get the standard JUCE V4 slider
    // bounds.
    EXPECT_EQ (laf.getSliderLayout (plain).sliderBounds, v4.getSliderLayout (plain).sliderBounds);
}

TEST (CorvelLookAndFeelSliders, ReadoutTextBoxShowsTheAccentOnNoBackground)
{
    CorvelLookAndFeel laf;
    Slider s;
    s.getProperties().set (StyleNames::sensitivityReadout, true);
    s.setLookAndFeel (&laf);
    // createSliderTextBox returns a new label that the caller owns. Its colours are read from the
    // label itself, so the property must already be set when it is created.
    std::unique_ptr<Label> box (laf.createSliderTextBox (s));
    EXPECT_EQ (box->findColour (Label::textColourId), accent);
    EXPECT_EQ (box->findColour (Label::textWhenEditingColourId), Colour (0xffe7e9e8));
    EXPECT_EQ (box->findColour (Label::backgroundColourId), Colours::transparentBlack);
    s.setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelSliders, EverySliderStyleRendersAtTwoSizes)
{
    // At a usable size each style shows its value: the track colour (fainter while disabled, bars excepted)
    // between the minimum, or the lower value, and the value, and not beyond it; a knob shows its value arc
    // (fainter while disabled). Squeezed to a few pixels a slider still draws nothing outside its bounds.
    constexpr int margin = 8;
    CorvelLookAndFeel laf;
    const Slider::SliderStyle styles[] = {
        Slider::LinearHorizontal, Slider::LinearVertical, Slider::LinearBar, Slider::LinearBarVertical,
        Slider::TwoValueHorizontal, Slider::TwoValueVertical, Slider::ThreeValueHorizontal,
        Slider::ThreeValueVertical, Slider::Rotary,
    };
    for (auto style : styles)
        for (const auto& across : { Point<int> (160, 80), Point<int> (6, 5) })
            for (bool enabled : { true, false })
            {
                SCOPED_TRACE ("style " + String ((int) style) + " at " + String (across.x) + " px"
                              + (enabled ? "" : ", disabled"));
                Slider s (style, Slider::NoTextBox);
                // Vertical styles swap the two sides, so 160 by 80 becomes 80 by 160 and the track
                // runs along the longer side for both directions.
                const auto size = s.isVertical() ? Point<int> (across.y, across.x) : across;
                s.setLookAndFeel (&laf);
                s.setRange (0.0, 1.0);
                // Relies on the order of JUCE's enum, where the two-value and three-value styles
                // follow one another without a gap.
                if (style >= Slider::TwoValueHorizontal && style <= Slider::ThreeValueVertical)
                {
                    s.setMinValue (0.2);
                    s.setMaxValue (0.8);
                }
                s.setValue (0.5);
                s.setEnabled (enabled);
                const auto image = uitest::renderOwnPaintInMargin (s, size.x, size.y, margin);
                const Rectangle<int> bounds (margin, margin, size.x, size.y);
                // The one check that applies to both sizes; the tiny slider is done after it.
                EXPECT_TRUE (uitest::blankOutside (image, bounds));
                if (size.x > 100 && enabled && style == Slider::LinearHorizontal)
                    uitest::maybeWritePng (image, "slider-linear");

                if (jmax (size.x, size.y) < 100)
                {
                    s.setLookAndFeel (nullptr);
                    continue;
                }
                if (style == Slider::Rotary)
                {
                    // The value arc alone, without the arc behind it.
                    s.setColour (Slider::rotarySliderOutlineColourId, Colours::transparentBlack);
                    // The colour has changed since the first image, so the knob is drawn again.
                    const auto arcOnly = uitest::renderOwnPaintInMargin (s, size.x, size.y, margin);
                    const auto arc = s.findColour (Slider::rotarySliderFillColourId);
                    EXPECT_TRUE (uitest::containsStroke (arcOnly, arc, 12, 30));
                    // The stricter strength of 200 must be reached when enabled and missed when
                    // disabled, so the expected answer is the flag itself.
                    EXPECT_EQ (uitest::containsStroke (arcOnly, arc, 12, 200), enabled);
                    s.setLookAndFeel (nullptr);
                    continue;
                }
                const auto track = s.findColour (Slider::trackColourId);
                // Finds the pixel for a value on the centre line of the track. The position is
                // relative to the slider, so the margin is added. It has a meaning only along a
                // straight track, which is why the rotary case leaves the loop earlier.
                auto pixelAtValue = [&] (double value)
                {
                    const auto along = roundToInt (s.getPositionOfValue (value));
                    return s.isHorizontal() ? image.getPixelAt (margin + along, margin + size.y / 2)
                                            : image.getPixelAt (margin + size.x / 2, margin + along);
                };
                // With a value of 0.5 and limits of 0.2 and 0.8, 0.4 lies in the filled part of
                // every remaining style, and 0.9 lies beyond both the value and the upper limit.
                const auto inside = pixelAtValue (0.4), beyond = pixelAtValue (0.9);
                // Opacity is forced to full so that colour alone is compared: a faint trace of the
                // track colour past the value would fail too.
                EXPECT_FALSE (uitest::near (beyond.withAlpha ((uint8) 255), track, 20)) << beyond.toDisplayString (true);
                if (enabled || s.isBar())
                {
                    EXPECT_TRUE (uitest::near (inside, track, 3)) << inside.toDisplayString (true);
                }
                else
                {
                    // Half the track colour over the dark track behind it: neither of the two.
                    EXPECT_FALSE (uitest::near (inside, track, 20)) << inside.toDisplayString (true);
                    EXPECT_FALSE (uitest::near (inside, beyond, 20)) << inside.toDisplayString (true);
                }
                s.setLookAndFeel (nullptr);
            }
}

TEST (CorvelLookAndFeelSliders, BarFillsUpToTheValueInTheTrackColour)
{
    CorvelLookAndFeel laf;
    Slider s (Slider::LinearBar, Slider::NoTextBox);
    s.setLookAndFeel (&laf);
    s.setRange (0.0, 1.0);
    s.setValue (0.5);
    const auto image = uitest::renderComponent (s, 200, 20);
    // A value of 0.5 puts the end of the fill near x = 100 of 200, so 40 is well inside it and 160
    // well outside.
    EXPECT_TRUE (uitest::near (image.getPixelAt (40, 10), Colour (0xff89743c), 2));
    EXPECT_FALSE (uitest::near (image.getPixelAt (160, 10), Colour (0xff89743c), 10));
    s.setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelOnScreen, FocusedKnobShowsARingUnlessItIsAReadoutKnob)
{
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";

    CorvelLookAndFeel laf;
    Component window;
    window.setLookAndFeel (&laf);
    Slider plain (Slider::RotaryHorizontalVerticalDrag, Slider::NoTextBox);
    Slider readout (Slider::RotaryHorizontalVerticalDrag, Slider::NoTextBox);
    // The only difference between the two knobs, so the missing ring can be put down to this
    // property.
    readout.getProperties().set (StyleNames::sensitivityReadout, true);
    for (auto* s : { &plain, &readout })
    {
        // Sliders have to accept keyboard focus before the test can move it to them.
        s->setWantsKeyboardFocus (true);
        window.addAndMakeVisible (s);
    }
    window.setBounds (100, 100, 200, 100);
    uitest::ScopedDesktopWindow onScreen (window);

    // 60 px: knob radius 14.8, ring 2 px outside it; the bottom of the knob is clear of the arc.
    auto ringBelowKnob = [&laf] (Slider& s)
    {
        const auto image = knob (laf, s, 60, 0.5f);
        // The ring radius is 14.8 + 2 = 16.8, so below the centre at y = 30 it crosses y = 46.8,
        // inside this strip from 45 to 49. The knob itself ends at 44.8, and at position 0.5 the
        // pointer aims straight up, away from the strip.
        return uitest::containsStroke (image.getClippedImage ({ 26, 45, 8, 4 }), accent, 12, 100);
    };
    // The window manager may hand the new window (and so its first knob) the focus at any moment: the test
    // moves the focus itself before each look.
    ASSERT_TRUE (onScreen.focus (readout));
    // With the focus on the readout knob neither may show a ring: one because of its property, the
    // other because it is not focused.
    EXPECT_FALSE (ringBelowKnob (readout));
    EXPECT_FALSE (ringBelowKnob (plain));

    ASSERT_TRUE (onScreen.focus (plain));
    // The same knob that had no ring a moment ago now shows one, so the focus alone makes the
    // difference.
    EXPECT_TRUE (ringBelowKnob (plain));
    window.setLookAndFeel (nullptr);
}
