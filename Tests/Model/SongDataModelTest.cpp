/*
 * Checks the snapping, quantizing and listener side of SongDataModel through a default
 * SongModelNonAra, whose 120 bpm makes one second two beats. The expected times rest on that rate:
 * a time is turned into beats, moved on the grid and turned back. Code 6 draws on the stored
 * snapDivision, so a test that passes it has to set that field first. Each test builds its own
 * model, so no grid or listener state passes between them.
 */
#include "Model/SongModelNonAra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    struct RecordingSongListener : SongDataModel::Listener
    {
        int songData = 0, snap = 0, keys = 0;
        void songDataChanged() override { ++songData; }
        void snapSettingsChanged() override { ++snap; }
        void keySignatureChanged() override { ++keys; }
    };
}

TEST (SongDataModel, DivisionCodesResolveStepAndCountGridLinesAsTheTableSays)
{
    SongModelNonAra m;
    // Codes 1 and 7 are aliases here, resolving to 3 and 4, and codes without a step still count
    // one line. The triplet rows agree with counting whole groups of three: at code 14 three steps
    // span 2 beats, 3 beats begin two such groups, and the count is 6 rather than 3 / (2/3) = 4.5.
    struct Row { int32_t code, resolved; double step; int32_t linesFor3; };
    const double none = -1;
    const Row rows[] = {
        { 0, 0, none, 1 },   { 1, 3, 2.0, 2 },      { 2, 2, none, 1 },        { 3, 3, 2.0, 2 },
        { 4, 4, 1.0, 3 },    { 5, 5, none, 1 },     { 7, 4, 1.0, 3 },         { 8, 8, 0.5, 6 },
        { 9, 9, 0.25, 12 },  { 10, 10, 0.125, 24 }, { 11, 11, 0.0625, 48 },   { 12, 12, 0.03125, 96 },
        { 13, 13, 4.0 / 3, 3 }, { 14, 14, 2.0 / 3, 6 }, { 15, 15, 1.0 / 3, 9 }, { 16, 16, 1.0 / 6, 18 },
        { 17, 17, 1.0 / 12, 36 }, { 18, 18, 1.0 / 24, 72 }, { 19, 19, none, 1 }, { -3, -3, none, 1 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.code);
        EXPECT_EQ (m.ResolveDivision (r.code), r.resolved);
        const auto step = SongDataModel::BeatLengthForDivision (m.ResolveDivision (r.code));
        if (r.step < 0)
            EXPECT_FALSE (step.has_value());
        else
        {
            ASSERT_TRUE (step.has_value());
            EXPECT_EQ (*step, r.step);
        }
        EXPECT_EQ (m.GetGridLinesPerBar (3, r.code), r.linesFor3);
    }
}

TEST (SongDataModel, CodeSixResolvesThroughTheStoredDivision)
{
    SongModelNonAra m;
    struct Row { int32_t stored, resolved; };
    // A stored 1 is mapped on to 3, but a stored 7 comes back as 7, unlike a direct
    // ResolveDivision (7), which gives 4.
    for (const auto& r : { Row { 1, 3 }, Row { 7, 7 }, Row { 9, 9 }, Row { 0, 0 } })
    {
        m.snapDivision = r.stored;
        EXPECT_EQ (m.ResolveDivision (6), r.resolved) << "stored " << r.stored;
    }
}

TEST (SongDataModel, SnapTimeLeavesTimesWithoutAGridUnchangedAsFloat)
{
    SongModelNonAra m;
    const double t = 1.2345678901;
    // With code 6 passed in, a stored 6 refers to itself and has to end as no grid instead of
    // being followed round.
    for (int32_t stored : { 0, 2, 6, 7 })
    {
        m.snapDivision = stored;
        EXPECT_EQ (m.SnapTime (t, 6, 0), static_cast<float> (t)) << "stored " << stored;
    }
    for (int32_t code : { 0, 2, 19, 100 })
        EXPECT_EQ (m.SnapTime (t, code, 0), static_cast<float> (t)) << "code " << code;
}

TEST (SongDataModel, SnapTimeRoundsToTheNearestGridLine)
{
    SongModelNonAra m;
    // 1.26 s is 2.52 beats, nearest to 2.5 on the half-beat grid, hence 1.25 s. 1.13 s is 2.26
    // beats, nearest to 2.25 on the quarter-beat grid, hence 1.125 s.
    EXPECT_FLOAT_EQ (m.SnapTime (1.26, 8, 0.3), 1.25f);
    EXPECT_FLOAT_EQ (m.SnapTime (1.13, 9, 0), 1.125f);
    EXPECT_FLOAT_EQ (m.SnapTime (0.4, 15, 0), static_cast<float> (1.0 / 3)); // 0.8 beats -> 2/3 beat
}

TEST (SongDataModel, SetSnapGridDerivesTheCodeAndNotifies)
{
    SongModelNonAra m;
    RecordingSongListener l;
    m.addListener (&l);

    struct Row { std::optional<double> beats; bool flag; int32_t code; };
    // A length from the step table gets its code within a small tolerance (5e-10 off a third still
    // gives 15); an unlisted one such as 0.75 gets 6. The flag outranks the length: 0.5 gives 2
    // with it and 8 without, while gridBeats keeps 0.5 both times.
    const Row rows[] = {
        { 0.75, false, 6 },
        { 1.0 / 3 + 5e-10, false, 15 },
        { std::nullopt, false, 0 },
        { 0.5, true, 2 },
        { 0.5, false, 8 },
        { 4.0 / 3, false, 13 },
    };
    int sent = 0;
    for (const auto& r : rows)
    {
        m.SetSnapGrid (r.beats, r.flag, "grid");
        EXPECT_EQ (m.snapDivision, r.code);
        EXPECT_EQ (m.gridFlag, r.flag);
        EXPECT_EQ (m.gridBeats, r.beats);
        EXPECT_EQ (l.snap, ++sent);
    }
    m.SetSnapDivision (9);
    m.SetSnapEnabled (false);
    EXPECT_EQ (l.snap, sent) << "only SetSnapGrid notifies";
    EXPECT_EQ (m.gridBeats, 0.25);
    m.removeListener (&l);
}

TEST (SongDataModel, QuantizeHonoursModeStrengthAndSwing)
{
    SongModelNonAra m; // 120 bpm: 1 s = 2 beats
    struct Row { const char* name; QuantizeSettings q; double in, grid, out; };
    QuantizeSettings down; down.mode = 1;
    QuantizeSettings up; up.mode = 2;
    QuantizeSettings raw; raw.mode = 7;
    QuantizeSettings none; none.strength = 0.0;
    QuantizeSettings negative; negative.strength = -3.0;
    QuantizeSettings nanStrength; nanStrength.strength = std::numeric_limits<double>::quiet_NaN();
    QuantizeSettings half; half.strength = 0.5;
    QuantizeSettings offset; offset.offsetBeats = 0.25;
    QuantizeSettings swing1; swing1.swing = 1.0;
    QuantizeSettings swing2; swing2.swing = 2.0;
    QuantizeSettings swingUnit0; swingUnit0.swing = 1.0; swingUnit0.swingUnit = 0.0;
    // Strength blends between input and grid point: 0.6 s rounds to 0.5 s, and half strength stops
    // at 0.55. The offset shifts the grid itself: 1.2 beats goes to the point at 1.25, which is
    // 0.625 s. An out of -1 marks a row compared with a reference call instead of a number.
    const Row rows[] = {
        { "nearest", {}, 0.6, 1.0, 0.5 },
        { "down", down, 0.74, 1.0, 0.5 },
        { "up", up, 0.51, 1.0, 1.0 },
        { "up keeps an integral value", up, 1.0, 1.0, 1.0 },
        { "no rounding", raw, 0.6, 1.0, 0.6 },
        { "strength 0", none, 0.6, 1.0, 0.6 },
        { "negative strength", negative, 0.6, 1.0, 0.6 },
        { "NaN strength", nanStrength, 0.6, 1.0, 0.6 },
        { "half strength", half, 0.6, 1.0, 0.55 },
        { "offset grid", offset, 0.6, 1.0, 0.625 },
        { "swing leaves pair points", swing1, 0.125, 0.5, 0.25 },
        { "swing delays the offbeat of a 1-beat pair", swing1, 0.125, 0.25, 0.125 },
        { "swing 2 counts as 1", swing2, 0.06, 0.125, -1 },
        { "swing unit 0 counts as 0.5", swingUnit0, 0.06, 0.125, -1 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        const double got = m.Quantize (r.in, r.grid, r.q);
        if (r.out >= 0)
            EXPECT_NEAR (got, r.out, 1e-12);
        else
        {
            QuantizeSettings ref = r.q;
            ref.swing = 1.0;
            ref.swingUnit = 0.5;
            EXPECT_NEAR (got, m.Quantize (r.in, r.grid, ref), 1e-12);
        }
    }
}

TEST (SongDataModel, SwingMovesPointsInsideAPair)
{
    SongModelNonAra m;
    QuantizeSettings q;
    q.mode = 7; // no rounding: look at the swing alone
    q.swing = 0.5;
    // 1/8 beat into a 0.5-beat pair (first half): o * (1 - 0.25)
    EXPECT_NEAR (m.TimeToBeats (m.Quantize (0.0625, 1.0, q)), 0.125 * 0.75, 1e-12);
    // 3/8 beat (second half): (o - 0.25) * 1.25 + 0.25
    EXPECT_NEAR (m.TimeToBeats (m.Quantize (0.1875, 1.0, q)), 0.125 * 1.25 + 0.25, 1e-12);
}

TEST (SongDataModel, QuantizeWithoutHooksReturnsTheTime)
{
    SongModelNonAra m;
    m.timeToBeatsHook = nullptr;
    EXPECT_EQ (m.Quantize (0.6, 1.0, {}), 0.6);
}

TEST (SongDataModel, ListenerRemovedDuringBroadcastIsNotCalledAndOthersAre)
{
    SongModelNonAra m;
    struct Remover : SongDataModel::Listener
    {
        SongDataModel* model = nullptr;
        SongDataModel::Listener* victim = nullptr;
        int calls = 0;
        // Removing itself and the victim from inside the callback changes the list while the model
        // walks it. The victim has to be skipped in that same broadcast, and the test relies on b
        // being called before c.
        void snapSettingsChanged() override { ++calls; model->removeListener (victim); model->removeListener (this); }
    };
    RecordingSongListener a, c;
    Remover b;
    b.model = &m;
    b.victim = &c;
    m.addListener (&a);
    m.addListener (&b);
    m.addListener (&c);
    m.addListener (&a); // duplicate is ignored
    m.SetSnapGrid (0.5, false, "1/8");
    EXPECT_EQ (a.snap, 1);
    EXPECT_EQ (b.calls, 1);
    EXPECT_EQ (c.snap, 0);
    m.SetSnapGrid (0.5, false, "1/8");
    EXPECT_EQ (a.snap, 2);
    EXPECT_EQ (b.calls, 1);
}
