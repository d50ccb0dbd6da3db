#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The names of every state-tree type and property. They are stored in saved state: never change a text. */
namespace IDs
{
#define CORVEL_DECLARE_ID(name) extern const juce::Identifier name;
CORVEL_DECLARE_ID (pluginState)
CORVEL_DECLARE_ID (ui)
CORVEL_DECLARE_ID (editingTake)
CORVEL_DECLARE_ID (PitchViewer)
CORVEL_DECLARE_ID (MidiEditMode)
CORVEL_DECLARE_ID (PitchGroup)
CORVEL_DECLARE_ID (GroupName)
CORVEL_DECLARE_ID (StemDisplayName)
CORVEL_DECLARE_ID (ShowSpectrogram)
CORVEL_DECLARE_ID (ShowNotes)
CORVEL_DECLARE_ID (ShowMidi)
CORVEL_DECLARE_ID (ShowOnsets)
CORVEL_DECLARE_ID (ShowPitchbends)
CORVEL_DECLARE_ID (PitchAlgoName)
CORVEL_DECLARE_ID (Profile)
CORVEL_DECLARE_ID (NoteStart)
CORVEL_DECLARE_ID (PlayMidi)
CORVEL_DECLARE_ID (MidiVol)
CORVEL_DECLARE_ID (MidiPan)
CORVEL_DECLARE_ID (PlayAudio)
CORVEL_DECLARE_ID (AudioPlayVol)
CORVEL_DECLARE_ID (AudioPlayPan)
CORVEL_DECLARE_ID (NotesEdited)
CORVEL_DECLARE_ID (ReanalysisOwed)
CORVEL_DECLARE_ID (MultiMidiTrackPlayer)
#undef CORVEL_DECLARE_ID
} // namespace IDs
