/*
 * Plays mouse and key input into a note layer and checks the notes, selection, cursors and undo
 * steps that follow. A fixture owns an editor with one layer and shares the note list with it, so
 * a test sees a change as soon as the layer makes it, also in the middle of a drag. A gesture is a
 * press, some drags and a release in that order, and the events carry the position of the press.
 * Times and pitches are turned into pixels by one helper, which holds for the wide, non-compact
 * view of a ten-second song.
 */
#include "Core/Identifiers.h"
#include "Model/SongModelStream.h"
#include "NoteEditor/MouseTools.h"
#include "NoteEditorFixture.h"
#include "UiTestHelpers.h"

#include <gtest/gtest.h>

using namespace noteeditortest;

namespace
{
// An index into the snap divisions and not a length: at 120 bpm it gives a grid of 0.125 s.
constexpr int sixteenth = 9;
using Mods = juce::ModifierKeys;
// Kept as a plain int so that tests can join it with Shift, Ctrl or Alt by "|" before an event is
// made.
constexpr int left = Mods::leftButtonModifier;

/** x of a time and the middle of a pitch row of the 10-second song (100 pixels per second, 9 per row). */
juce::Point<float> at (double seconds, int pitch)
{
    // Row 108 is at the top, and 4.5 is half a row. Time 1.5 s on pitch 60 gives x = 150 and y =
    // 48 * 9 + 4.5 = 436.5.
    return { (float) (seconds * 100.0), (float) ((108 - pitch) * 9.0 + 4.5) };
}

using Triple = std::tuple<float, float, int>;

// Copies the values out of the notes, so a list taken before an edit can be compared after it,
// even if notes were moved or removed in between.
std::vector<Triple> triples (const NoteEventList& list)
{
    std::vector<Triple> out;
    for (auto& n : list.notes)
        out.emplace_back (n->startTime, n->endTime, n->note);
    return out;
}

// Compares in list order, with one millisecond of room for times that went through pixels. The
// size is checked with ASSERT because the loop indexes both lists; that leaves this helper alone,
// and the calling test goes on.
void expectNotes (const NoteEventList& list, const std::vector<Triple>& expected, const std::string& what)
{
    const auto actual = triples (list);
    ASSERT_EQ (actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_NEAR (std::get<0> (actual[i]), std::get<0> (expected[i]), 1.0e-3) << what << " note " << i;
        EXPECT_NEAR (std::get<1> (actual[i]), std::get<1> (expected[i]), 1.0e-3) << what << " note " << i;
        EXPECT_EQ (std::get<2> (actual[i]), std::get<2> (expected[i])) << what << " note " << i;
    }
}

/** An editable layer on a sixteenth grid at 120 bpm, with press, drag and release of the mouse. */
struct ToolFixture
{
    explicit ToolFixture (std::shared_ptr<NoteEventList> notes, bool drums = false, bool compact = false)
        : f (compact), list (std::move (notes))
    {
        // The grid is laid out in beats, so the lengths the tests expect need this steady tempo as
        // well as the division.
        useSteady120 (f.songModel);
        f.songModel.SetSnapDivision (sixteenth);
        layer = f.addNoteLayer ("a.wav", list, drums);
        // A layer that is not editable turns a press down, so the gestures would do nothing
        // without this.
        layer->setEditable (true);
    }

    juce::MouseEvent event (juce::Point<float> pos, int mods)
    {
        // The stored press point goes into the event next to the current one, because drags are
        // measured from where the button went down.
        return uitest::mouseEventAt (f.editor, pos, Mods (mods), down);
    }

    bool press (juce::Point<float> pos, int mods = left)
    {
        // Has to be set before the event is made, or the press would carry the point of the
        // gesture before it.
        down = pos;
        return layer->mouseDown (event (pos, mods));
    }
    bool drag (juce::Point<float> pos, int mods = left) { return layer->mouseDrag (event (pos, mods)); }
    bool release (juce::Point<float> pos, int mods = left) { return layer->mouseUp (event (pos, mods)); }

    /** Press, drag through a midpoint and release at the end. */
    void gesture (juce::Point<float> from, juce::Point<float> to, int mods = left)
    {
        // The stop halfway sends two drag events, so a layer that added up distances per event
        // instead of measuring from the press would end in the wrong place.
        press (from, mods);
        drag ((from + to) / 2.0f, mods);
        drag (to, mods);
        release (to, mods);
    }

    // Looks the note up by its present place in the list. After an edit that adds, removes or
    // reorders notes the same index may give another note, and a pointer kept from before may be
    // dead.
    NoteEvent* note (size_t i) const { return list->notes[i].get(); }

    EditorFixture f;
    // Shared with the layer and not a copy, which lets tests read edits directly and set a
    // velocity or confidence without an undo step.
    std::shared_ptr<NoteEventList> list;
    std::shared_ptr<CorvelNoteLayer> layer;
    juce::Point<float> down;
};
} // namespace

TEST (MouseTools, ToolsReportTheirIds)
{
    ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 } }));
    for (int index : { 0, 1, 2 })
    {
        t.layer->setTool (index);
        EXPECT_EQ (t.layer->getTool().getId(), index);
    }
}

// The note covers x 100 to 200. The middle moves it, Ctrl limits the move to pitch, and x = 103
// lies within the edge and resizes.
TEST (MouseTools, HoverSetsTheCursorOfTheZoneOrTool)
{
    ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 } }));
    auto hover = [&t] (juce::Point<float> pos, int mods)
    {
        EXPECT_TRUE (t.layer->mouseMove (t.event (pos, mods)));
        return t.f.editor.getMouseCursor();
    };
    using C = juce::MouseCursor;
    EXPECT_EQ (hover (at (1.5, 60), 0), C (C::UpDownLeftRightResizeCursor));
    EXPECT_EQ (hover (at (1.5, 60), Mods::commandModifier), C (C::UpDownResizeCursor));
    EXPECT_EQ (hover (at (1.03, 60), 0), C (C::LeftRightResizeCursor));
    EXPECT_EQ (hover (at (5.0, 60), 0), C (C::NormalCursor));

    // The tools have cursors of their own that can't be compared with a named shape. The test
    // therefore asks that they differ from the standard ones and from each other.
    t.layer->setTool (1);
    const auto split = hover (at (5.0, 60), 0);
    t.layer->setTool (2);
    const auto remove = hover (at (5.0, 60), 0);
    for (auto standard : { C::NormalCursor, C::UpDownLeftRightResizeCursor, C::CrosshairCursor })
    {
        EXPECT_NE (split, C (standard));
        EXPECT_NE (remove, C (standard));
    }
    EXPECT_NE (split, remove);
}

TEST (MouseTools, TheAddZoneShowsThePencilAndEachLayerOwnsItsCursors)
{
    ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 } }));
    // A second editor with its own layer, needed to show that cursors are not shared between
    // layers.
    ToolFixture other (makeList ({ { 1.0f, 2.0f, 60 } }));
    using C = juce::MouseCursor;
    // Selects the tool before moving the mouse, since the cursor is chosen during the move. The
    // point at 5 s is empty, so with tool 0 and Alt the layer offers to add a note.
    const auto hover = [] (ToolFixture& fixture, int tool, int mods)
    {
        fixture.layer->setTool (tool);
        EXPECT_TRUE (fixture.layer->mouseMove (fixture.event (at (5.0, 60), mods)));
        return fixture.f.editor.getMouseCursor();
    };

    const auto pencil = hover (t, 0, Mods::altModifier);
    EXPECT_EQ (pencil, t.layer->getAddCursor());
    EXPECT_NE (pencil, C (C::CrosshairCursor));
    EXPECT_EQ (hover (t, 1, 0), t.layer->getSplitCursor());
    EXPECT_EQ (hover (t, 2, 0), t.layer->getDeleteCursor());

    // The cursors live and die with their layer (never in statics that outlast the windowing system at
    // unload): another editor's layer shows cursors of its own.
    for (int tool : { 1, 2 })
        EXPECT_NE (hover (t, tool, 0), hover (other, tool, 0)) << tool;
    EXPECT_NE (hover (t, 0, Mods::altModifier), hover (other, 0, Mods::altModifier));
}

// Runs the same press position through the modes to show which rule wins. Velocity editing takes
// the whole note, its edges too, until Ctrl turns it back into a move. Drum notes have no edges to
// drag, so x = 105 moves them. Alt offers to add a note on empty space, but not together with
// Ctrl.
TEST (MouseTools, HitZonesFollowEdgesModifiersAndVelocityEditing)
{
    struct Case
    {
        const char* what;
        float x;
        int pitch;
        int mods;
        bool velocityEditing, drums;
        int zone;
    };
    // The note spans x 100 to 200: edges of 10 pixels.
    const Case cases[] = {
        { "start edge", 105.0f, 60, left, false, false, NoteLayer::zoneStart },
        { "middle", 150.0f, 60, left, false, false, NoteLayer::zoneMove },
        { "end edge", 195.0f, 60, left, false, false, NoteLayer::zoneEnd },
        { "empty space", 500.0f, 60, left, false, false, NoteLayer::zoneNone },
        { "empty space with Alt", 500.0f, 60, left | Mods::altModifier, false, false, NoteLayer::zoneAdd },
        { "empty space with Alt and Ctrl", 500.0f, 60, left | Mods::altModifier | Mods::commandModifier, false, false,
          NoteLayer::zoneNone },
        { "velocity editing", 105.0f, 60, left, true, false, NoteLayer::zoneVelocity },
        { "velocity editing with Ctrl", 105.0f, 60, left | Mods::commandModifier, true, false, NoteLayer::zoneMove },
        { "drum note edge", 105.0f, 38, left, false, true, NoteLayer::zoneMove },
    };
    for (const auto& c : cases)
    {
        ToolFixture t (makeList ({ { 1.0f, 2.0f, c.pitch } }), c.drums);
        setVelocityEditing (t.f.editor, c.velocityEditing);
        const auto pos = at (0.0, c.pitch).withX (c.x);
        // hitZone is handed the note under the pointer and does not search for it. The note ends
        // at x = 200, so positions below 300 pass the note and the one at 500 passes null for
        // empty space.
        auto* hit = c.x < 300.0f ? t.note (0) : nullptr;
        EXPECT_EQ (t.layer->hitZone (hit, t.event (pos, c.mods)), c.zone) << c.what;
    }
}

// The press point and the note length are set on each press, so a second press must replace both.
TEST (MouseTools, PressRemembersThePointAndTheGridLengthForAddAndSplit)
{
    ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 } }));
    t.press (at (1.5, 60));
    EXPECT_EQ (t.layer->getLastPressPoint(), at (1.5, 60).toDouble());
    // One sixteenth at 120 bpm is 0.5 / 4 = 0.125 s.
    EXPECT_NEAR (t.layer->getDefaultNoteLength(), 0.125f, 1.0e-4);
    EXPECT_EQ (t.layer->getPressedNote(), t.note (0));
    t.release (at (1.5, 60));

    // This press hits empty space without Alt, and the length it leaves is 0.05 s, the same as the
    // shortest note a resize without snapping allows.
    t.press (at (5.0, 70));
    EXPECT_EQ (t.layer->getLastPressPoint(), at (5.0, 70).toDouble());
    EXPECT_NEAR (t.layer->getDefaultNoteLength(), 0.05f, 1.0e-6);
    t.release (at (5.0, 70));
}

TEST (MouseTools, SmartDragsChangeNotesAsOneNamedUndoStep)
{
    const int shift = left | Mods::shiftModifier;
    // JUCE's command modifier is the Ctrl key on Windows and Linux and the Command key on macOS.
    const int ctrl = left | Mods::commandModifier;
    struct Case
    {
        const char* what;
        juce::Point<float> from, to;
        int mods;
        std::vector<Triple> after;
        const char* name;
    };
    // Results follow from the distance dragged, not from the pointer's own position. A move by
    // 0.53 s takes the start to 1.53 s, which snaps to 1.5; with Shift it stays. The start edge
    // would reach 1.965 s, and stops at 2.0 - 0.05 = 1.95. The end edge goes to 3.03 s and snaps
    // to 3.0. Dragged far left, the end stops one grid step after the start, at 1.125 s, or at
    // 1.05 s with Shift. Ctrl drops the change in time, and the pitch falls from 60 to 57.
    const Case cases[] = {
        { "move snaps to the grid", at (1.5, 60), at (2.03, 62), left, { { 1.5f, 2.5f, 62 } }, "Move Note" },
        { "Shift moves without snapping", at (1.5, 60), at (2.03, 62), shift, { { 1.53f, 2.53f, 62 } }, "Move Note" },
        { "Ctrl moves in pitch only", at (1.5, 60), at (3.0, 57), ctrl, { { 1.0f, 2.0f, 57 } }, "Move Note" },
        { "start resize keeps 0.05 s", at (1.03, 60), at (1.995, 60), shift, { { 1.95f, 2.0f, 60 } },
          "Adjust Note Start" },
        { "end resize snaps", at (1.97, 60), at (3.0, 60), left, { { 1.0f, 3.0f, 60 } }, "Adjust Note End" },
        { "end resize keeps the grid length", at (1.97, 60), at (0.2, 60), left, { { 1.0f, 1.125f, 60 } },
          "Adjust Note End" },
        { "end resize without snapping keeps 0.05 s", at (1.97, 60), at (0.2, 60), shift, { { 1.0f, 1.05f, 60 } },
          "Adjust Note End" },
        { "Alt press adds and the drag sets the end", at (4.0, 64), at (5.0, 64), left | Mods::altModifier,
          { { 1.0f, 2.0f, 60 }, { 4.0f, 5.0f, 64 } }, "Add Note" },
    };
    for (const auto& c : cases)
    {
        ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 } }));
        t.gesture (c.from, c.to, c.mods);
        expectNotes (*t.list, c.after, c.what);
        EXPECT_EQ (t.f.undoManager.getUndoDescription(), juce::String (c.name)) << c.what;
        EXPECT_FALSE (t.layer->isDragging()) << c.what;

        // One replay must bring back the first state although the gesture had several drag events,
        // and a second one must give the same notes as the gesture itself.
        t.f.replay (*t.layer, true);
        expectNotes (*t.list, { { 1.0f, 2.0f, 60 } }, std::string (c.what) + " undone");
        t.f.replay (*t.layer, false);
        expectNotes (*t.list, c.after, std::string (c.what) + " redone");
    }
}

// Velocity follows the upward distance: 125 of 250 pixels add 0.5. The second gesture starts from
// that value and would reach 0.5 + 400 / 250 = 2.1, so it is held at 1.0. Undoing it gives 0.5 and
// not 0, which shows that the two drags are separate steps.
TEST (MouseTools, VelocityDragOf250PixelsSpansTheWholeRange)
{
    ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 } }));
    setVelocityEditing (t.f.editor, true);
    t.note (0)->velocity = 0.0f;
    const auto press = at (1.5, 60).withY (436.0f);
    t.gesture (press, press - juce::Point<float> (0.0f, 125.0f));
    EXPECT_NEAR (t.note (0)->velocity, 0.5f, 1.0e-4);
    EXPECT_EQ (t.f.undoManager.getUndoDescription(), "Adjust Note Volume");

    t.gesture (press, press - juce::Point<float> (0.0f, 400.0f));
    EXPECT_FLOAT_EQ (t.note (0)->velocity, 1.0f);
    t.f.replay (*t.layer, true);
    EXPECT_NEAR (t.note (0)->velocity, 0.5f, 1.0e-4);
}

// The limit applies to the group and not to its notes one by one, so the distance of six rows
// between them survives. Upwards the note at 106 has two rows left, which gives 102 and 108.
// Downwards the note at 100 can fall 79 rows to 21, which takes the other to 27. A pointer at y =
// 30 is over row 105 and asks for five rows, more than the two there are.
TEST (MouseTools, MovedNotesStayOnTheKeyboardWhenThePointerLeavesTheRows)
{
    struct Case
    {
        const char* what;
        float y;
        std::vector<Triple> after;
    };
    const Case cases[] = {
        { "far above the editor", -500.0f, { { 1.0f, 2.0f, 102 }, { 1.0f, 2.0f, 108 } } },
        { "far below the editor", 5000.0f, { { 1.0f, 2.0f, 21 }, { 1.0f, 2.0f, 27 } } },
        { "above the top row", 30.0f, { { 1.0f, 2.0f, 102 }, { 1.0f, 2.0f, 108 } } },
    };
    for (const auto& c : cases)
    {
        ToolFixture t (makeList ({ { 1.0f, 2.0f, 100 }, { 1.0f, 2.0f, 106 } }));
        t.layer->selectNotes ({ t.note (0), t.note (1) }, false);
        const auto from = at (1.5, 100);
        t.press (from);
        t.drag (from.withY (c.y));
        // Checked before the release too, because the drag changes the real list and other readers
        // would see a pitch off the keyboard.
        for (auto& n : t.list->notes)
            EXPECT_TRUE (n->note >= 21 && n->note <= 108) << c.what << " while dragging";
        t.release (from.withY (c.y));
        expectNotes (*t.list, c.after, c.what);
    }
}

// The press at 0.52 s on row 45 hits note 5, which runs from 0.5 to 0.55 s. That note is just five
// pixels wide, yet it is moved and not resized. It lands on the grid at 1.5 s, and the others
// shift by the same 1.0 s: the note at 0.1 s goes to 1.1 and is not snapped to 1.125 on its own.
TEST (MouseTools, ManyNotesMoveTogetherAndUndoWhole)
{
    auto list = std::make_shared<NoteEventList>();
    for (int i = 0; i < 40; ++i)
        list->insert (makeNote (0.1f * (float) i, 0.1f * (float) i + 0.05f, 40 + i));
    ToolFixture t (list);
    t.layer->selectAll();
    const auto before = triples (*t.list);
    t.gesture (at (0.52, 45), at (1.52, 47));
    EXPECT_EQ (t.f.undoManager.getUndoDescription(), "Move Notes");
    for (size_t i = 0; i < before.size(); ++i)
    {
        EXPECT_NEAR (t.note (i)->startTime, std::get<0> (before[i]) + 1.0f, 1.0e-3);
        EXPECT_EQ (t.note (i)->note, std::get<2> (before[i]) + 2);
    }
    t.f.replay (*t.layer, true);
    expectNotes (*t.list, before, "undone");
}

// A press on a selected note can't drop the others at once, as it may be the start of a group
// drag. The release decides: with no real movement the click leaves that note alone selected, or
// with Shift toggles it.
TEST (MouseTools, ClicksWithinTwoPixelsSelectOrToggle)
{
    ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 } }));
    t.layer->selectNotes ({ t.note (0), t.note (1) }, false);

    t.press (at (3.5, 62));
    // Two pixels are still within the slack for an unsteady hand, so this counts as a click and
    // the list stays as it was.
    t.drag (at (3.5, 62) + juce::Point<float> (2.0f, 0.0f));
    t.release (at (3.5, 62));
    EXPECT_EQ (t.layer->getSelection(), std::vector<NoteEvent*> { t.note (1) });
    expectNotes (*t.list, { { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 } }, "a small jiggle moves nothing");

    const int shift = left | Mods::shiftModifier;
    t.press (at (1.5, 60), shift);
    t.release (at (1.5, 60), shift);
    // The note at 1 s joined last but is expected first: the selection comes in the order of the
    // notes and not of the clicks.
    EXPECT_EQ (t.layer->getSelection(), (std::vector<NoteEvent*> { t.note (0), t.note (1) }));
    t.press (at (1.5, 60), shift);
    t.release (at (1.5, 60), shift);
    EXPECT_EQ (t.layer->getSelection(), std::vector<NoteEvent*> { t.note (1) });
}

// A plain lasso replaces the selection, so the note at 7 s drops out; with Shift the notes inside
// are added to it. Selecting changes no notes, and so must leave nothing to undo.
TEST (MouseTools, LassoSelectsTheNotesInsideItsRectangle)
{
    ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 }, { 7.0f, 8.0f, 64 } }));
    t.layer->selectNotes ({ t.note (2) }, false);

    t.press (at (0.5, 66));
    t.drag (at (5.0, 58));
    EXPECT_TRUE (t.layer->isLassoShown());
    // The rectangle runs between the press and the pointer in whole pixels, with x from 50 to 500.
    // The note at 700 to 800 lies outside.
    EXPECT_EQ (t.layer->getLassoRect(), juce::Rectangle<int> (at (0.5, 66).roundToInt(), at (5.0, 58).roundToInt()));
    t.release (at (5.0, 58));
    EXPECT_FALSE (t.layer->isLassoShown());
    EXPECT_EQ (t.layer->getSelection(), (std::vector<NoteEvent*> { t.note (0), t.note (1) }));

    const int shift = left | Mods::shiftModifier;
    t.press (at (6.5, 66), shift);
    t.drag (at (9.0, 58), shift);
    t.release (at (9.0, 58), shift);
    EXPECT_EQ (t.layer->getSelection(), (std::vector<NoteEvent*> { t.note (0), t.note (1), t.note (2) }));
    EXPECT_FALSE (t.f.undoManager.canUndo());
}

TEST (MouseTools, EscapeEndsALassoWithoutSelecting)
{
    ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 } }));
    t.press (at (0.5, 66));
    t.drag (at (5.0, 58));
    // The key ends the lasso but is reported as not handled, so it can go on to others that listen
    // for Escape. The release after it must not select what the rectangle had covered.
    EXPECT_FALSE (t.layer->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (t.layer->isLassoShown());
    t.release (at (5.0, 58));
    EXPECT_TRUE (t.layer->getSelection().empty());
}

// The two blocks differ in what follows Escape: a release leaves the notes as they were and adds
// no undo step, while another drag takes the move up again.
TEST (MouseTools, EscapePutsDraggedNotesBackAndAFurtherMoveReappliesTheDrag)
{
    {
        ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 } }));
        t.press (at (1.5, 60));
        t.drag (at (2.5, 62));
        t.layer->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        expectNotes (*t.list, { { 1.0f, 2.0f, 60 } }, "after Escape");
        t.release (at (2.5, 62));
        expectNotes (*t.list, { { 1.0f, 2.0f, 60 } }, "released after Escape");
        EXPECT_FALSE (t.f.undoManager.canUndo());
    }
    {
        ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 } }));
        t.press (at (1.5, 60));
        t.drag (at (2.5, 62));
        t.layer->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        // The distance still counts from the press at 1.5 s and row 60, so the note moves by 2.0 s
        // and three rows, to 3.0 s and pitch 63. Counting from the point where Escape was hit
        // would give 2.0 s and 61.
        t.drag (at (3.5, 63));
        t.release (at (3.5, 63));
        expectNotes (*t.list, { { 3.0f, 4.0f, 63 } }, "moved again after Escape");
        EXPECT_EQ (t.f.undoManager.getUndoDescription(), "Move Note");
    }
}

TEST (MouseTools, NotesChangedByADragInProgressCountAsEditedUntilTheDragEnds)
{
    // Regression: the drag changed the list live while the track's mark said unedited, so a state saved
    // meanwhile reopened with moved notes that a re-analysis replaced without asking.
    struct Case
    {
        const char* what;
        bool escape;
        bool editedAfter;
    };
    for (const auto& c : { Case { "released", false, true }, Case { "taken back with Escape", true, false } })
    {
        SCOPED_TRACE (c.what);
        ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 } }));
        const int group = t.f.pitchModel.IndexOfGroup ("Track");
        // The checks below run between drag and release, when no undo step is finished yet but the
        // list already holds the moved note.
        t.press (at (1.5, 60));
        t.drag (at (2.5, 62));
        EXPECT_TRUE (t.f.pitchModel.GetNotesEdited (group)) << "a state saved now holds moved notes";
        // Writes the mark the way a saved state would, to show that the stored property agrees
        // with the model while the button is down.
        juce::ValueTree head ("head");
        writeNotesEditedMark (t.f.pitchModel, "Track", head);
        EXPECT_EQ (head.getProperty (IDs::NotesEdited).toString(), "1");

        if (c.escape)
            t.layer->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        t.release (at (2.5, 62));
        EXPECT_EQ (t.f.pitchModel.GetNotesEdited (group), c.editedAfter);
        if (c.editedAfter)
        {
            t.f.undoManager.undo();
            EXPECT_FALSE (t.f.pitchModel.GetNotesEdited (group)) << "undo takes the mark back with the move";
        }
    }
}

// The press itself adds the note, so Escape has to remove it whether or not a drag has begun.
// Unlike a move, a drag after Escape does not bring the note back, and neither the list nor the
// undo history may keep a trace of it.
TEST (MouseTools, EscapeAfterAnAddedNoteRemovesIt)
{
    const int alt = left | Mods::altModifier;
    for (bool dragFirst : { false, true })
    {
        ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 } }));
        t.press (at (4.0, 64), alt);
        ASSERT_EQ (t.list->notes.size(), 2u);
        if (dragFirst)
            t.drag (at (5.0, 64), alt);
        t.layer->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        expectNotes (*t.list, { { 1.0f, 2.0f, 60 } }, dragFirst ? "after a drag" : "right after the press");
        EXPECT_TRUE (t.layer->getSelection().empty());
        t.drag (at (6.0, 64), alt);
        t.release (at (6.0, 64), alt);
        expectNotes (*t.list, { { 1.0f, 2.0f, 60 } }, "released");
        EXPECT_FALSE (t.f.undoManager.canUndo());
    }
}

TEST (MouseTools, CompactDrumGroupStopsAtTheTopRow)
{
    // Rows from the top: 49, 51, 46, 42, 50, 47, 43, 38, 36. Dragged from the snare row to the top row, the
    // group stops when its open hi-hat reaches the top.
    ToolFixture t (makeList ({ { 1.0f, 1.1f, 46 }, { 1.0f, 1.1f, 38 } }), true, true);
    // The pixel sums below hold for the compact view alone, so the test stops here if the editor
    // shows full rows.
    ASSERT_TRUE (t.f.editor.IsCompactDrumView());
    t.layer->selectNotes ({ t.note (0), t.note (1) }, false);
    // Nine rows share 792 pixels, 88 each. The press at 7.5 rows hits the eighth row, pitch 38,
    // and the pointer goes seven rows up. Pitch 46 is in the third row and can rise two, to 49, so
    // 38 rises two rows as well, past 43 to 47. Steps count in rows and not in semitones.
    const float rowHeight = 792.0f / 9.0f;
    const juce::Point<float> from (105.0f, rowHeight * 7.5f);   // the snare row
    t.press (from);
    t.drag (from.withY (rowHeight * 0.5f));
    t.release (from.withY (rowHeight * 0.5f));
    std::vector<int> pitches;
    for (auto& n : t.list->notes)
        pitches.push_back (n->note);
    // Sorted so that the check does not depend on how the list orders two notes with the same
    // start.
    std::sort (pitches.begin(), pitches.end());
    EXPECT_EQ (pitches, (std::vector<int> { 47, 49 }));
}

// Each click began an undo step of its own: two Delete clicks after a drag took three undos to take back.
TEST (MouseTools, SplitAndDeleteClicksJoinTheLastEditsUndoStep)
{
    // Goes through the editor's command, as a key or button would, instead of setting the tool on
    // the layer.
    auto useTool = [] (ToolFixture& t, juce::CommandID tool)
    { t.f.editor.perform (juce::ApplicationCommandTarget::InvocationInfo (tool)); };
    {
        ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 } }));
        // Moves the second note to 5 to 6 s and so opens the undo step that the split below must
        // join. The step then takes the name of the latest edit.
        t.gesture (at (3.5, 62), at (5.5, 62));
        useTool (t, NoteEditor::splitToolCommand);
        EXPECT_TRUE (t.press (at (1.5, 60)));
        t.release (at (1.5, 60));
        ASSERT_EQ (t.list->notes.size(), 3u);
        EXPECT_EQ (t.layer->getLastPressPoint(), at (1.5, 60).toDouble());
        EXPECT_EQ (t.f.undoManager.getUndoDescription(), "Split Note");
        t.f.editor.PerformUndoRedo (true);
        expectNotes (*t.list, { { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 } }, "split and move undone together");
        EXPECT_FALSE (t.f.undoManager.canUndo());
    }
    {
        ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 }, { 5.0f, 6.0f, 64 } }));
        // Moves the third note to 7 to 8 s. Two delete clicks follow, and a single undo has to
        // take back all three edits.
        t.gesture (at (5.5, 64), at (7.5, 64));
        useTool (t, NoteEditor::deleteToolCommand);
        t.press (at (1.5, 60));
        t.release (at (1.5, 60));
        t.press (at (3.5, 62));
        t.release (at (3.5, 62));
        expectNotes (*t.list, { { 7.0f, 8.0f, 64 } }, "two deleted");
        EXPECT_EQ (t.f.undoManager.getUndoDescription(), "Delete Note");
        t.f.editor.PerformUndoRedo (true);
        expectNotes (*t.list, { { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 }, { 5.0f, 6.0f, 64 } },
                     "both notes back and the drag undone in one step");
        EXPECT_FALSE (t.f.undoManager.canUndo());

        // After an undo the next click starts a step of its own.
        t.f.editor.PerformUndoRedo (false);
        // The redo before this leaves the note at 7 to 8 s as the last one. Had the click joined
        // the redone step, the undo below would bring back all three notes instead of this one.
        t.press (at (7.5, 64));
        t.release (at (7.5, 64));
        EXPECT_TRUE (t.list->notes.empty());
        t.f.editor.PerformUndoRedo (true);
        expectNotes (*t.list, { { 7.0f, 8.0f, 64 } }, "only the last click undone");
    }
}

// Undo ran in the middle of a drag: after adding N and pressing B, it took out B instead of N, and redo
// brought B back as a note of full confidence.
TEST (MouseTools, UndoAndRedoWaitWhileADragOrLassoRuns)
{
    namespace Std = juce::StandardApplicationCommandIDs;
    const int alt = left | Mods::altModifier;
    for (bool lasso : { false, true })
    {
        SCOPED_TRACE (lasso ? "lasso" : "drag");
        ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 } }));
        // An unusual confidence makes it visible whether the note itself survives or is replaced
        // by a new one with the default value.
        t.note (1)->confidence = 0.4f;
        t.press (at (4.0, 66), alt);
        t.release (at (4.0, 66), alt);
        ASSERT_EQ (t.list->notes.size(), 3u);
        const auto afterAdd = triples (*t.list);

        // The drag takes the note at 3 s two seconds on, past the added one at 4 s, so their order
        // in the list changes during the gesture. Anything that went by list position would now
        // pick the wrong note. The lasso starts on empty space and changes no notes.
        const auto from = lasso ? at (8.0, 50) : at (3.5, 62);
        const auto to = lasso ? at (9.0, 40) : at (5.5, 63);   // B passes N
        t.press (from);
        t.drag (to);
        ASSERT_TRUE (lasso ? t.layer->isLassoShown() : t.layer->isDragging());
        const auto during = triples (*t.list);
        // Tries undo by direct call and by command, then redo, as each could reach the history by
        // its own way.
        t.f.editor.PerformUndoRedo (true);
        t.f.editor.perform (juce::ApplicationCommandTarget::InvocationInfo (Std::undo));
        t.f.editor.PerformUndoRedo (false);
        EXPECT_EQ (triples (*t.list), during) << "nothing undone or redone";
        t.release (to);

        t.f.editor.PerformUndoRedo (true);
        // A drag is a step of its own, so two undos are needed to get behind the addition. A lasso
        // leaves no step, and one is enough.
        if (! lasso)
        {
            expectNotes (*t.list, afterAdd, "the drag undone");
            t.f.editor.PerformUndoRedo (true);
        }
        expectNotes (*t.list, { { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 } }, "the addition undone");
        EXPECT_FLOAT_EQ (t.note (1)->confidence, 0.4f);
    }
}

// A velocity change left the list's stamp alone: the track was not marked edited and undo was not repainted.
TEST (MouseTools, AVelocityDragMarksTheTrackEditedAndItsUndoChangesTheList)
{
    ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 } }));
    setVelocityEditing (t.f.editor, true);
    const int group = t.f.pitchModel.IndexOfGroup ("Track");
    ASSERT_FALSE (t.f.pitchModel.GetNotesEdited (group));
    // The stamp is what readers compare to notice a change. A velocity edit leaves times and
    // pitches alone, so the stamp has to change for it to be seen.
    const auto stampBefore = t.list->modifiedStamp.load();

    const auto press = at (1.5, 60).withY (436.0f);
    // Fifty pixels up add 50 / 250 = 0.2 to the starting velocity of 0.75.
    t.gesture (press, press - juce::Point<float> (0.0f, 50.0f));
    ASSERT_EQ (t.f.undoManager.getUndoDescription(), "Adjust Note Volume");
    EXPECT_NE (t.list->modifiedStamp.load(), stampBefore);
    EXPECT_TRUE (t.f.pitchModel.GetNotesEdited (group));

    // Taken again after the drag: undo must give a stamp that differs from this one too, although
    // the notes go back to their old values.
    const auto stampAfterDrag = t.list->modifiedStamp.load();
    t.f.editor.PerformUndoRedo (true);
    EXPECT_FLOAT_EQ (t.note (0)->velocity, 0.75f);
    EXPECT_NE (t.list->modifiedStamp.load(), stampAfterDrag) << "what makes the editor repaint the undone volume";
    EXPECT_FALSE (t.f.pitchModel.GetNotesEdited (group));
}

// A tool that can't be used falls back to tool 0 instead of staying selected without effect. The
// return value of a press tells whether the layer took it: a delete click on empty space is taken
// though it deletes nothing, while a layer that is not editable refuses it.
TEST (MouseTools, SplitToolRefusesDrumLayersAndDeleteToolIgnoresEmptySpace)
{
    ToolFixture drums (makeList ({ { 1.0f, 2.0f, 38 } }), true);
    drums.layer->setTool (1);
    EXPECT_EQ (drums.layer->getTool().getId(), 0);

    ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 } }));
    t.layer->setTool (2);
    EXPECT_TRUE (t.press (at (5.0, 60)));
    EXPECT_EQ (t.list->notes.size(), 1u);
    t.layer->setEditable (false);
    EXPECT_FALSE (t.press (at (1.5, 60)));
    EXPECT_EQ (t.list->notes.size(), 1u);
}

TEST (MouseTools, DeleteKeysDeleteTheSelectionAndCtrlShiftArrowsExtendIt)
{
    ToolFixture t (makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 }, { 5.0f, 6.0f, 64 } }));
    t.layer->selectNotes ({ t.note (1) }, false);
    const auto extend = Mods::commandModifier | Mods::shiftModifier;
    // Starting from the middle note, left adds the one before and right the one after, so three
    // are selected.
    EXPECT_TRUE (t.layer->keyPressed (juce::KeyPress (juce::KeyPress::leftKey, extend, 0)));
    EXPECT_TRUE (t.layer->keyPressed (juce::KeyPress (juce::KeyPress::rightKey, extend, 0)));
    EXPECT_EQ (t.layer->getSelection().size(), 3u);
    EXPECT_FALSE (t.layer->keyPressed (juce::KeyPress ('x')));

    t.layer->selectOnly (t.note (0));
    EXPECT_TRUE (t.layer->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_EQ (t.list->notes.size(), 2u);
    // Index 0 is now the note at 3 s, since the first one is gone. Ctrl+D has to delete just as
    // the Delete key does.
    t.layer->selectOnly (t.note (0));
    EXPECT_TRUE (t.layer->keyPressed (juce::KeyPress ('d', Mods::commandModifier, 0)));
    EXPECT_EQ (t.list->notes.size(), 1u);
    // One undo brings back one note, so the two deletions by key are separate steps, unlike clicks
    // with the delete tool.
    t.f.replay (*t.layer, true);
    EXPECT_EQ (t.list->notes.size(), 2u);
}
