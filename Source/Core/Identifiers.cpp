/*
 * Defines the identifiers of the state tree, each from one macro line that uses the variable's
 * name as its text too, so renaming one also changes the text found in saved state.
 */
#include "Core/Identifiers.h"

namespace IDs
{
// The # operator makes the text: PlayMidi becomes an Identifier holding "PlayMidi".
#define CORVEL_DEFINE_ID(name) const juce::Identifier name (#name);
CORVEL_DEFINE_ID (pluginState)
CORVEL_DEFINE_ID (ui)
CORVEL_DEFINE_ID (editingTake)
CORVEL_DEFINE_ID (PitchViewer)
CORVEL_DEFINE_ID (MidiEditMode)
CORVEL_DEFINE_ID (PitchGroup)
CORVEL_DEFINE_ID (GroupName)
CORVEL_DEFINE_ID (StemDisplayName)
CORVEL_DEFINE_ID (ShowSpectrogram)
CORVEL_DEFINE_ID (ShowNotes)
CORVEL_DEFINE_ID (ShowMidi)
CORVEL_DEFINE_ID (ShowOnsets)
CORVEL_DEFINE_ID (ShowPitchbends)
CORVEL_DEFINE_ID (PitchAlgoName)
CORVEL_DEFINE_ID (Profile)
CORVEL_DEFINE_ID (NoteStart)
CORVEL_DEFINE_ID (PlayMidi)
CORVEL_DEFINE_ID (MidiVol)
CORVEL_DEFINE_ID (MidiPan)
CORVEL_DEFINE_ID (PlayAudio)
CORVEL_DEFINE_ID (AudioPlayVol)
CORVEL_DEFINE_ID (AudioPlayPan)
CORVEL_DEFINE_ID (NotesEdited)
CORVEL_DEFINE_ID (ReanalysisOwed)
CORVEL_DEFINE_ID (MultiMidiTrackPlayer)
#undef CORVEL_DEFINE_ID
} // namespace IDs
