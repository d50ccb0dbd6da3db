/*
 * Checks how a SongDataModelAra turns an ARA musical context into tempo, beats, bars, grid steps
 * and keys. A typical test fills a context on the fixture's host, selects it in the model and
 * compares the answers with values worked out by hand. The content goes in before the selection,
 * since selecting is what makes the model read it; later changes reach it through a content update
 * from the host. The tests after the basic ones feed in extreme or contradictory maps and check
 * that the beat lists stay bounded and keep their bar lines.
 */
#include "Model/SongDataModelAra.h"
#include "Support/AraTestFixture.h"
#include "Support/HangGuard.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace aratest;

namespace
{
    // Counts the two notifications separately. Tests create it on the stack, while the model lives
    // until TearDown, so each test has to remove it before returning.
    struct Counter : SongDataModel::Listener
    {
        int songData = 0, keys = 0;
        void songDataChanged() override { ++songData; }
        void keySignatureChanged() override { ++keys; }
    };

    // The root counts fifths from C, not semitones: 1 is G, 2 is D, 3 is A and -2 is Bb. The
    // position is in quarters, so its time in seconds depends on the tempo map.
    ContentKeySignature key (int root, bool minor, double quarter)
    {
        ContentKeySignature k;
        k.root = root;
        const int major[] = { 0, 2, 4, 5, 7, 9, 11 };
        const int aeolian[] = { 0, 2, 3, 5, 7, 8, 10 };
        // The conditional yields an array the loop can walk only because both have seven elements.
        // Arrays of different lengths would decay to pointers and not compile here.
        for (int i : (minor ? aeolian : major))
            k.intervals[i] = 1;
        k.position = quarter;
        return k;
    }

    class SongDataModelAraTest : public AraRecordingFixture
    {
    protected:
        // Tempo entries are pairs of seconds and quarters, so { 0, 0 }, { 2, 4 } means four
        // quarters in two seconds, or 120 bpm. The host owns the context that is returned.
        ARAMusicalContext* makeContext (std::vector<ContentTempoEntry> tempo, std::vector<ContentBarSignature> bars = {},
                                        std::vector<ContentKeySignature> keys = {})
        {
            ARAMusicalContext* c = nullptr;
            host->edit ([&] { c = host->createMusicalContext ({ "Song" }); });
            // An empty list is not set at all, which leaves that content unavailable; the fallback
            // test depends on this.
            if (! tempo.empty()) host->setTempoEntries (c, std::move (tempo));
            if (! bars.empty()) host->setBarSignatures (c, std::move (bars));
            if (! keys.empty()) host->setKeySignatures (c, std::move (keys));
            return c;
        }

        void TearDown() override
        {
            // The model refers to the host's context, so it has to go before the base class tears
            // the host down. Left to the member's destructor, it would outlive that step.
            model.reset();
            AraRecordingFixture::TearDown();
        }

        std::unique_ptr<SongDataModelAra> model = std::make_unique<SongDataModelAra>();
    };
}

TEST_F (SongDataModelAraTest, BeforeAContextIsSelectedTimesStayAndConversionsAnswerZero)
{
    auto& m = *model;
    EXPECT_EQ (m.SnapTime (1.26, 8, 0), 1.26f) << "snapping leaves the time where it is";
    EXPECT_EQ (m.SnapTime (3.7, 9, 0), 3.7f);
    EXPECT_EQ (m.TimeToBeats (5.0), 0.0);
    EXPECT_EQ (m.BeatsToTime (5.0), 0.0);
    // Without a context the grid falls back to 120 bpm, where an eighth lasts 0.25 s.
    EXPECT_EQ (m.GetGridStepAt (1.0, 8), 0.25f);
    EXPECT_EQ (m.GetBarRange (1.0, 2.0), std::make_pair (1.0, 2.0));
    // Starts with one element so that the empty result proves GetBeats clears the list it is
    // given.
    std::vector<BeatInfo> beats { BeatInfo {} };
    m.GetBeats (0, 10, false, false, beats);
    EXPECT_TRUE (beats.empty());
    EXPECT_EQ (m.GetKeySegmentAt (3)->key, "C");
    EXPECT_EQ (m.GetMusicalContext(), nullptr);
}

TEST_F (SongDataModelAraTest, SelectingTheSameContextTwiceDoesNothingTheSecondTime)
{
    auto* c = makeContext ({ { 0, 0 }, { 2, 4 } });
    Counter n;
    model->addListener (&n);
    model->selectMusicalContext (c);
    // The unchanged map pointer shows that the second selection built no new map, which the
    // listener count alone would not prove.
    auto* map = model->tempoMap.get();
    model->selectMusicalContext (c);
    EXPECT_EQ (n.songData, 1);
    EXPECT_EQ (model->tempoMap.get(), map);
    model->removeListener (&n);
}

TEST_F (SongDataModelAraTest, TheCachedTempoMapClampsInsideAndExtrapolatesAtTheEnds)
{
    auto* c = makeContext ({ { 0, 0 }, { 2, 4 } });
    model->selectMusicalContext (c);
    ASSERT_EQ (model->tempoMap->segments.size(), 2u);
    EXPECT_DOUBLE_EQ (model->tempoMap->segments[1].startSeconds, 2.0);
    EXPECT_DOUBLE_EQ (model->tempoMap->segments[1].startBeat, 4.0);
    // The last entry has no successor to measure a tempo against, so it takes the 120 bpm of the
    // stretch before it. That is why 3 s gives 4 + 1 * 2 = 6 beats.
    EXPECT_DOUBLE_EQ (model->tempoMap->segments[1].bpm, 120.0);
    EXPECT_DOUBLE_EQ (model->timeToBeatsHook (3.0), 6.0);
    // With two segments, a time before the first entry is held at that entry's beat.
    EXPECT_DOUBLE_EQ (model->timeToBeatsHook (-1.0), 0.0);
    EXPECT_DOUBLE_EQ (model->beatsToTimeHook (6.0), 3.0);
    // Eighths at 120 bpm lie 0.25 s apart, so 1.26 s snaps back to 1.25 s.
    EXPECT_FLOAT_EQ (model->SnapTime (1.26, 8, 0), 1.25f);
    EXPECT_DOUBLE_EQ (model->TimeToBeats (3.0), 6.0);
    EXPECT_DOUBLE_EQ (model->BeatsToTime (6.0), 3.0);

    AraTempoMap single;
    single.segments = { { 0.0, 0.0, 120.0 } };
    // A map with a single segment extends backwards as well: one second before its start at two
    // beats a second is -2.
    EXPECT_DOUBLE_EQ (single.timeToBeats (-1.0), -2.0);
}

TEST_F (SongDataModelAraTest, TempoEntriesUnderAMicrosecondApartAreSkipped)
{
    // The first two entries are half a microsecond apart, and the later one is kept. One quarter
    // then takes 0.9999995 s, slightly faster than 60 bpm, hence the tolerance on the first tempo.
    auto* c = makeContext ({ { 0.0, 0 }, { 0.0000005, 0 }, { 1.0, 1 }, { 2.0, 3 } });
    model->selectMusicalContext (c);
    const auto& s = model->tempoMap->segments;
    ASSERT_EQ (s.size(), 3u);
    EXPECT_DOUBLE_EQ (s[0].startSeconds, 0.0000005);
    EXPECT_NEAR (s[0].bpm, 60.0, 1e-3);
    EXPECT_DOUBLE_EQ (s[1].bpm, 120.0);
    EXPECT_DOUBLE_EQ (s[2].bpm, 120.0) << "the last entry keeps the tempo before it";
}

TEST_F (SongDataModelAraTest, TempoEntriesThatAreNotNumbersAreSkipped)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The entries with a NaN time and an infinite quarter drop out, which leaves (0, 0), (1, 2),
    // (2, 2) and (3, 4).
    auto* c = makeContext ({ { 0.0, 0 }, { nan, 1 }, { 1.0, 2 }, { 1.5, inf }, { 2.0, 2 }, { 3.0, 4 } });
    model->selectMusicalContext (c);
    const auto& s = model->tempoMap->segments;
    ASSERT_EQ (s.size(), 4u);
    EXPECT_DOUBLE_EQ (s[0].bpm, 120.0);
    EXPECT_LT (s[1].bpm, 1e-3) << "quarters standing still from 1 s to 2 s";
    for (const auto& seg : s)
        EXPECT_TRUE (std::isfinite (seg.bpm) && std::isfinite (seg.startBeat) && std::isfinite (seg.startSeconds));
    EXPECT_NEAR (model->TimeToBeats (3.0), 4.0, 1e-6);
    // Quarter 3 lies halfway up the last ramp, from quarter 2 at 2 s to quarter 4 at 3 s, which
    // gives 2.5 s.
    EXPECT_NEAR (model->BeatsToTime (3.0), 2.5, 1e-6);
}

TEST_F (SongDataModelAraTest, BeatsOfThreeFourAtOneHundredTwenty)
{
    auto* c = makeContext ({ { 0, 0 }, { 1, 2 } }, { { 3, 4, 0.0 } });
    model->selectMusicalContext (c);

    std::vector<BeatInfo> beats;
    // A beat lasts 0.5 s and a bar 1.5 s, so the range takes in the first beat of bar 2 at 1.5 s
    // and stops before the beat at 2 s.
    model->GetBeats (0, 1.6, false, false, beats);
    ASSERT_EQ (beats.size(), 4u);
    const int expectedBeat[] = { 1, 2, 3, 1 }, expectedBar[] = { 1, 1, 1, 2 };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (beats[i].beat, expectedBeat[i]);
        EXPECT_EQ (beats[i].bar, expectedBar[i]);
        EXPECT_DOUBLE_EQ (beats[i].time, 0.5 * static_cast<double> (i));
        EXPECT_EQ (beats[i].beatsPerBar, 3);
    }
    // Passes the filled list again; the two bar starts replace the four beats instead of following
    // them.
    model->GetBeats (0, 1.6, true, false, beats);
    ASSERT_EQ (beats.size(), 2u);
    EXPECT_DOUBLE_EQ (beats[1].time, 1.5);

    EXPECT_FLOAT_EQ (model->GetGridStepAt (0.7, 8), 0.25f); // 1.5 s bar, 6 eighths
    EXPECT_FLOAT_EQ (model->GetGridStepAt (0.7, 14), 0.25f); // 6 lines whatever the metre
    EXPECT_EQ (model->GetBarRange (0.7, 1.5), std::make_pair (0.0, 3.0)) << "a `to` on a bar start counts that bar";
    EXPECT_EQ (model->GetBarRange (0.7, 1.4), std::make_pair (0.0, 1.5));
}

TEST_F (SongDataModelAraTest, KeySignaturesBecomeKeySegmentsWithFlatSpelling)
{
    auto* c = makeContext ({ { 0, 0 }, { 1, 2 } }, {}, { key (3, true, 0.0), key (2, true, 8.0), key (-2, false, 16.0) });
    Counter n;
    model->addListener (&n);
    model->selectMusicalContext (c);
    EXPECT_EQ (n.keys, 1);
    ASSERT_EQ (model->keySegments.size(), 3u);

    struct Row { double at; const char* key; const char* scale; int flats; };
    // At 120 bpm the keys at quarters 0, 8 and 16 begin at 0, 4 and 8 s. The row at 4.0 shows that
    // a boundary belongs to the key that starts there, and the row at -1.0 that the first key also
    // covers the time before it. The last column is a flag, not a count: Bb major has two flats
    // but expects 1.
    for (const auto& r : { Row { 0.5, "Am", "Am", 0 }, Row { 4.0, "Dm", "Dm", 1 }, Row { 9.0, "Bb", "Bb", 1 }, Row { -1.0, "Am", "Am", 0 } })
    {
        const auto* seg = model->GetKeySegmentAt (r.at);
        EXPECT_EQ (seg->key, r.key) << r.at;
        EXPECT_EQ (seg->scale, r.scale) << r.at;
        EXPECT_EQ (seg->useFlats, r.flats) << r.at;
    }
    EXPECT_DOUBLE_EQ (model->keySegments[1].position, 4.0);
    model->removeListener (&n);
}

TEST_F (SongDataModelAraTest, ContentUpdatesRebuildOnlyTheAffectedScopes)
{
    auto* c = makeContext ({ { 0, 0 }, { 1, 2 } }, {}, { key (1, false, 0.0) });
    model->selectMusicalContext (c);
    // Added after the selection, so the counts cover the updates alone.
    Counter n;
    model->addListener (&n);

    // Both changes are on the host before either update is announced. The key is still G after the
    // first update, which shows that the model left the new key unread because the flag said
    // harmony had not changed.
    host->setTempoEntries (c, { { 0, 0 }, { 1, 1 } });
    host->setKeySignatures (c, { key (2, false, 0.0) });
    host->edit ([&] { host->updateMusicalContextContent (c, kContentUpdateHarmonicScopeRemainsUnchanged); });
    EXPECT_DOUBLE_EQ (model->tempoMap->segments[0].bpm, 60.0);
    EXPECT_EQ (model->GetKeySegmentAt (0)->key, "G") << "keys untouched by a tempo-only update";
    EXPECT_EQ (n.keys, 0);
    EXPECT_EQ (n.songData, 0);

    host->edit ([&] { host->updateMusicalContextContent (c, kContentUpdateTimingScopeRemainsUnchanged); });
    EXPECT_EQ (model->GetKeySegmentAt (0)->key, "D");
    EXPECT_EQ (n.keys, 1);
    model->removeListener (&n);
}

TEST_F (SongDataModelAraTest, ADestroyedContextIsDeselectedAndTheLastTempoMapStays)
{
    auto* c = makeContext ({ { 0, 0 }, { 1, 2 } });
    model->selectMusicalContext (c);
    host->edit ([&] { host->destroyMusicalContext (c); });
    EXPECT_EQ (model->GetMusicalContext(), nullptr);
    ASSERT_NE (model->tempoMap, nullptr);
    EXPECT_EQ (model->tempoMap->context, nullptr) << "the map pointed at the destroyed context";
    // The conversion needs a live context and answers zero without one, while snapping works from
    // the cached map. Compare the first test, where there was no map yet and 1.26 stayed as it
    // was.
    EXPECT_EQ (model->TimeToBeats (1.0), 0.0);
    EXPECT_FLOAT_EQ (model->SnapTime (1.26, 8, 0), 1.25f) << "the quantiser keeps the last map";
}

TEST_F (SongDataModelAraTest, UnavailableContentFallsBack)
{
    auto* c = makeContext ({});
    model->selectMusicalContext (c);
    // With no tempo content the map is a single segment at 120 bpm, not an empty one.
    ASSERT_EQ (model->tempoMap->segments.size(), 1u);
    EXPECT_DOUBLE_EQ (model->tempoMap->segments[0].bpm, 120.0);
    EXPECT_EQ (model->GetGridStepAt (1.0, 8), 0.25f);
    EXPECT_EQ (model->GetBarRange (1.0, 2.0), std::make_pair (1.0, 2.0));
    std::vector<BeatInfo> beats;
    model->GetBeats (0, 4, false, false, beats);
    EXPECT_TRUE (beats.empty());
    EXPECT_EQ (model->GetKeySegmentAt (0)->key, "C");
    // Every reader opened while probing for content must be closed again, even when the content
    // was not there.
    EXPECT_EQ (host->getOpenHostContentReaderCount(), 0);
}

TEST_F (SongDataModelAraTest, BarSignaturesOutOfRangeCountAsATransportsMetreDoes)
{
    constexpr int32 intMax = std::numeric_limits<int32>::max();
    struct Beat
    {
        int bar, beat, beatsPerBar;
    };
    struct Case
    {
        const char* name;
        ContentBarSignature signature;
        std::vector<Beat> beats; // at 0, 0.5, 1.0 and 1.5 s (120 bpm)
    };
    const std::vector<Beat> threeFour { { 1, 1, 3 }, { 1, 2, 3 }, { 1, 3, 3 }, { 2, 1, 3 } };
    const std::vector<Beat> fourFour { { 1, 1, 4 }, { 1, 2, 4 }, { 1, 3, 4 }, { 1, 4, 4 } };
    // A denominator that cannot be used counts as 4 and leaves the numerator alone, so 3 over 0
    // behaves as 3/4. A numerator outside its range also counts as 4. The power of two above 2^30
    // + 1 is 2^31, which does not fit an int32, and 256 is one more than a byte holds.
    const Case cases[] = {
        { "a denominator of 2^31 - 1", { 3, intMax, 0.0 }, threeFour },
        { "a denominator just above 2^30", { 3, 1073741825, 0.0 }, threeFour },
        { "a denominator of 0", { 3, 0, 0.0 }, threeFour },
        { "a numerator of 0", { 0, 4, 0.0 }, fourFour },
        { "a numerator beyond a MIDI byte", { 256, 4, 0.0 }, fourFour },
        { "a negative numerator", { -3, 4, 0.0 }, fourFour },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        model->selectMusicalContext (makeContext ({ { 0, 0 }, { 1, 2 } }, { c.signature }));
        std::vector<BeatInfo> beats;
        model->GetBeats (0, 1.6, false, false, beats);
        // Stops the case here on a wrong count, since the loop below indexes the expected beats by
        // the same number.
        ASSERT_EQ (beats.size(), c.beats.size());
        for (size_t i = 0; i < beats.size(); ++i)
        {
            EXPECT_EQ (beats[i].bar, c.beats[i].bar) << i;
            EXPECT_EQ (beats[i].beat, c.beats[i].beat) << i;
            EXPECT_EQ (beats[i].beatsPerBar, c.beats[i].beatsPerBar) << i;
            EXPECT_DOUBLE_EQ (beats[i].time, 0.5 * static_cast<double> (i));
        }
    }
    model->selectMusicalContext (nullptr);
}

TEST_F (SongDataModelAraTest, BarsADayIntoTheSongKeepTheirNumbers)
{
    // One-quarter bars at 120 bpm once the denominator of 2^30 counts as 4: the bar at 100,000 s is bar 200,001.
    model->selectMusicalContext (makeContext ({ { 0, 0 }, { 1, 2 } }, { { 1, 1 << 30, 0.0 } }));
    std::vector<BeatInfo> beats;
    // Two quarters a second put 200,000 one-quarter bars before this point. The range then holds
    // the bars at 0, 0.5 and 1.0 s after it.
    model->GetBeats (1.0e5, 1.0e5 + 1.2, false, false, beats);
    ASSERT_EQ (beats.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (beats[(size_t) i].bar, 200001 + i);
        EXPECT_EQ (beats[(size_t) i].beat, 1);
        EXPECT_DOUBLE_EQ (beats[(size_t) i].time, 1.0e5 + 0.5 * i);
    }
    // Bars last 0.5 s here, so the range grows back to the start of the bar holding +0.2 and on to
    // the end of the one holding +0.7.
    EXPECT_EQ (model->GetBarRange (1.0e5 + 0.2, 1.0e5 + 0.7), std::make_pair (1.0e5, 1.0e5 + 1.0));
    EXPECT_FLOAT_EQ (model->GetGridStepAt (1.0e5, 8), 0.5f / 2);
}

TEST_F (SongDataModelAraTest, WildTempoMapsGiveTheRulerOnlyBeatsInsideTheRangeAskedFor)
{
    struct Case
    {
        const char* name;
        std::vector<ContentTempoEntry> tempo;
    };
    const Case cases[] = {
        { "a billion quarters in a nanosecond", { { 0, 0 }, { 1e-9, 1e9 } } },
        { "a quarter in a billion seconds", { { 0, 0 }, { 1e9, 1 } } },
        { "quarters running backwards", { { 0, 4 }, { 2, 0 }, { 4, 4 } } },
        { "quarters standing still", { { 0, 0 }, { 2, 0 }, { 4, 0 } } },
        { "entries beyond any project", { { -1e300, 0 }, { 0, 1e300 }, { 1, 2 }, { 2, 4 } } },
        { "a ramp from a billion quarters below zero", { { 0, -1e9 }, { 1e-3, 1e9 } } },
        { "a quarter's smallest part in a billion seconds", { { 0, 0 }, { 1e9, 1e-300 } } },
    };
    struct Range
    {
        double from, to;
    };

    for (const auto& c : cases)
        for (const auto range : { Range { 0.0, 10.0 }, Range { -1.0e5, 1.0e5 }, Range { 1.0e5 - 1.0, 1.0e5 } })
        {
            SCOPED_TRACE (std::string (c.name) + " from " + std::to_string (range.from) + " to " + std::to_string (range.to));
            model->selectMusicalContext (makeContext (c.tempo, { { 7, 255, 0.0 } }));
            // Whole bars widen the range to the bars around it, wherever the tempo map puts them.
            for (const bool wholeBars : { false, true })
                for (const bool barsOnly : { false, true })
                {
                    SCOPED_TRACE (std::string (wholeBars ? "whole bars" : "the range") + (barsOnly ? ", bars only" : ""));
                    std::vector<BeatInfo> beats;
                    // These maps can place an enormous number of beats in or around the range, so
                    // the call runs under the hang guard.
                    testsupport::runOrEndHungTest ("GetBeats", [&] { model->GetBeats (range.from, range.to, barsOnly, wholeBars, beats); });
                    EXPECT_LE (beats.size(), 1000001u);
                    for (const auto& b : beats)
                    {
                        ASSERT_TRUE (std::isfinite (b.time));
                        // The range is checked only without whole bars, because the widened range
                        // may reach far outside it. The slack of a microsecond allows for rounding
                        // in the conversions.
                        if (! wholeBars)
                        {
                            ASSERT_GE (b.time, range.from - 1.0e-6);
                            ASSERT_LE (b.time, range.to + 1.0e-6);
                        }
                        ASSERT_EQ (b.beatsPerBar, 7);
                        ASSERT_GE (b.beat, 1);
                        ASSERT_LE (b.beat, 7);
                        // Bar numbers start at 1 for index 0, so indices from -maxBarIndex to
                        // maxBarIndex give numbers from -maxBarIndex + 1 to maxBarIndex + 1. That
                        // explains the uneven limits.
                        ASSERT_GT (b.bar, -BarSignaturesConverter::maxBarIndex);
                        ASSERT_LE (b.bar, BarSignaturesConverter::maxBarIndex + 1);
                    }
                }
            const auto step = model->GetGridStepAt (range.from, 8);
            // A caller that adds the step repeatedly would never move on with a step of zero.
            EXPECT_TRUE (std::isfinite (step) && step > 0.0f) << step;
        }
    model->selectMusicalContext (nullptr);
}

TEST_F (SongDataModelAraTest, TheRulerWalksOnlyTheBeatsInViewWhereverTheTempoMapPutsTheRest)
{
    // From 0 s to 10 s the map runs quarters 4 down to 0; before them it puts a billion quarters about a billion
    // seconds out. The view from 0 s to 10 s once walked a million of those on every paint, and drew none.
    model->selectMusicalContext (makeContext ({ { 1.0e9, -1.0e9 }, { 10.0, 0.0 }, { 0.0, 4.0 } }, { { 4, 4, 0.0 } }));
    struct Expected
    {
        double time;
        int bar, beat;
    };
    // Listed in quarter order, so the times run backwards: quarter q lies at 10 - 2.5 * q seconds.
    // Quarter 4 opens bar 2 at 0 s.
    const Expected expected[] = { { 10.0, 1, 1 }, { 7.5, 1, 2 }, { 5.0, 1, 3 }, { 2.5, 1, 4 }, { 0.0, 2, 1 } };

    std::vector<BeatInfo> beats;
    // As many queries as the ruler and the bar lines make in a minute of scrolling.
    testsupport::runOrEndHungTest ("GetBeats", [&]
                                   {
                                       for (int paint = 0; paint < 3600; ++paint)
                                           model->GetBeats (0.0, 10.0, false, false, beats);
                                   });
    ASSERT_EQ (beats.size(), std::size (expected));
    for (size_t i = 0; i < beats.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_DOUBLE_EQ (beats[i].time, expected[i].time);
        EXPECT_EQ (beats[i].bar, expected[i].bar);
        EXPECT_EQ (beats[i].beat, expected[i].beat);
    }

    model->GetBeats (0.0, 10.0, true, false, beats);
    ASSERT_EQ (beats.size(), 2u);
    EXPECT_DOUBLE_EQ (beats[0].time, 10.0);
    EXPECT_DOUBLE_EQ (beats[1].time, 0.0);
    model->selectMusicalContext (nullptr);
}

TEST_F (SongDataModelAraTest, EveryBarLineOfALongViewComesAndTheBeatsBetweenAreThinnedToFit)
{
    // The ruler once walked 16,384 beats from the view's start and drew no bar line past them.
    struct Case
    {
        const char* name;
        int32 numerator, denominator;
        double bpm, seconds;
        int bars;
    };
    // A bar of 12/16 lasts 1.5 s, so 2400 s holds 1600 bars plus the line at the end. A bar of 7/8
    // at 180 bpm lasts 7/6 s, which gives 2571 whole bars and the line at 0. In full, each case
    // has more than 16,384 beats (19,201, 18,001 and 21,601), so some must be left out.
    const Case cases[] = {
        { "12/16 at 120 bpm, 40 minutes", 12, 16, 120.0, 2400.0, 1601 },
        { "7/8 at 180 bpm, 50 minutes", 7, 8, 180.0, 3000.0, 2572 },
        { "4/4 at 120 bpm, 3 hours", 4, 4, 120.0, 10800.0, 5401 },
    };
    for (const auto& c : cases)
    {
        // Placing as many quarters as the bpm value at 60 s gives exactly that tempo.
        model->selectMusicalContext (makeContext ({ { 0, 0 }, { 60.0, c.bpm } }, { { c.numerator, c.denominator, 0.0 } }));
        const double beatSeconds = 60.0 / c.bpm * 4.0 / c.denominator, barSeconds = beatSeconds * c.numerator;
        for (const bool barsOnly : { false, true })
        {
            SCOPED_TRACE (std::string (c.name) + (barsOnly ? ", bars only" : ""));
            std::vector<BeatInfo> beats;
            model->GetBeats (0.0, c.seconds, barsOnly, false, beats);
            EXPECT_LE (beats.size(), 16384u);
            int bar = 0, between = 0;
            for (const auto& b : beats)
            {
                ASSERT_EQ (b.beatsPerBar, c.numerator);
                const double beatNumber = b.time / beatSeconds;
                // Thinning may skip beats but must not move them, so each time left has to fall on
                // a whole beat.
                ASSERT_NEAR (beatNumber, std::round (beatNumber), 1e-6) << b.time;
                if (b.beat != 1)
                {
                    ++between;
                    // Beat numbers restart in each bar: in 12/16 the beat at 1.625 s has index 13,
                    // and 13 % 12 + 1 is 2.
                    ASSERT_EQ (b.beat, static_cast<int> (std::llround (beatNumber)) % c.numerator + 1) << b.time;
                    continue;
                }
                // The counter holds the bar lines seen so far, so a missing, repeated or misplaced
                // line fails at once instead of only changing the total.
                ASSERT_EQ (b.bar, bar + 1) << b.time;
                ASSERT_NEAR (b.time, bar * barSeconds, 1e-6);
                ++bar;
            }
            EXPECT_EQ (bar, c.bars);
            if (barsOnly)
                EXPECT_EQ (between, 0);
            else
                EXPECT_GE (between, c.bars - 1) << "beats between the bar lines, every so many";
        }
    }
    model->selectMusicalContext (nullptr);
}

TEST_F (SongDataModelAraTest, AStretchOfTheTempoMapWithNoDurationGivesOneBeatAndTheBeatsAfterItAllCome)
{
    // Quarters up to 1,000 (or a hundred million) at one instant, then 200 quarters in 100 s: those once lost every beat
    // to the 16,384 the walk spent at 0 s.
    struct Case
    {
        const char* name;
        std::vector<ContentTempoEntry> tempo;
    };
    // Both maps go on at 0.5 s a quarter after the jump. The jump ends on a multiple of four
    // quarters, so a bar line falls there and the next one comes 2 s later. 1.0e-310 is below the
    // smallest normal double, so dividing by that duration can overflow.
    const Case cases[] = {
        { "the first two entries at one time", { { 0.0, 0.0 }, { 0.0, 1000.0 }, { 100.0, 1200.0 } } },
        { "a hundred million quarters in a denormal time", { { 0.0, 0.0 }, { 1.0e-310, 1.0e8 }, { 100.0, 1.0e8 + 200.0 } } },
    };
    for (const auto& c : cases)
    {
        model->selectMusicalContext (makeContext (c.tempo, { { 4, 4, 0.0 } }));
        for (const bool barsOnly : { false, true })
        {
            SCOPED_TRACE (std::string (c.name) + (barsOnly ? ", bars only" : ""));
            std::vector<BeatInfo> beats;
            model->GetBeats (0.0, 100.0, barsOnly, false, beats);
            int atZero = 0;
            std::vector<double> after;
            for (const auto& b : beats)
            {
                // Anything within a microsecond of zero counts as part of the jump, however many
                // quarters it spans.
                if (b.time <= 1.0e-6)
                    ++atZero;
                else
                    after.push_back (b.time);
                ASSERT_TRUE (! barsOnly || b.beat == 1);
            }
            EXPECT_LE (atZero, 1);
            const double step = barsOnly ? 2.0 : 0.5;
            // Over 100 s this gives 200 beats, or 50 bar lines, counted without the one at zero.
            ASSERT_EQ (after.size(), static_cast<size_t> (100.0 / step));
            for (size_t i = 0; i < after.size(); ++i)
                ASSERT_NEAR (after[i], step * static_cast<double> (i + 1), 1e-6);
        }
    }
    model->selectMusicalContext (nullptr);
}
