/*
 * Measures how fast a waveform source works through an hour of stereo audio without any disk
 * access. A synthetic reader answers each read by copying from a short precomputed cycle, so
 * reading costs little more than a memcpy. The benchmark gives a fresh source its format, then the
 * reader, then activates it, and calls its time slice by hand until the schedule shows nothing
 * left to read and nothing pending.
 */
#include "Analysis/WaveformSource.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace
{
// Serves any length from one cyclic second of audio, so the benchmark measures the peak work.
class CyclicReader final : public juce::AudioFormatReader
{
public:
    // There is no input stream behind this reader, so the format fields that a real decoder would
    // fill from a header are set here by hand.
    CyclicReader (double rate, int channels, juce::int64 length) : juce::AudioFormatReader (nullptr, "bench")
    {
        sampleRate = rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = length;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        cycle.resize (65536);
        for (size_t i = 0; i < cycle.size(); ++i)
            cycle[i] = 0.8f * (float) std::sin ((double) i * 0.01) * (float) std::sin ((double) i * 0.0001);
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int num) override
    {
        for (int c = 0; c < numDest; ++c)
        {
            // JUCE passes int pointers even for floating-point readers; with usesFloatingPointData
            // set, the buffers hold floats.
            auto* f = reinterpret_cast<float*> (dest[c]) + offset;
            for (int done = 0; done < num;)
            {
                // Copies up to the end of the cycle, then wraps. For start 65530 and num 10, the
                // first pass copies 6 values from position 65530 and the second copies 4 from
                // position 0.
                const auto pos = (size_t) ((start + done) % (juce::int64) cycle.size());
                const int n = (int) std::min<size_t> ((size_t) (num - done), cycle.size() - pos);
                std::memcpy (f + done, cycle.data() + pos, (size_t) n * sizeof (float));
                done += n;
            }
        }
        return true;
    }

    std::vector<float> cycle;
};

// The level pass over one hour of 44.1 kHz stereo, slice by slice as the worker runs it.
void BM_PeakPyramidOneHourStereo (benchmark::State& state)
{
    const juce::int64 length = 44100LL * 3600;
    for (auto _ : state)
    {
        // A new source for each iteration, so that no finished work carries over and the whole
        // hour is processed again.
        auto source = std::make_shared<corvel::waveform::Source> (nullptr, true);
        source->setFormat (44100.0, 2, length);
        source->installReader (std::make_unique<CyclicReader> (44100.0, 2, length));
        source->setActive (+1);
        for (;;)
        {
            const auto sc = source->getSchedule();
            if (sc.readPos >= sc.readEnd && sc.pendingEnd == 0)
                break;
            source->useTimeSlice();
        }
        benchmark::DoNotOptimize (source->getStats().samplesRead);
    }
    // Counts both channels: 158,760,000 frames give 317,520,000 samples per iteration. The
    // megabyte counter below uses 8 bytes per stereo frame, which is 1270.08 MB.
    state.counters["samples_per_s"] = benchmark::Counter ((double) length * 2.0 * (double) state.iterations(),
                                                          benchmark::Counter::kIsRate);
    state.counters["float_MB_per_s"] = benchmark::Counter ((double) length * 8.0 * (double) state.iterations() / 1.0e6,
                                                           benchmark::Counter::kIsRate);
}
BENCHMARK (BM_PeakPyramidOneHourStereo)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace
