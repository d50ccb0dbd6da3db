/*
 * Feeds a TransportRecorder made-up host positions, block by block, and checks which of them it
 * keeps. push compares a block with the last snapshot taken and puts changes of bar or tempo into
 * a ring; drain moves them from there to the captured list, which the tests read. Nothing shows in
 * that list before a drain, and reset must come first to give the sample rate.
 */
#include "Playback/TransportRecorder.h"
#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace
{
    // The quarter-note position follows from the time: 2 s at 120 bpm is 4 quarters, one 4/4 bar.
    // No bar start is set, so the recorder has to derive it.
    juce::AudioPlayHead::PositionInfo position (double seconds, double bpm, int num = 4, int den = 4)
    {
        juce::AudioPlayHead::PositionInfo p;
        p.setTimeInSeconds (seconds);
        p.setPpqPosition (seconds * bpm / 60.0);
        p.setBpm (bpm);
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { num, den });
        p.setIsPlaying (true);
        return p;
    }

    // Plays `seconds` of host time in 512-sample blocks at 48 kHz, pushing every block.
    void play (TransportRecorder& r, double from, double seconds, double bpm)
    {
        constexpr int block = 512;
        constexpr double rate = 48000.0;
        // The sample count restarts at 0 with each call while the time runs on from `from`.
        for (int64_t n = 0; n * block < (int64_t) (seconds * rate); ++n)
            r.push (position (from + (double) (n * block) / rate, bpm), n * block);
    }
}

TEST (TransportRecorder, ASteadyTransportPushesOneSnapshotPerBar)
{
    TransportRecorder r;
    r.reset (48000.0);
    play (r, 0.0, 6.0, 120.0);
    r.drain();

    const auto& got = r.getCaptured();
    ASSERT_EQ (got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_EQ (got[i].barNumber, (int) i + 1);
        // A bar is noticed at the first block inside it, up to one block late: 2 s is block 187.5,
        // so bar 2 is seen at block 188, at 2.0053 s.
        EXPECT_NEAR (got[i].seconds, 2.0 * (double) i, 512.0 / 48000.0);
        EXPECT_DOUBLE_EQ (got[i].ppqOfLastBarStart, 4.0 * (double) i);
    }
}

TEST (TransportRecorder, OnlyATempoChangeAboveAHundredthOfABpmIsPushed)
{
    struct Case
    {
        double newBpm;
        size_t expected;
    } cases[] = { { 120.005, 1 }, { 120.02, 2 }, { 119.98, 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.newBpm);
        TransportRecorder r;
        r.reset (48000.0);
        auto p = position (0.5, 120.0);
        r.push (p, 0);
        // Time and bar stay the same, leaving the tempo as the only possible reason for a second
        // snapshot.
        p.setBpm (c.newBpm);
        r.push (p, 512);
        r.drain();
        EXPECT_EQ (r.getCaptured().size(), c.expected);
    }
}

TEST (TransportRecorder, AFullRingDropsSnapshotsAndOffersTheLatestAgain)
{
    TransportRecorder r;
    r.reset (48000.0);

    // Every block a new bar: 250 changes, of which the ring keeps 199.
    auto bar = [] (int i) { return position (2.0 * i, 120.0); };
    for (int i = 0; i < 250; ++i)
        r.push (bar (i), 0);
    // One slot stays free, so the 200 slots hold 199 snapshots.
    EXPECT_EQ (r.getNumWaiting(), TransportRecorder::ringSize - 1);

    r.drain();
    ASSERT_EQ (r.getCaptured().size(), 199u);
    EXPECT_EQ (r.getCaptured().back().barNumber, 199);

    // Bar 250 was dropped and so must not count as already pushed: the first call stores it, and
    // the second, now unchanged, adds nothing.
    r.push (bar (249), 0);
    r.push (bar (249), 0);
    r.drain();
    ASSERT_EQ (r.getCaptured().size(), 200u);
    EXPECT_EQ (r.getCaptured().back().barNumber, 250);
}

TEST (TransportRecorder, DrainingAcrossTheRingsEndKeepsPushOrder)
{
    TransportRecorder r;
    r.reset (48000.0);
    int next = 0;
    for (int round = 0; round < 3; ++round)
    {
        // 150 per round against 200 slots: the second round starts at slot 150 and wraps.
        for (int i = 0; i < 150; ++i, ++next)
            r.push (position (2.0 * next, 120.0), 0);
        r.drain();
    }
    const auto& got = r.getCaptured();
    ASSERT_EQ (got.size(), 450u);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ (got[i].barNumber, (int) i + 1);
}

TEST (TransportRecorder, ResetEmptiesTheRingAndTheCapturedList)
{
    TransportRecorder r;
    r.reset (48000.0);
    play (r, 0.0, 4.0, 120.0);
    r.drain();
    // Not drained, so that the reset finds both the list and the ring filled.
    play (r, 4.0, 4.0, 120.0);
    ASSERT_FALSE (r.getCaptured().empty());
    ASSERT_GT (r.getNumWaiting(), 0);

    r.reset (48000.0);
    EXPECT_TRUE (r.getCaptured().empty());
    EXPECT_EQ (r.getNumWaiting(), 0);

    // The first block after a reset is pushed even when it matches the one before.
    r.push (position (7.0, 120.0), 0);
    EXPECT_EQ (r.getNumWaiting(), 1);
}

TEST (TransportRecorder, AHostWithoutSecondsIsPlacedFromTheCaptureStart)
{
    TransportRecorder r;
    r.reset (48000.0);
    r.beginPlaying (48000.0, 100.0);
    juce::AudioPlayHead::PositionInfo p;
    p.setPpqPosition (200.0);
    p.setBpm (120.0);
    // 96000 samples at 48 kHz are 2 s, added to the start at 100 s.
    r.push (p, 96000);
    r.drain();
    ASSERT_EQ (r.getCaptured().size(), 1u);
    EXPECT_DOUBLE_EQ (r.getCaptured()[0].seconds, 102.0);
}

TEST (TransportRecorder, PushingAllocatesNothing)
{
    TransportRecorder r;
    r.reset (48000.0);
    testsupport::ScopedAllocationCounter counter;
    // 300 changes exceed the ring, so the dropping path is covered too.
    for (int i = 0; i < 300; ++i)
        r.push (position (2.0 * i, 120.0 + i % 3), 0);
    EXPECT_EQ (counter.count(), 0u);
}
