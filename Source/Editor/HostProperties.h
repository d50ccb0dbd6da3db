#pragma once

#include "Platform/Ara/AraTypes.h"

#include <juce_graphics/juce_graphics.h>

#include <cstring>

/** Reading and comparing the optional names and colours that the ARA host gives its objects. */
namespace corvel::hostprops
{
/** A host colour (red, green, blue floats) as an opaque colour; fallback when the host gave none. */
inline juce::Colour colourOr (const araglue::Color* color, juce::Colour fallback)
{
    return color != nullptr ? juce::Colour::fromFloatRGBA (color->r, color->g, color->b, 1.0f) : fallback;
}

/** True when one colour is given and the other not, or both are given and differ. */
inline bool coloursDiffer (const araglue::Color* a, const araglue::Color* b)
{
    if ((a == nullptr) != (b == nullptr))
        return true;
    return a != nullptr && (a->r != b->r || a->g != b->g || a->b != b->b);
}

/** True when one text is given and the other not, or both are given and differ. */
inline bool textsDiffer (const char* a, const char* b)
{
    if ((a == nullptr) != (b == nullptr))
        return true;
    return a != nullptr && std::strcmp (a, b) != 0;
}

/** The field of host properties that the host's struct size covers, else null. */
template <typename Props, typename Field>
Field fieldOrNull (const Props& props, Field Props::*member)
{
    return araglue::implementsField (props, member) ? props.*member : nullptr;
}
} // namespace corvel::hostprops
