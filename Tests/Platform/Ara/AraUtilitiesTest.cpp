/*
 * Checks the conversions between seconds, quarters, bars and beats, and the naming of notes and
 * keys, mostly against tables of worked values. A converter is built from a list of host entries
 * and then queried, so the cases share no state. Besides musical input, the tables cover what a
 * host may send by mistake: no entries, entries out of order, positions or metres out of range and
 * values that are not numbers. For these the tests fix which entries are dropped, replaced or used
 * as given.
 */
#include "Platform/Ara/AraUtilities.h"

#include <cmath>
#include <limits>
#include <gtest/gtest.h>

using namespace araglue;

namespace
{
TEST (AraTempoConverter, InterpolatesBetweenEntriesAndExtrapolatesOutside)
{
    // 120 bpm for 4 quarters, then 60 bpm.
    const TempoConverter tempo ({ { 0.0, 0.0 }, { 2.0, 4.0 }, { 4.0, 6.0 } });

    struct Case
    {
        double quarter, seconds;
    };

    // Quarter 5 lies half-way between the last two entries: 2 + 0.5 * 2 = 3 s. Outside the entries
    // the nearest pair goes on at its own tempo: quarter 8 is 4 + 2 * 1 = 6 s, quarter -2 is -2 *
    // 0.5 = -1 s.
    const Case cases[] = { { 0.0, 0.0 }, { 1.0, 0.5 }, { 4.0, 2.0 }, { 5.0, 3.0 }, { 8.0, 6.0 }, { -2.0, -1.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.quarter);
        EXPECT_DOUBLE_EQ (tempo.getTimeForQuarter (c.quarter), c.seconds);
        EXPECT_DOUBLE_EQ (tempo.getQuarterForTime (c.seconds), c.quarter);
    }
}

TEST (AraTempoConverter, WithoutTwoEntriesAssumes120BeatsPerMinute)
{
    // A single entry has no slope but still anchors the line: with quarter 0 at 1 s, quarter 2
    // falls at 1 + 2 * 0.5 = 2 s, and time 0 is quarter -2.
    EXPECT_DOUBLE_EQ (TempoConverter().getTimeForQuarter (4.0), 2.0);
    EXPECT_DOUBLE_EQ (TempoConverter ({ { 1.0, 0.0 } }).getTimeForQuarter (2.0), 2.0);
    EXPECT_DOUBLE_EQ (TempoConverter ({ { 1.0, 0.0 } }).getQuarterForTime (0.0), -2.0);
}

TEST (AraBarSignaturesConverter, CountsBarsAndBeatsAcrossSignatureChanges)
{
    // Two bars of 3/4, then 6/8 from quarter 6.
    const BarSignaturesConverter bars ({ { 3, 4, 0.0 }, { 6, 8, 6.0 } });

    struct Case
    {
        double quarter;
        int32 bar;
        double beat;
    };

    // Beats are counted in the signature's own denominator and run on through the song instead of
    // restarting in each bar. Quarter 8.9 is 2.9 quarters into 6/8, so its beat is 6 + 2.9 * 2 =
    // 11.8. A 6/8 bar lasts 6 * 4 / 8 = 3 quarters, which puts bar 3 at quarter 9. Before the
    // first signature, that signature extends backwards and gives negative bars and beats.
    const Case cases[] = {
        { 0.0, 0, 0.0 }, { 2.9, 0, 2.9 }, { 3.0, 1, 3.0 }, { 6.0, 2, 6.0 },
        { 8.9, 2, 11.8 }, { 9.0, 3, 12.0 }, { -1.0, -1, -1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.quarter);
        EXPECT_EQ (bars.getBarIndexForQuarter (c.quarter), c.bar);
        EXPECT_NEAR (bars.getBeatForQuarter (c.quarter), c.beat, 1e-9);
        EXPECT_NEAR (bars.getQuarterForBeat (c.beat), c.quarter, 1e-9);
    }

    EXPECT_DOUBLE_EQ (bars.getQuarterForBarIndex (1), 3.0);
    EXPECT_DOUBLE_EQ (bars.getQuarterForBarIndex (3), 9.0);
    EXPECT_EQ (bars.getBarSignatureForQuarter (7.0).denominator, 8);
    EXPECT_EQ (bars.getBarSignatureForQuarter (-5.0).numerator, 3);
}

TEST (AraBarSignaturesConverter, ASignatureStartingInsideABarStartsANewBar)
{
    // 4/4 from 0, 3/4 from quarter 6 (half-way through bar 1).
    const BarSignaturesConverter bars ({ { 4, 4, 0.0 }, { 3, 4, 6.0 } });
    // Bar 1 starts at quarter 4 and is cut short at 6, yet takes up a whole index, so the new
    // signature opens bar 2.
    EXPECT_EQ (bars.getBarIndexForQuarter (5.9), 1);
    EXPECT_EQ (bars.getBarIndexForQuarter (6.0), 2);
    EXPECT_DOUBLE_EQ (bars.getQuarterForBarIndex (2), 6.0);
}

TEST (AraBarSignaturesConverter, WithoutSignaturesFourFourFromZeroIsAssumed)
{
    const BarSignaturesConverter bars;
    EXPECT_EQ (bars.getBarIndexForQuarter (4.0), 1);
    EXPECT_DOUBLE_EQ (BarSignaturesConverter::getBarLengthInQuarters (bars.getBarSignatureForQuarter (0.0)), 4.0);
}

TEST (AraKeyNames, NotesFollowTheCircleOfFifths)
{
    // Indexes count fifths from C. The letters repeat every seven steps with one more accidental:
    // 13 is 6 + 7, so F# becomes F##, and -9 is -2 - 7, so Bb becomes Bbb.
    const std::pair<int32, const char*> cases[] = {
        { 0, "C" }, { 1, "G" }, { -1, "F" }, { 5, "B" }, { 6, "F#" }, { 7, "C#" },
        { -2, "Bb" }, { -7, "Cb" }, { 13, "F##" }, { -9, "Bbb" },
    };

    for (const auto& [index, name] : cases)
        EXPECT_EQ (getNoteNameForCircleOfFifthsIndex (index), name) << index;
}

// A host's wild root index used to overflow and build a name of hundreds of millions of accidentals.
TEST (AraKeyNames, WildRootIndexGivesAShortName)
{
    // The letter still follows the index while the accidentals stop at four. 34 is F, at -1, plus
    // five times seven, which would take five sharps and is cut to F####.
    const std::pair<int32, const char*> cases[] = {
        { std::numeric_limits<int32>::max(), "G####" }, { std::numeric_limits<int32>::min(), "Bbbbb" },
        { 34, "F####" }, { 1000, "F####" }, { -30, "Bbbbb" },
    };

    for (const auto& [index, name] : cases)
        EXPECT_EQ (getNoteNameForCircleOfFifthsIndex (index), name) << index;
}

TEST (AraKeyNames, KeySignaturesAreNamedAfterTheirMode)
{
    // Steps are semitones above the root, and the root counts fifths from C.
    const auto makeKey = [] (int32 root, std::initializer_list<int> steps)
    {
        ContentKeySignature key;
        key.root = root;
        for (int s : steps)
            key.intervals[s] = 1;
        return key;
    };

    struct Case
    {
        ContentKeySignature key;
        const char* name;
    };

    // Major takes the bare note name, minor an m, the other modes their full name. Root 3 is A (C,
    // G, D, A), so the minor steps give Am. The triad 0, 3, 7 matches no mode and yields an empty
    // name.
    const Case cases[] = {
        { makeKey (0, { 0, 2, 4, 5, 7, 9, 11 }), "C" },
        { makeKey (3, { 0, 2, 3, 5, 7, 8, 10 }), "Am" },
        { makeKey (-1, { 0, 2, 3, 5, 7, 8, 10 }), "Fm" },
        { makeKey (2, { 0, 2, 3, 5, 7, 9, 10 }), "D Dorian" },
        { makeKey (4, { 0, 1, 3, 5, 7, 8, 10 }), "E Phrygian" },
        { makeKey (-1, { 0, 2, 4, 6, 7, 9, 11 }), "F Lydian" },
        { makeKey (1, { 0, 2, 4, 5, 7, 9, 10 }), "G Mixolydian" },
        { makeKey (5, { 0, 1, 3, 5, 6, 8, 10 }), "B Locrian" },
        { makeKey (0, { 0, 3, 7 }), "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (getKeySignatureName (c.key), c.name) << c.name;
}

} // namespace

TEST (AraBarSignaturesConverter, HostMetresOutOfRangeCountAsATransportsMetreDoes)
{
    constexpr int32 intMax = std::numeric_limits<int32>::max();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::vector<ContentBarSignature> signatures;
        double quarter;
        int32 barIndex, numerator, denominator;
    };
    // A part outside 1 to 255 becomes 4 on its own and the other part is kept: 0/8 counts as 4/8,
    // two quarters a bar, so quarter 5 is in bar 2. Signatures are put in order of position, and
    // those at unusable positions are dropped: without the one at 1.0e300, 4/4 gives two bars up
    // to quarter 8 and 2/4 starts bar 3 at quarter 10.
    const Case cases[] = {
        { "a denominator of 2^31 - 1", { { 3, intMax, 0.0 } }, 3.0, 1, 3, 4 },
        { "a denominator just above 2^30", { { 3, 1073741825, 0.0 } }, 3.0, 1, 3, 4 },
        { "a denominator of 2^30 far out", { { 3, 1 << 30, 0.0 } }, 200000.0, 66666, 3, 4 },
        { "a numerator of 0", { { 0, 8, 0.0 } }, 5.0, 2, 4, 8 },
        { "negative parts", { { -3, -8, 0.0 } }, 5.0, 1, 4, 4 },
        { "a numerator beyond a MIDI byte", { { 256, 4, 0.0 } }, 5.0, 1, 4, 4 },
        { "the largest parts a file holds", { { 255, 255, 0.0 } }, 5.0, 1, 255, 255 },
        { "signatures out of order", { { 3, 4, 6.0 }, { 4, 4, 0.0 } }, 6.0, 2, 3, 4 },
        { "a position that is not a number", { { 4, 4, 0.0 }, { 3, 4, nan } }, 100.0, 25, 4, 4 },
        { "a position beyond any project", { { 4, 4, 0.0 }, { 3, 4, 1.0e300 }, { 2, 4, 8.0 } }, 10.0, 3, 2, 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const BarSignaturesConverter bars (c.signatures);
        EXPECT_EQ (bars.getBarIndexForQuarter (c.quarter), c.barIndex);
        EXPECT_EQ (bars.getBarSignatureForQuarter (c.quarter).numerator, c.numerator);
        EXPECT_EQ (bars.getBarSignatureForQuarter (c.quarter).denominator, c.denominator);
    }
}

TEST (AraBarSignaturesConverter, BarIndexesStayWithinTheirBoundWhereverTheQuarter)
{
    constexpr auto bound = BarSignaturesConverter::maxBarIndex;
    const double inf = std::numeric_limits<double>::infinity();

    // The shortest bar there is (1/255), and 300 changes a billion quarters apart in all whose bar counts add up.
    std::vector<ContentBarSignature> changes;
    // A 1/255 bar lasts 4/255 of a quarter, so each stretch holds about 212 million bars. One
    // stretch fits an int32 but the sum of 300 does not, so bounding each stretch alone would not
    // be enough.
    for (int i = 0; i < 300; ++i)
        changes.push_back ({ 1, 255, i * (1.0e9 / 300) });

    for (const auto& signatures : { std::vector<ContentBarSignature> { { 1, 255, 0.0 } }, changes })
        for (double quarter : { 1.0e9, -1.0e9, 1.0e300, -1.0e300, inf, -inf, std::nan ("") })
        {
            SCOPED_TRACE (quarter);
            const BarSignaturesConverter bars (signatures);
            const auto index = bars.getBarIndexForQuarter (quarter);
            EXPECT_GE (index, -bound);
            EXPECT_LE (index, bound);
            // index + 1 is int32 arithmetic, so maxBarIndex has to stay below the largest int32.
            EXPECT_TRUE (std::isfinite (bars.getQuarterForBarIndex (index + 1)));
            EXPECT_TRUE (std::isfinite (bars.getQuarterForBarIndex (std::numeric_limits<int32>::max())));
            EXPECT_TRUE (std::isfinite (bars.getQuarterForBarIndex (std::numeric_limits<int32>::min())));
        }
}

TEST (AraTempoConverter, EntriesOutOfOrderConvertThroughThePairTheWalkFromTheFirstEntryReaches)
{
    // The second entry lies after the third: a time before the second one interpolates between the first two
    // entries, a time past it between the third and fourth.
    const TempoConverter tempo ({ { 0.0, 0.0 }, { 4.0, 8.0 }, { 2.0, 2.0 }, { 6.0, 10.0 } });
    // Tempo entries keep the order given, unlike bar signatures. Time 3 lies between (0, 0) and
    // (4, 8) and gives quarter 6; time 5 lies between (2, 2) and (6, 10) and gives 2 + 3 * 2 = 8.
    EXPECT_DOUBLE_EQ (tempo.getQuarterForTime (3.0), 6.0);
    EXPECT_DOUBLE_EQ (tempo.getQuarterForTime (5.0), 8.0);
    EXPECT_DOUBLE_EQ (tempo.getTimeForQuarter (1.0), 0.5);
}

TEST (AraTempoConverter, EntriesWhosePositionsLieBeyondAnyProjectAreSkipped)
{
    // 120 bpm from the first two entries; the third, were it kept, would put quarter 4 somewhere else.
    struct Case
    {
        const char* name;
        ContentTempoEntry wild;
    };
    const Case cases[] = {
        { "a time past a billion seconds", { 2.0e9, 4.0 } },
        { "a time before minus a billion seconds", { -1.5e9, 4.0 } },
        { "a quarter past a billion", { 3.0, 2.0e9 } },
        { "a time at the largest double", { std::numeric_limits<double>::max(), 4.0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (usableTempoEntries ({ c.wild }).empty());

        const TempoConverter tempo ({ { 0.0, 0.0 }, { 1.0, 2.0 }, c.wild });
        // The count is asserted first because a converter left with fewer than two entries falls
        // back to 120 bpm, and the values below would then match by coincidence.
        ASSERT_EQ (tempo.getEntries().size(), 2u);
        EXPECT_DOUBLE_EQ (tempo.getTimeForQuarter (4.0), 2.0);
        EXPECT_DOUBLE_EQ (tempo.getQuarterForTime (3.0), 6.0);
    }

    // A position just within the bound is kept.
    EXPECT_EQ (usableTempoEntries ({ { 1.0e9, -1.0e9 } }).size(), 1u);
}
