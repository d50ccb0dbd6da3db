/*
 * Checks that sampler sounds are decoded once, shared between users and dropped only when the
 * cache is their last holder. loadSamplerSound returns the cached sound for a zone or decodes its
 * recording, and purgeSamplerSoundCache lets go of sounds nobody else holds, leaving their release
 * to the thread for stopped work. The cache is shared by the whole process, so several tests drop
 * their own pointers first and purge afterwards, in that order, to leave nothing behind for the
 * next test.
 */
#include <gtest/gtest.h>

#include "Core/GlobalState.h"
#include "Playback/SamplerSoundCache.h"
#include "Support/MessagePump.h"
#include "SamplerTestSupport.h"
#include "Support/AuditionSounds.h"
#include "Support/GateWatchdog.h"
#include "Support/HangGuard.h"
#include "Support/HeldJobThread.h"
#include "Support/ProcessThreads.h"
#include "Platform/System/StoppedWork.h"
#include <atomic>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace samplertest;

namespace
{
// A recording's temporary path, deleted again at the end. path is initialised from file, so file
// must be declared first. A zone is given a raw pointer into path, so the TempWav has to outlive
// the use of its zones. The key range runs from five below the root up to the root: root 64 covers
// 59 to 64.
struct TempWav
{
    juce::File file = juce::File::createTempFile (".wav");
    std::string path = file.getFullPathName().toStdString();
    ~TempWav() { file.deleteFile(); }
    SamplerZone zone (int root = 60) const { return { "file", path.c_str(), 0, root, root - 5, root, 0.0f, 0.08f }; }
};
} // namespace

TEST (SamplerSoundCache, AZoneIsDecodedOnceAndSharedUntilNothingButTheCacheHoldsIt)
{
    TempWav wav;
    writeWav (wav.file, 0.25f, 1000);
    const auto zone = wav.zone();

    auto first = loadSamplerSound (zone, formats());
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (loadSamplerSound (zone, formats()), first);
    EXPECT_NEAR (first->data->getSample (0, 10), 0.25f, 1.0e-3);

    // Held elsewhere: a purge keeps it, even when the file has changed since.
    writeWav (wav.file, -0.5f, 1000);
    purgeSamplerSoundCache();
    EXPECT_EQ (loadSamplerSound (zone, formats()), first);

    // With this pointer gone the cache is the only holder, so the purge drops the sound and the
    // next load reads the rewritten file: -0.5 instead of 0.25.
    first = nullptr;
    purgeSamplerSoundCache();
    auto second = loadSamplerSound (zone, formats());
    ASSERT_NE (second, nullptr);
    EXPECT_NEAR (second->data->getSample (0, 10), -0.5f, 1.0e-3);
    second = nullptr;
    purgeSamplerSoundCache();
}

// A load decodes under the cache's lock on the sampler's thread; closing an instance purged the cache under that
// lock on the host's thread, so it waited for the whole decode, then freed the sounds' samples there.
TEST (SamplerSoundCache, APurgeNeverWaitsForALoadAndFreesTheUnusedSoundsOnTheThreadForStoppedWork)
{
    TempWav unusedWav;
    writeWav (unusedWav.file, 0.25f, 1000);
    // A weak pointer watches the samples without keeping them alive.
    std::weak_ptr<juce::AudioBuffer<float>> unusedSamples;
    {
        const auto unused = loadSamplerSound (unusedWav.zone(), formats()); // then held by the cache alone
        ASSERT_NE (unused, nullptr);
        unusedSamples = unused->data;
    }
    ASSERT_TRUE (systeminfo::stoppedwork::start());
    // This job keeps the thread for stopped work busy, so whatever the purge posts stays queued
    // and the samples can still be seen alive below.
    const auto held = testsupport::holdJobThread (systeminfo::stoppedwork::post);
    ASSERT_NE (held, nullptr);

    // A load held inside the cache: its recording is a pipe, whose opening waits for a writer.
    const auto pipe = juce::File::createTempFile (".wav");
    const std::string pipePath = pipe.getFullPathName().toStdString();
    // createTempFile only picks a free name, which mkfifo needs: it fails if the path exists.
    ASSERT_EQ (::mkfifo (pipePath.c_str(), 0600), 0);
    const SamplerZone heldZone { "held", pipePath.c_str(), 0, 60, 55, 60, 0.0f, 0.08f };
    // Zero means the loader has not started yet. The kernel's thread id is stored because the
    // system call is looked up by it.
    std::atomic<long> loaderThread { 0 };
    std::thread loader ([&] {
        loaderThread = (long) ::syscall (SYS_gettid);
        loadSamplerSound (heldZone, formats());
    });
    // Opening the write end lets the blocked reader through, and closing it at once gives the
    // reader an end of file, so the load ends without a sound.
    const auto letTheLoadGo = [&pipePath] {
        const int fd = ::open (pipePath.c_str(), O_WRONLY | O_NONBLOCK); // fails at once when no load waits to read
        if (fd >= 0)
            ::close (fd);
    };
    testsupport::runOrEndHungTest ("the load opening its pipe", [&] {
        for (;;)
        {
            const auto tid = loaderThread.load();
            if (tid != 0)
            {
                // Waits until the loader is seen inside an open call; purging earlier could miss
                // the moment when the cache is held.
                const auto call = testsupport::syscallOf (tid);
                if (call == SYS_openat || call == SYS_open)
                    return;
            }
            std::this_thread::yield();
        }
    });

    {
        testsupport::GateWatchdog watchdog (letTheLoadGo);
        purgeSamplerSoundCache();
        EXPECT_TRUE (watchdog.returned()) << "the purge waited for the load holding the cache";
    }
    // Must come before join: a loader still waiting for a writer would never finish.
    letTheLoadGo();
    loader.join();

    // The load has let go: this purge drops the unused sound and hands it over.
    purgeSamplerSoundCache();
    EXPECT_FALSE (unusedSamples.expired()) << "the purge freed the sound's samples on its own thread";
    // Only now can the queued work run, so the samples expire after this and not before.
    held->release();
    testsupport::runOrEndHungTest ("the unused sound freed", [&unusedSamples] {
        while (! unusedSamples.expired())
            std::this_thread::yield();
    });
    pipe.deleteFile();
}

TEST (SamplerSoundCache, AFailedDecodeIsNotCached)
{
    TempWav wav;
    // The zone keeps naming this path, so the first load finds no file and the second finds a
    // valid one. A remembered failure would make the second null too.
    wav.file.deleteFile();
    const auto zone = wav.zone();
    EXPECT_EQ (loadSamplerSound (zone, formats()), nullptr);

    writeWav (wav.file, 0.1f, 500);
    auto sound = loadSamplerSound (zone, formats());
    EXPECT_NE (sound, nullptr);
    sound = nullptr;
    purgeSamplerSoundCache();
}

TEST (SamplerSoundCache, ASoundPlaysAtMostTenSecondsOfItsRecordingAndAtMostTwoChannels)
{
    // length is what may play, at most ten seconds: 80077 samples at 8000 Hz are cut to 80000,
    // while 1000 at 44100 Hz stay whole. dataChannels is capped at two, so three channels become
    // two.
    struct Case { const char* name; int samples; int channels; double rate; int length; int dataChannels; };
    const Case cases[] = {
        { "short mono", 1000, 1, 44100.0, 1000, 1 },
        { "long stereo", 8000 * 10 + 77, 2, 8000.0, 80000, 2 },
        { "three channels", 300, 3, 22050.0, 300, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempWav wav;
        writeWav (wav.file, 0.5f, c.samples, c.channels, c.rate);
        auto sound = loadSamplerSound (wav.zone (64), formats());
        ASSERT_NE (sound, nullptr);
        EXPECT_EQ (sound->length, c.length);
        EXPECT_EQ (sound->data->getNumChannels(), c.dataChannels);
        // The buffer is longer than the playable length by the guard samples, so the two sizes
        // must not be mixed up.
        EXPECT_EQ (sound->data->getNumSamples(), c.length + HvrxSamplerSound::guardSamples);
        EXPECT_DOUBLE_EQ (sound->sourceSampleRate, c.rate);
        EXPECT_EQ (sound->rootNote, 64);
        EXPECT_TRUE (sound->appliesToNote (59));
        EXPECT_TRUE (sound->appliesToNote (64));
        EXPECT_FALSE (sound->appliesToNote (58));
        EXPECT_FALSE (sound->appliesToNote (65));
        EXPECT_FLOAT_EQ (sound->envelope.release, 0.08f);
        sound = nullptr;
        purgeSamplerSoundCache();
    }
}

TEST (SamplerSoundCache, TheBuiltInRecordingsAreStereo44100HzWithTheTopZoneShortestAndTheBottomLongest)
{
    std::map<juce::String, int> lengths;
    for (const auto& zone : builtinSampleZones)
    {
        SCOPED_TRACE (zone.name);
        auto sound = loadSamplerSound (zone, formats());
        ASSERT_NE (sound, nullptr);
        EXPECT_EQ (sound->data->getNumChannels(), 2);
        EXPECT_DOUBLE_EQ (sound->sourceSampleRate, 44100.0);
        EXPECT_GT (sound->length, 0);
        EXPECT_LE (sound->length, 441000);  // the 10 s cap
        lengths[zone.name] = sound->length;
    }

    for (const auto& [name, length] : lengths)
    {
        // Both names must be in the table of built-in zones, because the map's operator[] would
        // add a length of 0 for a missing one.
        EXPECT_LE (lengths["F#5"], length) << name;
        EXPECT_GE (lengths["F#2"], length) << name;
    }
}

TEST (SamplerSoundCache, ClosingOneInstanceKeepsTheSoundsAnotherInstanceStillPlays)
{
    // Declared first so that it is destroyed last, after both instances.
    testsupport::ScopedConfigHome home;
    auto first = std::make_unique<GlobalState>();
    auto second = std::make_unique<GlobalState>();
    first->waitForStartupReport();
    second->waitForStartupReport();

    auto firstSynth = first->synthFactory.createSynth ("piano");
    auto secondSynth = second->synthFactory.createSynth ("piano");
    ASSERT_NE (firstSynth, nullptr);
    ASSERT_NE (secondSynth, nullptr);
    // The sounds are not there as soon as createSynth returns, so both synths are waited for
    // before their lists are compared.
    ASSERT_TRUE (testsupport::waitForSounds ([&] { return firstSynth->hasSounds() && secondSynth->hasSounds(); }));
    const auto shared = sounds (*secondSynth);
    EXPECT_EQ (sounds (*firstSynth), shared);

    // The synth goes before the instance that created it; the same order is kept for the second
    // pair at the end.
    firstSynth.reset();
    first.reset();

    EXPECT_EQ (sounds (*secondSynth), shared);
    // Getting the very same object back shows that closing the first instance left the cache's
    // entry in place and nothing was decoded again.
    EXPECT_EQ (loadSamplerSound (builtinSampleZones[0], second->formatManager).get(), shared[0]);
    secondSynth->prepareToPlay (64, 44100.0);
    const auto out = render (*secondSynth, 256, { { 0, on (60) } });
    // Equal pointers alone would not show that the samples are still usable, so a note is played
    // as well.
    EXPECT_GT (peak (out), 0.01f);

    secondSynth.reset();
    second.reset();
}
