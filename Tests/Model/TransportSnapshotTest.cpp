/*
 * Feeds hand-made host transport fields through TransportSnapshotBuilder and compares the snapshot
 * it fills in. host() packs the fields, runSteps() passes a list of them to one builder in order,
 * and expectSnapshot() checks each result. A builder keeps tempo, bar and bar count offset between
 * calls, so the steps of a list depend on the ones before them, and restart() with a sample rate
 * and a start time comes before the first resolve(). Positions count quarter notes: at 120 bpm one
 * second is 2.0 ppq, and a 4/4 bar is 4.0 long.
 */
#include "Model/TransportSnapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace
{
    // NaN is unequal even to itself, so fields are tested with std::isnan and not compared with
    // this constant.
    constexpr double none = std::numeric_limits<double>::quiet_NaN();

    // Host fields with NaN meaning "not given".
    HostTransportFields host (double seconds, double ppq, double bpm, int num = 0, int den = 0,
                              double barStart = none, std::optional<int64_t> barCount = {})
    {
        // Only NaN clears a flag: an infinite value still counts as given, which lets a test hand
        // over a field that is flagged but unusable. The metre counts as given as soon as either
        // number is non-zero.
        HostTransportFields f;
        f.hasSeconds = ! std::isnan (seconds);
        f.seconds = seconds;
        f.hasPpq = ! std::isnan (ppq);
        f.ppqPosition = ppq;
        f.hasBpm = ! std::isnan (bpm);
        f.bpm = bpm;
        f.hasMetre = num != 0 || den != 0;
        f.numerator = num;
        f.denominator = den;
        f.hasLastBarStart = ! std::isnan (barStart);
        f.ppqOfLastBarStart = barStart;
        f.hasBarCount = barCount.has_value();
        f.barCount = barCount.value_or (0);
        return f;
    }

    // The values are not compared when resolve() refuses, so { false } is a complete expectation.
    struct Expected
    {
        bool valid = false;
        double seconds = 0.0, ppq = 0.0, barStart = 0.0, bpm = 0.0;
        int bar = 0, num = 0, den = 0;
    };

    // A failing ASSERT_EQ in here leaves only this helper; the caller goes on with its next step.
    void expectSnapshot (TransportSnapshotBuilder& b, const HostTransportFields& f, const Expected& e, int64_t offset = 0)
    {
        TransportSnapshot s;
        ASSERT_EQ (b.resolve (f, offset, s), e.valid);
        if (! e.valid)
            return;
        EXPECT_NEAR (s.seconds, e.seconds, 1e-9);
        EXPECT_NEAR (s.ppqPosition, e.ppq, 1e-9);
        EXPECT_NEAR (s.ppqOfLastBarStart, e.barStart, 1e-9);
        EXPECT_NEAR (s.bpm, e.bpm, 1e-9);
        EXPECT_EQ (s.barNumber, e.bar);
        EXPECT_EQ (s.numerator, e.num);
        EXPECT_EQ (s.denominator, e.den);
        // These six bits have to be set in an accepted snapshot even where the builder worked the
        // value out itself. Other bits may be set too and are not looked at.
        constexpr int32_t always = TransportSnapshot::secondsBit | TransportSnapshot::ppqBit | TransportSnapshot::lastBarStartBit
                                   | TransportSnapshot::bpmBit | TransportSnapshot::metreBit | TransportSnapshot::barNumberBit;
        EXPECT_EQ (s.validFlags & always, always);
    }

    struct Step
    {
        const char* what;
        HostTransportFields fields;
        Expected expected;
        int64_t offset = 0;
    };

    void runSteps (TransportSnapshotBuilder& b, const std::vector<Step>& steps)
    {
        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.what);
            expectSnapshot (b, step.fields, step.expected, step.offset);
        }
    }
}

// Host seconds come first, then samples over the rate (96000 / 48000 = 2.0), then start time plus
// offset over the rate (10.0 + 24000 / 48000 = 10.5). With a zero rate or a NaN start time the
// last way is closed too, and resolve() refuses.
TEST (TransportSnapshotBuilder, SecondsComeFromTheHostThenSamplesThenTheStartTime)
{
    HostTransportFields fromSamples = host (none, 0.0, 120.0);
    fromSamples.hasSamples = true;
    fromSamples.samples = 96000;

    // Flagged as given but not finite, so the samples have to step in: 48000 / 48000 = 1.0 s.
    HostTransportFields infiniteSeconds = host (std::numeric_limits<double>::infinity(), 0.0, 120.0);
    infiniteSeconds.hasSamples = true;
    infiniteSeconds.samples = 48000;

    struct Case
    {
        const char* what;
        double rate, start;
        HostTransportFields fields;
        int64_t offset;
        bool valid;
        double seconds;
    } cases[] = {
        { "host seconds", 48000.0, 0.0, host (3.5, 0.0, 120.0), 0, true, 3.5 },
        { "samples over the rate", 48000.0, 0.0, fromSamples, 0, true, 2.0 },
        { "infinite seconds fall back to samples", 48000.0, 0.0, infiniteSeconds, 0, true, 1.0 },
        { "start time plus offset", 48000.0, 10.0, host (none, 0.0, 120.0), 24000, true, 10.5 },
        { "no rate, no seconds", 0.0, 10.0, host (none, 0.0, 120.0), 24000, false, 0.0 },
        { "no start time, no seconds", 48000.0, none, host (none, 0.0, 120.0), 24000, false, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new builder for each case keeps the state of one case out of the next.
        TransportSnapshotBuilder b;
        b.restart (c.rate, c.start);
        TransportSnapshot s;
        ASSERT_EQ (b.resolve (c.fields, c.offset, s), c.valid);
        if (c.valid)
        {
            EXPECT_DOUBLE_EQ (s.seconds, c.seconds);
        }
    }
}

// With no metre from the host the bars are 4/4, and the number is the whole bars since ppq 0 plus
// one: ppq 16 gives 16 / 4 + 1 = 5, although bar 4 was never seen.
TEST (TransportSnapshotBuilder, SteadyTempoWithoutBarDataCountsBarsFromPpqZero)
{
    TransportSnapshotBuilder b;
    b.restart (48000.0, 0.0);
    runSteps (b, {
        { "bar 1", host (0.0, 0.0, 120.0), { true, 0.0, 0.0, 0.0, 120.0, 1, 4, 4 } },
        { "inside bar 1", host (1.0, 2.0, 120.0), { true, 1.0, 2.0, 0.0, 120.0, 1, 4, 4 } },
        { "bar 2", host (2.0, 4.0, 120.0), { true, 2.0, 4.0, 4.0, 120.0, 2, 4, 4 } },
        { "bar 3", host (4.0, 8.0, 120.0), { true, 4.0, 8.0, 8.0, 120.0, 3, 4, 4 } },
        { "a skipped bar counts", host (8.0, 16.0, 120.0), { true, 8.0, 16.0, 16.0, 120.0, 5, 4, 4 } },
        { "backwards counts afresh", host (2.0, 4.0, 120.0), { true, 2.0, 4.0, 4.0, 120.0, 2, 4, 4 } },
    });
}

// 1.5 quarter notes in one second make 90 bpm. The next step would need 98.5 quarter notes within
// a millisecond, so 90 stays. Without a host ppq the position runs on at the last tempo: 2 s at 60
// bpm take ppq 101 to 103.
TEST (TransportSnapshotBuilder, TempoIsDerivedFromPpqThenCarriedForward)
{
    TransportSnapshotBuilder b;
    b.restart (48000.0, 0.0);
    runSteps (b, {
        { "no tempo known yet", host (0.0, 0.0, none), { false } },
        { "ppq over seconds", host (1.0, 1.5, none), { true, 1.0, 1.5, 0.0, 90.0, 1, 4, 4 } },
        { "an implausible jump keeps the last tempo", host (1.001, 100.0, none), { true, 1.001, 100.0, 100.0, 90.0, 26, 4, 4 } },
        { "host tempo wins", host (2.0, 101.0, 60.0), { true, 2.0, 101.0, 100.0, 60.0, 26, 4, 4 } },
        { "carried ppq without a host ppq", host (4.0, none, none), { true, 4.0, 103.0, 100.0, 60.0, 26, 4, 4 } },
    });
}

// Seconds, tempo and metre are all given here, but carrying a position forward needs an earlier
// ppq from the host to start from.
TEST (TransportSnapshotBuilder, NoSnapshotIsEverBuiltWithoutAHostPpq)
{
    TransportSnapshotBuilder b;
    b.restart (48000.0, 0.0);
    for (double t : { 0.0, 1.0, 2.0 })
        expectSnapshot (b, host (t, none, 120.0, 4, 4), { false });
}

// The 4/4 bar from ppq 8 ends at 12, so the 3/4 bar begins there and not at 12.5, where the new
// metre is first seen. The bar after it begins at 12 + 3 = 15.
TEST (TransportSnapshotBuilder, AMetreChangeStartsTheNewBarWhereTheOldOneEnds)
{
    TransportSnapshotBuilder b;
    b.restart (48000.0, 0.0);
    runSteps (b, {
        { "4/4 bar from ppq 8", host (4.0, 8.0, 120.0, 4, 4), { true, 4.0, 8.0, 8.0, 120.0, 3, 4, 4 } },
        { "still that bar", host (5.0, 10.0, 120.0, 4, 4), { true, 5.0, 10.0, 8.0, 120.0, 3, 4, 4 } },
        { "3/4 from ppq 12", host (6.25, 12.5, 120.0, 3, 4), { true, 6.25, 12.5, 12.0, 120.0, 4, 3, 4 } },
        { "next 3/4 bar", host (7.6, 15.2, 120.0, 3, 4), { true, 7.6, 15.2, 15.0, 120.0, 5, 3, 4 } },
    });
}

// A bar from 0.5 in 4/4 reaches to 4.5. Position 3.0 lies inside it; 5.0 does not, so the stale
// host value is dropped and the next bar is counted from 4.5.
TEST (TransportSnapshotBuilder, HostBarStartIsTakenOnlyWhenItHoldsThePosition)
{
    TransportSnapshotBuilder b;
    b.restart (48000.0, 0.0);
    runSteps (b, {
        { "host bar start without a host metre", host (0.0, 1.0, 120.0, 0, 0, 0.5), { true, 0.0, 1.0, 0.5, 120.0, 1, 4, 4 } },
        { "inside the bar with a host metre", host (1.0, 3.0, 120.0, 4, 4, 0.5), { true, 1.0, 3.0, 0.5, 120.0, 1, 4, 4 } },
        { "outside the bar: counted on", host (2.0, 5.0, 120.0, 4, 4, 0.5), { true, 2.0, 5.0, 4.5, 120.0, 2, 4, 4 } },
    });
}

// Count 0 at counted bar 5 fixes the offset at 5, so count 7 gives bar 12 although ppq 24 alone
// would give 7. Count -100 would give -95, so the bar after 12 is used instead.
TEST (TransportSnapshotBuilder, TheFirstHostBarCountSetsTheOffsetForTheWholeCapture)
{
    TransportSnapshotBuilder b;
    b.restart (48000.0, 0.0);
    runSteps (b, {
        { "host count 0 at counted bar 5", host (8.0, 16.0, 120.0, 4, 4, none, 0), { true, 8.0, 16.0, 16.0, 120.0, 5, 4, 4 } },
        { "host count 1", host (10.0, 20.0, 120.0, 4, 4, none, 1), { true, 10.0, 20.0, 20.0, 120.0, 6, 4, 4 } },
        { "host count jumps to 7", host (12.0, 24.0, 120.0, 4, 4, none, 7), { true, 12.0, 24.0, 24.0, 120.0, 12, 4, 4 } },
        { "an out-of-range count keeps the counted bar", host (14.0, 28.0, 120.0, 4, 4, none, -100), { true, 14.0, 28.0, 28.0, 120.0, 13, 4, 4 } },
    });

    b.restart (48000.0, 0.0);
    runSteps (b, {
        { "a restart forgets the offset", host (8.0, 16.0, 120.0, 4, 4, none, 4), { true, 8.0, 16.0, 16.0, 120.0, 5, 4, 4 } },
        { "new offset 1", host (10.0, 20.0, 120.0, 4, 4, none, 5), { true, 10.0, 20.0, 20.0, 120.0, 6, 4, 4 } },
    });
}

// Both the position and the host count lie far outside 32 bits. Converting or adding them
// unchecked would be undefined behaviour, so the number has to stop at the largest int32_t.
TEST (TransportSnapshotBuilder, HugeHostValuesKeepBarNumbersInRange)
{
    TransportSnapshotBuilder b;
    b.restart (48000.0, 0.0);
    TransportSnapshot s;
    ASSERT_TRUE (b.resolve (host (0.0, 1e300, 120.0, 4, 4, none, std::numeric_limits<int64_t>::min()), 0, s));
    EXPECT_EQ (s.barNumber, std::numeric_limits<int32_t>::max());
    ASSERT_TRUE (b.resolve (host (1.0, 1e300, 120.0, 4, 4, none, std::numeric_limits<int64_t>::max()), 0, s));
    EXPECT_EQ (s.barNumber, std::numeric_limits<int32_t>::max());
}
