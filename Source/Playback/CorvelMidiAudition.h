#pragma once

#include "Playback/BvSynth.h"
#include "Playback/RealtimeMidiMessageCollector.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/** Makes the keys pressed on the editor's keyboard state audible through a piano sampler of its own. An
    audio source that the renderers add to every output block.

    Threads: the keyboard's notes reach the audition through a wait-free queue, filled by whichever thread
    plays the keyboard (under the keyboard's own lock, so one at a time) and emptied by getNextAudioBlock on
    the audio thread, which never takes the keyboard's lock and only tries the synthesiser's. */
class CorvelMidiAudition final : public juce::AudioSource,
                                 private juce::MidiKeyboardState::Listener
{
public:
    /** keyboard is shared with the editor and must outlive the audition; formatManager is the mode's
        synth factory's. */
    CorvelMidiAudition (juce::MidiKeyboardState& keyboard, juce::AudioFormatManager* formatManager);

    using SoundLoader = BvSynth::SoundLoader;
    /** Plays the sounds `loader` gives instead of the piano set's (tests). */
    CorvelMidiAudition (juce::MidiKeyboardState& keyboard, juce::AudioFormatManager* formatManager, SoundLoader loader);

    /** Never waits for a load that runs: it ends on its own and its sounds are dropped. */
    ~CorvelMidiAudition() override;

    /** Starts loading the piano set on first use, on a thread of its own (the audition stays silent until the
        sounds are in), reserves the MIDI buffer, drops keys not yet heard and stops every voice. Never waits for
        the sounds. */
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    /** True once the piano set's sounds are in. Any thread. */
    bool hasSounds() const noexcept;
    /** Stops every voice. */
    void releaseResources() override;
    /** Audio thread: writes the keyboard's notes of this block into info's region (which it clears first).
        Never waits: while the synthesiser's sounds are being loaded the region stays silent and the notes
        wait for the next block. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    /** Audio thread: adds this block of the audition to the first `numChannels` channels of `buffer` (at most 2). It
        is rendered in parts through a buffer made with the audition, so that no block size has the host's thread
        make one when it prepares. */
    void addNextBlock (juce::AudioBuffer<float>& buffer, int numChannels) noexcept;

    /** Any thread, the audio thread included: the next block silences every voice before its notes (a busy
        synthesiser only delays it). */
    void stopAllVoices() noexcept { silenceRequested.store (true); }

    BvSynth& getSynth() noexcept { return synth; }

private:
    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void queueNote (bool isOn, int midiChannel, int midiNoteNumber, float velocity) noexcept;

    juce::MidiKeyboardState& keyboard;
    BvSynth synth;
    SoundLoader soundLoader;
    RealtimeMidiMessageCollector::Queue keyboardNotes;
    std::atomic<bool> keyboardOverflow { false };
    std::atomic<bool> silenceRequested { false };
    juce::MidiBuffer blockMidi;
    juce::AudioBuffer<float> partBuffer;       ///< made with the audition, never resized

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelMidiAudition)
};
