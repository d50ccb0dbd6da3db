#pragma once

#include "Model/NoteEvent.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

/**
    The notes of one layer, kept sorted in start order (`notes`) and in end order (`notesByEnd`).

    Changes to a published list happen on the message thread under `spinLock`. The audio thread only
    ever calls tryLock() once and skips its work when the lock is busy. The lock is not re-entrant.
*/
struct NoteEventList
{
    NoteEventList() = default;
    ~NoteEventList();

    std::vector<std::unique_ptr<NoteEvent>> notes;   ///< owned, start order
    std::vector<NoteEvent*> notesByEnd;              ///< same notes, end order
    std::atomic<int> spinLock { 0 };                  ///< 0 free, 1 held
    std::atomic<uint32_t> modifiedStamp { 0 };       ///< millisecond counter at the last change
    float longestNote = 0.0f;                        ///< upper bound of every note's length, seconds

    //==============================================================================
    /** Start order: start time, then lower note, then later end first, then address. */
    static bool startOrderLess (const NoteEvent* a, const NoteEvent* b) noexcept;
    /** End order: end time, then lower note, then address. */
    static bool endOrderLess (const NoteEvent* a, const NoteEvent* b) noexcept;

    //==============================================================================
    void lock() noexcept;
    /** One attempt; true when the caller now holds the lock (and must call unlock()). */
    bool tryLock() noexcept;
    void unlock() noexcept;

    //==============================================================================
    /** Locks. Inserts into both orders and returns the position in `notes`. */
    uint32_t insert (std::unique_ptr<NoteEvent> note);
    /** Locks. Removes that very object; empty when null or not in the list. */
    std::unique_ptr<NoteEvent> extract (const NoteEvent* note);
    /** Locks. Removes the note at `index` of `notes`; throws std::out_of_range for a bad index. */
    std::unique_ptr<NoteEvent> extractAt (int index);
    /** Locks. Start-order lower bound of `note` in `notes`, or -1 when that is the end. */
    int indexOf (const NoteEvent* note);

    /** Rebuilds `notesByEnd` from `notes`, recomputes `longestNote`, stamps; `notes` keeps its order. */
    void rebuildNoteIndex();
    void rebuildNoteIndexLocked();
    /** Rebuilds `notesByEnd` from `notes` and re-sorts both orders; recomputes `longestNote`, stamps. */
    void sort();
    void sortLocked();

    /** Index of the first note that can overlap a window starting at `t0` (message-thread readers). */
    size_t firstPossiblyOverlapping (float t0) const noexcept;

    /** Where playback from `seconds` resumes: the index in `notes` of the first note starting at or after
        `seconds`, and the index in `notesByEnd` of the first note ending at or after it (each the list's size
        when there is none). The caller holds the lock. Never allocates. */
    std::pair<int, int> findPlaybackIndices (float seconds) const noexcept;

    /** Marks the list changed; for edits in place that leave both orders as they are (a velocity). */
    void stamp() noexcept;

private:
    void recomputeLongest() noexcept;
    void rebuildEndOrderFromNotes();

    NoteEventList (const NoteEventList&) = delete;
    NoteEventList& operator= (const NoteEventList&) = delete;
};

/** Holds a list's spin lock for a scope (message-thread writers only). */
class ScopedNoteListLock
{
public:
    explicit ScopedNoteListLock (NoteEventList& l) noexcept : list (l) { list.lock(); }
    ~ScopedNoteListLock() { list.unlock(); }

private:
    NoteEventList& list;
    ScopedNoteListLock (const ScopedNoteListLock&) = delete;
    ScopedNoteListLock& operator= (const ScopedNoteListLock&) = delete;
};
