/*
 * Paints rotary and linear sliders and arranges those that carry a readout flag. That flag decides
 * three things here: the layout with the value box under the slider, the colours of that box, and
 * the absence of a focus ring on the knob. Painting keeps no state: positions and angles come from
 * the caller, sizes from the given area, and colours from the slider. Both painters work from the
 * back forwards, so the order of the drawing steps decides what stays visible.
 */
#include "UI/CorvelLookAndFeel.h"

#include "UI/StyleNames.h"

namespace
{
constexpr int knobMargin = 6;
constexpr int readoutHeight = 22;
constexpr int readoutGap = 18;
constexpr int readoutMaxWidth = 64;

juce::Point<float> onCircle (juce::Point<float> centre, float radius, float angle)
{
    // Angles are in radians, clockwise from the top, the same convention addCentredArc uses, so
    // ticks, arcs and pointer line up.
    return centre.getPointOnCircumference (radius, angle);
}
} // namespace

void CorvelLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    using namespace juce;
    const Rectangle<float> area ((float) (x + knobMargin), (float) (y + knobMargin),
                                 (float) jmax (0, width - 2 * knobMargin), (float) jmax (0, height - 2 * knobMargin));
    const float r = jmin (area.getWidth(), area.getHeight()) / 2.0f;
    // A side of 12 or less leaves nothing after the margins; getSliderLayout can also produce a
    // slider height of 0.
    if (r <= 0.0f)
        return;

    const auto centre = area.getCentre();
    const float lineWidth = jlimit (1.5f, 3.5f, r * 0.08f);
    // A small knob leaves no room for the arc inside its ticks: keep the radius at 0, never below.
    const float arcRadius = jmax (0.0f, r - lineWidth - 4.0f);
    const float valueAngle = rotaryStartAngle + jlimit (0.0f, 1.0f, sliderPos) * (rotaryEndAngle - rotaryStartAngle);
    const bool enabled = slider.isEnabled();
    const float alpha = enabled ? 1.0f : 0.4f;

    g.setColour (slider.findColour (primaryTextColourId).withMultipliedAlpha (alpha * 0.55f));
    for (int i = 0; i <= 4; ++i)
    {
        const float angle = rotaryStartAngle + (float) i * (rotaryEndAngle - rotaryStartAngle) / 4.0f;
        g.drawLine (Line<float> (onCircle (centre, arcRadius + lineWidth + 1.0f, angle),
                                 onCircle (centre, arcRadius + lineWidth + 3.5f, angle)), 1.0f);
    }

    // Taken when r is 5.5 or less, that is a shorter side of 23 or less: the ticks are already
    // drawn and nothing else fits.
    if (arcRadius <= 0.0f)
        return;

    const PathStrokeType arcStroke (lineWidth, PathStrokeType::curved, PathStrokeType::rounded);
    Path backgroundArc;
    backgroundArc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (slider.findColour (Slider::rotarySliderOutlineColourId).withMultipliedAlpha (alpha));
    g.strokePath (backgroundArc, arcStroke);

    Path valueArc;
    valueArc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, valueAngle, true);
    g.setColour (slider.findColour (Slider::rotarySliderFillColourId).withMultipliedAlpha (alpha));
    g.strokePath (valueArc, arcStroke);

    // The knob's radius is 0.82 of the arc's, which leaves a ring between them. The pointer
    // factors below are tied to it: 0.3936 is 0.48 and 0.697 is 0.85 of the knob's radius, so all
    // three change together.
    const float knobDiameter = arcRadius * 1.64f;
    const auto knob = Rectangle<float> (knobDiameter, knobDiameter).withCentre (centre);
    auto base = slider.findColour (fieldBackgroundColourId).darker (0.18f);
    if (enabled && (slider.isMouseOverOrDragging()))
        base = base.brighter (0.08f);
    g.setGradientFill (ColourGradient (base.brighter (0.06f), centre.x, knob.getY(), base, centre.x, knob.getBottom(),
                                       false));
    g.fillEllipse (knob);

    g.setColour (slider.findColour (windowBackgroundColourId));
    g.drawEllipse (knob.expanded (1.0f), 1.0f);
    g.setColour (slider.findColour (outlineColourId));
    g.drawEllipse (knob, 1.0f);

    g.setColour (slider.findColour (primaryTextColourId).withMultipliedAlpha (alpha));
    g.drawLine (Line<float> (onCircle (centre, arcRadius * 0.3936f, valueAngle),
                             onCircle (centre, arcRadius * 0.697f, valueAngle)), 2.0f);

    if (! StyleNames::hasFlag (slider, StyleNames::sensitivityReadout) && enabled && slider.hasKeyboardFocus (true))
    {
        g.setColour (slider.findColour (focusOutlineColourId));
        g.drawEllipse (knob.expanded (2.0f), 1.0f);
    }
}

void CorvelLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                          juce::Slider& slider)
{
    using namespace juce;
    const float disabledAlpha = slider.isEnabled() ? 1.0f : 0.5f;
    const auto trackColour = slider.findColour (Slider::trackColourId);

    // A bar has no thumb: the fill itself ends at the value, starting from the left edge when
    // horizontal and from the bottom when vertical.
    if (slider.isBar())
    {
        g.setColour (trackColour);
        g.fillRect (slider.isHorizontal()
                        ? Rectangle<float> ((float) x, (float) y + 0.5f, sliderPos - (float) x, (float) height - 1.0f)
                        : Rectangle<float> ((float) x + 0.5f, sliderPos, (float) width - 1.0f,
                                            (float) y + ((float) height - sliderPos)));
        return;
    }

    const bool horizontal = slider.isHorizontal();
    const bool isTwoVal = style == Slider::TwoValueVertical || style == Slider::TwoValueHorizontal;
    const bool isThreeVal = style == Slider::ThreeValueVertical || style == Slider::ThreeValueHorizontal;
    const float trackWidth = jmin (6.0f, horizontal ? (float) height * 0.25f : (float) width * 0.25f);

    const Point<float> start (horizontal ? (float) x : (float) x + (float) width * 0.5f,
                              horizontal ? (float) y + (float) height * 0.5f : (float) (height + y));
    const Point<float> end (horizontal ? (float) (width + x) : start.x, horizontal ? start.y : (float) y);
    auto along = [&] (float pos)
    {
        return horizontal ? Point<float> (pos, start.y) : Point<float> (start.x, pos);
    };

    const PathStrokeType stroke (trackWidth, PathStrokeType::curved, PathStrokeType::rounded);
    Path backgroundTrack;
    backgroundTrack.startNewSubPath (start);
    backgroundTrack.lineTo (end);
    g.setColour (trackColour.darker (0.9f));
    g.strokePath (backgroundTrack, stroke);

    // One value fills from the start of the track, two values from minimum to maximum, and three
    // from the minimum to the current value, not to the maximum.
    const auto minPoint = (isTwoVal || isThreeVal) ? along (minSliderPos) : start;
    const auto thumbPoint = isTwoVal ? along (maxSliderPos) : along (sliderPos);
    Path valueTrack;
    valueTrack.startNewSubPath (minPoint);
    valueTrack.lineTo (thumbPoint);
    g.setColour (trackColour.withMultipliedAlpha (disabledAlpha));
    g.strokePath (valueTrack, stroke);

    const auto thumbColour = slider.findColour (Slider::thumbColourId).withMultipliedAlpha (disabledAlpha);
    if (! isTwoVal)
    {
        // Used as the full diameter despite its name: a result of 12 draws a circle 12 across.
        const auto thumbSize = (float) getSliderThumbRadius (slider);
        g.setColour (thumbColour);
        g.fillEllipse (Rectangle<float> (thumbSize, thumbSize).withCentre (thumbPoint));
    }

    if (isTwoVal || isThreeVal)
    {
        // The minimum and maximum pointers where LookAndFeel_V4 puts them.
        const float sr = jmin (trackWidth, (horizontal ? (float) height : (float) width) * 0.4f);
        const float size = trackWidth * 2.0f;
        if (horizontal)
        {
            // With a height of 40 and y at 0, the size is 12: the minimum pointer fills 8 to 20
            // above the centre line and the maximum one 20 to 32 below. The last argument is the
            // direction in quarter turns, so both point at the track.
            drawPointer (g, minSliderPos - sr, jmax (0.0f, (float) y + (float) height * 0.5f - size), size, thumbColour, 2);
            drawPointer (g, maxSliderPos - trackWidth, jmin ((float) (y + height) - size, (float) y + (float) height * 0.5f),
                         size, thumbColour, 4);
        }
        else
        {
            drawPointer (g, jmax (0.0f, (float) x + (float) width * 0.5f - size), minSliderPos - trackWidth, size,
                         thumbColour, 1);
            drawPointer (g, jmin ((float) (x + width) - size, (float) x + (float) width * 0.5f), maxSliderPos - sr, size,
                         thumbColour, 3);
        }
    }
}

juce::Slider::SliderLayout CorvelLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    using namespace juce;
    if (! StyleNames::hasFlag (slider, StyleNames::sensitivityReadout))
        return LookAndFeel_V2::getSliderLayout (slider);

    const int w = slider.getWidth(), h = slider.getHeight();
    const int boxWidth = jmin (readoutMaxWidth, w);
    Slider::SliderLayout layout;
    layout.sliderBounds = { 0, 0, w, jmax (0, h - readoutHeight - readoutGap) };
    // For 80 by 100 the slider gets a height of 60 and the box sits at x = 8, y = 78. Under a
    // height of 22 the box keeps its size and is centred, so both ends are cut equally: a height
    // of 10 gives y = -6.
    layout.textBoxBounds = { (w - boxWidth) / 2, h < readoutHeight ? (h - readoutHeight) / 2 : h - readoutHeight,
                             boxWidth, readoutHeight };
    return layout;
}

juce::Label* CorvelLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    using namespace juce;
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    if (StyleNames::hasFlag (slider, StyleNames::sensitivityReadout))
    {
        label->setColour (Label::textColourId, slider.findColour (accentColourId));
        label->setColour (Label::textWhenEditingColourId, slider.findColour (primaryTextColourId));
        label->setColour (Label::backgroundColourId, Colours::transparentBlack);
    }
    return label;
}
