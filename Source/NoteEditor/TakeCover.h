#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/**
    Where each clip of a track lies on top. Takes of one track may overlap; the newest (later in the track's clip
    list) lies over the older ones, as the top region does in a host. A clip's notes are drawn, taken by the mouse
    and exported only over its stretches on top, and cut where those end: the window and the export follow this one
    rule.
*/
namespace takecover
{
/** Stretches of the timeline (seconds), in time order, none empty, none touching another. */
using Stretches = std::vector<juce::Range<double>>;

/** For clip windows given oldest first: each one's window less every newer window, in the same order. */
std::vector<Stretches> ofWindows (const std::vector<juce::Range<double>>& windowsOldestFirst);

/** Whether a note from start to end (timeline seconds) reaches into a stretch: overlaps it, as a note in a clip
    overlaps the clip's window. */
bool reaches (const Stretches& stretches, double start, double end) noexcept;
bool reaches (juce::Range<double> stretch, double start, double end) noexcept;

/** Whether a time lies in a stretch. */
bool holds (const Stretches& stretches, double time) noexcept;
} // namespace takecover
