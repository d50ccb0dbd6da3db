#include <gtest/gtest.h>

#include "Playback/CorvelMidiAudition.h"
#include "Playback/SamplerSoundCache.h"
#include "Platform/System/LibraryPin.h"
#include "Support/AllocationCounter.h"
#include "Support/AuditionSounds.h"
#include "Support/Gate.h"
#include "Support/HangGuard.h"
#include "Support/LockCounter.h"
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>
#include "SamplerTestSupport.h"

using namespace samplertest;

namespace
{
struct Audition
{
    juce::MidiKeyboardState keyboard;
    CorvelMidiAudition audition { keyboard, &formats() };
    juce::AudioBuffer<float> buffer { 2, 512 };

    Audition()
    {
        audition.prepareToPlay (512, 48000.0);
        EXPECT_TRUE (testsupport::waitForAuditionSounds (audition));
    }

    const juce::AudioBuffer<float>& block (int start = 0, int num = 512)
    {
        audition.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, start, num));
        return buffer;
    }
};
} // namespace

TEST (CorvelMidiAudition, PlaysTheKeyboardsNotesThroughAPianoSampler)
{
    Audition a;
    EXPECT_EQ (a.audition.getSynth().getSampleSetName(), "piano");
    EXPECT_EQ (peak (a.block()), 0.0f);

    a.keyboard.noteOn (1, 60, 1.0f);
    EXPECT_GT (peak (a.block()), 0.01f);
    EXPECT_NE (voicePlaying (a.audition.getSynth(), 60), nullptr);
}

TEST (CorvelMidiAudition, AKeyPressedAndReleasedWithinOneBlockIsHeard)
{
    Audition a;
    a.keyboard.noteOn (1, 64, 1.0f);
    a.keyboard.noteOff (1, 64, 0.0f);
    EXPECT_GT (peak (a.block()), 0.01f);
}

TEST (CorvelMidiAudition, PreparingAgainSilencesAHeldKey)
{
    Audition a;
    a.keyboard.noteOn (1, 60, 1.0f);
    ASSERT_GT (peak (a.block()), 0.01f);

    a.audition.prepareToPlay (512, 44100.0);
    EXPECT_TRUE (activeVoices (a.audition.getSynth()).empty());
    EXPECT_EQ (peak (a.block()), 0.0f);

    a.keyboard.noteOn (1, 62, 1.0f);
    a.block();
    a.audition.releaseResources();
    EXPECT_TRUE (activeVoices (a.audition.getSynth()).empty());
}

TEST (CorvelMidiAudition, WritesOnlyItsRegionAndAllocatesNothing)
{
    Audition a;
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (a.buffer.getWritePointer (c), 9.0f, 512);

    for (int n = 0; n < 30; ++n)
        a.keyboard.noteOn (1, 36 + n, 0.7f);

    testsupport::ScopedAllocationCounter allocations;
    a.block (128, 256);
    EXPECT_EQ (allocations.count(), 0u);

    EXPECT_EQ (a.buffer.getSample (0, 127), 9.0f);
    EXPECT_EQ (a.buffer.getSample (1, 384), 9.0f);
    EXPECT_GT (peak (a.buffer, 128, 256), 0.01f);
    EXPECT_LT (peak (a.buffer, 128, 256), 9.0f);
}

TEST (CorvelMidiAudition, NeverWaitsForALockAndAKeyPlayedWhileTheSoundsAreBusyIsHeardInTheNextBlock)
{
    // Regression: every block took the keyboard's lock and waited for the synthesiser's, which the message
    // thread holds on key presses and while sounds load.
    Audition a;
    juce::WaitableEvent taken, release;
    std::thread loader ([&]
    {
        const juce::ScopedLock sl (a.audition.getSynth().getSynthesiser().getRenderLock());
        taken.signal();
        release.wait (-1);
    });
    ASSERT_TRUE (taken.wait (60000));

    a.keyboard.noteOn (1, 60, 1.0f);
    // The block runs on an audio thread of its own, so that a block that waits fails instead of hanging.
    juce::WaitableEvent blockDone;
    std::size_t blockLocks = 0;
    std::thread audio ([&]
    {
        testsupport::ScopedLockCounter locks;
        a.block();
        blockLocks = locks.count();
        blockDone.signal();
    });
    const bool returned = blockDone.wait (30000);
    release.signal();
    audio.join();
    loader.join();
    EXPECT_TRUE (returned) << "the block waited for the busy synthesiser";
    EXPECT_EQ (peak (a.buffer), 0.0f) << "the busy synthesiser rendered";
    EXPECT_EQ (blockLocks, 0u) << "a lock that could wait";

    const auto countLocks = [&a]
    {
        testsupport::ScopedLockCounter locks;
        a.block();
        return locks.count();
    };
    EXPECT_EQ (countLocks(), 0u);
    EXPECT_GT (peak (a.buffer), 0.01f) << "the key waited for the next block";
    EXPECT_NE (voicePlaying (a.audition.getSynth(), 60), nullptr);
    a.keyboard.noteOff (1, 60, 0.0f);
    a.keyboard.noteOn (1, 64, 1.0f);
    EXPECT_EQ (countLocks(), 0u);
    const auto* released = voicePlaying (a.audition.getSynth(), 60);
    EXPECT_TRUE (released == nullptr || ! released->isKeyDown()) << "the release was not heard";
    EXPECT_NE (voicePlaying (a.audition.getSynth(), 64), nullptr);
}

namespace
{
/** A sound loader held at a gate until the test releases it. */
struct HeldLoad : testsupport::Gate<HeldLoad>
{
    bool entered = false;
    bool returned = false;
    std::vector<HvrxSamplerSound::Ptr> sounds = BvSynth::decodeSampleSet (getSampleZones ("piano"), formats());

    CorvelMidiAudition::SoundLoader loader (std::shared_ptr<HeldLoad> self)
    {
        return [self]
        {
            std::unique_lock<std::mutex> lock (self->mutex);
            self->entered = true;
            self->changed.notify_all();
            self->changed.wait (lock, [&] { return self->open; });
            self->returned = true;
            self->changed.notify_all();
            return self->sounds;
        };
    }
};
} // namespace

TEST (CorvelMidiAudition, SoundsLoadOffTheHostsThreadsAndTheAuditionIsSilentUntilTheyAreIn)
{
    // The first instance decoded the piano set inside prepareToPlay, on the host's thread.
    auto held = std::make_shared<HeldLoad>();
    ASSERT_FALSE (held->sounds.empty());
    juce::MidiKeyboardState keyboard;
    CorvelMidiAudition audition { keyboard, &formats(), held->loader (held) };
    testsupport::runOrEndHungTest ("prepareToPlay during a held load", [&] { audition.prepareToPlay (512, 48000.0); });
    ASSERT_TRUE (held->waitUntil ([] (HeldLoad& h) { return h.entered; }));
    EXPECT_FALSE (audition.hasSounds());

    juce::AudioBuffer<float> buffer (2, 512);
    keyboard.noteOn (1, 60, 1.0f);
    testsupport::runOrEndHungTest ("a block during a held load", [&]
                                   { audition.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512)); });
    EXPECT_EQ (peak (buffer), 0.0f);
    keyboard.noteOff (1, 60, 0.0f);

    held->release();
    ASSERT_TRUE (testsupport::waitForAuditionSounds (audition));
    audition.prepareToPlay (512, 48000.0); // starts no second load
    keyboard.noteOn (1, 60, 1.0f);
    audition.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512));
    EXPECT_GT (peak (buffer), 0.01f);
}

TEST (CorvelMidiAudition, DestroyingDuringALoadNeitherWaitsForItNorLetsItTouchTheAudition)
{
    auto held = std::make_shared<HeldLoad>();
    ASSERT_FALSE (held->sounds.empty());
    const auto& sound = held->sounds.front();
    const auto referencesBefore = sound->getReferenceCount();
    {
        juce::MidiKeyboardState keyboard;
        auto audition = std::make_unique<CorvelMidiAudition> (keyboard, &formats(), held->loader (held));
        testsupport::runOrEndHungTest ("prepareToPlay during a held load", [&] { audition->prepareToPlay (512, 48000.0); });
        ASSERT_TRUE (held->waitUntil ([] (HeldLoad& h) { return h.entered; }));
        testsupport::runOrEndHungTest ("destroying the audition during a held load", [&] { audition.reset(); });
    }

    // The load ends on its own and drops what it made; nothing of the audition is touched (the sanitizers watch).
    held->release();
    ASSERT_TRUE (held->waitUntil ([] (HeldLoad& h) { return h.returned; }));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (sound->getReferenceCount() != referencesBefore && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_EQ (sound->getReferenceCount(), referencesBefore) << "the load kept its sounds";
}

TEST (CorvelMidiAudition, ASoundLoadRunsWithThePluginsLibraryKeptLoadedFromItsStart)
{
    // A load still runs the library's code after the audition has gone: a host's dlclose in that time unmapped it
    // unless the library had been kept loaded before the load began.
    auto held = std::make_shared<HeldLoad>();
    auto pinsWhenTheLoadBegan = std::make_shared<std::atomic<int>> (-1);
    const auto pinsBefore = systeminfo::libraryPinsAsked();
    CorvelMidiAudition::SoundLoader loader = [pinsWhenTheLoadBegan, heldLoad = held->loader (held)]
    {
        *pinsWhenTheLoadBegan = systeminfo::libraryPinsAsked();
        return heldLoad();
    };
    {
        juce::MidiKeyboardState keyboard;
        auto audition = std::make_unique<CorvelMidiAudition> (keyboard, &formats(), loader);
        audition->prepareToPlay (512, 48000.0);
        ASSERT_TRUE (held->waitUntil ([] (HeldLoad& h) { return h.entered; }));
        audition.reset();
    }
    EXPECT_GT (pinsWhenTheLoadBegan->load(), pinsBefore);

    held->release();
    ASSERT_TRUE (held->waitUntil ([] (HeldLoad& h) { return h.returned; }));
}

namespace
{
/** What the child process of the exit test shares with its exit handlers: never destroyed. */
struct LoadAtExit
{
    std::atomic<bool> entered { false };
    std::atomic<bool> exitBegan { false };
    std::atomic<bool> exitPassedTheCache { false };
    std::atomic<bool> sawTheExitPass { false };
    std::atomic<bool> finished { false };
};

LoadAtExit& loadAtExit()
{
    static auto* state = new LoadAtExit();
    return *state;
}

/** Whether the process's first thread sleeps in a futex (a wait for a lock or a condition). */
bool mainThreadWaits()
{
    std::ifstream call ("/proc/self/task/" + std::to_string (::getpid()) + "/syscall");
    int number = -1;
    return call >> number && number == 202;
}

/** A load that goes on only once the exit has begun and then either waits for it or has gone past the sound cache
    without waiting. */
std::vector<HvrxSamplerSound::Ptr> loadUntilTheExitWaitsOrPasses()
{
    auto& s = loadAtExit();
    s.entered = true;
    while (! s.exitBegan)
        std::this_thread::yield();
    for (;;)
    {
        const bool waits = mainThreadWaits();
        if (s.exitPassedTheCache)
        {
            s.sawTheExitPass = true;
            break;
        }
        if (waits)
            break;
        std::this_thread::yield();
    }
    s.finished = true;
    return {};
}
} // namespace

TEST (CorvelMidiAudition, TheProcessExitWaitsForASoundLoadStillRunning)
{
    // The process's sound cache, which a load still running uses, must not be destroyed under it at exit.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            testsupport::endChildWithinBound();
            // Runs after the sound cache's end (registered before the cache exists).
            std::atexit ([]
                         {
                             auto& s = loadAtExit();
                             s.exitPassedTheCache = true;
                             while (! s.finished)
                                 std::this_thread::yield();
                             if (s.sawTheExitPass)
                                 std::_Exit (4);
                         });
            purgeSamplerSoundCache(); // the cache exists from here
            // Runs before the sound cache's end.
            std::atexit ([] { loadAtExit().exitBegan = true; });

            auto* keyboard = new juce::MidiKeyboardState();
            auto* audition = new CorvelMidiAudition (*keyboard, &formats(), loadUntilTheExitWaitsOrPasses);
            audition->prepareToPlay (512, 48000.0);
            while (! loadAtExit().entered)
                std::this_thread::yield();
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

// A track's sampler is made on a thread of the process, which may come after the exit has waited for the loads: its
// load then decoded the built-in sounds while the zone table and the cache went (SIGSEGV at the exit of a test run).
TEST (CorvelMidiAudition, ALoadAskedForOnceTheExitHasWaitedForTheLoadsDecodesNothing)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            testsupport::endChildWithinBound();
            // Runs after the exit's wait for the loads (registered before the cache exists).
            std::atexit ([]
                         {
                             const SamplerSoundLoadScope late;
                             std::_Exit (late.isAdmitted() ? 4 : 0);
                         });
            purgeSamplerSoundCache(); // the cache and its exit wait exist from here
            {
                const SamplerSoundLoadScope early;
                if (! early.isAdmitted())
                    std::_Exit (5);
            }
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}
