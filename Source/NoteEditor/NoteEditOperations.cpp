/*
 * Carries out the edits on the note layer's selection, along with adding, copying and pasting
 * notes. Each edit works out new times and applies them through the undoable move, insert and
 * remove helpers. Some edits begin an undo step of their own; others join the current one and
 * merely rename it, so the calls to beginNewTransaction decide what undoes together. Notes are
 * stored in clip time: timeOffset is added before snapping to the timeline grid and taken off
 * again afterwards.
 */
#include "NoteEditor/NoteAxis.h"
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteLayer.h"
#include "NoteEditor/NoteUndoActions.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace
{
constexpr int sixteenthDivision = 9;
constexpr double endGap = 0.00001;            // an edited note ends this much before its boundary
constexpr double sameTimeTolerance = 0.0001;  // times closer than this count as equal
constexpr double shortestQuantized = 0.05;    // seconds, when only starts are quantized
constexpr double chordSpread = 0.03;          // notes starting this close belong to one chord

// The edits below treat divisions 1 and 6 as too coarse and mostly put sixteenthDivision in their
// place; quantize uses them as given.
bool isCoarseDivision (int division) noexcept
{
    return division == 1 || division == 6;
}
} // namespace

juce::String NoteLayer::withPluralS (const juce::String& stepName, size_t count)
{
    return count >= 2 ? stepName + "s" : stepName;
}

// Division 0 passes through unchanged, and addNote takes it to mean no snapping.
int NoteLayer::effectiveSnapDivision()
{
    const int division = snapping.GetSnapDivision();
    return isCoarseDivision (division) ? sixteenthDivision : division;
}

void NoteLayer::moveNoteUndoable (NoteEvent* note, float start, float end, int noteNumber)
{
    // A note never leaves its clip: outside it the model would hide it and no export would hold it.
    NoteEvent moved = *note;
    moved.startTime = start;
    moved.endTime = end;
    // Only a move from inside the clip to outside is dropped, and without any sign to the caller.
    // A note that already lies outside may still be moved.
    if (liesInClip (*note) && ! liesInClip (moved))
        return;
    undoManager.perform (new MoveNoteEventAction (this, notes, note, start, end, (float) noteNumber));
}

void NoteLayer::finishEdit()
{
    repaintEditor();
    markDirtyIfChanged();
}

//==============================================================================
void NoteLayer::quantize (bool starts, bool durations, int division)
{
    if (notes == nullptr || selection.empty() || (durations && drumMode))
        return;

    undoManager.beginNewTransaction (withPluralS ("Quantize Note", selection.size()));
    const int d = division == 0 ? sixteenthDivision : division;
    const double offset = timeOffset;

    // Loops over a copy, so changes to the selection during the moves cannot upset the iteration.
    for (auto* note : std::vector<NoteEvent*> (selection))
    {
        const double s = note->startTime, e = note->endTime;
        // f is the snapped start and g the start actually used; h is the end, moved along with g
        // so that the length is kept.
        const double f = snapping.SnapTime (s + offset, d, minNoteLength);
        const double g = starts ? f : s + offset;
        double h = (e - s) + g;
        double shortest = shortestQuantized;
        if (durations)
        {
            // Snaps the end as if the note began on the grid, then restores the start's distance
            // from it. When only durations are quantized, a note from 1.1 to 1.7 whose start snaps
            // to 1.0 has 1.6 snapped; if that gives 1.5, the note ends just before 1.6, half a
            // second long.
            h = snapping.SnapTime (h - (g - f), d, minNoteLength) + (g - f) - endGap;
            shortest = snapping.GetGridStepAt (g, d);
        }
        // Keeps a note from collapsing when its end snaps onto its start: it gets one grid step,
        // or 0.05 s when only starts are quantized. Drum notes keep their length.
        if (! drumMode && h - g < shortest)
            h = g + shortest - endGap;
        moveNoteUndoable (note, (float) (g - offset), (float) (h - offset), note->note);
    }

    // New starts can change the order of the notes, and makeMonophonic walks the selection in its
    // stored order.
    sortSelection();
    finishEdit();
}

void NoteLayer::joinNotes()
{
    if (notes == nullptr || selection.empty() || drumMode)
        return;

    // Only notes of the same number are joined, and gaps between them are filled: 1 to 2 and 3 to
    // 4 become one note from 1 to 4.
    std::map<int, std::vector<NoteEvent*>> byNumber;
    for (auto* note : selection)
        byNumber[note->note].push_back (note);

    auto working = selection;
    bool joined = false;
    for (auto& [number, group] : byNumber)
    {
        if (group.size() < 2)
            continue;
        joined = true;

        // The merged note takes its start, velocity and other values from the first selected note
        // of the group; only the end is widened, to the latest in the group.
        NoteEvent merged = *group.front();
        for (auto* note : group)
            merged.endTime = std::max (merged.endTime, note->endTime);

        for (auto* note : group)
        {
            // Taken out of the working list before removal, so no removed note is selected again
            // below.
            working.erase (std::remove (working.begin(), working.end(), note), working.end());
            removeNoteUndoable (note, true);
        }
        const int index = insertNoteUndoable (merged);
        if (index >= 0)
            working.push_back (notes->notes[(size_t) index].get());
    }

    // Rebuilt from the working list, which now holds the untouched notes and the merged ones.
    selection.clear();
    selectNotes (working, true);
    // Naming joins the last undo step; with nothing joined that step keeps its own name.
    if (joined)
        undoManager.setCurrentTransactionName ("Join Notes");
    finishEdit();
}

void NoteLayer::chordify()
{
    if (notes == nullptr || selection.size() < 2 || drumMode)
        return;

    float a = selection.front()->startTime, b = selection.front()->endTime;
    for (auto* note : selection)
    {
        a = std::min (a, note->startTime);
        b = std::max (b, note->endTime);
    }

    // Notes already at both common times are left alone. If that is all of them, the return below
    // comes before a transaction is opened, so no empty undo step appears.
    std::vector<NoteEvent*> toChange;
    for (auto* note : selection)
        if (std::abs (note->startTime - a) >= sameTimeTolerance || std::abs (note->endTime - b) >= sameTimeTolerance)
            toChange.push_back (note);
    if (toChange.empty())
        return;

    undoManager.beginNewTransaction ("Chordify Notes");
    for (auto* note : toChange)
        moveNoteUndoable (note, a, b, note->note);
    sortSelection();
    finishEdit();
}

void NoteLayer::legato()
{
    if (notes == nullptr || selection.empty() || drumMode)
        return;

    // Sorted by start, then end, because the search below looks only at later entries.
    auto ordered = selection;
    std::stable_sort (ordered.begin(), ordered.end(), [] (const NoteEvent* x, const NoteEvent* y)
                      { return x->startTime != y->startTime ? x->startTime < y->startTime : x->endTime < y->endTime; });

    undoManager.beginNewTransaction ("Legato Notes");
    for (size_t i = 0; i + 1 < ordered.size(); ++i)
    {
        auto* a = ordered[i];
        // Skips notes of the same chord, so each of them reaches for the next chord. With starts
        // at 1.00, 1.02 and 2.00, the first two can both be extended to 1.99999.
        auto next = std::find_if (ordered.begin() + (long) i + 1, ordered.end(),
                                  [a] (const NoteEvent* n) { return n->startTime > a->startTime + chordSpread; });
        // Notes of the last chord have nothing to reach for and keep their length.
        if (next == ordered.end())
            continue;
        const double newEnd = (*next)->startTime - endGap;
        // Notes are only ever lengthened here; one that already reaches or overlaps the next chord
        // stays as it is.
        if (a->endTime < (*next)->startTime && newEnd > a->endTime && newEnd > a->startTime)
            moveNoteUndoable (a, a->startTime, (float) newEnd, a->note);
    }
    sortSelection();
    finishEdit();
}

void NoteLayer::fixedLength()
{
    if (notes == nullptr || selection.empty() || drumMode)
        return;

    int division = snapping.GetSnapDivision();
    if (division == 0 || isCoarseDivision (division))
        division = sixteenthDivision;

    undoManager.beginNewTransaction ("Fixed Note Length");
    for (auto* note : std::vector<NoteEvent*> (selection))
    {
        // An empty stretch means the note does not show from its start, so it is left alone.
        // Otherwise the end of the stretch limits the new length.
        const auto stretch = stretchShownFrom (*note);
        if (stretch.isEmpty())
            continue;
        // The grid step is read at the note's own place on the timeline, with minNoteLength as the
        // lower limit.
        const double length = std::max (minNoteLength,
                                         (double) snapping.GetGridStepAt (note->startTime + (double) timeOffset, division));
        // The whole note keeps showing: it ends where a newer take or its clip ends, when that comes first.
        const double newEnd = std::min (note->startTime + length - endGap, stretch.getEnd() - (timelineStart - sourceStart));
        // Notes that already have this end are skipped, so the undo step holds no moves without
        // effect.
        if (std::abs (newEnd - note->endTime) >= sameTimeTolerance)
            moveNoteUndoable (note, note->startTime, (float) newEnd, note->note);
    }
    sortSelection();
    finishEdit();
}

void NoteLayer::splitNote (juce::Point<double> position)
{
    if (notes == nullptr || selection.empty() || drumMode)
        return;
    auto* n = selection.front();
    // A position of (0, 0) stands for no position given, and the last press point is used instead.
    if (position.isOrigin())
        position = lastPressPoint;

    float t = (float) editor.XToTime (position.x);
    // With division 0 the split falls exactly at the pointer.
    const int division = snapping.GetSnapDivision();
    if (isCoarseDivision (division))
        t = snapping.SnapTime (t, sixteenthDivision, minNoteLength);
    else if (division != 0)
        t = snapping.SnapTime (t, division, minNoteLength);
    t -= timeOffset;

    NoteEvent first = *n, second = *n;
    first.endTime = (float) (t - endGap);
    second.startTime = t;
    // Tested after snapping, which can carry the time past either end of the note. Both halves
    // must reach minNoteLength: were that 0.1, a note from 1.0 to 1.5 could be split at 1.2 but
    // not at 1.45, where only 0.05 would remain.
    if (editor.YToPitch (position) == n->note && n->startTime < t && t < n->endTime
        && t - n->startTime - endGap >= minNoteLength && n->endTime - t >= minNoteLength
        && liesInClip (first) && liesInClip (second))
    {
        // The original goes before its halves are added, so the three never overlap in the model.
        // No transaction is begun, so the split joins the current undo step.
        removeNoteUndoable (n, false);
        insertNoteUndoable (first);
        insertNoteUndoable (second);
        undoManager.setCurrentTransactionName ("Split Note");
        clearSelection();
    }
    markDirtyIfChanged();
}

// Compares each note with its direct successor only, so the list must be in start order. Of two
// notes from 1 to 3 and 2 to 4, the first is cut to 1.99999. Returns whether anything overlapped.
bool NoteLayer::trimOverlaps (const std::vector<NoteEvent*>& ordered)
{
    bool trimmed = false;
    for (size_t i = 0; i + 1 < ordered.size(); ++i)
    {
        auto* p = ordered[i];
        const auto* q = ordered[i + 1];
        if (q->startTime >= p->endTime)
            continue;
        trimmed = true;
        const double newEnd = q->startTime - endGap;
        // With equal starts the new end would lie before the start, so the earlier entry is
        // removed and the later one stays.
        if (newEnd - p->startTime > 0.0)
        {
            moveNoteUndoable (p, p->startTime, (float) newEnd, p->note);
        }
        else
        {
            // Deselected first, so the selection does not keep a pointer to a removed note.
            deselectNote (p, false);
            removeNoteUndoable (p, true);
        }
    }
    return trimmed;
}

void NoteLayer::removeOverlapPerRow()
{
    if (notes == nullptr || selection.empty() || drumMode)
        return;

    std::map<int, std::vector<NoteEvent*>> byNumber;
    for (auto* note : selection)
        byNumber[note->note].push_back (note);
    bool trimmed = false;
    // The call stands before the ||; the other way round, the first trimmed row would keep the
    // remaining rows from being processed.
    for (auto& group : byNumber)
        trimmed = trimOverlaps (group.second) || trimmed;

    if (trimmed)
        undoManager.setCurrentTransactionName ("Remove Note Overlap (per row)");
    sortSelection();
    finishEdit();
}

void NoteLayer::makeMonophonic()
{
    if (notes == nullptr || selection.empty() || drumMode)
        return;

    // Passes a copy, because trimOverlaps deselects the notes it removes while still walking its
    // list. All pitches share this one list, so notes on different rows cut each other too.
    const bool trimmed = trimOverlaps (std::vector<NoteEvent*> (selection));
    notifyCommandStatus();
    if (trimmed)
        undoManager.setCurrentTransactionName ("Remove Note Overlap (make monophonic)");
    sortSelection();
    finishEdit();
}

//==============================================================================
bool NoteLayer::addNote (juce::Point<double> position, bool snap)
{
    const int pitch = editor.YToPitch (position);
    // Returns false only when the new note would lie outside the clip; a place outside the pitch
    // rows returns true with nothing added.
    if (notes == nullptr || pitch < NoteAxis::lowestPitch || pitch > NoteAxis::highestPitch)
        return true;

    const int division = effectiveSnapDivision();
    NoteEvent note;
    note.confidence = 1.0f;
    float t = (float) editor.XToTime (position.x);
    if (snap && division != 0)
        t = snapping.SnapTime (t, division, minNoteLength);

    note.startTime = t - timeOffset;
    // The length is remembered, so a note added later with division 0 gets the last grid step
    // used.
    if (division != 0)
        defaultNoteLength = snapping.GetGridStepAt (t, division);
    note.endTime = (float) (note.startTime + defaultNoteLength - endGap);
    note.note = pitch;
    note.velocity = defaultVelocity;
    if (! liesInClip (note))
        return false;

    const int index = insertNoteUndoable (note);
    if (index < 0)
        return true;
    // Points at the note held by the model, not at the local one, which ends with this call.
    pressedNote = notes->notes[(size_t) index].get();
    clearSelection();
    selectNote (pressedNote, true);
    undoManager.setCurrentTransactionName ("Add Note");
    return true;
}

// Takes the list by value, so a caller can pass the selection itself although it is cleared here.
void NoteLayer::deleteNotes (std::vector<NoteEvent*> notesToDelete)
{
    if (notesToDelete.empty())
        return;

    // A note the window does not show is not the user's to delete.
    size_t removed = 0;
    // Counts only notes really removed, which decides the plural in the step name and whether the
    // step is renamed at all.
    for (auto* note : notesToDelete)
        if (note != nullptr && isSelectable (*note) && removeNoteUndoable (note, false))
            ++removed;
    if (removed > 0)
        undoManager.setCurrentTransactionName (withPluralS ("Delete Note", removed));

    clearSelection();
    markDirtyIfChanged();
}

void NoteLayer::copySelection()
{
    // Closes the current undo step, so a following edit that begins none of its own, such as a
    // delete, does not merge with the edits before the copy.
    undoManager.beginNewTransaction();
    clipboard.SetClipboard (selection);
    notifyCommandStatus();
}

void NoteLayer::pasteNotes (double time)
{
    clearSelection();
    const auto copies = clipboard.GetClipboard();
    undoManager.beginNewTransaction();
    undoManager.setCurrentTransactionName (withPluralS ("Paste Note", copies.size()));

    size_t leftOut = 0;
    if (notes != nullptr && ! copies.empty())
    {
        float earliest = copies.front().startTime;
        for (auto& c : copies)
            earliest = std::min (earliest, c.startTime);

        // Puts the earliest copy at the given time and keeps the spacing. Copies at 2.0 and 2.5
        // pasted at 10 with a timeOffset of 1 shift by 7, to 9.0 and 9.5 in the clip, which is 10
        // and 10.5 on the timeline.
        const double shift = time - timeOffset - earliest;
        for (auto c : copies)
        {
            c.startTime = (float) (shift + c.startTime);
            c.endTime = (float) (shift + c.endTime);
            // Tested note by note, so a paste across the clip's edge still adds those that fit.
            if (! liesInClip (c))
            {
                ++leftOut;
                continue;
            }
            const int index = insertNoteUndoable (c);
            if (index >= 0)
                selectNote (notes->notes[(size_t) index].get(), false);
        }
    }

    // Ends the paste's undo step, so a later edit that joins the current step does not become part
    // of it.
    undoManager.beginNewTransaction();
    notifyCommandStatus();
    repaintEditor();
    if (leftOut > 0)
        editor.ReportRefusal (leftOut == copies.size() ? "Notes Not Pasted" : "Some Notes Not Pasted",
                              outsideClipMessage (leftOut, copies.size()));
}

// Gives counts when some notes were pasted, and advice on moving the play head when none were.
juce::String NoteLayer::outsideClipMessage (size_t leftOut, size_t total)
{
    const juce::String where = " outside the clip, where they would be neither shown nor exported.";
    if (leftOut < total)
        return juce::String ((juce::int64) leftOut) + " of " + juce::String ((juce::int64) total)
               + " notes were not pasted: at the play head they would lie" + where;
    return "The notes were not pasted: at the play head they would lie" + where
           + " Move the play head into the clip and paste again.";
}
