#include "NoteEditor/NoteUndoActions.h"

#include "NoteEditor/NoteAxis.h"

#include <algorithm>
#include <unordered_set>

int clampMovedNoteNumber (int noteNumber) noexcept
{
    return juce::jlimit (NoteAxis::lowestPitch, NoteAxis::highestPitch, noteNumber);
}

NoteLayerRef::NoteLayerRef (NoteLayer* layer) : token (layer != nullptr ? layer->getLifeToken() : std::weak_ptr<NoteLayer*>())
{
}

NoteLayer* NoteLayerRef::showing (const std::shared_ptr<NoteEventList>& list) const
{
    const auto alive = token.lock();
    if (alive == nullptr || *alive == nullptr || (*alive)->getNotes() != list)
        return nullptr;
    return *alive;
}

namespace
{
/** Whether the list holds that very note, found by address alone: a note that left the list (and may be gone
    with the results that held it since) is never read. */
bool holdsNote (const NoteEventList& list, const NoteEvent* note)
{
    return std::any_of (list.notes.begin(), list.notes.end(), [note] (const auto& n) { return n.get() == note; });
}

/** The model's hidden notes beside the layer's shown list (none when the layer shows another list). */
std::shared_ptr<NoteEventList> hiddenBeside (NoteLayer* layer, const std::shared_ptr<NoteEventList>& shown)
{
    return layer != nullptr && layer->getNotes() == shown ? layer->getHiddenNotes() : nullptr;
}

/** Runs change on the note where it lies: in the shown list (both orders kept) or among the hidden notes. False
    when neither holds it. */
template <typename Change>
bool changeWhereItLies (NoteEventList& shown, NoteEventList* hidden, NoteEvent* note, Change&& change)
{
    if (note == nullptr)
        return false;
    if (holdsNote (shown, note))
    {
        auto owned = shown.extract (note);
        if (owned == nullptr)
            return false;
        change (*owned);
        shown.insert (std::move (owned));
        return true;
    }
    if (hidden == nullptr)
        return false;
    ScopedNoteListLock lock (*hidden);
    if (! holdsNote (*hidden, note))
        return false;
    change (*note);
    return true;
}

void setPlace (NoteEvent& n, const NotePlace& place) noexcept
{
    n.startTime = place.start;
    n.endTime = place.end;
    n.note = place.noteNumber;
}

NotePlace placeOf (const NoteEvent& n) noexcept
{
    return { n.startTime, n.endTime, n.note };
}

/** Takes that very note out of the shown list or the hidden notes, first out of the selection (noting whether it
    was selected while replaying); empty when neither holds it. */
std::unique_ptr<NoteEvent> takeOut (NoteLayer* layer, NoteEventList& shown, NoteEventList* hidden, NoteEvent* note,
                                    bool& wasSelected, bool& wasHidden)
{
    if (note == nullptr)
        return {};
    if (holdsNote (shown, note))
    {
        // A note that leaves the list never stays selected (the history may free it later).
        if (layer != nullptr)
        {
            const bool selected = layer->findInSelection (note) >= 0;
            if (layer->isReplaying())
                wasSelected = selected;
            if (selected)
                layer->deselectNote (note, false);
        }
        wasHidden = false;
        return shown.extract (note);
    }
    if (hidden == nullptr)
        return {};
    ScopedNoteListLock lock (*hidden);
    auto found = std::find_if (hidden->notes.begin(), hidden->notes.end(), [note] (const auto& n) { return n.get() == note; });
    if (found == hidden->notes.end())
        return {};
    auto owned = std::move (*found);
    hidden->notes.erase (found);
    wasSelected = false;
    wasHidden = true;
    return owned;
}

/** The results that own the shown list, while they still do. */
std::weak_ptr<AAudioToPitch::OutputResults> ownerOf (NoteLayer* layer, const std::shared_ptr<NoteEventList>& shown)
{
    if (layer == nullptr || layer->getNotes() != shown)
        return {};
    return layer->getResults();
}

/** The owner's hidden notes while it owns the shown list, else those the action was made with. */
NoteEventList* hiddenOf (const std::weak_ptr<AAudioToPitch::OutputResults>& owner, const NoteEventList& shown,
                         const std::shared_ptr<NoteEventList>& hidden)
{
    if (auto results = owner.lock(); results != nullptr && results->notes.get() == &shown && results->hiddenNotes != nullptr)
        return results->hiddenNotes.get();
    return hidden.get();
}

/** Puts a note back: where the results that own the list place it, or, without them, where it was taken from.
    Its position in the shown list, -1 among the hidden notes. */
int32_t putBack (const std::weak_ptr<AAudioToPitch::OutputResults>& owner, NoteEventList& shown, NoteEventList* hidden,
                 std::unique_ptr<NoteEvent> note, bool intoHidden)
{
    if (auto results = owner.lock(); results != nullptr && results->notes.get() == &shown)
        return results->placeNote (std::move (note));
    if (intoHidden && hidden != nullptr)
    {
        ScopedNoteListLock lock (*hidden);
        hidden->notes.push_back (std::move (note));   // the hidden notes keep no order
        return -1;
    }
    return (int32_t) shown.insert (std::move (note));
}
} // namespace

//==============================================================================
NoteLayer::AddNoteEventAction::AddNoteEventAction (NoteLayer* l, std::shared_ptr<NoteEventList> list,
                                                   std::unique_ptr<NoteEvent> n)
    : layer (l), notes (std::move (list)), hidden (hiddenBeside (l, notes)), owner (ownerOf (l, notes)),
      note (std::move (n))
{
}

bool NoteLayer::AddNoteEventAction::perform()
{
    if (note == nullptr)
        return true;
    note->confidence = 1.0f;
    placed = note.get();
    index = putBack (owner, *notes, hidden.get(), std::move (note), wasHidden);
    if (auto* l = layer.showing (notes))
    {
        if (l->isReplaying() && wasSelected && index >= 0)
            l->reselect (placed);
        l->repaintEditor();
    }
    return true;
}

bool NoteLayer::AddNoteEventAction::undo()
{
    auto* l = layer.showing (notes);
    if (auto taken = takeOut (l, *notes, hiddenOf (owner, *notes, hidden), placed, wasSelected, wasHidden))
    {
        note = std::move (taken);
        if (l != nullptr)
            l->repaintEditor();
    }
    return true;
}

//==============================================================================
NoteLayer::RemoveNoteEventAction::RemoveNoteEventAction (NoteLayer* l, std::shared_ptr<NoteEventList> list,
                                                         int32_t i, bool selected)
    : layer (l), notes (std::move (list)), hidden (hiddenBeside (l, notes)), owner (ownerOf (l, notes)),
      wasSelected (selected)
{
    if (notes != nullptr && i >= 0 && (size_t) i < notes->notes.size())
        target = notes->notes[(size_t) i].get();
}

bool NoteLayer::RemoveNoteEventAction::perform()
{
    auto* l = layer.showing (notes);
    if (auto taken = takeOut (l, *notes, hiddenOf (owner, *notes, hidden), target, wasSelected, wasHidden))
    {
        note = std::move (taken);
        if (l != nullptr)
            l->repaintEditor();
    }
    return true;
}

bool NoteLayer::RemoveNoteEventAction::undo()
{
    if (note == nullptr)
        return true;
    auto* raw = note.get();
    const auto index = putBack (owner, *notes, hidden.get(), std::move (note), wasHidden);
    if (auto* l = layer.showing (notes))
    {
        if (l->isReplaying() && wasSelected && index >= 0)
            l->reselect (raw);
        l->repaintEditor();
    }
    return true;
}

//==============================================================================
NoteLayer::MoveNoteEventAction::MoveNoteEventAction (NoteLayer* l, std::shared_ptr<NoteEventList> list, NoteEvent* n,
                                                     float newStart, float newEnd, float newNoteNumber)
    : layer (l), notes (std::move (list)), hidden (hiddenBeside (l, notes)),
      after { newStart, newEnd, clampMovedNoteNumber ((int32_t) newNoteNumber) }, note (n)
{
    if (note != nullptr)
    {
        before = placeOf (*note);
        if (l != nullptr && l->isDrumMode())
            after.end = note->endTime - note->startTime + newStart;
    }
}

bool NoteLayer::MoveNoteEventAction::apply (const NotePlace& place)
{
    if (! changeWhereItLies (*notes, hidden.get(), note, [&place] (NoteEvent& n) { setPlace (n, place); }))
        return true;
    // Found by address: the note's start, by which the selection is ordered, has just changed.
    if (auto* l = layer.showing (notes))
    {
        l->replaceInSelection (note);
        l->repaintEditor();
    }
    return true;
}

//==============================================================================
NoteLayer::MoveNoteEventsAction::MoveNoteEventsAction (NoteLayer* l, std::shared_ptr<NoteEventList> list,
                                                       std::vector<Entry> e)
    : layer (l), notes (std::move (list)), hidden (hiddenBeside (l, notes))
{
    entries.reserve (e.size());
    for (auto& entry : e)
        if (entry.note != nullptr)
            entries.push_back ({ entry.note, placeOf (*entry.note),
                                 { entry.start, entry.end, clampMovedNoteNumber (entry.noteNumber) } });
}

bool NoteLayer::MoveNoteEventsAction::apply (bool forward)
{
    std::vector<const Step*> elsewhere;
    {
        ScopedNoteListLock lock (*notes);
        std::unordered_set<const NoteEvent*> held;
        held.reserve (notes->notes.size());
        for (auto& n : notes->notes)
            held.insert (n.get());
        for (auto& step : entries)
        {
            if (held.count (step.note) == 0)
                elsewhere.push_back (&step);
            else
                setPlace (*step.note, forward ? step.after : step.before);
        }
        notes->sortLocked();
    }
    if (! elsewhere.empty() && hidden != nullptr)
    {
        ScopedNoteListLock lock (*hidden);
        for (auto* step : elsewhere)
            if (holdsNote (*hidden, step->note))
                setPlace (*step->note, forward ? step->after : step->before);
    }
    if (auto* l = layer.showing (notes))
    {
        l->sortSelection();
        l->repaintEditor();
    }
    return true;
}

//==============================================================================
NoteLayer::ChangeNoteEventParam::ChangeNoteEventParam (NoteLayer* l, std::shared_ptr<NoteEventList> list,
                                                       NoteEvent* n, int32_t p, float v)
    : layer (l), notes (std::move (list)), hidden (hiddenBeside (l, notes)), note (n), parameter (p), after (v)
{
    if (note != nullptr && parameter == velocityParameter)
        before = note->velocity;
}

bool NoteLayer::ChangeNoteEventParam::apply (float value)
{
    if (parameter != velocityParameter || note == nullptr)
        return true;
    bool shown = false;
    {
        // The audio thread reads velocities while it holds the lock.
        ScopedNoteListLock lock (*notes);
        shown = holdsNote (*notes, note);
        if (shown)
        {
            note->velocity = value;
            notes->stamp();
        }
    }
    if (shown)
    {
        if (auto* l = layer.showing (notes))
            l->repaintEditor();
        return true;
    }
    if (hidden != nullptr)
    {
        ScopedNoteListLock lock (*hidden);
        if (holdsNote (*hidden, note))
            note->velocity = value;
    }
    return true;
}
