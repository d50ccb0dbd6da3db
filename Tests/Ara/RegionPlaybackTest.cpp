/*
 * Checks how a region plays back from a paged sample cache: which reads succeed, and how the
 * output fades or crossfades when pages are missing, arrive late or change. The region tests stage
 * a cache from a function of channel and sample index, build a playback state on it, render blocks
 * by playback position and compare them with values computed from that function and a gain curve.
 * The reader test calls the reader directly. In the fade tests the second block must use the same
 * state and follow the first without a gap, because the fade depends on what was played last.
 */
#include "Ara/CachedPlaybackReader.h"
#include "Ara/RegionPlaybackState.h"
#include "PlaybackCacheFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace corvel::ara;
using aratest::StagedCache;

namespace
{
constexpr juce::int64 P = cachePageLength;

float constant (int, juce::int64) { return 0.5f; }

float sine441 (int channel, juce::int64 i)
{
    // The channel number is added as a phase in radians, so channels 0 and 1 differ and a swap
    // would show. One period is 44100 / 441 = 100 source samples.
    return static_cast<float> (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * (double) i / 44100.0 + channel));
}

struct Block
{
    juce::AudioBuffer<float> buffer;
    bool complete = false;
};

/** One block of a region whose playback starts at source sample 0 (offset 0). */
Block render (RegionPlaybackState& state, double sourceRate, double hostRate, juce::int64 playbackPosition, int n,
              int outputChannels = 1)
{
    Block block;
    block.buffer.setSize (outputChannels, n);
    // setSize() alone leaves the samples undefined, and some tests expect exact silence, so
    // anything the read does not write must already be zero.
    block.buffer.clear();
    // Rounds to the nearest source sample: host position 1792 at 44100 / 48000 gives 1646.4 and so
    // 1646. With equal rates both positions are the same.
    const auto sourcePosition = static_cast<juce::int64> (std::llrint (sourceRate / hostRate * (double) playbackPosition));
    state.positionRegionRead (sourcePosition, playbackPosition, 0);
    block.complete = state.readRegionBlock (juce::AudioSourceChannelInfo (&block.buffer, 0, n));
    return block;
}

std::unique_ptr<RegionPlaybackState> makeState (StagedCache& staged, double hostRate, int blockSize)
{
    // The state is built from staged.cache. Callers declare the staged cache first, so it is
    // destroyed after the state; keep that order.
    auto state = std::make_unique<RegionPlaybackState> (staged.cache, staged.sampleRate, staged.channels, staged.length, hostRate);
    state->prepareRegionState (blockSize, hostRate);
    return state;
}
} // namespace

//==============================================================================
TEST (CachedPlaybackReader, ReadsOnlyWhatTheCacheCanVouchFor)
{
    struct Case
    {
        const char* name;
        double readerRate;
        bool invalidateAfterStaging;
        bool strict;
        juce::int64 start;
        int destChannels;
        bool expectedResult;
        std::vector<float> expectedFirstChannel;
        std::vector<float> expectedSecondChannel;
    };

    // Sample i holds i + 1, so no cached sample is 0 and silence cannot pass for data. A read from
    // 10 therefore gives 11, 12, 13.
    auto ramp = [] (int, juce::int64 i) { return (float) (i + 1); };

    // A reader rate that differs from the cache's 48000 fails with zeroed output, strict or not;
    // stale pages fail only when strict. A start of -2 gives two zeros for the positions before
    // the source, then sample 0 with its value 1, and still counts as a success.
    const std::vector<Case> cases {
        { "staged, non strict", 48000.0, false, false, 10, 1, true, { 11, 12, 13 }, {} },
        { "source rate changed since the reader was made", 44100.0, false, false, 10, 1, false, { 0, 0, 0 }, {} },
        { "rate changed, strict", 44100.0, false, true, 10, 1, false, { 0, 0, 0 }, {} },
        { "stale pages, strict", 48000.0, true, true, 10, 1, false, { 0, 0, 0 }, {} },
        { "stale pages, non strict", 48000.0, true, false, 10, 1, true, { 11, 12, 13 }, {} },
        { "negative start", 48000.0, false, false, -2, 1, true, { 0, 0, 1 }, {} },
        { "two channels of a mono source", 48000.0, false, false, 0, 2, true, { 1, 2, 3 }, { 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        StagedCache staged (48000.0, 1, 2 * P, ramp);
        ASSERT_TRUE (staged.stageAll());

        if (c.invalidateAfterStaging)
            staged.cache.invalidate();

        CachedPlaybackReader reader (staged.cache, c.readerRate, 1, 2 * P);
        reader.strict = c.strict;
        // No expected result contains -1, so a sample the reader leaves untouched fails the
        // comparison instead of looking like silence.
        std::vector<float> first (3, -1.0f), second (3, -1.0f);
        float* dest[] = { first.data(), second.data() };

        EXPECT_EQ (reader.readSamples (reinterpret_cast<int* const*> (dest), c.destChannels, 0, c.start, 3), c.expectedResult) << c.name;
        EXPECT_EQ (first, c.expectedFirstChannel) << c.name;

        if (c.destChannels > 1)
        {
            EXPECT_EQ (second, c.expectedSecondChannel) << c.name;
        }
    }
}

//==============================================================================
TEST (RegionPlaybackState, MissingPageFadesOutAheadOfTheGapAndBackInWhenItArrives)
{
    StagedCache staged (48000.0, 1, 4 * P, constant);
    staged.failingPages = { 2 };
    ASSERT_FALSE (staged.stageAll());
    auto state = makeState (staged, 48000.0, 512);

    // The block ends 212 samples into the missing page: within 3 ms (144 samples) of the gap the gain already falls.
    const juce::int64 start = 2 * P - 300;
    const auto out = render (*state, 48000.0, 48000.0, start, 512);
    EXPECT_FALSE (out.complete);

    for (int i = 0; i < 512; ++i)
    {
        const double s = (double) (start + i);
        // The gain reaches zero on the last sample before the gap, s = 2 * P - 1 at index 299, and
        // is clamped to zero from there on. At index 155 it is still 144 / 144, and at index 227
        // it is 72 / 144, which gives 0.25.
        const double expected = 0.5 * juce::jlimit (0.0, 1.0, (double) (2 * P - 1 - s) / 144.0);
        ASSERT_NEAR (out.buffer.getSample (0, i), expected, 1e-6) << "sample " << i;
    }

    EXPECT_EQ (out.buffer.getSample (0, 299 - 144), 0.5f);
    EXPECT_NEAR (out.buffer.getSample (0, 299 - 72), 0.25f, 1e-6);

    staged.failingPages.clear();
    ASSERT_TRUE (staged.stageAll());
    // The same state goes on from silence, 212 samples into page 2. The fade in starts at once:
    // sample 0 has gain 1 / 144 and sample 143 reaches 1.
    const auto back = render (*state, 48000.0, 48000.0, start + 512, 512);
    EXPECT_TRUE (back.complete);

    for (int i = 0; i < 512; ++i)
        ASSERT_NEAR (back.buffer.getSample (0, i), 0.5 * std::min (1.0, (i + 1) / 144.0), 1e-6) << "sample " << i;
}

TEST (RegionPlaybackState, ChangedContentCrossfadesFromTheLastOutputOverTheFadeLength)
{
    struct Case
    {
        const char* name;
        juce::int64 firstBlock;
        // Index in the second block where the new content starts. After a first block at P - 600
        // the second begins at P - 88, so page 1 starts at index 88; after P - 300 it begins at P
        // + 212, already inside page 1, hence 0.
        int changeAt;
    };

    // Page 1 changes between two blocks; page 0 is re-read identical.
    const std::vector<Case> cases {
        { "page first reached in the block after the change", P - 600, 88 },
        { "page already played in the block before the change", P - 300, 0 },
    };

    for (const auto& c : cases)
    {
        StagedCache staged (48000.0, 1, 4 * P, constant);
        ASSERT_TRUE (staged.stageAll());
        auto state = makeState (staged, 48000.0, 512);
        render (*state, 48000.0, 48000.0, c.firstBlock, 512);

        ASSERT_TRUE (staged.restage ([] (int, juce::int64 i) { return i / P == 1 ? 0.25f : 0.5f; }));
        const auto out = render (*state, 48000.0, 48000.0, c.firstBlock + 512, 512);
        EXPECT_TRUE (out.complete);

        for (int i = 0; i < 512; ++i)
        {
            // The first changed sample still has the old level 0.5; 72 samples later it is 0.375,
            // and 144 samples after the change the new 0.25 is reached.
            const double expected = i < c.changeAt ? 0.5 : i < c.changeAt + 144 ? 0.5 - 0.25 * (i - c.changeAt) / 144.0 : 0.25;
            ASSERT_NEAR (out.buffer.getSample (0, i), expected, 1e-6) << c.name << ", sample " << i;
        }
    }
}

TEST (RegionPlaybackState, IdenticalRestagingPlaysOnWithoutACrossfade)
{
    auto ramp = [] (int, juce::int64 i) { return (float) (i % 977) / 977.0f; };
    StagedCache staged (48000.0, 1, 4 * P, ramp);
    ASSERT_TRUE (staged.stageAll());
    auto state = makeState (staged, 48000.0, 512);

    // The second block crosses into page 1 at index 88, so it covers a page that was already
    // playing and one not yet reached.
    const juce::int64 start = P - 600;
    render (*state, 48000.0, 48000.0, start, 512);
    ASSERT_TRUE (staged.restage (ramp));
    const auto out = render (*state, 48000.0, 48000.0, start + 512, 512);

    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (out.buffer.getSample (0, i), ramp (0, start + 512 + i)) << "sample " << i;
}

TEST (RegionPlaybackState, MonoSourceSoundsOnEveryOutputChannel)
{
    auto ramp = [] (int, juce::int64 i) { return (float) (i % 100) / 100.0f; };
    StagedCache staged (48000.0, 1, 2 * P, ramp);
    ASSERT_TRUE (staged.stageAll());
    auto state = makeState (staged, 48000.0, 256);

    const auto out = render (*state, 48000.0, 48000.0, 1000, 256, 2);

    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (out.buffer.getSample (0, i), ramp (0, 1000 + i));
        ASSERT_EQ (out.buffer.getSample (1, i), ramp (0, 1000 + i));
    }
}

TEST (RegionPlaybackState, OfflineRendersWhatTheCacheHoldsWithoutFades)
{
    StagedCache staged (48000.0, 1, 4 * P, constant);
    staged.failingPages = { 2 };
    ASSERT_FALSE (staged.stageAll());
    auto state = makeState (staged, 48000.0, 512);
    state->getReader().strict = true;

    // Right up to the missing page the region renders the cache as it is.
    const auto out = render (*state, 48000.0, 48000.0, 2 * P - 300, 300);
    EXPECT_TRUE (out.complete);

    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (out.buffer.getSample (0, i), 0.5f) << "sample " << i;

    // A block that needs the missing page fails and is silent.
    const auto gap = render (*state, 48000.0, 48000.0, 2 * P - 100, 200);
    EXPECT_FALSE (gap.complete);
    // The first 100 samples of this block lie before the gap and are cached, yet they are silent
    // too: a strict block is rendered whole or not at all.
    EXPECT_EQ (gap.buffer.getMagnitude (0, 200), 0.0f);
}

TEST (RegionPlaybackState, ResampledPlaybackStartsSampleExactlyAfterAJump)
{
    StagedCache staged (44100.0, 2, 3 * P, sine441);
    ASSERT_TRUE (staged.stageAll());
    auto continuous = makeState (staged, 48000.0, 256);

    Block last;
    for (int b = 0; b < 8; ++b)
        last = render (*continuous, 44100.0, 48000.0, b * 256, 256, 2);

    // A fresh chain positioned straight at the eighth block renders the same samples.
    auto jumped = makeState (staged, 48000.0, 256);
    const auto direct = render (*jumped, 44100.0, 48000.0, 7 * 256, 256, 2);
    EXPECT_TRUE (direct.complete);

    // One chain has played seven blocks before this one and the other none, so agreement shows
    // that the output depends on the position and not on earlier blocks.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR (direct.buffer.getSample (ch, i), last.buffer.getSample (ch, i), 1e-5) << "channel " << ch << " sample " << i;

    // A jump of the running chain lands on the same samples as a fresh chain at the target.
    const auto afterJump = render (*continuous, 44100.0, 48000.0, 70000, 256, 2);
    auto fresh = makeState (staged, 48000.0, 256);
    const auto expected = render (*fresh, 44100.0, 48000.0, 70000, 256, 2);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR (afterJump.buffer.getSample (ch, i), expected.buffer.getSample (ch, i), 1e-5);

    // Keeps two silent blocks from passing as equal. A period is about 109 host samples, so 256
    // samples include the tone's peaks near 0.5.
    EXPECT_GT (expected.buffer.getMagnitude (0, 0, 256), 0.3f);
}
