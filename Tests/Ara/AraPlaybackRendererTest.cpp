/*
 * Checks that clips on an ARA timeline render the right samples and notes, comparing the output
 * with values computed from a known source signal. PlaybackDocument builds a host document with
 * one region, waits until its samples are staged and prepares a 512-sample stereo renderer at 48
 * kHz; NotePlaybackDocument adds one note over silent audio. Most tests change the region, its
 * access or its failures through the host, then render blocks at chosen timeline samples. Staging
 * runs in the background, as does the loading of sampler sounds, so a test waits for them before
 * it measures. The last test holds an analysis read open while access to the samples is withdrawn.
 */
#include "Analysis/AudioToMidiTask.h"
#include "Ara/CorvelAraEditorRenderer.h"
#include "Ara/CorvelAraPlaybackRenderer.h"
#include "Ara/CorvelAraTestFixture.h"
#include "Ara/TrackNames.h"
#include "NoteEditor/MidiExport.h"
#include "PlaybackCacheFixture.h"
#include "Support/HangBound.h"
#include "Support/LogCapture.h"
#include "Support/AuditionSounds.h"
#include "Support/AllocationCounter.h"
#include "Support/LockCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <thread>

using namespace aratest;

namespace
{
// Tests count this text in the captured log, so it has to stay equal to the line the renderer
// logs.
const juce::String offlineFailureLine
    = "ARA offline rendering failed: source samples could not be prepared. Retained audio was not exported.";

// The value depends on the source sample alone, so an expected output is rampSignal of the source
// position: sample 24000 gives 0.0 and 71999 gives 0.999. A shift by a few samples changes the
// result. The channel is ignored, so all channels carry the same signal.
float rampSignal (int, juce::int64 i)
{
    return (float) (i % 1000) / 1000.0f;
}

/** One track with one region of a 48 kHz mono source: source 0.5 s to 1.5 s plays at 2 s. */
struct PlaybackDocument : CorvelAraDocument
{
    // Pass enableAccess as false when a test must set a read failure, delay or refusal before the
    // first read. The renderer is still created and prepared, but nothing is staged until the test
    // enables access itself.
    explicit PlaybackDocument (SampleFunction signal = rampSignal, bool enableAccess = true, double sourceRate = 48000.0,
                               int channels = 1, const std::string& trackName = "Vocals")
    {
        host->edit ([&]
                    {
                        track = host->createRegionSequence ({ trackName });
                        source = host->createAudioSource ({ "Take", "take-1", (int64) (2.0 * sourceRate), sourceRate, channels });
                        // The four numbers are source start and duration, then timeline start and
                        // duration. At 48 kHz the region covers timeline samples 96000 to 144000
                        // and plays source samples 24000 to 72000, so source position is timeline
                        // position minus 72000.
                        region = host->createPlaybackRegion (host->createAudioModification (source, { "Mod", "mod-1" }),
                                                             { 0.5, 1.0, 2.0, 1.0, track });
                    });
        // The signal has to be in place before access is enabled, because enabling access starts
        // the reads that stage it.
        host->setSampleFunction (source, std::move (signal));

        if (enableAccess)
        {
            host->enableSamplesAccess (source, true);
            waitForPreparation();
        }

        // One instance takes both roles, so the playback tests and the audition test can share
        // this fixture.
        instance = host->createInstance (kPlaybackRendererRole | kEditorRendererRole);
        host->assignPlaybackRegions (instance->getPlaybackRenderer(), { region });
        // Tests rely on this format: a block of more than 512 samples or with fewer than two
        // channels counts as unprepared.
        host->prepare (*instance, 48000.0, 512, 2);
    }

    // Valid while the source exists. The reference belongs to the audio source, so it must not
    // outlive the document.
    corvel::ara::SourcePlaybackPreparation& preparation() { return dynamic_cast<CorvelAraAudioSource*> (source)->playback; }

    /** Waits for the preparation to end, bounded only so that a fault fails the test instead of hanging it. */
    bool waitForPreparation()
    {
        const auto end = std::chrono::steady_clock::now() + testsupport::hangBound;

        // Ending is not the same as succeeding: the preparation also ends when the host's reads
        // fail, so a true result says nothing about whether samples were staged.
        while (preparation().isPreparationInFlight())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    CorvelAraPlaybackRenderer& renderer() { return *instance->getPlaybackRenderer<CorvelAraPlaybackRenderer>(); }

    /** Renders one block directly through the playback renderer; the result and the output. */
    std::pair<bool, juce::AudioBuffer<float>> renderBlock (juce::int64 time, bool realtime, int n = 512)
    {
        // Calling the renderer directly gives its success flag, which the host's process call does
        // not hand back. The two channels match the prepared format, and the default length is the
        // prepared block size.
        juce::AudioBuffer<float> buffer (2, n);
        buffer.clear();
        const auto position = AraTestHost::makePosition ({ time, true });
        const bool ok = renderer().processBlock (buffer, realtime ? juce::AudioProcessor::Realtime::yes
                                                                  : juce::AudioProcessor::Realtime::no, position);
        return { ok, std::move (buffer) };
    }

    ARARegionSequence* track = nullptr;
    ARAAudioSource* source = nullptr;
    ARAPlaybackRegion* region = nullptr;
    TestPlugInInstance* instance = nullptr;
};
} // namespace

TEST (CorvelAraPlaybackRenderer, RegionAudioPlaysFromTheStagedCacheAtItsPlaceOnTheTimeline)
{
    PlaybackDocument doc;
    ASSERT_NE (doc.instance->getPlaybackRenderer<CorvelAraPlaybackRenderer>(), nullptr);

    // The block straddles the region start at 96000: 256 samples of silence, then source sample 24000 on.
    const auto out = doc.host->process (*doc.instance, 1, 512, 2, { { 96000 - 256, true } });

    // The source is mono, so both output channels must carry the same samples. The comparison is
    // exact because source and output run at 48 kHz and nothing is interpolated.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (out.getSample (ch, i), i < 256 ? 0.0f : rampSignal (0, 24000 + i - 256)) << "channel " << ch << " sample " << i;

    // The region ends after one second of playback.
    const auto end = doc.host->process (*doc.instance, 1, 512, 2, { { 3 * 48000 - 100, true } });
    // The block starts at timeline sample 143900, so index 99 is sample 143999, the last of the
    // region, and plays source sample 71999. Index 100 is sample 144000, which already lies
    // outside.
    EXPECT_EQ (end.getSample (0, 99), rampSignal (0, 72000 - 1));
    EXPECT_EQ (end.getMagnitude (0, 100, 412), 0.0f);
    // Playback has to come from staged pages, since a host read could block the audio thread.
    EXPECT_EQ (doc.host->getReadsOnAudioThread(), 0);
}

TEST (CorvelAraPlaybackRenderer, RegionCutInTwoPlaysAcrossTheCutWithoutAGap)
{
    PlaybackDocument doc;
    // The host cuts the region at 2.5 s: the first half keeps source 0.5 s to 1.0 s, a new region plays the rest.
    ARAPlaybackRegion* second = nullptr;
    doc.host->edit ([&]
                    {
                        auto spec = doc.host->getSpec (doc.region);
                        // Both durations shrink together, so the first half still plays at its
                        // original speed: timeline 96000 to 120000 from source 24000 to 48000. The
                        // new region goes on from source sample 48000 at 120000.
                        spec.durationInModificationTime = spec.durationInPlaybackTime = 0.5;
                        doc.host->updatePlaybackRegion (doc.region, spec);
                        second = doc.host->createPlaybackRegion (doc.region->getAudioModification(), { 1.0, 0.5, 2.5, 0.5, doc.track });
                    });
    // Names the new region alone, yet the samples expected before the cut need the first one too:
    // assigning adds to the regions the renderer already has.
    doc.host->assignPlaybackRegions (doc.instance->getPlaybackRenderer(), { second });
    ASSERT_TRUE (doc.renderer().hasRegionState (second));

    // The second region is mixed over the first in parts: blocks longer than a part, and more channels, too.
    const juce::int64 cut = 120000;
    for (const auto& [block, channels] : { std::pair { 512, 2 }, std::pair { 4096, 2 }, std::pair { 4096, 8 } })
    {
        SCOPED_TRACE (juce::String (block) + " samples, " + juce::String (channels) + " channels");
        doc.host->prepare (*doc.instance, 48000.0, block, channels);
        // The two blocks follow each other directly. With 512 samples they start at 119700 and
        // 120212, so the first one contains the cut at its index 300.
        for (juce::int64 start : { cut - 300, cut - 300 + block })
        {
            const auto out = doc.host->process (*doc.instance, 1, block, channels, { { start, true } });

            // One formula covers both regions, because each lies 72000 samples after its source
            // position. Timeline sample 119999 plays source 47999 and 120000 plays 48000, so a gap
            // or a doubled sample at the cut would show.
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < block; ++i)
                    ASSERT_EQ (out.getSample (ch, i), rampSignal (0, start + i - 72000)) << "channel " << ch << " sample " << start + i;
        }
    }
}

TEST (CorvelAraPlaybackRenderer, PreparingMakesNoMixingBufferOnTheHostsThread)
{
    // Each allocation of a page or more may wait for the kernel's memory map, held for long on a busy machine. The
    // buffer that regions are mixed through is made with the renderer, whatever format the host prepares.
    struct Format
    {
        double rate;
        int block, channels;
    };
    struct Case
    {
        // The formats in "before" are prepared first and not measured; "prepare" is the call whose
        // allocations count.
        const char* name;
        std::vector<Format> before;
        Format prepare;
    };
    const Case cases[] = {
        { "the first prepare", {}, { 48000.0, 512, 2 } },
        { "the same format again", { { 48000.0, 512, 2 } }, { 48000.0, 512, 2 } },
        { "a smaller block at another rate", { { 48000.0, 512, 2 } }, { 44100.0, 256, 2 } },
        { "a larger block", { { 48000.0, 512, 2 } }, { 96000.0, 4096, 2 } },
        { "more channels and a larger block", { { 48000.0, 512, 2 } }, { 48000.0, 4096, 8 } },
        { "back to a smaller block after a larger one", { { 48000.0, 4096, 8 } }, { 48000.0, 512, 2 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new document for each case, so that a buffer grown by one case cannot hide an
        // allocation in the next.
        CorvelAraDocument doc;
        auto* instance = doc.host->createInstance (kPlaybackRendererRole);
        for (const auto& f : c.before)
            doc.host->prepare (*instance, f.rate, f.block, f.channels);
        // Recording starts after the instance exists and the earlier formats are prepared, so what
        // they allocate is not counted.
        testsupport::ScopedLargeAllocationRecorder large;
        doc.host->prepare (*instance, c.prepare.rate, c.prepare.block, c.prepare.channels);
        EXPECT_EQ (large.count(), 0u) << large.describe();
    }
}

TEST (CorvelAraPlaybackRenderer, RegionAfterACutTakesOverTheRunningFadeOfTheOneBefore)
{
    // A constant signal makes the output level equal to the fade gain times 0.5. Access stays off
    // so that the read limit below is in force from the first read.
    PlaybackDocument doc ([] (int, juce::int64) { return 0.5f; }, false);
    // Source 0 s to 1.5 s plays at 0 s, the rest (from sample 72000, inside page 1) right after it.
    ARAPlaybackRegion* second = nullptr;
    doc.host->edit ([&]
                    {
                        // The two regions touch at timeline sample 72000 and use the same source
                        // positions as timeline positions, so they read as one uncut take.
                        doc.host->updatePlaybackRegion (doc.region, { 0.0, 1.5, 0.0, 1.5, doc.track });
                        second = doc.host->createPlaybackRegion (doc.region->getAudioModification(), { 1.5, 0.5, 1.5, 0.5, doc.track });
                    });
    doc.host->assignPlaybackRegions (doc.instance->getPlaybackRenderer(), { second });

    // Page 1 fails to arrive: the first region is silent up to the cut.
    doc.host->failReadsAfter (doc.source, 1);
    doc.host->enableSamplesAccess (doc.source, true);
    ASSERT_TRUE (doc.waitForPreparation());
    // Two adjoining blocks cover samples 70976 to 72000 and end exactly at the cut. The renderer
    // so arrives at the second region with the first one faded out.
    const auto before = doc.host->process (*doc.instance, 2, 512, 2, { { 72000 - 1024, true }, { 72000 - 512, true } });
    EXPECT_EQ (before.getMagnitude (0, 512), 0.0f);

    // The page arrives; the region after the cut fades in from the silence instead of starting at full level.
    doc.host->failReadsAfter (doc.source, -1);
    // An edit cycle without changes is enough to make the preparation try the missing page again.
    doc.host->edit ([] {});
    ASSERT_TRUE (doc.waitForPreparation());
    // Starts exactly where the last block ended, so the playback is continuous and the fade state
    // carries over.
    const auto after = doc.host->process (*doc.instance, 1, 512, 2, { { 72000, true } });

    // The fade lasts 144 samples, 3 ms at 48 kHz. Sample 0 is already one step up at 0.5 / 144,
    // sample 71 reaches 0.25 and sample 143 the full 0.5.
    for (int i = 0; i < 512; ++i)
        ASSERT_NEAR (after.getSample (0, i), 0.5 * std::min (1.0, (i + 1) / 144.0), 1e-6) << "sample " << i;
}

TEST (CorvelAraPlaybackRenderer, HostWithoutTimeInSamplesRendersAsFromSampleZero)
{
    PlaybackDocument doc;
    // Changes the timeline start alone, so the region still begins at source sample 24000. Left at
    // 2 s, it would be silent in a block rendered as from sample zero.
    auto spec = doc.host->getSpec (doc.region);
    spec.startInPlaybackTime = 0.0;
    doc.host->edit ([&] { doc.host->updatePlaybackRegion (doc.region, spec); });

    const auto out = doc.host->process (*doc.instance, 1, 512, 2, { { std::nullopt, true } });

    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (out.getSample (1, i), rampSignal (0, 24000 + i));
}

TEST (CorvelAraPlaybackRenderer, HostReadersFollowSamplesAccessAndOnlyPoolWorkersRead)
{
    PlaybackDocument doc (rampSignal, false);
    // Without access there is a reader neither for analysis nor for the preparation; both appear
    // when access is enabled and go when it is withdrawn.
    EXPECT_EQ (doc.preparation().getAnalysisHostReader(), nullptr);
    EXPECT_FALSE (doc.preparation().hasPreparationHostReader());

    doc.host->enableSamplesAccess (doc.source, true);
    ASSERT_TRUE (doc.waitForPreparation());
    EXPECT_NE (doc.preparation().getAnalysisHostReader(), nullptr);
    EXPECT_TRUE (doc.preparation().hasPreparationHostReader());
    EXPECT_GT (doc.host->getReadCount (doc.source), 0);
    // The staging has finished here, so the recorded threads include those of its reads. This
    // thread enabled the access and must not be among them.
    EXPECT_EQ (doc.host->getReadingThreads (doc.source).count (std::this_thread::get_id()), 0u) << "the host thread never reads";

    doc.host->enableSamplesAccess (doc.source, false);
    EXPECT_EQ (doc.preparation().getAnalysisHostReader(), nullptr);
    EXPECT_FALSE (doc.preparation().hasPreparationHostReader());

    // Renders after both readers are gone, so the samples can come from nowhere but the pages
    // staged before.
    const auto [ok, out] = doc.renderBlock (2 * 48000, true);
    EXPECT_TRUE (ok) << "staged pages stay readable without access";
    EXPECT_EQ (out.getSample (0, 0), rampSignal (0, 24000));

    // A host that refuses readers gets no staging: the region stays silent and says so.
    PlaybackDocument refused (rampSignal, false);
    // The refusal has to be set before access is enabled, since that is when the readers are
    // requested.
    refused.host->setReaderRefusal (refused.source, true);
    refused.host->enableSamplesAccess (refused.source, true);
    EXPECT_FALSE (refused.preparation().hasPreparationHostReader());
    const auto [refusedOk, silence] = refused.renderBlock (2 * 48000, true);
    EXPECT_FALSE (refusedOk);
    EXPECT_EQ (silence.getMagnitude (0, 512), 0.0f);
}

TEST (CorvelAraPlaybackRenderer, BlocksItIsNotReadyForAreSilentAndFail)
{
    struct Case
    {
        const char* name;
        int channels;
        int samples;
        bool release;
    };

    // Each case breaks one condition: 1024 samples against 512 prepared, one channel against two,
    // or a renderer whose resources are released although the block has the right shape.
    for (const auto& c : { Case { "larger than the prepared block", 2, 1024, false }, Case { "fewer channels than prepared", 1, 512, false },
                           Case { "resources released", 2, 512, true } })
    {
        PlaybackDocument doc;

        if (c.release)
            doc.renderer().releaseResources();

        juce::AudioBuffer<float> buffer (c.channels, c.samples);
        // The buffer starts at 0.3 so that silence afterwards proves the renderer cleared it.
        // renderBlock would not do here, as it clears its buffer first and has two channels.
        for (int ch = 0; ch < c.channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.3f, c.samples);

        // Timeline sample 96000 is the region's start, where a ready renderer would play. The
        // silence so comes from the refusal and not from an empty place on the timeline.
        EXPECT_FALSE (doc.renderer().processBlock (buffer, juce::AudioProcessor::Realtime::yes, AraTestHost::makePosition ({ 2 * 48000, true })))
            << c.name;
        EXPECT_EQ (buffer.getMagnitude (0, c.samples), 0.0f) << c.name;
    }
}

TEST (CorvelAraPlaybackRenderer, ResampledRegionLandsOnTheSameSamplesAfterAJumpAndOffline)
{
    // The channel number shifts the phase by one radian, so swapped or merged channels would not
    // pass as equal.
    auto sine = [] (int channel, juce::int64 i) { return (float) (0.5 * std::sin (0.0628 * (double) i + channel)); };
    const juce::int64 start = 2 * 48000 + 1000;

    PlaybackDocument continuous (sine, true, 44100.0, 2);
    juce::AudioBuffer<float> last;
    // Six adjoining blocks from sample 97000; the last starts at 99560, the position the other two
    // documents render first. The resampler's output must depend on the position and not on what
    // was rendered before it.
    for (int b = 0; b < 6; ++b)
        last = continuous.host->process (*continuous.instance, 1, 512, 2, { { start + b * 512, true } });

    PlaybackDocument jumped (sine, true, 44100.0, 2);
    const auto direct = jumped.host->process (*jumped.instance, 1, 512, 2, { { start + 5 * 512, true } });
    PlaybackDocument offline (sine, true, 44100.0, 2);
    // Renders the same 512 samples offline, so a difference between the two modes would show in
    // the comparison below.
    const auto [ok, rendered] = offline.renderBlock (start + 5 * 512, false);
    EXPECT_TRUE (ok);

    // Guards the comparison, which three silent buffers would pass as well. The sine peaks at 0.5.
    EXPECT_GT (last.getMagnitude (0, 512), 0.3f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
        {
            ASSERT_NEAR (direct.getSample (ch, i), last.getSample (ch, i), 1e-5) << "channel " << ch << " sample " << i;
            ASSERT_NEAR (rendered.getSample (ch, i), last.getSample (ch, i), 1e-5) << "offline, channel " << ch << " sample " << i;
        }
}

TEST (CorvelAraPlaybackRenderer, RegionSampleRangeRoundsHalfUpAndStopsAtTheShorterDuration)
{
    struct Case
    {
        const char* name;
        double startInPlayback, durationInPlayback, durationInModification;
        // Timeline samples at 48 kHz; the end is the first sample after the region.
        juce::int64 start, end;
    };

    // In the first case 100.5 samples round to 101, and the length of 48000 is added to that. In
    // the second, 2 s of playback over 1 s of modification gives 48000 to 96000. A negative
    // duration gives an end equal to the start, never before it.
    const std::vector<Case> cases {
        { "half a sample rounds up", 100.5 / 48000.0, 1.0, 1.0, 101, 101 + 48000 },
        { "playback longer than the modification stops after the modification", 1.0, 2.0, 1.0, 48000, 96000 },
        { "playback shorter stops at its end", 1.0, 0.5, 1.0, 48000, 72000 },
        { "negative duration is empty", 1.0, -1.0, 1.0, 48000, 48000 },
    };

    for (const auto& c : cases)
    {
        PlaybackDocument doc;
        auto spec = doc.host->getSpec (doc.region);
        spec.startInPlaybackTime = c.startInPlayback;
        spec.durationInPlaybackTime = c.durationInPlayback;
        spec.durationInModificationTime = c.durationInModification;
        doc.host->edit ([&] { doc.host->updatePlaybackRegion (doc.region, spec); });

        // The range follows from the region and the sample rate alone, so no block is rendered.
        const auto range = CorvelAraPlaybackRenderer::regionSampleRange (*doc.region, 48000.0);
        EXPECT_EQ (range.first, c.start) << c.name;
        EXPECT_EQ (range.second, c.end) << c.name;
    }
}

TEST (CorvelAraPlaybackRenderer, SourceOffsetRoundsExactHalvesUpDespiteFloatError)
{
    struct Case
    {
        // The expected value is (a - b) * rate, rounded to a whole sample.
        double a, b, rate;
        juce::int64 expected;
    };

    // The first case gives -1.5 s * 48000 = -72000. A difference of 1/96000 s is exactly half a
    // sample and rounds to 1, while minus half a sample rounds up to 0. In the third case 0.1 is
    // added and taken away again, which can leave the half slightly off in floating point, and it
    // must still round to 1.
    for (const auto& c : { Case { 0.5, 2.0, 48000.0, -72000 }, Case { 1.0 / 96000.0, 0.0, 48000.0, 1 },
                           Case { 0.1 + 1.0 / 96000.0, 0.1, 48000.0, 1 }, Case { 0.0, 1.0 / 96000.0, 48000.0, 0 },
                           Case { 0.3, 0.1, 44100.0, 8820 } })
        EXPECT_EQ (CorvelAraPlaybackRenderer::sourceOffsetSamples (c.a, c.b, c.rate), c.expected) << c.a << " " << c.b;
}

TEST (CorvelAraPlaybackRenderer, EditCycleFadesTheOutputOutAndBackInOverThreeMilliseconds)
{
    // With a constant 0.5 the output shows the fade gain directly.
    PlaybackDocument doc ([] (int, juce::int64) { return 0.5f; });
    const juce::int64 start = 2 * 48000;
    // Brings the renderer to full level first, so that the fade-out in the next block starts from
    // 0.5.
    doc.host->process (*doc.instance, 1, 512, 2, { { start, true } });

    juce::AudioBuffer<float> during;
    doc.host->beginEditing();
    {
        // The block renders on its own thread while this one stays inside the edit cycle. Joining
        // before endEditing makes sure the whole block falls within the cycle.
        auto audio = doc.host->startOnAudioThread ([&] { during = doc.host->process (*doc.instance, 1, 512, 2, { { start + 512, true } }); });
        audio.join();
    }
    doc.host->endEditing();

    // The gain falls from the first sample on: sample 0 has 143/144 of the level, sample 71 has
    // half, and from sample 143 on the output is silent.
    for (int i = 0; i < 512; ++i)
        ASSERT_NEAR (during.getSample (0, i), 0.5 * (1.0 - std::min (i + 1, 144) / 144.0), 1e-6) << "sample " << i;

    const auto after = doc.host->process (*doc.instance, 1, 512, 2, { { start + 1024, true } });

    // The way back starts from zero: sample 0 is silent, sample 72 reaches 0.25 and sample 144 the
    // full 0.5. Playback goes on at the next timeline position, so the edit cost no time.
    for (int i = 0; i < 512; ++i)
        ASSERT_NEAR (after.getSample (1, i), 0.5 * std::min (i / 144.0, 1.0), 1e-6) << "sample " << i;
}

TEST (CorvelAraPlaybackRenderer, OfflineBlocksFailOnceLoggedWhileTheHostDeliversNoSamples)
{
    PlaybackDocument doc (rampSignal, false);
    testsupport::LogCapture log; // after the document, whose state installs its own logger
    doc.host->setReadFailure (doc.source, true);
    doc.host->enableSamplesAccess (doc.source, true);
    ASSERT_TRUE (doc.waitForPreparation());

    // Three adjoining offline blocks form one series of failures. The first one logs, the others
    // fail quietly.
    for (int b = 0; b < 3; ++b)
    {
        const auto [ok, out] = doc.renderBlock (2 * 48000 + b * 512, false);
        EXPECT_FALSE (ok);
        EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);
    }

    EXPECT_EQ (log.countOf (offlineFailureLine), 1) << "one message for the whole series";

    // Once the host delivers, the next edit cycle stages again and offline rendering succeeds.
    doc.host->setReadFailure (doc.source, false);
    doc.host->edit ([] {});
    // No wait for the preparation is needed before this call, since an offline block itself waits
    // for staging up to a limit. Its success also ends the series, so that a later failure is
    // logged again.
    const auto [ok, out] = doc.renderBlock (2 * 48000, false);
    EXPECT_TRUE (ok);
    EXPECT_EQ (out.getSample (0, 10), rampSignal (0, 24000 + 10));

    doc.host->setReadFailure (doc.source, true);
    // Clearing this one flag reports that the signal changed and everything else stayed the same.
    // The samples staged before are then out of date, and the block below must fail instead of
    // playing them.
    doc.host->updateAudioSourceContent (doc.source, kContentUpdateNothingChanged & ~kContentUpdateSignalScopeRemainsUnchanged);
    ASSERT_TRUE (doc.waitForPreparation());
    EXPECT_FALSE (doc.renderBlock (2 * 48000, false).first);
    EXPECT_EQ (log.countOf (offlineFailureLine), 2) << "a new series is reported again";
}

TEST (CorvelAraPlaybackRenderer, OfflineWaitsForTheDocumentAndForStagingAreBounded)
{
    struct Case
    {
        const char* name;
        bool holdEditCycle;
        bool slowHost;
    };

    // The block waits at most the configured wait in all; the bound leaves twice that for a loaded machine, and a
    // slow host's read takes longer than the bound, so a render that waited for staging to finish exceeds it.
    const auto waitLimit = std::chrono::milliseconds (200);
    for (const auto& c : { Case { "document locked for editing", true, false }, Case { "staging never finishes in time", false, true } })
    {
        PlaybackDocument doc (rampSignal, false);
        testsupport::LogCapture log;

        // The delay is 1000 ms and the wait limit 200 ms, with 600 ms accepted below. A block that
        // gives up in time and one that waits for the read are therefore told apart.
        if (c.slowHost)
            doc.host->setReadDelay (doc.source, 5 * waitLimit);

        doc.host->enableSamplesAccess (doc.source, true);
        // Set before the block is rendered, so that the test does not depend on the renderer's own
        // default.
        doc.renderer().offlineWaitLimitMs = (int) waitLimit.count();

        // The cycle stays open until the audio thread has been joined, so the block cannot get the
        // document by waiting longer.
        if (c.holdEditCycle)
            doc.host->beginEditing();

        std::pair<bool, juce::AudioBuffer<float>> result;
        std::chrono::steady_clock::duration waited {};
        {
            // Timed on the audio thread itself, so that starting the thread on a busy machine does not count.
            auto audio = doc.host->startOnAudioThread ([&]
                                                       {
                                                           const auto started = std::chrono::steady_clock::now();
                                                           result = doc.renderBlock (2 * 48000, false);
                                                           waited = std::chrono::steady_clock::now() - started;
                                                       });
            audio.join();
        }

        if (c.holdEditCycle)
            doc.host->endEditing();

        EXPECT_FALSE (result.first) << c.name;
        EXPECT_EQ (result.second.getMagnitude (0, 512), 0.0f) << c.name;
        EXPECT_LT (waited, 3 * waitLimit) << c.name << ": waited "
                                          << std::chrono::duration_cast<std::chrono::milliseconds> (waited).count() << " ms";
        // Running out of time is reported with the same line as samples that could not be read.
        EXPECT_EQ (log.countOf (offlineFailureLine), 1) << c.name;
        // Reads that start from here on are no longer delayed, so a staging still under way does
        // not slow down the end of the test.
        doc.host->setReadDelay (doc.source, std::chrono::milliseconds (0));
    }
}

TEST (CorvelAraPlaybackRenderer, UndoDeactivationClearsTheCacheAndSilencesTheRegion)
{
    PlaybackDocument doc;
    // The fixture has already staged the source, so the empty cache below is the effect of this
    // deactivation.
    doc.host->edit ([&] { doc.host->deactivateAudioSourceForUndoHistory (doc.source, true); });

    // An acquired snapshot has to be given back through releaseCacheSnapshot, and its pages must
    // not be used after that.
    auto handle = corvel::ara::acquireCacheSnapshot (doc.preparation().getCache());
    EXPECT_TRUE (handle.snapshot->pages.empty());
    corvel::ara::releaseCacheSnapshot (handle);

    const auto [ok, out] = doc.renderBlock (2 * 48000, true);
    EXPECT_FALSE (ok);
    EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);
}

//==============================================================================
TEST (CorvelAraEditorRenderer, FailedAlignedAllocationGivesNoRendererInsteadOfThrowing)
{
    CorvelAraDocument doc;
    CorvelAraEditorRenderer* renderer = nullptr;
    {
        // The failure applies within this block only, so the second create below has memory again
        // and has to succeed.
        testsupport::ScopedFailingAlignedAllocations failing;
        renderer = CorvelAraEditorRenderer::create (doc.dc->getDocumentController(), *doc.dc, *doc.dc);
    }
    EXPECT_EQ (renderer, nullptr);

    renderer = CorvelAraEditorRenderer::create (doc.dc->getDocumentController(), *doc.dc, *doc.dc);
    ASSERT_NE (renderer, nullptr);
    // The renderer needs an address divisible by 64, which is why its creation goes through an
    // aligned allocation that can fail.
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (renderer) % 64, 0u);
    // create hands the renderer to its caller, so the test has to delete it.
    delete renderer;
}

TEST (CorvelAraEditorRenderer, AuditionSoundsOnlyForAnAssignedTrackTakesNoLockThatCouldWaitAndPassesBlocksDuringEdits)
{
    PlaybackDocument doc;
    ARARegionSequence* other = nullptr;
    doc.host->edit ([&] { other = doc.host->createRegionSequence ({ "Other" }); });
    auto* editor = doc.instance->getEditorRenderer<CorvelAraEditorRenderer>();
    ASSERT_NE (editor, nullptr);
    // Assigns the track and no single region. Audition depends on whether the auditioned sequence
    // is among the assigned ones.
    doc.host->assignEditorRegions (editor, {}, { doc.track });

    juce::AudioBuffer<float> buffer (2, 512);
    const auto position = AraTestHost::makePosition ({ 0, false });

    // The peak that audition adds to silent blocks. Regression: leaving the assigned track silenced the
    // audition under the sampler's lock, on the audio thread.
    const auto audition = [&] (int blocks)
    {
        float peak = 0.0f;
        testsupport::ScopedLockCounter locks;

        for (int b = 0; b < blocks; ++b)
        {
            // Cleared for each block because audition adds to what the buffer holds. The peak is
            // then that of the audition alone.
            buffer.clear();
            EXPECT_TRUE (editor->processBlock (buffer, juce::AudioProcessor::Realtime::yes, position));
            peak = std::max (peak, buffer.getMagnitude (0, 512));
        }

        // Loading sounds and pressing keys happen outside this function, so the count covers the
        // rendering.
        EXPECT_EQ (locks.count(), 0u) << locks.allLockCalls() << " lock calls in all";
        return peak;
    };

    // Not the assigned track: nothing added.
    doc.dc->auditionRegionSequence = nullptr;
    EXPECT_EQ (audition (1), 0.0f);
    EXPECT_FALSE (editor->isAuditioning());

    doc.dc->auditionRegionSequence = doc.track;
    // The sounds load in the background. A key pressed before they are there would give silence,
    // and the check below would fail for the wrong reason.
    ASSERT_TRUE (testsupport::waitForAuditionSounds (editor->getAudition()));
    doc.dc->keyboardState.noteOn (1, 60, 0.8f);
    // Eight blocks are 4096 samples, about 85 ms, which gives the note time to rise above the
    // threshold.
    EXPECT_GT (audition (8), 0.01f) << "a pressed key sounds for the assigned track";
    EXPECT_TRUE (editor->isAuditioning());

    // Another track cuts the held note at once: coming back finds no tail left to play.
    doc.dc->auditionRegionSequence = other;
    EXPECT_EQ (audition (1), 0.0f);
    EXPECT_FALSE (editor->isAuditioning());
    doc.dc->auditionRegionSequence = doc.track;
    EXPECT_EQ (audition (8), 0.0f) << "the cut note left no release tail";
    doc.dc->keyboardState.noteOff (1, 60, 0.0f);

    // A block larger than prepared gives false and no audition.
    juce::AudioBuffer<float> large (2, 1024);
    large.clear();
    // The editor renderer was prepared for 512 samples with the rest of the instance.
    EXPECT_FALSE (editor->processBlock (large, juce::AudioProcessor::Realtime::yes, position));

    // During an edit cycle the block passes unchanged.
    buffer.clear();
    // A single non-zero sample shows that the block is neither cleared nor replaced.
    buffer.setSample (0, 0, 0.75f);
    bool result = false;
    doc.host->beginEditing();
    {
        auto audio = doc.host->startOnAudioThread ([&] { result = editor->processBlock (buffer, juce::AudioProcessor::Realtime::yes, position); });
        audio.join();
    }
    doc.host->endEditing();
    // Passing the block on counts as success, unlike the oversized block above, which is refused.
    EXPECT_TRUE (result);
    EXPECT_EQ (buffer.getSample (0, 0), 0.75f);

    doc.dc->auditionRegionSequence = nullptr;
    EXPECT_TRUE (editor->processBlock (buffer, juce::AudioProcessor::Realtime::yes, position));
    EXPECT_FALSE (editor->isAuditioning());
}

namespace
{
/** A document whose one region carries one loud note at 2.1 s to 2.9 s on the timeline, over silent audio. */
struct NotePlaybackDocument : PlaybackDocument
{
    // The region's audio is silent, so whatever the output contains comes from the track's
    // sampler. The base constructor runs first, which makes the track and the region available for
    // the import below.
    explicit NotePlaybackDocument (const std::string& trackName = "Vocals")
        : PlaybackDocument ([] (int, juce::int64) { return 0.0f; }, true, 48000.0, 1, trackName)
    {
        auto results = std::make_shared<AAudioToPitch::OutputResults>();
        results->notes = std::make_shared<NoteEventList>();
        // These four values tie the notes to the region as it was built: source 0.5 to 1.5 s at 2
        // to 3 s. Adding 1.5 s turns source time into timeline time, so the note from 0.6 to 1.4 s
        // sounds from 2.1 to 2.9 s.
        results->regionStart = 2.0;
        results->regionEnd = 3.0;
        results->sourceStart = 0.5;
        results->sourceEnd = 1.5;
        auto note = std::make_unique<NoteEvent>();
        note->startTime = 0.6f; // source time
        note->endTime = 1.4f;
        note->note = 60;
        note->velocity = 0.8f;
        note->confidence = 1.0e6f; // above any onset threshold
        results->notes->insert (std::move (note));
        // The notes are filed under the region's clip identity and the track's unique name. Both
        // come from the live document, so this also works for a track without a name.
        dc->importClipNotes (dc->getRegisteredClipIdentity (region).toStdString(),
                             corvel::ara::getUniqueTrackName (track).toStdString(), results, false, {});
        host->edit ([] {});
    }

    /** Waits until the track's samplers have their sounds, which load in the background. */
    void waitForTrackSounds()
    {
        // A track may have no MIDI renderer; there is nothing to wait for then.
        if (auto* midi = renderer().getMidiRenderer (track))
        {
            EXPECT_TRUE (testsupport::waitForTrackSounds (midi->getPlayer())) << "the sampler's sounds never came in";
        }
    }

    /** The peak of the output over 40 blocks from 0.1 s into the note, once the samplers have their sounds. */
    float loudness()
    {
        // Waits on each call, so a measurement after a rename or another change also covers
        // samplers that are still loading.
        waitForTrackSounds();
        float peak = 0.0f;
        // Sample 100800 is 2.1 s, where the note starts. The 40 blocks end at about 2.53 s, well
        // before the note's end at 2.9 s.
        const juce::int64 from = 2 * 48000 + 4800;

        for (int b = 0; b < 40; ++b)
        {
            const auto out = host->process (*instance, 1, 512, 2, { { from + b * 512, true } });
            peak = std::max (peak, out.getMagnitude (0, 512));
        }

        return peak;
    }

    void setPlayMidi (bool on)
    {
        // Looks the group up by the track's current unique name, so the call follows a rename.
        dc->pitchModel.SetPlayMidi (dc->pitchModel.IndexOfGroup (corvel::ara::getUniqueTrackName (track)), on);
    }
};
} // namespace

TEST (CorvelAraPlaybackRenderer, TrackNotesSoundThroughTheSamplerBesideTheRegionAudio)
{
    NotePlaybackDocument doc;
    doc.setPlayMidi (true);
    EXPECT_GT (doc.loudness(), 0.01f) << "the note sounds while the region plays";

    doc.setPlayMidi (false);
    // Exact zero is possible because the region's audio is silent as well. The measurement starts
    // again at the note's beginning, so a note that still played would be heard.
    EXPECT_EQ (doc.loudness(), 0.0f) << "switching the track's notes off silences them";
}

TEST (CorvelAraPlaybackRenderer, RenderingARegionsNotesTakesNoLockThatCouldWait)
{
    // Regression: the track's sampler was locked in every block that played its notes, and again on a jump.
    struct Case
    {
        const char* what;
        juce::int64 jumpTo; ///< timeline sample after the tenth counted block; 0: no jump
        // Whether the blocks from the jump on must contain sound; without a jump these are simply
        // the last ten.
        bool soundAfterJump;
    };
    const juce::int64 noteStart = 2 * 48000 + 4800;
    const Case cases[] = {
        { "playing the note", 0, true },
        { "a jump into the sounding note silences it", noteStart + 24000, false },
        { "a loop back to the note's start plays it again", noteStart, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        NotePlaybackDocument doc;
        doc.setPlayMidi (true);
        doc.waitForTrackSounds();
        auto position = noteStart;
        // The block with the note's start runs before the counter exists, so the counted blocks
        // begin with a note already playing.
        doc.host->process (*doc.instance, 1, 512, 2, { { position, true } });

        testsupport::ScopedLockCounter locks;
        float loudest = 0.0f, last = 0.0f;
        for (int b = 0; b < 20; ++b)
        {
            // Without a jump the position moves on by 512 each time. In the second case it goes
            // from 105920 to 124800, which is 2.6 s and inside the note but past its start, so
            // nothing begins there. In the third it returns to 100800, where the note begins
            // again.
            position = b == 10 && c.jumpTo > 0 ? c.jumpTo : position + 512;
            const auto out = doc.host->process (*doc.instance, 1, 512, 2, { { position, true } });
            // Covers the blocks before the jump too, which proves that the note was sounding when
            // the jump silenced it.
            loudest = std::max (loudest, out.getMagnitude (0, 512));
            // Includes the jump block itself, so the old note has to be gone from its first
            // sample, with no release tail.
            if (b >= 10)
                last = std::max (last, out.getMagnitude (0, 512));
        }
        EXPECT_EQ (locks.count(), 0u) << locks.allLockCalls() << " lock calls in all";
        EXPECT_GT (loudest, 0.01f) << "the note is not heard";
        if (c.soundAfterJump)
        {
            EXPECT_GT (last, 0.01f) << "the last blocks are silent";
        }
        else
        {
            EXPECT_EQ (last, 0.0f) << "the note sounds on after the jump";
        }
    }
}

// Renaming an unnamed track once looked its MIDI track up by the positional clip identity: the old track
// stayed beside the new one and every note sounded twice.
TEST (CorvelAraPlaybackRenderer, AfterAHostRenameTheTracksNotesSoundOnceUnderTheNewName)
{
    struct RenameCase
    {
        const char* what;
        // The host's track name before the rename; empty for a track the host has not named.
        std::string before;
    };

    const RenameCase cases[] = {
        { "a named track", "Vocals" },
        { "an unnamed track", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        NotePlaybackDocument doc (c.before);
        doc.setPlayMidi (true);
        const auto oneCopy = doc.loudness();
        ASSERT_GT (oneCopy, 0.01f);
        // Taken before the rename, because the key is looked up again under its old value at the
        // end.
        const auto oldKey = doc.dc->getRegionLayerKey (doc.region);

        doc.host->edit ([&] { doc.host->updateRegionSequence (doc.track, { "Lead" }); });
        ASSERT_GE (doc.dc->pitchModel.IndexOfGroup ("Lead"), 0);
        // Two tracks playing the same note would be about twice as loud, far outside the 2 %
        // allowed. The notes are not switched on again after the rename, so this also needs that
        // setting to move to the new name.
        EXPECT_NEAR (doc.loudness(), oneCopy, oneCopy * 0.02f) << "the notes sound once, at the level of one copy";
        EXPECT_EQ (doc.renderer().getMidiRenderer (doc.track)->getPlayer().getTrack (juce::String (oldKey)), nullptr)
            << "no MIDI track is left under the old key";
    }
}

// Two regions of one track over the same stretch of the timeline, the newer one (later on the track) shorter: the
// sampler plays what the ARA editor shows and the export writes, the newer region's notes on top and the older one's
// only where the newer does not lie, none started again past the newer region's end.
TEST (CorvelAraPlaybackRenderer, OverlappingRegionsNotesSoundAsTheExportWritesThem)
{
    struct Case
    {
        const char* what;
        // True when both regions share one audio modification, false when the newer one gets a
        // modification of its own on the same source.
        bool sameModification;
    };
    const Case cases[] = {
        { "regions of two modifications of one source", false },
        { "two regions of one modification", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        NotePlaybackDocument doc; // older region: source 0.5-1.5 s at 2-3 s, C4 at 2.1-2.9 s
        ARAPlaybackRegion* newer = nullptr;
        doc.host->edit ([&]
                        {
                            auto* modification = c.sameModification ? doc.region->getAudioModification()
                                                                    : doc.host->createAudioModification (doc.source, { "Mod 2", "mod-2" });
                            // Plays source 0 to 0.5 s at 2.3 to 2.8 s, so it lies wholly inside
                            // the older region and ends before the older note does at 2.9 s.
                            newer = doc.host->createPlaybackRegion (modification, { 0.0, 0.5, 2.3, 0.5, doc.track });
                        });
        doc.host->assignPlaybackRegions (doc.instance->getPlaybackRenderer(), { doc.region, newer });
        auto results = std::make_shared<AAudioToPitch::OutputResults>();
        results->notes = std::make_shared<NoteEventList>();
        // These values match the newer region's place, and timeline time is source time plus 2.3
        // s.
        results->regionStart = 2.3;
        results->regionEnd = 2.8;
        results->sourceStart = 0.0;
        results->sourceEnd = 0.5;
        auto note = std::make_unique<NoteEvent>();
        note->startTime = 0.1f; // 2.4-2.6 s on the timeline
        note->endTime = 0.3f;
        note->note = 64;
        note->velocity = 0.8f;
        note->confidence = 1.0e6f;
        results->notes->insert (std::move (note));
        const auto track = corvel::ara::getUniqueTrackName (doc.track);
        doc.dc->importClipNotes (doc.dc->getRegisteredClipIdentity (newer).toStdString(), track.toStdString(), results, false,
                                 {}, false);
        doc.host->edit ([] {});
        doc.setPlayMidi (true);
        doc.waitForTrackSounds();
        // The regions need separate layers, as otherwise one import would have replaced the
        // other's notes and the overlap would not be tested.
        ASSERT_NE (doc.dc->getRegionLayerKey (newer), doc.dc->getRegionLayerKey (doc.region));

        // What the sampler plays, as notes from on to off in milliseconds, whichever region's track plays them.
        using Heard = std::tuple<juce::int64, juce::int64, int>;
        std::set<Heard> heard;
        // For each MIDI track, the notes that are on now and the millisecond they started, by note
        // number. Keeping the tracks apart stops a note-off in one from closing a note in the
        // other.
        std::map<juce::String, std::map<int, juce::int64>> sounding;
        auto* midi = doc.renderer().getMidiRenderer (doc.track);
        ASSERT_NE (midi, nullptr);
        // Renders the first four seconds without a gap, 375 blocks, so no jump can start or cut a
        // note.
        for (juce::int64 position = 0; position < 4 * 48000; position += 512)
        {
            doc.host->process (*doc.instance, 1, 512, 2, { { position, true } });
            for (auto& [key, layerTrack] : midi->getPlayer().getTracks())
                for (const auto meta : layerTrack->getBlockMidi())
                {
                    const auto m = meta.getMessage();
                    auto& open = sounding[key];
                    // Event positions count from the start of the block. At 48 samples per
                    // millisecond, timeline sample 100800 becomes 2100.
                    const auto ms = std::llround ((double) (position + meta.samplePosition) / 48.0);
                    if (m.isNoteOn())
                        open[m.getNoteNumber()] = ms;
                    else if (m.isNoteOff() && open.count (m.getNoteNumber()) > 0)
                    {
                        // A note-off for a note that is not open is skipped, so extra note-offs
                        // add nothing to the list.
                        heard.insert ({ open[m.getNoteNumber()], ms, m.getNoteNumber() });
                        open.erase (m.getNoteNumber());
                    }
                }
        }

        std::set<Heard> exported;
        const auto sequence = BuildTrackMidiSequence (doc.dc->pitchModel, track, 0.0, 4.0, false, {}, nullptr, nullptr);
        // Takes the note-ons that are paired with a note-off, and converts seconds to the same
        // whole milliseconds as above.
        for (auto* e : *sequence)
            if (e->message.isNoteOn() && e->noteOffObject != nullptr)
                exported.insert ({ std::llround (e->message.getTimeStamp() * 1000.0),
                                   std::llround (e->noteOffObject->message.getTimeStamp() * 1000.0), e->message.getNoteNumber() });
        // The older C4 starts at 2.1 s and is cut at 2.3 s, where the newer region begins. It does
        // not come back between 2.8 and 2.9 s, although it would still last there. The newer
        // region's note plays in full from 2.4 to 2.6 s.
        const std::set<Heard> expected { { 2100, 2300, 60 }, { 2400, 2600, 64 } };
        EXPECT_EQ (exported, expected);
        EXPECT_EQ (heard, exported);
        // A note left on would be missing from the heard set, so it is checked separately here.
        for (auto& [key, open] : sounding)
            EXPECT_TRUE (open.empty()) << key << " holds a note on";
    }
}

//==============================================================================
namespace
{
/** Reads one block through the task's callbacks and returns empty results. */
struct OneReadAlgorithm final : CorvelProcessingAlgorithm
{
    // The string is static because the method returns a reference, which must stay valid after the
    // call.
    const std::string& getName() const override { static const std::string n ("one read"); return n; }
    const std::string& getIdentifier() const override { return getName(); }
    bool loadModel (std::string) override { return true; }
    void requestCancel() override {}
    std::shared_ptr<AAudioToPitch::OutputResults> process (CorvelAnalysisCallbacks& callbacks, juce::int64, juce::int64, double,
                                                           int channels, const ModelSettings*, bool) noexcept override
    {
        // One buffer of 64 samples for each channel; the pointers below refer to them, so the
        // buffers must not be resized before the read is over.
        std::vector<std::vector<float>> buffers ((size_t) channels, std::vector<float> (64));
        std::vector<float*> pointers;
        for (auto& b : buffers)
            pointers.push_back (b.data());
        readResult = callbacks.readAudio (0, 64, pointers.data()) ? 1 : 0;
        return std::make_shared<AAudioToPitch::OutputResults>();
    }

    // Holds -1 until the read has returned, then 1 for success or 0 for failure. It is atomic
    // because the analysis writes it on its own thread and the test reads it.
    std::atomic<int> readResult { -1 };
};
} // namespace

TEST (CorvelAraSamplesAccess, WithdrawingAccessDuringALongAnalysisReadKeepsTheReaderItUses)
{
    PlaybackDocument doc;
    // The read below is held open while access is withdrawn, so a wait for its end has to run out.
    // These limits keep such waits short.
    doc.dc->getAnalysis().setWaitLimits ({ std::chrono::milliseconds (30), std::chrono::milliseconds (3000) });

    // The function given last hands the task the source's current analysis reader, or nothing when
    // the source has none. The task so uses the very reader that the withdrawal must not release.
    auto task = std::make_unique<AudioToMidiTask> (*doc.track, doc.region, "general", nullptr, false,
                                                   [] (araglue::ARAAudioSource& s) -> std::optional<araglue::HostRef>
                                                   {
                                                       auto* reader = dynamic_cast<CorvelAraAudioSource&> (s).playback.getAnalysisHostReader();
                                                       return reader != nullptr ? std::optional<araglue::HostRef> (reader->getReaderRef()) : std::nullopt;
                                                   });
    task->collectSourceRanges();
    auto algorithm = std::make_unique<OneReadAlgorithm>();
    // The algorithm moves into the task and the task into the scheduler's list. The plain pointers
    // to both stay usable as long as the list keeps the task.
    auto* fake = algorithm.get();
    task->algorithm = std::move (algorithm);
    auto* running = task.get();
    // Entered among the running tasks so that the scheduler knows about the read when access is
    // withdrawn.
    doc.dc->getAnalysis().getTaskLists().access ([&] (AraAnalysisScheduler::TaskLists::Lists& lists) { lists.runningAudioToMidiTasks.push_back (std::move (task)); });

    // The read is held in the host until access has been withdrawn, however long the test's thread waits for a CPU.
    std::promise<void> reading, release;
    // Shared, because the hook may run for several reads and each of them waits on the same
    // release.
    auto released = release.get_future().share();
    // The flag sits behind a shared pointer because a once_flag cannot be copied, while the hook
    // can be. It is needed since setting a promise a second time throws.
    doc.host->setReadHook (doc.source, [&reading, released, first = std::make_shared<std::once_flag>()]
    {
        std::call_once (*first, [&reading] { reading.set_value(); });
        released.wait_for (testsupport::hangBound);
    });
    ASSERT_TRUE (running->startAnalysis());
    // Access is withdrawn only after the read has entered the host. Without this wait the
    // withdrawal could come first and the test would not reach the case it is for.
    ASSERT_EQ (reading.get_future().wait_for (testsupport::hangBound), std::future_status::ready) << "the analysis never read";

    juce::StringArray lines;
    {
        // Captures the log during the withdrawal alone, so the check for exactly one line is not
        // upset by messages from before or after it.
        testsupport::LogCapture log;
        doc.host->enableSamplesAccess (doc.source, false);
        lines = log.snapshot();
    }

    EXPECT_NE (doc.preparation().getAnalysisHostReader(), nullptr) << "the reader of the running read was released";
    // The two readers are treated differently: the preparation has no read under way and loses its
    // reader at once, while the analysis keeps its own until the read is over.
    EXPECT_FALSE (doc.preparation().hasPreparationHostReader()) << "the preparation reader goes";
    EXPECT_GE (doc.host->getLiveAudioReaderCount(), 1);
    EXPECT_TRUE (lines.size() == 1 && lines[0].startsWith ("Samples access withdrawn while an analysis read")) << lines.joinIntoString ("\n");

    // Lets the held read go on. Waiting for the task's future then makes sure the result has been
    // written before it is checked.
    release.set_value();
    running->future.wait();
    // The read finished successfully although access was withdrawn while it ran, so its reader was
    // still valid.
    EXPECT_EQ (fake->readResult.load(), 1);
    // The hook refers to a promise that is destroyed before the document, so it is removed while
    // both still exist.
    doc.host->setReadHook (doc.source, {});
}
