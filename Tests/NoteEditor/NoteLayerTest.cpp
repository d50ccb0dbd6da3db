/*
 * Checks how a note layer turns colours, parameters, tools, clip ranges, pointer positions and
 * list changes into visible state. A test builds an EditorFixture, adds a layer over a note list
 * and calls the layer directly. The list is shared between test and layer, so a test can change it
 * behind the layer's back and see whether the layer notices. Expected pixel positions rest on the
 * fixture's scale of 100 pixels per second and on rows 9 pixels high, with pitch 108 at the top.
 */
#include "NoteEditorFixture.h"
#include "UiTestHelpers.h"

#include <gtest/gtest.h>

using namespace noteeditortest;

TEST (NoteLayer, ColoursAreDerivedFromTheTrackColour)
{
    // The mark colour has two outcomes here: yellow (FFFFFF00) on a grey track and red (FFFF0000)
    // on a coloured one. Grey is decided by how far apart the channels lie, so a slight tint still
    // counts as grey.
    struct Case { juce::uint32 given; juce::uint32 stored; juce::uint32 mark; };
    const Case cases[] {
        { 0xFFFFFFFF, 0xFFE7E7E7, 0xFFFFFF00 }, // brightness 1: channels / 1.1, truncated; grey
        { 0xFF2060A0, 0xFF2060A0, 0xFFFF0000 }, // darker colours stay
        { 0xFF808080, 0xFF808080, 0xFFFFFF00 },
        { 0xFF808A80, 0xFF808A80, 0xFFFFFF00 }, // 10 apart: still grey
        { 0xFF808E80, 0xFF808E80, 0xFFFF0000 }, // 14 apart: a colour
    };

    EditorFixture f;
    auto layer = f.addNoteLayer ("a.wav", makeList ({}));
    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString ((int) c.given).toStdString());
        layer->setColour (c.given);
        EXPECT_EQ (layer->getColour(), c.stored);
        EXPECT_EQ (layer->getMarkColour(), c.mark);
        // The selected colour is brought to a brightness of 0.8 whatever the track colour is. The
        // tolerance of 0.01 absorbs the rounding to 8-bit channels.
        const auto selected = juce::Colour (layer->getSelectedColour());
        EXPECT_NEAR (selected.getBrightness(), 0.8f, 0.01f);
        EXPECT_EQ (selected.getAlpha(), 255);
    }
    // The selected colour takes its alpha from the given colour, so a fully transparent track
    // colour stays transparent when selected.
    layer->setColour (0x00FF0000);
    EXPECT_EQ (juce::Colour (layer->getSelectedColour()).getAlpha(), 0);
}

TEST (NoteLayer, ParametersReportWhetherTheyChanged)
{
    struct Case { int id; float value; bool changed; };
    // The rows run in order on one layer and build on each other: the second 0.4 reports no change
    // because the row before it stored 0.4. Parameter 7 is a switch, so going from 1.0 to 2.0
    // changes nothing while 0.0 turns it off.
    const Case cases[] {
        { 1, 0.1f, false }, // the decoder's default threshold
        { 1, 0.4f, true },
        { 1, 0.4f, false },
        { 7, 1.0f, true },
        { 7, 2.0f, false }, // still on
        { 7, 0.0f, true },
        { 5, 1.0f, false }, // unknown id
    };
    EditorFixture f;
    auto layer = f.addNoteLayer ("a.wav", makeList ({}));
    for (auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.id) + " " + std::to_string (c.value));
        EXPECT_EQ (layer->setParameter (c.id, c.value, {}), c.changed);
    }
}

TEST (NoteLayer, DrumModeNeverKeepsTheSplitTool)
{
    EditorFixture f;
    auto layer = f.addNoteLayer ("a.wav", makeList ({}));
    layer->setTool (1);
    EXPECT_EQ (layer->getToolIndex(), 1);
    // Turning drum mode on must also drop a split tool that is already active, not just refuse it
    // later. Tool 1 falls back to tool 0 in both cases.
    layer->setDrumMode (true);
    EXPECT_EQ (layer->getToolIndex(), 0);
    layer->setTool (1);
    EXPECT_EQ (layer->getToolIndex(), 0);
    layer->setTool (2);
    EXPECT_EQ (layer->getToolIndex(), 2);
    // An index outside the known tools selects tool 0. It does not leave the previous tool 2 in
    // place.
    layer->setTool (9);
    EXPECT_EQ (layer->getToolIndex(), 0);
}

TEST (NoteLayer, SetNotesWithoutTempoUsesAQuarterSixteenthAsShortestNote)
{
    EditorFixture f;
    auto layer = f.addNoteLayer ("a.wav", makeList ({ { 1.0f, 2.0f, 60 } }));
    EXPECT_DOUBLE_EQ (layer->getMinNoteLength(), 0.0625);
}

TEST (NoteLayer, TimeOffsetIsTimelineStartMinusSourceStart)
{
    EditorFixture f;
    auto layer = f.addNoteLayer ("a.wav", makeList ({}), false, 4.0, 8.0);
    // The clip starts at 4.0 s on the timeline and plays its source from 1.5 s, so note times
    // shift by 4.0 - 1.5 = 2.5 s.
    layer->setSourceRange (1.5, 5.5);
    EXPECT_FLOAT_EQ (layer->getTimeOffset(), 2.5f);
}

TEST (NoteLayer, MovingTheClipClearsTheSelection)
{
    EditorFixture f;
    auto list = makeList ({ { 1.0f, 2.0f, 60 } });
    auto layer = f.addNoteLayer ("a.wav", list);
    layer->selectNote (list->notes[0].get(), true);
    ASSERT_EQ (layer->getSelection().size(), 1u);
    // The new timeline start of 1.0 s must appear as an offset of 1.0, and the selection made at
    // the old position must be gone.
    layer->updateTimelineRange (0.0f, 1.0, 11.0);
    EXPECT_TRUE (layer->getSelection().empty());
    EXPECT_FLOAT_EQ (layer->getTimeOffset(), 1.0f);
}

TEST (NoteLayer, HitTestFindsPitchedNotesSelectedAndLaterFirst)
{
    // One pixel per unit and 100 pixels per second: pitch 60 fills y 432..441, pitch 62 y 414..423.
    EditorFixture f;
    auto list = makeList ({ { 1.0f, 2.0f, 60 }, { 1.5f, 3.0f, 60 }, { 1.0f, 2.0f, 62 } });
    auto layer = f.addNoteLayer ("a.wav", list);
    NoteEvent* a = nullptr; NoteEvent* b = nullptr; NoteEvent* c = nullptr;
    // Notes are identified by their values, not by their index, so the test does not depend on
    // where the list sorts them. Pitch 62 is c; of the two notes at pitch 60, the one starting at
    // 1.0 is a.
    for (auto& n : list->notes)
        (n->note == 62 ? c : (n->startTime == 1.0f ? a : b)) = n.get();

    struct Case { const char* name; double x, y; NoteEvent* expected; };
    // With 100 pixels per second, x 160 is 1.6 s, which lies in both a (1.0 to 2.0) and b (1.5 to
    // 3.0). Row 61 covers y 423 to 432 and holds no note, so y 428 finds nothing.
    const Case cases[] {
        { "inside the first", 120, 436, a },
        { "overlap: the later note", 160, 436, b },
        { "only the second", 250, 436, b },
        { "after both", 310, 436, nullptr },
        { "before both", 95, 436, nullptr },
        { "other pitch", 120, 418, c },
        { "empty row between", 120, 428, nullptr },
        { "above the axis", 120, -5, nullptr },
    };
    for (auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        EXPECT_EQ (layer->hitTest ({ k.x, k.y }), k.expected);
    }

    layer->selectNote (a, false);
    EXPECT_EQ (layer->hitTest ({ 160, 436 }), a) << "a selected note wins over a later unselected one";
}

TEST (NoteLayer, HitTestOfDrumNotesFollowsTheTriangle)
{
    struct Case { const char* name; bool compact; double x, y; bool hit; };
    // Pitched rows: snare 38 has its centre at y 634.5 and a triangle half of 4.5 px at x 100.
    // Compact rows: the kick row is y 704..792, centre 748, half limited to 22 px.
    const Case cases[] {
        { "centre", false, 102, 634.5, true },
        { "near the tip", false, 104, 634.5, true },
        { "past the tip", false, 106, 634.5, false },
        { "left edge, high", false, 100.5, 631, true },
        { "right of the slanted edge", false, 102, 631, false },
        { "outside the row", false, 102, 640, false },
        { "before the start", false, 99, 634.5, false },
        { "compact centre", true, 110, 748, true },
        { "compact within the slant", true, 110, 740, true },
        { "compact past the slant", true, 110, 730, false },
    };
    for (auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        EditorFixture f (k.compact);
        // Both drums are present in both views: the pitched cases aim at the snare 38, the compact
        // ones at the kick 36.
        auto list = makeList ({ { 1.0f, 1.05f, 38 }, { 1.0f, 1.05f, 36 } });
        auto layer = f.addNoteLayer ("d.wav", list, true);
        auto* hit = layer->hitTest ({ k.x, k.y });
        EXPECT_EQ (hit != nullptr, k.hit);
    }
}

TEST (NoteLayer, TheLassoTakesNotesInsideItsRowsAndTimes)
{
    EditorFixture f;
    auto list = makeList ({ { 1.0f, 2.0f, 60 }, { 1.5f, 3.0f, 60 }, { 1.0f, 2.0f, 62 }, { 0.2f, 0.5f, 61 },
                            { 0.5f, 4.0f, 61 }, { 1.0f, 2.0f, 70 } });
    auto layer = f.addNoteLayer ("a.wav", list);
    // x 90..130 is 0.9..1.3 s; y 410..440 covers pitches 60 to 63.
    auto found = layer->notesInRect ({ 90, 410, 40, 30 });
    std::vector<std::pair<float, int>> got;
    for (auto* n : found)
        got.push_back ({ n->startTime, n->note });
    const std::vector<std::pair<float, int>> expected { { 0.5f, 61 }, { 1.0f, 60 }, { 1.0f, 62 } };
    EXPECT_EQ (got, expected);
}

TEST (NoteLayer, TheLassoOnDrumsTakesNotesStartingInside)
{
    EditorFixture f (false);
    auto layer = f.addNoteLayer ("d.wav", makeList ({ { 1.0f, 1.05f, 38 }, { 2.0f, 2.05f, 38 }, { 0.8f, 1.2f, 38 } }),
                                 true);
    // The lasso spans 0.9 to 1.5 s. The note from 0.8 to 1.2 s reaches into it but starts earlier,
    // so it is left out, unlike a melodic note in the same position.
    auto found = layer->notesInRect ({ 90, 600, 60, 80 });
    ASSERT_EQ (found.size(), 1u);
    EXPECT_FLOAT_EQ (found[0]->startTime, 1.0f);
}

TEST (NoteLayer, TheCompactDrumViewHidesNotesOffItsRowsFromTheSelection)
{
    EditorFixture f (false);
    auto list = makeList ({ { 1.0f, 1.05f, 36 }, { 2.0f, 2.05f, 37 } });
    auto layer = f.addNoteLayer ("d.wav", list, true);
    layer->selectAll();
    EXPECT_EQ (layer->getSelection().size(), 2u);

    // Pitch 37 has no row in the compact view, so switching the view must drop it from the
    // selection. Otherwise commands would act on a note the user cannot see.
    f.editor.SetCompactDrumRows (true);
    ASSERT_EQ (layer->getSelection().size(), 1u);
    EXPECT_EQ (layer->getSelection()[0]->note, 36);

    layer->clearSelection();
    layer->selectAll();
    EXPECT_EQ (layer->getSelection().size(), 1u);
    // Selecting the hidden note explicitly is refused too, so the selection keeps its single
    // visible note.
    layer->selectNote (list->notes[1].get(), true);
    EXPECT_EQ (layer->getSelection().size(), 1u);
}

TEST (NoteLayer, SelectionStaysSortedWithoutDuplicates)
{
    EditorFixture f;
    auto list = makeList ({ { 3.0f, 4.0f, 60 }, { 1.0f, 2.0f, 64 }, { 1.0f, 3.0f, 60 }, { 1.0f, 2.0f, 60 } });
    auto layer = f.addNoteLayer ("a.wav", list);
    // Selecting from last to first makes each insertion find its place instead of appending. The
    // first note is then selected a second time, which must not add it again.
    for (int i = 3; i >= 0; --i)
        layer->selectNote (list->notes[(size_t) i].get(), false);
    layer->selectNote (list->notes[0].get(), false);
    ASSERT_EQ (layer->getSelection().size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (layer->getSelection()[i], list->notes[i].get());

    layer->selectOnly (list->notes[2].get());
    ASSERT_EQ (layer->getSelection().size(), 1u);
    EXPECT_EQ (layer->findInSelection (list->notes[2].get()), 0);
    EXPECT_EQ (layer->findInSelection (list->notes[1].get()), -1);
}

TEST (NoteLayer, SelectingARowAddsEveryNoteOfThatPitch)
{
    EditorFixture f;
    auto list = makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 60 }, { 1.0f, 2.0f, 62 } });
    auto layer = f.addNoteLayer ("a.wav", list);
    // Just y decides the row: x 0 lies before both notes of pitch 60, and both are selected.
    layer->selectRow ({ 0.0, 436.0 });
    ASSERT_EQ (layer->getSelection().size(), 2u);
    for (auto* n : layer->getSelection())
        EXPECT_EQ (n->note, 60);
    // A position above the top row names no pitch and leaves the selection as it was.
    layer->selectRow ({ 0.0, -3.0 });
    EXPECT_EQ (layer->getSelection().size(), 2u);
}

TEST (NoteLayer, AListChangeIsSeenOnceAfterUndoAndMarksTheTrackEditedOnce)
{
    EditorFixture f;
    auto list = makeList ({ { 1.0f, 2.0f, 60 } });
    auto layer = f.addNoteLayer ("a.wav", list);
    const int group = f.pitchModel.IndexOfGroup ("Track");
    EXPECT_FALSE (layer->refreshAfterListChange());

    // A lasso in progress over empty space, from (500, 100) to (700, 200).
    const juce::Point<float> from (500.0f, 100.0f), to (700.0f, 200.0f);
    layer->mouseDown (uitest::mouseEventAt (f.editor, from, juce::ModifierKeys::leftButtonModifier, from));
    layer->mouseDrag (uitest::mouseEventAt (f.editor, to, juce::ModifierKeys::leftButtonModifier, from));
    ASSERT_TRUE (layer->isLassoShown());
    // The list is changed directly, without the layer. The next refresh reports the change once
    // and closes the lasso, whose notes may no longer be the right ones.
    list->insert (makeNote (3.0f, 4.0f, 62));
    EXPECT_TRUE (layer->refreshAfterListChange());
    EXPECT_FALSE (layer->isLassoShown());
    EXPECT_FALSE (layer->refreshAfterListChange());

    list->insert (makeNote (5.0f, 6.0f, 62));
    layer->markDirtyIfChanged();
    EXPECT_TRUE (f.pitchModel.GetNotesEdited (group));
    EXPECT_TRUE (f.undoManager.canUndo()) << "the edited mark is undone with the edit";
    // The note was inserted outside the undo manager, so undo takes back the edited mark and
    // leaves the note in the list. The layer has already accounted for that change and must not
    // set the mark again.
    f.undoManager.undo();
    EXPECT_FALSE (f.pitchModel.GetNotesEdited (group));

    layer->markDirtyIfChanged(); // nothing changed since
    EXPECT_FALSE (f.pitchModel.GetNotesEdited (group));
}

TEST (NoteLayer, ANoteListReplacedUnderTheLayerTakesTheUndoHistoryWithIt)
{
    struct Case
    {
        const char* what;
        int undos;
    };
    // After two deletions: undo pending, or undo and redo pending.
    const Case cases[] = { { "edits to undo", 0 }, { "an edit to redo", 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorFixture f;
        auto layer = f.addNoteLayer ("a.wav", makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 } }));
        layer->setEditable (true);
        for (int i = 0; i < 2; ++i)
        {
            // A transaction for each deletion lets one undo leave the history with something to
            // undo and something to redo.
            f.undoManager.beginNewTransaction();
            layer->deleteNotes ({ layer->getNotes()->notes.front().get() });
        }
        for (int i = 0; i < c.undos; ++i)
            f.replay (*layer, true);
        ASSERT_TRUE (f.undoManager.canUndo());
        layer->setNotes (layer->getNotes()); // the same list again (the clip only moved): nothing replaced
        ASSERT_TRUE (f.undoManager.canUndo());
        f.addNoteLayer ("b.wav", makeList ({ { 7.0f, 8.0f, 65 } })); // another clip's first notes: nothing replaced
        ASSERT_TRUE (f.undoManager.canUndo());

        // A new analysis result (or the next track's notes) replaces the list the history edited.
        auto replacement = makeList ({ { 5.0f, 6.0f, 64 } });
        // The actions in the history refer to notes of the old list. Replaying them after the swap
        // would edit a list that is no longer shown, so replacing it empties both directions of
        // the history.
        layer->setNotes (replacement);
        EXPECT_FALSE (f.undoManager.canUndo());
        EXPECT_FALSE (f.undoManager.canRedo());
        EXPECT_FALSE (f.undoManager.undo());
        EXPECT_EQ (replacement->notes.size(), 1u) << "Ctrl+Z cannot change notes nobody sees";
    }
}
