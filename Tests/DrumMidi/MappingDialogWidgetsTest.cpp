/*
 * Renders dialog buttons into an image and reads one pixel to check how opaque their fill is, and
 * asks a primary button for its colours directly. No window is needed, as the snapshot is painted
 * off screen.
 */
#include "DrumMidi/MappingDialogWidgets.h"

#include <gtest/gtest.h>

using DrumMidi::MappingDialogButton;

namespace
{
/** The alpha the button draws at a point of its fill, away from text and outline. */
int fillAlpha (MappingDialogButton& b)
{
    const auto image = b.createComponentSnapshot (b.getLocalBounds(), true, 1.0f);
    // An 80 x 30 button is sampled at (4, 15).
    return image.getPixelAt (4, b.getHeight() / 2).getAlpha();
}
} // namespace

TEST (MappingDialogWidgets, ADisabledButtonDrawsItsFillAtReducedAlpha)
{
    MappingDialogButton button ("Save");
    button.setSize (80, 30);
    EXPECT_EQ (fillAlpha (button), 255);

    button.setEnabled (false);
    // 255 x 0.45 is 114.75, which rounds to 115.
    EXPECT_EQ (fillAlpha (button), juce::roundToInt (255 * 0.45f));
}

TEST (MappingDialogWidgets, ATextStyleButtonDrawsNoBackgroundUntilTheMouseIsOverIt)
{
    MappingDialogButton button ("Revert");
    button.setName ("Text");
    button.setSize (80, 30);
    EXPECT_EQ (fillAlpha (button), 0);
}

TEST (MappingDialogWidgets, PrimaryButtonsFillWithTheAccentColour)
{
    MappingDialogButton button ("Save");
    button.setPrimary();
    EXPECT_EQ (button.fillColour (false, false), button.findColour (juce::TextButton::buttonOnColourId));
    EXPECT_LT (button.fillColour (false, true).getBrightness(), button.fillColour (false, false).getBrightness());
}
