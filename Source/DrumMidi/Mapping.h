#pragma once

#include <array>
#include <string>
#include <vector>

namespace DrumMidi
{
/** Number of drum classes that drum analysis produces. */
constexpr int numDrumClasses = 9;

/** The class keys in the fixed class order that indexes Mapping::notes (also the keys of preset files). */
extern const std::array<const char*, numDrumClasses> drumClassKeys;

/** The General MIDI note of each class (the notes drum analysis writes). */
extern const std::array<int, numDrumClasses> generalMidiNotes;

/** Largest revision a mapping can hold. */
constexpr int maxRevision = 2147483647;

constexpr const char* generalMidiId = "builtin.general-midi";
constexpr const char* userIdPrefix = "user.";

/** One drum mapping: which MIDI note each drum class is written as. A plain value. */
struct Mapping
{
    std::string id;
    std::string name;
    std::array<int, numDrumClasses> notes = generalMidiNotes;
    bool builtIn = false;
    int revision = 1;
    std::string sourcePresetId;
    std::string description;
};

/** The eight built-in mappings in display order; the same object on every call (built once, thread-safe). */
const std::vector<Mapping>& BuiltInPresets();

/** A fresh record as readers fill it: empty strings, General MIDI notes, not built-in, revision 1. */
Mapping makeEmptyMapping();

/** A new user id: "user." followed by the 32 lower-case hex digits of a new random version-4 UUID. */
std::string makeNewUserId();
} // namespace DrumMidi
