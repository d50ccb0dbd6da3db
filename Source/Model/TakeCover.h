#pragma once

#include "Model/PitchModel.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/**
    Which notes of a track's takes exist where: the one rule that the note window (drawing, mouse, selection),
    the MIDI export and the sampler all follow. Takes of one track may overlap; the newest (later in the track's
    clip list) lies over the older ones, as the top region does in a host. A take lies on top over its stretches:
    its window less every newer window. A note of a take is shown from its start (the take's start when it begins
    before) to its end, cut at the end of the stretch that holds that point; a note whose start lies under a newer
    take (or outside its take) is not shown at all.
*/
namespace takecover
{
/** Stretches of the timeline (seconds), in time order, none empty, none touching another. */
using Stretches = std::vector<juce::Range<double>>;

/** For clip windows given oldest first: each one's window less every newer window, in the same order. An empty
    window (a take not shown) covers nothing. */
std::vector<Stretches> ofWindows (const std::vector<juce::Range<double>>& windowsOldestFirst);

/** The part of a note from start to end (timeline seconds) of a take that starts at takeStart and lies on top over
    `onTop` that is shown, sounds and is exported; empty when none. */
juce::Range<double> shownPart (const Stretches& onTop, double takeStart, double start, double end) noexcept;

/** One take of a track with its notes, where it lies on top. */
struct Take
{
    juce::String clipKey;
    std::shared_ptr<AAudioToPitch::OutputResults> results;   ///< with notes
    Stretches onTop;
};

/** The takes of a track that have notes, oldest first (the track's clip order), with where each lies on top; the
    clips in `hiddenClips` are left out and cover nothing. What the export writes and the sampler plays. */
std::vector<Take> ofTrack (PitchModel& pitchModel, const juce::String& trackKey,
                           const std::vector<juce::String>& hiddenClips = {});

/** Whether a time lies in a stretch. */
bool holds (const Stretches& stretches, double time) noexcept;
} // namespace takecover
