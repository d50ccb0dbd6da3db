#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

namespace corvel::waveform::test
{
/** A reader whose sample i of channel c is value (c, i) (0 when value is empty); reads fail while failReads
    is set. largestRead is the most samples one read asked for. */
class SynthReader final : public juce::AudioFormatReader
{
public:
    using Fn = std::function<float (int, juce::int64)>;

    SynthReader (double rate, int channels, juce::int64 length, Fn fn)
        : juce::AudioFormatReader (nullptr, "test"), value (std::move (fn))
    {
        sampleRate = rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = length;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int num) override
    {
        ++reads;
        largestRead = std::max (largestRead.load(), num);
        if (failReads)
            return false;
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
            {
                auto* f = reinterpret_cast<float*> (dest[c]) + offset;
                if (! value)
                    std::fill (f, f + num, 0.0f);
                else
                    for (int i = 0; i < num; ++i)
                        f[i] = start + i < lengthInSamples ? value (c, start + i) : 0.0f;
            }
        return true;
    }

    Fn value;
    std::atomic<bool> failReads { false };
    std::atomic<int> reads { 0 };
    std::atomic<int> largestRead { 0 };
};

/** A deterministic tone: channel 0 at 0.5, channel 1 at 0.25 amplitude. */
inline float tone (int c, juce::int64 i)
{
    return (c == 0 ? 0.5f : 0.25f) * (float) std::sin ((double) i * 0.001);
}
} // namespace corvel::waveform::test
