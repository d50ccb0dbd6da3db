/*
 * Turns MIDI note numbers into text from constant tables: pitch names with octave, General MIDI
 * percussion names and short labels, and names for nine drum classes. The General MIDI lookups
 * index by distance from note 35, while the class names are searched by note number.
 * DrumShortLabelOf tries the classes first and falls back on the General MIDI name.
 */
#include "NoteEditor/NoteNaming.h"

#include "Model/KeySignatureNames.h"

#include <iterator>
#include <utility>

namespace
{
constexpr int firstGmDrum = 35, lastGmDrum = 81;

// Entry i names note 35 + i, so order matters: note 42 reads index 7, "Closed Hi Hat".
const char* const gmDrumNames[] {
    "Acoustic Bass Drum", "Bass Drum 1", "Side Stick", "Acoustic Snare", "Hand Clap", "Electric Snare",
    "Low Floor Tom", "Closed Hi Hat", "High Floor Tom", "Pedal Hi-Hat", "Low Tom", "Open Hi-Hat",
    "Low-Mid Tom", "Hi-Mid Tom", "Crash Cymbal 1", "High Tom", "Ride Cymbal 1", "Chinese Cymbal",
    "Ride Bell", "Tambourine", "Splash Cymbal", "Cowbell", "Crash Cymbal 2", "Vibraslap", "Ride Cymbal 2",
    "Hi Bongo", "Low Bongo", "Mute Hi Conga", "Open Hi Conga", "Low Conga", "High Timbale", "Low Timbale",
    "High Agogo", "Low Agogo", "Cabasa", "Maracas", "Short Whistle", "Long Whistle", "Short Guiro",
    "Long Guiro", "Claves", "Hi Wood Block", "Low Wood Block", "Mute Cuica", "Open Cuica", "Mute Triangle",
    "Open Triangle"
};

const char* const gmDrumShortLabels[] {
    "Ac kick", "Kick", "Stick", "Snare", "Clap", "E snare", "Lo flr", "Cl HH", "Hi flr", "Ped HH", "Lo tom",
    "Op HH", "Mid tom", "Hi-mid", "Crash", "Hi tom", "Ride", "China", "R bell", "Tamb", "Splash", "Cowbell",
    "Crash 2", "V-slap", "Ride 2", "Hi bng", "Lo bng", "Mt cng", "Op cng", "Lo cng", "Hi tim", "Lo tim",
    "Hi ago", "Lo ago", "Cabasa", "Maracas", "S whst", "L whst", "S guiro", "L guiro", "Claves", "Hi blk",
    "Lo blk", "Mt cuica", "Op cuica", "Mt tri", "Op tri"
};

// 81 - 35 + 1 = 47 entries. This catches a missing or extra entry in either table, but not two
// swapped ones.
static_assert (std::size (gmDrumNames) == lastGmDrum - firstGmDrum + 1);
static_assert (std::size (gmDrumShortLabels) == lastGmDrum - firstGmDrum + 1);

// Found by linear search, so the order of the pairs is free.
const std::pair<int, const char*> drumClasses[] {
    { 36, "kick" }, { 38, "snare" }, { 42, "clsd HH" }, { 46, "open HH" }, { 43, "low tom" },
    { 47, "mid tom" }, { 50, "high tom" }, { 49, "crash" }, { 51, "ride" }
};
} // namespace

std::string NoteNameOf (int pitch, bool flat)
{
    static const char* const sharpNames[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    static const char* const flatNames[] { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };

    if (pitch < 0 || pitch > 127)
        return {};
    // Integer division gives the octave: 0 becomes "C-1" and 127 becomes "G9" (127 % 12 = 7, 127 /
    // 12 - 1 = 9).
    return std::string ((flat ? flatNames : sharpNames)[pitch % 12]) + std::to_string (pitch / 12 - 1);
}

const char* GmDrumNameOf (int pitch)
{
    if (pitch < firstGmDrum || pitch > lastGmDrum)
        return nullptr;
    return gmDrumNames[pitch - firstGmDrum];
}

const char* GmDrumShortLabelOf (int pitch)
{
    if (pitch < firstGmDrum || pitch > lastGmDrum)
        return nullptr;
    return gmDrumShortLabels[pitch - firstGmDrum];
}

juce::String DrumShortLabelOf (int pitch)
{
    // Class names win over General MIDI ones: 36 gives "kick", not "Bass Drum 1", while 37 falls
    // through to "Side Stick".
    for (auto& [note, name] : drumClasses)
        if (note == pitch)
            return name;
    if (auto* name = GmDrumNameOf (pitch))
        return name;
    return {};
}

juce::String DrumClassDisplayNameOf (int pitch)
{
    for (auto& [note, name] : drumClasses)
        if (note == pitch)
        {
            const auto text = juce::String (name).replaceCharacter ('_', ' ');
            // Raises the first letter only, so the capitals in "open HH" survive as "Open HH".
            return text.substring (0, 1).toUpperCase() + text.substring (1);
        }
    return {};
}

bool IsFlatKeyName (const std::string& keyName)
{
    return KeySignatureNames::lookup (keyName) != 0;
}
