#include "Analysis/AnalysisResults.h"

#include <cmath>

namespace
{
    using Results = AAudioToPitch::OutputResults;

    bool insideWindow (const Results& r, double offset, const NoteEvent& n) noexcept
    {
        return r.regionStart < offset + static_cast<double> (n.endTime)
            && r.regionEnd > offset + static_cast<double> (n.startTime);
    }

    // Moves every note matching pred from `from` to the end of `to`, keeping their order.
    template <typename Pred>
    void moveNotes (std::vector<std::unique_ptr<NoteEvent>>& from, std::vector<std::unique_ptr<NoteEvent>>& to, Pred pred)
    {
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

bool AAudioToPitch::OutputResults::UpdateVisibleNotes()
{
    if (notes == nullptr)
        return false;

    if (hiddenNotes == nullptr)
        hiddenNotes = std::make_shared<NoteEventList>();

    ScopedNoteListLock hold (*notes);
    const double offset = playbackOffset();

    moveNotes (notes->notes, hiddenNotes->notes,
               [&] (const NoteEvent& n) { return ! insideWindow (*this, offset, n); });
    moveNotes (hiddenNotes->notes, notes->notes,
               [&] (const NoteEvent& n) { return n.confidence >= threshold && insideWindow (*this, offset, n); });

    notes->sortLocked();
    return true;
}

bool AAudioToPitch::OutputResults::SetThreshold (float newThreshold)
{
    if (notes == nullptr || newThreshold == threshold || std::isnan (newThreshold))
        return false;

    if (hiddenNotes == nullptr)
        hiddenNotes = std::make_shared<NoteEventList>();

    ScopedNoteListLock hold (*notes);
    const auto shownBefore = notes->notes.size();

    if (newThreshold > threshold)
    {
        moveNotes (notes->notes, hiddenNotes->notes,
                   [&] (const NoteEvent& n) { return n.confidence < newThreshold; });
        notes->rebuildNoteIndexLocked();
    }
    else
    {
        moveNotes (hiddenNotes->notes, notes->notes,
                   [&] (const NoteEvent& n) { return n.confidence >= newThreshold; });
        notes->sortLocked();
    }

    threshold = newThreshold;
    return notes->notes.size() != shownBefore;
}
