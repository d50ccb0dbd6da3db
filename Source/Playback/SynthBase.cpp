#include "Playback/SynthBase.h"

namespace
{
    /** Room for both full queues and an All Notes Off per channel, so ordinary blocks do not allocate. */
    constexpr size_t reservedMidiBytes = 24584;
    constexpr int allNotesOffController = 123;
} // namespace

SynthBase::SynthBase (juce::MidiKeyboardState* keyboardState)
    : collector (keyboardState)
{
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

void SynthBase::allNotesOff()
{
    // Channel 0 reaches the voices of every channel.
    synthesiser.allNotesOff (0, false);
}
