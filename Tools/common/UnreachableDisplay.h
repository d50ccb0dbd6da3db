#pragma once

#include <juce_core/juce_core.h>

namespace toolload
{
/** A display name no X server answers: a local socket number with no server behind it, so that JUCE never falls
    back to ":0.0" and reaches a display that happens to be there. */
inline juce::String unreachableDisplay()
{
    for (int n = 32000; n < 33000; ++n)
        if (! juce::File ("/tmp/.X11-unix/X" + juce::String (n)).exists() && ! juce::File ("/tmp/.X" + juce::String (n) + "-lock").exists())
            return "unix:" + juce::String (n);
    return "unix:32767";
}
} // namespace toolload
