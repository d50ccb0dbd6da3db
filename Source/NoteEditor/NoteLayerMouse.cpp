/*
 * Turns mouse and key events on a note layer into selections, lassos, note drags, added notes and
 * playhead moves. Events go to the current tool, and the default handlers below hold the layer's
 * own behaviour. A press chooses a zone; once the pointer passes the threshold the selection is
 * copied into snapshot, and applyDrag recomputes the live notes from that copy at each step.
 * commitDrag then puts the old values back and performs the change as undoable actions. Entry i of
 * snapshot belongs to entry i of selection, so the order of the selection must hold for the whole
 * drag.
 */
#include "NoteEditor/MouseTools.h"
#include "NoteEditor/NoteAxis.h"
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteLayer.h"
#include "NoteEditor/NoteUndoActions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double dragThreshold = 2.0;        // pixels (rounded distance) before a drag or lasso starts
constexpr float shortestDragged = 0.05f;     // seconds; the least length a resize leaves
constexpr float addedSnapshotLength = 0.001f;
// The same count decides in commitDrag whether the moves become one combined undo action or one
// action per note.
constexpr size_t lockedMoveCount = 32;       // from this many notes a move holds the list's lock
// These two set the pointer travel for the full velocity range: an editor 400 pixels high gives
// 180 pixels, while one 600 high would give 270 and is held to 250.
constexpr float velocitySpanFraction = 0.45f;
constexpr float velocitySpanPixels = 250.0f;
constexpr double startInsideStretch = 0.001; // seconds a dragged start stays after a newer take's end

// One constant object of each tool serves all layers, so the state of a gesture has to live in the
// NoteLayer passed to it.
const SmartNoteMouseTool smartTool;
const SplitNoteMouseTool splitTool;
const DeleteNoteMouseTool deleteTool;

// Rounding widens the dead zone a little: a pointer 2.4 pixels away gives 2 and is still a click,
// while 2.6 gives 3 and starts a drag.
int roundedDistance (const juce::MouseEvent& e)
{
    return juce::roundToInt (e.position.getDistanceFrom (e.mouseDownPosition));
}
} // namespace

// An index other than 1 or 2 falls back to the smart tool, so there is always a tool to receive
// the event.
const IMouseTool& NoteLayer::getTool() const noexcept
{
    switch (toolIndex)
    {
        case 1: return splitTool;
        case 2: return deleteTool;
        default: return smartTool;
    }
}

bool NoteLayer::mouseMove (const juce::MouseEvent& e) { return getTool().mouseMove (*this, e); }
bool NoteLayer::mouseDown (const juce::MouseEvent& e) { return getTool().mouseDown (*this, e); }
bool NoteLayer::mouseDrag (const juce::MouseEvent& e) { return getTool().mouseDrag (*this, e); }
bool NoteLayer::mouseUp (const juce::MouseEvent& e) { return getTool().mouseUp (*this, e); }
bool NoteLayer::keyPressed (const juce::KeyPress& key) { return getTool().keyPressed (*this, key); }

void NoteLayer::setEditorCursor (const juce::MouseCursor& cursor)
{
    editor.setMouseCursor (cursor);
}

//==============================================================================
int NoteLayer::hitZone (const NoteEvent* note, const juce::MouseEvent& e) const
{
    if (note == nullptr)
    {
        // Notes are added only where the clip lies on top, where a note starting there shows.
        return (e.mods.isAltDown() && ! e.mods.isCommandDown() && isOnTopAt (editor.XToTime (e.position.x))) ? zoneAdd
                                                                                                             : zoneNone;
    }
    // While velocities are edited a note has no edge zones. The command key gives the move zone
    // instead, in which applyDrag changes pitch only.
    if (editor.isVelocityEditing())
        return e.mods.isCommandDown() ? zoneMove : zoneVelocity;
    // Drum notes can be moved but not resized, so the whole note is one zone.
    if (drumMode)
        return zoneMove;

    // The edges the note is drawn with, where a newer take or its clip cuts it.
    const auto drawn = drawnSpanOf (*note);
    const double xs = drawn.getStart(), xe = drawn.getEnd();
    // Each edge takes a third of the drawn width in whole pixels, at most 10. A 60-pixel note has
    // edges of 10, a 20-pixel note edges of 6, and a 2-pixel note none at all, so the middle
    // always remains and a tiny note can still be moved.
    const double third = (xe - xs) / 3.0;
    const double edge = third < 1.0 ? 0.0 : (third >= 10.0 ? 10.0 : std::trunc (third));
    if (e.position.x < xs + edge)
        return zoneStart;
    if (e.position.x > xe - edge)
        return zoneEnd;
    return zoneMove;
}

// Shows in advance what a press here would do, by asking the same hitZone that defaultMouseDown
// uses.
bool NoteLayer::defaultMouseMove (const juce::MouseEvent& e)
{
    switch (hitZone (hitTest (e.position.toDouble()), e))
    {
        case zoneAdd: setEditorCursor (addCursor); break;
        case zoneMove:
            // The vertical cursor matches applyDrag, which ignores horizontal travel while the
            // command key is held.
            setEditorCursor (e.mods.isCommandDown() ? juce::MouseCursor::UpDownResizeCursor
                                                    : juce::MouseCursor::UpDownLeftRightResizeCursor);
            break;
        case zoneStart:
        case zoneEnd: setEditorCursor (juce::MouseCursor::LeftRightResizeCursor); break;
        case zoneVelocity: setEditorCursor (juce::MouseCursor::UpDownResizeCursor); break;
        default: setEditorCursor (juce::MouseCursor::NormalCursor); break;
    }
    return true;
}

// Clears what an earlier gesture left, records where the press happened and settles the selection
// and drag zone. No note is dragged yet; that waits for defaultMouseDrag.
bool NoteLayer::defaultMouseDown (const juce::MouseEvent& e)
{
    // A note added by this press and the drag that stretches or moves it share this one undo step.
    undoManager.beginNewTransaction();
    ignoringUntilRelease = false;
    dragging = lassoActive = adding = false;
    anchor = -1;
    lastDeltasValid = false;
    lassoRect = {};
    snapshot.clear();
    pressedNote = nullptr;
    dragMode = zoneNone;
    lastPressPoint = e.position.toDouble();
    // These are the origins from which applyDrag measures: the time, the pitch for the full
    // keyboard and the row for the compact drum view.
    pressTime = editor.XToTime (std::round (e.mouseDownPosition.x));
    pressPitch = editor.YToPitch (e.mouseDownPosition.toDouble());
    pressRow = editor.YToRow (e.mouseDownPosition.y);
    pressMods = e.mods;

    if (e.mods.isRightButtonDown())
    {
        if (auto* note = hitTest (lastPressPoint))
        {
            // A right press on a note outside the selection replaces the selection, unless Shift
            // is down. On a selected note the group is kept, so the menu acts on all of it.
            if (! e.mods.isShiftDown() && findInSelection (note) < 0)
                clearSelection();
            selectNote (note, true);
        }
        showContextMenu();
        return true;
    }
    // Placed after the right-button branch, so the menu also opens on a layer that cannot be
    // edited.
    if (! editable || ! e.mods.isLeftButtonDown() || notes == nullptr)
        return false;

    const int division = effectiveSnapDivision();
    pressedNote = hitTest (lastPressPoint);
    dragMode = hitZone (pressedNote, e);
    adding = dragMode == zoneAdd;
    // Must be read before the selection changes below, because defaultMouseUp uses it to decide
    // whether a Shift click adds or removes the note.
    pressedWasSelected = findInSelection (pressedNote) >= 0;

    // The least length for a resize of the end while snapping is on: one grid step at the note's
    // start. With no note under the pointer, or with snapping off, it is the general 0.05 seconds.
    defaultNoteLength = (pressedNote != nullptr && division != 0)
                            ? snapping.GetGridStepAt (pressedNote->startTime + timeOffset, division)
                            : shortestDragged;

    // A plain press on an already selected note keeps the whole selection so that the group can be
    // dragged. If no drag follows, defaultMouseUp narrows it to that note.
    if (! e.mods.isShiftDown() && (pressedNote == nullptr || ! pressedWasSelected))
        clearSelection();

    if (dragMode == zoneAdd)
    {
        // Cleared first, so that the checks below see a note only if addNote has set one.
        pressedNote = nullptr;
        addNote (lastPressPoint, ! e.mods.isShiftDown());
        // In drum mode the drag that follows moves the new note instead of stretching it. The
        // adding flag stays set, so the step is still named after adding and Escape still takes
        // the note back.
        if (drumMode)
            dragMode = zoneMove;
    }

    // With Shift the choice is left to the release, which toggles the note.
    if (pressedNote != nullptr && ! e.mods.isShiftDown())
        selectNote (pressedNote, true);
    // Only adding and moving sound the pitch; resizing and velocity drags start silently.
    if (pressedNote != nullptr && (dragMode == zoneAdd || dragMode == zoneMove))
        editor.AuditionPitch (editor.YToPitch (lastPressPoint));
    return true;
}

bool NoteLayer::defaultMouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return false;
    // The gesture was already ended by endGesture or finishGesture, so the rest of this button
    // press is swallowed.
    if (ignoringUntilRelease)
        return true;

    if (! lassoActive && pressedNote != nullptr)
    {
        if (! dragging)
        {
            if (roundedDistance (e) <= dragThreshold)
                return true;
            // A Shift press has not selected its note yet, and a drag must include the note it
            // holds.
            insertIntoSelection (pressedNote);
            snapshot.clear();
            if (dragMode == zoneAdd && ! selection.empty())
            {
                // An added note is measured from almost its start: with a start of 1.0 the copy
                // ends at 1.001, so the dragged end follows the pointer's travel instead of adding
                // to the length the note was created with.
                NoteEvent copy = *selection.front();
                copy.endTime = copy.startTime + addedSnapshotLength;
                snapshot.push_back (copy);
            }
            else
            {
                for (auto* n : selection)
                    snapshot.push_back (*n);
            }
            // The anchor is the pressed note's place in both selection and snapshot. If it has no
            // matching entry there, the drag is abandoned before any note is touched.
            anchor = findInSelection (pressedNote);
            if (anchor < 0 || anchor >= (int) snapshot.size())
            {
                anchor = -1;
                dragging = false;
                snapshot.clear();
                return false;
            }
            dragging = true;
            notifyCommandStatus();   // the editing commands wait for the drag
            lastTimeDelta = 0.0f;
            lastPitchDelta = 0;
            // Together with the zero deltas this says the notes already stand where a move by
            // nothing would put them, so applyDrag skips such a step.
            lastDeltasValid = true;
        }
        applyDrag (e);
        return true;
    }

    // An add that produced no note must not turn into a lasso.
    if (dragging || dragMode == zoneAdd)
        return true;

    // Alt and the command key only prevent a lasso from starting; one already under way goes on if
    // they are pressed later.
    if (! lassoActive && ! e.mods.isAltDown() && ! e.mods.isCommandDown() && roundedDistance (e) > dragThreshold)
    {
        lassoActive = true;
        notifyCommandStatus();
    }

    if (lassoActive)
    {
        const auto from = e.mouseDownPosition.roundToInt();
        const auto to = e.position.roundToInt();
        // Built from two corners, which JUCE puts in order, so the lasso may be pulled in any
        // direction.
        lassoRect = juce::Rectangle<int> (from, to);
        repaintEditor();
        return true;
    }
    return true;
}

// Works out one time shift and one pitch shift for the group and applies them to the snapshot
// values. Since nothing builds on the previous step, rounding does not pile up and returning the
// pointer restores the original notes.
void NoteLayer::applyDrag (const juce::MouseEvent& e)
{
    if (selection.empty() || snapshot.empty() || anchor < 0 || notes == nullptr)
        return;
    if (drumMode && dragMode != zoneMove && dragMode != zoneVelocity)
        return;
    // Called at every step, but only the first call of a drag has an effect.
    markEditedDuringDrag (true);

    const size_t count = std::min (selection.size(), snapshot.size());
    const bool ctrlMove = dragMode == zoneMove && e.mods.isCommandDown();
    // Snapping is switched on or off by the plain division, while the grid actually used comes
    // from effectiveSnapDivision.
    const int division = snapping.GetSnapDivision();
    const bool snap = division != 0 && ! e.mods.isShiftDown() && ! ctrlMove;
    const int snapDivision = effectiveSnapDivision();

    const float u = ctrlMove ? 0.0f : (float) editor.XToTime (e.position.x) - (float) pressTime;

    const bool compact = drumMode && editor.IsCompactDrumView();
    int pitchDelta = 0;
    if (compact)
    {
        // In the compact view the shift is counted in rows and limited by the outermost dragged
        // rows. With notes on rows 2 and 5 it can go down by 2 and up by compactRows - 6. Notes
        // without a row give -1 and are left out of the limits.
        int lowest = NoteAxis::compactRows, highest = -1;
        for (auto& s : snapshot)
            if (const int row = NoteAxis::drumRowOf (s.note); row >= 0)
            {
                lowest = std::min (lowest, row);
                highest = std::max (highest, row);
            }
        const int down = -(highest < 0 ? NoteAxis::compactRows : lowest);
        const int up = highest < 0 ? NoteAxis::compactRows : NoteAxis::compactRows - 1 - highest;
        pitchDelta = juce::jlimit (down, up, editor.YToRow (e.position.y) - pressRow);
    }
    else
    {
        int lowest = NoteAxis::highestPitch, highest = NoteAxis::lowestPitch;
        for (auto& s : snapshot)
        {
            lowest = std::min (lowest, s.note);
            highest = std::max (highest, s.note);
        }
        // The whole group stays on the keyboard, however far the pointer goes.
        const double top = editor.UnitToY (0.0), bottom = editor.UnitToY (NoteAxis::totalUnits) - 0.5;
        // Holding the pointer within the drawn keyboard, half a pixel short of its bottom, gives
        // YToPitch a position that lies on a key.
        const double y = juce::jlimit (std::min (top, bottom), std::max (top, bottom), (double) e.position.y);
        const int raw = editor.YToPitch ({ e.position.x, y }) - pressPitch;
        // If the highest dragged note is 3 below the top pitch, the group stops after 3 steps up.
        // The 0 in both limits keeps the range valid when a note already lies outside the
        // keyboard.
        pitchDelta = juce::jlimit (std::min (0, NoteAxis::lowestPitch - lowest),
                                   std::max (0, NoteAxis::highestPitch - highest), raw);
    }

    const auto& anchorNote = snapshot[(size_t) anchor];
    // A resize starts from the edge the note is drawn with; a move, from the note's start.
    const double anchorFrom = dragMode == zoneMove ? anchorNote.startTime : resizedTimes (anchorNote).getStart();
    const float anchorStart = (float) anchorFrom + timeOffset;
    // Only the anchor is snapped, and the others take its shift, so their spacing survives. An
    // anchor at 1.10 dragged by 0.32 reaches 1.42; if that snaps to 1.50, each note moves by 0.40
    // rather than to its own grid line.
    float newStart = anchorStart + u;
    if (snap)
        newStart = snapping.SnapTime (newStart, snapDivision, minNoteLength);
    const float timeDelta = shiftKeptInClip (newStart - anchorStart, dragMode != zoneEnd && dragMode != zoneAdd,
                                             dragMode == zoneMove);

    auto changeEach = [&] (auto&& change)
    {
        // The list is ordered, so a note is taken out before its times change and then inserted at
        // its new place. Ownership passes through the local pointer and the note object stays the
        // same, which keeps the raw pointers in selection valid. A note no longer in the list is
        // skipped.
        for (size_t i = 0; i < count; ++i)
        {
            auto owned = notes->extract (selection[i]);
            if (owned == nullptr)
                continue;
            change (*owned, snapshot[i]);
            notes->insert (std::move (owned));
        }
    };

    if (dragMode == zoneMove)
    {
        setEditorCursor (ctrlMove ? juce::MouseCursor::UpDownResizeCursor
                                  : juce::MouseCursor::UpDownLeftRightResizeCursor);
        // Pointer movement that changes neither the snapped time nor the pitch ends here, without
        // reordering the list or sounding the pitch again.
        if (lastDeltasValid && timeDelta == lastTimeDelta && pitchDelta == lastPitchDelta)
            return;

        auto move = [&] (NoteEvent& n, const NoteEvent& s)
        {
            if (compact)
            {
                const int row = NoteAxis::drumRowOf (s.note);
                // The shift is made in rows and then turned back into a pitch through the table. A
                // note with no row keeps its pitch and moves only in time.
                n.note = row >= 0 ? NoteAxis::DrumRowTable[(size_t) juce::jlimit (0, NoteAxis::compactRows - 1,
                                                                                 row + pitchDelta)]
                                  : s.note;
            }
            else
            {
                n.note = s.note + pitchDelta;
            }
            n.startTime = s.startTime + timeDelta;
            // With no time shift the stored end is copied, because subtracting and adding the
            // start in float could alter the last digits and commitDrag would take that for a
            // change.
            n.endTime = timeDelta == 0.0f ? s.endTime : (s.endTime - s.startTime) + n.startTime;
        };

        if (count < lockedMoveCount)
        {
            changeEach (move);
        }
        else
        {
            // For many notes the values are changed in place under one lock and the list is sorted
            // once, instead of taking each note out and inserting it again. The sort must happen
            // before the lock is released, so that no reader that takes the lock finds the list
            // out of order.
            ScopedNoteListLock lock (*notes);
            for (size_t i = 0; i < count; ++i)
                move (*selection[i], snapshot[i]);
            notes->sortLocked();
        }
        lastTimeDelta = timeDelta;
        lastPitchDelta = pitchDelta;
        lastDeltasValid = true;
        if (pressedNote != nullptr)
            editor.AuditionPitch (pressedNote->note);
    }
    else if (dragMode == zoneStart)
    {
        // A note kept from being shorter than the least length still starts where it shows whole.
        const float earliest = shiftKeptInClip (std::numeric_limits<float>::lowest(), true, false);
        changeEach ([&] (NoteEvent& n, const NoteEvent& s)
        {
            const double start = resizedTimes (s).getStart();
            // A zero shift restores the stored start rather than the drawn one, so a note cut by a
            // newer take is not trimmed by a drag that goes nowhere.
            n.startTime = timeDelta == 0.0f ? s.startTime : (float) (start + timeDelta);
            // With an end at 2.0, a start dragged to 1.98 is set back to 1.95, but never earlier
            // than the limit worked out above.
            if (n.endTime - n.startTime < shortestDragged)
                n.startTime = (float) std::max ((double) n.endTime - shortestDragged, start + earliest);
        });
    }
    else if (dragMode == zoneAdd || dragMode == zoneEnd)
    {
        const float anchorEnd = (float) resizedTimes (anchorNote).getEnd() + timeOffset;
        float newEnd = anchorEnd + u;
        float shortest = shortestDragged;
        if (snap)
        {
            newEnd = snapping.SnapTime (newEnd, snapDivision, minNoteLength);
            // With a grid step of 0.25, a note from 1.0 whose end would land on 1.0 ends at 1.25;
            // without snapping it would end at 1.05.
            shortest = defaultNoteLength;
        }
        const float endDelta = shiftKeptInClip (newEnd - anchorEnd, false, true);
        // A note kept from being shorter than the least length still ends where it shows whole.
        const float furthest = shiftKeptInClip (std::numeric_limits<float>::max(), false, true);
        changeEach ([&] (NoteEvent& n, const NoteEvent& s)
        {
            const double end = resizedTimes (s).getEnd();
            n.endTime = endDelta == 0.0f ? s.endTime : (float) (end + endDelta);
            if (n.endTime - n.startTime < shortest)
                n.endTime = (float) std::min ((double) n.startTime + shortest, end + furthest);
        });
    }
    else if (dragMode == zoneVelocity)
    {
        // Upward travel raises the velocity: with a span of 180 pixels, 90 pixels up add 0.5, and
        // 0.7 becomes 1.0 after limiting. An editor with no height gives no change. Neither time
        // nor pitch is touched, so the notes need not be reinserted.
        const float span = std::min ((float) editor.getHeight() * velocitySpanFraction, velocitySpanPixels);
        const float delta = span > 0.0f ? (std::round (e.mouseDownPosition.y) - e.position.y) / span : 0.0f;
        for (size_t i = 0; i < count; ++i)
            selection[i]->velocity = juce::jlimit (0.0f, 1.0f, snapshot[i].velocity + delta);
    }
    repaintEditor();
}

// Limits a time shift so that the moving edges of all snapshot notes stay where they can be shown.
// Each note narrows the common range: in a clip from 4 to 8, a note from 5 to 6 can move as a
// whole between -1 and +2. The flags say which edges move, and both together mean a move of the
// whole note.
float NoteLayer::shiftKeptInClip (float shift, bool starts, bool ends) const
{
    // Converts note times to timeline times: for a clip placed at 10 whose source starts at 2, a
    // note at 3 lies at 11.
    const double offset = timelineStart - sourceStart;
    double lowest = -std::numeric_limits<double>::infinity(), highest = std::numeric_limits<double>::infinity();
    for (auto& s : snapshot)
    {
        // A note with no visible stretch of its own is limited by the whole clip instead.
        auto bounds = stretchShownFrom (s);
        if (bounds.isEmpty())
            bounds = { timelineStart, timelineEnd };
        // A resize moves the edges the note is drawn with; a move, the whole note.
        const auto times = starts && ends ? juce::Range<double> (s.startTime, s.endTime) : resizedTimes (s);
        const double start = times.getStart() + offset, end = times.getEnd() + offset;
        // A note shows from its clip's start when it starts before; one that starts where a newer take ends is
        // kept a little inside, since a start under the newer take would hide it.
        const double inside = bounds.getStart() > timelineStart ? startInsideStretch : 0.0;
        if (starts)
        {
            lowest = std::max (lowest, bounds.getStart() + inside - start);
            // When only the start moves, the limit leaves room for the shortest length before the
            // right edge; a whole move is limited by the note's end.
            highest = std::min (highest, bounds.getEnd() - (ends ? end : start + shortestDragged));
        }
        if (ends)
        {
            highest = std::min (highest, bounds.getEnd() - end);
            if (! starts)
                lowest = std::max (lowest, bounds.getStart() + shortestDragged - end);
        }
    }
    // A note already across an edge keeps the drag from going further that way, never sends it back.
    return (float) juce::jlimit (std::min (lowest, 0.0), std::max (highest, 0.0), (double) shift);
}

// Gives the note's times with edges that are cut off replaced by the cut, so a resize begins where
// the user sees the edge. With no offset, a note from 1 to 4 that is covered from 3 on yields 1 to
// 3. A fully hidden note yields its own times, with the end never before the start.
juce::Range<double> NoteLayer::resizedTimes (const NoteEvent& note) const noexcept
{
    const double offset = timelineStart - sourceStart;
    const double start = note.startTime, end = note.endTime;
    const auto shown = shownPart (note);
    if (shown.isEmpty())
        return { start, std::max (start, end) };
    return { shown.getStart() > start + offset ? shown.getStart() - offset : start,
             shown.getEnd() < end + offset ? shown.getEnd() - offset : end };
}

// Marks the pitch group as edited while a drag changes notes directly, and puts the former mark
// back afterwards. The stored value doubles as the sign that the mark is set, so repeated calls
// with the same argument do nothing and the original value is not overwritten.
void NoteLayer::markEditedDuringDrag (bool dragChangesNotes)
{
    auto& model = editor.getPitchModel();
    const int group = model.IndexOfGroup (getName());
    if (group < 0 || dragChangesNotes == editedBeforeDrag.has_value())
        return;
    if (dragChangesNotes)
    {
        editedBeforeDrag = model.GetNotesEdited (group);
        model.SetNotesEdited (group, true);
    }
    else
    {
        model.SetNotesEdited (group, *editedBeforeDrag);
        editedBeforeDrag.reset();
    }
}

// Puts the snapshot values back into the notes and, unless reverting, performs the dragged values
// as undo actions, so each action starts from the state before the drag. Returns whether a note
// differed from its snapshot, and callers use that to decide whether the layer counts as changed.
bool NoteLayer::commitDrag (bool revert)
{
    markEditedDuringDrag (false);
    if (notes == nullptr)
        return false;
    bool anyChanged = false;
    // Each performed move puts its note back in order in the selection: the dragged notes are read from a copy
    // that stays beside the snapshot.
    const auto dragged = selection;
    const size_t count = std::min (dragged.size(), snapshot.size());
    const bool commit = ! revert;

    if (commit)
    {
        juce::String stepName;
        // Adding is tested first, because a drum note being added is dragged in the move zone and
        // would otherwise be named as a move.
        if (adding || dragMode == zoneAdd)
            stepName = "Add Note";
        else if (dragMode == zoneMove)
            stepName = "Move Note";
        else if (dragMode == zoneStart)
            stepName = "Adjust Note Start";
        else if (dragMode == zoneEnd)
            stepName = "Adjust Note End";
        else if (dragMode == zoneVelocity)
            stepName = "Adjust Note Volume";
        if (stepName.isNotEmpty())
            undoManager.setCurrentTransactionName (withPluralS (stepName, selection.size()));
    }

    // Velocity is not compared, since velocity drags take their own branch.
    auto changed = [] (const NoteEvent& n, const NoteEvent& s)
    { return n.startTime != s.startTime || n.endTime != s.endTime || n.note != s.note; };

    if (dragMode == zoneVelocity)
    {
        for (size_t i = 0; i < count; ++i)
        {
            auto* n = dragged[i];
            if (n->velocity == snapshot[i].velocity)
                continue;
            anyChanged = true;
            // The new value is read before the old one is written back; the action then sets it
            // again as an undoable change.
            const float newVelocity = n->velocity;
            n->velocity = snapshot[i].velocity;
            if (commit)
                undoManager.perform (new ChangeNoteEventParam (this, notes, n, ChangeNoteEventParam::velocityParameter,
                                                               newVelocity));
        }
    }
    else if (count >= lockedMoveCount)
    {
        // Collects the dragged values first and restores the old ones under a single lock with one
        // sort. The lock's scope ends before the combined action is performed.
        std::vector<MoveNoteEventsAction::Entry> entries;
        {
            ScopedNoteListLock lock (*notes);
            for (size_t i = 0; i < count; ++i)
            {
                auto* n = dragged[i];
                const auto& s = snapshot[i];
                if (! changed (*n, s))
                    continue;
                entries.push_back ({ n, n->startTime, n->endTime, n->note });
                n->startTime = s.startTime;
                n->endTime = s.endTime;
                n->note = s.note;
            }
            if (! entries.empty())
                notes->sortLocked();
        }
        anyChanged = ! entries.empty();
        if (commit && anyChanged)
            undoManager.perform (new MoveNoteEventsAction (this, notes, std::move (entries)));
    }
    else
    {
        for (size_t i = 0; i < count; ++i)
        {
            auto* n = dragged[i];
            const auto& s = snapshot[i];
            if (! changed (*n, s))
                continue;
            anyChanged = true;
            // A copy is needed because n points to the live note, which holds the old values again
            // by the time the action is built.
            const NoteEvent moved = *n;
            if (auto owned = notes->extract (n))
            {
                owned->startTime = s.startTime;
                owned->endTime = s.endTime;
                owned->note = s.note;
                notes->insert (std::move (owned));
            }
            if (commit)
                undoManager.perform (new MoveNoteEventAction (this, notes, n, moved.startTime, moved.endTime,
                                                              (float) moved.note));
        }
    }

    // A revert leaves the order alone, as the drag may go on after Escape and still pairs
    // selection with snapshot by index.
    if (commit)
        sortSelection();
    // The notes no longer stand at the last deltas, so the next drag step must be applied even if
    // it works out the same ones.
    lastDeltasValid = false;
    repaintEditor();
    return anyChanged;
}

// Ends a running gesture while the button may still be down: a lasso is dropped without selecting,
// and a drag is committed as it stands. The events up to the release are then ignored.
void NoteLayer::endGesture()
{
    if (! isGestureRunning())
        return;
    if (lassoActive)
    {
        editor.repaint (lassoRect.expanded (2));
        lassoActive = false;
        lassoRect = {};
    }
    else if (pressedNote != nullptr && notes != nullptr)
    {
        // When the drag came to nothing, the list's current stamp is just noted as seen and the
        // layer is not marked as changed.
        if (commitDrag (false))
            markDirtyIfChanged();
        else
            lastListStamp = notes->modifiedStamp.load();
    }
    snapshot.clear();
    dragging = adding = false;
    pressedNote = nullptr;
    dragMode = zoneNone;
    ignoringUntilRelease = true;
    // Closes the step, so that a later edit does not join the drag just committed.
    undoManager.beginNewTransaction();
    // What a newer take came to cover during the drag leaves the selection now.
    pruneHiddenSelection();
    notifyCommandStatus();
}

// Shift counts as it was at the press, not at the release: with it the lassoed notes join the
// selection, without it they replace it. The lasso's area is repainted before the rectangle is
// cleared, while its extent is still known.
void NoteLayer::selectLassoed()
{
    auto inside = notesInRect (lassoRect);
    std::sort (inside.begin(), inside.end(), NoteEventList::startOrderLess);
    if (! pressMods.isShiftDown())
        selection.clear();
    selectNotes (inside, true);
    lassoActive = false;
    editor.repaint (lassoRect.expanded (2));
    lassoRect = {};
}

// Unlike endGesture, this lets a lasso select what it has reached so far, and it also cleans up
// after a press that never became a drag. A drag is passed on to endGesture.
void NoteLayer::finishGesture()
{
    if (dragging)
    {
        endGesture();
        return;
    }
    if (lassoActive)
        selectLassoed();
    // A press with no drag (a note added with Alt, a click) leaves nothing behind either.
    snapshot.clear();
    adding = false;
    pressedNote = nullptr;
    dragMode = zoneNone;
    ignoringUntilRelease = true;
    undoManager.beginNewTransaction();
    notifyCommandStatus();
}

bool NoteLayer::defaultMouseUp (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return false;
    if (ignoringUntilRelease)
    {
        // Only the release lifts the block, so the next press starts afresh.
        ignoringUntilRelease = false;
        return true;
    }
    // Read before the fields below are cleared, since afterwards no gesture would appear to be
    // running.
    const bool gestureEnds = isGestureRunning();

    if (! lassoActive && ! dragging && pressedNote != nullptr)
    {
        // A Shift click toggles the note according to its state before the press.
        if (pressMods.isShiftDown())
        {
            if (pressedWasSelected)
                deselectNote (pressedNote, true);
            else
                selectNote (pressedNote, true);
        }
        else
        {
            selectOnly (pressedNote);
        }
    }

    if (lassoActive)
    {
        // Brings the lasso up to the point of release before its contents are selected.
        getTool().mouseDrag (*this, e);
        selectLassoed();
    }
    else if (dragging && pressedNote != nullptr)
    {
        // A drag that ends where it began (Escape, then release) leaves no undo step.
        if (commitDrag (false))
            markDirtyIfChanged();
        else
            lastListStamp = notes->modifiedStamp.load();
    }
    else if (! dragging && pressedNote == nullptr && ! adding)
    {
        // A click on empty space moves the playhead, snapped unless Shift was down at the press. A
        // press meant to add a note is excluded, even when no note came of it.
        double t = (float) editor.XToTime (std::round (e.mouseDownPosition.x));
        if (! pressMods.isShiftDown())
            t = snapping.SnapTime (t, effectiveSnapDivision(), minNoteLength);
        editor.getPlayHead().RequestPlayheadPosition (t);
    }

    snapshot.clear();
    dragging = adding = false;
    pressedNote = nullptr;
    dragMode = zoneNone;
    // What a newer take came to cover during the drag leaves the selection now.
    pruneHiddenSelection();
    if (gestureEnds)
        notifyCommandStatus();
    return true;
}

//==============================================================================
int NoteLayer::findSelectableIndex (int start, int step) const
{
    // Walks from start in the given direction and returns -1 once it leaves the list, or at once
    // if start lies outside it. A step of 0 is refused because the loop could never advance.
    if (notes == nullptr || step == 0)
        return -1;
    for (int i = start; i >= 0 && i < (int) notes->notes.size(); i += step)
        if (isSelectable (*notes->notes[(size_t) i]))
            return i;
    return -1;
}

// Escape is handled even during a gesture, while the other keys wait until it is over. Returning
// false leaves the key for others to handle.
bool NoteLayer::defaultKeyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key == juce::KeyPress::escapeKey)
    {
        if (lassoActive)
        {
            // Nothing has been selected by the lasso yet, so dropping its rectangle is enough.
            editor.repaint (lassoRect.expanded (2));
            lassoActive = false;
            lassoRect = {};
            setEditorCursor (juce::MouseCursor::NormalCursor);
        }
        else if (adding && pressedNote != nullptr)
        {
            // Escape takes back a note just added by the press, not only its drag.
            if (dragging)
                commitDrag (true);
            // Dragged values have been put back before this, so the step taken back finds the note
            // as the press created it.
            editor.TakeBackCurrentNoteEdit();
            snapshot.clear();
            adding = false;
            dragMode = zoneNone;
            repaintEditor();
        }
        else if (dragging && pressedNote != nullptr)
        {
            // The drag itself stays active with its snapshot. Moving on continues from the
            // original positions, and releasing without another move commits nothing.
            commitDrag (true);
        }
        return false;
    }
    if (editor.IsNoteGestureRunning())
        return false;

    const bool plain = ! mods.isShiftDown() && ! mods.isCommandDown() && ! mods.isAltDown();
    const int code = key.getKeyCode();
    // Delete and Backspace count only without modifiers, so combinations with them stay free for
    // other uses.
    const bool isDeleteKey = (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && plain;
    const bool isCtrlD = (code == 'D' || code == 'd') && mods.isCommandDown() && ! mods.isShiftDown()
                         && ! mods.isAltDown();
    if (isDeleteKey || isCtrlD)
    {
        // Gives a deletion by key an undo step of its own.
        undoManager.beginNewTransaction();
        deleteNotes (selection);
        return true;
    }

    const bool extend = mods.isCommandDown() && mods.isShiftDown();
    // Adds one neighbour to the selection, before its first note or after its last. With the notes
    // at places 3 and 5 selected, Left searches down from 2 and Right searches up from 6, passing
    // over notes that cannot be selected.
    if (extend && (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey))
    {
        if (selection.empty() || notes == nullptr || notes->notes.empty())
            return true;
        const bool left = code == juce::KeyPress::leftKey;
        auto* edge = left ? selection.front() : selection.back();
        int position = -1;
        // The selection holds pointers, so the place of the edge note in the list has to be looked
        // up.
        for (size_t i = 0; i < notes->notes.size(); ++i)
            if (notes->notes[i].get() == edge)
                position = (int) i;
        const int found = position < 0 ? findSelectableIndex (0, left ? 1 : 1)
                                       : findSelectableIndex (position + (left ? -1 : 1), left ? -1 : 1);
        // Repaints and updates the commands only if a note really joined the selection; at the end
        // of the list the key is still used up.
        if (found >= 0 && insertIntoSelection (notes->notes[(size_t) found].get()))
        {
            repaintEditor();
            notifyCommandStatus();
        }
        return true;
    }
    return false;
}
