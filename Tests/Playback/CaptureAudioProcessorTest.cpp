#include <gtest/gtest.h>
#include "Support/TempFolder.h"
#include "Platform/System/StoppedWork.h"
#include "Playback/CaptureAudioProcessor.h"
#include "Playback/CaptureFileNames.h"
#include "Playback/CaptureSession.h"
#include "Support/AllocationCounter.h"
#include "Support/CaptureFinish.h"
#include "Support/FileSizeLimit.h"
#include "Support/GateWatchdog.h"
#include "Support/Gate.h"
#include "Support/HangGuard.h"
#include "Support/HeldJobThread.h"
#include "Support/LogCapture.h"
#include "Support/ProcessThreads.h"
#include "Platform/System/StoppedWork.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <limits>
#include <mutex>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cmath>
#include <iostream>
#include <memory>
#include <thread>

namespace
{
using testsupport::TempFolder;

// Two channels that differ, so a swap or a duplicated channel shows.
float testSample (int channel, juce::int64 index, double rate)
{
    const double freq = channel == 0 ? 440.0 : 1250.0;
    return static_cast<float> ((channel == 0 ? 0.5 : -0.25) * std::sin (2.0 * juce::MathConstants<double>::pi * freq * index / rate));
}

juce::AudioBuffer<float> makeBlock (int channels, int samples, juce::int64 firstIndex, double rate)
{
    juce::AudioBuffer<float> block (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            block.setSample (ch, i, testSample (ch, firstIndex + i, rate));
    return block;
}

struct WavContents
{
    bool ok = false;
    double sampleRate = 0;
    int channels = 0;
    int bits = 0;
    juce::int64 length = 0;
    juce::AudioBuffer<float> samples;
};

WavContents readWav (const juce::File& file)
{
    WavContents c;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return c;
    c.ok = true;
    c.sampleRate = reader->sampleRate;
    c.channels = static_cast<int> (reader->numChannels);
    c.bits = static_cast<int> (reader->bitsPerSample);
    c.length = reader->lengthInSamples;
    c.samples.setSize (c.channels, static_cast<int> (c.length));
    reader->read (&c.samples, 0, static_cast<int> (c.length), 0, true, true);
    return c;
}

constexpr float sixteenBitStep = 1.0f / 32768.0f;

/** Waits, bounded only by the hang guard, until the live take's thread has created its file: its path. */
juce::String waitForTheFile (const CaptureAudioProcessor& capture)
{
    testsupport::runOrEndHungTest ("the capture file being created", [&capture]
    {
        while (capture.getFilePath().isEmpty())
            std::this_thread::yield();
    });
    return capture.getFilePath();
}

/** Waits, bounded only by the hang guard, until the ring for the next take is made. */
void waitForTheRingMadeAhead (const CaptureAudioProcessor& capture)
{
    testsupport::runOrEndHungTest ("the ring made ahead", [&capture]
    {
        while (! capture.hasRingMadeAhead())
            std::this_thread::yield();
    });
}

/** Where the samples of a WAV file begin: after the "data" chunk's header. */
juce::int64 wavDataStart (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, "data", 4) == 0)
            return (juce::int64) i + 8;
    return -1;
}
} // namespace

TEST (CaptureAudioProcessor, SecondsPushedFromAnAudioThreadReachTheFileCompleteAndInOrder)
{
    TempFolder temp;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr juce::int64 total = 3 * 48000 + 100; // not a whole number of blocks

    CaptureAudioProcessor capture;
    capture.prepare (rate, 2);
    ASSERT_TRUE (capture.start (temp.path ("take.wav")));
    EXPECT_TRUE (capture.isActive());

    std::thread audio ([&]
    {
        for (juce::int64 pos = 0; pos < total; pos += blockSize)
        {
            const auto block = makeBlock (2, static_cast<int> (juce::jmin<juce::int64> (blockSize, total - pos)), pos, rate);
            capture.pushBlock (block);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });
    audio.join();

    EXPECT_EQ (capture.getSamplesOffered(), total);
    const auto path = testsupport::stopAndFinish (capture);
    EXPECT_FALSE (capture.isActive());
    ASSERT_EQ (path, temp.path ("take.wav"));
    EXPECT_EQ (capture.getSamplesDropped(), 0);
    EXPECT_EQ (capture.getSamplesWritten(), total);

    const auto wav = readWav (juce::File (path));
    ASSERT_TRUE (wav.ok);
    EXPECT_EQ (wav.sampleRate, rate);
    EXPECT_EQ (wav.channels, 2);
    EXPECT_EQ (wav.bits, 16);
    ASSERT_EQ (wav.length, total);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < static_cast<int> (total); i += 97)
            ASSERT_NEAR (wav.samples.getSample (ch, i), testSample (ch, i, rate), sixteenBitStep) << "channel " << ch << " sample " << i;
}

TEST (CaptureAudioProcessor, PushingAllocatesNothing)
{
    TempFolder temp;
    CaptureAudioProcessor capture;
    capture.prepare (44100.0, 2);
    ASSERT_TRUE (capture.start (temp.path ("alloc.wav")));
    const auto block = makeBlock (2, 512, 0, 44100.0);
    {
        testsupport::ScopedAllocationCounter counter;
        for (int i = 0; i < 50; ++i)
            capture.pushBlock (block);
        EXPECT_EQ (counter.count(), 0u);
    }
    EXPECT_FALSE (testsupport::stopAndFinish (capture).isEmpty());
}

TEST (CaptureAudioProcessor, StartingATakeMakesNoLargeAllocationOnTheCallingThread)
{
    // The host's thread starts takes: an allocation of a page or more may wait for the kernel's memory map. The ring
    // is made ahead, the writer's buffers by the writer's thread.
    TempFolder temp;
    ASSERT_TRUE (systeminfo::stoppedwork::start());
    CaptureAudioProcessor capture;
    capture.prepare (48000.0, 2);
    for (int take = 0; take < 2; ++take)
    {
        SCOPED_TRACE (take);
        waitForTheRingMadeAhead (capture);
        {
            testsupport::ScopedLargeAllocationRecorder large;
            ASSERT_TRUE (capture.start (temp.path ("take" + juce::String (take) + ".wav")));
            EXPECT_EQ (large.count(), 0u) << large.describe();
        }
        capture.pushBlock (makeBlock (2, 512, 0, 48000.0));
        const auto wav = readWav (juce::File (testsupport::stopAndFinish (capture)));
        ASSERT_TRUE (wav.ok);
        EXPECT_EQ (wav.length, 512);
    }
}

TEST (CaptureAudioProcessor, AFullRingDropsTheRestAsSilenceCountsItAndLogsIt)
{
    TempFolder temp;
    testsupport::LogCapture log;
    CaptureAudioProcessor capture;
    capture.prepare (100.0, 1); // ring of 10 s = 1000 samples, 999 of which can wait
    ASSERT_EQ (capture.getRingSize(), 1000);
    ASSERT_TRUE (capture.start (temp.path ("drop.wav")));

    capture.pushBlock (makeBlock (1, 5000, 0, 100.0));
    EXPECT_EQ (capture.getSamplesOffered(), 5000);
    EXPECT_EQ (capture.getSamplesAccepted(), 999);
    EXPECT_EQ (capture.getSamplesDropped(), 4001);
    EXPECT_EQ (capture.getLowestFreeSpace(), 0);
    EXPECT_EQ (capture.getSamplesInClip(), 5000);

    const auto path = testsupport::stopAndFinish (capture);
    ASSERT_FALSE (path.isEmpty());
    EXPECT_EQ (capture.getSamplesWritten(), 5000);
    const auto wav = readWav (juce::File (path));
    ASSERT_EQ (wav.length, 5000) << "the clip spans all the host played";
    EXPECT_NEAR (wav.samples.getSample (0, 998), testSample (0, 998, 100.0), sixteenBitStep);
    EXPECT_EQ (wav.samples.getMagnitude (0, 999, 4001), 0.0f) << "what was lost is silence";
    EXPECT_TRUE (log.contains ("4001 samples dropped"));
    EXPECT_TRUE (capture.getLossReport().contains ("40.0 s of audio were lost")) << capture.getLossReport();
}

TEST (CaptureAudioProcessor, EdgeBlocksAreCountedOnlyWhenTheyCarrySamples)
{
    struct Case
    {
        const char* name;
        int channels;
        int samples;
        bool markClear;
        juce::int64 counted;
    };
    const Case cases[] = {
        { "no samples", 2, 0, false, 0 },
        { "no channels", 0, 256, false, 0 },
        { "silent block", 2, 256, true, 256 },
        { "fewer channels than the ring", 1, 256, false, 256 },
        { "more channels than the ring", 4, 256, false, 256 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        CaptureAudioProcessor capture;
        capture.prepare (1000.0, 2);

        // A first capture leaves loud samples in the ring; the second must not write them again.
        ASSERT_TRUE (capture.start (temp.path ("first.wav")));
        juce::AudioBuffer<float> loud (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (loud.getWritePointer (ch), 0.9f, 512);
        capture.pushBlock (loud);
        testsupport::stopAndFinish (capture);

        ASSERT_TRUE (capture.start (temp.path ("second.wav")));
        auto block = makeBlock (c.channels, c.samples, 0, 1000.0);
        if (c.markClear)
            block.clear();
        capture.pushBlock (block);
        capture.pushBlock (block);
        EXPECT_EQ (capture.getSamplesOffered(), 2 * c.counted);
        const auto path = testsupport::stopAndFinish (capture);

        if (c.counted == 0)
        {
            EXPECT_TRUE (path.isEmpty());
            EXPECT_FALSE (temp.folder.getChildFile ("second.wav").exists());
            continue;
        }
        const auto wav = readWav (juce::File (path));
        ASSERT_EQ (wav.length, 2 * c.counted);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < static_cast<int> (wav.length); ++i)
            {
                const bool supplied = ! c.markClear && ch < c.channels;
                const float expected = supplied ? testSample (ch, i % c.samples, 1000.0) : 0.0f;
                ASSERT_NEAR (wav.samples.getSample (ch, i), expected, sixteenBitStep) << "channel " << ch << " sample " << i;
            }
    }
}

TEST (CaptureAudioProcessor, StopWithoutStartAndASecondStartChangeNothing)
{
    TempFolder temp;
    CaptureAudioProcessor capture;
    EXPECT_TRUE (testsupport::stopAndFinish (capture).isEmpty());

    capture.prepare (48000.0, 2);
    EXPECT_TRUE (testsupport::stopAndFinish (capture).isEmpty());
    ASSERT_TRUE (capture.start (temp.path ("one.wav")));
    EXPECT_TRUE (capture.start (temp.path ("two.wav")));
    EXPECT_FALSE (temp.folder.getChildFile ("two.wav").exists());
    capture.pushBlock (makeBlock (2, 64, 0, 48000.0));
    EXPECT_EQ (testsupport::stopAndFinish (capture), temp.path ("one.wav"));
    EXPECT_TRUE (testsupport::stopAndFinish (capture).isEmpty());
}

TEST (CaptureAudioProcessor, StartFailsAndCreatesNoFileWhenItCannotRecord)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        const char* relativePath;
    };
    const Case cases[] = {
        { "never prepared", -1.0, 0, "a.wav" },
        { "rate below 0.1 Hz gives an empty ring", 0.05, 2, "b.wav" },
        { "zero rate", 0.0, 2, "c.wav" },
        { "no channels", 48000.0, 0, "d.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        CaptureAudioProcessor capture;
        if (c.rate >= 0.0)
            capture.prepare (c.rate, c.channels);
        EXPECT_FALSE (capture.start (temp.path (c.relativePath)));
        EXPECT_FALSE (capture.isActive());
        EXPECT_TRUE (testsupport::stopAndFinish (capture).isEmpty());
        EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 0);
    }
}

TEST (CaptureAudioProcessor, AFileThatCannotBeMadeIsTheTakesWriteErrorAndLeavesNothingBehind)
{
    // The file is created on the take's thread, so the start cannot know: the take records nothing and says why,
    // as a full disk does.
    struct Case
    {
        const char* name;
        const char* relativePath;
        bool streamOpens;
    };
    const Case cases[] = { { "missing folder", "missing/e.wav", true }, { "stream that does not open", "f.wav", false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        testsupport::LogCapture log;
        CaptureAudioProcessor capture (CaptureAudioProcessor::defaultStallTimeoutMs,
                                       [&c] (const juce::File& f) -> std::unique_ptr<juce::OutputStream>
                                       {
                                           auto plain = std::make_unique<juce::FileOutputStream> (f, 0);
                                           return c.streamOpens && plain->openedOk() ? std::move (plain) : nullptr;
                                       });
        capture.prepare (1000.0, 2);
        ASSERT_TRUE (capture.start (temp.path (c.relativePath)));
        // Offline the host never waits for a file that does not exist.
        testsupport::runOrEndHungTest ("offline blocks without a file", [&]
        {
            for (int i = 0; i < 30; ++i)
                capture.pushBlock (makeBlock (2, 1000, i * 1000, 1000.0), CaptureAudioProcessor::Rendering::offline);
        });
        EXPECT_TRUE (testsupport::stopAndFinish (capture).isEmpty());
        EXPECT_FALSE (capture.hasWriterStalled());
        EXPECT_EQ (capture.getSamplesInFile(), 0);
        EXPECT_TRUE (capture.getWriteError().contains ("No recording file could be created in \"" + temp.folder.getFullPathName()))
            << capture.getWriteError();
        EXPECT_TRUE (log.contains (capture.getWriteError()));
        EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 0);
    }
}

TEST (CaptureAudioProcessor, ACaptureWithoutAudioLeavesNoFileBehind)
{
    TempFolder temp;
    CaptureAudioProcessor capture;
    capture.prepare (48000.0, 2);
    ASSERT_TRUE (capture.start (temp.path ("silent-host.wav")));
    EXPECT_EQ (waitForTheFile (capture), temp.path ("silent-host.wav"));
    EXPECT_TRUE (temp.folder.getChildFile ("silent-host.wav").existsAsFile());
    EXPECT_TRUE (testsupport::stopAndFinish (capture).isEmpty());
    EXPECT_FALSE (temp.folder.getChildFile ("silent-host.wav").exists());
}

TEST (CaptureAudioProcessor, AnExistingFileIsNeverAppendedToOrReplaced)
{
    TempFolder temp;
    const auto wanted = temp.folder.getChildFile ("Corvel_3_Mar_2026_9-05-07pm.wav");
    ASSERT_TRUE (wanted.replaceWithText ("an older take"));

    CaptureAudioProcessor capture;
    capture.prepare (48000.0, 2);
    ASSERT_TRUE (capture.start (wanted.getFullPathName()));
    EXPECT_EQ (waitForTheFile (capture), temp.path ("Corvel_3_Mar_2026_9-05-07pm(2).wav"));
    capture.pushBlock (makeBlock (2, 480, 0, 48000.0));
    EXPECT_EQ (testsupport::stopAndFinish (capture), temp.path ("Corvel_3_Mar_2026_9-05-07pm(2).wav"));

    EXPECT_EQ (wanted.loadFileAsString(), juce::String ("an older take"));
    EXPECT_EQ (readWav (temp.folder.getChildFile ("Corvel_3_Mar_2026_9-05-07pm(2).wav")).length, 480);
}

TEST (CaptureAudioProcessor, TwoInstancesStartingInTheSameSecondWriteTwoFiles)
{
    TempFolder temp;
    const auto clock = [] { return juce::Time (2026, 2, 3, 21, 5, 7, 0, true); };
    CaptureAudioProcessor first, second;
    first.prepare (48000.0, 2);
    second.prepare (48000.0, 2);
    ASSERT_TRUE (first.start (capturefiles::makeCaptureFile (temp.folder, clock).getFullPathName()));
    waitForTheFile (first);
    ASSERT_TRUE (second.start (capturefiles::makeCaptureFile (temp.folder, clock).getFullPathName()));

    first.pushBlock (makeBlock (2, 300, 0, 48000.0));
    second.pushBlock (makeBlock (2, 700, 0, 48000.0));
    const auto firstPath = testsupport::stopAndFinish (first);
    const auto secondPath = testsupport::stopAndFinish (second);

    EXPECT_EQ (juce::File (firstPath).getFileName(), juce::String ("Corvel_3_Mar_2026_9-05-07pm.wav"));
    EXPECT_EQ (juce::File (secondPath).getFileName(), juce::String ("Corvel_3_Mar_2026_9-05-07pm(2).wav"));
    EXPECT_EQ (readWav (juce::File (firstPath)).length, 300);
    EXPECT_EQ (readWav (juce::File (secondPath)).length, 700);
}

TEST (CaptureAudioProcessor, ASecondCaptureStartsFromAnEmptyRingAndFreshCounters)
{
    TempFolder temp;
    CaptureAudioProcessor capture;
    capture.prepare (100.0, 1);
    ASSERT_TRUE (capture.start (temp.path ("a.wav")));
    capture.pushBlock (makeBlock (1, 2000, 0, 100.0));
    testsupport::stopAndFinish (capture);

    ASSERT_TRUE (capture.start (temp.path ("b.wav")));
    EXPECT_EQ (capture.getSamplesOffered(), 0);
    EXPECT_EQ (capture.getSamplesDropped(), 0);
    EXPECT_EQ (capture.getLowestFreeSpace(), 999);
    capture.pushBlock (makeBlock (1, 50, 0, 100.0));
    const auto wav = readWav (juce::File (testsupport::stopAndFinish (capture)));
    ASSERT_EQ (wav.length, 50);
    EXPECT_NEAR (wav.samples.getSample (0, 10), testSample (0, 10, 100.0), sixteenBitStep);
}

TEST (CaptureAudioProcessor, RecordedSecondsDivideByTheWholeSampleRate)
{
    struct Case
    {
        double rate;
        int samples;
        double seconds;
    };
    const Case cases[] = { { 44100.9, 4410, 0.1 }, { 48000.0, 24000, 0.5 }, { 0.5, 3, 3.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        TempFolder temp;
        CaptureAudioProcessor capture;
        capture.prepare (c.rate, 1);
        EXPECT_EQ (capture.getRecordedSeconds(), 0.0);
        if (! capture.start (temp.path ("len.wav")))
        {
            EXPECT_LT (c.rate, 1.0); // only the sub-hertz case may be refused by the WAV writer
            continue;
        }
        capture.pushBlock (makeBlock (1, c.samples, 0, 48000.0));
        EXPECT_DOUBLE_EQ (capture.getRecordedSeconds(), c.seconds);
        testsupport::stopAndFinish (capture);
    }
}

TEST (CaptureAudioProcessor, AWriterStillBusyAtStopFinishesTheFileItselfWhileTheNextTakeRecords)
{
    TempFolder temp;
    constexpr juce::int64 total = 8 * 48000;
    constexpr int channels = 16; // enough data that the writer is usually still busy at the stop
    const auto block = makeBlock (channels, static_cast<int> (total), 0, 48000.0);
    std::shared_ptr<CaptureTake> first, next;
    {
        CaptureAudioProcessor capture;
        capture.prepare (48000.0, channels);
        ASSERT_TRUE (capture.start (temp.path ("busy.wav")));
        capture.pushBlock (block);
        // The file is made on the take's own thread: the stop comes once it is, with most of the block still to write.
        ASSERT_EQ (waitForTheFile (capture), temp.path ("busy.wav"));
        first = capture.stop();
        ASSERT_NE (first, nullptr);
        EXPECT_EQ (first->getFilePath(), temp.path ("busy.wav"));
        EXPECT_FALSE (capture.isActive());

        // The next take records into a ring of its own while the first file is still being finished.
        ASSERT_TRUE (capture.start (temp.path ("next.wav")));
        capture.pushBlock (makeBlock (channels, 100, 0, 48000.0));
        next = capture.stop();
    }
    EXPECT_EQ (testsupport::finishTake (first), temp.path ("busy.wav"));
    EXPECT_EQ (testsupport::finishTake (next), temp.path ("next.wav"));
    const auto wav = readWav (juce::File (temp.path ("busy.wav")));
    ASSERT_EQ (wav.length, total);
    ASSERT_EQ (wav.channels, channels);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < static_cast<int> (total); i += 1009)
            ASSERT_NEAR (wav.samples.getSample (ch, i), testSample (ch, i, 48000.0), sixteenBitStep) << "channel " << ch << " sample " << i;
    EXPECT_EQ (readWav (juce::File (temp.path ("next.wav"))).length, 100);
}

namespace
{
/** A file stream whose writes, once armed, wait until released and then succeed or fail: a disk that stalls
    for as long as a test likes. */
struct StallingStream final : juce::OutputStream
{
    struct Gate
    {
        std::atomic<bool> armed { false };
        std::atomic<bool> failWrites { false };
        juce::WaitableEvent released { true };
        std::atomic<int> writesBegun { 0 };
        std::atomic<int> writesDone { 0 };
        std::atomic<size_t> firstWriteBytes { 0 };
    };

    StallingStream (const juce::File& file, Gate& g) : inner (file), gate (g) {}
    /** Keeps the gate alive for a writer that may outlive the test's scope. */
    StallingStream (const juce::File& file, std::shared_ptr<Gate> g) : inner (file), gate (*g), keptGate (std::move (g)) {}

    bool write (const void* data, size_t bytes) override
    {
        if (gate.writesBegun.fetch_add (1) == 0)
            gate.firstWriteBytes = bytes;
        if (gate.armed.load())
        {
            gate.released.wait (-1);
            if (gate.failWrites.load())
                return false;
        }
        const bool ok = inner.write (data, bytes);
        ++gate.writesDone;
        return ok;
    }
    void flush() override { inner.flush(); }
    bool setPosition (juce::int64 p) override { return inner.setPosition (p); }
    juce::int64 getPosition() override { return inner.getPosition(); }

    juce::FileOutputStream inner;
    Gate& gate;
    std::shared_ptr<Gate> keptGate;
};
} // namespace

namespace
{
// Longer than any hang guard: a stop that waits for the writer is caught by the watchdog, not its time-out.
constexpr int neverGivesUpMs = 10 * 60 * 1000;

/** Opens files named "held*" through the gate, all others plainly. */
CaptureAudioProcessor::StreamOpener heldOpener (const std::shared_ptr<StallingStream::Gate>& gate)
{
    return [gate] (const juce::File& f) -> std::unique_ptr<juce::OutputStream>
    {
        if (f.getFileName().startsWith ("held"))
            return std::make_unique<StallingStream> (f, gate);
        auto plain = std::make_unique<juce::FileOutputStream> (f, 0);
        return plain->openedOk() ? std::move (plain) : nullptr;
    };
}

/** Waits, bounded only by the hang guard, until the take's thread has written its file's header (its first
    write), so that arming the gate from here on holds the samples. */
void waitForTheHeader (StallingStream::Gate& gate)
{
    testsupport::runOrEndHungTest ("the file's header being written", [&gate]
    {
        while (gate.writesDone.load() == 0)
            std::this_thread::yield();
    });
}

/** The host plays `samples` of the test signal at `position` (in samples at `rate`) into a capture that starts
    at 1 s. */
void recordFromOneSecond (CaptureSession& session, juce::int64& position, int samples, double rate = 48000.0)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (true);
    info.setTimeInSamples (position);
    info.setTimeInSeconds ((double) position / rate);
    session.record (makeBlock (2, samples, position - (juce::int64) rate, rate), info, (double) position / rate);
    position += samples;
}

void expectTestSamples (const juce::File& file, int channels, juce::int64 length, double rate)
{
    const auto wav = readWav (file);
    ASSERT_EQ (wav.length, length);
    ASSERT_EQ (wav.channels, channels);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < static_cast<int> (length); ++i)
            ASSERT_NEAR (wav.samples.getSample (ch, i), testSample (ch, i, rate), sixteenBitStep) << "channel " << ch << " sample " << i;
}
} // namespace

TEST (CaptureAudioProcessor, StopAndTheNextStartReturnWhileTheWriterIsHeldAndTheHeldFileEndsComplete)
{
    TempFolder temp;
    auto held = std::make_shared<StallingStream::Gate>();
    auto& gate = *held;
    CaptureAudioProcessor capture (neverGivesUpMs, heldOpener (held));
    capture.prepare (48000.0, 2);
    ASSERT_TRUE (capture.start (temp.path ("held.wav")));
    waitForTheHeader (gate);
    gate.armed = true; // every sample write now waits at the gate
    capture.pushBlock (makeBlock (2, 4800, 0, 48000.0));

    std::shared_ptr<CaptureTake> heldTake;
    {
        testsupport::GateWatchdog watchdog ([&gate] { gate.released.signal(); });
        heldTake = capture.stop();
        capture.prepare (96000.0, 2);
        EXPECT_TRUE (capture.start (temp.path ("next.wav"))) << "a new capture starts while the old file is finished";
        EXPECT_TRUE (watchdog.returned()) << "stop or start waited for the held writer";
    }
    ASSERT_NE (heldTake, nullptr);
    EXPECT_FALSE (heldTake->isFinished());
    EXPECT_EQ (heldTake->getFilePath(), temp.path ("held.wav"));
    EXPECT_EQ (heldTake->getSamplesInFile(), 4800) << "still being written: the samples recorded";
    EXPECT_EQ (capture.getSampleRate(), 96000.0) << "a format set meanwhile applies to the next take";
    capture.pushBlock (makeBlock (2, 4800, 0, 96000.0));
    EXPECT_EQ (testsupport::stopAndFinish (capture), temp.path ("next.wav"));
    expectTestSamples (juce::File (temp.path ("next.wav")), 2, 4800, 96000.0);
    EXPECT_EQ (readWav (juce::File (temp.path ("next.wav"))).sampleRate, 96000.0);

    gate.released.signal();
    EXPECT_EQ (testsupport::finishTake (heldTake), temp.path ("held.wav"));
    EXPECT_EQ (readWav (juce::File (temp.path ("held.wav"))).sampleRate, 48000.0);
    expectTestSamples (juce::File (temp.path ("held.wav")), 2, 4800, 48000.0);
}

TEST (CaptureAudioProcessor, DestroyingTheProcessorReturnsWhileTheWriterIsHeldAndTheTakeEndsAsItsWritesDo)
{
    // Nobody holds the take once the processor has gone: its thread alone finishes the file, and a file that
    // not one sample reached is removed, never left empty.
    struct Case
    {
        const char* what;
        bool stoppedFirst;
        bool writesFail;
    } cases[] = { { "destroyed while capturing", false, false },
                  { "stopped, then destroyed", true, false },
                  { "destroyed, then the held writes fail", false, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        testsupport::LogCapture log;
        auto held = std::make_shared<StallingStream::Gate>();
        auto& gate = *held;
        gate.failWrites = c.writesFail;
        auto capture = std::make_unique<CaptureAudioProcessor> (neverGivesUpMs, heldOpener (held));
        capture->prepare (48000.0, 2);
        ASSERT_TRUE (capture->start (temp.path ("held.wav")));
        waitForTheHeader (gate);
        gate.armed = true;
        capture->pushBlock (makeBlock (2, 4800, 0, 48000.0));
        std::weak_ptr<CaptureTake> take = capture->getTake();
        {
            testsupport::GateWatchdog watchdog ([&gate] { gate.released.signal(); });
            if (c.stoppedFirst)
                capture->stop();
            capture.reset();
            EXPECT_TRUE (watchdog.returned()) << "the destructor waited for the held writer";
        }
        EXPECT_FALSE (take.expired()) << "the held writer's take must outlive the processor";
        gate.released.signal();
        testsupport::runOrEndHungTest ("the orphaned take finishing", [&]
        {
            while (! take.expired())
                std::this_thread::yield();
        });
        if (c.writesFail)
        {
            EXPECT_FALSE (juce::File (temp.path ("held.wav")).exists()) << "a file nothing reached was left behind";
            EXPECT_TRUE (log.contains ("failed"));
        }
        else
        {
            expectTestSamples (juce::File (temp.path ("held.wav")), 2, 4800, 48000.0);
        }
    }
}

namespace
{
/** Set once the write that stalls (slowDiskOpener's `stallOnce`) has begun. */
std::atomic<bool> stallBegan { false };

/** A file on a disk where every write takes `perWrite` (a slow network folder): the disk's own pace, not a
    wait of the test's. With `stallOnce`, the file's third write takes that long instead, as a disk that stalls
    once, or a writer a busy machine leaves without a CPU for a while. */
CaptureAudioProcessor::StreamOpener slowDiskOpener (std::chrono::milliseconds perWrite,
                                                    std::chrono::milliseconds stallOnce = std::chrono::milliseconds (0))
{
    struct SlowFile final : juce::OutputStream
    {
        SlowFile (const juce::File& f, std::chrono::milliseconds w, std::chrono::milliseconds s)
            : inner (f, 0), perWrite (w), stall (s) {}
        bool write (const void* data, size_t bytes) override
        {
            if (++writes == 3 && stall.count() > 0)
            {
                stallBegan = true;
                std::this_thread::sleep_for (stall);
            }
            else
            {
                std::this_thread::sleep_for (perWrite);
            }
            return inner.write (data, bytes);
        }
        void flush() override { inner.flush(); }
        bool setPosition (juce::int64 p) override { return inner.setPosition (p); }
        juce::int64 getPosition() override { return inner.getPosition(); }
        juce::FileOutputStream inner;
        const std::chrono::milliseconds perWrite, stall;
        int writes = 0;
    };
    return [perWrite, stallOnce] (const juce::File& f) -> std::unique_ptr<juce::OutputStream>
    {
        auto file = std::make_unique<SlowFile> (f, perWrite, stallOnce);
        return file->inner.openedOk() ? std::move (file) : nullptr;
    };
}

/** In a child process, as a host that quits right after closing Corvel: records `length` stereo frames at 48 kHz
    into `path` on a disk of `perWrite` per write, destroys the processor and exits at once. */
void recordCloseAndExit (const juce::String& path, std::chrono::milliseconds perWrite, int length)
{
    EXPECT_EXIT (
        {
            testsupport::endChildWithinBound();
            auto capture = std::make_unique<CaptureAudioProcessor> (CaptureAudioProcessor::defaultStallTimeoutMs,
                                                                    slowDiskOpener (perWrite));
            capture->prepare (48000.0, 2);
            if (! capture->start (path))
                std::_Exit (3);
            capture->pushBlock (makeBlock (2, length, 0, 48000.0));
            capture.reset();
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}
} // namespace

TEST (CaptureAudioProcessor, AProcessThatExitsRightAfterClosingACaptureLeavesItsFileWhole)
{
    // A host that quits right after closing Corvel: the take is still being written on a slow disk when the
    // processor goes and the process exits.
    TempFolder temp;
    const auto path = temp.path ("quit.wav");
    constexpr int length = 2 * 48000;
    recordCloseAndExit (path, std::chrono::milliseconds (3), length);
    expectTestSamples (juce::File (path), 2, length, 48000.0);
}

TEST (CaptureAudioProcessor, AProcessThatExitsWhileTheWriterIsFarBehindLeavesAWholeFileOfAllItWrote)
{
    // Regression: the header was brought up only once the writer had emptied the ring; on a disk slower than the
    // exit wait the file was left with every sample written and a header that counted none (it read as empty).
    TempFolder temp;
    const auto path = temp.path ("behind.wav");
    constexpr int length = 9 * 48000; // 211 writes of 50 ms: far more than the exit waits
    recordCloseAndExit (path, std::chrono::milliseconds (50), length);
    const juce::File file (path);
    const auto wav = readWav (file);
    ASSERT_TRUE (wav.ok);
    EXPECT_GT (wav.length, 0) << "the header counts nothing";
    EXPECT_LT (wav.length, length) << "the writer was not behind at the exit: the test proves nothing";
    EXPECT_EQ (file.getSize(), wavDataStart (file) + wav.length * 4) << "the header counts every sample the file holds";
    expectTestSamples (file, 2, wav.length, 48000.0);
}

namespace
{
/** Reads a little-endian 32-bit field of the file at `offset`. */
juce::int64 wavField (const juce::File& file, juce::int64 offset)
{
    juce::FileInputStream in (file);
    if (! in.openedOk() || ! in.setPosition (offset))
        return -1;
    return static_cast<juce::int64> (static_cast<juce::uint32> (in.readInt()));
}
} // namespace

TEST (CaptureAudioProcessor, ATakeRecordingWhenTheProcessExitsEndsWithAHeaderThatCountsWhatTheFileHolds)
{
    // A host that exits with the instance still capturing got no wait for its take (the end of the take lost, the
    // header short); and on a disk slower than the exit's last second, the header was cut off by the exit. An exit
    // during the file's first write, whose time was not known yet, let samples follow that no header came to count.
    // A single write that stalled (a busy machine, a disk's hiccup) as the exit came was taken for the disk's pace,
    // and the wait gave up on a take the disk then wrote in time.
    struct Case
    {
        const char* what;
        std::chrono::milliseconds perWrite;
        int length;
        bool destroyedFirst;
        bool allOfItFits;       // the disk writes all of it within the exit's wait
        bool inFirstWrite = false; // the exit comes while the file's header is first written: nothing may be kept
        std::chrono::milliseconds stallOnce { 0 }; // the exit comes during the file's third write, this long
    };
    const Case cases[] = {
        { "instance kept, a disk that keeps up", std::chrono::milliseconds (20), 48000, false, true },
        { "instance kept, 1.5 s a write", std::chrono::milliseconds (1500), 4 * 48000, false, false },
        { "instance closed first, 1.2 s a write", std::chrono::milliseconds (1200), 4 * 48000, true, false },
        { "instance kept, 2.2 s a write, exit in the first write", std::chrono::milliseconds (2200), 4 * 48000, false, false, true },
        { "instance kept, 20 ms a write, exit in a write of 1.8 s", std::chrono::milliseconds (20), 48000, false, true, false,
          std::chrono::milliseconds (1800) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const auto path = temp.path ("exit.wav");
        EXPECT_EXIT (
            {
                ::alarm (120); // a hang ends the child with a signal, which fails the test
                auto capture = std::make_unique<CaptureAudioProcessor> (CaptureAudioProcessor::defaultStallTimeoutMs,
                                                                        slowDiskOpener (c.perWrite, c.stallOnce));
                capture->prepare (48000.0, 2);
                if (! capture->start (path))
                    std::_Exit (3);
                capture->pushBlock (makeBlock (2, c.length, 0, 48000.0));
                // The exit comes while the writer is at work: past its first samples, in the file's first write, or
                // in the write that stalls.
                while (c.inFirstWrite ? ! juce::File (path).exists()
                                      : c.stallOnce.count() > 0 ? ! stallBegan.load() : capture->getSamplesWritten() == 0)
                    std::this_thread::yield();
                if (c.destroyedFirst)
                    capture.reset();
                std::exit (0); // a kept instance is never destroyed
            },
            ::testing::ExitedWithCode (0), "");

        const juce::File file (path);
        if (c.inFirstWrite)
        {
            // The exit asks the file to end while its first write is under way, the pace known only from that
            // write: no sample write may begin after it (one that began was cut off by the exit, or left in the file
            // whatever other exit work gave it time to land). A take without audio leaves no file.
            EXPECT_FALSE (file.exists()) << "a write began after the exit had asked the file to end ("
                                         << file.getSize() << " bytes)";
            continue;
        }
        const auto wav = readWav (file);
        ASSERT_TRUE (wav.ok);
        EXPECT_GT (wav.length, 0);
        EXPECT_EQ (file.getSize(), wavDataStart (file) + wav.length * 4) << "the header's count of samples is not what the file holds";
        EXPECT_EQ (wavField (file, 4), file.getSize() - 8) << "the header's file size is not the file's";
        if (c.allOfItFits)
            EXPECT_EQ (wav.length, c.length) << "the end of the take was lost";
        else
            EXPECT_LT (wav.length, c.length) << "the writer was not behind at the exit: the case proves nothing";
        expectTestSamples (file, 2, wav.length, 48000.0);
    }
}

TEST (CaptureAudioProcessor, AFileOnASlowDiskIsAWholeWavAtAnyMomentWhileTheWriterIsBehind)
{
    // Regression: a writer that was behind never brought the header up until it had emptied the ring.
    TempFolder temp;
    constexpr double rate = 48000.0;
    constexpr int length = 4 * 48000;
    CaptureAudioProcessor capture (CaptureAudioProcessor::defaultStallTimeoutMs, slowDiskOpener (std::chrono::milliseconds (20)));
    capture.prepare (rate, 2);
    ASSERT_TRUE (capture.start (temp.path ("slow.wav")));
    capture.pushBlock (makeBlock (2, length, 0, rate));

    const juce::File file (temp.path ("slow.wav"));
    int partialHeaders = 0; // files read whose header counted some of the samples, not all
    testsupport::runOrEndHungTest ("reading the file while the writer is behind", [&]
    {
        while (capture.getSamplesWritten() < length)
        {
            if (file.getSize() == 0)
                continue; // not made yet, or its header still on its way
            const auto wav = readWav (file);
            ASSERT_TRUE (wav.ok);
            ASSERT_GE (file.getSize(), wavDataStart (file) + wav.length * 4) << "the header counts samples not on disk";
            for (int i = 0; i < static_cast<int> (wav.length); i += 97)
                ASSERT_NEAR (wav.samples.getSample (1, i), testSample (1, i, rate), sixteenBitStep) << "sample " << i;
            partialHeaders += wav.length > 0 && wav.length < length ? 1 : 0;
        }
    });
    EXPECT_GT (partialHeaders, 0) << "the header never followed the writer while it was behind";
    EXPECT_EQ (testsupport::stopAndFinish (capture), temp.path ("slow.wav"));
    expectTestSamples (file, 2, length, rate);
}

TEST (CaptureAudioProcessor, AStartReturnsWhileTheFilesWritesAreHeldAndTheHeaderGoesInOneWrite)
{
    // Regression: the start created the file and wrote its header field by field on the host's thread, so a
    // slow disk froze the host for as long as those writes took.
    TempFolder temp;
    auto held = std::make_shared<StallingStream::Gate>();
    auto& gate = *held;
    gate.armed = true; // every write waits at the gate, the header's first
    CaptureAudioProcessor capture (neverGivesUpMs, heldOpener (held));
    capture.prepare (48000.0, 2);
    bool started = false;
    EXPECT_TRUE (testsupport::returnsWithoutWaiting ([&] { started = capture.start (temp.path ("held.wav")); },
                                                     [&gate] { gate.released.signal(); }))
        << "the start waited for the file's held write";
    ASSERT_TRUE (started);
    capture.pushBlock (makeBlock (2, 4800, 0, 48000.0));

    testsupport::runOrEndHungTest ("the header's write beginning", [&gate]
    {
        while (gate.writesBegun.load() == 0)
            std::this_thread::yield();
    });
    gate.released.signal();
    EXPECT_EQ (testsupport::stopAndFinish (capture), temp.path ("held.wav"));
    const juce::File file (temp.path ("held.wav"));
    EXPECT_EQ ((juce::int64) gate.firstWriteBytes.load(), wavDataStart (file)) << "the header went to the disk in pieces";
    expectTestSamples (file, 2, 4800, 48000.0);
}

TEST (CaptureAudioProcessor, StopStartAndCloseReturnWhileAWriterThatTookItsLastStepIsHeld)
{
    // Regression: a take whose thread had taken its last step was joined on the host's thread, which then waited
    // for that thread to run to its end.
    struct Held
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int waiting = 0;
    };
    auto held = std::make_shared<Held>();
    const auto holdWriter = [held]
    {
        std::unique_lock<std::mutex> lock (held->mutex);
        ++held->waiting;
        held->changed.notify_all();
        held->changed.wait (lock, [&held] { return held->open; });
    };
    const auto open = [held]
    {
        {
            const std::lock_guard<std::mutex> lock (held->mutex);
            held->open = true;
        }
        held->changed.notify_all();
    };

    TempFolder temp;
    auto capture = std::make_unique<CaptureAudioProcessor> (CaptureAudioProcessor::defaultStallTimeoutMs,
                                                            CaptureAudioProcessor::StreamOpener(), holdWriter);
    capture->prepare (48000.0, 2);
    ASSERT_TRUE (capture->start (temp.path ("one.wav")));
    capture->pushBlock (makeBlock (2, 480, 0, 48000.0));
    std::weak_ptr<CaptureTake> first = capture->stop();
    testsupport::runOrEndHungTest ("the first writer taking its last step", [&held]
    {
        std::unique_lock<std::mutex> lock (held->mutex);
        held->changed.wait (lock, [&held] { return held->waiting == 1; });
    });
    std::weak_ptr<CaptureTake> second;
    EXPECT_TRUE (testsupport::returnsWithoutWaiting (
        [&]
        {
            EXPECT_TRUE (capture->start (temp.path ("two.wav")));
            capture->pushBlock (makeBlock (2, 480, 0, 48000.0));
            second = capture->stop();
            capture.reset();
        },
        open))
        << "the host's thread waited for a writer thread to end";

    open();
    testsupport::runOrEndHungTest ("the held writers ending", [&]
    {
        while (! first.expired() || ! second.expired())
            std::this_thread::yield();
    });
    expectTestSamples (juce::File (temp.path ("one.wav")), 2, 480, 48000.0);
    expectTestSamples (juce::File (temp.path ("two.wav")), 2, 480, 48000.0);
}

// A take whose thread had ended was detached on the host's thread: that frees the thread's stack, which waits for the
// kernel's memory map, held for long at times by busy threads of lower priority.
TEST (CaptureAudioProcessor, AnEndedWritersThreadIsLetGoOnTheThreadForStoppedWorkNotByStartOrStop)
{
    // The first writer starts only once its stop has returned: a writer that ended before its stop looked is let
    // go by that stop, on the thread for stopped work, before this test holds that thread.
    struct FirstStart : testsupport::Gate<FirstStart>
    {
        int starts = 0;
    };
    auto firstStart = std::make_shared<FirstStart>();
    TempFolder temp;
    CaptureAudioProcessor capture (CaptureAudioProcessor::defaultStallTimeoutMs, {}, {}, [firstStart]
                                   {
                                       std::unique_lock<std::mutex> lock (firstStart->mutex);
                                       if (++firstStart->starts == 1)
                                           firstStart->changed.wait (lock, [&firstStart] { return firstStart->open; });
                                   });
    capture.prepare (48000.0, 2);
    ASSERT_TRUE (capture.start (temp.path ("one.wav")));
    capture.pushBlock (makeBlock (2, 480, 0, 48000.0));
    std::weak_ptr<CaptureTake> first = capture.stop();
    firstStart->release();
    testsupport::runOrEndHungTest ("the first writer taking its last step", [&capture]
    {
        while (capture.isWritingFile())
            std::this_thread::yield();
    });

    const auto held = testsupport::holdJobThread (systeminfo::stoppedwork::post);
    ASSERT_NE (held, nullptr);
    std::shared_ptr<CaptureTake> second;
    {
        testsupport::GateWatchdog watchdog ([held] { held->release(); });
        EXPECT_TRUE (capture.start (temp.path ("two.wav")));
        capture.pushBlock (makeBlock (2, 480, 0, 48000.0));
        second = capture.stop();
        EXPECT_TRUE (watchdog.returned()) << "start or stop waited for the thread for stopped work";
    }
    EXPECT_FALSE (first.expired()) << "the ended writer's thread was let go on the host's thread";

    held->release();
    testsupport::runOrEndHungTest ("the ended take going", [&first]
    {
        while (! first.expired())
            std::this_thread::yield();
    });
    EXPECT_EQ (testsupport::finishTake (second), temp.path ("two.wav"));
    expectTestSamples (juce::File (temp.path ("one.wav")), 2, 480, 48000.0);
    expectTestSamples (juce::File (temp.path ("two.wav")), 2, 480, 48000.0);
}

// Each start started its take's thread on the host's thread: that maps the thread's stack, which waits for the
// kernel's memory map, held for long at times by busy threads of lower priority.
TEST (CaptureAudioProcessor, AStartStartsNoThreadOnTheHostsThreadAndItsTakeIsWholeOnceItsThreadRuns)
{
    TempFolder temp;
    CaptureAudioProcessor capture; // starts the process's threads
    capture.prepare (48000.0, 2);
    const auto held = testsupport::holdJobThread (systeminfo::threadstarts::post);
    ASSERT_NE (held, nullptr);
    std::shared_ptr<CaptureTake> take;
    juce::String started;
    {
        testsupport::GateWatchdog watchdog ([held] { held->release(); });
        const auto before = testsupport::processThreadIds();
        EXPECT_TRUE (capture.start (temp.path ("held.wav")));
        capture.pushBlock (makeBlock (2, 480, 0, 48000.0));
        take = capture.stop();
        started = testsupport::threadsStartedSince (before);
        EXPECT_TRUE (watchdog.returned()) << "start or stop waited for the thread that starts threads";
    }
    EXPECT_TRUE (started.isEmpty()) << "a start started " << started;
    ASSERT_NE (take, nullptr);
    EXPECT_FALSE (take->isFinished()) << "the take ended before its thread was started";

    held->release();
    EXPECT_EQ (testsupport::finishTake (take), temp.path ("held.wav"));
    expectTestSamples (juce::File (temp.path ("held.wav")), 2, 480, 48000.0);
}

// Each start allocated its take's ring (megabytes) on the host's thread, which waits for the kernel's memory map.
TEST (CaptureAudioProcessor, AStartRecordsIntoTheRingMadeAheadAndNeverIntoOneOfAnotherFormat)
{
    TempFolder temp;
    CaptureAudioProcessor capture;
    capture.prepare (48000.0, 2);
    waitForTheRingMadeAhead (capture);
    {
        // Held, so that nothing is made or freed meanwhile.
        const auto held = testsupport::holdJobThread (systeminfo::stoppedwork::post);
        ASSERT_NE (held, nullptr);
        ASSERT_TRUE (capture.start (temp.path ("ahead.wav")));
        EXPECT_FALSE (capture.hasRingMadeAhead()) << "the start allocated a ring and left the one made ahead";
        capture.pushBlock (makeBlock (2, 4800, 0, 48000.0));
        EXPECT_EQ (testsupport::stopAndFinish (capture), temp.path ("ahead.wav"));
        held->release();
    }
    expectTestSamples (juce::File (temp.path ("ahead.wav")), 2, 4800, 48000.0);
    waitForTheRingMadeAhead (capture); // for the next take

    {
        // The ring made for 48 kHz is half the size a take at 96 kHz needs.
        const auto held = testsupport::holdJobThread (systeminfo::stoppedwork::post);
        ASSERT_NE (held, nullptr);
        capture.prepare (96000.0, 2);
        EXPECT_FALSE (capture.hasRingMadeAhead());
        ASSERT_TRUE (capture.start (temp.path ("other.wav")));
        constexpr int block = 9600, blocks = 90; // 9 s: more than the smaller ring holds, less than its own
        for (int i = 0; i < blocks; ++i)
            capture.pushBlock (makeBlock (2, block, (juce::int64) i * block, 96000.0));
        EXPECT_EQ (testsupport::stopAndFinish (capture), temp.path ("other.wav"));
        EXPECT_EQ (capture.getSamplesDropped(), 0);
        held->release();
        expectTestSamples (juce::File (temp.path ("other.wav")), 2, (juce::int64) block * blocks, 96000.0);
    }
    waitForTheRingMadeAhead (capture);
}

namespace
{
long minorFaultsOfThisThread()
{
    rusage use {};
    ::getrusage (RUSAGE_THREAD, &use);
    return use.ru_minflt;
}
} // namespace

// A take whose ring was not made ahead allocated it at its start, untouched: the audio thread faulted in each of its
// pages as its blocks first wrote them.
TEST (CaptureAudioProcessor, TheAudioThreadFillsTheWholeRingWithoutFaultingInAPage)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    const int ringSamples = static_cast<int> (CaptureAudioProcessor::bufferSeconds * rate);
    const auto source = makeBlock (2, block, 0, rate); // its own pages touched here
    struct Case
    {
        const char* name;
        bool madeAhead;
    };
    for (const auto& c : { Case { "the ring made ahead", true }, Case { "none ready: the ring made at the start", false } })
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        CaptureAudioProcessor capture;
        std::shared_ptr<testsupport::HeldJobThread> held;
        if (! c.madeAhead)
        {
            held = testsupport::holdJobThread (systeminfo::stoppedwork::post);
            ASSERT_NE (held, nullptr);
        }
        capture.prepare (rate, 2);
        if (c.madeAhead)
            waitForTheRingMadeAhead (capture);
        else
            ASSERT_FALSE (capture.hasRingMadeAhead());
        ASSERT_TRUE (capture.start (temp.path ("take.wav")));

        // This thread is the audio thread. The push's own code and data are brought in by a first sample; then the
        // rest of the ring is written, which holds it all even if the writer takes nothing meanwhile.
        capture.pushBlock (source, 0, 1);
        const auto before = minorFaultsOfThisThread();
        int pushed = 1;
        for (; pushed + block < ringSamples; pushed += block)
            capture.pushBlock (source);
        const auto faults = minorFaultsOfThisThread() - before;
        EXPECT_EQ (capture.getSamplesDropped(), 0);
        // Not one of the ring's pages (about 940); a few the kernel may have moved meanwhile are allowed.
        EXPECT_LE (faults, 4) << "the audio thread faulted in " << faults << " pages writing " << pushed << " samples";

        if (held != nullptr)
            held->release();
        EXPECT_EQ (testsupport::stopAndFinish (capture), temp.path ("take.wav"));
    }
}

TEST (CaptureSession, AStoppedTakeBecomesAClipOnlyOnceItsFileIsCompleteAndASaveMeanwhileHoldsItWhole)
{
    TempFolder temp;
    auto held = std::make_shared<StallingStream::Gate>();
    auto& gate = *held;
    CaptureSession session (std::make_unique<CaptureAudioProcessor> (neverGivesUpMs, heldOpener (held)));
    session.prepare (48000.0, 2);
    ASSERT_TRUE (session.start (temp.path ("held.wav")).wasOk());

    juce::int64 position = 48000; // the take starts at 1 s on the host's timeline
    const auto play = [&] (int samples) { recordFromOneSecond (session, position, samples); };
    // The disk stops answering after the header: the header counts no sample while the take is saved.
    waitForTheHeader (gate);
    gate.armed = true;
    play (4800);
    play (9600);
    {
        const auto saved = session.getTakesInProgress().takes;
        ASSERT_EQ (saved.size(), 1u) << "a save while recording holds the take";
        EXPECT_DOUBLE_EQ (saved[0].lengthSeconds, 0.3) << "what is still on its way to the disk counts";
    }

    {
        testsupport::GateWatchdog watchdog ([&gate] { gate.released.signal(); });
        session.stop();
        EXPECT_TRUE (session.start (temp.path ("next.wav")).wasOk()) << "a new capture starts while the old file is finished";
        EXPECT_TRUE (watchdog.returned()) << "stop or start waited for the held writer";
    }
    EXPECT_TRUE (session.hasStoppedCaptures());
    std::optional<CaptureSession::FinishedCapture> early;
    EXPECT_TRUE (testsupport::returnsWithoutWaiting ([&] { early = session.takeFinishedCapture(); },
                                                     [&gate] { gate.released.signal(); }))
        << "taking a finished capture waited for the held file";
    EXPECT_FALSE (early.has_value()) << "a clip of a file still being written";
    const auto saved = session.getTakesInProgress().takes;
    ASSERT_EQ (saved.size(), 1u) << "a save meanwhile holds the stopped take, though its header counts no sample";
    EXPECT_EQ (saved[0].filePath, temp.path ("held.wav"));
    EXPECT_DOUBLE_EQ (saved[0].startSeconds, 1.0);
    EXPECT_DOUBLE_EQ (saved[0].lengthSeconds, 0.3) << "as long as the file will be once complete";

    gate.released.signal();
    std::optional<CaptureSession::FinishedCapture> finished;
    testsupport::runOrEndHungTest ("the released take finishing", [&]
    {
        while (! (finished = session.takeFinishedCapture()).has_value())
            std::this_thread::yield();
    });
    ASSERT_EQ (finished->clips.size(), 1u);
    EXPECT_EQ (finished->clips[0].filePath, temp.path ("held.wav"));
    EXPECT_DOUBLE_EQ (finished->clips[0].startSeconds, 1.0);
    EXPECT_DOUBLE_EQ (finished->clips[0].lengthSeconds, 0.3);
    EXPECT_TRUE (finished->clips[0].writeError.isEmpty());
    expectTestSamples (juce::File (temp.path ("held.wav")), 2, 14400, 48000.0);
    EXPECT_FALSE (session.hasStoppedCaptures());
    EXPECT_TRUE (session.getTakesInProgress().takes.empty()) << "a clip taken is the caller's now";
    session.stop();
}

TEST (CaptureSession, ASaveBeforeTheWriterMadeTheFileHoldsTheTakeUnderTheNameItGets)
{
    // Regression: a take whose file the writer thread had not made yet was left out of a save.
    struct Case
    {
        const char* name;
        bool nameTaken;       // another file has the wanted name already
        bool formatChange;    // a rate change after 0.3 s ends the take, and the capture goes on in a new one
        const char* fileMade; // what the writer makes instead
    };
    for (const auto& c : { Case { "the wanted name is free", false, false, "held.wav" },
                           Case { "the wanted name is taken", true, false, "held(2).wav" },
                           Case { "a rate change ends the first take", false, true, "held.wav" } })
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        if (c.nameTaken)
        {
            ASSERT_TRUE (juce::File (temp.path ("held.wav")).replaceWithText ("another take"));
        }

        // The writer thread waits before it makes its file until the test lets it go (always, at the end).
        auto go = std::make_shared<juce::WaitableEvent> (true);
        std::atomic<bool> held { false };
        struct LetGo
        {
            std::shared_ptr<juce::WaitableEvent> go;
            ~LetGo() { go->signal(); }
        } letGo { go };
        CaptureSession session (std::make_unique<CaptureAudioProcessor> (neverGivesUpMs, CaptureAudioProcessor::StreamOpener(),
                                                                          std::function<void()>(),
                                                                          [go, &held] { held = true; go->wait (-1); }));
        session.prepare (48000.0, 2);
        ASSERT_TRUE (session.start (temp.path ("held.wav")).wasOk());
        testsupport::runOrEndHungTest ("the writer reaching its hold", [&held] { while (! held.load()) std::this_thread::yield(); });

        juce::int64 position = 48000;
        recordFromOneSecond (session, position, 4800);
        recordFromOneSecond (session, position, 9600);
        if (c.formatChange)
        {
            // The next take of the capture gets the next free name, not the wanted one.
            session.prepare (96000.0, 2);
            juce::int64 at = 124800; // 1.3 s
            recordFromOneSecond (session, at, 9600, 96000.0);
        }
        const auto saved = session.getTakesInProgress().takes;
        EXPECT_FALSE (juce::File (temp.path (c.fileMade)).exists()) << "the writer made no file yet";
        if (c.nameTaken)
        {
            EXPECT_TRUE (saved.empty()) << "a take is never saved under another file's name";
        }
        else
        {
            ASSERT_EQ (saved.size(), 1u) << "a save holds the take before its file is made";
            EXPECT_EQ (saved[0].filePath, temp.path ("held.wav"));
            EXPECT_DOUBLE_EQ (saved[0].startSeconds, 1.0);
            EXPECT_DOUBLE_EQ (saved[0].lengthSeconds, 0.3) << "as long as the file will be";
        }

        go->signal();
        session.stop();
        std::optional<CaptureSession::FinishedCapture> finished;
        testsupport::runOrEndHungTest ("the released take finishing", [&]
        {
            while (! (finished = session.takeFinishedCapture()).has_value())
                std::this_thread::yield();
        });
        ASSERT_EQ (finished->clips.size(), c.formatChange ? 2u : 1u);
        if (c.formatChange)
            continue; // the two writers, let go together, may make their files in either order
        EXPECT_EQ (finished->clips[0].filePath, temp.path (c.fileMade));
        EXPECT_DOUBLE_EQ (finished->clips[0].lengthSeconds, 0.3);
        expectTestSamples (juce::File (temp.path (c.fileMade)), 2, 14400, 48000.0);
    }
}

namespace
{
/** Whether the thread is asleep (waiting for something), from its state in /proc. */
bool isAsleep (pid_t thread)
{
    const auto stat = juce::File ("/proc/self/task/" + juce::String (thread) + "/stat").loadFileAsString();
    return stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('S');
}
} // namespace

// Two takes of one capture that want one name (a rate change restarts the take at once) raced for it on their
// writer threads: the first part of the recording could get "(2)" and the second the wanted name.
TEST (CaptureSession, TakesOfOneCaptureAreNamedInTheOrderTheyBegan)
{
    TempFolder temp;
    // Each writer waits before its first step until the test lets that one go.
    struct Writers : testsupport::Gate<Writers>
    {
        std::vector<pid_t> ids;
        std::array<bool, 2> letGo {}, left {};
    };
    auto writers = std::make_shared<Writers>();
    struct LetAllGo
    {
        std::shared_ptr<Writers> writers;
        ~LetAllGo() { writers->release(); }
    } letAllGo { writers };
    const auto hold = [writers]
    {
        std::unique_lock<std::mutex> lock (writers->mutex);
        const auto index = writers->ids.size();
        writers->ids.push_back (static_cast<pid_t> (::syscall (SYS_gettid)));
        writers->changed.notify_all();
        writers->changed.wait (lock, [&] { return writers->open || (index < 2 && writers->letGo[index]); });
        if (index < 2)
            writers->left[index] = true;
        writers->changed.notify_all();
    };
    CaptureSession session (std::make_unique<CaptureAudioProcessor> (neverGivesUpMs, CaptureAudioProcessor::StreamOpener(),
                                                                      std::function<void()>(), hold));
    session.prepare (48000.0, 2);
    ASSERT_TRUE (session.start (temp.path ("take.wav")).wasOk());
    ASSERT_TRUE (writers->waitUntil ([] (Writers& w) { return w.ids.size() == 1; }));
    juce::int64 position = 48000;
    recordFromOneSecond (session, position, 4800);
    session.prepare (96000.0, 2);
    juce::int64 at = 110400; // 1.15 s
    recordFromOneSecond (session, at, 9600, 96000.0);
    ASSERT_TRUE (writers->waitUntil ([] (Writers& w) { return w.ids.size() == 2; }));

    // The second take's writer goes first: it waits for the first to have its name.
    {
        const std::lock_guard<std::mutex> lock (writers->mutex);
        writers->letGo[1] = true;
    }
    writers->changed.notify_all();
    ASSERT_TRUE (writers->waitUntil ([] (Writers& w) { return w.left[1]; }));
    const auto second = writers->ids[1];
    testsupport::runOrEndHungTest ("the second writer taking a name or waiting", [&temp, second]
    {
        while (! juce::File (temp.path ("take.wav")).exists() && ! isAsleep (second))
            std::this_thread::yield();
    });
    EXPECT_FALSE (juce::File (temp.path ("take.wav")).exists()) << "the later take took the wanted name first";

    writers->release();
    session.stop();
    std::optional<CaptureSession::FinishedCapture> finished;
    testsupport::runOrEndHungTest ("the takes finishing", [&]
    {
        while (! (finished = session.takeFinishedCapture()).has_value())
            std::this_thread::yield();
    });
    ASSERT_EQ (finished->clips.size(), 2u);
    EXPECT_EQ (finished->clips[0].filePath, temp.path ("take.wav"));
    EXPECT_EQ (finished->clips[1].filePath, temp.path ("take(2).wav"));
}

TEST (CaptureSession, ACaptureThatEndedByItselfIsHandedOnByTheNextStartNotDropped)
{
    // Regression: a capture that a format change ended (no new take could begin) kept its clips only until
    // stop; a new start without that stop threw them away, though their files lay on the disk.
    TempFolder temp;
    CaptureSession session;
    session.prepare (48000.0, 2);
    ASSERT_TRUE (session.start (temp.path ("take.wav")).wasOk());
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (true);
    info.setTimeInSamples (0);
    session.record (makeBlock (2, 4800, 0, 48000.0), info, 0.0);

    session.prepare (0.05, 2); // a rate no ring fits
    ASSERT_FALSE (session.isRunning());
    ASSERT_TRUE (session.hasEndedClips());

    session.prepare (48000.0, 2);
    ASSERT_TRUE (session.start (temp.path ("next.wav")).wasOk());
    std::optional<CaptureSession::FinishedCapture> ended;
    testsupport::runOrEndHungTest ("the ended capture's file being finished", [&]
    {
        while (! (ended = session.takeFinishedCapture()).has_value())
            std::this_thread::yield();
    });
    ASSERT_EQ (ended->clips.size(), 2u) << "the recorded clip, then why the capture ended";
    EXPECT_EQ (ended->clips[0].filePath, temp.path ("take.wav"));
    EXPECT_DOUBLE_EQ (ended->clips[0].lengthSeconds, 0.1);
    EXPECT_TRUE (ended->clips[1].writeError.contains ("no new take could begin")) << ended->clips[1].writeError;
    session.stop();
}

TEST (CaptureAudioProcessor, SamplesLostToAFailedWriteAreNotInTheRecordedLength)
{
    TempFolder temp;
    testsupport::LogCapture log;
    StallingStream::Gate gate;
    gate.failWrites = true;
    gate.released.signal(); // armed writes fail at once: a full disk
    CaptureAudioProcessor capture (CaptureAudioProcessor::defaultStallTimeoutMs,
                                   [&gate] (const juce::File& f) { return std::make_unique<StallingStream> (f, gate); });
    capture.prepare (48000.0, 2);
    ASSERT_TRUE (capture.start (temp.path ("full.wav")));
    capture.pushBlock (makeBlock (2, 4800, 0, 48000.0));
    while (capture.getSamplesWritten() < 4800)
        std::this_thread::yield();
    gate.armed = true;
    capture.pushBlock (makeBlock (2, 2400, 4800, 48000.0));
    EXPECT_EQ (testsupport::stopAndFinish (capture), temp.path ("full.wav")) << "the samples written before the failure are kept";
    EXPECT_TRUE (log.contains ("failed"));
    EXPECT_EQ (capture.getSamplesAccepted(), 7200);
    EXPECT_EQ (capture.getSamplesInFile(), 4800);
}

namespace
{
using testsupport::ScopedFileSizeLimit;

} // namespace

TEST (CaptureAudioProcessor, ADiskThatFillsUpLeavesALengthThatTheFileHoldsAndSaysWhy)
{
    // Regression: samples still in the stream's 32 KB buffer counted as written when flushing it failed, so
    // the clip was longer than its file.
    TempFolder temp;
    testsupport::LogCapture log;
    CaptureAudioProcessor capture;
    capture.prepare (48000.0, 2);
    juce::String path;
    {
        const ScopedFileSizeLimit diskFull (150001);
        ASSERT_TRUE (capture.start (temp.path ("full.wav")));
        for (int i = 0; i < 20; ++i)
            capture.pushBlock (makeBlock (2, 4800, i * 4800, 48000.0));
        path = testsupport::stopAndFinish (capture);
    }
    ASSERT_EQ (path, temp.path ("full.wav")) << "the samples written before the failure are kept";

    const juce::File file (path);
    const auto dataStart = wavDataStart (file);
    ASSERT_GT (dataStart, 0);
    const auto framesOnDisk = (file.getSize() - dataStart) / 4;
    const auto inFile = capture.getSamplesInFile();
    EXPECT_GT (inFile, 0);
    EXPECT_LE (inFile, framesOnDisk) << "every sample of the clip's length reached the disk";
    EXPECT_GT (inFile, framesOnDisk - 8192) << "no more is lost than the one piece the disk refused";
    EXPECT_EQ (readWav (file).length, inFile) << "the file's header says the same";
    EXPECT_TRUE (capture.getWriteError().contains (path));
    EXPECT_TRUE (log.contains (capture.getWriteError()));
}

TEST (CaptureAudioProcessor, AFullDiskOfALaterTestLeavesTheFileOfATakeStillBeingFinishedWhole)
{
    // A stopped take finishes its file on its own, after its processor has gone. The file size limit is the whole
    // process's: set while such a writer still wrote, it cut that file, and a writer still writing when the limit
    // ended could be sent SIGXFSZ once its default action (ending the process) was back.
    TempFolder temp;
    auto gate = std::make_shared<StallingStream::Gate>();
    gate->released.reset();
    std::shared_ptr<CaptureTake> take;
    {
        CaptureAudioProcessor capture (neverGivesUpMs, [gate] (const juce::File& f) { return std::make_unique<StallingStream> (f, gate); });
        capture.prepare (48000.0, 2);
        ASSERT_TRUE (capture.start (temp.path ("earlier.wav")));
        waitForTheHeader (*gate);
        gate->armed = true; // the writer holds every sample write until the gate opens
        for (int i = 0; i < 10; ++i)
            capture.pushBlock (makeBlock (2, 4800, i * 4800, 48000.0));
        take = capture.stop();
    }
    ASSERT_NE (take, nullptr);

    std::atomic<pid_t> limiter { 0 };
    std::atomic<bool> limited { false };
    std::thread later ([&]
    {
        limiter = static_cast<pid_t> (::syscall (SYS_gettid));
        const ScopedFileSizeLimit diskFull (0);
        limited = true;
        testsupport::finishTake (take); // the scope lasts while the writer writes, if it began first
    });
    // The limit is set, or its scope waits for the writer.
    testsupport::runOrEndHungTest ("the full disk's scope beginning", [&]
    {
        for (;;)
        {
            const auto call = limiter.load() != 0 ? testsupport::syscallOf (limiter.load()) : -1;
            if (limited.load() || call == SYS_clock_nanosleep || call == SYS_nanosleep)
                return;
            std::this_thread::yield();
        }
    });
    gate->released.signal();
    later.join();

    ASSERT_EQ (testsupport::finishTake (take), temp.path ("earlier.wav"));
    EXPECT_EQ (take->getWriteError(), "");
    EXPECT_EQ (readWav (juce::File (temp.path ("earlier.wav"))).length, 48000) << "the file holds all that was played";
    EXPECT_TRUE (limited.load());
}

TEST (CaptureAudioProcessor, AWriterSlowerThanTheHostLosesNothingOfflineAndKeepsTheTimingInRealTime)
{
    // The writer is held up in its first write; the host plays 30 s into a ring of 10 s. Offline the blocks
    // wait for it; in real time what does not fit is lost and becomes silence, so a marker played after the
    // loss stays where the host played it.
    constexpr double rate = 1000.0;
    constexpr int block = 500;
    constexpr juce::int64 beforeRelease = 30000;
    constexpr juce::int64 total = 35000; // the marker: the 5 s played after the writer is back

    struct Case
    {
        const char* what;
        CaptureAudioProcessor::Rendering rendering;
        bool losesAudio;
    };
    const Case cases[] = { { "rendering offline", CaptureAudioProcessor::Rendering::offline, false },
                           { "in real time", CaptureAudioProcessor::Rendering::realtime, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        StallingStream::Gate gate;
        gate.released.reset();
        // Offline the host waits for this thread to let the writer go: a stall bound as long as the hang bound keeps
        // a starved test thread from turning that wait into a loss.
        CaptureAudioProcessor capture (static_cast<int> (std::chrono::milliseconds (testsupport::watchdogBound).count()),
                                       [&gate] (const juce::File& f) { return std::make_unique<StallingStream> (f, gate); });
        capture.prepare (rate, 1);
        ASSERT_TRUE (capture.start (temp.path ("slow.wav")));
        waitForTheHeader (gate);
        gate.armed = true; // the first sample write waits for the gate

        const auto play = [&] (juce::int64 from, juce::int64 to)
        {
            for (auto pos = from; pos < to; pos += block)
                capture.pushBlock (makeBlock (1, block, pos, rate), c.rendering);
        };
        std::thread host ([&] { play (0, beforeRelease); });
        if (c.losesAudio)
        {
            // In real time nothing waits for the writer: the whole 30 s are played while it is held. (Let go once the
            // ring was nearly full, it took in the rest of what a host thread descheduled in between played.)
            host.join();
        }
        else
        {
            // Offline the host now waits for room in the ring (9.99 s are in it and the writer holds them).
            while (capture.getSamplesAccepted() < 9500 && capture.getSamplesOffered() < beforeRelease)
                std::this_thread::yield();
        }
        gate.released.signal();
        if (host.joinable())
            host.join();
        const auto acceptedBeforeRelease = capture.getSamplesAccepted();

        // The writer catches up before the marker is played.
        while (capture.getSamplesWritten() < acceptedBeforeRelease)
            std::this_thread::yield();
        play (beforeRelease, total);
        const auto path = testsupport::stopAndFinish (capture);
        ASSERT_FALSE (path.isEmpty());

        const auto wav = readWav (juce::File (path));
        ASSERT_EQ (wav.length, total) << "the clip is as long as the span played";
        EXPECT_EQ (capture.getSamplesInFile(), total);
        const auto lost = capture.getSamplesDropped();
        if (c.losesAudio)
        {
            EXPECT_EQ (lost, beforeRelease - acceptedBeforeRelease);
            EXPECT_GE (lost, 20001) << "the ring holds less than 10 s";
            EXPECT_EQ (wav.samples.getMagnitude (0, (int) acceptedBeforeRelease, (int) lost), 0.0f) << "the loss is silence";
            EXPECT_TRUE (capture.getLossReport().contains (juce::String ((double) lost / rate, 1) + " s of audio were lost"))
                << capture.getLossReport();
        }
        else
        {
            EXPECT_EQ (lost, 0);
            EXPECT_EQ (acceptedBeforeRelease, beforeRelease);
            EXPECT_TRUE (capture.getLossReport().isEmpty()) << capture.getLossReport();
        }
        for (juce::int64 i = 0; i < total; i += 7)
        {
            if (i >= acceptedBeforeRelease && i < acceptedBeforeRelease + lost)
                continue;
            ASSERT_NEAR (wav.samples.getSample (0, (int) i), testSample (0, i, rate), sixteenBitStep) << "sample " << i;
        }
    }
}

TEST (CaptureAudioProcessor, AnOfflineBlockStopsWaitingForAWriterThatTakesNothingAndTheLossIsReported)
{
    // A writer stuck for good must not hold the host for ever: after the configured wait the blocks drop what
    // does not fit, and the capture waits no more.
    constexpr double rate = 1000.0;
    constexpr int stallMs = 200;
    TempFolder temp;
    StallingStream::Gate gate;
    gate.released.reset();
    CaptureAudioProcessor capture (stallMs, [&gate] (const juce::File& f) { return std::make_unique<StallingStream> (f, gate); });
    capture.prepare (rate, 1);
    ASSERT_TRUE (capture.start (temp.path ("stuck.wav")));
    waitForTheHeader (gate);
    gate.armed = true;

    const auto began = juce::Time::getMillisecondCounterHiRes();
    testsupport::runOrEndHungTest ("an offline block waiting for a stuck writer", [&]
    {
        for (juce::int64 pos = 0; pos < 30000; pos += 500)
            capture.pushBlock (makeBlock (1, 500, pos, rate), CaptureAudioProcessor::Rendering::offline);
    });
    const auto waited = juce::Time::getMillisecondCounterHiRes() - began;
    EXPECT_GE (waited, stallMs) << "it gave up before the configured wait";
    EXPECT_TRUE (capture.hasWriterStalled());
    EXPECT_EQ (capture.getSamplesOffered(), 30000);
    EXPECT_GE (capture.getSamplesDropped(), 20001);
    EXPECT_EQ (capture.getSamplesInClip(), 30000);

    gate.released.signal();
    const auto path = testsupport::stopAndFinish (capture);
    EXPECT_EQ (readWav (juce::File (path)).length, 30000) << "the loss keeps the clip's timing";
    const auto report = capture.getLossReport();
    EXPECT_TRUE (report.contains ("took nothing for 0.200 s")) << report;
    EXPECT_TRUE (report.contains (juce::String ((double) capture.getSamplesDropped() / rate, 1) + " s of audio were lost")) << report;
}

namespace
{
/** Records the block in one take of its own (48 kHz) and reads the file back. */
WavContents recordAndReadBack (const juce::AudioBuffer<float>& block)
{
    TempFolder temp;
    CaptureAudioProcessor capture;
    capture.prepare (48000.0, block.getNumChannels());
    if (! capture.start (temp.path ("take.wav")))
        return {};
    capture.pushBlock (block);
    return readWav (juce::File (testsupport::stopAndFinish (capture)));
}
} // namespace

TEST (CaptureAudioProcessor, ASampleBetweenTheSixteenBitStepsGoesToTheNearestStepAndBeyondTheRangeToItsEnd)
{
    constexpr float step = 1.0f / 32768.0f;
    struct Case
    {
        float sample;
        int expected; // the 16-bit value in the file
    } cases[] = { { 100.25f * step, 100 },    { 100.75f * step, 101 },    { -100.25f * step, -100 },
                  { -100.75f * step, -101 },  { 0.4f * step, 0 },         { -0.6f * step, -1 },
                  { 32766.75f * step, 32767 }, { -32767.75f * step, -32768 }, { 1.0f, 32767 },
                  { 1.5f, 32767 },             { -1.5f, -32768 },          { std::numeric_limits<float>::quiet_NaN(), 0 },
                  { std::numeric_limits<float>::infinity(), 32767 } };
    constexpr int count = (int) std::size (cases);
    juce::AudioBuffer<float> block (1, count);
    for (int i = 0; i < count; ++i)
        block.setSample (0, i, cases[i].sample);
    const auto wav = recordAndReadBack (block);
    ASSERT_EQ (wav.length, count);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ (std::lround (wav.samples.getSample (0, i) * 32768.0f), cases[i].expected) << "sample " << cases[i].sample;
}

TEST (CaptureAudioProcessor, EverySixteenBitValueComesBackExactly)
{
    // Regression: the conversion to 16 bits truncated, so every positive sample came back one step low.
    constexpr int values = 65536;
    juce::AudioBuffer<float> block (1, values);
    for (int i = 0; i < values; ++i)
        block.setSample (0, i, static_cast<float> (i - 32768) / 32768.0f);

    const auto wav = recordAndReadBack (block);
    ASSERT_EQ (wav.length, values);
    for (int i = 0; i < values; ++i)
        ASSERT_EQ (wav.samples.getSample (0, i), block.getSample (0, i)) << "16-bit value " << i - 32768;
}

namespace
{
/** A disk slower than real time on a clock the test moves: a write of n bytes takes n / bytesPerSecond *
    (1 + slowness) from when the disk is free, and the writer thread waits in it until the clock gets there.
    Seeking costs nothing. It checks the frames of the clip it is given instead of keeping them. */
struct SlowDisk
{
    SlowDisk (double secondsPerByteIn) : secondsPerByte (secondsPerByteIn) {}

    /** Moves the clock to `seconds` (beyond any write when infinite). */
    void advanceTo (double seconds)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            now = seconds;
        }
        moved.notify_all();
    }
    /** Whether the writer waits for a time the clock has not reached (not one it is waking up from). */
    bool isWriterWaiting()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return waiting && now < freeAt;
    }
    void take (size_t bytes)
    {
        if (! running.load())
            return; // the header
        std::unique_lock<std::mutex> lock (mutex);
        // A writer that goes straight on from its last write starts where that one ended, however far the
        // clock has jumped meanwhile; one that had nothing to do starts now.
        freeAt = (busy ? freeAt : std::max (now, freeAt)) + static_cast<double> (bytes) * secondsPerByte;
        waiting = true;
        moved.wait (lock, [this] { return now >= freeAt; });
        waiting = false;
        busy = true;
    }
    /** The writer has nothing left to write: the disk is idle from now on until its next write. */
    void writerIdle()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        busy = false;
    }

    const double secondsPerByte;
    std::mutex mutex;
    std::condition_variable moved;
    double now = 0.0, freeAt = 0.0;
    bool waiting = false, busy = false;
    std::atomic<bool> running { false };
};

// A stereo clip frame the checks can place: never zero, never the same within 32,000 frames.
constexpr int framePeriod = 32000;
int frameValue (juce::int64 frame) { return static_cast<int> (frame % framePeriod) + 1; }

/** What the checking stream saw, kept by the test: the capture's writer destroys its stream as the file is finished. */
struct WrittenFrames
{
    std::atomic<juce::int64> dataStart { -1 };
    juce::int64 furthest = 0, audioFrames = 0, misplacedFrames = 0;
};

struct CheckingSlowStream final : juce::OutputStream
{
    CheckingSlowStream (SlowDisk& d, WrittenFrames& w) : disk (d), written (w) {}

    bool write (const void* data, size_t bytes) override
    {
        disk.take (bytes);
        const auto* b = static_cast<const juce::uint8*> (data);
        if (dataStart < 0 || position < dataStart)
        {
            for (size_t i = 0; i < bytes && position + (juce::int64) i < (juce::int64) sizeof (head); ++i)
                head[position + (juce::int64) i] = b[i];
            for (int i = 12; dataStart < 0 && i + 8 <= (int) sizeof (head); ++i)
                if (std::memcmp (head + i, "data", 4) == 0)
                    dataStart = i + 8;
        }
        else
            check (b, bytes);
        position += (juce::int64) bytes;
        written.furthest = std::max (written.furthest, position);
        return true;
    }
    void flush() override {}
    bool setPosition (juce::int64 p) override
    {
        position = p;
        return true;
    }
    juce::int64 getPosition() override { return position; }

    // Whole frames are the clip's samples or silence; anything else written there is only zeros.
    void check (const juce::uint8* b, size_t bytes)
    {
        const auto offset = position - dataStart;
        if (offset % 4 != 0 || bytes % 4 != 0)
        {
            written.misplacedFrames += std::any_of (b, b + bytes, [] (juce::uint8 v) { return v != 0; }) ? 1 : 0;
            return;
        }
        for (size_t i = 0; i < bytes; i += 4)
        {
            const auto left = (juce::int16) (b[i] | (b[i + 1] << 8));
            const auto right = (juce::int16) (b[i + 2] | (b[i + 3] << 8));
            const auto index = (offset + (juce::int64) i) / 4;
            if (left == 0 && right == 0)
                continue;
            if (left != frameValue (index) || right != -frameValue (index))
                ++written.misplacedFrames;
            else
                ++written.audioFrames;
        }
    }

    SlowDisk& disk;
    WrittenFrames& written;
    juce::int64 position = 0;
    juce::uint8 head[256] {};
    std::atomic<juce::int64>& dataStart = written.dataStart;
};

struct SlowDiskCase
{
    double rate;
    double slowness;
    int seconds;
};

class CaptureOnASlowDisk : public ::testing::TestWithParam<SlowDiskCase>
{
};
} // namespace

TEST_P (CaptureOnASlowDisk, LosesOnlyWhatTheDiskCannotTakeAndTheClipRunsToTheEndOfTheTake)
{
    // Regression: every lost stretch was one more gap the writer owed, and its silence cost the disk as much
    // as audio; a writer that stayed slow owed more than it could hold and the clip ended early.
    const auto c = GetParam();
    const int channels = 2;
    const int rate = static_cast<int> (c.rate);
    SlowDisk disk ((1.0 + c.slowness) / (c.rate * channels * 2));
    WrittenFrames written;
    TempFolder temp;
    CaptureAudioProcessor capture (CaptureAudioProcessor::defaultStallTimeoutMs, [&] (const juce::File&)
    {
        return std::make_unique<CheckingSlowStream> (disk, written);
    });
    capture.prepare (c.rate, channels);
    ASSERT_TRUE (capture.start (temp.path ("slow.wav")));
    // The header costs the disk nothing: the clock runs from the first sample on.
    testsupport::runOrEndHungTest ("the file's header being written", [&written]
    {
        while (written.dataStart < 0)
            std::this_thread::yield();
    });
    disk.running = true;

    // Blocks smaller than the writer's pieces: a writer that stays behind owes a gap for each piece it frees.
    constexpr int blockSize = 4096;
    juce::AudioBuffer<float> block (channels, blockSize);
    const auto waitForTheWriter = [&]
    {
        // The writer has written all it can by now: it waits for the disk, or the ring is empty.
        testsupport::runOrEndHungTest ("the writer catching up with the clock", [&]
        {
            while (! disk.isWriterWaiting() && capture.getSamplesWaiting() > 0)
                std::this_thread::yield();
        });
        if (capture.getSamplesWaiting() == 0)
            disk.writerIdle();
    };
    const auto total = (juce::int64) c.seconds * rate;
    for (juce::int64 first = 0; first < total; first += blockSize)
    {
        const int count = (int) juce::jmin<juce::int64> (blockSize, total - first);
        for (int i = 0; i < count; ++i)
        {
            const auto value = (float) frameValue (first + i) / 32768.0f;
            block.setSample (0, i, value);
            block.setSample (1, i, -value);
        }
        capture.pushBlock (block, 0, count);
        waitForTheWriter();
        disk.advanceTo ((double) (first + count) / c.rate);
    }
    disk.advanceTo (std::numeric_limits<double>::infinity());
    ASSERT_FALSE (testsupport::stopAndFinish (capture).isEmpty());

    const auto lost = capture.getSamplesDropped();
    EXPECT_EQ (written.misplacedFrames, 0);
    EXPECT_EQ (capture.getSamplesInFile(), total) << "the clip runs on to the end of the take";
    EXPECT_EQ (written.audioFrames, total - lost) << "every sample kept is in its place";
    EXPECT_EQ (written.furthest - written.dataStart, total * 4) << "silence fills the rest";

    // The disk takes (take / (1 + slowness)) seconds of audio during the take, and the ring's 10 s after it.
    const double unavoidable = juce::jmax (0.0, c.seconds - c.seconds / (1.0 + c.slowness) - CaptureAudioProcessor::bufferSeconds);
    EXPECT_GT (lost, 0);
    EXPECT_LE ((double) lost / c.rate, unavoidable + 1.0) << "lost " << (double) lost / c.rate << " s where "
                                                           << unavoidable << " s could not be helped";
    EXPECT_TRUE (capture.getLossReport().contains ("holds silence there")) << capture.getLossReport();
}

INSTANTIATE_TEST_SUITE_P (Rates, CaptureOnASlowDisk,
                          ::testing::Values (SlowDiskCase { 44100.0, 0.03, 600 }, SlowDiskCase { 44100.0, 0.10, 200 },
                                             SlowDiskCase { 96000.0, 0.03, 600 }, SlowDiskCase { 96000.0, 0.10, 200 },
                                             SlowDiskCase { 192000.0, 0.03, 600 }, SlowDiskCase { 192000.0, 0.10, 200 },
                                             // So slow that a gap follows every piece the writer frees, and
                                             // more gaps wait than the writer may owe: what the host plays
                                             // meanwhile is lost too and must still become silence.
                                             SlowDiskCase { 96000.0, 1.0, 60 }, SlowDiskCase { 96000.0, 0.5, 60 }),
                          [] (const auto& rateCase)
                          {
                              return juce::String ((int) rateCase.param.rate).toStdString() + "Hz"
                                   + juce::String ((int) std::lround (rateCase.param.slowness * 100)).toStdString() + "PercentSlow";
                          });
