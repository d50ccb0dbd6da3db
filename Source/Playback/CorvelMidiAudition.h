#pragma once

#include "Playback/BvSynth.h"

/** Makes the keys pressed on the editor's keyboard state audible through a piano sampler of its own. An
    audio source that the renderers add to every output block. */
class CorvelMidiAudition final : public juce::AudioSource
{
public:
    /** keyboard is shared with the editor and must outlive the audition; formatManager is the mode's
        synth factory's. */
    CorvelMidiAudition (juce::MidiKeyboardState& keyboard, juce::AudioFormatManager* formatManager);

    /** Loads the piano set on first use (may decode), reserves the MIDI buffers and stops every voice. */
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    /** Stops every voice. */
    void releaseResources() override;
    /** Audio thread: writes the keyboard's notes of this block into info's region (which it clears first).
        Waits for the synthesiser's lock only while its sounds are being loaded. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    BvSynth& getSynth() noexcept { return synth; }

private:
    juce::MidiKeyboardState& keyboard;
    BvSynth synth;
    juce::MidiBuffer keyboardMidi;
    juce::MidiBuffer blockMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelMidiAudition)
};
