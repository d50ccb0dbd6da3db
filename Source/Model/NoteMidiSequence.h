#pragma once

#include "Model/NoteEventList.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Velocity byte of a note-on: 0..1 scaled to 127 (ties to even), kept at 1..127 so that no note-on turns
    into a note-off. */
int midiVelocityByte (float velocity) noexcept;

/** One note bound for a MIDI sequence: channel 1..16, note number 0..127, velocity 1..127. */
struct MidiNote
{
    int channel = 1;
    int note = 0;
    int velocity = 127;
    double start = 0.0, end = 0.0;
};

/** Adds the notes to `sequence` as note-on and note-off pairs, then matches the pairs. A channel's note number
    never sounds twice at once: each note sounds from its start until its own end or until the next note of
    that pitch starts (of notes starting together the longest stays), which then sounds until the later of the two
    ends, so the pitch sounds as long as its notes; an off comes before an on at the same time, and a note that
    would last no time is left out. */
void addMidiNotes (juce::MidiMessageSequence& sequence, std::vector<MidiNote> notes);

/** The notes as note-on and note-off pairs on one channel, times in seconds: note numbers clamped to
    0..127, velocities scaled to 1..127, no event before 0, overlaps resolved as addMidiNotes does. */
juce::MidiMessageSequence notesToMidiSequence (const NoteEventList* notes, int channel = 1);

/** The events of a track in time order at whole ticks, as a MIDI file writer places them, where a note whose on
    and off fall on one tick ends a tick later, or, when its pitch sounds again by then or that tick is beyond
    lastTick, is left out (ons and offs paired per channel and note number in list order): no note of no length is
    written. Note pairs of the result are not matched: it is for writing. */
juce::MidiMessageSequence withEveryNoteOneTickLongAtLeast (const juce::MidiMessageSequence& track, double lastTick);
