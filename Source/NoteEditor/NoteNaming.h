#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** "C4" for 60, "C#4" or "Db4" for 61 (sharps or flats), "" outside 0..127. */
std::string NoteNameOf (int pitch, bool flat);

/** The General MIDI percussion key name of notes 35 to 81, nullptr outside that range. */
const char* GmDrumNameOf (int pitch);

/** The short General MIDI label of notes 35 to 81 ("Kick", "Cl HH"), nullptr outside that range. */
const char* GmDrumShortLabelOf (int pitch);

/** The drum-class name of the nine class notes ("kick" for 36), else the General MIDI name, else "". */
juce::String DrumShortLabelOf (int pitch);

/** The drum-class name of the nine class notes for display ("Kick", "Clsd HH"), "" for other notes. */
juce::String DrumClassDisplayNameOf (int pitch);

/** Whether notes in the named key are spelled with flats ("F", "Bb", "Dm", ...); exact, case-sensitive. */
bool IsFlatKeyName (const std::string& keyName);
