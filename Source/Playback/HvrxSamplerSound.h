#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

/** One decoded recording of a sample set with the notes it plays. Shared between synthesisers through the
    sampler-sound cache; immutable after construction. */
class HvrxSamplerSound final : public juce::SynthesiserSound
{
public:
    /** Decodes at most the first 10 seconds of the reader (at most 2 channels). A reader without samples or
        without a sample rate gives a sound with no data and length 0. */
    HvrxSamplerSound (const juce::String& name, juce::AudioFormatReader& reader, const juce::BigInteger& notes,
                      int rootNote, double attackSeconds, double releaseSeconds);

    bool appliesToNote (int midiNoteNumber) override;
    bool appliesToChannel (int midiChannel) override;

    using Ptr = juce::ReferenceCountedObjectPtr<HvrxSamplerSound>;

    static constexpr double maxSeconds = 10.0;
    /** Samples decoded past the playing length, so interpolation may read one ahead. */
    static constexpr int guardSamples = 4;

    const juce::String name;
    const double sourceSampleRate;
    const juce::BigInteger midiNotes;
    int length = 0;
    const int rootNote;
    juce::ADSR::Parameters envelope { 0.0f, 0.0f, 1.0f, 0.1f };
    std::shared_ptr<juce::AudioBuffer<float>> data;
};
