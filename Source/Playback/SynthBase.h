#pragma once

#include "Playback/RealtimeMidiMessageCollector.h"

#include <atomic>

/** A juce::Synthesiser whose lock its owner can try before rendering (JUCE keeps the lock protected), and
    whose note stealing takes no lock of its own. */
class NonBlockingRenderSynthesiser final : public juce::Synthesiser
{
public:
    const juce::CriticalSection& getRenderLock() const noexcept { return lock; }

protected:
    /** JUCE's choice of voice, without the extra lock JUCE takes for its scratch list: it runs within noteOn,
        under the render lock, so a block that holds that lock takes no other. */
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int midiChannel,
                                              int midiNoteNumber) const override;
};

/** A sampler as an audio source: its own block method plays what its collector hears. Owners with MIDI of
    their own render through renderNextBlock instead.

    Threads: the collector is fed on the message thread and read by getNextAudioBlock on the audio thread;
    the synthesiser (voices and sounds) changes only under its lock, which the block methods take; gain and
    level may be set from any thread. */
class SynthBase : public juce::AudioSource
{
public:
    /** keyboard may be null; the collector then hears no keyboard. */
    explicit SynthBase (juce::MidiKeyboardState* keyboard);
    ~SynthBase() override;

    /** Message thread (or wherever the host prepares): sets the rates and reserves the block's MIDI. */
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;

    /** Audio thread: plays the collector's MIDI into info's region, scaled by gain x level. Only tries the
        synthesiser's lock: when it is busy the region stays silent. Never allocates once prepared. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    /** Audio thread, for owners with MIDI of their own (the collector is not read, gain and level do not
        apply): renders `midi` into the region. Waits for the synthesiser's lock, which only sound loading
        holds for long. With numSamples 0 it only applies the events. */
    void renderNextBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int startSample, int numSamples);

    /** Audio thread, for owners that render through renderNextBlock and do not prepare the sampler again: it plays at
        `rate` from now on. Takes the synthesiser's lock (the caller may hold it already); allocates nothing. */
    void setRenderRate (double rate);

    /** Any thread: silences every voice at once. Waits for the synthesiser's lock. */
    void allNotesOff();

    /** Message thread: the queues through which the keyboard and MIDI input reach getNextAudioBlock. */
    RealtimeMidiMessageCollector& getCollector() noexcept { return collector; }
    /** The events the last getNextAudioBlock played (read on the audio thread, or after it). */
    const juce::MidiBuffer& getLastBlockMidi() const noexcept { return blockMidi; }

    /** Any thread: getNextAudioBlock scales its output by gain x level. */
    void setGain (float newGain) noexcept { gain.store (newGain); }
    void setLevel (float newLevel) noexcept { level.store (newLevel); }

    /** The synthesiser for looking at its voices and sounds; changes go through this class. */
    const NonBlockingRenderSynthesiser& getSynthesiser() const noexcept { return synthesiser; }

    /** The prepared rate in whole hertz; 0 until prepared. */
    int getSampleRate() const noexcept { return sampleRate.load(); }

protected:
    /** Derived samplers add voices and sounds here (message thread; JUCE takes the lock for sounds). */
    juce::Synthesiser& synthesiserForSetup() noexcept { return synthesiser; }

private:
    std::atomic<float> gain { 1.0f };
    std::atomic<float> level { 1.0f };
    std::atomic<int> sampleRate { 0 };
    RealtimeMidiMessageCollector collector;  // fed on the message thread, drained by getNextAudioBlock
    juce::MidiBuffer blockMidi;              // getNextAudioBlock only
    NonBlockingRenderSynthesiser synthesiser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthBase)
};
