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

/** Takes that very note out of the list, first out of the selection while replaying; empty when it is not there. */
std::unique_ptr<NoteEvent> takeOut (NoteLayer* layer, NoteEventList& notes, NoteEvent* note, bool& wasSelected)
{
    if (note == nullptr || ! holdsNote (notes, note))
        return {};
    if (layer != nullptr && layer->isReplaying())
    {
        wasSelected = layer->findInSelection (note) >= 0;
        if (wasSelected)
            layer->deselectNote (note, false);
    }
    return notes.extract (note);
}
} // namespace

//==============================================================================
NoteLayer::AddNoteEventAction::AddNoteEventAction (NoteLayer* l, std::shared_ptr<NoteEventList> list,
                                                   std::unique_ptr<NoteEvent> n)
    : layer (l), notes (std::move (list)), note (std::move (n))
{
}

bool NoteLayer::AddNoteEventAction::perform()
{
    if (note == nullptr)
        return true;
    note->confidence = 1.0f;
    placed = note.get();
    index = (int32_t) notes->insert (std::move (note));
    if (auto* l = layer.showing (notes); l != nullptr && l->isReplaying() && wasSelected)
        l->reselect (placed);
    return true;
}

bool NoteLayer::AddNoteEventAction::undo()
{
    if (auto taken = takeOut (layer.showing (notes), *notes, placed, wasSelected))
        note = std::move (taken);
    return true;
}

//==============================================================================
NoteLayer::RemoveNoteEventAction::RemoveNoteEventAction (NoteLayer* l, std::shared_ptr<NoteEventList> list,
                                                         int32_t i, bool selected)
    : layer (l), notes (std::move (list)), wasSelected (selected)
{
    if (notes != nullptr && i >= 0 && (size_t) i < notes->notes.size())
        target = notes->notes[(size_t) i].get();
}

bool NoteLayer::RemoveNoteEventAction::perform()
{
    if (auto taken = takeOut (layer.showing (notes), *notes, target, wasSelected))
        note = std::move (taken);
    return true;
}

bool NoteLayer::RemoveNoteEventAction::undo()
{
    if (note == nullptr)
        return true;
    auto* raw = note.get();
    notes->insert (std::move (note));
    if (auto* l = layer.showing (notes); l != nullptr && l->isReplaying() && wasSelected)
        l->reselect (raw);
    return true;
}

//==============================================================================
NoteLayer::MoveNoteEventAction::MoveNoteEventAction (NoteLayer* l, std::shared_ptr<NoteEventList> list, NoteEvent* n,
                                                     float newStart, float newEnd, float newNoteNumber)
    : layer (l), notes (std::move (list)), start (newStart), end (newEnd),
      noteNumber (clampMovedNoteNumber ((int32_t) newNoteNumber)), note (n)
{
    if (l != nullptr && l->isDrumMode() && note != nullptr)
        end = note->endTime - note->startTime + newStart;
}

bool NoteLayer::MoveNoteEventAction::perform()
{
    if (! holdsNote (*notes, note))
        return true;
    auto owned = notes->extract (note);
    if (owned == nullptr)
        return true;

    std::swap (owned->startTime, start);
    std::swap (owned->endTime, end);
    std::swap (owned->note, noteNumber);
    notes->insert (std::move (owned));

    if (auto* l = layer.showing (notes); l != nullptr && l->isReplaying() && l->findInSelection (note) >= 0)
        l->sortSelection();
    return true;
}

//==============================================================================
NoteLayer::MoveNoteEventsAction::MoveNoteEventsAction (NoteLayer* l, std::shared_ptr<NoteEventList> list,
                                                       std::vector<Entry> e)
    : layer (l), notes (std::move (list)), entries (std::move (e))
{
    for (auto& entry : entries)
        entry.noteNumber = clampMovedNoteNumber (entry.noteNumber);
}

bool NoteLayer::MoveNoteEventsAction::perform()
{
    {
        ScopedNoteListLock lock (*notes);
        std::unordered_set<const NoteEvent*> held;
        held.reserve (notes->notes.size());
        for (auto& n : notes->notes)
            held.insert (n.get());
        for (auto& entry : entries)
        {
            if (held.count (entry.note) == 0)
                continue;
            std::swap (entry.note->startTime, entry.start);
            std::swap (entry.note->endTime, entry.end);
            std::swap (entry.note->note, entry.noteNumber);
        }
        notes->sortLocked();
    }
    if (auto* l = layer.showing (notes))
        l->sortSelection();
    return true;
}

//==============================================================================
NoteLayer::ChangeNoteEventParam::ChangeNoteEventParam (std::shared_ptr<NoteEventList> list, NoteEvent* n,
                                                       int32_t p, float v)
    : notes (std::move (list)), note (n), parameter (p), value (v)
{
}

bool NoteLayer::ChangeNoteEventParam::perform()
{
    if (parameter == velocityParameter && note != nullptr)
    {
        // The audio thread reads velocities while it holds the lock.
        ScopedNoteListLock lock (*notes);
        if (holdsNote (*notes, note))
        {
            std::swap (note->velocity, value);
            notes->stamp();
        }
    }
    return true;
}
