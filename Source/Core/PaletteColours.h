#pragma once

#include <juce_graphics/juce_graphics.h>

/** The look and feel's palette colours that engine code needs by id (the look and feel reads the same table). */
namespace corvel::palette
{
/** Accent: the default colour of a new track. */
constexpr int defaultTrackColourId = 0x2340004;

/** The palette colour of an id; opaque black for an id the palette lacks. */
inline juce::Colour find (int colourId)
{
    struct Entry
    {
        int id;
        juce::uint32 argb;
    };

    static constexpr Entry entries[] = { { 0x2340001, 0xff232629 }, { 0x2340002, 0xff292d30 },
                                         { defaultTrackColourId, 0xffceaf5a }, { 0x234000b, 0xffd5dad8 },
                                         { 0x2340012, 0xffceaf5a }, { 0x2340017, 0xff42484c } };

    for (const auto& entry : entries)
        if (entry.id == colourId)
            return juce::Colour (entry.argb);

    return juce::Colours::black;
}

inline juce::Colour defaultTrackColour() { return find (defaultTrackColourId); }
} // namespace corvel::palette
