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

/*  Every action finds its note by identity, never by a stored list position: the model moves notes between the
    shown list and its list of hidden notes (threshold, trim) under the history. An action applies to its note
    wherever of the two it lies, and sets the values it stored (never exchanges them), so a step that finds its note
    hidden stays in phase with the others. An action whose note is in neither list does nothing. A note put back
    goes where the clip's results say it belongs (shown or hidden); the actions never decide that themselves.
    An action that changes the shown list repaints the editor of the layer showing it, whether it performs the edit
    or undoes or redoes it: what an edit changes is drawn anew whatever else it does to the selection. */

/** Puts a copy of a note into the list; undo takes it out again. */
class NoteLayer::AddNoteEventAction final : public juce::UndoableAction
{
public:
    AddNoteEventAction (NoteLayer* layer, std::shared_ptr<NoteEventList> notes, std::unique_ptr<NoteEvent> note);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 68; }

    /** The note's position in the shown list at the last perform (-1 when it went back among the hidden notes). */
    int getIndex() const noexcept { return index; }

private:
    NoteLayerRef layer;
    std::shared_ptr<NoteEventList> notes, hidden;
    std::weak_ptr<AAudioToPitch::OutputResults> owner;
    std::unique_ptr<NoteEvent> note;
    NoteEvent* placed = nullptr;   ///< the note while it is in a list
    int32_t index = -1;
    bool wasSelected = false;
    bool wasHidden = false;        ///< undo found it among the hidden notes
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
    std::shared_ptr<NoteEventList> notes, hidden;
    std::weak_ptr<AAudioToPitch::OutputResults> owner;
    std::unique_ptr<NoteEvent> note;
    NoteEvent* target = nullptr;   ///< the note to take out
    bool wasSelected;
    bool wasHidden = false;        ///< perform found it among the hidden notes
};

/** A note's start, end and note number. */
struct NotePlace
{
    float start = 0.0f, end = 0.0f;
    int32_t noteNumber = 0;
};

/** Moves one note: perform sets the new start, end and note number, undo the ones it had when the action was made. */
class NoteLayer::MoveNoteEventAction final : public juce::UndoableAction
{
public:
    /** The note number is truncated and kept in 21..108; on a drum layer the note keeps its length. */
    MoveNoteEventAction (NoteLayer* layer, std::shared_ptr<NoteEventList> notes, NoteEvent* note, float newStart,
                         float newEnd, float newNoteNumber);

    bool perform() override { return apply (after); }
    bool undo() override { return apply (before); }
    int getSizeInUnits() override { return 76; }

private:
    bool apply (const NotePlace& place);

    NoteLayerRef layer;
    std::shared_ptr<NoteEventList> notes, hidden;
    NotePlace before, after;
    NoteEvent* note;
};

/** Moves many notes under one hold of the list's lock, so readers see all old or all new values. */
class NoteLayer::MoveNoteEventsAction final : public juce::UndoableAction
{
public:
    /** A note and where it goes. */
    struct Entry
    {
        NoteEvent* note = nullptr;
        float start = 0.0f, end = 0.0f;
        int32_t noteNumber = 0;
    };

    /** Note numbers are kept in 21..108; each note's values now are what undo restores. */
    MoveNoteEventsAction (NoteLayer* layer, std::shared_ptr<NoteEventList> notes, std::vector<Entry> entries);

    bool perform() override { return apply (true); }
    bool undo() override { return apply (false); }
    int getSizeInUnits() override { return 56 + 24 * (int) entries.size(); }

private:
    bool apply (bool forward);

    struct Step
    {
        NoteEvent* note;
        NotePlace before, after;
    };

    NoteLayerRef layer;
    std::shared_ptr<NoteEventList> notes, hidden;
    std::vector<Step> entries;
};

/** Changes one field of a note (1: velocity): perform sets the new value, undo the one it had when the action was made. */
class NoteLayer::ChangeNoteEventParam final : public juce::UndoableAction
{
public:
    static constexpr int32_t velocityParameter = 1;

    ChangeNoteEventParam (NoteLayer* layer, std::shared_ptr<NoteEventList> notes, NoteEvent* note, int32_t parameter,
                          float value);

    bool perform() override { return apply (after); }
    bool undo() override { return apply (before); }
    int getSizeInUnits() override { return 60; }

private:
    bool apply (float value);

    NoteLayerRef layer;
    std::shared_ptr<NoteEventList> notes, hidden;
    NoteEvent* note;
    int32_t parameter;
    float before = 0.0f, after;
};
