// Resampling: the worst seek of the playback resampler (seekOutput and the first 64-sample block after it,
// which primes the converter), as a share of that block's duration, for a common rate pair and for one whose
// reduced rate fraction has a large denominator.
#include <benchmark/benchmark.h>

#include "Playback/SpeexResamplingSource.h"

#include <cmath>

namespace
{
/** A source of a steady tone, so the converter works on real samples. */
struct ToneSource final : juce::AudioSource
{
    explicit ToneSource (double rateIn) : rate (rateIn) {}
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        for (int i = 0; i < info.numSamples; ++i)
        {
            const auto v = static_cast<float> (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * static_cast<double> (position + i) / rate));
            for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
                info.buffer->setSample (ch, info.startSample + i, v);
        }
        position += info.numSamples;
    }
    double rate;
    juce::int64 position = 0;
};
} // namespace

static void BM_ResamplerWorstSeek (benchmark::State& state)
{
    constexpr double sourceRate = 44100.0;
    const double targetRate = static_cast<double> (state.range (0));
    constexpr int blockSize = 64;
    auto* tone = new ToneSource (sourceRate);
    SpeexResamplingSource resampler (tone, true, 2, sourceRate, targetRate, 4);
    resampler.prepareToPlay (blockSize, targetRate);
    juce::AudioBuffer<float> buffer (2, blockSize);

    // The output just before a whole rate period costs an exact seek the most priming.
    const auto den = static_cast<juce::int64> (resampler.getRateFraction().second);
    juce::int64 target = 10 * den - 1;

    for (auto _ : state)
    {
        tone->position = resampler.seekOutput (target);
        resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, blockSize));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        target += den;
    }

    state.counters["exactSeek"] = resampler.isSeekExact() ? 1.0 : 0.0;
    state.counters["denominator"] = static_cast<double> (den);
    // Seek plus first block as a share of the block's duration, in percent (shown with a unit of seconds).
    state.counters["loadPercent"] = benchmark::Counter ((double) state.iterations() * blockSize / targetRate * 0.01,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Target rate in hertz, from 44.1 kHz.
BENCHMARK (BM_ResamplerWorstSeek)->Arg (48000)->Arg (47999)->Unit (benchmark::kMicrosecond);
