/*
 * Draws text buttons and toggle buttons, choosing shape and colours from style flags, state and
 * surroundings. For a text button JUCE paints the background first and the text over it, so both
 * methods must agree on what a toggled or disabled button looks like. Background and tick box
 * share one fill calculation, which tints a base colour with the accent or fades it when disabled.
 * Most colours are looked up through the button, so one set on that button wins over the scheme.
 */
#include "UI/CorvelLookAndFeel.h"

#include "UI/StyleNames.h"

namespace
{
// Button drawing.
constexpr float buttonCornerRadius = 5.0f;
constexpr float compactCornerRadius = 2.0f;
constexpr float buttonOutlineAlpha = 0.45f;
constexpr float disabledFadeTowardsPanel = 0.45f;
constexpr float disabledTextAlpha = 0.45f;
constexpr float accentTintDown = 0.18f;
constexpr float accentTintHighlighted = 0.10f;

// Searches all ancestors, not just the direct parent, and returns false for a button that has not
// been added to anything.
bool isInsidePropertyComponent (const juce::Component& c)
{
    return c.findParentComponentOfClass<juce::PropertyComponent>() != nullptr;
}
} // namespace

//==============================================================================
juce::Colour CorvelLookAndFeel::getButtonFillColour (bool enabled, bool down, bool highlighted,
                                                     juce::Colour base, juce::Colour accent) const
{
    // Disabled wins over down and highlighted. The fade moves 45 per cent of the way to the panel
    // colour: a channel at 200 over a panel at 100 ends near 155.
    if (! enabled)
        return base.interpolatedWith (findColour (panelBackgroundColourId), disabledFadeTowardsPanel);

    // Down wins over highlighted, since a pressed button is normally under the mouse as well. With
    // neither, the overlay has zero alpha and base comes through unchanged.
    const float tint = down ? accentTintDown : (highlighted ? accentTintHighlighted : 0.0f);
    return base.overlaidWith (accent.withAlpha (tint));
}

juce::Colour CorvelLookAndFeel::getDisabledButtonGrey (juce::Colour fill)
{
    // Brightness is the largest channel, so hue is lost but strong colours stay light: pure red
    // reads 1.0 and becomes grey 0.7, while black is lifted to 0.2.
    return juce::Colour::greyLevel (juce::jlimit (0.2f, 0.7f, fill.getBrightness()));
}

juce::Colour CorvelLookAndFeel::getDisabledTextColour (juce::Colour colour)
{
    // Multiplies the existing alpha instead of replacing it, so a colour that is already
    // translucent gets fainter still.
    return colour.withMultipliedAlpha (disabledTextAlpha);
}

void CorvelLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool highlighted, bool down)
{
    using namespace juce;
    const bool compact = StyleNames::hasFlag (button, StyleNames::compactAutoFit);
    // Inside a property row the corners are square, even for a compact button.
    const float radius = isInsidePropertyComponent (button) ? 0.0f
                                                            : (compact ? compactCornerRadius : buttonCornerRadius);
    // The half-pixel inset centres the 1 px outline on whole pixels: a 100 px wide button gets
    // edges at 0.5 and 99.5, so the stroke covers exactly 0 to 100. jmax keeps a zero-sized button
    // from giving a negative size.
    const Rectangle<float> bounds (0.5f, 0.5f, (float) jmax (0, button.getWidth() - 1),
                                   (float) jmax (0, button.getHeight() - 1));

    const bool textStyle = StyleNames::isTextStyle (button);
    const bool filled = ! textStyle;
    const bool enabled = button.isEnabled();
    const auto accent = button.findColour (accentColourId);

    auto fill = getButtonFillColour (enabled, down, highlighted, button.findColour (controlBackgroundColourId), accent);
    auto outline = Colours::transparentBlack;
    // The plain accent replaces the tinted fill, so a toggled button shows hover and press only
    // through the gradient below.
    if (button.getToggleState() && ! textStyle)
        fill = accent;
    // Passing false counts focus on the button itself and not on a child component.
    if (StyleNames::isDialogStyle (button) && enabled && button.hasKeyboardFocus (false))
        outline = button.findColour (focusOutlineColourId);

    // Runs after the toggle step, so a disabled button that is on takes its grey from the accent's
    // brightness.
    if (! enabled)
    {
        fill = getDisabledButtonGrey (fill);
        outline = Colours::transparentBlack;
    }
    else if (outline.isTransparent() && filled)
    {
        outline = button.findColour (outlineColourId).withAlpha (buttonOutlineAlpha);
    }

    // Comes last so that it overrides the focus, normal and disabled outlines chosen above.
    if (compact)
        outline = accent.withAlpha (enabled ? 0.7f : 0.3f);

    // Both points share the same x, so the gradient runs straight down. When pressed, the top is
    // darkened instead of lightened, which flattens the button.
    const ColourGradient gradient (down ? fill.darker (0.04f) : fill.brighter (0.1f), bounds.getX(), bounds.getY(),
                                   fill.darker (0.025f), bounds.getX(), bounds.getBottom(), false);
    // A text-style button has no surface at rest and gains one only while hovered or pressed.
    const bool drawFill = highlighted || down || filled;

    if (! button.isConnectedOnLeft() && ! button.isConnectedOnRight())
    {
        if (drawFill)
        {
            g.setGradientFill (gradient);
            g.fillRoundedRectangle (bounds, radius);
        }
        if (! (textStyle && ! button.hasFocusOutline()))
        {
            g.setColour (outline);
            g.drawRoundedRectangle (bounds, radius, 1.0f);
        }
        return;
    }

    // Sides joined to a neighbour get square corners, so a row of connected buttons reads as one
    // strip; a button joined on the left keeps only its right corners round.
    Path shape;
    const bool squareLeft = button.isConnectedOnLeft(), squareRight = button.isConnectedOnRight();
    shape.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), radius, radius,
                               ! squareLeft, ! squareRight, ! squareLeft, ! squareRight);
    if (drawFill)
    {
        g.setGradientFill (gradient);
        g.fillPath (shape);
    }
    g.setColour (outline);
    g.strokePath (shape, PathStrokeType (1.0f));
}

// drawButtonText uses this same font, so a change here affects the painted text as well as
// whatever JUCE measures with it.
juce::Font CorvelLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    using namespace juce;
    if (StyleNames::hasFlag (button, StyleNames::compactAutoFit))
        return Font (arialFamily, "Regular", 10.0f);

    const float height = (float) buttonHeight * 0.6f;
    // The 0.1 floor matters only for a button without height; the upper limit is out of reach
    // because jmin has already capped the value at 15.
    if (StyleNames::hasFlag (button, StyleNames::secondaryAction))
        return Font (arialFamily, "Regular", jlimit (0.1f, 10000.0f, jmin (height, 15.0f)));

    // A 20 px button gets 12 px text, and from 27 px upwards the cap of 16 applies.
    return Font (defaultTypeface).withHeight (jmin (height, 16.0f)).withExtraKerningFactor (0.01f);
}

void CorvelLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    using namespace juce;
    g.setFont (getTextButtonFont (button, button.getHeight()));

    auto colour = button.findColour (TextButton::textColourOffId);
    // Follows the background: a toggled text-style button has no accent fill, so its text takes
    // the accent, while other toggled buttons need the colour meant to sit on it.
    if (button.getToggleState())
        colour = button.findColour (StyleNames::isTextStyle (button) ? accentColourId : textOnAccentColourId);
    if (! button.isEnabled())
        colour = getDisabledTextColour (colour);
    g.setColour (colour);

    // Margins shrink with the button: 12 px of height leaves 2 px above and below, and 18 px or
    // more gives the full 3.
    const int yIndent = jmin (3, button.getHeight() / 6);
    const int xIndent = jmin (3, button.getWidth() / 10);
    const Rectangle<int> area (xIndent, yIndent, jmax (0, button.getWidth() - 2 * xIndent),
                               jmax (0, button.getHeight() - 2 * yIndent));

    auto text = button.getButtonText();
    // The marker is looked for in the component name, not in the visible text, so renaming a
    // button can change its capitals.
    if (! button.getName().contains (StyleNames::keepCaseMarker))
        text = text.toUpperCase();

    g.drawFittedText (text, area, Justification::centred, 3);
}

void CorvelLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    using namespace juce;
    constexpr int propertyPanelTickArea = 25;
    const bool enabled = button.isEnabled();
    // Opens a layer that must be closed at the end under the same condition, so do not add an
    // early return in between.
    if (! enabled)
        g.beginTransparencyLayer (0.5f);

    // Only the direct parent counts here, unlike isInsidePropertyComponent, which decides the text
    // colour further down.
    auto* parent = button.getParentComponent();
    const bool inPropertyToggle = dynamic_cast<BooleanPropertyComponent*> (parent) != nullptr
                                  || dynamic_cast<MultiChoicePropertyComponent*> (parent) != nullptr;
    const int tickSize = inPropertyToggle ? propertyPanelTickArea : button.getHeight();
    const bool hasText = button.getButtonText().isNotEmpty();

    auto bounds = button.getLocalBounds();
    // removeFromLeft also shortens bounds, so the text area must be taken afterwards. The tick
    // gets at most a third of the width: a 60 by 24 button gives it 20 px.
    const auto tickArea = hasText ? bounds.removeFromLeft (jmin (button.getWidth() / 3, tickSize)) : bounds;
    const auto textArea = hasText ? bounds : Rectangle<int>();

    const float boxSize = (float) jmax (0, tickSize - 8);
    const Rectangle<float> box ((float) tickArea.getX() + ((float) tickArea.getWidth() - boxSize) / 2.0f + 4.0f,
                                (float) tickArea.getY() + ((float) tickArea.getHeight() - boxSize) / 2.0f + 4.0f,
                                boxSize, boxSize);
    const auto accent = button.findColour (accentColourId);
    const auto boxColour = getButtonFillColour (enabled, down, highlighted,
                                                button.findColour (controlBackgroundColourId), accent);
    const auto boxOutline = button.findColour (ToggleButton::tickDisabledColourId);
    const bool radio = button.getRadioGroupId() != 0;
    constexpr float checkCorner = 4.0f;

    if (radio)
    {
        const auto ellipse = box.reduced (2.0f);
        g.setColour (boxColour);
        g.fillEllipse (ellipse);
        g.setColour (boxOutline);
        g.drawEllipse (ellipse, 1.0f);
    }
    else
    {
        g.setColour (boxColour);
        g.fillRoundedRectangle (box, checkCorner);
        g.setColour (boxOutline);
        g.drawRoundedRectangle (box, checkCorner, 1.0f);
    }

    if (button.getToggleState())
    {
        g.setColour (enabled ? accent : accent.overlaidWith (Colour (0xff808080).withAlpha (0.8f)));
        if (radio)
        {
            g.fillEllipse (box.reduced (4.0f));
        }
        else if (! box.reduced (2.0f).isEmpty())
        {
            auto tick = getTickShape (0.75f);
            // Stretches the tick to fill the box without keeping its proportions, so the height
            // asked of getTickShape does not set the final size.
            tick.applyTransform (tick.getTransformToScaleToFit (box.reduced (2.0f), false));
            g.fillPath (tick);
        }
    }

    if (hasText)
    {
        // In a property row the accent comes from the look and feel itself, so a colour set on the
        // button has no effect there.
        auto colour = isInsidePropertyComponent (button) ? findColour (accentColourId)
                                                         : button.findColour (Label::textColourId);
        if (! enabled)
            colour = colour.withMultipliedAlpha (0.5f);
        g.setColour (colour);
        // Keeps the typeface already set in the graphics context and changes only the height,
        // which reaches its 15 px cap at a button height of 20.
        g.setFont (g.getCurrentFont().withHeight (jmin ((float) button.getHeight() * 0.75f, 15.0f)));
        const auto area = textArea.withTrimmedLeft (jmin (5, textArea.getWidth()));
        g.drawFittedText (button.getButtonText(), area, Justification::centredLeft, 2);
    }

    if (! enabled)
        g.endTransparencyLayer();
}
