#pragma once

#include "Playback/RealtimeMidiMessageCollector.h"

/** A juce::Synthesiser whose lock its owner can try before rendering (JUCE keeps the lock protected). */
class NonBlockingRenderSynthesiser final : public juce::Synthesiser
{
public:
    const juce::CriticalSection& getRenderLock() const noexcept { return lock; }
};

/** A sampler as an audio source: its own block method plays what its collector hears. Owners that have
    their own MIDI drive `synthesiser` directly (its renderNextBlock and allNotesOff take its lock). */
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

    float gain = 1.0f;
    float level = 1.0f;
    /** The prepared rate in whole hertz; 0 until prepared. */
    int sampleRate = 0;
    juce::MidiKeyboardState* const keyboard;
    RealtimeMidiMessageCollector collector;
    juce::MidiBuffer blockMidi;
    NonBlockingRenderSynthesiser synthesiser;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthBase)
};
