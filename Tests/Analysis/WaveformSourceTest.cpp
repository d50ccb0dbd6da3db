#include "Analysis/AnalysisInput.h"
#include "Analysis/CountingFlacFormat.h"
#include "Analysis/WaveformSource.h"
#include "WaveformTestReader.h"
#include "Support/HangBound.h"
#include "Support/MessagePump.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

using namespace corvel::waveform;
using corvel::waveform::test::SynthReader;

namespace
{
constexpr int64_t tenMinutes = 26460000;

std::shared_ptr<Source> makeSource (double rate, int channels, int64_t length, SynthReader** readerOut = nullptr,
                                    SynthReader::Fn fn = corvel::waveform::test::tone)
{
    auto s = std::make_shared<Source> (nullptr, true);
    s->setFormat (rate, channels, length);
    auto r = std::make_unique<SynthReader> (rate, channels, length, std::move (fn));
    if (readerOut != nullptr)
        *readerOut = r.get();
    s->installReader (std::move (r));
    return s;
}

// Runs slices until the level pass is done (or the limit is hit).
void runPass (Source& s, int limit = 100000)
{
    for (int i = 0; i < limit; ++i)
    {
        const auto sc = s.getSchedule();
        if (sc.readPos >= sc.readEnd && sc.pendingEnd == 0)
            return;
        s.useTimeSlice();
    }
}
} // namespace

TEST (WaveformSource, BackoffDoublesUpToTwoSeconds)
{
    Source::Backoff b;
    const int expected[] = { 200, 400, 800, 1600, 2000, 2000 };
    for (int e : expected)
    {
        b.fail (1000.0);
        EXPECT_EQ (b.delayMs, e);
        EXPECT_EQ (b.remainingMs (1000.0), e);
    }
    EXPECT_EQ (b.remainingMs (5000.0), 0);
}

TEST (WaveformSource, BudgetReservationsAreRefusedWhenThePoolIsShort)
{
    BudgetPool pool (1000);
    BudgetReservation a { &pool, 0 }, b { &pool, 0 };
    EXPECT_TRUE (a.resize (600));
    EXPECT_FALSE (b.resize (500));
    EXPECT_EQ (b.bytes, 0);
    EXPECT_TRUE (b.resize (400));
    const auto g = pool.generation.load();
    EXPECT_TRUE (a.resize (100));
    EXPECT_EQ (pool.used.load(), 500);
    EXPECT_GT (pool.generation.load(), g);
    a.release();
    b.release();
    EXPECT_EQ (pool.used.load(), 0);
}

TEST (WaveformSource, TenMinutesOfStereoTakesStep2048)
{
    EXPECT_EQ (estimatePeakPyramidBytes (tenMinutes, 2), 208360);
    EXPECT_EQ (estimatePeakPyramidBytes (200, 2), 0);

    const auto before = peakBudgetPool().used.load();
    auto s = std::make_shared<Source> (nullptr, true);
    s->setFormat (44100.0, 2, tenMinutes);
    EXPECT_FALSE (s->getStats().active);
    s->setActive (+1);
    EXPECT_TRUE (s->getStats().active);
    EXPECT_EQ (s->getStats().samplesPerPeak, 2048);
    EXPECT_EQ (peakBudgetPool().used.load() - before, 208360);
    s.reset();
    EXPECT_EQ (peakBudgetPool().used.load(), before);

    auto tiny = std::make_shared<Source> (nullptr, true);
    tiny->setFormat (44100.0, 2, 200);
    tiny->setActive (+1);
    EXPECT_EQ (peakBudgetPool().used.load(), before);
}

TEST (WaveformSource, ANonFiniteSampleRateGivesNoPeaksAndReadsNothing)
{
    // A NaN or infinite rate (a damaged AIFF header) used to pass the rate checks and be cast into sample positions.
    for (const double rate : { (double) NAN, (double) INFINITY, -48000.0 })
    {
        SynthReader* reader = nullptr;
        auto s = makeSource (rate, 1, 100000, &reader);
        s->setActive (+1);
        s->useTimeSlice();
        EXPECT_EQ (s->getStats().sampleRate, 0.0);
        EXPECT_EQ (reader->reads, 0);
        Source::RequestState state;
        EXPECT_TRUE (s->requestPeaks (state, 0.0, 1.0, 10).channels.empty());
    }
}

TEST (WaveformSource, APassBuildsPeaksThatMatchTheAudio)
{
    auto s = makeSource (48000.0, 2, 100000);
    s->setActive (+1);
    runPass (*s);
    const auto stats = s->getStats();
    EXPECT_EQ (stats.samplesRead, 100000);
    EXPECT_FALSE (stats.rebuilding);

    Source::RequestState state;
    const auto answer = s->requestPeaks (state, 0.0, 100000.0 / 48000.0, 10);
    ASSERT_EQ (answer.channels.size(), 2u);
    EXPECT_FALSE (answer.lineMode);
    for (int c = 0; c < 2; ++c)
    {
        const float amp = c == 0 ? 0.5f : 0.25f;
        float lo = 1, hi = -1;
        for (const auto& [mn, mx] : answer.channels[(size_t) c])
        {
            lo = std::min (lo, mn);
            hi = std::max (hi, mx);
        }
        EXPECT_NEAR (lo, -amp, 1e-3);
        EXPECT_NEAR (hi, amp, 1e-3);
    }
}

TEST (WaveformSource, AReadHoldsAtMostAMebiSampleAcrossChannels)
{
    // A file may declare up to 65535 channels: a block is then read in pieces.
    struct Case
    {
        int channels;
        int64_t length;
        int largestRead, reads;
    };
    for (const auto& [channels, length, largestRead, reads] : std::vector<Case> { { 1, 40000, 32768, 1 }, { 2, 40000, 32768, 1 },
                                                                                  { 12, 40000, 32768, 1 }, { 32, 40000, 32768, 1 },
                                                                                  { 33, 40000, 31775, 2 }, { 3000, 40000, 349, 94 },
                                                                                  { 65535, 64, 16, 4 } })
    {
        SCOPED_TRACE (channels);
        SynthReader* reader = nullptr;
        auto s = makeSource (48000.0, channels, length, &reader, {});
        s->setActive (+1);
        s->useTimeSlice();
        EXPECT_EQ (reader->largestRead, largestRead);
        EXPECT_EQ (reader->reads, reads);
        EXPECT_EQ (s->getStats().samplesRead, std::min<int64_t> (length, Source::blockSize));
    }
}

namespace
{
// A slow sine with a little noise, different on every channel: each group's range depends on all its samples.
float hashed (int c, juce::int64 i)
{
    return 0.7f * std::sin ((float) i * 0.003f + (float) c) + (float) ((i * 7 + c * 13) % 201 - 100) / 12800.0f;
}
} // namespace

TEST (WaveformSource, BlocksReadInPiecesGiveTheSamePeaksAsOneChannel)
{
    constexpr int64_t length = 100000;
    SynthReader* reader = nullptr;
    auto s = makeSource (48000.0, 40, length, &reader, hashed);
    s->setActive (+1);
    runPass (*s);
    EXPECT_EQ (reader->largestRead, 26214); // pieces that split 256-sample groups
    Source::RequestState state;
    const auto answer = s->requestPeaks (state, 0.0, length / 48000.0, 390); // a column per 256-sample peak or so
    ASSERT_EQ (answer.channels.size(), 40u);
    EXPECT_FALSE (s->getStats().hasDetail);

    for (const int c : { 0, 17, 39 })
    {
        SCOPED_TRACE (c);
        auto one = makeSource (48000.0, 1, length, nullptr, [c] (int, juce::int64 i) { return hashed (c, i); });
        one->setActive (+1);
        runPass (*one);
        EXPECT_EQ (one->getStats().samplesPerPeak, s->getStats().samplesPerPeak);
        Source::RequestState oneState;
        EXPECT_EQ (answer.channels[(size_t) c], one->requestPeaks (oneState, 0.0, length / 48000.0, 390).channels[0]);
    }
}

TEST (WaveformSource, ContentChangeDuringAPassRereadsTheFrontWithoutDelay)
{
    auto s = makeSource (48000.0, 1, 100000);
    s->setActive (+1);
    s->useTimeSlice();
    s->useTimeSlice();
    ASSERT_EQ (s->getSchedule().readPos, 65536);

    s->invalidateContent();
    auto sc = s->getSchedule();
    EXPECT_EQ (sc.notBefore, 0.0);
    EXPECT_EQ (sc.readEnd, 100000);
    EXPECT_EQ (sc.pendingEnd, 65536);
    EXPECT_TRUE (s->getStats().rebuilding);

    runPass (*s);
    sc = s->getSchedule();
    EXPECT_EQ (sc.readEnd, 65536); // the second pass covered the front
    EXPECT_FALSE (s->getStats().rebuilding);
}

TEST (WaveformSource, ContentChangesOnAnIdleSourceAreDebounced)
{
    auto s = makeSource (48000.0, 1, 100000);
    s->setActive (+1);
    runPass (*s);

    // The times are bounded by the clock read before and after each call, however long the calls take.
    const auto now = [] { return juce::Time::getMillisecondCounterHiRes(); };
    const double t0 = now();
    s->invalidateContent();
    const double t1 = now();
    auto sc = s->getSchedule();
    EXPECT_EQ (sc.pendingEnd, 100000);
    EXPECT_GE (sc.notBefore, t0 + 200.0);
    EXPECT_LE (sc.notBefore, t1 + 200.0);
    EXPECT_GE (sc.deadline, t0 + 1000.0);
    EXPECT_LE (sc.deadline, t1 + 1000.0);

    // A slice before the time only reports how long to wait (unless the machine held this thread past the time).
    const double t2 = now();
    const int wait = s->useTimeSlice();
    const double t3 = now();
    if (t3 < sc.notBefore)
    {
        EXPECT_GE (wait, (int) std::floor (sc.notBefore - t3));
        EXPECT_LE (wait, (int) std::ceil (sc.notBefore - t2));
        EXPECT_EQ (s->getSchedule().pendingEnd, 100000);
    }

    // Later changes move the start on but never past the first change's deadline.
    const double firstDeadline = sc.deadline;
    s->invalidateContent();
    sc = s->getSchedule();
    EXPECT_EQ (sc.deadline, firstDeadline);
    EXPECT_LE (sc.notBefore, firstDeadline);
}

TEST (WaveformSource, FailedReadsBackOffAndNeverStopThePass)
{
    SynthReader* reader = nullptr;
    auto s = makeSource (48000.0, 1, 50000, &reader);
    s->setActive (+1);
    reader->failReads = true;
    s->useTimeSlice();
    EXPECT_EQ (s->getSchedule().levelBackoffMs, 200);
    EXPECT_EQ (s->getSchedule().readPos, 0);
    EXPECT_GT (s->useTimeSlice(), 0); // waits out the back-off without reading
    EXPECT_EQ (reader->reads.load(), 1);

    reader->failReads = false;
    s->resumeReading(); // clears the back-offs
    runPass (*s);
    EXPECT_EQ (s->getStats().samplesRead, 50000);
    EXPECT_EQ (s->getSchedule().levelBackoffMs, 0);
}

TEST (WaveformSource, EvictionTakesTheSourceHiddenLongestAgoAndNeverAShownOne)
{
    const auto freeBefore = peakBudgetPool().limit - peakBudgetPool().used.load();
    const int count = (int) (freeBefore / 208360);
    std::vector<std::shared_ptr<Source>> idle;
    for (int i = 0; i < count; ++i)
    {
        auto s = std::make_shared<Source> (nullptr, true);
        s->setFormat (44100.0, 2, tenMinutes);
        s->setActive (+1);
        ASSERT_EQ (s->getStats().samplesPerPeak, 2048);
        if (i != 1)
            s->setActive (-1); // hidden, still active: an eviction candidate
        idle.push_back (s);
    }

    auto newcomer = std::make_shared<Source> (nullptr, true);
    newcomer->setFormat (44100.0, 2, tenMinutes);
    newcomer->setActive (+1);
    EXPECT_EQ (newcomer->getStats().samplesPerPeak, 2048);
    EXPECT_FALSE (idle[0]->getStats().active); // hidden first
    EXPECT_TRUE (idle[1]->getStats().active);  // on screen
    EXPECT_TRUE (idle[2]->getStats().active);

    // Showing the evicted one again evicts the next hidden one, not the shown.
    idle[0]->setActive (+1);
    EXPECT_TRUE (idle[0]->getStats().active);
    EXPECT_TRUE (idle[1]->getStats().active);
    EXPECT_FALSE (idle[2]->getStats().active);
}

TEST (WaveformSource, DisablingEmptiesTheSourceEvenWhileShown)
{
    auto s = makeSource (48000.0, 1, 100000);
    s->setActive (+1);
    runPass (*s);
    s->setActive (0, false);
    EXPECT_FALSE (s->getStats().active);
    EXPECT_EQ (s->getStats().samplesRead, 0);
    s->setActive (0, true);
    EXPECT_TRUE (s->getStats().active); // the renderer still counts
}

TEST (WaveformSource, AMissingClipFileSetsReaderFailed)
{
    auto s = std::make_shared<Source> (nullptr, true);
    s->setActive (+1);
    s->loadFile (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no-such-clip.wav").getFullPathName());
    EXPECT_GT (s->useTimeSlice(), 1); // tried again after a back-off
    const auto stats = s->getStats();
    EXPECT_TRUE (stats.readerFailed);
    EXPECT_EQ (stats.numChannels, 0);
    s->resumeReading();
    EXPECT_FALSE (s->getStats().readerFailed);
}

TEST (WaveformSource, AClipFileThatComesBackIsReadFromTheStart)
{
    // A file that could not be read stayed "not found" until a view was built for a changed file.
    std::atomic<bool> gone { true };
    auto s = std::make_shared<Source> (nullptr, true, [&gone] (const juce::String&) -> std::unique_ptr<juce::AudioFormatReader>
                                       {
                                           if (gone)
                                               return nullptr;
                                           return std::make_unique<SynthReader> (48000.0, 1, 100000, corvel::waveform::test::tone);
                                       });
    s->setActive (+1);
    s->loadFile ("/take.wav");
    auto wait = s->useTimeSlice();
    ASSERT_TRUE (s->getStats().readerFailed);

    gone = false;
    const auto giveUp = juce::Time::getMillisecondCounterHiRes() + (double) std::chrono::milliseconds (testsupport::hangBound).count();
    while (s->getStats().readerFailed && juce::Time::getMillisecondCounterHiRes() < giveUp)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (std::clamp (wait, 1, 2000)));
        wait = s->useTimeSlice();
    }
    ASSERT_FALSE (s->getStats().readerFailed) << "the file was never tried again";
    runPass (*s);
    EXPECT_EQ (s->getStats().samplesRead, 100000);
    EXPECT_EQ (s->getStats().length, 100000);
}

TEST (WaveformSource, AClipFileRefusedForWhatItHoldsIsNotOpenedAgainUntilItChanges)
{
    // A clip over the longest audio analysed was opened again after every back-off while the window was open, each
    // time decoding up to an hour of FLAC frames, and was shown as not found. It is opened again once it changes.
    testsupport::TempFolder tmp;
    const auto file = tmp.folder.getChildFile ("take.flac");
    const auto tooLong = juce::File (CORVEL_SOURCE_DIR).getChildFile (
        "Tests/Fixtures/AudioFiles/audio-flac-17KB-constant-65535-sample-frames-numbered-2-apart-161M-samples-5.6h.flac");
    ASSERT_TRUE (tooLong.copyFileTo (file));

    std::atomic<int> opens { 0 };
    auto s = std::make_shared<Source> (nullptr, true, [&opens] (const juce::String& path)
                                       {
                                           ++opens;
                                           juce::AudioFormatManager formats;
                                           formats.registerBasicFormats();
                                           AudioFileRefusal refusal;
                                           auto reader = openAudioFileReader (formats, juce::File (path), {}, &refusal);
                                           return Source::OpenedFile (std::move (reader), refusal);
                                       });
    s->setActive (+1);
    s->loadFile (file.getFullPathName());
    auto wait = s->useTimeSlice();
    ASSERT_EQ (opens, 1);
    ASSERT_TRUE (s->getStats().readerFailed);
    EXPECT_EQ (s->getStats().refusal, AudioFileRefusal::Kind::tooLong);

    // The worker comes back as the source asks until its back-off has doubled three times: the file was looked at
    // three times since, and never opened.
    const auto lookedThreeTimes = juce::Time::getMillisecondCounterHiRes() + (double) std::chrono::milliseconds (testsupport::hangBound).count();
    while (wait < 1600 && juce::Time::getMillisecondCounterHiRes() < lookedThreeTimes)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (std::clamp (wait, 1, 2000)));
        wait = s->useTimeSlice();
    }
    ASSERT_GE (wait, 1600) << "the refused file was not looked at again";
    EXPECT_EQ (opens, 1) << "a refused file that did not change was opened again";
    EXPECT_EQ (s->getStats().refusal, AudioFileRefusal::Kind::tooLong);

    // Written again as a clip that reads: opened after the next back-off, and read from the start.
    juce::MemoryBlock wav;
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::MemoryOutputStream (wav, false), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> audio (1, 40000);
        audio.clear();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, 40000));
    }
    ASSERT_TRUE (file.replaceWithData (wav.getData(), wav.getSize()));
    const auto giveUp = juce::Time::getMillisecondCounterHiRes() + (double) std::chrono::milliseconds (testsupport::hangBound).count();
    while (s->getStats().readerFailed && juce::Time::getMillisecondCounterHiRes() < giveUp)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (std::clamp (wait, 1, 2000)));
        wait = s->useTimeSlice();
    }
    ASSERT_FALSE (s->getStats().readerFailed) << "the changed file was never tried again";
    EXPECT_EQ (opens, 2);
    EXPECT_EQ (s->getStats().refusal, AudioFileRefusal::Kind::none);
    EXPECT_EQ (s->getStats().length, 40000);
}

TEST (WaveformSource, AClipFileIsOpenedByTheWorkerSlice)
{
    auto file = juce::File::createTempFile (".wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (w, nullptr);
        juce::AudioBuffer<float> b (1, 40000);
        for (int i = 0; i < 40000; ++i)
            b.setSample (0, i, i == 30000 ? 0.75f : 0.0f);
        w->writeFromAudioSampleBuffer (b, 0, 40000);
    }
    auto s = std::make_shared<Source> (nullptr, true);
    s->setActive (+1);
    s->loadFile (file.getFullPathName());
    s->useTimeSlice(); // opens the file and reads the first block
    runPass (*s);
    const auto stats = s->getStats();
    EXPECT_EQ (stats.length, 40000);
    EXPECT_EQ (stats.samplesRead, 40000);
    Source::RequestState state;
    const auto a = s->requestPeaks (state, 0.0, 40000.0 / 44100.0, 4);
    ASSERT_EQ (a.channels.size(), 1u);
    EXPECT_NEAR (a.channels[0][3].second, 0.75f, 1e-3);
    EXPECT_NEAR (a.channels[0][0].second, 0.0f, 1e-3);
    s.reset();
    file.deleteFile();
}

TEST (WaveformSource, RefinementRebuildsAtAFinerStepWhenRoomComesBack)
{
    // Occupy the pool so the Source must take a coarse step.
    BudgetReservation hog { &peakBudgetPool(), 0 };
    const int64_t length = 4000000;
    ASSERT_TRUE (hog.resize (peakBudgetPool().limit - peakBudgetPool().used.load() - 20000));

    auto s = makeSource (48000.0, 1, length);
    s->setActive (+1);
    const auto coarse = s->getStats().samplesPerPeak;
    EXPECT_GT (coarse, 256);
    runPass (*s);

    hog.release();
    s->useTimeSlice(); // refinement starts
    EXPECT_LT (s->getStats().samplesPerPeak, coarse);
    EXPECT_TRUE (s->getSchedule().hasPreviousLevels);

    // Half-way, the old levels still answer beyond the new pass.
    Source::RequestState state;
    const auto mid = s->requestPeaks (state, 0.0, length / 48000.0, 8);
    EXPECT_NEAR (mid.channels[0][7].second, 0.5f, 1e-3);

    runPass (*s);
    EXPECT_FALSE (s->getSchedule().hasPreviousLevels);
    EXPECT_EQ (s->getStats().samplesPerPeak, 256);
}

//==============================================================================
namespace
{
// Runs slices until no detail block is left to read (bounded).
void readDetail (Source& s, int slices = 64)
{
    for (int i = 0; i < slices; ++i)
        s.useTimeSlice();
}

int64_t detailUsed() { return detailBudgetPool().used.load(); }
} // namespace

TEST (WaveformSourceDetail, TenSecondsOnAThousandColumnsReadsReducedBlocks)
{
    const auto before = detailUsed();
    auto s = makeSource (48000.0, 2, tenMinutes);
    s->setActive (+1);
    ASSERT_EQ (s->getStats().samplesPerPeak, 2048);

    Source::RequestState state;
    auto a = s->requestPeaks (state, 0.0, 10.0, 1000);
    ASSERT_NE (state.request, nullptr);
    EXPECT_TRUE (state.request->granted);
    EXPECT_EQ (state.request->reduction, 256);
    EXPECT_EQ (state.request->start, 0);
    EXPECT_EQ (state.request->end, 480001);
    EXPECT_EQ (detailUsed() - before, 15 * 2 * 128 * 4); // 15 blocks of 128 peaks per channel

    readDetail (*s);
    a = s->requestPeaks (state, 0.0, 10.0, 1000);
    EXPECT_TRUE (s->getStats().hasDetail);
    ASSERT_EQ (a.channels.size(), 2u);
    // Column 500 covers samples [240000, 240480), answered by the 256-sample peaks that cover it.
    float lo = 1, hi = -1;
    for (int64_t i = 239872; i < 240640; ++i)
    {
        lo = std::min (lo, corvel::waveform::test::tone (0, i));
        hi = std::max (hi, corvel::waveform::test::tone (0, i));
    }
    EXPECT_LE (a.channels[0][500].first, lo);
    EXPECT_GE (a.channels[0][500].second, hi);
    EXPECT_NEAR (a.channels[0][500].first, lo, 1e-4f);
    EXPECT_NEAR (a.channels[0][500].second, hi, 1e-4f);

    // Zooming out drops the request and frees its blocks.
    a = s->requestPeaks (state, 0.0, 10.0, 100);
    EXPECT_EQ (state.request, nullptr);
    EXPECT_FALSE (s->getStats().hasDetail);
    EXPECT_EQ (detailUsed(), before);
}

TEST (WaveformSourceDetail, ReducedBlocksReadInPiecesEqualThoseOfOneChannel)
{
    constexpr int64_t length = 4000;
    const double seconds = length / 48000.0;
    SynthReader* reader = nullptr;
    auto s = makeSource (48000.0, 2000, length, &reader, hashed);
    s->setActive (+1);
    Source::RequestState state;
    s->requestPeaks (state, 0.0, seconds, 100);
    ASSERT_NE (state.request, nullptr);
    ASSERT_TRUE (state.request->granted);
    EXPECT_EQ (state.request->reduction, 32);
    readDetail (*s, 8);
    EXPECT_TRUE (s->getStats().hasDetail);
    EXPECT_EQ (reader->largestRead, 524); // pieces that split 32-sample peaks
    const auto answer = s->requestPeaks (state, 0.0, seconds, 100);
    ASSERT_EQ (answer.channels.size(), 2000u);

    for (const int c : { 0, 999, 1999 })
    {
        SCOPED_TRACE (c);
        auto one = makeSource (48000.0, 1, length, nullptr, [c] (int, juce::int64 i) { return hashed (c, i); });
        one->setActive (+1);
        Source::RequestState oneState;
        one->requestPeaks (oneState, 0.0, seconds, 100);
        ASSERT_EQ (oneState.request->reduction, 32);
        readDetail (*one, 8);
        EXPECT_TRUE (one->getStats().hasDetail);
        EXPECT_EQ (answer.channels[(size_t) c], one->requestPeaks (oneState, 0.0, seconds, 100).channels[0]);
    }
}

TEST (WaveformSourceDetail, SubSampleZoomDrawsInterpolatedRawSamples)
{
    auto s = makeSource (48000.0, 1, 100000, nullptr, [] (int, juce::int64 i) { return (float) (i % 100) / 100.0f; });
    s->setActive (+1);
    Source::RequestState state;
    const double t0 = 1000.0 / 48000.0, t1 = 1010.0 / 48000.0;
    auto a = s->requestPeaks (state, t0, t1, 20); // 0.5 samples per column
    EXPECT_EQ (state.request->reduction, 0);
    EXPECT_FALSE (a.lineMode); // blocks not read yet: the pyramid answers

    readDetail (*s, 4);
    a = s->requestPeaks (state, t0, t1, 20);
    EXPECT_TRUE (a.lineMode);
    ASSERT_EQ (a.channels.size(), 1u);
    EXPECT_FLOAT_EQ (a.channels[0][0].first, 0.0f);   // sample 1000
    EXPECT_FLOAT_EQ (a.channels[0][1].first, 0.005f); // half-way to sample 1001
    EXPECT_FLOAT_EQ (a.channels[0][2].first, 0.01f);
}

TEST (WaveformSourceDetail, WideOrCostlyRangesGetNoDetail)
{
    auto s = makeSource (44100.0, 2, 44100 * 300);
    s->setActive (+1);
    Source::RequestState state;
    s->requestPeaks (state, 0.0, 200.0, 88200); // 100 samples per column, span above 0x7F0000
    EXPECT_EQ (state.request, nullptr);

    const auto before = detailUsed();
    const double span = 9.0 * 32768.0 / 44100.0; // nine raw stereo blocks: 2.25 MiB
    s->requestPeaks (state, 0.0, span, 9 * 32768);
    ASSERT_NE (state.request, nullptr);
    EXPECT_FALSE (state.request->granted);
    EXPECT_EQ (detailUsed(), before);
}

TEST (WaveformSourceDetail, TwoViewsShareBlocksUntilBothAreGone)
{
    auto s = makeSource (48000.0, 1, 200000);
    s->setActive (+1);
    const auto before = detailUsed();
    auto a = std::make_unique<Source::RequestState>();
    auto b = std::make_unique<Source::RequestState>();
    s->requestPeaks (*a, 0.0, 0.5, 1000);
    s->requestPeaks (*b, 0.0, 0.5, 1000);
    const auto shared = detailUsed() - before;
    EXPECT_GT (shared, 0);
    readDetail (*s, 8);
    EXPECT_TRUE (s->getStats().hasDetail);

    a.reset();
    EXPECT_EQ (detailUsed() - before, shared);
    EXPECT_TRUE (s->getStats().hasDetail);
    b.reset();
    EXPECT_EQ (detailUsed(), before);
    EXPECT_FALSE (s->getStats().hasDetail);
}

TEST (WaveformSourceDetail, FailedDetailReadsBackOffPerBlock)
{
    SynthReader* reader = nullptr;
    auto s = makeSource (48000.0, 1, 200000, &reader);
    s->setActive (+1);
    runPass (*s);
    Source::RequestState state;
    s->requestPeaks (state, 0.0, 0.5, 1000);
    reader->failReads = true;
    s->useTimeSlice();
    const int reads = reader->reads.load();
    EXPECT_GT (s->useTimeSlice(), 1); // every wanted block waits out the back-off
    EXPECT_EQ (reader->reads.load(), reads);
    EXPECT_FALSE (s->getStats().hasDetail);
}

// Opening a FLAC file decodes all its frames to place them. A clip file was closed at every idle slice, so a view
// scrolled along a zoomed-in FLAC clip decoded the whole file again for each new stretch it asked for.
TEST (WaveformSourceDetail, DetailAskedForAgainAndAgainNeverDecodesAFlacClipWholeAgain)
{
    testsupport::TempFolder tmp;
    const auto file = tmp.folder.getChildFile ("take.flac");
    constexpr int length = 1 << 21;
    ASSERT_TRUE (analysistest::writeQuietFlacNoise (file, length, 31));
    ASSERT_GT (file.getSize(), 1 << 20);

    juce::int64 bytesRead = 0;
    const auto opener = [&bytesRead] (const juce::String& path)
    {
        juce::AudioFormatManager formats;
        formats.registerFormat (new analysistest::CountingFlacFormat (bytesRead), true);
        return openAudioFileReader (formats, juce::File (path));
    };
    auto s = std::make_shared<Source> (nullptr, true, opener);
    s->setActive (+1);
    s->loadFile (file.getFullPathName());
    s->useTimeSlice();
    runPass (*s);
    ASSERT_EQ (s->getStats().samplesRead, length);

    // A view scrolled along the zoomed-in clip: each stretch is asked for once the one before has been read.
    Source::RequestState state;
    for (int i = 0; i < 8; ++i)
    {
        const double from = i * 5.0;
        const auto before = bytesRead;
        s->requestPeaks (state, from, from + 1.0, 1000);
        ASSERT_TRUE (state.request != nullptr && state.request->granted);
        readDetail (*s);
        EXPECT_EQ (s->requestPeaks (state, from, from + 1.0, 1000).channels.size(), 1u);
        ASSERT_TRUE (s->getStats().hasDetail);
        EXPECT_LT (bytesRead - before, file.getSize())
            << "stretch " << i << " read the clip's " << file.getSize() << " bytes "
            << (double) (bytesRead - before) / (double) file.getSize() << " times";
    }

    // Once no view asks for detail, the file is given back.
    state.reset();
    s->useTimeSlice();
    EXPECT_FALSE (s->hasReader()) << "an idle clip file is kept open";
}

// A view that asks for detail keeps the clip file open; disabling takes the Source off the worker, so no slice would
// come to close it.
TEST (WaveformSourceDetail, DisablingASourceThatAViewAsksForDetailClosesItsFile)
{
    auto worker = std::make_shared<Worker>();
    const auto opener = [] (const juce::String&) -> std::unique_ptr<juce::AudioFormatReader>
    { return std::make_unique<SynthReader> (48000.0, 1, 200000, corvel::waveform::test::tone); };
    auto s = std::make_shared<Source> (worker, true, opener);
    s->setActive (+1);
    s->loadFile ("/take.wav");
    Source::RequestState state;
    const auto allRead = [&s] { const auto st = s->getStats(); return st.hasDetail && st.samplesRead == 200000; };
    // The view asks again as the Source's change messages arrive, until the worker has read the whole clip.
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         {
                                             s->requestPeaks (state, 0.0, 0.5, 1000);
                                             return allRead();
                                         }));
    ASSERT_TRUE (s->hasReader());

    s->setActive (0, false);
    EXPECT_FALSE (s->hasReader());
    worker->stop();
}
