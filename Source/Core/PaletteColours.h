#pragma once

#include <juce_graphics/juce_graphics.h>

/** The palette: 26 consecutive colour ids with fixed colours. The look and feel installs them; engine code
    that needs a palette colour by id (a new track's colour) reads the same table. */
namespace corvel::palette
{
constexpr int firstColourId = 0x2340000;
constexpr int size = 26;

/** Index i holds the colour of id firstColourId + i. */
constexpr juce::uint32 argb[size] = {
    0xff191b1d, 0xff232629, 0xff292d30, 0xffe7e9e8, 0xffceaf5a, 0xff191b1d, 0xff303438,
    0xffe7e9e8, 0xffa2aaa9, 0xffceaf5a, 0xff232629, 0xffd5dad8, 0xff292d30, 0xffe7e9e8,
    0xff303438, 0xffe7e9e8, 0xff191b1d, 0xffceaf5a, 0xffceaf5a, 0xff191b1d, 0xffceaf5a,
    0xff232629, 0xffa2aaa9, 0xff42484c, 0xffceaf5a, 0xff879296
};

/** Accent: the default colour of a new track. */
constexpr int defaultTrackColourId = 0x2340004;

/** The palette colour of an id; opaque black for an id the palette lacks. */
inline juce::Colour find (int colourId)
{
    const auto index = colourId - firstColourId;
    return index >= 0 && index < size ? juce::Colour (argb[index]) : juce::Colours::black;
}

inline juce::Colour defaultTrackColour() { return find (defaultTrackColourId); }

/** Text of a warning or of a refused entry in the dialogs (outside the id table). */
inline juce::Colour warningText() { return juce::Colour (0xffff8b83); }
} // namespace corvel::palette
