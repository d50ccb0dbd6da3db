#include "Playback/CorvelMidiAudition.h"

namespace
{
    /** Room for a block's keyboard events, so an ordinary block does not allocate. */
    constexpr size_t reservedMidiBytes = 3080;
} // namespace

CorvelMidiAudition::CorvelMidiAudition (juce::MidiKeyboardState& keyboardState, juce::AudioFormatManager* formatManager)
    : keyboard (keyboardState), synth (nullptr, formatManager)
{
}

void CorvelMidiAudition::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    synth.loadSamples ("piano", getSampleZones ("piano"));
    synth.prepareToPlay (samplesPerBlockExpected, sampleRate);
    keyboardMidi.ensureSize (reservedMidiBytes);
    blockMidi.ensureSize (reservedMidiBytes);
    synth.allNotesOff();
}

void CorvelMidiAudition::releaseResources()
{
    synth.allNotesOff();
    synth.releaseResources();
}

void CorvelMidiAudition::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    info.clearActiveBufferRegion();
    if (info.numSamples <= 0)
        return;

    keyboardMidi.clear();
    blockMidi.clear();
    keyboard.processNextMidiBuffer (keyboardMidi, info.startSample, info.numSamples, true);

    for (const auto metadata : keyboardMidi)
        blockMidi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);

    synth.renderNextBlock (*info.buffer, blockMidi, info.startSample, info.numSamples);
}
