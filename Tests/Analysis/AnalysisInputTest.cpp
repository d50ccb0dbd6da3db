#include "Analysis/AnalysisInput.h"
#include "Analysis/AudioToMidiTask_NonAra.h"

#include "Analysis/AnalysisTestSupport.h"
#include "Analysis/CountingFlacFormat.h"
#include "Analysis/ReaderAnalysisCallbacks.h"
#include "Support/LogCapture.h"
#include "Support/Gate.h"
#include "Support/HangGuard.h"
#include "Support/ProcessThreads.h"
#include "Support/ShortFiles.h"
#include "Support/TempFolder.h"
#include "Support/ThreadCreations.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <cstring>
#include <functional>
#include <limits>
#include <ogg/ogg.h>
#include <speex/speex_resampler.h>

#include <utility>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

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

TEST (AnalysisInput, SamplesThatAreNotFiniteOrOverflowTheirSumReachTheAnalysisAsSilence)
{
    constexpr float inf = std::numeric_limits<float>::infinity(), big = std::numeric_limits<float>::max();
    MemoryCallbacks callbacks ({ { 0.25f, std::nanf (""), inf, -inf, big, 0.25f },
                                 { 0.25f, 0.5f, 0.5f, 0.5f, big, std::nanf ("") } });
    std::vector<float> signal;
    EXPECT_TRUE (readMonoAudio (callbacks, 0, 6, 2, signal));
    EXPECT_EQ (signal, (std::vector<float> { 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.25f }));
}

TEST (AnalysisInput, StopsReadingWhenTheTaskIsCancelled)
{
    MemoryCallbacks callbacks ({ std::vector<float> (100000, 0.5f) });
    callbacks.onRead = [&] { callbacks.cancelled = true; };
    std::vector<float> signal;
    EXPECT_FALSE (readMonoAudio (callbacks, 0, 100000, 1, signal));
    EXPECT_EQ (callbacks.reads, 1);
    // Cut at the cancel: padding the rest of a long signal would hold the cancel up.
    ASSERT_EQ (signal.size(), 8192u);
    EXPECT_EQ (signal[8191], 0.5f);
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

TEST (AnalysisInput, ResamplingLooksAtAStopWhileItClearsTheOutput)
{
    // Half a minute at 48 kHz: the output is cleared in several pieces before any conversion.
    const std::vector<float> in (48000 * 30, 0.1f);
    std::vector<float> out;
    std::optional<size_t> sizeAtFirstCheck;
    const auto stopAtOnce = [&]
    {
        if (! sizeAtFirstCheck.has_value())
            sizeAtFirstCheck = out.size();
        return true;
    };
    EXPECT_FALSE (resampleAudio (48000.0, 16000.0, in, out, 768, stopAtOnce));
    ASSERT_TRUE (sizeAtFirstCheck.has_value());
    EXPECT_LT (*sizeAtFirstCheck, 768u + 16000u * 30u);
    EXPECT_EQ (out, std::vector<float> (768, 0.0f));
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

TEST (AnalysisInput, ReadingAndConvertingAWindowAtATimeGivesTheSamplesOfAWholeReadAndConversion)
{
    // Lengths beyond one window (a few million samples at the file's rate), ending inside a segment.
    struct Case
    {
        double from, to;
        int leadIn, channels;
        size_t samples;
    };
    const Case cases[] = {
        { 44100.0, 16000.0, 768, 2, 4'500'001 }, { 48000.0, 16000.0, 768, 1, 9'000'123 }, { 96000.0, 16000.0, 0, 1, 5'000'017 },
        { 16000.0, 16000.0, 768, 2, 4'300'007 }, { 8000.0, 16000.0, 5, 1, 4'400'011 },    { 48000.0, 11025.0, 0, 1, 4'500'000 },
        { 44100.5, 16000.0, 768, 1, 200'000 },   { 48000.0, 16000.0, 768, 1, 1 },         { 48000.0, 16000.0, 768, 1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.from << " -> " << c.to << ", " << c.samples << " samples");
        std::vector<std::vector<float>> audio (static_cast<size_t> (c.channels), std::vector<float> (c.samples));
        uint32_t seed = 7;
        for (auto& channel : audio)
            for (auto& v : channel)
            {
                seed = seed * 1664525u + 1013904223u;
                v = static_cast<float> (seed >> 8) / static_cast<float> (1u << 24) - 0.5f;
            }

        MemoryCallbacks whole (audio), windowed (std::move (audio));
        std::vector<float> read, expected, out;
        ASSERT_TRUE (readMonoAudio (whole, 0, static_cast<juce::int64> (c.samples), c.channels, read));
        if (c.from == c.to)
        {
            expected.assign (static_cast<size_t> (c.leadIn), 0.0f);
            expected.insert (expected.end(), read.begin(), read.end());
        }
        else
            ASSERT_TRUE (resampleAudio (c.from, c.to, read, expected, c.leadIn));
        read = {};

        // The beginning is converted before the end is read: the signal at the file's rate is never held whole.
        bool convertedBeforeTheLastRead = false;
        windowed.onRead = [&] { convertedBeforeTheLastRead = convertedBeforeTheLastRead || (! out.empty() && out[out.size() / 8] != 0.0f); };
        ASSERT_TRUE (readAndResampleMonoAudio (windowed, 0, static_cast<juce::int64> (c.samples), c.channels, c.from, c.to, c.leadIn, out, {}));
        EXPECT_TRUE (out == expected) << "sizes " << out.size() << " and " << expected.size();
        if (c.samples > 4'400'000)
        {
            EXPECT_TRUE (convertedBeforeTheLastRead);
        }
    }
}

TEST (AnalysisInput, ReadingAndConvertingAWindowAtATimeEndsAtAFailedReadOrAStop)
{
    constexpr size_t n = 5'000'000;
    struct Case
    {
        const char* what;
        int failFromRead;
        bool cancelAtFirstRead, stopAtOnce;
    };
    for (const auto& c : { Case { "a read fails in the second window", 600, false, false }, Case { "the task is cancelled", -1, true, false },
                           Case { "a stop", -1, false, true } })
    {
        SCOPED_TRACE (c.what);
        MemoryCallbacks callbacks ({ std::vector<float> (n, 0.25f) });
        callbacks.failFromRead = c.failFromRead;
        if (c.cancelAtFirstRead)
            callbacks.onRead = [&] { callbacks.cancelled = true; };
        std::vector<float> out;
        EXPECT_FALSE (readAndResampleMonoAudio (callbacks, 0, static_cast<juce::int64> (n), 1, 48000.0, 16000.0, 768, out,
                                                [&] { return c.stopAtOnce; }));
        if (c.failFromRead > 0)
        {
            EXPECT_EQ (callbacks.reads, c.failFromRead + 1) << "reading went on after the failure";
        }
        else
        {
            EXPECT_LE (callbacks.reads, 1);
        }
    }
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

namespace
{
    struct ScopedAnalysisThreads
    {
        explicit ScopedAnalysisThreads (int threads) { setAnalysisThreads (threads); }
        ~ScopedAnalysisThreads() { setAnalysisThreads (0); }
    };

    long ownThreadId() { return static_cast<long> (::syscall (SYS_gettid)); }

    /** The threads that took part in parallel work. */
    struct WorkingThreads : testsupport::Gate<WorkingThreads>
    {
        std::set<long> ids;

        void enter()
        {
            {
                std::lock_guard<std::mutex> lock (mutex);
                ids.insert (ownThreadId());
            }
            changed.notify_all();
        }
    };
} // namespace

// Each runParallel started its helpers and joined them: every thread start maps a stack, which takes the kernel's
// memory map for writing, and a stream of analyses churned it from the plug-in's low-priority threads.
TEST (AnalysisInput, AStreamOfParallelWorkStartsNoThreadAfterTheFirstCall)
{
    const ScopedAnalysisThreads threads (4);
    // A call whose first piece waits (bounded) until a second thread takes part, so that helpers work in every call.
    const auto call = [] (WorkingThreads& working)
    {
        std::vector<std::atomic<int>> done (64);
        runParallel (done.size(), [&] (size_t i)
        {
            working.enter();
            if (i == 0)
            {
                EXPECT_TRUE (working.waitUntil ([] (WorkingThreads& w) { return w.ids.size() >= 2; })) << "no helper came";
            }
            ++done[i];
        });
        return std::all_of (done.begin(), done.end(), [] (const std::atomic<int>& d) { return d == 1; });
    };

    WorkingThreads first;
    ASSERT_TRUE (call (first));
    const auto threadsBefore = testsupport::processThreadIds();
    const testsupport::ScopedThreadCreationCounter creations;
    std::set<long> later;
    for (int i = 0; i < 20; ++i)
    {
        WorkingThreads working;
        ASSERT_TRUE (call (working)) << "call " << i << " did not do each piece once";
        later.insert (working.ids.begin(), working.ids.end());
    }
    EXPECT_EQ (creations.count(), 0u) << "threads were started for the later calls";
    for (const auto id : later)
        EXPECT_EQ (threadsBefore.count (juce::String (id)), 1u) << "thread " << id << " was started for the later calls";
}

// A child that a host forks has none of the parent's helpers, and the parent's may be busy as it forks: the child's
// parallel work gets helpers of its own.
TEST (AnalysisInput, AForkedChildsParallelWorkHasHelpersOfItsOwn)
{
    const ScopedAnalysisThreads threads (2);
    WorkingThreads held;
    std::thread holder ([&held]
    {
        runParallel (2, [&held] (size_t)
        {
            held.enter();
            held.waitUntil ([] (WorkingThreads& w) { return w.open; });
        });
    });
    EXPECT_TRUE (held.waitUntil ([] (WorkingThreads& w) { return w.ids.size() == 2; })) << "the parent's helper never came";

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        testsupport::endChildWithinBound();
        WorkingThreads working;
        // The first piece waits for a second thread: a helper of the child's.
        runParallel (2, [&working] (size_t i)
        {
            working.enter();
            if (i == 0)
                working.waitUntil ([] (WorkingThreads& w) { return w.ids.size() == 2; });
        });
        ::_exit (working.ids.size() == 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    held.release();
    holder.join();
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
        << (WIFSIGNALED (status) && WTERMSIG (status) == SIGALRM ? "the child's work never ended" : "no helper worked for the child");
}

TEST (AnalysisInput, ParallelWorkFinishesWhenNestedOrWhenEveryHelperIsBusy)
{
    const ScopedAnalysisThreads threads (3);
    testsupport::runOrEndHungTest ("nested parallel work", []
    {
        std::atomic<int> calls { 0 };
        runParallel (3, [&calls] (size_t) { runParallel (5, [&calls] (size_t) { ++calls; }); });
        EXPECT_EQ (calls, 15);
    });

    // Work that holds the caller and every helper: work offered beside it is done by its own caller alone.
    WorkingThreads held;
    std::thread holder ([&held]
    {
        runParallel (3, [&held] (size_t)
        {
            held.enter();
            held.waitUntil ([] (WorkingThreads& w) { return w.open; });
        });
    });
    const bool allHeld = held.waitUntil ([] (WorkingThreads& w) { return w.ids.size() == 3; });
    EXPECT_TRUE (allHeld) << "the held work did not reach three threads";
    testsupport::runOrEndHungTest ("parallel work beside busy helpers", []
    {
        std::atomic<int> calls { 0 };
        runParallel (16, [&calls] (size_t) { ++calls; });
        EXPECT_EQ (calls, 16);
    });
    held.release();
    holder.join();
}

namespace
{
    // A stereo 16-bit file of `frames` frames of a ramp, written by JUCE's own writer of the format.
    juce::MemoryBlock writeAudio (juce::AudioFormat& format, int frames, double rate = 44100.0)
    {
        juce::AudioBuffer<float> buffer (2, frames);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, static_cast<float> ((i * 7 + c * 3) % 2000 - 1000) / 2048.0f);

        juce::MemoryBlock block;
        {
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format.createWriterFor (new juce::MemoryOutputStream (block, false), rate, 2, 16, {}, 0));
            EXPECT_NE (writer, nullptr);
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        }
        return block;
    }

    size_t find (const juce::MemoryBlock& block, const char* id)
    {
        const auto* bytes = static_cast<const char*> (block.getData());
        for (size_t i = 0; i + 4 <= block.getSize(); ++i)
            if (std::memcmp (bytes + i, id, 4) == 0)
                return i;
        ADD_FAILURE() << "no " << id << " chunk";
        return 0;
    }

    void putLittleEndian32 (juce::MemoryBlock& block, size_t at, juce::uint32 v)
    {
        for (int i = 0; i < 4; ++i)
            block[at + (size_t) i] = static_cast<char> ((v >> (8 * i)) & 0xff);
    }

    void putBigEndian32 (juce::MemoryBlock& block, size_t at, juce::uint32 v)
    {
        for (int i = 0; i < 4; ++i)
            block[at + (size_t) i] = static_cast<char> ((v >> (8 * (3 - i))) & 0xff);
    }

    struct AudioFileCase
    {
        const char* name;
        std::function<std::unique_ptr<juce::AudioFormat>()> makeFormat;
        const char* suffix;
        const char* dataChunk; // where the sample data starts: the chunk's id
        size_t dataOffset;     // from the id to the first sample
    };

    const std::vector<AudioFileCase>& pcmCases()
    {
        static const std::vector<AudioFileCase> cases {
            { "WAV", [] { return std::make_unique<juce::WavAudioFormat>(); }, ".wav", "data", 8 },
            { "AIFF", [] { return std::make_unique<juce::AiffAudioFormat>(); }, ".aiff", "SSND", 16 },
        };
        return cases;
    }

    juce::File audioFixture (const char* name)
    {
        return juce::File (CORVEL_SOURCE_DIR).getChildFile ("Tests/Fixtures/AudioFiles").getChildFile (name);
    }

    std::unique_ptr<juce::AudioFormatReader> open (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return openAudioFileReader (formats, file);
    }
} // namespace

TEST (AnalysisInput, ATruncatedAudioFileIsReadToTheSamplesItHolds)
{
    // corvel-transcribe once read a 1000-byte cut of a 32-second WAV as 32 s of audio, zeros after the cut.
    for (const auto& c : pcmCases())
    {
        SCOPED_TRACE (c.name);
        const juce::TemporaryFile temp (c.suffix);
        const auto format = c.makeFormat();
        const int frames = 32 * 44100;
        const auto whole = writeAudio (*format, frames);
        const auto dataStart = find (whole, c.dataChunk) + c.dataOffset;
        ASSERT_LT (dataStart, 990u);

        // 1000 bytes: whole frames up to the cut, then half of one more.
        const juce::MemoryBlock cut (whole.getData(), 1000);
        ASSERT_TRUE (temp.getFile().replaceWithData (cut.getData(), cut.getSize()));
        const auto heldFrames = static_cast<juce::int64> ((1000 - dataStart) / 4);

        testsupport::LogCapture log;
        auto reader = open (temp.getFile());
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, heldFrames);
        EXPECT_EQ (log.lines.size(), 1);

        // The samples that are there are the written ones.
        std::unique_ptr<juce::AudioFormatReader> original (format->createReaderFor (new juce::MemoryInputStream (whole, false), true));
        ASSERT_NE (original, nullptr);
        juce::AudioBuffer<float> expected (2, (int) heldFrames), actual (2, (int) heldFrames);
        original->read (&expected, 0, (int) heldFrames, 0, true, true);
        reader->read (&actual, 0, (int) heldFrames, 0, true, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < (int) heldFrames; ++i)
                ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
    }
}

TEST (AnalysisInput, ASmallAudioFileClaimingGigabytesOpensAtItsRealLength)
{
    // A 4 KB WAV claiming 4 GB of data once took minutes and 5.8 GB of memory to analyse.
    for (const auto& c : pcmCases())
    {
        SCOPED_TRACE (c.name);
        const juce::TemporaryFile temp (c.suffix);
        const auto format = c.makeFormat();
        const int frames = 1000;
        auto block = writeAudio (*format, frames);
        const auto chunk = find (block, c.dataChunk);
        // JUCE reads an AIFF's sizes as signed: 2 GB is the most it believes.
        const bool wav = std::string (c.name) == "WAV";
        const juce::uint32 claimedBytes = wav ? 0xfffffff0u : 0x7ffffff0u;
        if (wav)
        {
            putLittleEndian32 (block, 4, claimedBytes);
            putLittleEndian32 (block, chunk + 4, claimedBytes - 64);
        }
        else
        {
            putBigEndian32 (block, 4, claimedBytes);
            putBigEndian32 (block, chunk + 4, claimedBytes - 64);
            putBigEndian32 (block, find (block, "COMM") + 10, claimedBytes / 4); // sample frames
        }
        ASSERT_TRUE (temp.getFile().replaceWithData (block.getData(), block.getSize()));

        std::unique_ptr<juce::AudioFormatReader> claimed (format->createReaderFor (temp.getFile().createInputStream().release(), true));
        ASSERT_NE (claimed, nullptr);
        ASSERT_GT (claimed->lengthInSamples, juce::int64 { 1 } << 28); // what the header says

        testsupport::LogCapture log;
        auto reader = open (temp.getFile());
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, frames);
        ASSERT_EQ (log.lines.size(), 1);
        EXPECT_TRUE (log.lines[0].contains (temp.getFile().getFullPathName()));
    }
}

TEST (AnalysisInput, AWholeAudioFileOpensAtItsOwnLengthWithoutALogLine)
{
    std::vector<AudioFileCase> cases = pcmCases();
    cases.push_back ({ "FLAC", [] { return std::make_unique<juce::FlacAudioFormat>(); }, ".flac", "fLaC", 0 });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::TemporaryFile temp (c.suffix);
        const auto block = writeAudio (*c.makeFormat(), 12345);
        ASSERT_TRUE (temp.getFile().replaceWithData (block.getData(), block.getSize()));
        testsupport::LogCapture log;
        auto reader = open (temp.getFile());
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, 12345);
        EXPECT_TRUE (log.lines.isEmpty());
    }
}

TEST (AnalysisInput, AWavRecordingLongerThanTheLongestFlacAnalysedOpensWhole)
{
    // A WAV file's bytes bound its audio: a capture of a long rehearsal is not refused for its length.
    const juce::TemporaryFile temp (".wav");
    const double rate = 8000.0;
    const auto frames = maxAudioFileSamples (rate) + static_cast<juce::int64> (rate) * 60;
    {
        auto out = temp.getFile().createOutputStream();
        ASSERT_NE (out, nullptr);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, 1, 8, {}, 0));
        ASSERT_NE (writer, nullptr);
        out.release();
        juce::AudioBuffer<float> silence (1, 65536);
        silence.clear();
        for (juce::int64 done = 0; done < frames;)
        {
            const auto n = static_cast<int> (std::min<juce::int64> (silence.getNumSamples(), frames - done));
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (silence, 0, n));
            done += n;
        }
    }
    testsupport::LogCapture log;
    auto reader = open (temp.getFile());
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, frames);
    EXPECT_TRUE (log.lines.isEmpty()) << log.lines.joinIntoString ("\n");
}

TEST (AnalysisInput, FlacFilesOfEveryRateAndBlockCountOpenAtTheirOwnLength)
{
    // The length bound walks the frame headers: every block size and rate code they use must count in full.
    juce::FlacAudioFormat flac;
    for (const double rate : { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0 })
        for (const int frames : { 1, 191, 4096, 4097, 12345, 300000 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << frames << " frames");
            const juce::TemporaryFile temp (".flac");
            const auto block = writeAudio (flac, frames, rate);
            ASSERT_TRUE (temp.getFile().replaceWithData (block.getData(), block.getSize()));
            testsupport::LogCapture log;
            auto reader = open (temp.getFile());
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->lengthInSamples, frames);
            EXPECT_TRUE (log.lines.isEmpty()) << log.lines.joinIntoString ("\n");
        }
}

namespace
{
    // A FLAC metadata block: type, whether it is the last, and its body.
    juce::MemoryBlock flacMetadataBlock (int type, bool last, const juce::MemoryBlock& body)
    {
        juce::MemoryBlock block;
        const auto size = body.getSize();
        const char header[] { static_cast<char> ((last ? 0x80 : 0) | type), static_cast<char> ((size >> 16) & 0xff),
                              static_cast<char> ((size >> 8) & 0xff), static_cast<char> (size & 0xff) };
        block.append (header, 4);
        block.append (body.getData(), size);
        return block;
    }
} // namespace

TEST (AnalysisInput, AFlacFileClaimingMoreThanItsFramesHoldOpensAtWhatTheyHold)
{
    // Frame headers are counted only where frames may be: a block of metadata full of valid frame headers (and
    // no audio at all) was once read as hours of zeros. The stream claims a million samples (a longer claim than
    // the longest audio analysed is refused).
    juce::FlacAudioFormat flac;
    auto written = writeAudio (flac, 1000);
    // STREAMINFO's total sample count: the low 36 bits of the 8 bytes after the frame sizes (file bytes 18..25).
    const size_t at = 4 + 4 + 10;
    written[at + 3] = static_cast<char> (written[at + 3] & 0xf0);
    for (size_t i = 4; i < 8; ++i)
        written[at + i] = static_cast<char> ((1000000 >> (8 * (7 - i))) & 0xff);
    // The writer's metadata (STREAMINFO and a comment block) goes on with the blocks of each case.
    size_t metadataEnd = 4;
    for (bool last = false; ! last;)
    {
        ASSERT_LT (metadataEnd + 4, written.getSize());
        const auto* header = static_cast<const unsigned char*> (written.getData()) + metadataEnd;
        last = (header[0] & 0x80) != 0;
        written[metadataEnd] = static_cast<char> (header[0] & 0x7f);
        metadataEnd += 4 + (size_t) (header[1] << 16 | header[2] << 8 | header[3]);
    }

    // Copies of the first frame's header, each naming 65536 samples: block size code 7 and its 16-bit size.
    juce::MemoryBlock fakeHeaders;
    {
        unsigned char header[] { 0xff, 0xf8, 0x79, 0x18, 0x00, 0xff, 0xff, 0x00 };
        unsigned int crc = 0;
        for (size_t i = 0; i + 1 < sizeof (header); ++i)
        {
            crc ^= header[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
        }
        header[sizeof (header) - 1] = static_cast<unsigned char> (crc);
        for (int i = 0; i < 200; ++i)
            fakeHeaders.append (header, sizeof (header));
    }
    auto application = fakeHeaders;
    application.insert ("abcd", 4, 0); // the application's id

    const juce::MemoryBlock head (written.getData(), metadataEnd);
    const juce::MemoryBlock frames (static_cast<const char*> (written.getData()) + metadataEnd, written.getSize() - metadataEnd);
    struct Case
    {
        const char* name;
        juce::MemoryBlock before, metadata;
        bool opens = true;
    };
    juce::MemoryBlock id3 ("ID3\x04\x00\x00\x00\x00\x06\x40", 10); // 832 bytes of tag
    id3.append (fakeHeaders.getData(), 832);
    // The decoder skips an ID3v2 tag by the size its header states, in four bytes of seven bits each.
    const auto id3Tag = [] (const juce::MemoryBlock& content)
    {
        juce::MemoryOutputStream tag;
        tag.write ("ID3", 3);
        tag.writeByte (4); // version 2.4.0, no flags
        tag.writeByte (0);
        tag.writeByte (0);
        for (int shift = 21; shift >= 0; shift -= 7)
            tag.writeByte (static_cast<char> ((content.getSize() >> shift) & 0x7f));
        tag << content;
        return tag.getMemoryBlock();
    };
    juce::MemoryOutputStream markerInTag; // a marker, an empty last block, then frame headers
    markerInTag.write ("fLaC", 4);
    markerInTag.writeIntBigEndian (static_cast<int> (0x81000000u));
    markerInTag << fakeHeaders;
    juce::MemoryOutputStream comment; // a comment frame: UTF-8, English, no description
    const juce::String text ("encoded with fLaC is lossless");
    comment.write ("COMM", 4);
    comment.writeIntBigEndian (5 + text.length());
    comment.writeShort (0);
    comment.writeByte (3);
    comment.write ("eng", 3);
    comment.writeByte (0);
    comment << text;
    juce::MemoryOutputStream noTag; // partial markers and tag ids
    noTag.write ("RIFF", 4);
    noTag.writeInt (16);
    noTag.write ("IDfLa3fLfLIfLx", 14);

    const Case cases[] {
        { "an empty padding block", {}, flacMetadataBlock (1, true, {}) },
        { "frame headers in an APPLICATION block", {}, flacMetadataBlock (2, true, application) },
        { "frame headers in padding before a comment block", {},
          [&] { auto m = flacMetadataBlock (1, false, fakeHeaders); m.append (flacMetadataBlock (4, true, juce::MemoryBlock (8, true)).getData(), 12); return m; }() },
        { "frame headers in an ID3 tag before the marker", id3, flacMetadataBlock (1, true, {}) },
        { "frame headers behind a marker and metadata inside an ID3 tag", id3Tag (markerInTag.getMemoryBlock()), flacMetadataBlock (1, true, {}) },
        { "an ID3 comment naming the marker", id3Tag (comment.getMemoryBlock()), flacMetadataBlock (1, true, {}) },
        // Refused under any name: the first bytes name no format.
        { "bytes before the marker that are no tag", noTag.getMemoryBlock(), flacMetadataBlock (1, true, {}), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock file (c.before);
        file.append (head.getData(), head.getSize());
        file.append (c.metadata.getData(), c.metadata.getSize());
        file.append (frames.getData(), frames.getSize());
        const juce::TemporaryFile temp (".flac");
        ASSERT_TRUE (temp.getFile().replaceWithData (file.getData(), file.getSize()));

        testsupport::LogCapture log;
        auto reader = open (temp.getFile());
        if (! c.opens)
        {
            EXPECT_EQ (reader, nullptr);
            continue;
        }
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, 1000);
        EXPECT_EQ (log.lines.size(), 1);
    }
}

// A melody behind an ID3 tag whose comment reads "encoded with fLaC is lossless" was refused as holding no samples.
TEST (AnalysisInput, AFlacFileBehindATagNamingTheMarkerOpensWholeWithItsSamples)
{
    const auto file = audioFixture ("audio-flac-valid-melody-behind-an-id3-comment-naming-fLaC-refused-as-empty.flac");
    testsupport::LogCapture log;
    auto reader = open (file);
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, 66150);
    EXPECT_TRUE (log.lines.isEmpty()) << log.lines.joinIntoString ("\n");

    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> direct (flac.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (direct, nullptr);
    ASSERT_EQ (direct->lengthInSamples, 66150);
    const auto channels = static_cast<int> (direct->numChannels);
    juce::AudioBuffer<float> expected (channels, 66150), actual (channels, 66150);
    direct->read (&expected, 0, 66150, 0, true, true);
    reader->read (&actual, 0, 66150, 0, true, true);
    float peak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < 66150; ++i)
        {
            ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
            peak = std::max (peak, std::abs (actual.getSample (ch, i)));
        }
    EXPECT_GT (peak, 0.1f);
}

TEST (AnalysisInput, FlacFramesWithFewerChannelsThanTheStreamInfoReadAsSilenceInTheMissingOnes)
{
    // libFLAC hands over a pointer only for the channels a frame holds; after a seek the others were left
    // unset, and JUCE's reader read samples through them.
    juce::FlacAudioFormat flac;
    const int frames = 30000;
    std::vector<float> mono (frames);
    for (int i = 0; i < frames; ++i)
        mono[(size_t) i] = static_cast<float> ((i * 13) % 2000 - 1000) / 2048.0f;
    juce::MemoryBlock block;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::MemoryOutputStream (block, false), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        const float* channels[] { mono.data() };
        ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, frames));
    }
    // STREAMINFO's channel count less one: bits 3..1 of file byte 20.
    block[20] = static_cast<char> ((block[20] & ~0x0e) | (1 << 1));

    const juce::TemporaryFile temp (".flac");
    ASSERT_TRUE (temp.getFile().replaceWithData (block.getData(), block.getSize()));
    auto reader = open (temp.getFile());
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->numChannels, 2u);
    ASSERT_EQ (reader->lengthInSamples, frames);

    // From the start, then from places inside a frame (a seek), in either order.
    for (const int start : { 0, 10001, 12345, 700, 29000 })
    {
        SCOPED_TRACE (start);
        const int count = std::min (4000, frames - start);
        juce::AudioBuffer<float> read (2, count);
        read.clear();
        read.setSample (1, 0, 1.0f);
        ASSERT_TRUE (reader->read (&read, 0, count, start, true, true));
        for (int i = 0; i < count; ++i)
        {
            ASSERT_EQ (read.getSample (0, i), mono[(size_t) (start + i)]) << i;
            ASSERT_EQ (read.getSample (1, i), 0.0f) << i;
        }
    }
}

namespace
{
    // Every sample of a reader, read front to back in blocks as analysis reads, each read checked.
    juce::AudioBuffer<float> readFrontToBack (juce::AudioFormatReader& reader)
    {
        const auto length = (int) reader.lengthInSamples;
        juce::AudioBuffer<float> whole ((int) reader.numChannels, length);
        for (int from = 0; from < length; from += 8192)
            EXPECT_TRUE (reader.read (&whole, from, std::min (8192, length - from), from, true, true)) << from;
        return whole;
    }

    void expectSameSamples (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected,
                            int startInExpected = 0)
    {
        ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels());
        for (int ch = 0; ch < actual.getNumChannels(); ++ch)
            for (int i = 0; i < actual.getNumSamples(); ++i)
                ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, startInExpected + i)) << ch << " " << startInExpected + i;
    }
} // namespace

TEST (AnalysisInput, AReadInsideDroppedFlacFramesLeavesTheReaderReadingTheWholeFileAsFromItsStart)
{
    // A seek into frames libFLAC dropped fails and left its decoder refusing every later call: after one read
    // there, the reader returned silence for the rest of the file and reported success.
    const auto file = audioFixture ("audio-flac-melody-11-damaged-frame-headers-later-notes-land-1s-early.flac");
    auto first = open (file);
    ASSERT_NE (first, nullptr);
    const auto expected = readFrontToBack (*first);
    EXPECT_GT (expected.getMagnitude (100000, 76400), 0.1f);

    // The frames from 45,056 to 90,112 are dropped; a read at 40,000 or after 94,208 always worked.
    for (const int start : { 45056, 50000, 60000, 70000, 90000, 40000, 120000 })
    {
        SCOPED_TRACE (start);
        auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> block ((int) reader->numChannels, 4096);
        ASSERT_TRUE (reader->read (&block, 0, 4096, start, true, true));
        expectSameSamples (block, expected, start);
        expectSameSamples (readFrontToBack (*reader), expected);
    }
}

TEST (AnalysisInput, FlacFramesWithDamagedHeadersLeaveSilenceInTheirPlaceAndEveryIntactFrameWhole)
{
    // Melodies whose frames (4096 samples each) have a damaged header checksum. In the middle (frames 11-21 of 4 s):
    // libFLAC writes silence in their place in the same call as the next good frame, and the reader kept only that
    // one: every note after them moved a second earlier, and the length bound cut the last. libFLAC 1.4.2 also wrote
    // that silence over the next good frame (frame 22, where a note starts), which then read as silence too. At the
    // start (frames 0-21 of 9 s): the stream began at the first frame that decoded, every note 2.04 s early.
    const struct
    {
        const char* damaged;
        const char* reference;
        int length;
        juce::Range<int> damage;
    } cases[] = {
        { "audio-flac-melody-11-damaged-frame-headers-later-notes-land-1s-early.flac",
          "audio-flac-melody-undamaged-reference-of-the-damaged-one.flac", 176400, { 11 * 4096, 22 * 4096 } },
        { "audio-flac-first-22-frame-headers-damaged-every-note-2.04s-early-exit-0.flac",
          "audio-flac-reference-of-the-damaged-start-notes-at-1-3-5-7s.flac", 396900, { 0, 22 * 4096 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.damaged);
        auto damaged = open (audioFixture (c.damaged));
        auto reference = open (audioFixture (c.reference));
        ASSERT_NE (damaged, nullptr);
        ASSERT_NE (reference, nullptr);
        const int length = c.length;
        ASSERT_EQ (reference->lengthInSamples, length);
        ASSERT_EQ (damaged->lengthInSamples, length);

        const auto channels = (int) reference->numChannels;
        juce::AudioBuffer<float> expected (channels, length);
        ASSERT_TRUE (reference->read (&expected, 0, length, 0, true, true));
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::clear (expected.getWritePointer (ch, c.damage.getStart()), c.damage.getLength());
        EXPECT_GT (expected.getMagnitude (c.damage.getEnd(), length - c.damage.getEnd()), 0.1f);

        // Block by block from the start, as analysis reads, then from places after the damage (a seek).
        for (const int start : { 0, 100000, 150001 })
        {
            SCOPED_TRACE (start);
            juce::AudioBuffer<float> block (channels, 8192);
            for (int from = start; from < length; from += block.getNumSamples())
            {
                const int count = std::min (block.getNumSamples(), length - from);
                block.clear();
                ASSERT_TRUE (damaged->read (&block, 0, count, from, true, true));
                juce::AudioBuffer<float> got (block.getArrayOfWritePointers(), channels, count);
                expectSameSamples (got, expected, from);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

TEST (AnalysisInput, EveryFlacFrameAfterAGapInItsNumbersReadsWithItsSamples)
{
    // Six frames of 4096 samples of one level numbered 0, 2, 4, ...: libFLAC writes silence for each missing
    // frame, and version 1.4.2 over the frame after it too, so that only the first frame read with its samples.
    // No frame confirms another's number, so they follow one another, each as long as its 13 bytes can hold of
    // one level; each read on its own holds what it holds when read from the start.
    const auto file = audioFixture ("audio-flac-frame-numbers-with-gaps-first-good-frame-after-each-gap-zeroed.flac");
    auto reader = open (file);
    ASSERT_NE (reader, nullptr);
    const auto length = (int) reader->lengthInSamples;
    ASSERT_GT (length, 0);
    ASSERT_EQ (length % 6, 0);
    const auto frameLength = length / 6;
    const auto whole = readFrontToBack (*reader);

    for (int frame = 0; frame < 6; ++frame)
    {
        SCOPED_TRACE (frame);
        const int start = frame * frameLength;
        auto alone = open (file);
        ASSERT_NE (alone, nullptr);
        juce::AudioBuffer<float> block ((int) alone->numChannels, frameLength);
        ASSERT_TRUE (alone->read (&block, 0, frameLength, start, true, true));
        EXPECT_GT (block.getMagnitude (0, frameLength), 0.01f);
        expectSameSamples (block, whole, start);
    }
}

TEST (AnalysisInput, AFlacFrameWhoseNumberDisagreesWithTheFramesAroundItMovesNoOtherFrame)
{
    // The 4-second melody of 4096-sample frames with one frame's header number changed (valid checksums), or one
    // frame repeated: the reader placed every later frame after that number, so that everything after a number
    // ahead was lost and everything after one behind came late, and a read that jumped differed from a read
    // front to back. Every sample reads as the undamaged melody's, front to back and from every half second.
    const struct
    {
        const char* damaged;
        const char* reference;
    } cases[] = {
        { "audio-flac-melody-total-90-frames-one-frame-numbered-60-everything-after-it-lost-1-of-4-notes-exit-0.flac",
          "audio-flac-melody-total-90-frames-reference-4-notes.flac" },
        { "audio-flac-melody-one-frame-numbered-20-ahead-re-decode-seek-skips-19-intact-frames-C#5-and-E5-lost.flac",
          "audio-flac-melody-reference-of-the-renumbered-ones.flac" },
        { "audio-flac-melody-one-frame-numbered-2-ahead-later-notes-0.19s-late.flac",
          "audio-flac-melody-reference-of-the-renumbered-ones.flac" },
        { "audio-flac-melody-one-duplicate-frame-number-jump-reads-differ-from-front-to-back.flac",
          "audio-flac-melody-reference-of-the-renumbered-ones.flac" },
        { "audio-flac-melody-one-frame-numbered-back-later-notes-0.65s-late.flac",
          "audio-flac-melody-reference-of-the-renumbered-ones.flac" },
        { "audio-flac-melody-one-frame-repeated-later-notes-0.93s-late-A5-cut.flac",
          "audio-flac-melody-reference-of-the-renumbered-ones.flac" },
        // A run of frames numbered back (frames 20-24 numbered 15-19): the frame after it was taken as a jump.
        { "audio-flac-melody-frames-20-24-numbered-5-back-hole-in-E5-and-A5-0.14s-late.flac",
          "audio-flac-melody-reference-A4-C#5-E5-A5-at-0-1-2-3s.flac" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.damaged);
        auto reference = open (audioFixture (c.reference));
        auto damaged = open (audioFixture (c.damaged));
        ASSERT_NE (reference, nullptr);
        ASSERT_NE (damaged, nullptr);
        ASSERT_EQ (reference->lengthInSamples, 176400);
        ASSERT_EQ (damaged->lengthInSamples, reference->lengthInSamples);
        const auto expected = readFrontToBack (*reference);
        expectSameSamples (readFrontToBack (*damaged), expected);

        for (int start = 0; start < 176400; start += 22050)
        {
            SCOPED_TRACE (start);
            auto jumping = open (audioFixture (c.damaged));
            ASSERT_NE (jumping, nullptr);
            juce::AudioBuffer<float> block ((int) jumping->numChannels, 4096);
            ASSERT_TRUE (jumping->read (&block, 0, 4096, start, true, true));
            expectSameSamples (block, expected, start);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST (AnalysisInput, ReadingADamagedFlacFileReadsItsBytesABoundedNumberOfTimes)
{
    // A 17 KB file's frames ended 45 M samples before the length its frame headers allowed: every read past
    // them sought there, failed, went back to the stream's start and decoded up to the end again (minutes front
    // to back), and in it one failed seek cost more than decoding it whole (a jump to its end took seconds).
    // Its frames are larger than its stream information allows, so now none of them counts; the others here
    // are damaged files that open. The work is counted in bytes the decoder reads; decoding a file whole reads
    // it about once. The 34 KB file states hours, which are refused now: its copy here states no total.
    EXPECT_EQ (open (audioFixture ("audio-flac-17KB-frames-end-45M-samples-early-every-read-past-them-decodes-again-minutes.flac")), nullptr);
    const juce::TemporaryFile noTotal (".flac");
    ASSERT_TRUE (analysistest::copyStatingNoTotal (audioFixture ("audio-flac-34KB-head-then-tail-read-7.7s-cpu-asan-2.1s-release.flac"),
                                                   noTotal.getFile()));

    for (const auto& file : { noTotal.getFile(),
                              audioFixture ("audio-flac-melody-11-damaged-frame-headers-later-notes-land-1s-early.flac"),
                              audioFixture ("audio-flac-frame-numbers-with-gaps-first-good-frame-after-each-gap-zeroed.flac") })
        for (const bool frontToBack : { true, false })
        {
            SCOPED_TRACE (testing::Message() << file.getFileName() << (frontToBack ? ", front to back" : ", its start then its end"));
            juce::int64 bytesRead = 0;
            juce::AudioFormatManager formats;
            formats.registerFormat (new analysistest::CountingFlacFormat (bytesRead), true);
            auto reader = openAudioFileReader (formats, file);
            ASSERT_NE (reader, nullptr);
            const auto length = reader->lengthInSamples;
            const auto bound = 64 * file.getSize();

            // In the analysis's blocks, a stretch at a time (all of them, or the first and then the last: a jump),
            // so that a reader doing too much fails soon.
            ReaderAnalysisCallbacks callbacks (*reader);
            std::vector<float> signal;
            const juce::int64 stretch = frontToBack ? 1 << 20 : 1 << 15;
            std::vector<juce::int64> starts { 0, std::max<juce::int64> (0, length - stretch) };
            if (frontToBack)
                for (starts.resize (1); starts.back() + stretch < length;)
                    starts.push_back (starts.back() + stretch);
            for (const auto from : starts)
            {
                readMonoAudio (callbacks, from, std::min (stretch, length - from), (int) reader->numChannels, signal);
                ASSERT_LE (bytesRead, bound) << "after " << from + (juce::int64) signal.size() << " of " << length << " samples";
            }
        }
}

TEST (AnalysisInput, AnAudioFileHoldingLessThanItsSizeAtOpeningIsReadToItsEndAndNoFurther)
{
    // A FLAC file cut short while it was read, or a link to a sysfs file named .flac, kept JUCE's FLAC decoder
    // asking for more for ever: corvel-transcribe at full load until killed, a host blocked when the plug-in went.
    // The readers then gave silence for the rest of a file cut short and reported success.
    std::vector<AudioFileCase> cases = pcmCases();
    cases.push_back ({ "FLAC", [] { return std::make_unique<juce::FlacAudioFormat>(); }, ".flac", "fLaC", 0 });
    cases.push_back ({ "Ogg", [] { return std::make_unique<juce::OggVorbisAudioFormat>(); }, ".ogg", "OggS", 0 });
    const auto sysfs = testsupport::fileHoldingLessThanItsSize();
    testsupport::TempFolder tmp;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = tmp.folder.getChildFile (juce::String ("cut") + c.suffix);
        const int frames = 200000;
        const auto block = writeAudio (*c.makeFormat(), frames);
        ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
        auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, frames);
        ASSERT_TRUE (testsupport::cutFileInPlace (file, (juce::int64) block.getSize() / 2));

        // The reads past the cut fail: silence there would pass for the file's own.
        std::vector<float> whole, tail;
        bool wholeRead = true, tailRead = true;
        testsupport::runOrEndHungTest ("reading the cut file", [&]
        {
            ReaderAnalysisCallbacks callbacks (*reader);
            wholeRead = readMonoAudio (callbacks, 0, frames, 2, whole);
            tailRead = readMonoAudio (callbacks, frames - 10000, 10000, 2, tail);
        });
        EXPECT_FALSE (wholeRead);
        EXPECT_FALSE (tailRead);
        EXPECT_EQ (whole.size(), (size_t) frames);
        EXPECT_EQ (tail, std::vector<float> (10000, 0.0f)) << "past the cut";

        if (sysfs == juce::File())
            continue;
        const auto link = tmp.folder.getChildFile (juce::String ("sys") + c.suffix);
        ASSERT_TRUE (sysfs.createSymbolicLink (link, true));
        testsupport::LogCapture log;
        std::vector<std::unique_ptr<juce::AudioFormatReader>> readers;
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        bool opened = true;
        testsupport::runOrEndHungTest ("opening a sysfs file", [&] { opened = openCaptureClipReaders (&formats, { link.getFullPathName() }, readers); });
        EXPECT_FALSE (opened);
        EXPECT_TRUE (log.lines.contains ("Capture audio file could not be read: '" + link.getFileName() + "'")) << log.lines.joinIntoString ("\n");
    }
    if (sysfs == juce::File())
    {
        GTEST_SKIP() << "no sysfs file on this machine: only files cut short were read";
    }
}

namespace
{
    int niceOfThisThread()
    {
        errno = 0;
        return ::getpriority (PRIO_PROCESS, static_cast<id_t> (::syscall (SYS_gettid)));
    }
} // namespace

TEST (AnalysisInput, AnalysisWorkersAndTheThreadsTheyStartRunBelowNormalPriority)
{
    const int callerNice = niceOfThisThread();
    std::future<void> future;
    std::mutex m;
    std::vector<int> seen;
    ASSERT_TRUE (startAudioToMidiWorker (future, &seen, [&]
    {
        { std::lock_guard<std::mutex> lock (m); seen.push_back (niceOfThisThread()); }
        // runParallel's helpers are started by the worker and inherit its weight.
        setAnalysisThreads (4);
        runParallel (16, [&] (size_t)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
            std::lock_guard<std::mutex> lock (m);
            seen.push_back (niceOfThisThread());
        });
        setAnalysisThreads (0);
    }));
    future.wait();

    ASSERT_EQ (seen.size(), 17u);
    for (int nice : seen)
        EXPECT_EQ (nice, std::max (analysisThreadNice, callerNice));
    EXPECT_EQ (niceOfThisThread(), callerNice);
}

TEST (AnalysisInput, AudioFilesWhoseHeadersCannotBeTrustedAreNotOpened)
{
    // Each once gave a reader that crashed or hung the analysis reading it.
    const char* const fixtures[] {
        "audio-wav-fmt-0x8000-channels-reader-numChannels-4294934528.wav",
        "audio-aiff-comm-samplesize-0-division-by-zero.aif",
        "audio-wav-2bit-claims-50M-frames-from-607-bytes.wav",
        "audio-wav-extensible-8195-channels-channel-type-out-of-range.wav",
        // Rates no audio file uses: converting them to the analysis rate took minutes and gigabytes.
        "audio-wav-rate-1Hz-60KB-bad-alloc.wav",
        "audio-wav-rate-2Hz-439B-7s-432MB.wav",
        "audio-wav-rate-2Hz-9KB-over-60s-858MB.wav",
        "audio-wav-rate-100Hz-60KB-20s-820MB.wav",
        "audio-aiff-rate-2.69Hz-22KB-over-120s-900MB.aif",
        // Float formats with 16- and 24-bit samples: the integers reached the analysis as float bit patterns.
        "audio-wav-float-format-claiming-16-bit-samples-read-as-garbage-wrong-notes.wav",
        "audio-aifc-fl32-claiming-24-bit-samples-read-as-garbage-wrong-notes.aifc",
    };

    for (auto* name : fixtures)
    {
        SCOPED_TRACE (name);
        testsupport::LogCapture log;
        EXPECT_EQ (open (audioFixture (name)), nullptr);
        ASSERT_EQ (log.lines.size(), 1);
        EXPECT_TRUE (log.lines[0].contains ("unusable header"));
    }
}

TEST (AnalysisInput, AFileThatGivesNoReaderTellsTheCallerWhyAndWhetherTheVerdictIsTheFilesOwn)
{
    // Every refusal was one null reader: a tool said "unsupported or unreadable" of a file refused for its length,
    // and the window took a file it had read and refused for one that was not there, and read it again every 2 s.
    const juce::TemporaryFile text (".wav");
    ASSERT_TRUE (text.getFile().replaceWithText ("This is text, not a RIFF file."));
    using Kind = AudioFileRefusal::Kind;
    const struct
    {
        juce::File file;
        Kind kind;
        const char* reason;
    } cases[] = {
        { juce::File ("/nonexistent/take.flac"), Kind::notOpened, "cannot be opened" },
        { text.getFile(), Kind::noFormat, "in no format read here" },
        { audioFixture ("audio-aiff-comm-samplesize-0-division-by-zero.aif"), Kind::refused, "unusable header (sample size 0 bits)" },
        { audioFixture ("audio-flac-22KB-no-decodable-frame-analysed-as-83-min-of-silence.flac"), Kind::refused, "no frame that decodes" },
        { audioFixture ("audio-flac-17KB-constant-65535-sample-frames-numbered-2-apart-161M-samples-5.6h.flac"),
          Kind::tooLong, "too long to analyse (over 3600.0 s" },
    };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        testsupport::LogCapture log;
        AudioFileRefusal refusal;
        EXPECT_EQ (openAudioFileReader (formats, c.file, {}, &refusal), nullptr);
        EXPECT_EQ (refusal.kind, c.kind);
        EXPECT_TRUE (refusal.result.getErrorMessage().contains (c.reason)) << refusal.result.getErrorMessage();
        EXPECT_TRUE (refusal.result.getErrorMessage().endsWith (c.file.getFullPathName()));
        EXPECT_EQ (AudioFileRefusal::isFilesOwn (refusal.kind), c.kind != Kind::notOpened);
        EXPECT_TRUE (log.lines.isEmpty()) << "the caller that takes the reason tells it: " << log.lines.joinIntoString ("\n");
    }

    // A file that reads gives no reason.
    AudioFileRefusal refusal { Kind::refused, juce::Result::fail ("left over") };
    EXPECT_NE (openAudioFileReader (formats, audioFixture ("audio-flac-melody-undamaged-reference-of-the-damaged-one.flac"), {}, &refusal), nullptr);
    EXPECT_EQ (refusal.kind, Kind::none);
    EXPECT_TRUE (refusal.result.wasOk());
}

namespace
{
    /** An AIFF-C file (big-endian samples, "NONE" or "fl32") of one channel at 44.1 kHz holding `samples`. */
    juce::MemoryBlock aifcFile (const std::vector<float>& samples, bool floatSamples)
    {
        juce::MemoryOutputStream body;
        body.write ("AIFC", 4);
        body.write ("FVER", 4);
        body.writeIntBigEndian (4);
        body.writeIntBigEndian ((int) 0xa2805140);

        const char compressionName[] = "\x0enot compressed\0"; // a Pascal string padded to an even length
        body.write ("COMM", 4);
        body.writeIntBigEndian (22 + (int) sizeof (compressionName) - 1);
        body.writeShortBigEndian (1);
        body.writeIntBigEndian ((int) samples.size());
        body.writeShortBigEndian (floatSamples ? 32 : 16);
        const unsigned char rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
        body.write (rate44100, sizeof (rate44100));
        body.write (floatSamples ? "fl32" : "NONE", 4);
        body.write (compressionName, sizeof (compressionName) - 1);

        const auto bytesPerSample = floatSamples ? 4 : 2;
        body.write ("SSND", 4);
        body.writeIntBigEndian (8 + (int) samples.size() * bytesPerSample);
        body.writeIntBigEndian (0);
        body.writeIntBigEndian (0);
        for (auto x : samples)
        {
            if (floatSamples)
                body.writeFloatBigEndian (x);
            else
                body.writeShortBigEndian ((short) std::lround (x * 32767.0f));
        }

        juce::MemoryOutputStream file;
        file.write ("FORM", 4);
        file.writeIntBigEndian ((int) body.getDataSize());
        file << body.getMemoryBlock();
        return file.getMemoryBlock();
    }
} // namespace

TEST (AnalysisInput, AnAudioFileIsReadByItsContentUnderAnyNameAndOtherFilesAreNot)
{
    std::vector<float> tone (4410);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin (0.0627f * (float) i);

    const testsupport::TempFolder tmp;
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        float tolerance;
    };
    const Case cases[] = {
        { "16-bit.aifc", aifcFile (tone, false), 1.0f / 32767.0f },
        { "float.aifc", aifcFile (tone, true), 0.0f },
        { "float.AIFC", aifcFile (tone, true), 0.0f },
        { "16-bit aifc named .audio", aifcFile (tone, false), 1.0f / 32767.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = tmp.folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) tone.size());
        EXPECT_EQ (reader->sampleRate, 44100.0);

        juce::AudioBuffer<float> read (1, (int) tone.size());
        ASSERT_TRUE (reader->read (&read, 0, (int) tone.size(), 0, true, false));
        for (size_t i = 0; i < tone.size(); ++i)
            ASSERT_NEAR (read.getSample (0, (int) i), tone[i], c.tolerance) << i;
    }

    // A BW64 file is read as the RF64 file whose layout it shares.
    {
        const auto bw64 = audioFixture ("audio-bw64-valid-melody-named-by-detection-but-refused.wav");
        juce::MemoryBlock bytes;
        ASSERT_TRUE (bw64.loadFileAsData (bytes));
        std::memcpy (bytes.getData(), "RF64", 4);
        const auto rf64 = tmp.folder.getChildFile ("rf64.wav");
        ASSERT_TRUE (rf64.replaceWithData (bytes.getData(), bytes.getSize()));
        auto reader = open (bw64), expectedReader = open (rf64);
        ASSERT_NE (reader, nullptr);
        ASSERT_NE (expectedReader, nullptr);
        const auto length = (int) expectedReader->lengthInSamples;
        ASSERT_EQ (reader->lengthInSamples, length);
        ASSERT_GT (length, 44100);
        juce::AudioBuffer<float> read (1, length), expected (1, length);
        ASSERT_TRUE (reader->read (&read, 0, length, 0, true, false));
        ASSERT_TRUE (expectedReader->read (&expected, 0, length, 0, true, false));
        EXPECT_GT (expected.getMagnitude (0, 0, length), 0.1f);
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (read.getSample (0, i), expected.getSample (0, i)) << i;
    }

    // The first bytes decide, not the name: bytes before a FLAC marker or an Ogg page make no FLAC or Ogg file,
    // whatever the file is called, while the same file without them opens under any name.
    {
        juce::MemoryBlock flac;
        ASSERT_TRUE (audioFixture ("audio-flac-melody-undamaged-reference-of-the-damaged-one.flac").loadFileAsData (flac));
        juce::MemoryBlock ogg;
        {
            juce::OggVorbisAudioFormat format;
            // The writer owns its stream, which fills `ogg`.
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format.createWriterFor (new juce::MemoryOutputStream (ogg, false), 44100.0, 1, 16, {}, 5));
            ASSERT_NE (writer, nullptr);
            const float* channels[] = { tone.data() };
            ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) tone.size()));
        }
        for (const auto* bytes : { &flac, &ogg })
        {
            juce::MemoryBlock prefixed ("junk", 4);
            prefixed.append (bytes->getData(), bytes->getSize());
            for (const char* name : { "in.flac", "in.ogg", "in.audio" })
            {
                SCOPED_TRACE (juce::String (bytes == &flac ? "flac " : "ogg ") + name);
                const auto file = tmp.folder.getChildFile (name);
                ASSERT_TRUE (file.replaceWithData (bytes->getData(), bytes->getSize()));
                EXPECT_NE (open (file), nullptr);
                ASSERT_TRUE (file.replaceWithData (prefixed.getData(), prefixed.getSize()));
                EXPECT_EQ (open (file), nullptr);
            }
        }
    }

    // Names of audio files on what is not audio: still nothing to read.
    for (const char* name : { "text.aifc", "text.wav", "text.flac", "text.ogg", "text" })
    {
        SCOPED_TRACE (name);
        const auto file = tmp.folder.getChildFile (name);
        ASSERT_TRUE (file.replaceWithText ("FORM this is not audio, nor is RIFF WAVE or fLaC"));
        EXPECT_EQ (open (file), nullptr);
    }
}

TEST (AnalysisInput, AudioFilesClaimingMoreThanTheirBytesHoldOpenAtNoMoreThanThatAndReadWhole)
{
    struct Case
    {
        const char* fixture;
        juce::int64 maxFrames;
    };
    // An AIFF without sound data holds no frames; an Ogg file at most 4096 frames per packet.
    const Case cases[] {
        { "audio-aiff-no-ssnd-claims-536M-frames.aif", 0 },
        { "audio-ogg-forged-granule-536M-frames.ogg", 4096 * 64 },
        { "audio-wav-smpl-chunk-length-3.9GB-calloc-oom.wav", 0 },
        { "audio-wav-smpl-chunk-forged-length-timeout-unminimised.wav", 518 },
        { "audio-wav-ixml-chunk-malformed-utf8-heap-overflow-on-open.wav", 0 },
        { "audio-flac-second-streaminfo-channel-count-changes-mid-read-heap-overflow.flac", 148 / 10 * 65535 },
        // A FLAC file holds no more than the block sizes its frame headers name: these claim millions of
        // samples, decode to a few thousand, and were once analysed as minutes of audio.
        { "audio-flac-1KB-17s-892MB.flac", 65536 },
        { "audio-flac-19KB-4s-555MB.flac", 65536 },
        { "audio-flac-19KB-over-60s-2.9GB.flac", 65536 },
        { "audio-flac-claims-117M-samples-in-15KB-8s-1GB.flac", 65536 },
        // Frame headers inside a metadata block, no frame at all: once read as 4.66 h of zeros.
        { "audio-flac-16KB-fake-frame-headers-inside-a-metadata-block-39s-1.8GB.flac", 0 },
        // The same behind an ID3 tag holding a marker and metadata of its own: once read as 16,777 s of zeros.
        { "audio-flac-id3-tag-holding-a-fake-fLaC-marker-16KB-50s-1.8GB.flac", 0 },
        { "audio-wav-rf64-ds64-data-length-int64-max-signed-overflow.wav", 112 },
        { "audio-flac-streaminfo-stereo-mono-frames-seek-reads-uninitialised-pointer.flac", 68 / 10 * 65535 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fixture);
        auto reader = open (audioFixture (c.fixture));
        if (reader == nullptr)
            continue;

        EXPECT_LE (reader->lengthInSamples, c.maxFrames);
        const auto channels = reader->numChannels;
        ReaderAnalysisCallbacks callbacks (*reader);
        std::vector<float> signal;
        readMonoAudio (callbacks, 0, reader->lengthInSamples, static_cast<int> (channels), signal);
        EXPECT_EQ (reader->numChannels, channels) << "the channel count changed while reading";
    }
}

namespace
{
    // The pages of an Ogg file, each as its own bytes.
    std::vector<juce::MemoryBlock> oggPages (const juce::MemoryBlock& file)
    {
        std::vector<juce::MemoryBlock> pages;
        const auto* bytes = static_cast<const unsigned char*> (file.getData());
        for (size_t pos = 0; pos + 27 <= file.getSize();)
        {
            const size_t segments = bytes[pos + 26];
            size_t size = 27 + segments;
            for (size_t i = 0; i < segments; ++i)
                size += bytes[pos + 27 + i];
            pages.emplace_back (bytes + pos, std::min (size, file.getSize() - pos));
            pos += size;
        }
        return pages;
    }

    // libogg's own checksum, made right or made wrong.
    void setOggChecksum (juce::MemoryBlock& page, bool good)
    {
        auto* bytes = static_cast<unsigned char*> (page.getData());
        ogg_page og {};
        og.header = bytes;
        og.header_len = 27 + bytes[26];
        og.body = bytes + og.header_len;
        og.body_len = static_cast<long> (page.getSize()) - og.header_len;
        ogg_page_checksum_set (&og);
        if (! good)
            bytes[22] ^= 1;
    }

    // A page of 255 packets of `packetBytes` zero bytes each.
    juce::MemoryBlock oggPageOfPackets (juce::uint32 serial, juce::uint32 sequence, int packetBytes, bool goodChecksum)
    {
        juce::MemoryOutputStream out;
        out.write ("OggS", 4);
        out.writeShort (0); // version, flags
        out.writeInt64 (0); // granule position
        out.writeInt (static_cast<int> (serial));
        out.writeInt (static_cast<int> (sequence));
        out.writeInt (0); // checksum
        out.writeByte (static_cast<char> (255));
        for (int i = 0; i < 255; ++i)
            out.writeByte (static_cast<char> (packetBytes));
        out.writeRepeatedByte (0, static_cast<size_t> (255 * packetBytes));
        auto page = out.getMemoryBlock();
        setOggChecksum (page, goodChecksum);
        return page;
    }
} // namespace

// The plug-in reads Ogg capture clips named by a restored state. A forged length in the last page is cut to
// what the packets can decode to; pages the decoder rejects (a wrong checksum), packets that decode to nothing
// and packets of a stream it never saw the headers of add nothing, and a packet counts as at most half the long
// block the stream declares.
TEST (AnalysisInput, AnOggClipIsBoundByThePacketsTheDecoderAcceptsAtTheStreamsBlockSize)
{
    juce::OggVorbisAudioFormat ogg;
    const int frames = 5 * 44100;
    juce::MemoryBlock written;
    {
        // Noise over a sine: enough bits for many pages.
        juce::AudioBuffer<float> audio (2, frames);
        juce::Random random (1);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                audio.setSample (c, i, 0.4f * std::sin (static_cast<float> (i) * 0.05f) + 0.2f * (random.nextFloat() - 0.5f));
        std::unique_ptr<juce::AudioFormatWriter> writer (ogg.createWriterFor (new juce::MemoryOutputStream (written, false), 44100.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, frames));
    }
    auto pages = oggPages (written);
    ASSERT_GE (pages.size(), 6u);
    const auto* first = static_cast<const unsigned char*> (pages[0].getData());
    ASSERT_EQ (std::memcmp (first + 28, "\x01vorbis", 7), 0);
    const juce::int64 longBlock = juce::int64 { 1 } << (first[28 + 28] >> 4);
    const auto serial = juce::ByteOrder::littleEndianInt (first + 14);

    // The last page's granule position claims two billion frames.
    auto& last = pages.back();
    for (int i = 0; i < 8; ++i)
        last[(size_t) (6 + i)] = static_cast<char> (i == 3 ? 0x7f : 0);
    setOggChecksum (last, true);

    const auto clipLength = [&] (const std::vector<juce::MemoryBlock>& inserted)
    {
        juce::MemoryBlock file;
        for (size_t i = 0; i < pages.size(); ++i)
        {
            if (i + 1 == pages.size())
                for (const auto& page : inserted)
                    file.append (page.getData(), page.getSize());
            file.append (pages[i].getData(), pages[i].getSize());
        }
        const juce::TemporaryFile temp (".ogg");
        EXPECT_TRUE (temp.getFile().replaceWithData (file.getData(), file.getSize()));
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::vector<std::unique_ptr<juce::AudioFormatReader>> readers;
        testsupport::LogCapture log;
        EXPECT_TRUE (openCaptureClipReaders (&formats, { temp.getFile().getFullPathName() }, readers));
        return readers.size() == 1 ? readers[0]->lengthInSamples : juce::int64 { -1 };
    };

    const auto forged = clipLength ({});
    EXPECT_GE (forged, frames);
    EXPECT_LE (forged, frames + 8 * longBlock / 2);

    struct Case
    {
        const char* name;
        juce::uint32 serial;
        int packetBytes, pages;
        bool goodChecksum;
        juce::int64 added;
    };
    const Case cases[] {
        { "pages with wrong checksums", serial, 1, 200, false, 0 },
        { "empty packets", serial, 0, 200, true, 0 },
        { "packets of a stream without headers", serial + 1, 1, 200, true, 0 },
        { "one-byte packets of the stream", serial, 1, 3, true, 3 * 255 * longBlock / 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<juce::MemoryBlock> inserted;
        for (int i = 0; i < c.pages; ++i)
            inserted.push_back (oggPageOfPackets (c.serial, 1000 + (juce::uint32) i, c.packetBytes, c.goodChecksum));
        EXPECT_EQ (clipLength (inserted), forged + c.added);
    }

    // A forged length with 200 pages of wrong checksums after it: once 209 M frames, 7.3 h at 8 kHz.
    const auto fixtureLength = [] (const char* name)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::vector<std::unique_ptr<juce::AudioFormatReader>> readers;
        testsupport::LogCapture log;
        EXPECT_TRUE (openCaptureClipReaders (&formats, { audioFixture (name).getFullPathName() }, readers));
        return readers.size() == 1 ? readers[0]->lengthInSamples : juce::int64 { -1 };
    };
    const auto plain = fixtureLength ("audio-ogg-forged-granule-536M-frames.ogg");
    EXPECT_GT (plain, 0);
    EXPECT_EQ (fixtureLength ("audio-ogg-forged-granule-plus-200-bad-checksum-pages-209M-samples.ogg"), plain);
}

TEST (AnalysisInput, AWavReaderNeverSeesTheFilesMetadataChunks)
{
    // Sampler loops with a forged count and an iXML chunk before the sample data: JUCE's metadata parsers trust
    // the lengths, counts and text in such chunks. The audio still reads whole.
    juce::WavAudioFormat wav;
    const int frames = 500;
    const auto plain = writeAudio (wav, frames);
    const auto dataChunk = find (plain, "data");

    juce::MemoryOutputStream metadata;
    metadata.write ("smpl", 4);
    metadata.writeInt (60);
    for (int i = 0; i < 7; ++i)
        metadata.writeInt (0);
    metadata.writeInt (0x7fffffff); // sample loops
    for (int i = 0; i < 7; ++i)
        metadata.writeInt (0);
    metadata.write ("iXML", 4);
    metadata.writeInt (8);
    metadata.write ("<L>x</L>", 8);

    juce::MemoryBlock block (plain.getData(), dataChunk);
    block.append (metadata.getData(), metadata.getDataSize());
    block.append (static_cast<const char*> (plain.getData()) + dataChunk, plain.getSize() - dataChunk);
    putLittleEndian32 (block, 4, static_cast<juce::uint32> (block.getSize() - 8));

    const juce::TemporaryFile temp (".wav");
    ASSERT_TRUE (temp.getFile().replaceWithData (block.getData(), block.getSize()));
    std::unique_ptr<juce::AudioFormatReader> direct (wav.createReaderFor (temp.getFile().createInputStream().release(), true));
    ASSERT_NE (direct, nullptr);
    ASSERT_FALSE (direct->metadataValues.getAllKeys().isEmpty()) << "JUCE's own reader parses the metadata";

    auto reader = open (temp.getFile());
    ASSERT_NE (reader, nullptr);
    EXPECT_TRUE (reader->metadataValues.getAllKeys().isEmpty());
    ASSERT_EQ (reader->lengthInSamples, frames);

    std::unique_ptr<juce::AudioFormatReader> original (wav.createReaderFor (new juce::MemoryInputStream (plain, false), true));
    juce::AudioBuffer<float> expected (2, frames), actual (2, frames);
    original->read (&expected, 0, frames, 0, true, true);
    reader->read (&actual, 0, frames, 0, true, true);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
}

TEST (AnalysisInput, AWavOrAiffFileReadsWithItsFirstFormatWhateverOtherChunksItHolds)
{
    // An empty chunk before the format chunk ended JUCE's walk through a WAV file's chunks (the file was
    // refused); a second format chunk after the sample data, declaring 8 channels, replaced the first (mono
    // read as 8 channels); an AIFF frame count of 0xFFFFFFFF was read as -1 (no samples).
    const int frames = 3000;
    const auto withChunkAt = [] (const juce::MemoryBlock& file, size_t at, const juce::MemoryBlock& chunk, bool wav)
    {
        juce::MemoryBlock edited (file.getData(), at);
        edited.append (chunk.getData(), chunk.getSize());
        edited.append (static_cast<const char*> (file.getData()) + at, file.getSize() - at);
        const auto size = static_cast<juce::uint32> (edited.getSize() - 8);
        if (wav)
            putLittleEndian32 (edited, 4, size);
        else
            putBigEndian32 (edited, 4, size);
        return edited;
    };
    const juce::MemoryBlock emptyChunk ("emty\0\0\0\0", 8); // any id, length 0
    const auto formatChunk = [] (const juce::MemoryBlock& file, bool wav)
    {
        const auto at = find (file, wav ? "fmt " : "COMM");
        const auto* bytes = reinterpret_cast<const juce::uint8*> (file.getData()) + at;
        const auto size = wav ? juce::ByteOrder::littleEndianInt (bytes + 4) : juce::ByteOrder::bigEndianInt (bytes + 4);
        juce::MemoryBlock chunk (bytes, 8 + size);
        // 8 channels: at 10 in a WAV format chunk, at 8 in an AIFF COMM chunk.
        chunk[wav ? 10 : 9] = 8;
        return chunk;
    };

    for (const auto& c : pcmCases())
    {
        const bool wav = juce::String (c.name) == "WAV";
        const auto plain = writeAudio (*c.makeFormat(), frames);
        std::vector<std::pair<const char*, juce::MemoryBlock>> edits {
            { "an empty chunk before the format chunk", withChunkAt (plain, 12, emptyChunk, wav) },
            { "a second format chunk after the sample data", withChunkAt (plain, plain.getSize(), formatChunk (plain, wav), wav) },
        };
        if (! wav)
        {
            auto countAll = plain;
            putBigEndian32 (countAll, find (plain, "COMM") + 10, 0xffffffff);
            edits.push_back ({ "a frame count of 0xFFFFFFFF", countAll });
        }

        std::unique_ptr<juce::AudioFormatReader> original (c.makeFormat()->createReaderFor (new juce::MemoryInputStream (plain, false), true));
        ASSERT_NE (original, nullptr);
        juce::AudioBuffer<float> expected (2, frames);
        ASSERT_TRUE (original->read (&expected, 0, frames, 0, true, true));

        for (const auto& [what, file] : edits)
        {
            SCOPED_TRACE (juce::String (c.name) + ": " + what);
            const juce::TemporaryFile temp (c.suffix);
            ASSERT_TRUE (temp.getFile().replaceWithData (file.getData(), file.getSize()));
            auto reader = open (temp.getFile());
            ASSERT_NE (reader, nullptr);
            ASSERT_EQ (reader->numChannels, 2u);
            ASSERT_EQ (reader->lengthInSamples, frames);
            expectSameSamples (readFrontToBack (*reader), expected);
        }
    }
}

TEST (AnalysisInput, AFlacStreamStatingNoLengthOpensAtWhatItsFramesHoldAndReadsWhole)
{
    // With no total in its stream information (0, or a multiple of 2^32 that JUCE cut to 32 bits), JUCE's reader
    // decoded the whole stream before opening: seconds for a small file, and nothing could stop it.
    juce::FlacAudioFormat flac;
    const int frames = 30000;
    const auto written = writeAudio (flac, frames);
    const juce::TemporaryFile original (".flac");
    ASSERT_TRUE (original.getFile().replaceWithData (written.getData(), written.getSize()));
    auto reference = open (original.getFile());
    ASSERT_NE (reference, nullptr);
    const auto expected = readFrontToBack (*reference);

    // STREAMINFO's total: the low 4 bits of file byte 21, then bytes 22..25. A multiple of 2^32 is a stated total
    // of more than a day, longer than the longest audio analysed: it was refused unread, though the file holds less
    // than a second; a total is a claim like any other, and the file opens at what it holds, with a line saying so.
    for (const int highBits : { 0, 1, 0x0f })
    {
        SCOPED_TRACE (highBits);
        auto block = written;
        block[21] = static_cast<char> ((block[21] & 0xf0) | highBits);
        for (size_t i = 22; i < 26; ++i)
            block[i] = 0;
        const juce::TemporaryFile temp (".flac");
        ASSERT_TRUE (temp.getFile().replaceWithData (block.getData(), block.getSize()));

        testsupport::LogCapture log;
        auto reader = open (temp.getFile());
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, frames);
        ASSERT_EQ (log.lines.size(), highBits != 0 ? 1 : 0) << log.lines.joinIntoString ("\n");
        if (highBits != 0)
        {
            EXPECT_TRUE (log.lines[0].contains ("fewer samples than its header claims")) << log.lines[0];
        }
        expectSameSamples (readFrontToBack (*reader), expected);
    }
}

TEST (AnalysisInput, AFlacFileStatingMoreThanTheLongestAnalysedOpensAtTheFramesItHolds)
{
    // A cut copy of a 61-minute recording (its header states the whole) holding 9 s of a melody was refused as too
    // long without being read. It opens as its frames, each in place.
    testsupport::LogCapture log;
    auto cut = open (audioFixture ("audio-flac-9s-melody-header-total-61-min-as-a-cut-copy-leaves-it-refused-as-too-long.flac"));
    ASSERT_NE (cut, nullptr);
    ASSERT_EQ (log.lines.size(), 1);
    EXPECT_TRUE (log.lines[0].contains ("fewer samples than its header claims (396900 of 161406000)")) << log.lines[0];
    auto reference = open (audioFixture ("audio-flac-reference-of-the-damaged-start-notes-at-1-3-5-7s.flac"));
    ASSERT_NE (reference, nullptr);
    ASSERT_EQ (cut->lengthInSamples, reference->lengthInSamples);
    expectSameSamples (readFrontToBack (*cut), readFrontToBack (*reference));
}

TEST (AnalysisInput, AFlacFileOfLongLevelFramesOpensNoLongerThanTheLongestAudioAnalysed)
{
    // Frames of 65535 samples of one level in about 13 bytes each, numbered 2 apart: a few kilobytes opened as
    // hours (the length bound allowed 65535 samples a frame header and doubled that for the gaps in the numbers),
    // minutes of processor time and a gigabyte to analyse. They are valid frames, read whole: a file holding more
    // than the longest audio analysed is refused with a line saying so.
    for (const char* name : { "audio-flac-4KB-constant-65535-sample-frames-numbered-2-apart-38M-samples-80-min-analysed.flac",
                              "audio-flac-17KB-constant-65535-sample-frames-numbered-2-apart-161M-samples-5.6h.flac",
                              "audio-flac-30KB-constant-frames-bound-71M-samples-1.8h-analysed.flac",
                              "audio-flac-3KB-3.7s-cpu-asan-0.34s-release.flac",
                              "audio-flac-34KB-head-then-tail-read-7.7s-cpu-asan-2.1s-release.flac",
                              "audio-flac-52KB-fails-AudioFileFuzzer-10s-cpu-limit-isSilent-under-coverage-1.2s-release.flac",
                              "audio-flac-58KB-fails-AudioFileFuzzer-10s-cpu-limit-15s-asan-0.65s-release.flac" })
    {
        SCOPED_TRACE (name);
        testsupport::LogCapture log;
        auto reader = open (audioFixture (name));
        if (reader == nullptr)
        {
            // Refused for their frames, not for the total a header states: some hold none that decodes.
            ASSERT_EQ (log.lines.size(), 1);
            EXPECT_TRUE (log.lines[0].contains ("too long") || log.lines[0].contains ("no frame that decodes")) << log.lines[0];
            continue;
        }
        EXPECT_LE (reader->lengthInSamples, maxAudioFileSamples (reader->sampleRate));
    }

    // A recording's digital silence is no such claim: a minute of it, then a tone, opens whole with the tone in place.
    juce::FlacAudioFormat flac;
    const int rate = 44100, silent = 60 * rate, frames = silent + rate;
    juce::AudioBuffer<float> audio (1, frames);
    audio.clear();
    for (int i = silent; i < frames; ++i)
        audio.setSample (0, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) i / (float) rate));
    juce::MemoryBlock block;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::MemoryOutputStream (block, false), rate, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, frames));
    }
    const juce::TemporaryFile temp (".flac");
    ASSERT_TRUE (temp.getFile().replaceWithData (block.getData(), block.getSize()));
    auto reader = open (temp.getFile());
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, frames);
    const auto read = readFrontToBack (*reader);
    EXPECT_EQ (read.getMagnitude (0, silent), 0.0f);
    EXPECT_GT (read.getMagnitude (silent, 4096), 0.4f);
}

TEST (AnalysisInput, AFlacStreamOfWhichNoFrameDecodesIsRefused)
{
    // 838 frame headers pass their checksum and none of their frames decodes: the length bound counted them
    // all, and the file was analysed as 83 minutes of silence.
    testsupport::LogCapture log;
    EXPECT_EQ (open (audioFixture ("audio-flac-22KB-no-decodable-frame-analysed-as-83-min-of-silence.flac")), nullptr);

    // Stream information and an empty last metadata block, then no frame at all.
    juce::FlacAudioFormat flac;
    const auto written = writeAudio (flac, 1000);
    juce::MemoryBlock noFrames (written.getData(), 4 + 4 + 34);
    noFrames[4] = static_cast<char> (noFrames[4] & 0x7f);
    noFrames.append (flacMetadataBlock (1, true, {}).getData(), 4);
    const juce::TemporaryFile temp (".flac");
    ASSERT_TRUE (temp.getFile().replaceWithData (noFrames.getData(), noFrames.getSize()));
    EXPECT_EQ (open (temp.getFile()), nullptr);
}

TEST (AnalysisInput, OpeningAnAudioFileLooksAtTheStopAsItGoesAndGivesUpWhenAsked)
{
    // Opening a FLAC file walks its frame headers and decodes until a frame comes out, in time growing with its
    // bytes: a task stopped meanwhile must not wait for the rest.
    juce::FlacAudioFormat flac;
    const int frames = 300000;
    juce::AudioBuffer<float> noise (2, frames);
    juce::Random random (66);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            noise.setSample (c, i, random.nextFloat() - 0.5f);
    juce::MemoryBlock block;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::MemoryOutputStream (block, false), 44100.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (noise, 0, frames));
    }
    ASSERT_GT (block.getSize(), (size_t) 16 << 16);
    const juce::TemporaryFile temp (".flac");
    ASSERT_TRUE (temp.getFile().replaceWithData (block.getData(), block.getSize()));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    int polls = 0;
    auto reader = openAudioFileReader (formats, temp.getFile(), [&] { ++polls; return false; });
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, frames);
    const int pollsWhenOpened = polls;
    EXPECT_GE (pollsWhenOpened, 16) << "at least once per block of the file";

    for (const int stopAt : { 1, 2, pollsWhenOpened / 2, pollsWhenOpened })
    {
        SCOPED_TRACE (stopAt);
        polls = 0;
        EXPECT_EQ (openAudioFileReader (formats, temp.getFile(), [&] { return ++polls >= stopAt; }), nullptr);
        EXPECT_LE (polls, stopAt + 3) << "went on after the stop";

        // A capture clip's task stopped while its readers open: no readers, and no claim that the file is unreadable.
        testsupport::LogCapture log;
        std::vector<std::unique_ptr<juce::AudioFormatReader>> readers;
        polls = 0;
        EXPECT_FALSE (openCaptureClipReaders (&formats, { temp.getFile().getFullPathName() }, readers, [&] { return ++polls >= stopAt; }));
        EXPECT_TRUE (readers.empty());
        EXPECT_TRUE (log.lines.isEmpty()) << log.lines.joinIntoString ("\n");
    }
}
