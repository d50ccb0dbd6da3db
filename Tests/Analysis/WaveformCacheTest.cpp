#include "Analysis/WaveformCache.h"
#include "Support/HangBound.h"
#include "Support/AraTestFixture.h"
#include "Support/Gate.h"
#include "Support/GateWatchdog.h"
#include "Support/HangGuard.h"
#include "Support/MessagePump.h"
#include "Support/ProcessThreads.h"
#include "WaveformTestReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

using namespace aratest;
using namespace araglue;
using corvel::waveform::test::GatedReader;
using corvel::waveform::test::ReadGate;

namespace
{
/** A document with one audio source (access on) and a cache whose slices the test drives. */
class WaveformCacheFixture : public AraRecordingFixture
{
protected:
    void SetUp() override
    {
        AraRecordingFixture::SetUp();
        host->edit ([this] { audioSource = host->createAudioSource ({ "Take 1", "take-1", 100000, 48000.0, 2 }); });
        host->enableSamplesAccess (audioSource, true);
    }

    void TearDown() override
    {
        cache.reset();
        AraRecordingFixture::TearDown();
    }

    // Runs slices until the level pass is done (bounded).
    void runPass (corvel::waveform::Source& s)
    {
        for (int i = 0; i < 64; ++i)
        {
            const auto sc = s.getSchedule();
            if (sc.readPos >= sc.readEnd && sc.pendingEnd == 0)
                return;
            s.useTimeSlice();
        }
    }

    std::unique_ptr<WaveformCache> cache = std::make_unique<WaveformCache> (false);
    ARAAudioSource* audioSource = nullptr;
};

using WaveformCacheTest = WaveformCacheFixture;
} // namespace

TEST_F (WaveformCacheTest, ASourceIsBuiltFromTheHostsSamplesOnceShown)
{
    auto source = cache->getSource (audioSource);
    EXPECT_EQ (source, cache->getSource (audioSource));
    auto stats = source->getStats();
    EXPECT_EQ (stats.length, 100000);
    EXPECT_EQ (stats.numChannels, 2);
    EXPECT_FALSE (stats.active);
    EXPECT_FALSE (source->hasReader());

    cache->attachHostReader (audioSource);
    EXPECT_TRUE (source->hasReader());
    source->setActive (+1);
    runPass (*source);
    EXPECT_EQ (source->getStats().samplesRead, 100000);
    EXPECT_GT (host->getReadCount (audioSource), 0);

    corvel::waveform::Source::RequestState state;
    const auto answer = source->requestPeaks (state, 0.0, 100000.0 / 48000.0, 4);
    ASSERT_EQ (answer.channels.size(), 2u);
    EXPECT_NEAR (answer.channels[0][1].second, 0.5f, 1e-3); // the host's 440 Hz sine
}

TEST_F (WaveformCacheTest, ContentUpdatesThatKeepTheSignalLeaveThePeaksAlone)
{
    auto source = cache->getSource (audioSource);
    cache->attachHostReader (audioSource);
    source->setActive (+1);
    runPass (*source);

    host->updateAudioSourceContent (audioSource, ARAContentUpdateScopes::notesAreAffected().toFlags());
    EXPECT_EQ (source->getSchedule().pendingEnd, 0);
    EXPECT_FALSE (source->getStats().rebuilding);

    host->updateAudioSourceContent (audioSource, ARAContentUpdateScopes::samplesAreAffected().toFlags());
    EXPECT_EQ (source->getSchedule().pendingEnd, 100000);
    EXPECT_TRUE (source->getStats().rebuilding);
}

TEST_F (WaveformCacheTest, WithdrawnAccessKeepsThePeaksAndRestoredAccessReattaches)
{
    auto source = cache->getSource (audioSource);
    cache->attachHostReader (audioSource);
    source->setActive (+1);
    runPass (*source);

    host->enableSamplesAccess (audioSource, false);
    EXPECT_FALSE (source->hasReader());
    EXPECT_EQ (source->getStats().samplesRead, 100000);
    cache->attachHostReader (audioSource); // refused while access is off
    EXPECT_FALSE (source->hasReader());

    host->enableSamplesAccess (audioSource, true);
    EXPECT_TRUE (source->hasReader());
    EXPECT_EQ (host->getLiveAudioReaderCount(), 1);
}

TEST_F (WaveformCacheTest, UndoDeactivationEmptiesTheSourceEvenWhileShown)
{
    auto source = cache->getSource (audioSource);
    cache->attachHostReader (audioSource);
    source->setActive (+1);
    runPass (*source);

    host->edit ([&] { host->deactivateAudioSourceForUndoHistory (audioSource, true); });
    EXPECT_FALSE (source->getStats().active);
    EXPECT_FALSE (source->hasReader());
    EXPECT_EQ (source->getStats().samplesRead, 0);

    host->edit ([&] { host->deactivateAudioSourceForUndoHistory (audioSource, false); });
    EXPECT_TRUE (source->getStats().active); // the renderer still counts it
    EXPECT_TRUE (source->hasReader());
    runPass (*source);
    EXPECT_EQ (source->getStats().samplesRead, 100000);
}

TEST_F (WaveformCacheTest, APropertyChangeResetsTheFormatAndTheReaderFollows)
{
    auto source = cache->getSource (audioSource);
    cache->attachHostReader (audioSource);
    source->setActive (+1);
    runPass (*source);

    auto props = host->getSpec (audioSource);
    props.sampleCount = 60000;
    host->edit ([&] { host->updateAudioSource (audioSource, props); });
    const auto stats = source->getStats();
    EXPECT_EQ (stats.length, 60000);
    EXPECT_TRUE (source->hasReader());
    runPass (*source);
    EXPECT_EQ (source->getStats().samplesRead, 60000);
}

TEST_F (WaveformCacheTest, DestroyingTheAudioSourceLeavesViewsAnEmptySource)
{
    auto source = cache->getSource (audioSource);
    cache->attachHostReader (audioSource);
    host->edit ([&] { host->destroyAudioSource (audioSource); });
    EXPECT_EQ (source->getStats().length, 0);
    EXPECT_EQ (source->getStats().numChannels, 0);
    EXPECT_FALSE (source->hasReader());
    EXPECT_EQ (host->getLiveAudioReaderCount(), 0);
}

TEST_F (WaveformCacheTest, AHostReaderRefusesMismatchedChannels)
{
    WaveformCache::HostReader reader (*audioSource);
    ASSERT_TRUE (reader.isValid());
    std::vector<float> a (16), b (16);
    float* one[] = { a.data() };
    EXPECT_FALSE (reader.read (one, 1, 0, 16));
    int* two[] = { reinterpret_cast<int*> (a.data()), nullptr };
    EXPECT_FALSE (reader.readSamples (two, 2, 0, 0, 16));
    float* both[] = { a.data(), b.data() };
    EXPECT_TRUE (reader.read (both, 2, 0, 16));
}

TEST_F (WaveformCacheTest, TheDocumentsWorkerThreadBuildsThePeaksInTheBackground)
{
    cache = std::make_unique<WaveformCache>();
    auto source = cache->getSource (audioSource);
    cache->attachHostReader (audioSource);
    source->setActive (+1);
    testsupport::runOrEndHungTest ("the worker's pass", [&]
                                   {
                                       while (source->getStats().samplesRead < 100000)
                                           std::this_thread::yield();
                                   });
    EXPECT_EQ (source->getStats().samplesRead, 100000);
    EXPECT_EQ (host->getReadingThreads (audioSource).count (std::this_thread::get_id()), 0u);
    cache.reset(); // stops the thread; the Source lives on for its last view
    EXPECT_EQ (source->getStats().samplesRead, 100000);
}

namespace
{
/** The id of a thread with the name started since `before`, once there is one (bounded: empty when none came). */
juce::String threadStartedSince (const std::set<juce::String>& before, const juce::String& name)
{
    const auto giveUp = juce::Time::getMillisecondCounterHiRes() + (double) std::chrono::milliseconds (testsupport::hangBound).count();
    while (juce::Time::getMillisecondCounterHiRes() < giveUp)
    {
        for (const auto& id : testsupport::processThreadIds())
            if (before.count (id) == 0 && juce::File ("/proc/self/task/" + id + "/comm").loadFileAsString().trim() == name)
                return id;
        std::this_thread::yield();
    }
    return {};
}

/** Waits, bounded so that a fault fails instead of hanging, until the thread has ended. */
bool waitForThreadToEnd (const juce::String& id)
{
    const auto giveUp = juce::Time::getMillisecondCounterHiRes() + (double) std::chrono::milliseconds (testsupport::hangBound).count();
    while (testsupport::processThreadIds().count (id) != 0 && juce::Time::getMillisecondCounterHiRes() < giveUp)
        std::this_thread::yield();
    return testsupport::processThreadIds().count (id) == 0;
}

/** Keeps one thread of the process from running, as a busy machine keeps a low-priority thread waiting for the
    CPU: the thread is held in a signal handler until release(). */
class ThreadHold
{
public:
    ThreadHold()
    {
        if (::pipe (fds) != 0)
            fds[0] = fds[1] = -1;
        struct sigaction action {};
        action.sa_handler = &holdHere;
        sigemptyset (&action.sa_mask);
        ::sigaction (SIGUSR2, &action, &previous);
    }

    ~ThreadHold()
    {
        release();
        const auto giveUp = juce::Time::getMillisecondCounterHiRes() + (double) std::chrono::milliseconds (testsupport::hangBound).count();
        while (inside.load() && juce::Time::getMillisecondCounterHiRes() < giveUp)
            std::this_thread::yield();
        ::sigaction (SIGUSR2, &previous, nullptr);
        ::close (fds[0]);
        ::close (fds[1]);
    }

    /** Holds the thread once it sleeps (so that it holds no lock of its own); whether it is held. */
    bool hold (const juce::String& threadId)
    {
        const auto giveUp = juce::Time::getMillisecondCounterHiRes() + (double) std::chrono::milliseconds (testsupport::hangBound).count();
        const auto state = [&] { return juce::File ("/proc/self/task/" + threadId + "/stat").loadFileAsString().fromLastOccurrenceOf (")", false, false).trim(); };
        while (! state().startsWith ("S") && juce::Time::getMillisecondCounterHiRes() < giveUp)
            std::this_thread::yield();
        ::syscall (SYS_tgkill, ::getpid(), threadId.getIntValue(), SIGUSR2);
        while (! inside.load() && juce::Time::getMillisecondCounterHiRes() < giveUp)
            std::this_thread::yield();
        return inside.load();
    }

    void release()
    {
        if (! released.exchange (true))
        {
            const char go = 1;
            [[maybe_unused]] const auto written = ::write (fds[1], &go, 1);
        }
    }

private:
    static void holdHere (int)
    {
        inside = true;
        char go = 0;
        while (::read (fds[0], &go, 1) < 0 && errno == EINTR)
        {
        }
        inside = false;
    }

    static inline int fds[2] { -1, -1 };
    static inline std::atomic<bool> inside { false };
    std::atomic<bool> released { false };
    struct sigaction previous {};
};
} // namespace

TEST (WaveformCacheWorker, TheWorkerThreadIsNamedAndStopsPromptly)
{
    const juce::String name (corvel::waveform::Worker::threadName);
    EXPECT_LE (name.length(), 15); // Linux keeps no more of a thread's name
    const auto before = testsupport::processThreadIds();
    corvel::waveform::Worker worker;
    EXPECT_TRUE (worker.isThreadRunning());
    const auto id = threadStartedSince (before, name);
    ASSERT_FALSE (id.isEmpty()) << "no thread of that name";
    worker.stop();
    EXPECT_FALSE (worker.isThreadRunning());
    EXPECT_TRUE (waitForThreadToEnd (id)) << "the stopped thread did not end";
}

TEST (WaveformCacheClose, ClosingNeverWaitsForTheWorkerThreadToEnd)
{
    // Closing joined the idle worker, which at the analysis priority on a busy machine may wait long for the CPU.
    const auto before = testsupport::processThreadIds();
    auto cache = std::make_unique<WaveformCache> (true, [] (const juce::String&) { return nullptr; });
    auto source = cache->getFileSource ("/idle/take.wav");
    const auto workerId = threadStartedSince (before, corvel::waveform::Worker::threadName);
    ASSERT_FALSE (workerId.isEmpty()) << "the worker never started";

    ThreadHold hold;
    ASSERT_TRUE (hold.hold (workerId)) << "the worker could not be held";
    {
        testsupport::GateWatchdog watchdog ([&hold] { hold.release(); });
        cache.reset();
        EXPECT_TRUE (watchdog.returned()) << "closing waited for the held worker";
    }
    hold.release();
    EXPECT_TRUE (waitForThreadToEnd (workerId)) << "the worker never ended";
}

TEST (WaveformCacheClose, ClosingNeverWaitsForAClipReadThatDoesNotReturn)
{
    // The cache's destructor waited for ever in the worker's removal of a Source whose file read hung.
    auto gate = std::make_shared<ReadGate>();
    auto cache = std::make_unique<WaveformCache> (true, [gate] (const juce::String&) { return std::make_unique<GatedReader> (gate); });
    auto source = cache->getFileSource ("/stalled/take.wav");
    source->setActive (+1);
    ASSERT_TRUE (gate->waitUntil ([] (ReadGate& g) { return g.held == 1; })) << "no read began";

    // The last view goes too: the held read owns its Source and reader.
    testsupport::runOrEndHungTest ("closing the cache during a held read", [&]
                                   {
                                       cache.reset();
                                       source.reset();
                                   });
    {
        const std::lock_guard<std::mutex> lock (gate->mutex);
        EXPECT_EQ (gate->alive, 1);
    }

    gate->release();
    EXPECT_TRUE (gate->waitUntil ([] (ReadGate& g) { return g.alive == 0; })) << "the read's reader was never released";
}

TEST (WaveformCacheClose, AClipFileThatCouldNotBeReadIsTriedAgainWhenAViewAsks)
{
    // Reopening the window kept "Captured Audio not found" for a file back with the same time and size.
    std::atomic<bool> gone { true };
    WaveformCache cache (false, [&gone] (const juce::String&) -> std::unique_ptr<juce::AudioFormatReader>
                         {
                             if (gone)
                                 return nullptr;
                             return std::make_unique<corvel::waveform::test::SynthReader> (48000.0, 1, 100000, corvel::waveform::test::tone);
                         });
    auto source = cache.getFileSource ("/missing/take.wav");
    source->setActive (+1);
    source->useTimeSlice();
    ASSERT_TRUE (source->getStats().readerFailed);
    source->setActive (-1);

    gone = false;
    auto again = cache.getFileSource ("/missing/take.wav");
    EXPECT_EQ (again, source);
    again->setActive (+1);
    again->useTimeSlice();
    EXPECT_FALSE (again->getStats().readerFailed);
    EXPECT_EQ (again->getStats().length, 100000);
}

TEST (WaveformCacheClose, AClipFileRefusedForWhatItHoldsIsReadAgainWhenAViewAsksOnlyOnceItChanged)
{
    // Every view built for a clip over the longest audio analysed decoded it again (up to an hour of FLAC frames).
    const juce::TemporaryFile clip (".flac");
    ASSERT_TRUE (clip.getFile().replaceWithText ("not audio yet"));
    const auto path = clip.getFile().getFullPathName();
    std::atomic<int> opens { 0 };
    WaveformCache cache (false, [&opens] (const juce::String& file) -> corvel::waveform::Source::OpenedFile
                         {
                             ++opens;
                             juce::AudioFormatManager formats;
                             formats.registerBasicFormats();
                             AudioFileRefusal refusal;
                             auto reader = openAudioFileReader (formats, juce::File (file), {}, &refusal);
                             return { std::move (reader), refusal };
                         });
    auto source = cache.getFileSource (path);
    source->setActive (+1);
    source->useTimeSlice();
    ASSERT_EQ (opens, 1);
    ASSERT_EQ (source->getStats().refusal, AudioFileRefusal::Kind::noFormat);

    auto again = cache.getFileSource (path);
    EXPECT_EQ (again, source);
    again->useTimeSlice();
    EXPECT_EQ (opens, 1) << "a view opened a refused file that had not changed";

    ASSERT_TRUE (clip.getFile().replaceWithText ("still not audio, but longer"));
    cache.getFileSource (path)->useTimeSlice();
    EXPECT_EQ (opens, 2) << "a view never opened the changed file";
    source->setActive (-1);
}

TEST (WaveformCacheClose, AReadThatReturnsWhileTheProcessExitsEndsItsSourceCleanly)
{
    // A host quit while a clip's read was slow: the read came back after the exit had destroyed what ending its
    // Source touches.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            testsupport::endChildWithinBound();
            // Registered before anything of the waveforms exists, so that it runs after the exit has destroyed
            // their process-wide state.
            auto& r = corvel::waveform::test::readAtExit();
            std::atexit (corvel::waveform::test::releaseTheReadAtExitAndWaitForItsSource);

            auto cache = std::make_unique<WaveformCache> (true, corvel::waveform::test::gatedOpener (r.reads, r.ends));
            auto source = cache->getFileSource ("/stalled/take.wav");
            source->setActive (+1);
            if (! r.reads->waitUntil ([] (ReadGate& g) { return g.held == 1; }))
                std::_Exit (3);
            source->setActive (-1); // the window closes; the Source stays a candidate for eviction
            cache.reset();
            source.reset();
            // The host's exit comes after JUCE has shut down.
            juce::MessageManager::deleteInstance();
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

namespace
{
/** Goes in JUCE's shutdown after what the waveforms made there (it is made before them): releases the held read of
    readAtExit() while the message manager is going, and waits for its Source to end before the shutdown goes on. */
struct ReleaseTheReadWhileTheMessageManagerGoes final : juce::DeletedAtShutdown
{
    ~ReleaseTheReadWhileTheMessageManagerGoes() override
    {
        auto& r = corvel::waveform::test::readAtExit();
        r.reads->release();
        if (! r.ends->waitUntil ([] (auto& e) { return e.ended == 1; }))
            std::_Exit (4);
    }
};
} // namespace

TEST (WaveformCacheClose, AReadReleasedWhileTheMessageManagerShutsDownEndsItsSourceWithoutAPostToIt)
{
    // The worker handed the Source's last reference to the message thread by a post while the message manager was
    // shutting down: the post met a queue about to close (or closed), and the Source never ended before it went.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            ::alarm (60); // a Source that never ends keeps the shutdown waiting: the alarm fails the test
            new ReleaseTheReadWhileTheMessageManagerGoes();
            auto& r = corvel::waveform::test::readAtExit();
            auto cache = std::make_unique<WaveformCache> (true, corvel::waveform::test::gatedOpener (r.reads, r.ends));
            auto source = cache->getFileSource ("/stalled/take.wav");
            source->setActive (+1);
            if (! r.reads->waitUntil ([] (ReadGate& g) { return g.held == 1; }))
                std::_Exit (3);
            source->setActive (-1);
            cache.reset();
            source.reset(); // the held read owns the Source now
            juce::shutdownJuce_GUI();
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

TEST (WaveformCacheClose, ClosingDuringAHeldReadThenExitingEndsCleanlyEveryTime)
{
    // The read returned as the process's end shut JUCE down: the worker's post met the message queue as it closed,
    // and the process died of SIGPIPE now and then.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    constexpr int runs = 100;
    for (int run = 0; run < runs; ++run)
    {
        SCOPED_TRACE ("run " + std::to_string (run));
        EXPECT_EXIT (
            {
                ::alarm (60);
                auto gate = std::make_shared<ReadGate>();
                auto cache = std::make_unique<WaveformCache> (true, [gate] (const juce::String&) { return std::make_unique<GatedReader> (gate); });
                auto source = cache->getFileSource ("/stalled/take.wav");
                source->setActive (+1);
                if (! gate->waitUntil ([] (ReadGate& g) { return g.held == 1; }))
                    std::_Exit (3);
                cache.reset();
                source.reset();
                gate->release();
                juce::shutdownJuce_GUI(); // as the end of a host's (or the test run's) main does
                std::exit (0);
            },
            ::testing::ExitedWithCode (0), "");
    }
}

TEST (WaveformCacheClose, ASourceLeftToAHeldReadEndsOnTheMessageThread)
{
    // The worker ended a Source whose read returned after its view and owner had gone, while the message thread
    // delivered the Source's change message.
    struct View final : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override {}
    };
    auto ends = std::make_shared<corvel::waveform::test::SourceEnds>();
    constexpr int rounds = 20;
    for (int round = 0; round < rounds; ++round)
    {
        auto gate = std::make_shared<ReadGate>();
        auto cache = std::make_unique<WaveformCache> (true, corvel::waveform::test::gatedOpener (gate, ends));
        auto source = cache->getFileSource ("/held/take.wav");
        View view;
        source->addChangeListener (&view);
        source->setActive (+1);
        ASSERT_TRUE (gate->waitUntil ([] (ReadGate& g) { return g.held == 1; })) << "no read began";

        source->removeChangeListener (&view);
        source->setActive (-1);
        source.reset();
        cache.reset(); // stops the worker
        gate->release();
        ASSERT_TRUE (testsupport::pumpUntil ([&]
                                             {
                                                 const std::lock_guard<std::mutex> lock (ends->mutex);
                                                 return ends->ended == round + 1;
                                             }))
            << "the Source never ended";
    }
    const std::lock_guard<std::mutex> lock (ends->mutex);
    EXPECT_EQ (ends->onMessageThread, rounds);
}
