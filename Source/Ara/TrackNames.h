#pragma once

#include "Platform/Ara/AraGlue.h"

#include <juce_core/juce_core.h>

/** Track names of region sequences. The unique track name is the key of the track's pitch-model group and the
    first part of every layer key of the track. Message thread; these update the caches of
    CorvelAraRegionSequence objects. */
namespace corvel::ara
{
/** The fallback base of unnamed tracks: "no name", then "no name 2", "no name 3", ... */
extern const char* const noNameTrack;

/** False for null; true when the host's name without "|" is empty. */
bool isRegionSequenceUnnamed (const araglue::ARARegionSequence* sequence);

/** The sequence's fallback name, given once (the first of "no name", "no name 2", ... that no other
    sequence of the document holds) and kept. "no name" for null or a foreign sequence. */
juce::String getFallbackTrackName (araglue::ARARegionSequence* sequence);

/** The host's name without "|", or the fallback name when that is empty. */
juce::String getTrackBaseName (araglue::ARARegionSequence* sequence);

/** The unique track name the sequence would get with this host name: its base, or, when another sequence's
    cached unique name equals the base ignoring case, base + " [ARA " + identity + "]" (then + 2, 3, ...). */
juce::String makeUniqueTrackName (araglue::ARARegionSequence* sequence, const char* name);

/** The unique track name of the sequence with its host name; refreshes the sequence's cached names. */
juce::String getUniqueTrackName (araglue::ARARegionSequence* sequence);

/** A text without any "|" (the pitch model's track prefix). */
juce::String withoutBars (const juce::String& text);
} // namespace corvel::ara
