#include "Playback/SynthBase.h"

namespace
{
    /** Room for both full queues and an All Notes Off per channel, so ordinary blocks do not allocate. */
    constexpr size_t reservedMidiBytes = 24584;
    constexpr int allNotesOffController = 123;
} // namespace

juce::SynthesiserVoice* NonBlockingRenderSynthesiser::findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int,
                                                                        int midiNoteNumber) const
{
    // The lowest and highest notes not yet released are protected, unless nothing else is left.
    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;
    for (auto* voice : voices)
    {
        if (! voice->canPlaySound (soundToPlay) || voice->isPlayingButReleased())
            continue;
        const int note = voice->getCurrentlyPlayingNote();
        if (low == nullptr || note < low->getCurrentlyPlayingNote())
            low = voice;
        if (top == nullptr || note > top->getCurrentlyPlayingNote())
            top = voice;
    }
    if (top == low)
        top = nullptr;

    // The voice started first among those that can play the sound and pass the test.
    const auto oldest = [&] (auto&& passes) -> juce::SynthesiserVoice*
    {
        juce::SynthesiserVoice* found = nullptr;
        for (auto* voice : voices)
            if (voice->canPlaySound (soundToPlay) && passes (*voice) && (found == nullptr || voice->wasStartedBefore (*found)))
                found = voice;
        return found;
    };
    const auto unprotected = [&] (const juce::SynthesiserVoice& v) { return &v != low && &v != top; };

    if (auto* voice = oldest ([&] (const juce::SynthesiserVoice& v) { return v.getCurrentlyPlayingNote() == midiNoteNumber; }))
        return voice;
    if (auto* voice = oldest ([&] (const juce::SynthesiserVoice& v) { return unprotected (v) && v.isPlayingButReleased(); }))
        return voice;
    if (auto* voice = oldest ([&] (const juce::SynthesiserVoice& v) { return unprotected (v) && ! v.isKeyDown(); }))
        return voice;
    if (auto* voice = oldest (unprotected))
        return voice;
    return top != nullptr ? top : low;
}

//==============================================================================
SynthBase::SynthBase (juce::MidiKeyboardState* keyboardState)
    : collector (keyboardState)
{
    // Made with the synth, so that preparing it allocates nothing.
    blockMidi.ensureSize (reservedMidiBytes);
}

SynthBase::~SynthBase() = default;

void SynthBase::prepareToPlay (int, double rate)
{
    sampleRate = (int) rate;
    collector.reset (rate);
    blockMidi.ensureSize (reservedMidiBytes);
    synthesiser.setCurrentPlaybackSampleRate (rate);
}

void SynthBase::releaseResources() {}

void SynthBase::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    info.clearActiveBufferRegion();

    const juce::ScopedTryLock tryLock (synthesiser.getRenderLock());
    if (! tryLock.isLocked())
        return;

    blockMidi.clear();

    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto previousSeconds = collector.lastCallbackTime * 0.001;
    const int sourceSamples = juce::jmax (1, juce::roundToInt ((now - collector.lastCallbackTime) * 0.001 * collector.sampleRate));
    collector.lastCallbackTime = now;

    if (collector.synthOverflow.exchange (false))
    {
        collector.keyboardToSynth.discardAll();
        collector.inputToSynth.discardAll();
        for (int channel = 1; channel <= 16; ++channel)
            blockMidi.addEvent (juce::MidiMessage::controllerEvent (channel, allNotesOffController, 0), 0);
    }
    else
    {
        collector.removeNextBlockOfMessages (collector.keyboardToSynth, blockMidi, info.numSamples, previousSeconds, sourceSamples);
        collector.removeNextBlockOfMessages (collector.inputToSynth, blockMidi, info.numSamples, previousSeconds, sourceSamples);
    }

    // The collector times its events from the region's first sample, so render into a view of the region
    // (a view of at most 32 channels does not allocate).
    auto& buffer = *info.buffer;
    juce::AudioBuffer<float> region (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), info.startSample, info.numSamples);
    synthesiser.renderNextBlock (region, blockMidi, 0, info.numSamples);

    if (! region.hasBeenCleared())
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.applyGain (c, info.startSample, info.numSamples, gain.load() * level.load());
}

void SynthBase::renderNextBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int startSample, int numSamples)
{
    synthesiser.renderNextBlock (buffer, midi, startSample, numSamples);
}

void SynthBase::setRenderRate (double rate)
{
    sampleRate = (int) rate;
    synthesiser.setCurrentPlaybackSampleRate (rate);
}

void SynthBase::allNotesOff()
{
    // Channel 0 reaches the voices of every channel.
    synthesiser.allNotesOff (0, false);
}
