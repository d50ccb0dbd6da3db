#pragma once

#include <juce_graphics/juce_graphics.h>

namespace testsupport
{
/** What the X server shows in a screen rectangle (every window, the plug-in's own included), or an invalid
    image when there is no display. */
juce::Image grabScreen (juce::Rectangle<int> area);

/** How many pixels of the image lie within `tolerance` of the colour in each of red, green and blue. */
int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance);

/** Moves the real X pointer to a screen point and clicks the left button (xdotool); false when it failed. */
bool clickOnScreen (juce::Point<int> screenPoint);

/** Moves the real X pointer to a screen point without clicking (xdotool); false when it failed. */
bool movePointer (juce::Point<int> screenPoint);
} // namespace testsupport
