#include "Analysis/AnalysisInput.h"

#include "Analysis/AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <speex/speex_resampler.h>

#include <utility>

using analysistest::MemoryCallbacks;

TEST (AnalysisInput, ReadsInBlocksOf8192)
{
    for (const auto& [samples, reads] : std::vector<std::pair<int, int>> { { 8192, 1 }, { 8193, 2 }, { 0, 0 } })
    {
        SCOPED_TRACE (samples);
        MemoryCallbacks callbacks ({ std::vector<float> (static_cast<size_t> (samples), 0.25f) });
        std::vector<float> signal { 1.0f, 2.0f };
        EXPECT_TRUE (readMonoAudio (callbacks, 0, samples, 1, signal));
        EXPECT_EQ (callbacks.reads, reads);
        EXPECT_EQ (signal, std::vector<float> (static_cast<size_t> (samples), 0.25f));
    }
}

TEST (AnalysisInput, ManyChannelsAreReadInShorterBlocksAndStillSummed)
{
    // A file may declare up to 65535 channels: a block holds at most 1 Mi samples across them.
    struct Case
    {
        int channels;
        juce::int64 samples, largestRead;
    };
    for (const auto& [channels, samples, largestRead] : std::vector<Case> { { 1, 9000, 8192 }, { 2, 9000, 8192 }, { 6, 9000, 8192 },
                                                                             { 128, 9000, 8192 }, { 129, 9000, 8128 },
                                                                             { 3000, 1000, 349 }, { 65535, 40, 16 } })
    {
        SCOPED_TRACE (channels);
        std::vector<std::vector<float>> audio (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (samples)));
        std::vector<float> expected (static_cast<size_t> (samples), 0.0f);
        for (size_t c = 0; c < audio.size(); ++c)
            for (size_t i = 0; i < expected.size(); ++i)
            {
                audio[c][i] = static_cast<float> (static_cast<int> ((c * 7 + i * 3) % 11) - 5) * 0.125f;
                expected[i] += audio[c][i];
            }

        MemoryCallbacks callbacks (std::move (audio));
        std::vector<float> signal;
        EXPECT_TRUE (readMonoAudio (callbacks, 0, samples, channels, signal));
        EXPECT_EQ (callbacks.largestRead, largestRead);
        EXPECT_EQ (callbacks.reads, (samples + largestRead - 1) / largestRead);
        EXPECT_EQ (signal, expected);
    }
}

TEST (AnalysisInput, AFailedReadLeavesEarlierBlocksAndSilenceAfter)
{
    MemoryCallbacks callbacks ({ std::vector<float> (30000, 0.5f) });
    callbacks.failFromRead = 2;
    std::vector<float> signal;
    EXPECT_FALSE (readMonoAudio (callbacks, 0, 30000, 1, signal));
    ASSERT_EQ (signal.size(), 30000u);
    EXPECT_EQ (signal[16383], 0.5f);
    EXPECT_EQ (signal[16384], 0.0f);
    EXPECT_EQ (signal.back(), 0.0f);
}

TEST (AnalysisInput, SumsChannelsAndStartsAtTheFirstSample)
{
    MemoryCallbacks callbacks ({ std::vector<float> (100, 0.5f), std::vector<float> (100, 0.25f), std::vector<float> (100, 0.25f) });
    callbacks.channels[0][10] = 0.0f;
    std::vector<float> signal;
    EXPECT_TRUE (readMonoAudio (callbacks, 10, 50, 3, signal));
    ASSERT_EQ (signal.size(), 50u);
    EXPECT_EQ (signal[0], 0.5f);
    EXPECT_EQ (signal[1], 1.0f);
}

TEST (AnalysisInput, StopsReadingWhenTheTaskIsCancelled)
{
    MemoryCallbacks callbacks ({ std::vector<float> (100000, 0.5f) });
    callbacks.onRead = [&] { callbacks.cancelled = true; };
    std::vector<float> signal;
    EXPECT_FALSE (readMonoAudio (callbacks, 0, 100000, 1, signal));
    EXPECT_EQ (callbacks.reads, 1);
    EXPECT_EQ (signal[8191], 0.5f);
    EXPECT_EQ (signal[8192], 0.0f);
}

TEST (AnalysisInput, ResamplesBehindALeadInToTheRoundedLength)
{
    std::vector<float> in (44100, 0.0f);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float> (std::sin (2.0 * M_PI * 440.0 * static_cast<double> (i) / 44100.0));
    std::vector<float> out;
    EXPECT_TRUE (resampleAudio (44100.0, 16000.0, in, out, 768));
    ASSERT_EQ (out.size(), 768u + 16000u);
    for (int i = 0; i < 768; ++i)
        ASSERT_EQ (out[static_cast<size_t> (i)], 0.0f);
    float peak = 0.0f;
    for (size_t i = 768 + 2000; i < out.size() - 2000; ++i)
        peak = std::max (peak, std::abs (out[i]));
    EXPECT_NEAR (peak, 1.0f, 0.02f);

    std::vector<float> odd (1001, 0.1f);
    EXPECT_TRUE (resampleAudio (48000.0, 11025.0, odd, out, 0));
    EXPECT_EQ (out.size(), static_cast<size_t> (std::llround (1001.0 * 11025.0 / 48000.0)));

    EXPECT_FALSE (resampleAudio (0.0, 16000.0, odd, out, 5));
    EXPECT_EQ (out, std::vector<float> (5, 0.0f));
}

TEST (AnalysisInput, LogFrequencyAxisHasRowsPerSemitoneFromTheBase)
{
    const auto grid = makeLogFrequencyAxis (9, 26.803001750866855, 88);
    ASSERT_EQ (grid.size(), 792u);
    EXPECT_NEAR (grid[4], 27.5, 1e-9);
    EXPECT_NEAR (grid[787], 4186.01, 0.01);

    const auto octave = makeLogFrequencyAxis (1, 440.0, 12);
    ASSERT_EQ (octave.size(), 12u);
    EXPECT_DOUBLE_EQ (octave[0], 440.0);
    EXPECT_NEAR (octave[11], 830.61, 0.01);

    EXPECT_TRUE (makeLogFrequencyAxis (0, 440.0, 12).empty());
    EXPECT_TRUE (makeLogFrequencyAxis (1, -1.0, 12).empty());
}

TEST (AnalysisInput, ParallelSegmentsEqualOneWholeConversion)
{
    // Noise-like input of 30 s at 44.1 kHz.
    std::vector<float> in (44100 * 30);
    uint32_t seed = 1;
    for (auto& v : in)
    {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float> (seed >> 8) / static_cast<float> (1u << 24) - 0.5f;
    }

    std::vector<float> whole (static_cast<size_t> (std::llround (in.size() * 16000.0 / 44100.0)), 0.0f);
    {
        int error = 0;
        auto* state = speex_resampler_init (1, 44100, 16000, 4, &error);
        auto inCount = static_cast<spx_uint32_t> (in.size());
        auto outCount = static_cast<spx_uint32_t> (whole.size());
        speex_resampler_process_float (state, 0, in.data(), &inCount, whole.data(), &outCount);
        speex_resampler_destroy (state);
    }

    for (int threads : { 1, 3 })
    {
        SCOPED_TRACE (threads);
        setAnalysisThreads (threads);
        std::vector<float> segmented;
        ASSERT_TRUE (resampleAudio (44100.0, 16000.0, in, segmented, 0));
        ASSERT_EQ (segmented.size(), whole.size());
        float worst = 0.0f;
        for (size_t i = 0; i < whole.size(); ++i)
            worst = std::max (worst, std::abs (segmented[i] - whole[i]));
        EXPECT_LT (worst, 1.0e-6f);
    }
    setAnalysisThreads (0);

    std::atomic<bool> stop { false }; // polled by every segment's thread
    std::vector<float> out;
    EXPECT_FALSE (resampleAudio (44100.0, 16000.0, in, out, 0, [&] { return stop.exchange (true); }));
}

TEST (AnalysisInput, ParallelWorkPassesExceptionsToTheCaller)
{
    setAnalysisThreads (4);
    std::atomic<int> calls { 0 };
    runParallel (100, [&] (size_t) { ++calls; });
    EXPECT_EQ (calls, 100);
    EXPECT_THROW (runParallel (100, [] (size_t i) { if (i == 7) throw std::bad_alloc(); }), std::bad_alloc);
    setAnalysisThreads (0);
}
