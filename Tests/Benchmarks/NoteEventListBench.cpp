/*
 * Measures edits and lookups on a list of 100,000 random notes. The list owns its notes in start
 * order and keeps a second sequence of raw pointers ordered by end time, so a change to a note's
 * times needs either a re-sort or an extract and insert around it. Except for the one-by-one
 * insertion, the benchmarks fill their list once, before the timed loop. Each generator has a
 * fixed seed, which makes the data repeatable.
 */
#include "Model/NoteEventList.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
    constexpr int noteCount = 100000;

    // The generator is taken by reference, so successive calls continue one sequence. Starts lie
    // within an hour, and the length is added to the start, so a note never ends before it begins.
    std::unique_ptr<NoteEvent> randomNote (std::mt19937& rng)
    {
        std::uniform_real_distribution<float> start (0.0f, 3600.0f), length (0.05f, 4.0f);
        std::uniform_int_distribution<int> pitch (21, 108);
        auto n = std::make_unique<NoteEvent>();
        n->startTime = start (rng);
        n->endTime = n->startTime + length (rng);
        n->note = pitch (rng);
        return n;
    }

    void fill (NoteEventList& list, std::mt19937& rng)
    {
        // Appends to the vector directly and sorts once, which avoids 100,000 ordered inserts.
        // Until that sort has run, neither order can be relied on.
        list.notes.reserve (noteCount);
        for (int i = 0; i < noteCount; ++i)
            list.notes.push_back (randomNote (rng));
        list.sort();
    }
}

// Inserting 100,000 notes one by one into both orders.
static void NoteEventList_Insert100k (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        // Seeded anew in each iteration, so every pass inserts the same notes in the same order.
        std::mt19937 rng (1);
        std::vector<std::unique_ptr<NoteEvent>> pending;
        pending.reserve (noteCount);
        for (int i = 0; i < noteCount; ++i)
            pending.push_back (randomNote (rng));
        NoteEventList list;
        state.ResumeTiming();
        for (auto& n : pending)
            benchmark::DoNotOptimize (list.insert (std::move (n)));
    }
    state.SetItemsProcessed (state.iterations() * noteCount);
}
BENCHMARK (NoteEventList_Insert100k)->Unit (benchmark::kMillisecond);

// One insert into a list of 100,000 notes.
static void NoteEventList_InsertOneInto100k (benchmark::State& state)
{
    std::mt19937 rng (2);
    NoteEventList list;
    fill (list, rng);
    for (auto _ : state)
    {
        auto pos = list.insert (randomNote (rng));
        state.PauseTiming();
        // The position returned by insert is still valid because nothing else has changed the
        // list. Taking the note out again, untimed, keeps the size at 100,000.
        list.extractAt (static_cast<int> (pos));
        state.ResumeTiming();
    }
}
BENCHMARK (NoteEventList_InsertOneInto100k)->Unit (benchmark::kMicrosecond);

// Removing one note (by object) from a list of 100,000 notes.
static void NoteEventList_RemoveFrom100k (benchmark::State& state)
{
    std::mt19937 rng (3);
    NoteEventList list;
    fill (list, rng);
    for (auto _ : state)
    {
        // Only the pointer is handed to extract, so the list has to locate the note itself; the
        // index used for picking it is not passed on.
        auto* victim = list.notes[rng() % list.notes.size()].get();
        auto owned = list.extract (victim);
        state.PauseTiming();
        list.insert (std::move (owned));
        state.ResumeTiming();
    }
}
BENCHMARK (NoteEventList_RemoveFrom100k)->Unit (benchmark::kMicrosecond);

// Moving one note (extract, change, insert) in a list of 100,000 notes.
static void NoteEventList_MoveIn100k (benchmark::State& state)
{
    std::mt19937 rng (4);
    std::uniform_real_distribution<float> shift (-10.0f, 10.0f);
    NoteEventList list;
    fill (list, rng);
    for (auto _ : state)
    {
        // The note leaves the list before its times change, because both orders depend on them.
        // The insert then places it by its new times, which may be negative: a start of 3 s
        // shifted by -10 s becomes -7 s.
        auto owned = list.extract (list.notes[rng() % list.notes.size()].get());
        const float d = shift (rng);
        owned->startTime += d;
        owned->endTime += d;
        benchmark::DoNotOptimize (list.insert (std::move (owned)));
    }
}
BENCHMARK (NoteEventList_MoveIn100k)->Unit (benchmark::kMicrosecond);

// Moving 1,000 notes in place under one lock with a single re-sort of 100,000 notes.
static void NoteEventList_BulkMove1kOf100k (benchmark::State& state)
{
    std::mt19937 rng (5);
    NoteEventList list;
    fill (list, rng);
    for (auto _ : state)
    {
        // Held for the whole batch, so the in-place edits, which leave the list out of order, and
        // the sort that repairs it form one step for other users of the lock. That is why the sort
        // variant for a lock already held is called.
        ScopedNoteListLock hold (list);
        for (int i = 0; i < 1000; ++i)
        {
            // Picks may repeat, and a note picked twice moves by 1.0 s.
            auto& n = *list.notes[rng() % list.notes.size()];
            n.startTime += 0.5f;
            n.endTime += 0.5f;
        }
        list.sortLocked();
    }
}
BENCHMARK (NoteEventList_BulkMove1kOf100k)->Unit (benchmark::kMillisecond);

// Finding the notes that overlap a 10-second window among 100,000 notes.
static void NoteEventList_RangeQuery100k (benchmark::State& state)
{
    std::mt19937 rng (6);
    std::uniform_real_distribution<float> at (0.0f, 3590.0f);
    NoteEventList list;
    fill (list, rng);
    size_t found = 0;
    for (auto _ : state)
    {
        const float t0 = at (rng), t1 = t0 + 10.0f;
        // Start order allows the scan to stop at the first note that starts after the window. The
        // end test drops notes that are already over: for a window from 100 s to 110 s, a note
        // from 98 s to 101 s counts and one from 97 s to 99 s does not.
        for (auto i = list.firstPossiblyOverlapping (t0); i < list.notes.size() && list.notes[i]->startTime <= t1; ++i)
            if (list.notes[i]->endTime > t0)
                ++found;
    }
    benchmark::DoNotOptimize (found);
}
BENCHMARK (NoteEventList_RangeQuery100k)->Unit (benchmark::kMicrosecond);

// The audio thread's read: one try of the lock and a binary search for the next note-on and note-off.
static void NoteEventList_AudioThreadLookup100k (benchmark::State& state)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> at (0.0f, 3600.0f);
    NoteEventList list;
    fill (list, rng);
    for (auto _ : state)
    {
        const float t = at (rng);
        // A failed try skips the lookup instead of waiting, and unlock is reached only after a
        // successful one.
        if (list.tryLock())
        {
            // Finds the first note starting at or after t: with starts 4.9 and 5.0 and t = 5.0 it
            // is the second. The search relies on start order, just as the next one relies on end
            // order.
            auto on = std::lower_bound (list.notes.begin(), list.notes.end(), t,
                                        [] (const std::unique_ptr<NoteEvent>& n, float v) { return n->startTime < v; });
            auto off = std::lower_bound (list.notesByEnd.begin(), list.notesByEnd.end(), t,
                                         [] (const NoteEvent* n, float v) { return n->endTime < v; });
            benchmark::DoNotOptimize (on);
            benchmark::DoNotOptimize (off);
            list.unlock();
        }
    }
}
BENCHMARK (NoteEventList_AudioThreadLookup100k)->Unit (benchmark::kNanosecond);
