/*
 * Tests the min/max pyramid that answers what the lowest and highest samples of a range are
 * without rereading the audio. reset() sizes the levels from a length and a step, addGroup() takes
 * the extremes of successive 256-sample groups, and getRange() reads the result back. Groups carry
 * no position, so they have to be added in signal order after reset() or restartPass(). Peaks are
 * stored as 16-bit pairs rounded outwards, so range results are checked with one-sided bounds and
 * small tolerances instead of equality.
 */
#include "Analysis/WaveformPeakPyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace corvel::waveform;

namespace
{
// Folds a whole signal in 256-sample groups, as the cache's worker does.
void foldSignal (ChannelLevels& ch, const std::vector<float>& s, int64_t from = 0)
{
    for (size_t i = (size_t) from; i < s.size(); i += 256)
    {
        // The last group may be short: 100000 samples end in a group of 160.
        const auto e = std::min (s.size(), i + 256);
        const auto [mn, mx] = std::minmax_element (s.begin() + (long) i, s.begin() + (long) e);
        ch.addGroup (*mn, *mx);
    }
}

std::vector<float> noise (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::vector<float> s (n);
    for (auto& v : s)
        v = d (rng);
    return s;
}
} // namespace

TEST (WaveformPeakPyramid, PeakEncodingRoundsOutwardsAndDecodesEndsExactly)
{
    // 0.5 * 32767 is 16383.5: the minimum, in the low half, rounds down and the maximum, in the
    // high half, rounds up.
    const auto half = encodePeak (0.5f, 0.5f);
    EXPECT_EQ ((int16_t) (half & 0xffff), 16383);
    EXPECT_EQ ((int16_t) (half >> 16), 16384);
    EXPECT_EQ (encodePeak (0.6f, 0.5f), emptyPeak);
    // The low half is 32767 and the high half -32767, a minimum above its maximum, which no real
    // range can produce.
    EXPECT_EQ (emptyPeak, 0x80017FFFu);

    const auto full = decodePeak (encodePeak (-1.0f, 1.0f));
    EXPECT_EQ (full.first, -1.0f);
    EXPECT_EQ (full.second, 1.0f);
    const auto clamped = decodePeak (encodePeak (-3.0f, 7.0f));
    EXPECT_EQ (clamped.first, -1.0f);
    EXPECT_EQ (clamped.second, 1.0f);
    EXPECT_EQ (decodePeak (encodePeak (0.0f, 0.0f)), std::make_pair (0.0f, 0.0f));
    EXPECT_EQ (decodePeak (emptyPeak), std::make_pair (emptyMin, emptyMax));

    // These values fall between two 16-bit steps, so the decoded pair has to enclose them: 0.1
    // becomes 3276 and 3277.
    for (float v : { 0.1f, -0.3333f, 0.77777f, 1.0e-4f })
    {
        const auto d = decodePeak (encodePeak (v, v));
        EXPECT_LE (d.first, v);
        EXPECT_GE (d.second, v);
    }
}

TEST (WaveformPeakPyramid, CostOfTenMinutesAt44100)
{
    const int64_t length = 26460000;
    const struct { int64_t step; int64_t bytes; } cases[] = {
        { 256, 829244 }, { 512, 414956 }, { 1024, 207788 }, { 2048, 104180 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.step);
        // The cost is per channel and exceeds the bare peaks: at step 2048 the levels hold 25833
        // peaks of 4 bytes, 103332 of the 104180 bytes.
        EXPECT_EQ (peakPyramidCost (length, c.step), c.bytes);
    }
    // A source that fits in one peak needs no levels and so costs nothing.
    EXPECT_EQ (peakPyramidCost (200, 256), 0);
    EXPECT_EQ (peakPyramidCost (0, 256), 0);
    EXPECT_EQ (peakPyramidCost (length, length), 0);
}

TEST (WaveformPeakPyramid, LevelsOfTenMinutesAt2048)
{
    ChannelLevels ch;
    ch.reset (26460000, 2048);
    // The first level rounds up, so the partial last peak has a place (26460000 / 2048 is
    // 12919.9); each level above halves rounding down, as from 1615 to 807.
    const uint64_t expected[] = { 12920, 6460, 3230, 1615, 807, 403, 201, 100, 50, 25, 12, 6, 3, 1 };
    ASSERT_EQ (ch.levels.size(), std::size (expected));
    for (size_t i = 0; i < ch.levels.size(); ++i)
        EXPECT_EQ (ch.levels[i].capacity, expected[i]);
    EXPECT_FALSE (ch.singlePeak);
}

TEST (WaveformPeakPyramid, TinySourcesHaveOnePendingPeakOrTwoLevels)
{
    ChannelLevels tiny;
    tiny.reset (200, 256);
    EXPECT_TRUE (tiny.singlePeak);
    EXPECT_TRUE (tiny.levels.empty());
    tiny.addGroup (-0.25f, 0.5f);
    // With no levels to search, the answer is the pending peak for the whole source, even for ten
    // samples.
    const auto r = tiny.getRange (10, 20);
    EXPECT_LE (r.first, -0.25f);
    EXPECT_GE (r.second, 0.5f);
    // Rounding outwards may add one 16-bit step, about 0.00003.
    EXPECT_LT (r.second, 0.5001f);

    ChannelLevels small;
    small.reset (300, 256);
    ASSERT_EQ (small.levels.size(), 2u);
    EXPECT_EQ (small.levels[0].capacity, 2u);
    EXPECT_EQ (small.levels[1].capacity, 1u);
}

TEST (WaveformPeakPyramid, RangesMatchTheSamplesAtEveryStep)
{
    const auto s = noise (100000, 7);
    for (int64_t step : { 256, 1024, 4096 })
    {
        SCOPED_TRACE (step);
        ChannelLevels ch;
        ch.reset ((int64_t) s.size(), step);
        foldSignal (ch, s);
        const struct { int64_t a, b; } ranges[] = { { 0, 100000 }, { 5000, 5001 }, { 12345, 67890 }, { 99999, 100000 }, { 65536, 98304 } };
        for (const auto& r : ranges)
        {
            const auto [lo, hi] = ch.getRange (r.a, r.b);
            // The pyramid covers the range with whole peaks: it may widen, never narrow.
            const auto first = (size_t) (r.a / step * step), last = (size_t) std::min<int64_t> ((r.b + step - 1) / step * step, (int64_t) s.size());
            const auto [mn, mx] = std::minmax_element (s.begin() + (long) r.a, s.begin() + (long) r.b);
            const auto [wmn, wmx] = std::minmax_element (s.begin() + (long) first, s.begin() + (long) last);
            EXPECT_LE (lo, *mn);
            EXPECT_GE (hi, *mx);
            // The tolerance covers the 16-bit rounding; the widening to whole peaks is already in
            // wmn and wmx. At step 1024, samples 5000 to 5001 are answered by the peak over 4096
            // to 5120.
            EXPECT_GE (lo, *wmn - 1.0e-4f);
            EXPECT_LE (hi, *wmx + 1.0e-4f);
        }
    }
}

TEST (WaveformPeakPyramid, QueriesBeyondTheReadPartAreEmptyAndThePendingPeakCounts)
{
    ChannelLevels ch;
    ch.reset (100000, 1024);
    // Ten groups at four per peak: two finished level-0 peaks, and two groups left in the pending
    // one.
    std::vector<float> s (2048 + 512, 0.1f);
    s[2048 + 100] = 0.9f; // inside the level-0 peak under construction
    foldSignal (ch, s);
    EXPECT_EQ (ch.levels[0].count, 2u);
    EXPECT_EQ (ch.getRange (4096, 5000), std::make_pair (emptyMin, emptyMax));
    EXPECT_GE (ch.getRange (2048, 2200).second, 0.9f);
    EXPECT_LT (ch.getRange (0, 2048).second, 0.2f);
}

TEST (WaveformPeakPyramid, RestartedPassOverwritesInPlaceAndPropagates)
{
    const int64_t n = 8192;
    ChannelLevels ch;
    ch.reset (n, 256);
    foldSignal (ch, std::vector<float> ((size_t) n, 0.1f));
    // The step equals the group size here, so each group is one level-0 peak.
    const auto countBefore = ch.levels[0].count;
    EXPECT_LT (ch.getRange (0, n).second, 0.11f);

    ch.restartPass();
    std::vector<float> louder ((size_t) n, 0.1f);
    louder[300] = -0.8f;
    for (size_t i = 0; i < 1024; i += 256) // re-read only the first four groups
    {
        const auto [mn, mx] = std::minmax_element (louder.begin() + (long) i, louder.begin() + (long) i + 256);
        ch.addGroup (*mn, *mx);
    }
    // The count must not fall back to four: the peaks not yet read again keep answering with their
    // old values.
    EXPECT_EQ (ch.levels[0].count, countBefore);
    EXPECT_LE (ch.getRange (0, n).first, -0.8f); // reaches the top level
    EXPECT_GE (ch.getRange (4096, n).first, 0.09f);
}
