/*
 * Runs the layer's undoable note actions (add, remove, move one, move many, change velocity) and
 * checks the list, the selection and the edited mark after the edit, undo and redo. Actions reach
 * the list through the fixture's undo manager, through the layer's undoable helpers or through
 * editor commands. Notes are held by the list and referred to by pointer in the selection and the
 * actions, so much here concerns notes that leave the list while something still points to them.
 * The fixture's replay undoes when passed true and redoes when passed false; some tests call the
 * undo manager directly to cover the path without replaying.
 */
#include "NoteEditorFixture.h"
#include "TakesFixture.h"
#include "NoteEditor/NoteUndoActions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

using namespace noteeditortest;

namespace
{
// Copies the notes into plain tuples in list order, so one comparison covers the values and the
// sorting.
std::vector<std::tuple<float, float, int>> contents (const NoteEventList& list)
{
    std::vector<std::tuple<float, float, int>> out;
    for (auto& n : list.notes)
        out.emplace_back (n->startTime, n->endTime, n->note);
    return out;
}

// The list keeps its notes twice, by start and by end. Equal sizes plus every note of the first
// found in the second means both hold the same set, since no note occurs twice in the first.
bool bothOrdersHoldTheSameNotes (const NoteEventList& list)
{
    if (list.notes.size() != list.notesByEnd.size())
        return false;
    for (auto& n : list.notes)
        if (std::find (list.notesByEnd.begin(), list.notesByEnd.end(), n.get()) == list.notesByEnd.end())
            return false;
    return std::is_sorted (list.notes.begin(), list.notes.end(),
                           [] (auto& a, auto& b) { return NoteEventList::startOrderLess (a.get(), b.get()); });
}

/** What is wrong with a layer's selection: out of start order, a note twice, or a note the list does not hold
    (empty when none of these). */
juce::String selectionFault (const NoteLayer& layer)
{
    const auto& selection = layer.getSelection();
    for (size_t i = 0; i < selection.size(); ++i)
    {
        const auto* n = selection[i];
        const auto& held = layer.getNotes()->notes;
        // Pointers are compared before anything is read through them. A selected note that has
        // already been freed is therefore reported here and never reaches the order check below,
        // which reads its values.
        if (std::none_of (held.begin(), held.end(), [n] (const auto& h) { return h.get() == n; }))
            return "selected note " + juce::String ((int) i) + " is not in the list";
        if (std::count (selection.begin(), selection.end(), n) > 1)
            return "a note is selected twice";
        // The comparison is strict, so neighbours that compare equal are reported as well. The
        // previous entry passed the membership check in the round before and can be read.
        if (i > 0 && ! NoteEventList::startOrderLess (selection[i - 1], n))
            return "the selection is out of order at " + juce::String ((int) i);
    }
    return {};
}
} // namespace

TEST (NoteUndoActions, AnAddedNoteReturnsAtItsPlaceAndIsSelectedAfterRedoWhenItWasAtUndo)
{
    for (bool selectedAtUndo : { false, true })
    {
        SCOPED_TRACE (selectedAtUndo);
        EditorFixture f;
        auto list = makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 60 } });
        auto layer = f.addNoteLayer ("a.wav", list);

        NoteEvent values;
        values.startTime = 2.0f;
        values.endTime = 2.5f;
        values.note = 62;
        values.confidence = 0.2f;
        values.extraBytes = { 1, 2, 3 };
        f.undoManager.beginNewTransaction ("Add Note");
        // The note starts at 2.0 s, between the existing ones at 1.0 and 3.0, so it lands at index
        // 1. Its confidence of 0.2 is replaced by 1.0, while the extra bytes are kept.
        const int index = layer->insertNoteUndoable (values);
        ASSERT_EQ (index, 1);
        auto* added = list->notes[1].get();
        EXPECT_FLOAT_EQ (added->confidence, 1.0f);
        EXPECT_EQ (added->extraBytes, values.extraBytes);
        EXPECT_TRUE (f.pitchModel.GetNotesEdited (f.pitchModel.IndexOfGroup ("Track")));

        // The selection state that counts is the one at undo time. The note is selected after it
        // was added, so the action has to look at the selection when it takes the note out.
        if (selectedAtUndo)
            layer->selectNote (added, false);
        f.replay (*layer, true);
        EXPECT_EQ (list->notes.size(), 2u);
        EXPECT_TRUE (layer->getSelection().empty());
        EXPECT_FALSE (f.pitchModel.GetNotesEdited (f.pitchModel.IndexOfGroup ("Track")));

        f.replay (*layer, false);
        ASSERT_EQ (list->notes.size(), 3u);
        EXPECT_EQ (list->notes[1]->note, 62);
        // The note is fetched from the list again after redo, so the check does not rely on the
        // old pointer. It must be selected exactly when it was selected before the undo.
        EXPECT_EQ (layer->findInSelection (list->notes[1].get()) >= 0, selectedAtUndo);
        EXPECT_TRUE (bothOrdersHoldTheSameNotes (*list));
    }
}

TEST (NoteUndoActions, ARemovedNoteComesBackWhole)
{
    EditorFixture f;
    auto list = makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 64 } });
    auto layer = f.addNoteLayer ("a.wav", list);
    auto* victim = list->notes[1].get();
    // These fields are given values a freshly built note would be unlikely to have, so a removal
    // that kept just times and pitch would show up after undo.
    victim->velocity = 0.3f;
    victim->extraBytes = { 9, 8 };
    victim->flag1 = true;
    victim->confidence = 0.4f;
    victim->startFrame = 12;
    layer->selectNote (victim, false);

    f.undoManager.beginNewTransaction ("Delete Note");
    // The second argument says the caller does not claim the note was selected. Undo selects it
    // all the same, because the layer's own selection held it when the removal ran.
    ASSERT_TRUE (layer->removeNoteUndoable (victim, false));
    layer->deselectNote (victim, false); // the operation looks after the selection itself
    ASSERT_EQ (list->notes.size(), 1u);

    f.replay (*layer, true);
    ASSERT_EQ (list->notes.size(), 2u);
    auto* back = list->notes[1].get();
    EXPECT_EQ (back->note, 64);
    EXPECT_FLOAT_EQ (back->velocity, 0.3f);
    EXPECT_EQ (back->extraBytes, (std::vector<uint8_t> { 9, 8 }));
    EXPECT_TRUE (back->flag1);
    EXPECT_FLOAT_EQ (back->confidence, 0.4f);
    EXPECT_EQ (back->startFrame, 12);
    EXPECT_GE (layer->findInSelection (back), 0) << "selected at removal, selected again";

    f.replay (*layer, false);
    EXPECT_EQ (list->notes.size(), 1u);
    EXPECT_TRUE (layer->getSelection().empty());
}

// The removal looked the note up by its sort key and took whatever note sat there.
TEST (NoteUndoActions, RemovingANoteThatIsNotInTheListRemovesNothing)
{
    EditorFixture f;
    auto list = makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 64 } });
    auto layer = f.addNoteLayer ("a.wav", list);

    // Notes are matched by identity, not by value: this one equals the first note in start, end
    // and pitch but is another object, so the list must keep its own.
    auto stranger = makeNote (1.0f, 2.0f, 60); // same sort key as the first note, another object
    auto past = makeNote (9.0f, 9.5f, 70);     // beyond every note
    EXPECT_FALSE (layer->removeNoteUndoable (stranger.get(), false));
    EXPECT_FALSE (layer->removeNoteUndoable (past.get(), false));
    EXPECT_FALSE (layer->removeNoteUndoable (nullptr, false));
    EXPECT_EQ (list->notes.size(), 2u);
    // A refused removal leaves no action behind; otherwise the user would have an undo step that
    // does nothing.
    EXPECT_FALSE (f.undoManager.canUndo());
}

TEST (NoteUndoActions, MovingOneNoteSetsTheNewValuesAndUndoTheOldOnes)
{
    EditorFixture f;
    auto list = makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 64 } });
    auto layer = f.addNoteLayer ("a.wav", list);
    auto* note = list->notes[0].get();
    layer->selectNote (note, false);
    layer->selectNote (list->notes[1].get(), false);

    f.undoManager.beginNewTransaction ("Move Note");
    // The undo manager takes ownership of the action it performs. The pitch is given as a float
    // and truncated, so 67.9 becomes 67, and the new start of 5.0 s moves the note behind the one
    // at 3.0 s.
    f.undoManager.perform (new NoteLayer::MoveNoteEventAction (layer.get(), list, note, 5.0f, 5.5f, 67.9f));
    EXPECT_EQ (contents (*list), (std::vector<std::tuple<float, float, int>> { { 3.0f, 4.0f, 64 }, { 5.0f, 5.5f, 67 } }));
    EXPECT_TRUE (bothOrdersHoldTheSameNotes (*list));

    f.replay (*layer, true);
    EXPECT_EQ (contents (*list), (std::vector<std::tuple<float, float, int>> { { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 64 } }));
    EXPECT_EQ (layer->getSelection()[0], note) << "the selection is sorted again while replaying";

    f.replay (*layer, false);
    EXPECT_EQ (list->notes[1].get(), note);
    EXPECT_FLOAT_EQ (note->startTime, 5.0f);
}

TEST (NoteUndoActions, ADrumNoteKeepsItsLengthWhenMovedAndUndoRestoresBothEnds)
{
    EditorFixture f (false);
    auto list = makeList ({ { 1.0f, 1.1f, 38 } });
    auto layer = f.addNoteLayer ("d.wav", list, true);
    auto* note = list->notes[0].get();

    // For a drum the requested end of 9.0 s is ignored. The length of 0.1 s is kept, so a start of
    // 2.0 s gives an end of 2.1 s.
    f.undoManager.perform (new NoteLayer::MoveNoteEventAction (layer.get(), list, note, 2.0f, 9.0f, 38.0f));
    EXPECT_FLOAT_EQ (note->startTime, 2.0f);
    EXPECT_NEAR (note->endTime, 2.1f, 1e-6);

    // Undo must put back the stored end as well as the start, here 1.0 and 1.1.
    f.replay (*layer, true);
    EXPECT_FLOAT_EQ (note->startTime, 1.0f);
    EXPECT_FLOAT_EQ (note->endTime, 1.1f);
}

// A pointer dragged past the keyboard's edge pushed notes outside the piano range.
TEST (NoteUndoActions, MovesKeepNoteNumbersOnThePiano)
{
    struct Case { float asked; int stored; };
    // Note numbers are held to 21 to 108, the 88 keys of a piano. 108.9 truncates to 108 and is in
    // range, while 109 is cut to 108 and 20 is raised to 21.
    const Case cases[] { { 20.0f, 21 }, { -5.0f, 21 }, { 21.0f, 21 }, { 108.9f, 108 }, { 109.0f, 108 }, { 200.0f, 108 } };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.asked);
        EditorFixture f;
        auto list = makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 } });
        auto layer = f.addNoteLayer ("a.wav", list);
        auto* one = list->notes[0].get();
        auto* other = list->notes[1].get();

        f.undoManager.perform (new NoteLayer::MoveNoteEventAction (layer.get(), list, one, 1.0f, 2.0f, c.asked));
        EXPECT_EQ (one->note, c.stored);

        // The action for several notes takes whole numbers, so the value is truncated before it is
        // passed. Its own limit must give the same result as the single move.
        f.undoManager.perform (new NoteLayer::MoveNoteEventsAction (
            layer.get(), list, { { other, 3.0f, 4.0f, (int32_t) c.asked } }));
        EXPECT_EQ (other->note, c.stored);
    }
}

TEST (NoteUndoActions, MovingManyNotesResortsTheListAndTheSelection)
{
    EditorFixture f;
    auto list = makeList ({ { 1.0f, 2.0f, 60 }, { 2.0f, 3.0f, 61 }, { 3.0f, 4.0f, 62 } });
    auto layer = f.addNoteLayer ("a.wav", list);
    auto* a = list->notes[0].get();
    auto* b = list->notes[1].get();
    auto* c = list->notes[2].get();
    layer->selectNotes ({ a, b, c }, false);

    f.undoManager.beginNewTransaction ("Move Notes");
    // a goes to 5.0 s and c to 0.5 s while b stays at 2.0 s, so the order turns from a, b, c into
    // c, b, a. List, end order and selection must all follow.
    f.undoManager.perform (new NoteLayer::MoveNoteEventsAction (
        layer.get(), list, { { a, 5.0f, 6.0f, 70 }, { c, 0.5f, 1.0f, 50 } }));
    EXPECT_EQ (list->notes[0].get(), c);
    EXPECT_EQ (list->notes[2].get(), a);
    EXPECT_EQ (layer->getSelection(), (std::vector<NoteEvent*> { c, b, a }));
    EXPECT_TRUE (bothOrdersHoldTheSameNotes (*list));
    // The longest note is worked out again after the move: a and b last 1.0 s and c now lasts 0.5
    // s.
    EXPECT_FLOAT_EQ (list->longestNote, 1.0f);

    f.undoManager.undo(); // not replaying: the selection is sorted all the same
    EXPECT_EQ (contents (*list), (std::vector<std::tuple<float, float, int>> {
                                      { 1.0f, 2.0f, 60 }, { 2.0f, 3.0f, 61 }, { 3.0f, 4.0f, 62 } }));
    EXPECT_EQ (layer->getSelection(), (std::vector<NoteEvent*> { a, b, c }));

    f.undoManager.redo();
    EXPECT_EQ (list->notes[0].get(), c);
}

TEST (NoteUndoActions, AVelocityChangeSetsTheNewValueAndUndoTheOldOne)
{
    EditorFixture f;
    auto list = makeList ({ { 1.0f, 2.0f, 60 } });
    auto layer = f.addNoteLayer ("a.wav", list);
    auto* note = list->notes[0].get();

    // Parameter 1 is the velocity. The notes made by the fixture start at 0.75, which is the value
    // undo has to bring back.
    f.undoManager.perform (new NoteLayer::ChangeNoteEventParam (layer.get(), list, note, 1, 0.25f));
    EXPECT_FLOAT_EQ (note->velocity, 0.25f);
    f.undoManager.undo();
    EXPECT_FLOAT_EQ (note->velocity, 0.75f);
    f.undoManager.redo();
    EXPECT_FLOAT_EQ (note->velocity, 0.25f);

    // An unknown parameter number must leave the note alone: the 0.9 is stored nowhere and the
    // velocity stays at 0.25.
    f.undoManager.perform (new NoteLayer::ChangeNoteEventParam (layer.get(), list, note, 2, 0.9f));
    EXPECT_FLOAT_EQ (note->velocity, 0.25f) << "only the velocity parameter is known";
}

// The velocity was stored without the list's lock while the audio thread could be reading the note.
TEST (NoteUndoActions, AVelocityChangeWaitsForTheListsLock)
{
    auto list = makeList ({ { 1.0f, 2.0f, 60 } });
    auto* note = list->notes[0].get();
    // The action gets no layer, so the second thread works on the list and the note alone and
    // touches no user interface.
    NoteLayer::ChangeNoteEventParam action (nullptr, list, note, 1, 0.25f);

    list->lock(); // a reader holds the list
    std::atomic<bool> done { false };
    std::thread writer ([&] { action.perform(); done = true; });
    // The pause gives the writer time to reach the lock. A thread that starts late cannot make the
    // checks fail, since it has not written anything either.
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    EXPECT_FALSE (done.load());
    EXPECT_FLOAT_EQ (note->velocity, 0.75f);
    // The lock must be released before the join, or the writer would wait for the lock and this
    // thread for the writer.
    list->unlock();
    writer.join();
    EXPECT_TRUE (done.load());
    EXPECT_FLOAT_EQ (note->velocity, 0.25f);
}

TEST (NoteUndoActions, UndoInTheCompactDrumViewNeverSelectsAHiddenNote)
{
    EditorFixture f (true);
    auto list = makeList ({ { 1.0f, 1.1f, 36 }, { 2.0f, 2.1f, 37 } });
    auto layer = f.addNoteLayer ("d.wav", list, true);
    ASSERT_TRUE (f.editor.IsCompactDrumView());

    f.undoManager.beginNewTransaction();
    // The caller passes true for the selected state, but pitch 37 has no row in the compact view.
    // Undo must bring the note back and still leave it unselected.
    ASSERT_TRUE (layer->removeNoteUndoable (list->notes[1].get(), true)); // creator says: was selected
    f.replay (*layer, true);
    EXPECT_EQ (list->notes.size(), 2u);
    EXPECT_TRUE (layer->getSelection().empty());
}

TEST (NoteUndoActions, ActionsReportTheirSizesAndNeverMerge)
{
    EditorFixture f;
    auto list = makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 } });
    auto layer = f.addNoteLayer ("a.wav", list);
    auto* note = list->notes[0].get();

    // These actions are built to be asked for their size and are never performed, so the list
    // stays as it is. That is also why one note can be listed twice for the group move.
    NoteLayer::AddNoteEventAction add (layer.get(), list, makeNote (5.0f, 6.0f, 60));
    NoteLayer::RemoveNoteEventAction remove (layer.get(), list, 0, false);
    NoteLayer::MoveNoteEventAction move (layer.get(), list, note, 1.0f, 2.0f, 61.0f);
    NoteLayer::MoveNoteEventsAction moveMany (layer.get(), list, { { note, 1.0f, 2.0f, 60 }, { note, 1.0f, 2.0f, 60 } });
    NoteLayer::ChangeNoteEventParam change (layer.get(), list, note, 1, 0.5f);
    EXPECT_EQ (add.getSizeInUnits(), 68);
    EXPECT_EQ (remove.getSizeInUnits(), 68);
    EXPECT_EQ (move.getSizeInUnits(), 76);
    // The size of a group move grows with its notes: 56 + 2 * 24 = 104 units. The undo manager
    // uses these sizes to limit how much history it keeps.
    EXPECT_EQ (moveMany.getSizeInUnits(), 56 + 2 * 24);
    EXPECT_EQ (change.getSizeInUnits(), 60);

    f.undoManager.beginNewTransaction ("Velocity");
    f.undoManager.perform (new NoteLayer::ChangeNoteEventParam (layer.get(), list, note, 1, 0.5f));
    // JUCE offers consecutive actions of one transaction the chance to merge. Two velocity changes
    // of the same note are the likeliest candidates, and they must still count as two.
    f.undoManager.perform (new NoteLayer::ChangeNoteEventParam (layer.get(), list, note, 1, 0.6f));
    EXPECT_EQ (f.undoManager.getNumActionsInCurrentTransaction(), 2);
}

// The history now outlives a list refresh: a note hidden by the threshold may leave the list (and go with the
// results that held it), so an old action must never touch a note that is no longer in its list.
TEST (NoteUndoActions, UndoingAnActionWhoseNoteLeftTheListChangesNothing)
{
    struct Case
    {
        const char* what;
        std::function<juce::UndoableAction* (NoteLayer*, std::shared_ptr<NoteEventList>, NoteEvent*)> make;
    };
    const Case cases[] = {
        { "velocity", [] (NoteLayer* l, auto list, NoteEvent* n) { return new NoteLayer::ChangeNoteEventParam (l, list, n, 1, 0.25f); } },
        { "one move", [] (NoteLayer* l, auto list, NoteEvent* n) { return new NoteLayer::MoveNoteEventAction (l, list, n, 5.0f, 6.0f, 70.0f); } },
        { "many moves", [] (NoteLayer* l, auto list, NoteEvent* n)
          { return new NoteLayer::MoveNoteEventsAction (l, list, { { n, 5.0f, 6.0f, 70 } }); } },
    };
    for (auto& c : cases)
    {
        EditorFixture f;
        auto list = makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 64 } });
        auto layer = f.addNoteLayer ("a.wav", list);
        auto* note = list->notes[0].get();
        f.undoManager.perform (c.make (layer.get(), list, note));

        // Extracting hands the note over to the test, which keeps it alive. The checks below can
        // then read it, although the list no longer knows it.
        auto gone = list->extract (note);   // the threshold moved it to another list
        ASSERT_NE (gone, nullptr) << c.what;
        // These are the values after the edit, for example velocity 0.25. Undo must leave them and
        // not go back to the original 0.75, since the note is in neither list the layer could
        // search.
        const NoteEvent before = *gone;
        f.replay (*layer, true);
        EXPECT_EQ (gone->velocity, before.velocity) << c.what;
        EXPECT_EQ (gone->startTime, before.startTime) << c.what;
        EXPECT_EQ (gone->note, before.note) << c.what;
        ASSERT_EQ (list->notes.size(), 1u) << c.what;
        EXPECT_EQ (list->notes[0]->note, 64) << c.what;
        EXPECT_TRUE (bothOrdersHoldTheSameNotes (*list)) << c.what;
    }
}

// The actions exchanged their values with the note's on every run: one run skipped while the model hid the note
// left the later ones out of phase, and redo undid the edit.
TEST (NoteUndoActions, AnActionWhoseNoteTheModelHidesAppliesToItWhereItLiesAndStaysInPhase)
{
    using Values = std::tuple<float, float, int, float>;
    struct Case
    {
        const char* what;
        std::function<juce::UndoableAction* (NoteLayer*, std::shared_ptr<NoteEventList>, NoteEvent*)> make;
        // What the note holds once the edit is applied. The velocity case leaves times and pitch
        // alone, and the moves leave the velocity at 0.75.
        Values edited;
    };
    const Case cases[] = {
        { "velocity", [] (NoteLayer* l, auto list, NoteEvent* n) { return new NoteLayer::ChangeNoteEventParam (l, list, n, 1, 0.99f); },
          { 1.0f, 2.0f, 60, 0.99f } },
        { "one move", [] (NoteLayer* l, auto list, NoteEvent* n) { return new NoteLayer::MoveNoteEventAction (l, list, n, 1.5f, 2.5f, 61.0f); },
          { 1.5f, 2.5f, 61, 0.75f } },
        { "many moves", [] (NoteLayer* l, auto list, NoteEvent* n)
          { return new NoteLayer::MoveNoteEventsAction (l, list, { { n, 1.5f, 2.5f, 61 } }); },
          { 1.5f, 2.5f, 61, 0.75f } },
    };
    const Values analysed { 1.0f, 2.0f, 60, 0.75f };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorFixture f;
        auto list = makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 64 } });
        auto hidden = std::make_shared<NoteEventList>();
        auto layer = f.addNoteLayer ("a.wav", list);
        // The second list is where the model keeps hidden notes. Passing it to the layer lets an
        // action find a note that has left the visible list, which the test before this one does
        // not allow.
        layer->setNotes (list, hidden);
        auto* note = list->notes[0].get();
        // Reads through the plain pointer, which stays valid because hiding and showing pass the
        // same object from one list to the other.
        const auto valuesOfNote = [note] { return Values (note->startTime, note->endTime, note->note, note->velocity); };
        const auto hide = [&] { hidden->notes.push_back (list->extract (note)); };
        const auto show = [&]
        {
            list->insert (std::move (hidden->notes.back()));
            hidden->notes.pop_back();
        };

        f.undoManager.beginNewTransaction();
        f.undoManager.perform (c.make (layer.get(), list, note));
        EXPECT_EQ (valuesOfNote(), c.edited);
        hide();
        // The edit is undone while the note is hidden. An action that skipped this run and swapped
        // values on the next would redo to the analysed values instead of the edited ones.
        f.replay (*layer, true);
        EXPECT_EQ (valuesOfNote(), analysed) << "undo reaches the hidden note";
        show();
        EXPECT_EQ (list->notes[0].get(), note);
        f.replay (*layer, false);
        EXPECT_EQ (valuesOfNote(), c.edited) << "redo";
        hide();
        f.replay (*layer, true);
        show();
        // A further undo with an empty history must not touch the note, so it keeps the analysed
        // values.
        f.replay (*layer, true);   // nothing left to undo
        EXPECT_EQ (valuesOfNote(), analysed);
        EXPECT_TRUE (bothOrdersHoldTheSameNotes (*list));
        EXPECT_TRUE (hidden->notes.empty());
    }
}

// Undo of a start change looked the note up in the selection by its new start, missed it and left the selection
// out of order: the next Select All selected notes twice.
TEST (NoteUndoActions, StartEndAndPitchChangesUndoneAndRedoneKeepTheSelectionInOrderWithoutDuplicates)
{
    struct Case
    {
        const char* what;
        // The position of the moved note in the untouched list, which is sorted by start.
        size_t index;
        float start, end;
        int pitch;
    };
    const Case cases[] = {
        { "start earlier than three notes", 4, 2.0f, 7.5f, 67 },
        { "start later than every other note", 0, 6.0f, 6.5f, 60 },
        { "start onto another note's start", 3, 3.0f, 5.5f, 65 },
        { "end only", 1, 3.0f, 6.0f, 62 },
        { "pitch only, below a note of the same start", 2, 4.0f, 4.5f, 50 },
        { "start, end and pitch", 4, 0.5f, 0.9f, 72 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorFixture f;
        auto list = makeList ({ { 1.0f, 1.5f, 60 }, { 3.0f, 3.5f, 62 }, { 4.0f, 4.5f, 64 }, { 5.0f, 5.5f, 65 },
                                { 7.0f, 7.5f, 67 } });
        auto layer = f.addNoteLayer ("a.wav", list);
        auto* moved = list->notes[c.index].get();
        // The second round uses the same list and again looks up notes by their original
        // positions. This works because the round before ends with an undo.
        for (bool wholeSelection : { true, false })
        {
            SCOPED_TRACE (wholeSelection ? "all selected" : "the moved note and one other selected");
            layer->clearSelection();
            if (wholeSelection)
                layer->selectAll();
            else
                layer->selectNotes ({ moved, list->notes[c.index == 0 ? 1 : 0].get() }, false);
            const auto count = layer->getSelection().size();

            f.undoManager.beginNewTransaction ("Move Note");
            f.undoManager.perform (new NoteLayer::MoveNoteEventAction (layer.get(), list, moved, c.start, c.end,
                                                                       (float) c.pitch));
            EXPECT_EQ (selectionFault (*layer), "") << "after the edit";
            // Undo, redo and undo again cover both directions and a repeated run. The selection
            // must keep its size, 5 or 2 notes, and still contain the moved one.
            for (bool isUndo : { true, false, true })
            {
                f.replay (*layer, isUndo);
                EXPECT_EQ (selectionFault (*layer), "") << (isUndo ? "after undo" : "after redo");
                EXPECT_EQ (layer->getSelection().size(), count);
                EXPECT_GE (layer->findInSelection (moved), 0);
            }
            // Select All adds to a selection that must already be in order to recognise what it
            // holds. A misplaced note would be missed and added a second time, giving more than
            // the list's 5 entries.
            layer->selectAll();
            EXPECT_EQ (selectionFault (*layer), "") << "after Select All";
            EXPECT_EQ (layer->getSelection().size(), list->notes.size());
        }
    }
}

// Drag G4's start to 2.0 s, Select All, Undo, Select All, Remove Overlap: D4 and G4, which overlap nothing, were
// deleted (each was selected twice), G4 stayed selected and drawn after it left the list, and once the history
// was forgotten it was drawn from freed memory.
TEST (NoteUndoActions, RemoveOverlapAfterUndoOfADraggedStartRemovesNothingThatOverlapsNothing)
{
    using namespace takestest;
    // Times are in milliseconds here, while the take below gives the same notes in seconds.
    const std::set<Heard> played { { 1000, 1500, 60 }, { 3000, 3500, 62 }, { 4000, 4500, 64 }, { 5000, 5500, 65 },
                                   { 7000, 7500, 67 } };
    Takes t ({ { "one.wav", 0.0, 9.0,
                 { { 1.0f, 1.5f, 60 }, { 3.0f, 3.5f, 62 }, { 4.0f, 4.5f, 64 }, { 5.0f, 5.5f, 65 }, { 7.0f, 7.5f, 67 } } } });
    auto* layer = t.layerOf ("one.wav");
    ASSERT_NE (layer, nullptr);

    // The pointer grabs G4 0.02 s after its start and moves back by 5.0 s. The start goes from 7.0
    // to 2.0 s and the end stays at 7.5 s.
    uitest::dragWithoutSnap (t.editor, t.at (7.02, 67), t.at (2.02, 67));
    ASSERT_EQ (t.notesOf ("one.wav").count ({ 2000, 7500, 67 }), 1u) << "the start was dragged";
    // Selecting now places G4 by its dragged start, between the notes at 1.0 and 3.0 s. The undo
    // sends it back to 7.0 s, so its place in the selection has to change too.
    t.command (juce::StandardApplicationCommandIDs::selectAll);
    t.command (juce::StandardApplicationCommandIDs::undo);
    EXPECT_EQ (t.notesOf ("one.wav"), played);
    EXPECT_EQ (selectionFault (*layer), "") << "after undo";
    t.command (juce::StandardApplicationCommandIDs::selectAll);
    EXPECT_EQ (selectionFault (*layer), "") << "after Select All";
    EXPECT_EQ (layer->getSelection().size(), played.size());

    // Remove Overlap works on the selection. With every note selected once and none overlapping
    // another, it has nothing to delete.
    t.command (NoteEditor::removeOverlapCommand);
    EXPECT_EQ (t.notesOf ("one.wav"), played);
    EXPECT_EQ (selectionFault (*layer), "") << "after Remove Overlap";
    // Dropping the history frees what the actions still held, so a selected note that is not in
    // the list would now be a dangling pointer.
    t.editor.ForgetNoteHistory();
    EXPECT_EQ (selectionFault (*layer), "") << "after the history is forgotten";
    EXPECT_EQ (t.drawnUnlike (played), juce::StringArray());
}

// Undo and redo of an added note, a removed one and Make Monophonic take a note out of the list: it never stays
// selected there, where it would be drawn and edited after the history frees it.
TEST (NoteUndoActions, ANoteThatLeavesTheListNeverStaysSelected)
{
    EditorFixture f;
    auto list = makeList ({ { 1.0f, 3.0f, 60 }, { 1.0f, 2.0f, 62 }, { 4.0f, 5.0f, 64 } });
    auto layer = f.addNoteLayer ("a.wav", list);

    layer->selectAll();
    // Two notes start at 1.0 s and one of them has to go. All notes are selected at this point, so
    // the removed one must leave the selection as well.
    f.editor.perform (juce::ApplicationCommandTarget::InvocationInfo (NoteEditor::makeMonophonicCommand));
    ASSERT_EQ (list->notes.size(), 2u) << "the note starting with another one goes";
    EXPECT_EQ (selectionFault (*layer), "");
    for (bool isUndo : { true, false })
    {
        // Undo brings the removed note back and redo takes it out again; both runs change the list
        // under an existing selection.
        f.replay (*layer, isUndo);
        EXPECT_EQ (selectionFault (*layer), "") << (isUndo ? "after undo" : "after redo");
    }

    NoteEvent added;
    added.startTime = 6.0f;
    added.endTime = 7.0f;
    added.note = 65;
    f.undoManager.beginNewTransaction ("Add Note");
    const int index = layer->insertNoteUndoable (added);
    ASSERT_GE (index, 0);
    // The new note is selected before the undo, so the undo takes a selected note out of the list.
    layer->selectAll();
    f.undoManager.undo(); // not replaying: still taken out of the selection
    EXPECT_EQ (selectionFault (*layer), "");
    // The undone action keeps the note for a redo, and clearing the history destroys it. The
    // selection must have let go of the note before that.
    f.undoManager.clearUndoHistory();
    EXPECT_EQ (selectionFault (*layer), "");
}
