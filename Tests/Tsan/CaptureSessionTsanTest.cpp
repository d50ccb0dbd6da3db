// A capture stopped and started again at once while the audio thread keeps recording and a host saves from a
// thread of its own: nothing the audio thread does for a block may overlap the message thread's stop or the
// next start, and the takes a save reads may be finished by their writer threads meanwhile.
#include "Playback/CaptureSession.h"
#include "Platform/System/StoppedWork.h"
#include "Support/HangBound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST (CaptureSessionUnderTsan, StopAndAnImmediateRestartNeverOverlapTheAudioThreadsBlock)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 64;
    const auto folder = juce::File::createTempFile ("capture-tsan");
    ASSERT_TRUE (folder.createDirectory());

    // Made before the session, so that it looks after the session has gone: the takes' ended threads are joined on
    // the thread for stopped work, and one still unjoined when the process exits is a leak to the sanitizer.
    const struct TakesLetGo
    {
        ~TakesLetGo()
        {
            const auto giveUp = std::chrono::steady_clock::now() + testsupport::hangBound;
            while (systeminfo::stoppedwork::isBusy() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            EXPECT_FALSE (systeminfo::stoppedwork::isBusy()) << "the ended takes were never let go";
        }
    } takesLetGo;
    CaptureSession session;
    session.prepare (rate, 2);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        juce::int64 position = 0;
        while (running.load())
        {
            // Most blocks stay within a bar: they resolve a snapshot but push none into the ring.
            juce::AudioPlayHead::PositionInfo info;
            info.setIsPlaying (true);
            info.setTimeInSamples (position);
            info.setTimeInSeconds ((double) position / rate);
            info.setPpqPosition ((double) position / rate * 2.0);
            info.setBpm (120.0);
            session.record (buffer, info, (double) position / rate);
            position += blockSize;
            blocks.fetch_add (1);
        }
    });

    std::thread saver ([&]
    {
        while (running.load())
            for (const auto& take : session.getTakesInProgress().takes)
                EXPECT_TRUE (take.filePath.isNotEmpty());
    });

    const auto removeFinished = [&session]
    {
        while (auto finished = session.takeFinishedCapture())
            for (const auto& clip : finished->clips)
                juce::File (clip.filePath).deleteFile();
    };
    for (int take = 0; take < 100; ++take)
    {
        ASSERT_TRUE (session.start (folder.getChildFile ("take.wav").getFullPathName()).wasOk());
        const int from = blocks.load();
        while (blocks.load() < from + 3)
            std::this_thread::yield();
        session.stop();
        removeFinished();
    }
    while (session.hasStoppedCaptures())
    {
        std::this_thread::yield();
        removeFinished();
    }

    running = false;
    audio.join();
    saver.join();
    folder.deleteRecursively();
}
