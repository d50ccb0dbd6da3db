// Capture writer: one hour of stereo 48 kHz audio pushed in 512-sample blocks, paced at a multiple of real
// time (0 = as fast as the pushing thread can go). Counters: samples dropped because the ring was full (must
// be 0 when paced with the writer at normal priority), the ring's lowest free space and the audio thread's
// time per push.
#include <benchmark/benchmark.h>
#include "Playback/CaptureAudioProcessor.h"
#include <chrono>
#include <thread>

namespace
{
constexpr double captureRate = 48000.0;
constexpr int captureBlock = 512;
constexpr int captureSeconds = 3600;
} // namespace

static void BM_CaptureOneHourStereo (benchmark::State& state)
{
    const auto speedUp = static_cast<double> (state.range (0));
    const auto folder = juce::File::createTempFile ("capture-bench");
    folder.createDirectory();

    juce::AudioBuffer<float> block (2, captureBlock);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < captureBlock; ++i)
            block.setSample (ch, i, 0.3f * std::sin (0.05f * static_cast<float> (i + 7 * ch)));

    const auto blocks = static_cast<juce::int64> (captureSeconds * captureRate) / captureBlock;
    const auto blockDuration = std::chrono::duration<double> (captureBlock / captureRate);

    double dropped = 0, lowestFree = 0, ringSize = 0, pushNs = 0, written = 0;
    for (auto _ : state)
    {
        CaptureAudioProcessor capture;
        capture.prepare (captureRate, 2);
        if (! capture.start (folder.getChildFile ("hour.wav").getFullPathName()))
        {
            state.SkipWithError ("capture could not start");
            break;
        }

        const auto begin = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration pushing {};
        for (juce::int64 b = 0; b < blocks; ++b)
        {
            if (speedUp > 0)
            {
                const auto due = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration * (static_cast<double> (b) / speedUp));
                std::this_thread::sleep_until (due);
            }
            const auto t0 = std::chrono::steady_clock::now();
            capture.pushBlock (block);
            pushing += std::chrono::steady_clock::now() - t0;
        }

        const auto take = capture.stop();
        take->waitUntilFinished (-1);
        const auto path = take->getFilePath();
        dropped = static_cast<double> (capture.getSamplesDropped());
        lowestFree = capture.getLowestFreeSpace();
        ringSize = capture.getRingSize();
        written = static_cast<double> (capture.getSamplesWritten());
        pushNs = std::chrono::duration<double, std::nano> (pushing).count() / static_cast<double> (blocks);
        juce::File (path).deleteFile();
    }
    folder.deleteRecursively();

    state.counters["dropped_samples"] = dropped;
    state.counters["written_samples"] = written;
    state.counters["lowest_free_samples"] = lowestFree;
    state.counters["lowest_free_share"] = ringSize > 0 ? lowestFree / ringSize : 0.0;
    state.counters["push_ns_per_block"] = pushNs;
    state.SetItemsProcessed (state.iterations() * blocks * captureBlock);
}
// Paced at 100x real time (an hour in 36 s) and unpaced; Arg (1) paces in real time.
BENCHMARK (BM_CaptureOneHourStereo)->Arg (100)->Arg (0)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
