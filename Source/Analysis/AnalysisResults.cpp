/*
 * Splits an analysis's notes between a shown and a hidden list by one test: overlap with the
 * timeline window and enough confidence. A threshold change re-sorts both lists through that test,
 * and a single new note goes through it on its way in. Hidden notes are kept, so they can come
 * back later.
 */
#include "Analysis/AnalysisResults.h"

#include <cmath>

namespace
{
    // Moves every note matching pred from `from` to the end of `to`, keeping their order.
    template <typename Pred>
    void moveNotes (std::vector<std::unique_ptr<NoteEvent>>& from, std::vector<std::unique_ptr<NoteEvent>>& to, Pred pred)
    {
        // `keep` trails `it` and marks the next slot to fill: from A B C with B matching, A C stay
        // and B goes to `to`. Before the first match both point at the same slot, and a unique_ptr
        // moved onto itself keeps its note.
        auto keep = from.begin();
        for (auto it = from.begin(); it != from.end(); ++it)
        {
            if (pred (**it))
                to.push_back (std::move (*it));
            else
                *keep++ = std::move (*it);
        }
        from.erase (keep, from.end());
    }
}

bool AAudioToPitch::OutputResults::windowHolds (double regionStart, double regionEnd, double offset,
                                                const NoteEvent& n) noexcept
{
    // Both comparisons are strict: with a window from 2.0 and offset 1.5, a note ending at 0.5
    // lands on 2.0 and is out.
    return regionStart < offset + static_cast<double> (n.endTime) && regionEnd > offset + static_cast<double> (n.startTime);
}

bool AAudioToPitch::OutputResults::shows (const NoteEvent& n) const noexcept
{
    // A threshold that is no number (a damaged state) hides nothing.
    return ! (n.confidence < threshold) && windowHolds (regionStart, regionEnd, playbackOffset(), n);
}

bool AAudioToPitch::OutputResults::UpdateVisibleNotes()
{
    if (notes == nullptr)
        return false;

    if (hiddenNotes == nullptr)
        hiddenNotes = std::make_shared<NoteEventList>();

    ScopedNoteListLock hold (*notes);
    ScopedNoteListLock holdHidden (*hiddenNotes);
    // Notes on their way out wait here, so the second pass tests only those hidden before.
    std::vector<std::unique_ptr<NoteEvent>> leaving;
    moveNotes (notes->notes, leaving, [this] (const NoteEvent& n) { return ! shows (n); });
    moveNotes (hiddenNotes->notes, notes->notes, [this] (const NoteEvent& n) { return shows (n); });
    for (auto& n : leaving)
        hiddenNotes->notes.push_back (std::move (n));

    // Returning notes were appended at the end, so order is restored while the lock is held.
    notes->sortLocked();
    return true;
}

int32_t AAudioToPitch::OutputResults::placeNote (std::unique_ptr<NoteEvent> note)
{
    if (notes == nullptr || note == nullptr)
        return -1;
    if (shows (*note))
        return (int32_t) notes->insert (std::move (note));
    if (hiddenNotes == nullptr)
        hiddenNotes = std::make_shared<NoteEventList>();
    ScopedNoteListLock hold (*hiddenNotes);
    hiddenNotes->notes.push_back (std::move (note));   // the hidden notes keep no order
    return -1;
}

bool AAudioToPitch::OutputResults::SetThreshold (float newThreshold)
{
    // NaN equals nothing, itself included, so it needs its own test.
    if (notes == nullptr || newThreshold == threshold || std::isnan (newThreshold))
        return false;

    const auto shownBefore = notes->notes.size();
    threshold = newThreshold;
    UpdateVisibleNotes();
    return notes->notes.size() != shownBefore;
}
