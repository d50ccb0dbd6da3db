/*
 * Synthesises a tone one block at a time and streams it through a WAV writer, so memory use stays
 * at one 65536-sample buffer whatever the length.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace toolload
{
/** Writes a mono 16-bit clip of sliding tones, `minutes` long. */
inline bool writeToneClip (const juce::File& file, double rate, int minutes)
{
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream once it exists; until here the unique_ptr frees it if creation
    // fails.
    stream.release();
    juce::AudioBuffer<float> block (1, 65536);
    const auto total = static_cast<juce::int64> (rate * 60.0 * minutes);
    for (juce::int64 done = 0; done < total; done += block.getNumSamples())
    {
        // The last block may be short: one minute at 44100 Hz is 2646000 samples, so 40 full
        // blocks and then 24560.
        const int n = (int) std::min<juce::int64> (block.getNumSamples(), total - done);
        for (int i = 0; i < n; ++i)
        {
            const double t = (double) (done + i) / rate;
            block.setSample (0, i, 0.3f * (float) std::sin (6.283185307179586 * (220.0 + 40.0 * std::fmod (t, 5.0)) * t));
        }
        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return false;
    }
    return true;
}
} // namespace toolload
