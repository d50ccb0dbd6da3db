/*
 * Feeds transport snapshots and hand-built binary blocks to SongModelNonAra and checks the tables
 * and answers that come out. Snapshots enter by AddTransportSnapshots or ReadFromStream, and the
 * model turns them into tempo segments, time signatures and bars, which the time, beat and bar
 * queries then read. Blocks are spelled out field by field, so a change in the stored order or
 * width shows up as a failure. The closing tests take a capture that begins just before zero along
 * two ways, from host fields through TransportSnapshotBuilder and from older stored blocks, and
 * hold both to one set of expected bars.
 */
#include "Model/SongModelNonAra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace
{
    TransportSnapshot snap (double seconds, double ppq, double barStart, int bar, double bpm, int num = 4, int den = 4)
    {
        TransportSnapshot s;
        s.seconds = seconds;
        s.ppqPosition = ppq;
        s.ppqOfLastBarStart = barStart;
        s.barNumber = bar;
        s.bpm = bpm;
        s.numerator = num;
        s.denominator = den;
        s.validFlags = s.hostFlags = 0x7D;
        return s;
    }

    struct Counter : SongDataModel::Listener
    {
        int songData = 0;
        void songDataChanged() override { ++songData; }
    };

    juce::MemoryBlock blockOf (SongModelNonAra& m)
    {
        juce::MemoryBlock mb;
        juce::MemoryOutputStream out (mb, false);
        m.WriteToStream (out);
        // MemoryOutputStream may grow the block beyond what was written, and flush trims it to the
        // real length. The stream is still alive when mb is returned, so without this call a
        // comparison of blocks could see spare bytes.
        out.flush();
        return mb;
    }

    struct StoredSnapshot
    {
        double seconds, ppq, barStart;
        int bar, num = 4;
    };

    // A song-model block as a saved project holds it: no keys, the snapshots at 120 bpm over 4, and in
    // version 2 without a sample position and with the bar number counted, not the host's.
    juce::MemoryBlock storedBlock (int version, const std::vector<StoredSnapshot>& rows)
    {
        juce::MemoryBlock mb;
        juce::MemoryOutputStream e (mb, false);
        e.writeInt (version);
        e.writeInt (960);
        e.writeDouble (0.0);
        // The lengths count the closing zero byte, which ends each string in the stream. Of the
        // two zeros after the scale, the second is the number of keys; with keys present, their
        // records would stand between it and the snapshot count.
        e.write ("C", 2);
        e.write ("C Ionion", 9);
        e.writeInt (0);
        e.writeInt (0);
        e.writeInt (static_cast<int> (rows.size()));
        for (const auto& r : rows)
        {
            e.writeDouble (r.seconds);
            e.writeDouble (r.ppq);
            e.writeDouble (r.barStart);
            e.writeInt (r.bar);
            e.writeDouble (120.0);
            e.writeInt (r.num);
            e.writeInt (4);
            // Version 1 rows end at the denominator. Version 2 adds a 64-bit sample position and
            // two 32-bit masks, 16 bytes more per row. 0x3D differs from 0x7D by the bit 0x40,
            // left out of the host mask because the bar number was counted.
            if (version == 2)
            {
                e.writeInt64 (0);
                e.writeInt (0x7D);
                e.writeInt (0x3D);
            }
        }
        e.flush();
        return mb;
    }
}

TEST (SongModelNonAra, ANewModelAnswersWithItsDefaults)
{
    SongModelNonAra m;
    EXPECT_EQ (m.TimeToBeats (1.0), 2.0);
    EXPECT_EQ (m.BeatsToTime (3.0), 1.5);
    EXPECT_EQ (m.GetGridStepAt (3.0, 8), 0.25f);
    EXPECT_EQ (m.GetBarRange (2, 1), std::make_pair (2.0, 1.0));
    // Starts with one entry, so the empty result shows that GetBeats drops what the caller's
    // vector held.
    std::vector<BeatInfo> beats { BeatInfo {} };
    m.GetBeats (0, 10, false, false, beats);
    EXPECT_TRUE (beats.empty());
    EXPECT_EQ (m.GetKeySegmentAt (5)->key, "C");
    EXPECT_EQ (m.GetKeySegmentAt (5)->scale, "C Ionion");
    EXPECT_EQ (m.GetMusicalContext(), nullptr);
}

TEST (SongModelNonAra, OneSnapshotBuildsTempoMetreAndBarTables)
{
    SongModelNonAra m;
    Counter c;
    m.addListener (&c);
    m.AddTransportSnapshots ({ snap (10.0, 21.0, 20.0, 6, 120.0) });
    EXPECT_EQ (c.songData, 1);

    ASSERT_EQ (m.tempoSegments.size(), 1u);
    // The snapshot lies one beat past its bar start (21 - 20), half a second at 120 bpm, so the
    // tables begin at 9.5 s and not at 10. Beats are counted from there, not from the host's ppq,
    // and a time before that point gives 0.
    EXPECT_DOUBLE_EQ (m.tempoSegments[0].startSeconds, 9.5);
    ASSERT_EQ (m.timeSignatures.size(), 1u);
    EXPECT_DOUBLE_EQ (m.timeSignatures[0].startSeconds, 9.5);
    // Bar 6 starts at 9.5 s, so bar 1, five bars of 2 s earlier, starts at -0.5 s. The table runs
    // on through bar 7, one past the snapshot's own.
    ASSERT_EQ (m.bars.size(), 7u);
    EXPECT_DOUBLE_EQ (m.bars[0].startSeconds, -0.5);
    for (auto& b : m.bars)
        EXPECT_DOUBLE_EQ (b.endSeconds - b.startSeconds, 2.0);
    EXPECT_EQ (m.TimeToBeats (9.5), 0.0);
    EXPECT_EQ (m.TimeToBeats (0.0), 0.0);
    EXPECT_DOUBLE_EQ (m.TimeToBeats (10.5), 2.0);
    EXPECT_DOUBLE_EQ (m.BeatsToTime (2.0), 10.5);
    EXPECT_FLOAT_EQ (m.GetGridStepAt (10.0, 8), 0.25f);
    m.removeListener (&c);
}

TEST (SongModelNonAra, BatchMergeKeepsTheLaterSnapshotOfEqualTime)
{
    SongModelNonAra m;
    m.AddTransportSnapshots ({ snap (0.0, 0, 0, 1, 120), snap (5.0, 10, 8, 3, 120) });
    // The times 5.0 and 5.0 + 5e-7 count as one moment, so the new snapshot replaces the old one
    // and the total is three, not four.
    m.AddTransportSnapshots ({ snap (5.0 + 5e-7, 10, 8, 3, 90), snap (8.0, 14, 12, 4, 120) });
    ASSERT_EQ (m.snapshots.size(), 3u);
    EXPECT_EQ (m.snapshots[1].bpm, 90.0);

    Counter c;
    m.addListener (&c);
    m.AddTransportSnapshots ({});
    EXPECT_EQ (c.songData, 0) << "an empty batch sends nothing";
    m.removeListener (&c);
}

TEST (SongModelNonAra, TempoChangesBelowOneHundredthOfABpmMakeNoSegment)
{
    struct Row { double a, b; size_t segments; };
    for (const auto& r : { Row { 120.004, 120.008, 1 }, Row { 120.0, 120.02, 2 } })
    {
        SongModelNonAra m;
        m.AddTransportSnapshots ({ snap (0, 0, 0, 1, r.a), snap (2, 4, 4, 2, r.b) });
        EXPECT_EQ (m.tempoSegments.size(), r.segments) << r.a << " / " << r.b;
    }
}

TEST (SongModelNonAra, TempoTableConvertsAcrossSegments)
{
    SongModelNonAra m; // 120 bpm for 20 s (40 beats), then 60 bpm
    m.AddTransportSnapshots ({ snap (0, 0, 0, 1, 120), snap (20, 40, 40, 11, 60) });
    ASSERT_EQ (m.tempoSegments.size(), 2u);
    EXPECT_DOUBLE_EQ (m.tempoSegments[1].startBeat, 40.0);
    struct Row { double seconds, beats; };
    // Past the change the second segment adds one beat a second: 22 s is 40 + 2 = 42 beats. The
    // rows step back from 22 s to 5 s, so a lookup has to find the earlier segment again after a
    // later one.
    for (const auto& r : { Row { 10, 20 }, Row { 20, 40 }, Row { 22, 42 }, Row { 5, 10 }, Row { 30, 50 } })
    {
        EXPECT_DOUBLE_EQ (m.TimeToBeats (r.seconds), r.beats) << r.seconds;
        EXPECT_DOUBLE_EQ (m.BeatsToTime (r.beats), r.seconds) << r.beats;
    }
    EXPECT_DOUBLE_EQ (m.TempoAt (25), 60.0);
    EXPECT_DOUBLE_EQ (m.TempoAt (3), 120.0);
    EXPECT_DOUBLE_EQ (m.TempoAt (-3), 120.0);
}

TEST (SongModelNonAra, BeatsOfASixEightBarAreAQuarterSecondApart)
{
    SongModelNonAra m;
    m.AddTransportSnapshots ({ snap (0, 0, 0, 1, 120, 6, 8) });
    std::vector<BeatInfo> beats;
    // The tempo counts quarters, so an eighth lasts 0.25 s and the bar 6 * 0.25 = 1.5 s. All six
    // beats come back although the last lies at 1.25 s, beyond the asked end of 1 s: GetBeats
    // returns whole bars.
    m.GetBeats (0, 1, false, false, beats);
    ASSERT_EQ (beats.size(), 6u);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (beats[static_cast<size_t> (i)].bar, 1);
        EXPECT_EQ (beats[static_cast<size_t> (i)].beat, i + 1);
        EXPECT_EQ (beats[static_cast<size_t> (i)].beatsPerBar, 6);
        EXPECT_DOUBLE_EQ (beats[static_cast<size_t> (i)].time, 0.25 * i);
    }
    EXPECT_DOUBLE_EQ (m.bars[0].endSeconds, 1.5);
}

TEST (SongModelNonAra, ABarStartingAtTheRangeEndIsABeatButNotInTheBarRange)
{
    SongModelNonAra m; // bars of 2 s from 0
    m.AddTransportSnapshots ({ snap (0, 0, 0, 1, 120), snap (6, 12, 12, 4, 120) });
    std::vector<BeatInfo> beats;
    m.GetBeats (1.0, 2.0, true, false, beats);
    // Two bars of four beats: GetBeats takes in a bar that starts exactly at the range end, while
    // GetBarRange below treats the end as exclusive.
    ASSERT_EQ (beats.size(), 8u);
    EXPECT_EQ (beats.back().bar, 2);
    EXPECT_EQ (m.GetBarRange (1.0, 2.0), std::make_pair (0.0, 2.0));
    EXPECT_EQ (m.GetBarRange (1.0, 2.5), std::make_pair (0.0, 4.0));
    // The range 1.0 to 2.5 is widened to 0 to 4 s, which brings in bar 3 at 4 s. The result is 12
    // and not 20, so the eight beats of the earlier call are gone.
    m.GetBeats (1.0, 2.5, false, true, beats);
    EXPECT_EQ (beats.size(), 12u) << "whole bars 0..4 s plus the bar starting at 4 s";
}

TEST (SongModelNonAra, KeySegmentLookupUsesTheLastSegmentAtOrBeforeTheTime)
{
    SongModelNonAra m;
    KeySegment a, b;
    a.position = 2.0;
    a.key = "G";
    b.position = 10.0;
    b.key = "F";
    m.keys = { a, b };
    // A time before every segment falls back to the first one; at exactly 10 the segment that
    // starts there already applies.
    EXPECT_EQ (m.GetKeySegmentAt (0)->key, "G");
    EXPECT_EQ (m.GetKeySegmentAt (9.99)->key, "G");
    EXPECT_EQ (m.GetKeySegmentAt (10)->key, "F");
}

TEST (SongModelNonAra, HugeStoredBarNumbersAreCapped)
{
    SongModelNonAra m;
    // The bar number alone would ask for a table of 2,147,483,647 entries, so its size has to be
    // limited before it is filled.
    m.AddTransportSnapshots ({ snap (0, 0, 0, 1, 120), snap (1, 2, 0, std::numeric_limits<int32_t>::max(), 120) });
    EXPECT_EQ (static_cast<int64_t> (m.bars.size()), SongModelNonAra::maxBars);
}

//==============================================================================
TEST (SongModelNonAra, BlockVersion2IsWrittenFieldByField)
{
    SongModelNonAra m;
    KeySegment k;
    k.position = 1.5;
    k.key = "Am";
    k.scale = "A minor";
    k.useFlats = 0;
    m.keys = { k };
    auto s = snap (10.0, 21.0, 20.0, 6, 120.0);
    s.samples = 441000;
    s.validFlags = 0x7F;
    s.hostFlags = 0x3D;
    m.AddTransportSnapshots ({ s });

    juce::MemoryBlock expected;
    {
        // Closing this scope destroys the stream, which trims the block to the bytes written; the
        // comparison below needs that.
        juce::MemoryOutputStream e (expected, false);
        e.writeInt (2);
        e.writeInt (960);
        e.writeDouble (0.0);
        e.write ("C", 2);
        e.write ("C Ionion", 9);
        e.writeInt (0);
        e.writeInt (1);
        e.writeDouble (1.5);
        e.write ("Am", 3);
        e.write ("A minor", 8);
        e.writeInt (0);
        e.writeInt (1);
        e.writeDouble (10.0);
        e.writeDouble (21.0);
        e.writeDouble (20.0);
        e.writeInt (6);
        e.writeDouble (120.0);
        e.writeInt (4);
        e.writeInt (4);
        e.writeInt64 (441000);
        e.writeInt (0x7F);
        e.writeInt (0x3D);
    }
    EXPECT_EQ (blockOf (m), expected);

    SongModelNonAra back;
    juce::MemoryInputStream in (expected, false);
    ASSERT_TRUE (back.ReadFromStream (in));
    EXPECT_TRUE (in.isExhausted());
    ASSERT_EQ (back.snapshots.size(), 1u);
    EXPECT_EQ (back.snapshots[0].samples, 441000);
    EXPECT_EQ (back.snapshots[0].hostFlags, 0x3D);
    ASSERT_EQ (back.keys.size(), 1u);
    EXPECT_EQ (back.keys[0].scale, "A minor");
    // Bars are not part of the block, so seven of them show that reading rebuilds the tables from
    // the snapshot.
    EXPECT_EQ (back.bars.size(), 7u);
}

TEST (SongModelNonAra, Version1BlockSnapshotsAreCompletedLikeLivePositions)
{
    juce::MemoryBlock mb;
    {
        juce::MemoryOutputStream e (mb, false);
        e.writeInt (1);
        e.writeInt (480);
        e.writeDouble (0.0);
        e.write ("C", 2);
        e.write ("C Ionion", 9);
        e.writeInt (0);
        e.writeInt (0);
        e.writeInt (3);
        struct S { double sec, ppq, lastBar; int bar; double bpm; int num, den; };
        // The second row leaves out bar number, tempo and metre as zeros. The tempo comes from 5
        // beats in 2.5 s, 120 bpm; the metre carries over from the first row; the bar start at 4
        // beats is one 4/4 bar on, hence bar 2.
        const S rows[] = {
            { 0.0, 0.0, 0.0, 1, 120.0, 4, 4 },
            { 2.5, 5.0, 4.0, 0, 0.0, 0, 0 },                                     // bpm from ppq/time, metre kept
            { std::numeric_limits<double>::quiet_NaN(), 7.0, 4.0, 9, 120.0, 4, 4 } // NaN seconds: kept as stored
        };
        for (auto& r : rows)
        {
            e.writeDouble (r.sec);
            e.writeDouble (r.ppq);
            e.writeDouble (r.lastBar);
            e.writeInt (r.bar);
            e.writeDouble (r.bpm);
            e.writeInt (r.num);
            e.writeInt (r.den);
        }
    }

    SongModelNonAra m;
    juce::MemoryInputStream in (mb, false);
    ASSERT_TRUE (m.ReadFromStream (in));
    EXPECT_EQ (m.ticksPerQuarter, 480);
    ASSERT_EQ (m.snapshots.size(), 3u);

    const auto& a = m.snapshots[0];
    EXPECT_EQ (a.samples, 0);
    EXPECT_EQ (a.barNumber, 1);
    EXPECT_EQ (a.validFlags & 0x7D, 0x7D);

    const auto& b = m.snapshots[1];
    EXPECT_DOUBLE_EQ (b.bpm, 120.0);
    EXPECT_EQ (b.validFlags & 0x10, 0x10);
    EXPECT_EQ (b.hostFlags & 0x10, 0) << "derived, not reported";
    EXPECT_EQ (b.numerator, 4);
    EXPECT_DOUBLE_EQ (b.ppqOfLastBarStart, 4.0);
    EXPECT_EQ (b.barNumber, 2);

    const auto& c = m.snapshots[2];
    EXPECT_TRUE (std::isnan (c.seconds));
    EXPECT_EQ (c.barNumber, 9);
    EXPECT_EQ (c.validFlags, 0x7D);
}

// Far-out stored positions in a version-1 block used to overflow the bar-number conversion and wrap negative.
TEST (SongModelNonAra, Version1BarNumbersOfFarOutPositionsDoNotWrap)
{
    const auto mb = storedBlock (1, {
        { 0.0, 0.0, 0.0, 1 },
        { 1.0, 1.0e300, 1.0e300, 0 },  // far after the first: many bars later
        { 2.0, 4.0e12, 4.0e12, 0 },    // a bar start of its own, far beyond int32 bars
    });

    SongModelNonAra m;
    juce::MemoryInputStream in (mb, false);
    ASSERT_TRUE (m.ReadFromStream (in));
    ASSERT_EQ (m.snapshots.size(), 3u);
    for (auto& s : m.snapshots)
        EXPECT_GE (s.barNumber, 1) << s.ppqPosition;
    // 1e300 / 4 bars is far beyond int32, so the number stops at the maximum. The third row goes
    // back to 4e12, still 1e12 bars away, and is only held to being at least 1.
    EXPECT_EQ (m.snapshots[1].barNumber, std::numeric_limits<int32_t>::max());
}

TEST (SongModelNonAra, UnknownOrCorruptBlocksLeaveTheModelUnchanged)
{
    SongModelNonAra m;
    m.AddTransportSnapshots ({ snap (10.0, 21.0, 20.0, 6, 120.0) });
    const auto before = blockOf (m);
    Counter c;
    m.addListener (&c);

    auto bytesWith = [] (std::function<void (juce::MemoryOutputStream&)> fill)
    {
        juce::MemoryBlock mb;
        juce::MemoryOutputStream e (mb, false);
        fill (e);
        e.flush();
        return mb;
    };

    struct Case { const char* name; juce::MemoryBlock bytes; };
    // Some of these fail late, after a header that reads well. The count of 0x7fffffff is followed
    // by 8 bytes, and the truncated snapshot has 16 of the 60 bytes a version 2 row takes, so
    // nothing read up to that point may stay in the model.
    const Case cases[] = {
        { "version 3", bytesWith ([] (auto& e) { e.writeInt (3); e.writeInt (960); }) },
        { "version 0", bytesWith ([] (auto& e) { e.writeInt (0); }) },
        { "empty", {} },
        { "snapshot count beyond the data", bytesWith ([] (auto& e) {
              e.writeInt (2); e.writeInt (960); e.writeDouble (0); e.write ("C", 2); e.write ("C", 2); e.writeInt (0);
              e.writeInt (0); e.writeInt (0x7fffffff); e.writeDouble (1.0); }) },
        { "truncated inside a string", bytesWith ([] (auto& e) {
              e.writeInt (2); e.writeInt (960); e.writeDouble (0); e.write ("C Ion", 5); }) },
        { "truncated snapshot", bytesWith ([] (auto& e) {
              e.writeInt (2); e.writeInt (960); e.writeDouble (0); e.write ("C", 2); e.write ("C", 2); e.writeInt (0);
              e.writeInt (0); e.writeInt (1); e.writeDouble (1.0); e.writeDouble (2.0); }) },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        juce::MemoryInputStream in (k.bytes, false);
        EXPECT_FALSE (m.ReadFromStream (in));
        EXPECT_EQ (blockOf (m), before);
        EXPECT_EQ (m.bars.size(), 7u);
    }
    EXPECT_EQ (c.songData, 0);
    m.removeListener (&c);
}

TEST (SongModelNonAra, ADamagedHugeMetreCountsAsFourFour)
{
    // A stored numerator of two billion once asked GetBeats for two billion beats in one bar.
    SongModelNonAra m;
    m.AddTransportSnapshots ({ snap (0, 0, 0, 1, 120, std::numeric_limits<int32_t>::max(), 4),
                               snap (2, 4, 4, 2, 120, 300, 100000) });
    // Both metres are replaced by 4/4, the second one for 300 over 100000, and as equal neighbours
    // they share one entry.
    ASSERT_EQ (m.timeSignatures.size(), 1u);
    EXPECT_EQ (m.timeSignatures[0].numerator, 4);
    EXPECT_EQ (m.timeSignatures[0].denominator, 4);
    std::vector<BeatInfo> beats;
    m.GetBeats (0, 1, false, false, beats);
    EXPECT_EQ (beats.size(), 4u);
}

//==============================================================================
// A capture that starts a little before zero (1,776 samples at 48 kHz, 120 bpm: 0.037 s, ppq -0.074), then
// bar 1 at zero, bar 2, and 3/4 from bar 3 (ppq 8). However the host reports its bars there, bar 1 starts at
// zero and the bar before it is bar 0.
namespace
{
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    constexpr double preRollSeconds = 1776.0 / 48000.0;

    struct HostStep
    {
        double seconds, ppq;
        int num;
        double hostBarStart;   // NaN: not given
        double hostBarCount;   // NaN: not given
    };

    HostTransportFields fieldsOf (const HostStep& h)
    {
        HostTransportFields f;
        f.hasSeconds = true;
        f.seconds = h.seconds;
        f.hasPpq = true;
        f.ppqPosition = h.ppq;
        f.hasBpm = true;
        f.bpm = 120.0;
        f.hasMetre = true;
        f.numerator = h.num;
        f.denominator = 4;
        // NaN in a step becomes a cleared flag, and the bar count is converted only when present,
        // because casting NaN to an integer is undefined behaviour.
        f.hasLastBarStart = ! std::isnan (h.hostBarStart);
        f.ppqOfLastBarStart = h.hostBarStart;
        f.hasBarCount = ! std::isnan (h.hostBarCount);
        f.barCount = f.hasBarCount ? static_cast<int64_t> (h.hostBarCount) : 0;
        return f;
    }

    // Bar numbers and starts the model gives at these times: the pre-roll, zero, bar 2, the 3/4 bars.
    void expectBarsFromZero (SongModelNonAra& m)
    {
        struct Expected { double time; int bar; double start; int beats; };
        const Expected expected[] = {
            { -preRollSeconds, 0, -2.0, 4 },
            { 0.0, 1, 0.0, 4 },
            { 3.0, 2, 2.0, 4 },
            { 4.2, 3, 4.0, 3 },
            { 6.0, 4, 5.5, 3 },
        };
        for (const auto& e : expected)
        {
            SCOPED_TRACE ("at " + std::to_string (e.time) + " s");
            std::vector<BeatInfo> beats;
            // The window is 1 ms wide, yet GetBeats returns the whole bar around it, so the first
            // entry gives the bar's start: 4.2 s gives bar 3 at 4.0 s. The pre-roll gives -2 s,
            // which is ppq -4 at two beats a second.
            m.GetBeats (e.time, e.time + 1e-3, false, false, beats);
            ASSERT_FALSE (beats.empty());
            EXPECT_EQ (beats.front().bar, e.bar);
            EXPECT_NEAR (beats.front().time, e.start, 1e-9);
            EXPECT_EQ (beats.front().beatsPerBar, e.beats);
        }
    }
}

TEST (SongModelNonAra, ACaptureStartingJustBeforeZeroKeepsTheHostsBarNumbers)
{
    struct Case
    {
        const char* host;
        std::vector<HostStep> steps;
    };
    // seconds, ppq, numerator, host bar start, host bar count (zero-based)
    const Case cases[] = {
        { "bar start and count of the bar before zero",
          { { -preRollSeconds, -0.074, 4, -4.0, -1 }, { 0.0, 0.0, 4, 0.0, 0 }, { 2.0, 4.0, 4, 4.0, 1 },
            { 4.0, 8.0, 3, 8.0, 2 }, { 5.5, 11.0, 3, 11.0, 3 } } },
        { "bar start and count clamped to zero before it",
          { { -preRollSeconds, -0.074, 4, 0.0, 0 }, { 0.0, 0.0, 4, 0.0, 0 }, { 2.0, 4.0, 4, 4.0, 1 },
            { 4.0, 8.0, 3, 8.0, 2 }, { 5.5, 11.0, 3, 11.0, 3 } } },
        { "bar start without a count",
          { { -preRollSeconds, -0.074, 4, -4.0, none }, { 0.0, 0.0, 4, 0.0, none }, { 2.0, 4.0, 4, 4.0, none },
            { 4.0, 8.0, 3, 8.0, none }, { 5.5, 11.0, 3, 11.0, none } } },
        { "no bar data",
          { { -preRollSeconds, -0.074, 4, none, none }, { 0.0, 0.0, 4, none, none }, { 2.0, 4.0, 4, none, none },
            { 4.0, 8.0, 3, none, none }, { 5.5, 11.0, 3, none, none } } },
    };
    // One set for all four hosts, whatever they report. Without bar data the last start follows
    // from the metre: the 3/4 bar at 8 ends at 11, where a bar of four would end at 12.
    const double barStarts[] = { -4.0, 0.0, 4.0, 8.0, 11.0 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.host);
        TransportSnapshotBuilder builder;
        // One builder takes the steps in order, since a bar without host data is counted on from
        // the ones before. The clamped host reports start 0 and count 0 at ppq -0.074, and the
        // builder still has to give start -4 and bar 0.
        builder.restart (48000.0, -preRollSeconds);
        std::vector<TransportSnapshot> recorded;
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            TransportSnapshot s;
            ASSERT_TRUE (builder.resolve (fieldsOf (c.steps[i]), 0, s));
            EXPECT_EQ (s.barNumber, static_cast<int> (i)) << "step " << i;
            EXPECT_NEAR (s.ppqOfLastBarStart, barStarts[i], 1e-9) << "step " << i;
            recorded.push_back (s);
        }

        SongModelNonAra m;
        m.AddTransportSnapshots (recorded);
        expectBarsFromZero (m);

        // The same after a save and reload.
        const auto saved = blockOf (m);
        // The reload has to leave these numbers alone: the bar before zero is saved as 0 here,
        // whereas in the older blocks of the next test it is 1 and gets shifted.
        SongModelNonAra reloaded;
        juce::MemoryInputStream in (saved, false);
        ASSERT_TRUE (reloaded.ReadFromStream (in));
        expectBarsFromZero (reloaded);
    }
}

// Projects saved before bars before zero were numbered from zero: the bar before zero was stored as bar 1
// and every later bar one ahead. Both block versions read with bar 1 at zero.
TEST (SongModelNonAra, StoredSnapshotsOfACaptureStartingBeforeZeroReadWithBarOneAtZero)
{
    // The same capture with each bar number one higher: ppq 0 carries bar 2 and has to read as 1,
    // and the row at ppq 11 goes from 5 to 4.
    const std::vector<StoredSnapshot> stored {
        { -preRollSeconds, -0.074, -4.0, 1, 4 },
        { 0.0, 0.0, 0.0, 2, 4 },
        { 2.0, 4.0, 4.0, 3, 4 },
        { 4.0, 8.0, 8.0, 4, 3 },
        { 5.5, 11.0, 11.0, 5, 3 },
    };

    for (const int version : { 1, 2 })
    {
        SCOPED_TRACE ("block version " + std::to_string (version));
        const auto mb = storedBlock (version, stored);

        SongModelNonAra m;
        juce::MemoryInputStream in (mb, false);
        ASSERT_TRUE (m.ReadFromStream (in));
        expectBarsFromZero (m);
    }
}
