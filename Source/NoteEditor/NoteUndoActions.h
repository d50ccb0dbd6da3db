#pragma once

#include "NoteEditor/NoteLayer.h"

/** Note numbers that a move may give a note. */
int clampMovedNoteNumber (int noteNumber) noexcept;

/** The layer an action was made on, while it lives and still shows the action's list; the history outlives
    layers (track switches) and list replacements, so actions never touch a selection through a stale layer. */
class NoteLayerRef
{
public:
    NoteLayerRef (NoteLayer* layer);
    NoteLayer* showing (const std::shared_ptr<NoteEventList>& list) const;

private:
    std::weak_ptr<NoteLayer*> token;
};

/*  Every action finds its note by identity, never by a stored list position: the model moves notes in and out of
    the shown list (threshold, trim) under the history. An action whose note is no longer in its list does nothing. */

/** Puts a copy of a note into the list; undo takes it out again. */
class NoteLayer::AddNoteEventAction final : public juce::UndoableAction
{
public:
    AddNoteEventAction (NoteLayer* layer, std::shared_ptr<NoteEventList> notes, std::unique_ptr<NoteEvent> note);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 68; }

    /** The note's position in the list at the last perform. */
    int getIndex() const noexcept { return index; }

private:
    NoteLayerRef layer;
    std::shared_ptr<NoteEventList> notes;
    std::unique_ptr<NoteEvent> note;
    NoteEvent* placed = nullptr;   ///< the note while it is in the list
    int32_t index = -1;
    bool wasSelected = false;
};

/** Takes a note out of the list and keeps it; undo puts it back. */
class NoteLayer::RemoveNoteEventAction final : public juce::UndoableAction
{
public:
    /** Removes the note at that position of the list now (none when the position is outside the list). */
    RemoveNoteEventAction (NoteLayer* layer, std::shared_ptr<NoteEventList> notes, int32_t index, bool wasSelected);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 68; }

private:
    NoteLayerRef layer;
    std::shared_ptr<NoteEventList> notes;
    std::unique_ptr<NoteEvent> note;
    NoteEvent* target = nullptr;   ///< the note to take out
    bool wasSelected;
};

/** Moves one note; each perform or undo exchanges its start, end and note number with the stored ones. */
class NoteLayer::MoveNoteEventAction final : public juce::UndoableAction
{
public:
    /** The note number is truncated and kept in 21..108; on a drum layer the note keeps its length. */
    MoveNoteEventAction (NoteLayer* layer, std::shared_ptr<NoteEventList> notes, NoteEvent* note, float newStart,
                         float newEnd, float newNoteNumber);

    bool perform() override;
    bool undo() override { return perform(); }
    int getSizeInUnits() override { return 76; }

private:
    NoteLayerRef layer;
    std::shared_ptr<NoteEventList> notes;
    float start, end;
    int32_t noteNumber;
    NoteEvent* note;
};

/** Moves many notes under one hold of the list's lock, so readers see all old or all new values. */
class NoteLayer::MoveNoteEventsAction final : public juce::UndoableAction
{
public:
    struct Entry
    {
        NoteEvent* note = nullptr;
        float start = 0.0f, end = 0.0f;
        int32_t noteNumber = 0;
    };

    /** Note numbers are kept in 21..108. */
    MoveNoteEventsAction (NoteLayer* layer, std::shared_ptr<NoteEventList> notes, std::vector<Entry> entries);

    bool perform() override;
    bool undo() override { return perform(); }
    int getSizeInUnits() override { return 56 + 24 * (int) entries.size(); }

private:
    NoteLayerRef layer;
    std::shared_ptr<NoteEventList> notes;
    std::vector<Entry> entries;
};

/** Changes one field of a note (1: velocity); each perform or undo exchanges it with the stored value. */
class NoteLayer::ChangeNoteEventParam final : public juce::UndoableAction
{
public:
    static constexpr int32_t velocityParameter = 1;

    ChangeNoteEventParam (std::shared_ptr<NoteEventList> notes, NoteEvent* note, int32_t parameter, float value);

    bool perform() override;
    bool undo() override { return perform(); }
    int getSizeInUnits() override { return 60; }

private:
    std::shared_ptr<NoteEventList> notes;
    NoteEvent* note;
    int32_t parameter;
    float value;
};
