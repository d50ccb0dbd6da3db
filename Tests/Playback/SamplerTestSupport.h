#pragma once

#include "Playback/BvSynth.h"
#include "Playback/HvrxSamplerVoice.h"
#include <memory>
#include <vector>

namespace samplertest
{
/** A format manager with JUCE's basic formats, as the global state registers them. */
inline juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager manager;
    if (manager.getNumKnownFormats() == 0)
        manager.registerBasicFormats();
    return manager;
}

/** A prepared sampler with the piano set (or the named set). */
inline std::unique_ptr<BvSynth> makeSynth (double rate = 44100.0, const juce::String& set = "piano")
{
    auto synth = std::make_unique<BvSynth> (nullptr, &formats());
    synth->loadSamples (set, getSampleZones (set));
    synth->prepareToPlay (512, rate);
    return synth;
}

inline juce::MidiMessage on (int note, float velocity = 1.0f, int channel = 1)
{
    return juce::MidiMessage::noteOn (channel, note, velocity);
}

inline juce::MidiMessage off (int note, int channel = 1)
{
    return juce::MidiMessage::noteOff (channel, note);
}

/** Renders numSamples into a fresh buffer with the given events (sample position, message). */
inline juce::AudioBuffer<float> render (BvSynth& synth, int numSamples,
                                        std::vector<std::pair<int, juce::MidiMessage>> events = {}, int channels = 2)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    buffer.clear();
    juce::MidiBuffer midi;
    for (auto& [pos, m] : events)
        midi.addEvent (m, pos);
    synth.renderNextBlock (buffer, midi, 0, numSamples);
    return buffer;
}

/** Starts a note at once, as a note-on at the start of a block of no samples. */
inline void startNote (BvSynth& synth, int note, float velocity = 1.0f)
{
    juce::AudioBuffer<float> none (2, 1);
    juce::MidiBuffer midi;
    midi.addEvent (on (note, velocity), 0);
    synth.renderNextBlock (none, midi, 0, 0);
}

inline std::vector<HvrxSamplerVoice*> activeVoices (BvSynth& synth)
{
    std::vector<HvrxSamplerVoice*> voices;
    for (int i = 0; i < synth.getSynthesiser().getNumVoices(); ++i)
        if (auto* v = dynamic_cast<HvrxSamplerVoice*> (synth.getSynthesiser().getVoice (i)); v != nullptr && v->isVoiceActive())
            voices.push_back (v);
    return voices;
}

inline HvrxSamplerVoice* voicePlaying (BvSynth& synth, int note)
{
    for (auto* v : activeVoices (synth))
        if (v->getCurrentlyPlayingNote() == note)
            return v;
    return nullptr;
}

inline float peak (const juce::AudioBuffer<float>& b, int start = 0, int num = -1)
{
    if (num < 0)
        num = b.getNumSamples() - start;
    float p = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        p = juce::jmax (p, b.getMagnitude (c, start, num));
    return p;
}

/** Writes a 16-bit WAV of a constant value. */
inline void writeWav (const juce::File& file, float value, int numSamples, int channels = 2, double rate = 44100.0)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned int) channels, 16, {}, 0));
    if (writer == nullptr)
        return;
    juce::AudioBuffer<float> buffer (channels, numSamples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, numSamples);
    writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
}

/** The sounds the sampler holds, in its order. */
inline std::vector<juce::SynthesiserSound*> sounds (BvSynth& synth)
{
    std::vector<juce::SynthesiserSound*> result;
    for (int i = 0; i < synth.getSynthesiser().getNumSounds(); ++i)
        result.push_back (synth.getSynthesiser().getSound (i).get());
    return result;
}
} // namespace samplertest
