#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <vector>

/** One zone of a sample set: a recording stretched over an inclusive key range. */
struct SamplerZone
{
    const char* name;          ///< the pitch of the recording, e.g. "F#5"
    const void* data;          ///< a complete audio file in memory; a file path (C string) when size is 0
    std::uint32_t size;        ///< byte size of the in-memory file; 0 means data is a path
    int rootNote;              ///< MIDI note at which the recording plays unshifted
    int lowestNote;            ///< lowest MIDI note the zone plays
    int highestNote;           ///< highest MIDI note the zone plays (inclusive)
    float attackSeconds;
    float releaseSeconds;
};

/** The built-in sample set: four stereo piano recordings, F#5, F#4, F#3, F#2 in that order. Notes 0 to 20
    and 122 to 127 have no zone. Built at library load, never destroyed. */
extern const std::vector<SamplerZone>& builtinSampleZones;

/** The sample set for an instrument name: every name ("piano", "drums", ...) gets the built-in set. */
const std::vector<SamplerZone>& getSampleZones (const juce::String& instrumentName);
