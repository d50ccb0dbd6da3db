/*
 * Checks the note editing operations by calling the layer directly and comparing its note list,
 * selection and undo history with hand-worked values. A small fixture puts a shared note list on a
 * ten-second layer, sets a 0.125 s grid, selects notes by index and then opens a fresh undo
 * transaction, so canUndo tells whether an operation recorded anything. One large table takes
 * operations through do, undo and redo, while the later tests cover selection, clip offsets,
 * refusals and edits with nothing to do. The test and the layer work on the same list, so indices
 * must be picked again after an edit that adds, removes or reorders notes.
 */
#include "NoteEditorFixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace noteeditortest;

namespace
{
using Notes = std::vector<std::tuple<float, float, int>>;
// Ends that merely move along with their start carry no gap: 1.03 to 1.40 moved back to 1.0 is
// expected to end at 1.37 exactly.
constexpr float gap = 0.00001f;   // edited notes end this much before their boundary
// This is a division number handed to SetSnapDivision and quantize, not a length; a beat lasts 60
// / 120 = 0.5 s, and a quarter of that is 0.125 s.
constexpr int sixteenth = 9;      // 0.125 s at the song's 120 beats per minute

// The position of each note is left to insert, and the indices the tests use count in the
// resulting order.
std::shared_ptr<NoteEventList> listOf (const Notes& notes)
{
    auto list = std::make_shared<NoteEventList>();
    for (auto& [s, e, p] : notes)
        list->insert (makeNote (s, e, p));
    return list;
}

// Velocity is left out, so a test that cares about it has to read the note itself.
Notes contents (const NoteEventList& list)
{
    Notes out;
    for (auto& n : list.notes)
        out.emplace_back (n->startTime, n->endTime, n->note);
    return out;
}

// Compares in list order, so a wrong order fails even when the same notes are present.
void expectNotes (const NoteEventList& list, const Notes& expected)
{
    const auto actual = contents (list);
    // A size mismatch leaves this helper before the loop can index past the shorter vector; the
    // calling test still carries on after it.
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
    {
        SCOPED_TRACE (i);
        // Times are floats that went through rounding to a grid and back, so they are compared
        // within a tolerance, whereas pitches must match exactly.
        EXPECT_NEAR (std::get<0> (actual[i]), std::get<0> (expected[i]), 1.0e-5);
        EXPECT_NEAR (std::get<1> (actual[i]), std::get<1> (expected[i]), 1.0e-5);
        EXPECT_EQ (std::get<2> (actual[i]), std::get<2> (expected[i]));
    }
}

/** The editor point (pixels) at a time of the 10-second song on a pitch row. */
juce::Point<double> pointAt (double seconds, int pitch)
{
    // The top row is pitch 108 and 4.5 aims at the middle of a 9-pixel row: 1.51 s on pitch 60
    // gives x = 151 and y = 48 * 9 + 4.5 = 436.5.
    return { seconds * 100.0, (108 - pitch) * 9.0 + 4.5 };
}

// The pointers are borrowed from the list, so they hold only while those notes stay in it;
// expected selections are therefore picked after the operation has run. An index past the end is
// not checked.
std::vector<NoteEvent*> pick (const NoteEventList& list, std::initializer_list<size_t> indices)
{
    std::vector<NoteEvent*> out;
    for (auto i : indices)
        out.push_back (list.notes[i].get());
    return out;
}

/** A layer on a sixteenth-note grid with some notes selected, the way a press leaves it. */
struct OperationFixture
{
    // The indices in selected refer to the list after insertion. A timelineStart other than zero
    // shifts the clip on the timeline while the note times stay relative to the clip.
    explicit OperationFixture (const Notes& notes, std::initializer_list<size_t> selected = {}, bool drums = false,
                               double timelineStart = 0.0)
        : f (false), list (listOf (notes))
    {
        useSteady120 (f.songModel);
        f.songModel.SetSnapDivision (sixteenth);
        layer = f.addNoteLayer ("a.wav", list, drums, timelineStart, timelineStart + 10.0);
        // Selecting comes before the new transaction, so the operation under test starts with a
        // fresh undo step.
        layer->selectNotes (pick (*list, selected), false);
        f.undoManager.beginNewTransaction();
    }

    // Declared first and so destroyed last, after the layer that was created from it.
    EditorFixture f;
    std::shared_ptr<NoteEventList> list;
    std::shared_ptr<CorvelNoteLayer> layer;
};
} // namespace

TEST (NoteEditOperations, EachOperationNamesItsTransactionAndUndoesAndRedoesWhole)
{
    // The braced index lists live as long as the cases array because the table is a local
    // aggregate; giving Case a constructor that takes the list would leave the stored member
    // dangling.
    struct Case
    {
        const char* what;
        Notes before;
        std::initializer_list<size_t> selected;
        std::function<void (NoteLayer&)> operation;
        const char* name;
        Notes after;
    };
    // Starts go to the nearest grid line: 1.03 / 0.125 = 8.24 becomes step 8, or 1.0. Durations
    // are rounded by length, not by end: 0.37 s is 2.96 steps, so 3 steps or 0.375 s, which from
    // an unmoved start of 1.03 ends at 1.405. A 0.04 s note would round to zero steps but still
    // gets one. In the per-row overlap case, two notes starting together at 3.0 are reduced to the
    // shorter one.
    const Case cases[] = {
        { "quantize starts and durations", { { 1.03f, 1.40f, 60 }, { 2.06f, 2.10f, 62 } }, { 0, 1 },
          [] (NoteLayer& l) { l.quantize (true, true, sixteenth); }, "Quantize Notes",
          { { 1.0f, 1.375f - gap, 60 }, { 2.0f, 2.125f - gap, 62 } } },
        { "quantize starts keeps lengths", { { 1.03f, 1.40f, 60 } }, { 0 },
          [] (NoteLayer& l) { l.quantize (true, false, sixteenth); }, "Quantize Note", { { 1.0f, 1.37f, 60 } } },
        { "quantize starts of a tiny note keeps it 0.05 s long", { { 1.03f, 1.04f, 60 } }, { 0 },
          [] (NoteLayer& l) { l.quantize (true, false, sixteenth); }, "Quantize Note",
          { { 1.0f, 1.05f - gap, 60 } } },
        { "quantize durations keeps starts", { { 1.03f, 1.40f, 60 } }, { 0 },
          [] (NoteLayer& l) { l.quantize (false, true, sixteenth); }, "Quantize Note",
          { { 1.03f, 1.405f - gap, 60 } } },
        { "quantize with snapping off uses sixteenths", { { 1.03f, 1.40f, 60 } }, { 0 },
          [] (NoteLayer& l) { l.quantize (true, false, 0); }, "Quantize Note", { { 1.0f, 1.37f, 60 } } },
        { "join spans the gap between notes of one row", { { 0.0f, 1.0f, 60 }, { 2.0f, 3.0f, 60 }, { 2.5f, 2.7f, 64 } },
          { 0, 1, 2 }, [] (NoteLayer& l) { l.joinNotes(); }, "Join Notes",
          { { 0.0f, 3.0f, 60 }, { 2.5f, 2.7f, 64 } } },
        { "chordify", { { 1.0f, 2.0f, 60 }, { 1.1f, 1.8f, 64 } }, { 0, 1 }, [] (NoteLayer& l) { l.chordify(); },
          "Chordify Notes", { { 1.0f, 2.0f, 60 }, { 1.0f, 2.0f, 64 } } },
        { "legato lengthens a chord up to the next note",
          { { 1.0f, 1.2f, 60 }, { 1.0f, 1.2f, 64 }, { 1.01f, 1.2f, 67 }, { 2.0f, 2.2f, 72 } }, { 0, 1, 2, 3 },
          [] (NoteLayer& l) { l.legato(); }, "Legato Notes",
          { { 1.0f, 2.0f - gap, 60 }, { 1.0f, 2.0f - gap, 64 }, { 1.01f, 2.0f - gap, 67 }, { 2.0f, 2.2f, 72 } } },
        { "fixed length", { { 1.0f, 1.5f, 60 }, { 2.0f, 2.05f, 62 } }, { 0, 1 },
          [] (NoteLayer& l) { l.fixedLength(); }, "Fixed Note Length",
          { { 1.0f, 1.125f - gap, 60 }, { 2.0f, 2.125f - gap, 62 } } },
        { "remove overlap per row", { { 1.0f, 2.0f, 60 }, { 1.2f, 1.8f, 64 }, { 1.5f, 2.5f, 60 }, { 3.0f, 4.0f, 60 },
                                      { 3.0f, 3.5f, 60 } },
          { 0, 1, 2, 3, 4 }, [] (NoteLayer& l) { l.removeOverlapPerRow(); }, "Remove Note Overlap (per row)",
          { { 1.0f, 1.5f - gap, 60 }, { 1.2f, 1.8f, 64 }, { 1.5f, 2.5f, 60 }, { 3.0f, 3.5f, 60 } } },
        { "make monophonic across rows", { { 1.0f, 2.0f, 60 }, { 1.5f, 2.5f, 64 } }, { 0, 1 },
          [] (NoteLayer& l) { l.makeMonophonic(); }, "Remove Note Overlap (make monophonic)",
          { { 1.0f, 1.5f - gap, 60 }, { 1.5f, 2.5f, 64 } } },
        { "split at the snapped press point", { { 1.0f, 2.0f, 60 } }, { 0 },
          [] (NoteLayer& l) { l.rememberPress (pointAt (1.51, 60)); l.splitNote(); }, "Split Note",
          { { 1.0f, 1.5f - gap, 60 }, { 1.5f, 2.0f, 60 } } },
        { "add a snapped note one grid step long", { { 1.0f, 2.0f, 60 } }, {},
          [] (NoteLayer& l) { l.addNote (pointAt (2.52, 62), true); }, "Add Note",
          { { 1.0f, 2.0f, 60 }, { 2.5f, 2.625f - gap, 62 } } },
        { "delete one note", { { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 } }, { 1 },
          [] (NoteLayer& l) { l.deleteNotes (l.getSelection()); }, "Delete Note", { { 1.0f, 2.0f, 60 } } },
        { "delete two notes", { { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 } }, { 0, 1 },
          [] (NoteLayer& l) { l.deleteNotes (l.getSelection()); }, "Delete Notes", {} },
        { "paste the copied notes at a time", { { 3.0f, 3.5f, 60 }, { 4.0f, 4.5f, 62 } }, { 0, 1 },
          [] (NoteLayer& l) { l.copySelection(); l.pasteNotes (6.0); }, "Paste Notes",
          { { 3.0f, 3.5f, 60 }, { 4.0f, 4.5f, 62 }, { 6.0f, 6.5f, 60 }, { 7.0f, 7.5f, 62 } } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OperationFixture o (c.before, c.selected);
        // Each case has a fixture of its own, so neither history nor clipboard contents set up by
        // one row are relied on by the next.
        c.operation (*o.layer);
        expectNotes (*o.list, c.after);
        EXPECT_EQ (o.f.undoManager.getUndoDescription(), c.name);

        // Passing true undoes and false redoes. The layer goes along with the call because its
        // selection is restored too, as the join and delete tests check.
        o.f.replay (*o.layer, true);
        expectNotes (*o.list, c.before);
        // A single undo must empty the history, which shows that the operation recorded one step
        // and not one per note.
        EXPECT_FALSE (o.f.undoManager.canUndo());

        o.f.replay (*o.layer, false);
        expectNotes (*o.list, c.after);
    }
}

TEST (NoteEditOperations, JoinSelectsTheMergedNoteAndUndoGivesBothBackSelected)
{
    OperationFixture o ({ { 0.0f, 1.0f, 60 }, { 2.0f, 3.0f, 60 } }, { 0, 1 });
    // Gives the first note a velocity of its own, so the check after the join can tell that the
    // merged note takes it from the earlier one.
    o.list->notes[0]->velocity = 0.3f;
    o.layer->joinNotes();
    ASSERT_EQ (o.list->notes.size(), 1u);
    EXPECT_FLOAT_EQ (o.list->notes[0]->velocity, 0.3f);
    EXPECT_EQ (o.layer->getSelection(), pick (*o.list, { 0 }));

    o.f.replay (*o.layer, true);
    ASSERT_EQ (o.list->notes.size(), 2u);
    // Picked afresh, since the list now holds two notes again where the join had left one.
    EXPECT_EQ (o.layer->getSelection(), pick (*o.list, { 0, 1 }));
}

TEST (NoteEditOperations, SelectionAfterEachOperationHoldsWhatItShould)
{
    {
        SCOPED_TRACE ("quantize keeps the same notes in start order");
        // The grid pulls these apart: 1.06 is 8.48 steps and goes to 1.0, while 1.1 is 8.8 steps
        // and goes to 1.125, so the start order stays as it was.
        OperationFixture o ({ { 1.06f, 1.5f, 60 }, { 1.1f, 1.5f, 62 } }, { 0, 1 });
        o.layer->quantize (true, false, sixteenth);
        EXPECT_EQ (o.layer->getSelection(), pick (*o.list, { 0, 1 }));
        // Both getSelection calls must refer to the same container, because is_sorted needs its
        // two iterators from one range.
        EXPECT_TRUE (std::is_sorted (o.layer->getSelection().begin(), o.layer->getSelection().end(),
                                     NoteEventList::startOrderLess));
    }
    {
        SCOPED_TRACE ("split leaves nothing selected");
        OperationFixture o ({ { 1.0f, 2.0f, 60 } }, { 0 });
        o.layer->splitNote (pointAt (1.5, 60));
        EXPECT_EQ (o.list->notes.size(), 2u);
        EXPECT_TRUE (o.layer->getSelection().empty());
    }
    {
        SCOPED_TRACE ("remove overlap per row drops the removed note");
        OperationFixture o ({ { 3.0f, 4.0f, 60 }, { 3.0f, 3.5f, 60 } }, { 0, 1 });
        o.layer->removeOverlapPerRow();
        // Of two notes with the same start and row the shorter stays, and the selection must not
        // keep a pointer to the one that was removed.
        EXPECT_EQ (o.layer->getSelection(), pick (*o.list, { 0 }));
    }
    {
        SCOPED_TRACE ("add selects the new note alone and presses it");
        OperationFixture o ({ { 1.0f, 2.0f, 60 } }, { 0 });
        // The previously selected note has to lose its selection, and the new note also becomes
        // the pressed one.
        o.layer->addNote (pointAt (5.0, 70), false);
        ASSERT_EQ (o.layer->getSelection().size(), 1u);
        EXPECT_EQ (o.layer->getSelection().front()->note, 70);
        EXPECT_EQ (o.layer->getPressedNote(), o.layer->getSelection().front());
    }
    {
        SCOPED_TRACE ("paste selects the pasted notes alone");
        OperationFixture o ({ { 3.0f, 3.5f, 60 }, { 5.0f, 5.5f, 64 } }, { 0 });
        o.layer->copySelection();
        o.layer->pasteNotes (8.0);
        // Only the note at 3.0 was copied; its copy at 8.0 sorts behind the unselected note at 5.0
        // and so has index 2.
        EXPECT_EQ (o.layer->getSelection(), pick (*o.list, { 2 }));
    }
}

TEST (NoteEditOperations, PasteStartsTheEarliestNoteAtTheTimelineTimeOfAClipThatStartsLater)
{
    // The clip begins at 2.0 on the timeline, so pasting at 8.0 puts the earliest note at 8.0 -
    // 2.0 = 6.0 in clip time, and the other keeps its distance of one second.
    OperationFixture o ({ { 3.0f, 3.5f, 60 }, { 4.0f, 4.5f, 62 } }, { 0, 1 }, false, 2.0);
    o.layer->copySelection();
    o.layer->pasteNotes (8.0);
    expectNotes (*o.list, { { 3.0f, 3.5f, 60 }, { 4.0f, 4.5f, 62 }, { 6.0f, 6.5f, 60 }, { 7.0f, 7.5f, 62 } });
}

TEST (NoteEditOperations, ChordifyOfNotesThatAlreadyShareStartAndEndLeavesTheHistoryAlone)
{
    // The 0.00005 s differences count as equal for chordify, yet exceed the 0.00001 s tolerance of
    // expectNotes, so moving the second note onto the first would be noticed.
    OperationFixture o ({ { 1.0f, 2.0f, 60 }, { 1.00005f, 2.00005f, 64 } }, { 0, 1 });
    o.layer->chordify();
    EXPECT_FALSE (o.f.undoManager.canUndo());
    expectNotes (*o.list, { { 1.0f, 2.0f, 60 }, { 1.00005f, 2.00005f, 64 } });
}

TEST (NoteEditOperations, LegatoLeavesANoteThatAlreadyReachesTheNextOne)
{
    // The first note runs past the next start at 2.0. Legato only lengthens here, so it must not
    // cut the note back to that start, and the last note has nothing to reach for.
    OperationFixture o ({ { 1.0f, 3.0f, 60 }, { 2.0f, 2.2f, 64 } }, { 0, 1 });
    o.layer->legato();
    expectNotes (*o.list, { { 1.0f, 3.0f, 60 }, { 2.0f, 2.2f, 64 } });
    EXPECT_FALSE (o.f.undoManager.canUndo());
}

TEST (NoteEditOperations, SplitRefusesAnotherRowAndPointsTooCloseToEitherEnd)
{
    // minNoteLength is a quarter of a sixteenth: 0.03125 s.
    const std::pair<const char*, juce::Point<double>> refused[] = {
        { "another row", pointAt (1.5, 61) },
        { "before the note", pointAt (0.5, 60) },
        { "too close to the start", pointAt (1.02, 60) },
        { "too close to the end", pointAt (1.99, 60) },
    };
    for (auto& [what, point] : refused)
    {
        SCOPED_TRACE (what);
        OperationFixture o ({ { 1.0f, 2.0f, 60 } }, { 0 });
        // Snapping has to be off: on the sixteenth grid 1.02 would become 1.0, and the distance
        // from the ends would no longer be what is tested. Unsnapped, 1.02 leaves 0.02 s before
        // the cut and 1.99 leaves 0.01 s after it, both under 0.03125 s.
        o.f.songModel.SetSnapDivision (0);
        o.layer->splitNote (point);
        expectNotes (*o.list, { { 1.0f, 2.0f, 60 } });
        EXPECT_FALSE (o.f.undoManager.canUndo());
        EXPECT_EQ (o.layer->getSelection().size(), 1u);
    }
}

TEST (NoteEditOperations, ADrumLayerRefusesJoinButQuantizesStartsKeepingLengths)
{
    OperationFixture o ({ { 1.0f, 1.1f, 36 }, { 2.0f, 2.1f, 36 }, { 3.06f, 3.11f, 38 } }, { 0, 1, 2 }, true);
    o.layer->joinNotes();
    // Asking for durations as well makes a drum layer turn down the whole call; the starts are not
    // quantized either, so 3.06 stays put.
    o.layer->quantize (true, true, sixteenth);
    EXPECT_FALSE (o.f.undoManager.canUndo());

    o.layer->quantize (true, false, sixteenth);
    // 3.06 is 24.48 steps and goes to 3.0, keeping its 0.05 s length. The undo name is plural for
    // the three selected notes although only this one moves.
    expectNotes (*o.list, { { 1.0f, 1.1f, 36 }, { 2.0f, 2.1f, 36 }, { 3.0f, 3.05f, 38 } });
    EXPECT_EQ (o.f.undoManager.getUndoDescription(), "Quantize Notes");
}

TEST (NoteEditOperations, AddingOutsideThePitchRowsAddsNothing)
{
    OperationFixture o ({ { 1.0f, 2.0f, 60 } });
    // At 9 pixels a row, y = 800 falls in row 88, one that would be pitch 20, and y = -5 lies
    // above the row of pitch 108.
    for (auto point : { juce::Point<double> (200.0, 800.0), juce::Point<double> (200.0, -5.0) })
    {
        o.layer->addNote (point, true);
        EXPECT_EQ (o.list->notes.size(), 1u);
    }
    EXPECT_FALSE (o.f.undoManager.canUndo());
}

TEST (NoteEditOperations, DeletingNotesThatAreNotInTheListRemovesNothing)
{
    OperationFixture o ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 } });
    auto stranger = makeNote (1.0f, 2.0f, 60);   // same values as a listed note, another object
    // Notes are matched by object and not by value, so an equal twin must not cause the listed
    // note to be deleted.
    o.layer->deleteNotes ({ stranger.get() });
    expectNotes (*o.list, { { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 } });
    EXPECT_FALSE (o.f.undoManager.canUndo());

    o.layer->deleteNotes ({ stranger.get(), o.list->notes[1].get() });
    expectNotes (*o.list, { { 1.0f, 2.0f, 60 } });
    // Two pointers were passed but one note was removed, and the singular name shows that the
    // removed notes are counted.
    EXPECT_EQ (o.f.undoManager.getUndoDescription(), "Delete Note");
}

TEST (NoteEditOperations, UndoOfADeleteReselectsTheNotesThatWereSelected)
{
    OperationFixture o ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 } }, { 1 });
    // Both notes are deleted though one was selected, so the undo has to bring back the earlier
    // selection and not simply select whatever returns.
    o.layer->deleteNotes ({ o.list->notes[0].get(), o.list->notes[1].get() });
    EXPECT_TRUE (o.layer->getSelection().empty());
    o.f.replay (*o.layer, true);
    EXPECT_EQ (o.layer->getSelection(), pick (*o.list, { 1 }));
}

// These operations name the current undo step; with nothing to do they renamed the last edit after themselves.
TEST (NoteEditOperations, AnOperationThatChangesNothingLeavesTheLastStepsName)
{
    // The same two notes serve each case: they lie on different rows and do not overlap, which
    // leaves nothing to join or cut.
    struct Case
    {
        const char* what;
        std::function<void (NoteLayer&)> operation;
    };
    const Case cases[] = {
        { "join of notes on different rows", [] (NoteLayer& l) { l.joinNotes(); } },
        { "remove overlap without overlaps", [] (NoteLayer& l) { l.removeOverlapPerRow(); } },
        { "make monophonic without overlaps", [] (NoteLayer& l) { l.makeMonophonic(); } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OperationFixture o ({ { 1.03f, 1.5f, 60 }, { 2.03f, 2.5f, 62 } }, { 0, 1 });
        o.layer->quantize (true, false, sixteenth);
        ASSERT_EQ (o.f.undoManager.getUndoDescription(), "Quantize Notes");
        // No transaction is opened after the quantize, so an operation that set its name too early
        // would overwrite the one already there.
        c.operation (*o.layer);
        EXPECT_EQ (o.f.undoManager.getUndoDescription(), "Quantize Notes");
        expectNotes (*o.list, { { 1.0f, 1.47f, 60 }, { 2.0f, 2.47f, 62 } });
    }
}
