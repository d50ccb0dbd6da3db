/*
 * Draws the mapping dialog's buttons and labels and runs its two-button questions. paintButton
 * gets its shade from fillColour and applies the disabled alpha afterwards, so the black or white
 * ink of a primary button is chosen against the undimmed fill. The primary look is a component
 * property that setPrimary writes and both drawing methods read. ScopedQuestion owns one alert
 * window at a time: show closes the previous one first, and close ends it so that its callback
 * stays silent.
 */
#include "DrumMidi/MappingDialogWidgets.h"

#include "UI/StyleNames.h"

namespace DrumMidi
{
namespace
{
    constexpr float disabledButtonAlpha = 0.45f;
    constexpr float disabledLabelAlpha = 0.5f;
    constexpr float contrastAmount = 0.08f;

    // Scales the alpha the colour already has instead of replacing it: an opaque colour (255) at
    // factor 0.45 becomes 115.
    juce::Colour withAlphaFactor (juce::Colour c, float factor)
    {
        return c.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (c.getAlpha() * factor)));
    }

    // Divides the distance to white by 1 + amount, so a channel cannot pass 255: 155 at 0.08
    // becomes 162. Alpha is kept.
    juce::Colour brighterBy (juce::Colour c, float amount)
    {
        const auto channel = [amount] (juce::uint8 v) { return (juce::uint8) (255 - (255 - v) / (1.0f + amount)); };
        return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
    }

    // Divides the channel itself: 200 at 0.1 becomes 181, and black stays black.
    juce::Colour darkerBy (juce::Colour c, float amount)
    {
        const auto channel = [amount] (juce::uint8 v) { return (juce::uint8) (v / (1.0f + amount)); };
        return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
    }
} // namespace

juce::Colour accentColour (juce::Component& c)
{
    return c.findColour (juce::TextButton::buttonOnColourId);
}

void MappingDialogButton::setPrimary()
{
    getProperties().set (StyleNames::mappingPrimary, true);
}

juce::Colour MappingDialogButton::fillColour (bool highlighted, bool down)
{
    const bool primary = StyleNames::hasFlag (*this, StyleNames::mappingPrimary);
    auto fill = primary ? findColour (juce::TextButton::buttonOnColourId)
                        : findColour (juce::ResizableWindow::backgroundColourId).contrasting (contrastAmount);

    // The two adjustments stack: a button pressed under the mouse is brightened first, then
    // darkened from that result.
    if (highlighted)
        fill = brighterBy (fill, 0.08f);

    if (down)
        fill = darkerBy (fill, 0.1f);

    return fill;
}

void MappingDialogButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool primary = StyleNames::hasFlag (*this, StyleNames::mappingPrimary);
    const bool textStyle = StyleNames::isTextStyle (*this);
    const auto textColour = findColour (juce::Label::textColourId);
    const auto fill = fillColour (highlighted, down);
    const float factor = isEnabled() ? 1.0f : disabledButtonAlpha;
    // Inset by half a pixel so that the one-pixel outline falls on whole pixels; jmax keeps the
    // size from going negative.
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) juce::jmax (getWidth() - 1, 0), (float) juce::jmax (getHeight() - 1, 0));

    if (! textStyle || highlighted)
    {
        g.setColour (withAlphaFactor (fill, factor));
        g.fillRoundedRectangle (r, 4.0f);
    }

    if (! textStyle)
    {
        g.setColour (textColour.withAlpha (0.22f * factor));
        g.drawRoundedRectangle (r, 4.0f, 1.0f);
    }

    if (hasKeyboardFocus (false))
    {
        g.setColour (findColour (juce::TextButton::buttonOnColourId));
        g.drawRoundedRectangle ({ 2.0f, 2.0f, (float) juce::jmax (getWidth() - 4, 0), (float) juce::jmax (getHeight() - 4, 0) }, 3.0f, 1.0f);
    }

    const auto ink = primary ? (fill.getPerceivedBrightness() >= 0.5f ? juce::Colours::black : juce::Colours::white) : textColour;
    g.setColour (withAlphaFactor (ink, factor));
    g.setFont (juce::Font (14.0f, juce::Font::plain));
    g.drawFittedText (getButtonText(), 5, 2, juce::jmax (getWidth() - 10, 0), juce::jmax (getHeight() - 4, 0),
                      juce::Justification::centred, 1);
}

void MappingDialogLabel::configure (const juce::String& text, float fontHeight)
{
    setText (text, juce::dontSendNotification);
    setFont (juce::Font (fontHeight, juce::Font::plain));
    setInterceptsMouseClicks (false, false);
}

void MappingDialogLabel::paint (juce::Graphics& g)
{
    const auto colour = findColour (juce::Label::textColourId);
    g.setColour (colour.withMultipliedAlpha (isEnabled() ? 1.0f : disabledLabelAlpha));
    g.setFont (getFont());
    g.drawFittedText (getText(), 5, 0, juce::jmax (getWidth() - 10, 0), getHeight(), getJustificationType(), 2);
}

void ScopedQuestion::show (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                           const juce::String& firstButton, const juce::String& secondButton,
                           juce::Component* associated, std::function<void (int)> callback)
{
    close();
    window = std::make_unique<juce::AlertWindow> (title, message, icon, associated);
    window->addButton (firstButton, 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton (secondButton, 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // JUCE delivers a modal result later through the message loop, when the window may be gone;
    // the pointer is then null and the callback is skipped. The final false leaves deletion to the
    // unique_ptr.
    juce::Component::SafePointer<juce::AlertWindow> shown (window.get());
    window->enterModalState (true, juce::ModalCallbackFunction::create ([shown, callback] (int result)
    {
        if (shown != nullptr && callback)
            callback (result);
    }), false);
}

void ScopedQuestion::close()
{
    if (window != nullptr)
    {
        // Closed without an answer: the callback must not run.
        auto closing = std::move (window);
        // The window dies at the end of this block, before the -1 is delivered, which nulls the
        // pointer captured in show. Since it was moved out first, isOpen already reports false
        // here.
        closing->exitModalState (-1);
    }
}
} // namespace DrumMidi
