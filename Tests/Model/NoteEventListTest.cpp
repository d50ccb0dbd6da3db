/*
 * Exercises a list that keeps two orders over the same notes: notes owns them sorted by start,
 * notesByEnd points at them sorted by end. The tests edit through insert, extract and extractAt,
 * or change notes directly and then call sort, sortLocked or rebuildNoteIndex to bring the derived
 * state back in line. expectConsistent is the shared check that both orders are sorted and hold
 * the same pointers. Other tests follow what the edits share: the spin lock, the modified stamp
 * and the longest note length.
 */
#include "Model/NoteEventList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>

namespace
{
    std::unique_ptr<NoteEvent> makeNote (float start, float end, int pitch)
    {
        auto n = std::make_unique<NoteEvent>();
        n->startTime = start;
        n->endTime = end;
        n->note = pitch;
        return n;
    }

    // Both orders sorted, same pointer set.
    void expectConsistent (const NoteEventList& list)
    {
        // A failed ASSERT leaves just this helper, not the calling test. Both loops start at 1 so
        // that an empty list does not underflow i - 1.
        ASSERT_EQ (list.notes.size(), list.notesByEnd.size());
        for (size_t i = 1; i < list.notes.size(); ++i)
            EXPECT_TRUE (NoteEventList::startOrderLess (list.notes[i - 1].get(), list.notes[i].get())) << "start order at " << i;
        for (size_t i = 1; i < list.notesByEnd.size(); ++i)
            EXPECT_TRUE (NoteEventList::endOrderLess (list.notesByEnd[i - 1], list.notesByEnd[i])) << "end order at " << i;

        // The two orders differ by design, so the pointers are sorted by address before comparing.
        // Vectors are used rather than sets so that a pointer listed twice also shows up.
        std::vector<const NoteEvent*> a, b;
        for (auto& n : list.notes) a.push_back (n.get());
        for (auto* n : list.notesByEnd) b.push_back (n);
        std::sort (a.begin(), a.end());
        std::sort (b.begin(), b.end());
        EXPECT_EQ (a, b);
    }
}

TEST (NoteEventList, ANewNoteAndANewListHaveTheirDefaults)
{
    NoteEvent n;
    EXPECT_EQ (n.startFrame, 0);
    EXPECT_EQ (n.note, 0);
    EXPECT_FLOAT_EQ (n.confidence, 1.0f);
    EXPECT_TRUE (n.extraBytes.empty());

    NoteEventList list;
    EXPECT_EQ (list.spinLock.load(), 0);
    EXPECT_EQ (list.modifiedStamp.load(), 0u);
    EXPECT_EQ (list.longestNote, 0.0f);
}

TEST (NoteEventList, AnEmptyListAnswersEveryOperationSafely)
{
    NoteEventList list;
    NoteEvent outsider;
    EXPECT_EQ (list.indexOf (&outsider), -1);
    EXPECT_EQ (list.extract (&outsider), nullptr);
    EXPECT_EQ (list.extract (nullptr), nullptr);
    EXPECT_EQ (list.modifiedStamp.load(), 0u) << "a failed extract must not stamp";

    EXPECT_THROW (list.extractAt (0), std::out_of_range);
    EXPECT_EQ (list.spinLock.load(), 0) << "the lock is released after the failure";
    EXPECT_NE (list.modifiedStamp.load(), 0u) << "extractAt stamps before it checks";

    list.sort();
    EXPECT_EQ (list.longestNote, 0.0f);
    // insert returns the index in start order, which is 0 for the first note.
    EXPECT_EQ (list.insert (makeNote (1, 2, 60)), 0u);
}

TEST (NoteEventList, ExtractAtRefusesMinusOneAndIndicesPastTheEnd)
{
    NoteEventList list;
    list.insert (makeNote (0, 1, 60));
    EXPECT_THROW (list.extractAt (-1), std::out_of_range);
    // With one note the valid index is 0, so 1 is the first index past the end.
    EXPECT_THROW (list.extractAt (1), std::out_of_range);
    EXPECT_EQ (list.notes.size(), 1u);
    EXPECT_EQ (list.spinLock.load(), 0);
}

// Ties on start go to the lower pitch, then to the later end. The three notes go in as 64 (1 to
// 2), 60 (1 to 2), 60 (1 to 3) and must come out in exactly the reverse order.
TEST (NoteEventList, NotesWithTheSameStartAreOrderedByPitchThenLongerFirst)
{
    NoteEventList list;
    list.insert (makeNote (1, 2, 64));
    list.insert (makeNote (1, 2, 60));
    list.insert (makeNote (1, 3, 60));

    ASSERT_EQ (list.notes.size(), 3u);
    EXPECT_EQ (list.notes[0]->note, 60);
    EXPECT_EQ (list.notes[0]->endTime, 3.0f);
    EXPECT_EQ (list.notes[1]->note, 60);
    EXPECT_EQ (list.notes[1]->endTime, 2.0f);
    EXPECT_EQ (list.notes[2]->note, 64);
    // The longer 60 is first by start and last by end.
    EXPECT_EQ (list.notesByEnd.back(), list.notes[0].get());
    expectConsistent (list);
}

// Start, pitch and end are equal here, so the address is the last tie-break. Without it a search
// could land on a twin and extract the wrong note.
TEST (NoteEventList, IdenticalNotesAreTellApartByAddress)
{
    NoteEventList list;
    std::vector<NoteEvent*> raw;
    for (int i = 0; i < 5; ++i)
    {
        auto n = makeNote (1, 2, 60);
        raw.push_back (n.get());
        list.insert (std::move (n));
    }
    expectConsistent (list);

    for (auto* r : raw)
    {
        const int idx = list.indexOf (r);
        ASSERT_GE (idx, 0);
        EXPECT_EQ (list.notes[static_cast<size_t> (idx)].get(), r);
    }

    auto out = list.extract (raw[2]);
    EXPECT_EQ (out.get(), raw[2]);
    EXPECT_EQ (list.notes.size(), 4u);
    for (auto& n : list.notes)
        EXPECT_NE (n.get(), raw[2]);
    expectConsistent (list);
}

TEST (NoteEventList, LongestNoteRisesOnInsertAndStaysUntilRebuilt)
{
    NoteEventList list;
    list.insert (makeNote (0, 1, 60));
    auto* longest = list.notes[0].get();
    list.insert (makeNote (0, 0.5f, 61));
    EXPECT_FLOAT_EQ (list.longestNote, 1.0f);

    // The returned owner is dropped at once, which destroys the note, so longest dangles from here
    // on.
    list.extract (longest);
    EXPECT_FLOAT_EQ (list.longestNote, 1.0f) << "removing never lowers it";
    // A value that is too high is still an upper bound, so it can stay until this call recomputes
    // it from the remaining note, 0.5 - 0 = 0.5.
    list.rebuildNoteIndex();
    EXPECT_FLOAT_EQ (list.longestNote, 0.5f);

    list.insert (makeNote (2, 1, 62)); // negative length
    // Neither the length 1 - 2 = -1 nor a NaN length may replace the 0.5, whether on insert or
    // when sort recomputes the value.
    list.insert (makeNote (std::numeric_limits<float>::quiet_NaN(), 1, 62));
    EXPECT_FLOAT_EQ (list.longestNote, 0.5f);
    list.sort();
    EXPECT_FLOAT_EQ (list.longestNote, 0.5f);
}

TEST (NoteEventList, SortingAppendedNotesGivesTheSameOrdersAsInserting)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> t (0.0f, 10.0f);
    std::uniform_int_distribution<int> p (58, 62);

    NoteEventList inserted, appended;
    for (int i = 0; i < 300; ++i)
    {
        // Starts land on quarters and lengths on halves, for example 3.14 gives round(12.56) / 4 =
        // 3.25. Such values are exact in float and repeat often, which forces the tie-breaks into
        // play.
        const float s = std::round (t (rng) * 4) / 4, len = std::round (t (rng)) / 2;
        const int pitch = p (rng);
        inserted.insert (makeNote (s, s + len, pitch));
        // Pushing straight into notes skips the end order and the longest length, so both are
        // stale until sort runs.
        appended.notes.push_back (makeNote (s, s + len, pitch));
    }
    appended.sort();
    expectConsistent (inserted);
    expectConsistent (appended);

    // Values are compared, not pointers, because the lists own different objects and the address
    // tie-break may order identical notes differently in each.
    for (size_t i = 0; i < inserted.notes.size(); ++i)
    {
        EXPECT_EQ (inserted.notes[i]->startTime, appended.notes[i]->startTime);
        EXPECT_EQ (inserted.notes[i]->note, appended.notes[i]->note);
        EXPECT_EQ (inserted.notes[i]->endTime, appended.notes[i]->endTime);
        EXPECT_EQ (inserted.notesByEnd[i]->endTime, appended.notesByEnd[i]->endTime);
    }
    EXPECT_EQ (inserted.longestNote, appended.longestNote);
}

TEST (NoteEventList, RebuildNoteIndexFixesOnlyTheEndOrder)
{
    NoteEventList list;
    list.notes.push_back (makeNote (3, 4, 60));
    list.notes.push_back (makeNote (1, 5, 60));
    // Only the derived data is rebuilt: the end order becomes 4, 5 and the longest length is 5 - 1
    // = 4, while the starts stay at 3, 1.
    list.rebuildNoteIndex();
    EXPECT_EQ (list.notes[0]->startTime, 3.0f) << "notes keep their order";
    ASSERT_EQ (list.notesByEnd.size(), 2u);
    EXPECT_EQ (list.notesByEnd[0]->endTime, 4.0f);
    EXPECT_FLOAT_EQ (list.longestNote, 4.0f);
}

TEST (NoteEventList, SortLockedAfterDirectSwapHoldsExactlyTheNewNotes)
{
    NoteEventList list;
    list.insert (makeNote (0, 1, 60));
    list.insert (makeNote (2, 3, 60));

    NoteEvent* added = nullptr;
    {
        ScopedNoteListLock hold (list);
        // This destroys the first note while notesByEnd still points at it. The lock has to stay
        // held until sortLocked has replaced that pointer.
        list.notes.erase (list.notes.begin());
        auto n = makeNote (1, 1.5f, 70);
        added = n.get();
        list.notes.push_back (std::move (n));
        // The lock is not reentrant, so code that already holds it uses sortLocked.
        list.sortLocked();
    }
    expectConsistent (list);
    EXPECT_NE (std::find (list.notesByEnd.begin(), list.notesByEnd.end(), added), list.notesByEnd.end());
}

TEST (NoteEventList, MovingManyNotesInPlaceUnderOneLockKeepsBothOrders)
{
    NoteEventList list;
    for (int i = 0; i < 20; ++i)
        list.insert (makeNote (static_cast<float> (i), static_cast<float> (i) + 1, 60 + i % 3));
    {
        ScopedNoteListLock hold (list);
        for (auto& n : list.notes)
        {
            // Starts 0 to 19 become 20 down to 1, which reverses the start order. Both orders are
            // wrong until sortLocked, so the lock covers the whole loop.
            n->startTime = 20 - n->startTime;
            n->endTime = n->startTime + 0.5f;
        }
        list.sortLocked();
    }
    expectConsistent (list);
}

TEST (NoteEventList, ANoteWithNaNStartIsPlacedByPitchEndAndAddress)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    NoteEvent a, b;
    a.startTime = nan;
    a.note = 60;
    b.startTime = 5;
    b.note = 61;
    // Comparisons with NaN are false both ways, so the start counts as a tie and pitch decides, 60
    // before 61.
    EXPECT_TRUE (NoteEventList::startOrderLess (&a, &b));
    EXPECT_FALSE (NoteEventList::startOrderLess (&b, &a));

    b.note = 60;
    a.endTime = 3;
    b.endTime = 2;
    EXPECT_TRUE (NoteEventList::startOrderLess (&a, &b)) << "the later end comes first";
}

TEST (NoteEventList, InsertAndExtractKeepBothOrdersUnderRandomEdits)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> t (0.0f, 20.0f);
    NoteEventList list;
    for (int step = 0; step < 2000; ++step)
    {
        // About two steps in three insert, so the list grows while removals keep hitting different
        // positions. An empty list has to insert, since the modulo by its size below would divide
        // by zero.
        if (list.notes.empty() || rng() % 3 != 0)
        {
            // Whole-number starts, ends in quarter steps and four pitches make ties frequent, and
            // a length of 0 can occur too.
            const float s = std::floor (t (rng));
            const auto pos = list.insert (makeNote (s, s + std::floor (t (rng)) / 4, 50 + static_cast<int> (rng() % 4)));
            ASSERT_LT (pos, list.notes.size());
        }
        else if (rng() % 2 == 0)
        {
            auto* victim = list.notes[rng() % list.notes.size()].get();
            // The extracted note dies at the end of the statement; only its address is compared.
            ASSERT_EQ (list.extract (victim).get(), victim);
        }
        else
        {
            const auto idx = static_cast<int> (rng() % list.notes.size());
            auto* victim = list.notes[static_cast<size_t> (idx)].get();
            ASSERT_EQ (list.extractAt (idx).get(), victim);
        }
    }
    expectConsistent (list);
    EXPECT_EQ (list.spinLock.load(), 0);
}

TEST (NoteEventList, TryLockFailsWhileTheLockIsHeldAndLeavesItHeld)
{
    NoteEventList list;
    ASSERT_TRUE (list.tryLock());
    EXPECT_FALSE (list.tryLock());
    // The failed attempt must leave the value at 1, otherwise it would release a lock that someone
    // else holds.
    EXPECT_EQ (list.spinLock.load(), 1);
    list.unlock();
    EXPECT_TRUE (list.tryLock());
    list.unlock();
}

TEST (NoteEventList, StampChangesOnEveryChangingOperation)
{
    NoteEventList list;
    list.insert (makeNote (0, 1, 60));
    const auto first = list.modifiedStamp.load();
    EXPECT_NE (first, 0u);

    NoteEvent outsider;
    // A planted value shows whether a call stamped or not, without depending on the clock.
    list.modifiedStamp = 1;
    list.extract (&outsider);
    EXPECT_EQ (list.modifiedStamp.load(), 1u) << "extract of a foreign note changes nothing";
    list.sort();
    EXPECT_NE (list.modifiedStamp.load(), 1u);
}

TEST (NoteEventList, IndexOfAForeignNoteIsWhereItWouldBeInserted)
{
    NoteEventList list;
    list.insert (makeNote (0, 1, 60));
    list.insert (makeNote (2, 3, 60));
    NoteEvent probe;
    probe.startTime = 1;
    probe.endTime = 2;
    probe.note = 60;
    // The probe's start of 1 falls between 0 and 2, so the answer is 1 although the probe is not
    // in the list. An index of 0 or more therefore does not prove membership; compare the pointer
    // as well. Past the last note the answer is -1.
    EXPECT_EQ (list.indexOf (&probe), 1);
    probe.startTime = 5;
    EXPECT_EQ (list.indexOf (&probe), -1);
}

TEST (NoteEventList, RangeQueryStartsEarlyEnoughForTheLongestNote)
{
    NoteEventList list;
    list.insert (makeNote (0, 10, 60)); // overlaps [5, 6]
    for (int i = 1; i < 10; ++i)
        list.insert (makeNote (static_cast<float> (i), static_cast<float> (i) + 0.5f, 62));
    // The longest note lasts 10, so a note sounding at 5 may have started as early as 5 - 10 = -5.
    // The search has to begin at index 0, even though the short notes from 1 to 4 have already
    // ended.
    EXPECT_EQ (list.firstPossiblyOverlapping (5.0f), 0u);
}

TEST (NoteEventList, AReaderThatOnlyTriesTheLockNeverSeesATornList)
{
    NoteEventList list;
    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 }, torn { 0 };

    std::thread reader ([&]
    {
        while (! done.load())
        {
            if (! list.tryLock())
                continue;
            const bool sameSize = list.notes.size() == list.notesByEnd.size();
            bool sorted = true;
            // Neighbours with equal starts are allowed here, since the writer creates many ties.
            for (size_t i = 1; i < list.notes.size(); ++i)
                sorted = sorted && list.notes[i - 1]->startTime <= list.notes[i]->startTime;
            for (size_t i = 1; i < list.notesByEnd.size(); ++i)
                sorted = sorted && list.notesByEnd[i - 1]->endTime <= list.notesByEnd[i]->endTime;
            list.unlock();
            ++reads;
            if (! sameSize || ! sorted)
                ++torn;
        }
    });

    std::mt19937 rng (3);
    for (int i = 0; i < 3000; ++i)
    {
        // This thread alone changes the list, so it may read notes here without the lock.
        if (list.notes.empty() || rng() % 3 != 0)
        {
            const float s = static_cast<float> (rng() % 100);
            list.insert (makeNote (s, s + static_cast<float> (rng() % 10), 60));
        }
        else
        {
            list.lock();
            auto* victim = list.notes[rng() % list.notes.size()].get();
            // Release before extract, which takes the lock itself and would otherwise spin
            // forever. The victim stays valid in between because no other thread removes notes.
            list.unlock();
            list.extract (victim);
        }
    }
    // Must be set before join, or the reader would loop forever.
    done = true;
    reader.join();
    EXPECT_EQ (torn.load(), 0);
    expectConsistent (list);
}

TEST (NoteEventList, PlaybackIndicesPointAtTheFirstNoteStartingAndTheFirstEndingAtOrAfterATime)
{
    NoteEventList list;
    list.insert (makeNote (1, 4, 60));
    list.insert (makeNote (2, 3, 61));
    list.insert (makeNote (5, 6, 62));

    struct Case
    {
        float seconds;
        int on, off;
    };
    // Starts are 1, 2, 5 and sorted ends are 3, 4, 6. At 3.5 the first start not before it is 5
    // (index 2) and the first such end is 4 (index 1). At exactly 3.0 the end at 3 still counts,
    // giving index 0. Past the last note both indices equal the list size, 3.
    const Case cases[] = {
        { 0.0f, 0, 0 }, { 1.0f, 0, 0 }, { 1.5f, 1, 0 }, { 3.0f, 2, 0 }, { 3.5f, 2, 1 }, { 4.0f, 2, 1 }, { 4.5f, 2, 2 },
        { 6.0f, 3, 2 }, { 7.0f, 3, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        EXPECT_EQ (list.findPlaybackIndices (c.seconds), std::make_pair (c.on, c.off));
    }
    // An empty list gives its size as well, 0 for both.
    EXPECT_EQ (NoteEventList().findPlaybackIndices (1.0f), std::make_pair (0, 0));
}

TEST (NoteEventList, EveryEditGivesANewStampEvenWithinOneMillisecond)
{
    // Stamps taken straight from the millisecond clock repeated within one millisecond, so a player that
    // had read the first stamp missed the second edit.
    NoteEventList list;
    auto previous = list.modifiedStamp.load();
    for (int i = 0; i < 200; ++i)
    {
        list.insert (makeNote (static_cast<float> (i), static_cast<float> (i + 1), 60));
        const auto now = list.modifiedStamp.load();
        // Strictly greater, not merely different: many of these quick inserts share a clock value,
        // so the stamp has to advance by itself.
        ASSERT_GT (now, previous) << "edit " << i;
        previous = now;
    }
}
