#pragma once

#include "Model/NoteEventList.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Velocity byte of a note-on: 0..1 scaled to 127 (ties to even), kept at 1..127 so that no note-on turns
    into a note-off. */
int midiVelocityByte (float velocity) noexcept;

/** The notes as note-on and note-off pairs on one channel, times in seconds: note numbers clamped to
    0..127, velocities scaled to 1..127, no event before 0 and no note-off before its note-on. */
juce::MidiMessageSequence notesToMidiSequence (const NoteEventList* notes, int channel = 1);
