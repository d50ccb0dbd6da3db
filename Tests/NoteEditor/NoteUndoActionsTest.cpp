#include "NoteEditorFixture.h"
#include "NoteEditor/NoteUndoActions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

using namespace noteeditortest;

namespace
{
std::vector<std::tuple<float, float, int>> contents (const NoteEventList& list)
{
    std::vector<std::tuple<float, float, int>> out;
    for (auto& n : list.notes)
        out.emplace_back (n->startTime, n->endTime, n->note);
    return out;
}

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
        const int index = layer->insertNoteUndoable (values);
        ASSERT_EQ (index, 1);
        auto* added = list->notes[1].get();
        EXPECT_FLOAT_EQ (added->confidence, 1.0f);
        EXPECT_EQ (added->extraBytes, values.extraBytes);
        EXPECT_TRUE (f.pitchModel.GetNotesEdited (f.pitchModel.IndexOfGroup ("Track")));

        if (selectedAtUndo)
            layer->selectNote (added, false);
        f.replay (*layer, true);
        EXPECT_EQ (list->notes.size(), 2u);
        EXPECT_TRUE (layer->getSelection().empty());
        EXPECT_FALSE (f.pitchModel.GetNotesEdited (f.pitchModel.IndexOfGroup ("Track")));

        f.replay (*layer, false);
        ASSERT_EQ (list->notes.size(), 3u);
        EXPECT_EQ (list->notes[1]->note, 62);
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
    victim->velocity = 0.3f;
    victim->extraBytes = { 9, 8 };
    victim->flag1 = true;
    victim->confidence = 0.4f;
    victim->startFrame = 12;
    layer->selectNote (victim, false);

    f.undoManager.beginNewTransaction ("Delete Note");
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

    auto stranger = makeNote (1.0f, 2.0f, 60); // same sort key as the first note, another object
    auto past = makeNote (9.0f, 9.5f, 70);     // beyond every note
    EXPECT_FALSE (layer->removeNoteUndoable (stranger.get(), false));
    EXPECT_FALSE (layer->removeNoteUndoable (past.get(), false));
    EXPECT_FALSE (layer->removeNoteUndoable (nullptr, false));
    EXPECT_EQ (list->notes.size(), 2u);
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

    f.undoManager.perform (new NoteLayer::MoveNoteEventAction (layer.get(), list, note, 2.0f, 9.0f, 38.0f));
    EXPECT_FLOAT_EQ (note->startTime, 2.0f);
    EXPECT_NEAR (note->endTime, 2.1f, 1e-6);

    f.replay (*layer, true);
    EXPECT_FLOAT_EQ (note->startTime, 1.0f);
    EXPECT_FLOAT_EQ (note->endTime, 1.1f);
}

// A pointer dragged past the keyboard's edge pushed notes outside the piano range.
TEST (NoteUndoActions, MovesKeepNoteNumbersOnThePiano)
{
    struct Case { float asked; int stored; };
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
    f.undoManager.perform (new NoteLayer::MoveNoteEventsAction (
        layer.get(), list, { { a, 5.0f, 6.0f, 70 }, { c, 0.5f, 1.0f, 50 } }));
    EXPECT_EQ (list->notes[0].get(), c);
    EXPECT_EQ (list->notes[2].get(), a);
    EXPECT_EQ (layer->getSelection(), (std::vector<NoteEvent*> { c, b, a }));
    EXPECT_TRUE (bothOrdersHoldTheSameNotes (*list));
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

    f.undoManager.perform (new NoteLayer::ChangeNoteEventParam (layer.get(), list, note, 1, 0.25f));
    EXPECT_FLOAT_EQ (note->velocity, 0.25f);
    f.undoManager.undo();
    EXPECT_FLOAT_EQ (note->velocity, 0.75f);
    f.undoManager.redo();
    EXPECT_FLOAT_EQ (note->velocity, 0.25f);

    f.undoManager.perform (new NoteLayer::ChangeNoteEventParam (layer.get(), list, note, 2, 0.9f));
    EXPECT_FLOAT_EQ (note->velocity, 0.25f) << "only the velocity parameter is known";
}

// The velocity was stored without the list's lock while the audio thread could be reading the note.
TEST (NoteUndoActions, AVelocityChangeWaitsForTheListsLock)
{
    auto list = makeList ({ { 1.0f, 2.0f, 60 } });
    auto* note = list->notes[0].get();
    NoteLayer::ChangeNoteEventParam action (nullptr, list, note, 1, 0.25f);

    list->lock(); // a reader holds the list
    std::atomic<bool> done { false };
    std::thread writer ([&] { action.perform(); done = true; });
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    EXPECT_FALSE (done.load());
    EXPECT_FLOAT_EQ (note->velocity, 0.75f);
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

    NoteLayer::AddNoteEventAction add (layer.get(), list, makeNote (5.0f, 6.0f, 60));
    NoteLayer::RemoveNoteEventAction remove (layer.get(), list, 0, false);
    NoteLayer::MoveNoteEventAction move (layer.get(), list, note, 1.0f, 2.0f, 61.0f);
    NoteLayer::MoveNoteEventsAction moveMany (layer.get(), list, { { note, 1.0f, 2.0f, 60 }, { note, 1.0f, 2.0f, 60 } });
    NoteLayer::ChangeNoteEventParam change (layer.get(), list, note, 1, 0.5f);
    EXPECT_EQ (add.getSizeInUnits(), 68);
    EXPECT_EQ (remove.getSizeInUnits(), 68);
    EXPECT_EQ (move.getSizeInUnits(), 76);
    EXPECT_EQ (moveMany.getSizeInUnits(), 56 + 2 * 24);
    EXPECT_EQ (change.getSizeInUnits(), 60);

    f.undoManager.beginNewTransaction ("Velocity");
    f.undoManager.perform (new NoteLayer::ChangeNoteEventParam (layer.get(), list, note, 1, 0.5f));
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

        auto gone = list->extract (note);   // the threshold moved it to another list
        ASSERT_NE (gone, nullptr) << c.what;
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
        layer->setNotes (list, hidden);
        auto* note = list->notes[0].get();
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
        f.replay (*layer, true);
        EXPECT_EQ (valuesOfNote(), analysed) << "undo reaches the hidden note";
        show();
        EXPECT_EQ (list->notes[0].get(), note);
        f.replay (*layer, false);
        EXPECT_EQ (valuesOfNote(), c.edited) << "redo";
        hide();
        f.replay (*layer, true);
        show();
        f.replay (*layer, true);   // nothing left to undo
        EXPECT_EQ (valuesOfNote(), analysed);
        EXPECT_TRUE (bothOrdersHoldTheSameNotes (*list));
        EXPECT_TRUE (hidden->notes.empty());
    }
}
