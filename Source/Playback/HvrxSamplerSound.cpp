/*
 * Decodes the start of a recording into memory once and answers which notes it plays; an unusable
 * reader leaves the data pointer null.
 */
#include "Playback/HvrxSamplerSound.h"

HvrxSamplerSound::HvrxSamplerSound (const juce::String& soundName, juce::AudioFormatReader& reader,
                                    const juce::BigInteger& notes, int root, double attackSeconds,
                                    double releaseSeconds)
    : name (soundName), sourceSampleRate (reader.sampleRate), midiNotes (notes), rootNote (root)
{
    if (sourceSampleRate > 0.0 && reader.lengthInSamples > 0)
    {
        // At 44100 Hz the cap is 441000 samples; a shorter recording keeps its own length.
        length = (int) juce::jmin ((juce::int64) (sourceSampleRate * maxSeconds), reader.lengthInSamples);
        const int channels = juce::jmin (2, (int) reader.numChannels);
        data = std::make_shared<juce::AudioBuffer<float>> (channels, length + guardSamples);
        data->clear();
        reader.read (data.get(), 0, length + guardSamples, 0, true, true);

        // Decay and sustain keep their defaults of 0 and 1.
        envelope.attack = (float) attackSeconds;
        envelope.release = (float) releaseSeconds;
    }
}

bool HvrxSamplerSound::appliesToNote (int midiNoteNumber)
{
    // An empty note set has highest bit -1, so it accepts nothing.
    return midiNoteNumber >= 0 && midiNoteNumber <= midiNotes.getHighestBit() && midiNotes[midiNoteNumber];
}

bool HvrxSamplerSound::appliesToChannel (int)
{
    return true;
}
