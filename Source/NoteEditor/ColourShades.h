#pragma once

#include <juce_graphics/juce_graphics.h>

/** Each of red, green and blue becomes 255 - (255 - c) x factor (towards white as factor falls); alpha kept. */
inline juce::Colour liftedTowardsWhite (juce::Colour c, float factor)
{
    auto lift = [factor] (juce::uint8 v) { return (juce::uint8) juce::roundToInt (255.0f - (255.0f - v) * factor); };
    return juce::Colour (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()), c.getAlpha());
}

/** Each of red, green and blue multiplied by factor; alpha kept. */
inline juce::Colour scaledChannels (juce::Colour c, float factor)
{
    auto scale = [factor] (juce::uint8 v) { return (juce::uint8) juce::roundToInt (v * factor); };
    return juce::Colour (scale (c.getRed()), scale (c.getGreen()), scale (c.getBlue()), c.getAlpha());
}
