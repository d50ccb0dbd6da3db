/*
 * Holds the table of built-in drum mappings and makes the starting values for others. Keys and
 * notes are tied together by position alone, so the order of drumClassKeys governs each note list
 * here. The presets are built on the first call of BuiltInPresets and handed out by const
 * reference; a caller that wants to change one has to copy it.
 */
#include "DrumMidi/Mapping.h"

#include <juce_core/juce_core.h>

namespace DrumMidi
{
const std::array<const char*, numDrumClasses> drumClassKeys {
    "kick", "snare", "closed_hi_hat", "open_hi_hat", "low_tom", "mid_tom", "high_tom", "crash", "ride"
};

// Index 3 is open_hi_hat in drumClassKeys and so 46 here; reordering one array without the other
// would send classes to wrong notes.
const std::array<int, numDrumClasses> generalMidiNotes { 36, 38, 42, 46, 43, 47, 50, 49, 51 };

namespace
{
    // sourcePresetId is not set and stays empty.
    Mapping builtIn (const char* id, const char* name, std::array<int, numDrumClasses> notes, const char* description)
    {
        Mapping m;
        m.id = id;
        m.name = name;
        m.notes = notes;
        m.builtIn = true;
        m.revision = 1;
        m.description = description;
        return m;
    }
} // namespace

const std::vector<Mapping>& BuiltInPresets()
{
    // In the BFD3 row the fourth number, 34, is the open hi-hat and the eighth, 72, the crash. A
    // row with fewer than nine numbers would still compile, its missing notes becoming 0. The
    // Abbey Road name is split into two literals because a hex escape takes in all hex digits that
    // follow it, and would swallow the 80.
    static const std::vector<Mapping> presets {
        builtIn (generalMidiId, "General MIDI", generalMidiNotes, "Original nine-class GM mapping."),
        builtIn ("builtin.bfd3", "BFD3", { 24, 26, 30, 34, 31, 35, 38, 72, 60 },
                 "BFD3: closed/open hi-hat tip, Floor/Mid/High Tom hits, Crash 1 hit and Ride 1 bow."),
        builtIn ("builtin.superior-drummer-3", "Superior Drummer 3", { 36, 38, 42, 46, 43, 47, 48, 49, 51 },
                 "Toontrack standard mapping: Floor Tom 1, Rack Toms 2/1, Cymbal 2 crash and ride bow tip. "
                 "Library-specific or e-drum remaps may differ."),
        builtIn ("builtin.addictive-drums-2", "Addictive Drums 2", { 36, 38, 49, 57, 65, 69, 71, 77, 60 },
                 "AD2 Standard keymap, sticks: closed hi-hat 1 tip, open D, Tom 4/2/1 open hits, Cymbal 1 hit and "
                 "Ride 1 tip. Not the GM input preset."),
        builtIn ("builtin.ezdrummer-3", "EZdrummer 3", { 36, 38, 42, 46, 43, 47, 48, 49, 51 },
                 "EZdrummer 3 standard mapping: closed tip/open edge 2 hi-hat, Floor Tom 1, Rack Toms 2/1, Crash 2 "
                 "and ride bow tip. Custom input maps may differ."),
        builtIn ("builtin.abbey-road-50s-80s", "Abbey Road 50s\xe2\x80\x93" "80s", { 36, 38, 42, 78, 41, 45, 47, 55, 51 },
                 "Native Instruments Abbey Road Drum VSTi 50s, 60s, 70s and 80s; closed hi-hat, primary crash and "
                 "ride bow."),
        builtIn ("builtin.ssd55", "SSD5.5", { 36, 38, 42, 71, 41, 47, 48, 55, 51 },
                 "Qualified acoustic kits; electronic templates without all nine classes are excluded."),
        builtIn ("builtin.modo-drum", "MODO DRUM", generalMidiNotes, ""),
    };
    return presets;
}

Mapping makeEmptyMapping()
{
    // The values come from Mapping's member initialisers, so a change there also changes what this
    // returns.
    return {};
}

// The built-in ids start with "builtin.", so an id made here cannot equal one of them.
std::string makeNewUserId()
{
    // juce::Uuid is a random version-4 UUID; toString() gives its 16 bytes as 32 lower-case hex digits.
    return userIdPrefix + juce::Uuid().toString().toStdString();
}
} // namespace DrumMidi
