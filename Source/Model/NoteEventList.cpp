/*
 * Keeps one layer's notes searchable by start and by end time through binary search, which works
 * only while both orders match the notes' current fields. insert, extract and extractAt change the
 * two vectors together under the spin lock; after notes are edited in place, sort redoes both
 * orders, while rebuildNoteIndex leaves the order of notes alone and redoes the end order. Changes
 * renew the stamp. The methods ending in Locked and the two searches by time take no lock
 * themselves.
 */
#include "Model/NoteEventList.h"

#include "Core/SpinFlag.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace
{
    // std::less orders pointers to unrelated objects, which a plain < does not guarantee; the
    // tie-break needs that total order.
    bool addressLess (const NoteEvent* a, const NoteEvent* b) noexcept
    {
        return std::less<const NoteEvent*>() (a, b);
    }

    // Two overloads: one for searching the owning vector with a raw pointer, one for sorting it.
    struct StartLess
    {
        bool operator() (const std::unique_ptr<NoteEvent>& a, const NoteEvent* b) const noexcept
        {
            return NoteEventList::startOrderLess (a.get(), b);
        }
        bool operator() (const std::unique_ptr<NoteEvent>& a, const std::unique_ptr<NoteEvent>& b) const noexcept
        {
            return NoteEventList::startOrderLess (a.get(), b.get());
        }
    };

    // Makes room before anything is inserted, so the insert itself cannot fail for lack of memory.
    // A full vector of capacity 16 grows to 32.
    template <typename Vec>
    void growForOneMore (Vec& v)
    {
        if (v.size() == v.capacity())
            v.reserve (std::max<size_t> (16, v.capacity() * 2));
    }

    // Releases the lock on every exit, exceptions included.
    struct LockHold
    {
        explicit LockHold (NoteEventList& l) noexcept : list (l) { list.lock(); }
        ~LockHold() { list.unlock(); }
        NoteEventList& list;
    };
}

NoteEventList::~NoteEventList()
{
    notesByEnd.clear();
    notesByEnd.shrink_to_fit();
    for (auto& n : notes)
        n.reset();
}

// Two notes 60 starting at 1.0 s: the one ending at 2.0 precedes the one ending at 1.5. A NaN time
// would count as a tie with everything and break the consistent order that sorting and searching
// need.
bool NoteEventList::startOrderLess (const NoteEvent* a, const NoteEvent* b) noexcept
{
    if (a->startTime < b->startTime) return true;
    if (a->startTime > b->startTime) return false;
    if (a->note != b->note) return a->note < b->note;
    if (a->endTime > b->endTime) return true;
    if (a->endTime < b->endTime) return false;
    return addressLess (a, b);
}

bool NoteEventList::endOrderLess (const NoteEvent* a, const NoteEvent* b) noexcept
{
    if (a->endTime < b->endTime) return true;
    if (a->endTime > b->endTime) return false;
    if (a->note != b->note) return a->note < b->note;
    return addressLess (a, b);
}

void NoteEventList::lock() noexcept
{
    spinflag::acquire (spinLock);
}

bool NoteEventList::tryLock() noexcept
{
    return spinflag::tryAcquire (spinLock);
}

void NoteEventList::unlock() noexcept
{
    spinflag::release (spinLock);
}

void NoteEventList::stamp() noexcept
{
    // The clock, but always a new value: two edits within one millisecond must still look like two edits
    // to a player that compares stamps.
    const auto previous = modifiedStamp.load (std::memory_order_relaxed);
    const auto now = juce::Time::getMillisecondCounter();
    // With the previous stamp at 500 and the clock still at 500 this stores 501; a clock that has
    // wrapped round also just counts on by one.
    modifiedStamp.store (now > previous ? now : previous + 1, std::memory_order_release);
}

void NoteEventList::recomputeLongest() noexcept
{
    float longest = 0.0f;
    for (auto& n : notes)
    {
        const float len = n->endTime - n->startTime;
        if (len > longest) // NaN and negative lengths never raise it
            longest = len;
    }
    longestNote = longest;
}

// Leaves notesByEnd in start order; callers must sort it before any search.
void NoteEventList::rebuildEndOrderFromNotes()
{
    notesByEnd.clear();
    notesByEnd.reserve (notes.size());
    for (auto& n : notes)
        notesByEnd.push_back (n.get());
}

// The note must not be null. If reserving throws, longestNote may already be raised, which is
// harmless for an upper bound.
uint32_t NoteEventList::insert (std::unique_ptr<NoteEvent> note)
{
    LockHold hold (*this);
    stamp();

    const float len = note->endTime - note->startTime;
    if (len > longestNote)
        longestNote = len;

    // Reserve both first so a failed allocation leaves both orders untouched.
    growForOneMore (notes);
    growForOneMore (notesByEnd);

    // Kept because the move below empties note, while the end order still needs the address.
    auto* raw = note.get();
    auto pos = std::lower_bound (notes.begin(), notes.end(), raw, StartLess());
    const auto index = static_cast<size_t> (pos - notes.begin());
    auto endPos = std::lower_bound (notesByEnd.begin(), notesByEnd.end(), raw, &NoteEventList::endOrderLess);
    notes.insert (pos, std::move (note));
    notesByEnd.insert (endPos, raw);
    return static_cast<uint32_t> (index);
}

std::unique_ptr<NoteEvent> NoteEventList::extract (const NoteEvent* note)
{
    LockHold hold (*this);
    if (note == nullptr)
        return {};

    // Searches by the note's present fields, so it must be a live object unchanged since the last
    // sort; the address tie-break then leads to that exact object.
    auto pos = std::lower_bound (notes.begin(), notes.end(), note, StartLess());
    if (pos == notes.end() || pos->get() != note)
        return {};

    stamp();
    auto endPos = std::lower_bound (notesByEnd.begin(), notesByEnd.end(), note, &NoteEventList::endOrderLess);
    // Should the end order not lead to the note, a linear pass removes it, so no dangling pointer
    // stays behind.
    if (endPos != notesByEnd.end() && *endPos == note)
        notesByEnd.erase (endPos);
    else
        notesByEnd.erase (std::remove (notesByEnd.begin(), notesByEnd.end(), note), notesByEnd.end());

    // Taken out before the erase, which would otherwise destroy the note. longestNote stays as it
    // is and remains a valid bound.
    auto owned = std::move (*pos);
    notes.erase (pos);
    return owned;
}

std::unique_ptr<NoteEvent> NoteEventList::extractAt (int index)
{
    LockHold hold (*this);
    stamp();
    // A negative index turns into a huge one, -1 into 4294967295, so the single size check catches
    // it too.
    const auto i = static_cast<size_t> (static_cast<unsigned int> (index));
    if (i >= notes.size())
        throw std::out_of_range ("NoteEventList::extractAt: index out of range");

    auto owned = std::move (notes[i]);
    auto* raw = owned.get();
    auto endPos = std::lower_bound (notesByEnd.begin(), notesByEnd.end(), raw, &NoteEventList::endOrderLess);
    if (endPos != notesByEnd.end() && *endPos == raw)
        notesByEnd.erase (endPos);
    else
        notesByEnd.erase (std::remove (notesByEnd.begin(), notesByEnd.end(), raw), notesByEnd.end());
    notes.erase (notes.begin() + static_cast<std::ptrdiff_t> (i));
    return owned;
}

int NoteEventList::indexOf (const NoteEvent* note)
{
    LockHold hold (*this);
    if (note == nullptr)
        return -1;
    // The hit is not compared with note: for a note outside the list this gives the index of the
    // first one ordered after it.
    auto pos = std::lower_bound (notes.begin(), notes.end(), note, StartLess());
    if (pos == notes.end())
        return -1;
    return static_cast<int> (pos - notes.begin());
}

void NoteEventList::rebuildNoteIndex()
{
    LockHold hold (*this);
    rebuildNoteIndexLocked();
}

// For callers already holding the lock, since taking it twice would spin forever.
void NoteEventList::rebuildNoteIndexLocked()
{
    rebuildEndOrderFromNotes();
    std::sort (notesByEnd.begin(), notesByEnd.end(), &NoteEventList::endOrderLess);
    recomputeLongest();
    stamp();
}

void NoteEventList::sort()
{
    LockHold hold (*this);
    sortLocked();
}

void NoteEventList::sortLocked()
{
    // Gathered before notes is sorted, which is fine: sorting moves the owning pointers, not the
    // notes they point to.
    rebuildEndOrderFromNotes();
    std::sort (notes.begin(), notes.end(), StartLess());
    std::sort (notesByEnd.begin(), notesByEnd.end(), &NoteEventList::endOrderLess);
    recomputeLongest();
    stamp();
}

size_t NoteEventList::firstPossiblyOverlapping (float t0) const noexcept
{
    // With longestNote 3 and t0 10 the search starts at 7: a note starting at 6.5 ends by 9.5.
    // Notes after the index may still end before t0, so callers check each one.
    const float from = t0 - longestNote;
    auto pos = std::lower_bound (notes.begin(), notes.end(), from,
                                 [] (const std::unique_ptr<NoteEvent>& n, float t) { return n->startTime < t; });
    return static_cast<size_t> (pos - notes.begin());
}

std::pair<int, int> NoteEventList::findPlaybackIndices (float seconds) const noexcept
{
    // For notes 0 to 2 s and 1 to 4 s, resuming at 1.5 gives 2 and 0: no start is left and both
    // ends are still to come.
    auto on = std::lower_bound (notes.begin(), notes.end(), seconds,
                                [] (const std::unique_ptr<NoteEvent>& n, float t) { return n->startTime < t; });
    auto off = std::lower_bound (notesByEnd.begin(), notesByEnd.end(), seconds,
                                 [] (const NoteEvent* n, float t) { return n->endTime < t; });
    return { static_cast<int> (on - notes.begin()), static_cast<int> (off - notesByEnd.begin()) };
}
