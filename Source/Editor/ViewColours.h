#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>

/** Colour steps shared by the workspace views. */
namespace corvel::viewcolours
{
/** Shade factors of the header drawing: the dark edge lines and the foot of the header gradient. */
constexpr float edgeShade = 0.71428573f;
constexpr float gradientFootShade = 0.7692308f;

/** The colour with red, green and blue multiplied by factor; alpha unchanged. */
inline juce::Colour scaleRgb (juce::Colour c, float factor)
{
    return juce::Colour::fromFloatRGBA (c.getFloatRed() * factor, c.getFloatGreen() * factor,
                                        c.getFloatBlue() * factor, c.getFloatAlpha());
}

/** Perceived brightness from 0 to 1 (weights 0.241, 0.691 and 0.068 on the squared channels). */
inline float perceivedBrightness (juce::Colour c)
{
    const auto r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
    return std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
}

/** Text on a block of this colour: black on bright blocks (brightness at least 0.5), else white. */
inline juce::Colour textOn (juce::Colour block)
{
    return perceivedBrightness (block) >= 0.5f ? juce::Colours::black : juce::Colours::white;
}
} // namespace corvel::viewcolours
