#include "Playback/CorvelMidiAudition.h"

namespace
{
    /** Room for a full queue of keyboard notes (a MIDI buffer keeps 6 bytes beside each 3-byte message), so a
        block does not allocate. */
    constexpr size_t reservedMidiBytes = RealtimeMidiMessageCollector::Queue::capacity * 9;
    constexpr int allNotesOffController = 123;
    constexpr const char* auditionSet = "piano";
    // The audition's parts: stereo, as long as the block most hosts prepare.
    constexpr int partChannels = 2;
    constexpr int partSamples = 512;
} // namespace

CorvelMidiAudition::CorvelMidiAudition (juce::MidiKeyboardState& keyboardState, juce::AudioFormatManager* formatManager)
    : CorvelMidiAudition (keyboardState, formatManager,
                          formatManager != nullptr ? BvSynth::builtInSetLoader (auditionSet)
                                                   : SoundLoader ([] { return std::vector<HvrxSamplerSound::Ptr>(); }))
{
}

CorvelMidiAudition::CorvelMidiAudition (juce::MidiKeyboardState& keyboardState, juce::AudioFormatManager* formatManager,
                                        SoundLoader loader)
    : keyboard (keyboardState), synth (nullptr, formatManager), soundLoader (std::move (loader))
{
    // Made with the audition, so that preparing it allocates nothing.
    blockMidi.ensureSize (reservedMidiBytes);
    partBuffer.setSize (partChannels, partSamples);
    keyboard.addListener (this);
}

CorvelMidiAudition::~CorvelMidiAudition()
{
    keyboard.removeListener (this);
}

bool CorvelMidiAudition::hasSounds() const noexcept
{
    return synth.hasSounds();
}

void CorvelMidiAudition::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    synth.loadSamplesInBackground (auditionSet, soundLoader);
    synth.prepareToPlay (samplesPerBlockExpected, sampleRate);
    blockMidi.ensureSize (reservedMidiBytes);
    // The audio thread is not running: the consumer's side may be emptied here.
    keyboardNotes.discardAll();
    keyboardOverflow = false;
    synth.allNotesOff();
}

void CorvelMidiAudition::releaseResources()
{
    synth.allNotesOff();
    synth.releaseResources();
}

void CorvelMidiAudition::queueNote (bool isOn, int midiChannel, int midiNoteNumber, float velocity) noexcept
{
    if (! keyboardNotes.push (RealtimeMidiMessageCollector::makeKeyEntry (isOn, midiChannel, midiNoteNumber, velocity)))
        keyboardOverflow = true;
}

void CorvelMidiAudition::handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity)
{
    queueNote (true, midiChannel, midiNoteNumber, velocity);
}

void CorvelMidiAudition::handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity)
{
    queueNote (false, midiChannel, midiNoteNumber, velocity);
}

void CorvelMidiAudition::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    info.clearActiveBufferRegion();
    if (info.numSamples <= 0)
        return;

    // Sounds being loaded hold the lock: the notes stay queued for a later block.
    const juce::ScopedTryLock tryLock (synth.getSynthesiser().getRenderLock());
    if (! tryLock.isLocked())
        return;

    if (silenceRequested.exchange (false))
        synth.allNotesOff();

    blockMidi.clear();
    if (keyboardOverflow.exchange (false))
    {
        keyboardNotes.discardAll();
        for (int channel = 1; channel <= 16; ++channel)
            blockMidi.addEvent (juce::MidiMessage::controllerEvent (channel, allNotesOffController, 0), info.startSample);
    }
    else
    {
        RealtimeMidiMessageCollector::Entry entry;
        while (keyboardNotes.pop (entry))
            blockMidi.addEvent (entry.bytes, entry.numBytes, info.startSample);
    }

    synth.renderNextBlock (*info.buffer, blockMidi, info.startSample, info.numSamples);
}

void CorvelMidiAudition::addNextBlock (juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (numChannels, buffer.getNumChannels(), partBuffer.getNumChannels());
    for (int done = 0; channels > 0 && done < n;)
    {
        const int length = juce::jmin (partBuffer.getNumSamples(), n - done);
        // A view with the output's channels: the sampler renders for as many as it is given (a view allocates nothing).
        juce::AudioBuffer<float> part (partBuffer.getArrayOfWritePointers(), channels, 0, length);
        getNextAudioBlock (juce::AudioSourceChannelInfo (&part, 0, length));
        for (int ch = 0; ch < channels; ++ch)
            buffer.addFrom (ch, done, part, ch, 0, length);
        done += length;
    }
}
