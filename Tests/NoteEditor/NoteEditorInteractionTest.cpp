#include "NoteEditorFixture.h"
#include "UiTestHelpers.h"
#include "Support/MessagePump.h"
#include "UI/UiRenderSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace noteeditortest;

namespace
{
using Mods = juce::ModifierKeys;
constexpr int left = Mods::leftButtonModifier;
constexpr int ctrl = Mods::ctrlModifier, shift = Mods::shiftModifier, alt = Mods::altModifier;

/** x of a time and the middle of a pitch row of the 10-second song (100 pixels per second, 9 per row). */
juce::Point<float> at (double seconds, int pitch)
{
    return { (float) (seconds * 100.0), (float) ((108 - pitch) * 9.0 + 4.5) };
}

struct ClickCounter : NoteEditor::Listener
{
    void noteEditorClicked (const juce::String& key) override { clicked.add (key); }
    juce::StringArray clicked;
};

/** An editor with one note layer, driven through the editor's own mouse and key handlers. */
struct InteractionFixture
{
    explicit InteractionFixture (std::shared_ptr<NoteEventList> notes = makeList ({ { 1.0f, 2.0f, 60 } }),
                                 bool drums = false, bool compact = false)
        : f (compact), list (std::move (notes))
    {
        layer = f.addNoteLayer ("a.wav", list, drums);
        f.editor.addListener (&clicks);
    }
    ~InteractionFixture() { f.editor.removeListener (&clicks); }

    juce::MouseEvent event (juce::Point<float> pos, int mods)
    {
        return uitest::mouseEventAt (f.editor, pos, Mods (mods), down);
    }
    void press (juce::Point<float> pos, int mods = left)
    {
        down = pos;
        f.editor.mouseDown (event (pos, mods));
    }
    void drag (juce::Point<float> pos, int mods = left) { f.editor.mouseDrag (event (pos, mods)); }
    void release (juce::Point<float> pos, int mods = left) { f.editor.mouseUp (event (pos, mods)); }
    void gesture (juce::Point<float> from, juce::Point<float> to, int mods = left)
    {
        press (from, mods);
        drag ((from + to) / 2.0f, mods);
        drag (to, mods);
        release (to, mods);
    }
    void wheel (float delta, int mods = 0, juce::Point<float> pos = { 500.0f, 400.0f })
    {
        juce::MouseWheelDetails details {};
        details.deltaY = delta;
        f.editor.mouseWheelMove (event (pos, mods), details);
    }

    EditorFixture f;
    std::shared_ptr<NoteEventList> list;
    std::shared_ptr<CorvelNoteLayer> layer;
    ClickCounter clicks;
    juce::Point<float> down;
};
} // namespace

TEST (NoteEditorInteraction, DraggingANoteWithTheMouseMovesItAsOneUndoStep)
{
    InteractionFixture t;
    t.gesture (at (1.5, 60), at (3.5, 64));

    ASSERT_EQ (t.list->notes.size(), 1u);
    EXPECT_NEAR (t.list->notes[0]->startTime, 3.0f, 1.0e-3);
    EXPECT_EQ (t.list->notes[0]->note, 64);
    EXPECT_EQ (t.clicks.clicked, juce::StringArray ("Track"));
    EXPECT_EQ (t.f.viewModel.getGesturesInProgress(), 0);

    t.f.editor.PerformUndoRedo (true);
    EXPECT_NEAR (t.list->notes[0]->startTime, 1.0f, 1.0e-3);
    EXPECT_EQ (t.list->notes[0]->note, 60);
    EXPECT_FALSE (t.f.undoManager.canUndo());
}

TEST (NoteEditorInteraction, APressIsGivenBackEvenWhenTheEditorIsDisabledDuringIt)
{
    // Regression: a disabled editor ignored the release, and the view stopped following the play head for good.
    InteractionFixture t;
    t.press (at (5.0, 70));
    ASSERT_EQ (t.f.viewModel.getGesturesInProgress(), 1);
    t.f.editor.setEnabled (false);
    t.release (at (5.0, 70));
    EXPECT_EQ (t.f.viewModel.getGesturesInProgress(), 0);
}

// A drag left running when the host hid the window (its release went elsewhere) never ended: no undo step, the host
// never told; once shown again the note followed the pointer with no button held and the next press was ignored. A
// press whose release will not come ends as the release would, motion after it moves nothing, and the next press
// edits again.
TEST (NoteEditorInteraction, APressWhoseReleaseWillNotComeEndsAsAReleaseWouldAndLaterMotionMovesNothing)
{
    struct End
    {
        const char* what;
        std::function<void (InteractionFixture&, bool& held)> run;
    };
    const End ends[] = {
        { "the editor hidden", [] (InteractionFixture& t, bool&) { t.f.editor.setVisible (false); } },
        { "the button found up while the press is held", [] (InteractionFixture& t, bool& held)
          {
              held = false;
              ASSERT_TRUE (testsupport::pumpUntil ([&t] { return t.f.viewModel.getGesturesInProgress() == 0; }));
          } },
    };
    for (const auto& end : ends)
        for (const bool lasso : { false, true })
        {
            SCOPED_TRACE (juce::String (end.what) + (lasso ? ", a lasso" : ", a note dragged"));
            InteractionFixture t (makeList ({ { 1.0f, 2.0f, 60 }, { 7.0f, 8.0f, 72 } }));
            t.f.editor.setVisible (true);
            bool held = true;
            t.f.editor.isButtonHeldNow = [&held] { return held; };
            if (lasso)
            {
                t.press (at (5.0, 66));
                t.drag (at (0.5, 58));
            }
            else
            {
                t.press (at (1.5, 60));
                t.drag (at (3.5, 64));
            }
            end.run (t, held);

            EXPECT_EQ (t.f.viewModel.getGesturesInProgress(), 0);
            EXPECT_FALSE (t.f.editor.IsNoteGestureRunning());
            EXPECT_EQ (t.layer->getSelection(), (std::vector<NoteEvent*> { t.list->notes[0].get() }));
            if (lasso)
            {
                EXPECT_FALSE (t.f.undoManager.canUndo());
            }
            else
            {
                EXPECT_NEAR (t.list->notes[0]->startTime, 3.0f, 1.0e-3) << "the drag is kept, as at a release";
                EXPECT_EQ (t.list->notes[0]->note, 64);
                EXPECT_EQ (t.f.undoManager.getUndoDescription(), "Move Note");
                EXPECT_TRUE (t.f.pitchModel.GetNotesEdited (0)) << "the track is marked edited";
            }

            // Shown again, the window hears motion that looks like a drag (the release never reached it): it moves
            // nothing, and the late release changes nothing either.
            t.f.editor.setVisible (true);
            const auto before = t.list->notes[0]->startTime;
            held = true;
            t.drag (at (5.5, 70));
            t.drag (at (6.5, 50));
            t.release (at (6.5, 50));
            EXPECT_EQ (t.list->notes[0]->startTime, before);
            EXPECT_EQ (t.list->notes[1]->startTime, 7.0f);
            EXPECT_EQ (t.f.viewModel.getGesturesInProgress(), 0);

            // The next press edits as usual.
            t.gesture (at (7.5, 72), at (8.5, 72));
            EXPECT_NEAR (t.list->notes[1]->startTime, 8.0f, 1.0e-3);
        }
}

// A quick drag on a busy window ended where the pointer was a few moves before its release: the motion queued
// before the release asked the button's state now, found it up and ended the press there, dropping the rest. A
// queued event is the truth of its moment: the button up now ends nothing while events of the press still come,
// and the press ends as at a release only once the watch has seen the button up with no event for a while.
TEST (NoteEditorInteraction, AMotionQueuedBeforeTheReleaseMovesTheNoteAndOnlyAPressWithNoEventsLeftEndsEarly)
{
    for (const bool lasso : { false, true })
    {
        SCOPED_TRACE (lasso ? "a lasso" : "a note dragged");
        InteractionFixture t (makeList ({ { 1.0f, 2.0f, 60 }, { 7.0f, 8.0f, 72 } }));
        t.f.editor.setVisible (true);
        bool held = true;
        t.f.editor.isButtonHeldNow = [&held] { return held; };
        t.press (lasso ? at (9.5, 75) : at (1.5, 60));
        t.drag (lasso ? at (8.0, 74) : at (2.5, 62));

        // The button is up already; the motions queued before the release still come and move.
        held = false;
        for (int i = 0; i < 8; ++i)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
            t.drag (lasso ? at (6.5, 70) : at (3.5, 64));
        }
        ASSERT_GT (t.f.viewModel.getGesturesInProgress(), 0) << "ended while the press's events still came";
        EXPECT_TRUE (t.f.editor.IsNoteGestureRunning());
        if (! lasso)
        {
            EXPECT_NEAR (t.list->notes[0]->startTime, 3.0f, 1.0e-3);
            EXPECT_EQ (t.list->notes[0]->note, 64);
        }

        // No event comes any more: the press ends as at a release where its last motion put it.
        ASSERT_TRUE (testsupport::pumpUntil ([&t] { return t.f.viewModel.getGesturesInProgress() == 0; }));
        EXPECT_FALSE (t.f.editor.IsNoteGestureRunning());
        if (lasso)
        {
            EXPECT_EQ (t.layer->getSelection(), (std::vector<NoteEvent*> { t.list->notes[1].get() }));
        }
        else
        {
            EXPECT_NEAR (t.list->notes[0]->startTime, 3.0f, 1.0e-3);
            EXPECT_EQ (t.f.undoManager.getUndoDescription(), "Move Note");
            EXPECT_TRUE (t.f.pitchModel.GetNotesEdited (0));
        }
    }
}

// A note added with Alt whose release never came stayed "just added": a later Escape took it back. A press ended
// as at a release leaves nothing of it behind, so Escape keeps the note.
TEST (NoteEditorInteraction, ANoteAddedByAPressEndedAsAtItsReleaseStaysThroughEscape)
{
    for (const bool hidden : { true, false })
    {
        SCOPED_TRACE (hidden ? "the editor hidden" : "the button found up with no event");
        InteractionFixture t (makeList ({ { 1.0f, 2.0f, 60 } }));
        t.f.editor.setVisible (true);
        bool held = true;
        t.f.editor.isButtonHeldNow = [&held] { return held; };
        t.press (at (5.0, 66), left | alt);
        ASSERT_EQ (t.list->notes.size(), 2u) << "Alt+press adds a note";
        if (hidden)
        {
            t.f.editor.setVisible (false);
            t.f.editor.setVisible (true);
        }
        else
        {
            held = false;
            ASSERT_TRUE (testsupport::pumpUntil ([&t] { return t.f.viewModel.getGesturesInProgress() == 0; }));
        }
        t.f.editor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        EXPECT_EQ (t.list->notes.size(), 2u) << "Escape took back a note whose adding had ended";
        EXPECT_TRUE (t.f.undoManager.canUndo());
    }
}

// The window resized during a drag put the note off the pointer: the press point stayed in the old layout's
// pixels. A drag measures from the press's time and pitch, so the note follows the pointer in the new layout.
TEST (NoteEditorInteraction, ANoteDraggedWhileTheWindowIsResizedStaysUnderThePointer)
{
    InteractionFixture t (makeList ({ { 1.0f, 2.0f, 60 } }));
    t.press (at (1.5, 60));
    t.drag (at (2.5, 60));
    ASSERT_NEAR (t.list->notes[0]->startTime, 2.0f, 1.0e-3);

    t.f.editor.setSize (t.f.editor.getWidth() * 2, t.f.editor.getHeight() * 3 / 2);
    const auto where = [&t] (double seconds, int pitch)
    { return juce::Point<float> (t.f.editor.TimeToX (seconds), (float) t.f.editor.UnitToY (9.0 * (108 - pitch) + 4.5)); };
    ASSERT_NE (where (3.5, 62), at (3.5, 62)) << "the layout changed";
    t.drag (where (3.5, 62));
    EXPECT_NEAR (t.list->notes[0]->startTime, 3.0f, 1.0e-3);
    EXPECT_EQ (t.list->notes[0]->note, 62);
    t.release (where (3.5, 62));
    EXPECT_NEAR (t.list->notes[0]->startTime, 3.0f, 1.0e-3);
    EXPECT_EQ (t.list->notes[0]->note, 62);
}

TEST (NoteEditorInteraction, APressedNoteSoundsUntilTheButtonIsReleased)
{
    InteractionFixture t;
    t.press (at (1.5, 60));
    EXPECT_EQ (t.f.editor.getAuditionPitch(), 60);
    EXPECT_TRUE (t.f.keyboardState.isNoteOn (1, 60));

    t.drag (at (1.5, 62));
    EXPECT_EQ (t.f.editor.getAuditionPitch(), 62);
    EXPECT_FALSE (t.f.keyboardState.isNoteOn (1, 60));
    EXPECT_TRUE (t.f.keyboardState.isNoteOn (1, 62));

    t.release (at (1.5, 62));
    EXPECT_EQ (t.f.editor.getAuditionPitch(), NoteEditor::noAuditionPitch);
    EXPECT_FALSE (t.f.keyboardState.isNoteOn (1, 62));
}

TEST (NoteEditorInteraction, AuditionUsesTheDrumChannelAndStopsForPitchesOutOfRange)
{
    InteractionFixture t (makeList ({ { 1.0f, 2.0f, 38 } }), true);
    t.f.editor.AuditionPitch (38);
    EXPECT_TRUE (t.f.keyboardState.isNoteOn (10, 38));
    EXPECT_EQ (t.f.editor.getAuditionChannel(), 10);

    t.f.editor.AuditionPitch (128);
    EXPECT_FALSE (t.f.keyboardState.isNoteOn (10, 38));
    EXPECT_EQ (t.f.editor.getAuditionPitch(), NoteEditor::noAuditionPitch);
}

TEST (NoteEditorInteraction, ARightPressGoesToTheLayerUnderThePointerWithoutClickOrDragMode)
{
    InteractionFixture t;
    // The second clip starts at 5 s: its note at 1 s of the source sounds at 6 s.
    auto second = t.f.addNoteLayer ("b.wav", makeList ({ { 1.0f, 2.0f, 60 } }), false, 5.0, 10.0);
    t.layer->setTimelineRange (0.0, 5.0);
    ASSERT_EQ (t.f.editor.GetActiveLayer(), t.layer.get());

    t.press (at (6.5, 60), Mods::rightButtonModifier);
    EXPECT_EQ (t.f.editor.GetActiveLayer(), second.get());
    EXPECT_TRUE (t.clicks.clicked.isEmpty());
    EXPECT_EQ (t.f.editor.getDragMode(), 0);
    ASSERT_EQ (second->getSelection().size(), 1u) << "the layer's right press selects the note for its menu";
    t.release (at (6.5, 60), Mods::rightButtonModifier);
    EXPECT_EQ (t.f.viewModel.getGesturesInProgress(), 0);
}

TEST (NoteEditorInteraction, CtrlShiftDragPansTimeAndRows)
{
    InteractionFixture t;
    t.f.viewModel.setVisibleRange (2.0, 4.0);      // 500 pixels per second
    t.f.editor.SetViewRect ({ 20.0, 200.0, 20.0, 396.0 });
    t.gesture ({ 600.0f, 400.0f }, { 500.0f, 300.0f }, left | ctrl | shift);

    EXPECT_NEAR (t.f.viewModel.getVisibleStart(), 2.2, 1.0e-9);
    EXPECT_NEAR (t.f.editor.getVisibleRect().y, 250.0, 1.0) << "a row 100 pixels down is 50 units";
    EXPECT_EQ (t.list->notes[0]->startTime, 1.0f) << "panning leaves the notes alone";
    EXPECT_FALSE (t.f.undoManager.canUndo());
}

TEST (NoteEditorInteraction, ZoomRectangleZoomsOnlyWhenLargerThanTwentyPixels)
{
    struct Case
    {
        int width, height;
        bool zooms;
    };
    for (const auto& c : { Case { 400, 396, true }, Case { 20, 396, false }, Case { 400, 20, false },
                           Case { 21, 21, true } })
    {
        InteractionFixture t;
        const juce::Point<float> from (100.0f, 198.0f);
        t.gesture (from, from + juce::Point<float> ((float) c.width, (float) c.height), left | ctrl | alt);
        const auto what = std::to_string (c.width) + " x " + std::to_string (c.height);

        EXPECT_FALSE (t.f.editor.isZoomRectShown()) << what;
        EXPECT_EQ (t.f.editor.getZoomHistory().size(), c.zooms ? 1u : 0u) << what;
        if (c.zooms)
        {
            EXPECT_NEAR (t.f.viewModel.getVisibleStart(), 1.0, 1.0e-9) << what;
            EXPECT_NEAR (t.f.viewModel.getVisibleEnd(), 1.0 + c.width / 100.0, 1.0e-9) << what;
            EXPECT_NEAR (t.f.viewModel.getVisibleNoteStart(), 198.0, 1.0e-9) << what;
        }
        else
        {
            EXPECT_EQ (t.f.viewModel.getVisibleStart(), 0.0) << what;
            EXPECT_EQ (t.f.viewModel.getVisibleEnd(), 10.0) << what;
        }
    }
}

TEST (NoteEditorInteraction, ZoomRectangleInTheCompactDrumViewChangesOnlyTime)
{
    InteractionFixture t (makeList ({ { 1.0f, 2.0f, 38 } }), true, true);
    ASSERT_TRUE (t.f.editor.IsCompactDrumView());
    t.gesture ({ 200.0f, 300.0f }, { 500.0f, 400.0f }, left | ctrl | alt);
    EXPECT_NEAR (t.f.viewModel.getVisibleStart(), 2.0, 1.0e-9);
    EXPECT_NEAR (t.f.viewModel.getVisibleEnd(), 5.0, 1.0e-9);
    EXPECT_EQ (t.f.editor.getVisibleRect().y, 0.0);
    EXPECT_EQ (t.f.editor.getVisibleRect().height, 792.0);
}

TEST (NoteEditorInteraction, CtrlAltClickGoesBackOneZoomStep)
{
    InteractionFixture t;
    t.gesture ({ 100.0f, 100.0f }, { 100.0f, 100.0f }, left | ctrl | alt);
    EXPECT_EQ (t.f.viewModel.getVisibleEnd(), 10.0) << "an empty history changes nothing";

    t.gesture ({ 100.0f, 100.0f }, { 500.0f, 500.0f }, left | ctrl | alt);
    ASSERT_NEAR (t.f.viewModel.getVisibleEnd(), 5.0, 1.0e-9);
    t.gesture ({ 100.0f, 100.0f }, { 102.0f, 101.0f }, left | ctrl | alt);
    EXPECT_EQ (t.f.viewModel.getVisibleStart(), 0.0);
    EXPECT_EQ (t.f.viewModel.getVisibleEnd(), 10.0);
    EXPECT_TRUE (t.f.editor.getZoomHistory().empty());
}

TEST (NoteEditorInteraction, EscapeHidesTheZoomRectangleAndMovingOnShowsItAgain)
{
    InteractionFixture t;
    t.press ({ 100.0f, 100.0f }, left | ctrl | alt);
    t.drag ({ 300.0f, 300.0f }, left | ctrl | alt);
    ASSERT_TRUE (t.f.editor.isZoomRectShown());

    EXPECT_TRUE (t.f.editor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (t.f.editor.isZoomRectShown());

    t.drag ({ 320.0f, 320.0f }, left | ctrl | alt);
    ASSERT_TRUE (t.f.editor.isZoomRectShown());
    t.drag ({ 330.0f, 330.0f }, left | ctrl | alt);
    EXPECT_EQ (t.f.editor.getZoomRect(), juce::Rectangle<int> (100, 100, 230, 230));
    t.release ({ 330.0f, 330.0f }, left | ctrl | alt);
}

TEST (NoteEditorInteraction, WheelScrollsAnEighthOfTheViewWithinTheSong)
{
    struct Case
    {
        const char* what;
        double start;
        float delta;
        bool reverse;
        double expectedStart;
    };
    const Case cases[] = {
        { "one step back", 4.0, 1.0f, false, 3.75 },
        { "one step on", 4.0, -1.0f, false, 4.25 },
        { "reversed", 4.0, 1.0f, true, 4.25 },
        { "not before 0", 0.1, 1.0f, false, 0.0 },
        { "not past the end", 7.9, -1.0f, false, 8.0 },
    };
    for (const auto& c : cases)
    {
        InteractionFixture t;
        t.f.settings.SetValue ("ReverseMouseWheel", c.reverse);
        t.f.viewModel.setVisibleRange (c.start, c.start + 2.0);
        t.wheel (c.delta);
        EXPECT_NEAR (t.f.viewModel.getVisibleStart(), c.expectedStart, 1.0e-9) << c.what;
        EXPECT_NEAR (t.f.viewModel.getVisibleLength(), 2.0, 1.0e-9) << c.what;
    }
}

TEST (NoteEditorInteraction, WheelZoomsWithShiftOrWhenSetToZoom)
{
    for (int action : { 0, 1 })
    {
        InteractionFixture t;
        t.f.viewModel.wheelAction = action;
        t.f.viewModel.setVisibleRange (2.0, 6.0);
        t.f.editor.setLastMousePoint ({ 500, 400 });     // 4 s
        t.wheel (1.0f, action == 0 ? 0 : shift);
        EXPECT_NEAR (t.f.viewModel.getVisibleLength(), 2.0, 1.0e-9) << "action " << action;
        EXPECT_NEAR (t.f.viewModel.getVisibleStart(), 3.0, 1.0e-9) << "the time under the mouse stays";
    }
}

TEST (NoteEditorInteraction, WheelScrollWaitsWhileTheHostPlaysInContinuousFollow)
{
    InteractionFixture t;
    t.f.viewModel.followMode = 2;
    t.f.viewModel.setVisibleRange (4.0, 6.0);
    juce::AudioPlayHead::PositionInfo playing;
    playing.setIsPlaying (true);
    t.f.playHead.update (playing, false);
    ASSERT_TRUE (t.f.playHead.isPlaying());

    t.wheel (1.0f);
    EXPECT_EQ (t.f.viewModel.getVisibleStart(), 4.0);
    t.wheel (1.0f, shift);
    EXPECT_NEAR (t.f.viewModel.getVisibleLength(), 1.0, 1.0e-9) << "zooming still works";
}

TEST (NoteEditorInteraction, CtrlShiftWheelHalvesTheVerticalZoom)
{
    InteractionFixture t;
    t.wheel (1.0f, ctrl | shift);
    EXPECT_NEAR (t.f.editor.getVerticalZoom(), 0.5, 1.0e-9);
    EXPECT_NEAR (t.f.editor.getVisibleRect().height, 396.0, 1.0);
    for (int i = 0; i < 6; ++i)
        t.wheel (1.0f, ctrl | shift);
    EXPECT_NEAR (t.f.editor.getVerticalZoom(), 0.1, 1.0e-3) << "the rows keep a tenth of the axis";
}

TEST (NoteEditorInteraction, TooltipNamesTheRowTheDrumAndTheVelocity)
{
    InteractionFixture pitched (makeList ({ { 1.0f, 2.0f, 60 } }));
    pitched.list->notes[0]->velocity = 0.5f;
    EXPECT_EQ (pitched.f.editor.TooltipAt (at (5.0, 61).toDouble()), "(C#4, midi=61)");
    EXPECT_EQ (pitched.f.editor.TooltipAt (at (1.5, 60).toDouble()), "(C4, midi=60)\nVelocity: 64");
    EXPECT_EQ (pitched.f.editor.TooltipAt ({ 500.0, 900.0 }), "") << "below the rows";

    InteractionFixture drums (makeList ({ { 1.0f, 2.0f, 36 } }), true, false);
    EXPECT_EQ (drums.f.editor.TooltipAt (at (5.0, 38).toDouble()), "Snare (D2, midi=38)");
    EXPECT_EQ (drums.f.editor.TooltipAt (at (5.0, 37).toDouble()), "(C#2, midi=37)");

    drums.f.editor.HideLayer (drums.layer->getName());
    EXPECT_EQ (drums.f.editor.TooltipAt (at (5.0, 38).toDouble()), "") << "nothing shown";
}

TEST (NoteEditorInteraction, ADisabledEditorIgnoresTheMouse)
{
    InteractionFixture t;
    t.f.editor.setEnabled (false);
    t.gesture (at (1.5, 60), at (3.5, 64));
    t.wheel (1.0f, ctrl | shift);
    EXPECT_EQ (t.list->notes[0]->note, 60);
    EXPECT_EQ (t.f.editor.getVerticalZoom(), 1.0);
    EXPECT_TRUE (t.clicks.clicked.isEmpty());
}

namespace
{
namespace Std = juce::StandardApplicationCommandIDs;

using Values = std::tuple<float, float, int, float>;

/** Every note's start, end, pitch and velocity, in list order. */
std::vector<Values> valuesOf (const NoteEventList& list)
{
    std::vector<Values> out;
    for (auto& n : list.notes)
        out.emplace_back (n->startTime, n->endTime, n->note, n->velocity);
    return out;
}

/** Three notes, A on the clipboard, the commands registered with the editor as their first target. */
struct GestureFixture : InteractionFixture
{
    GestureFixture() : InteractionFixture (makeList ({ { 1.0f, 2.0f, 60 }, { 3.0f, 4.0f, 62 }, { 5.0f, 6.0f, 64 } }))
    {
        layer->setEditable (true);
        layer->selectOnly (list->notes[0].get());
        layer->copySelection();
        layer->clearSelection();
        f.commandManager.registerAllCommandsForTarget (&f.editor);
        f.commandManager.setFirstCommandTarget (&f.editor);
        f.undoManager.clearUndoHistory();
    }

    /** A key as the window delivers it: the focused editor first, then the command keys. */
    void key (const juce::KeyPress& k)
    {
        if (! f.editor.keyPressed (k))
            f.commandManager.getKeyMappings()->keyPressed (k, &f.editor);
    }

    bool enabled (juce::CommandID id)
    {
        juce::ApplicationCommandInfo info (id);
        f.editor.getCommandInfo (id, info);
        return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    }
};
} // namespace

// Select All, Delete or Paste during a drag paired the drag's snapshot with another selection or list: A took the
// dragged values, or undo put B back where it was dragged to and made notes that never existed.
TEST (NoteEditorInteraction, NoCommandChangesTheNotesWhileADragOrLassoRuns)
{
    const auto ctrlKey = juce::ModifierKeys::commandModifier;
    struct Trigger
    {
        const char* what;
        juce::CommandID id;   ///< whose state the menus and toolbar read
        std::function<void (GestureFixture&)> run;
    };
    const auto byCommand = [] (juce::CommandID id)
    { return [id] (GestureFixture& g) { g.f.commandManager.invokeDirectly (id, false); }; };
    const auto byKey = [] (juce::KeyPress k) { return [k] (GestureFixture& g) { g.key (k); }; };
    const Trigger triggers[] = {
        { "Ctrl+A", Std::selectAll, byKey (juce::KeyPress ('a', ctrlKey, 0)) },
        { "Select All in the menu", Std::selectAll, [] (GestureFixture& g) { g.layer->contextMenuResult (Std::selectAll); } },
        { "Delete key", Std::del, byKey (juce::KeyPress (juce::KeyPress::deleteKey)) },
        { "Ctrl+D", Std::del, byKey (juce::KeyPress ('d', ctrlKey, 0)) },
        { "Delete in the menu", Std::del, [] (GestureFixture& g) { g.layer->contextMenuResult (Std::del); } },
        { "Delete command", Std::del, byCommand (Std::del) },
        { "Ctrl+V", Std::paste, byKey (juce::KeyPress ('v', ctrlKey, 0)) },
        { "Ctrl+X", Std::cut, byKey (juce::KeyPress ('x', ctrlKey, 0)) },
        { "Ctrl+Z", Std::undo, byKey (juce::KeyPress ('z', ctrlKey, 0)) },
        { "Alt+Q", NoteEditor::quantizeNotesCommand, byKey (juce::KeyPress ('q', juce::ModifierKeys::altModifier, 0)) },
        { "Quantize Starts", NoteEditor::quantizeStartsCommand, byCommand (NoteEditor::quantizeStartsCommand) },
        { "Quantize Durations", NoteEditor::quantizeDurationsCommand, byCommand (NoteEditor::quantizeDurationsCommand) },
        { "J", NoteEditor::joinNotesCommand, byKey (juce::KeyPress ('j')) },
        { "Legato", NoteEditor::legatoCommand, byCommand (NoteEditor::legatoCommand) },
        { "Fixed Length", NoteEditor::fixedLengthCommand, byCommand (NoteEditor::fixedLengthCommand) },
        { "Chordify", NoteEditor::chordifyNotesCommand, byCommand (NoteEditor::chordifyNotesCommand) },
        { "Split Note", NoteEditor::splitNoteCommand, byCommand (NoteEditor::splitNoteCommand) },
        { "Make Monophonic", NoteEditor::makeMonophonicCommand, byCommand (NoteEditor::makeMonophonicCommand) },
        { "Remove Overlap", NoteEditor::removeOverlapCommand, byCommand (NoteEditor::removeOverlapCommand) },
        { "Add Note", NoteEditor::addNoteCommand, byCommand (NoteEditor::addNoteCommand) },
        { "Delete Tool", NoteEditor::deleteToolCommand, byCommand (NoteEditor::deleteToolCommand) },
        { "Split Tool", NoteEditor::splitToolCommand, byCommand (NoteEditor::splitToolCommand) },
    };

    for (auto& trigger : triggers)
    {
        SCOPED_TRACE (trigger.what);
        {
            // B dragged from 3.0 s, pitch 62, to 4.0 s, pitch 63, with A selected too.
            GestureFixture g;
            const auto analysed = valuesOf (*g.list);
            g.layer->selectNote (g.list->notes[0].get(), true);
            g.press (at (3.5, 62), left | shift);
            g.drag (at (4.0, 63), left | shift);
            g.drag (at (4.5, 63), left | shift);
            ASSERT_TRUE (g.layer->isDragging());
            EXPECT_FALSE (g.enabled (trigger.id)) << "the menus and the toolbar read this";
            trigger.run (g);
            EXPECT_TRUE (g.layer->isDragging());
            g.release (at (4.5, 63), left | shift);

            const std::vector<Values> moved { { 2.0f, 3.0f, 61, 0.75f }, { 4.0f, 5.0f, 63, 0.75f }, { 5.0f, 6.0f, 64, 0.75f } };
            EXPECT_EQ (valuesOf (*g.list), moved);
            EXPECT_EQ (g.layer->getToolIndex(), 0);
            EXPECT_EQ (g.f.undoManager.getUndoDescription(), "Move Notes");
            EXPECT_TRUE (g.enabled (Std::selectAll)) << "again after the release";
            g.f.editor.PerformUndoRedo (true);
            EXPECT_EQ (valuesOf (*g.list), analysed);
            EXPECT_FALSE (g.f.undoManager.canUndo());
            g.f.editor.PerformUndoRedo (false);
            EXPECT_EQ (valuesOf (*g.list), moved);
        }
        {
            // A lasso adding B to the selected C, from an empty place.
            GestureFixture g;
            const auto analysed = valuesOf (*g.list);
            g.layer->selectNote (g.list->notes[2].get(), true);
            g.press (at (2.5, 65), left | shift);
            g.drag (at (4.5, 61), left | shift);
            ASSERT_TRUE (g.layer->isLassoShown());
            EXPECT_FALSE (g.enabled (trigger.id));
            trigger.run (g);
            g.release (at (4.5, 61), left | shift);
            EXPECT_EQ (valuesOf (*g.list), analysed);
            EXPECT_FALSE (g.f.undoManager.canUndo());
            EXPECT_EQ (g.layer->getSelection(), (std::vector<NoteEvent*> { g.list->notes[1].get(), g.list->notes[2].get() }));
        }
    }
}

// Runs on a display of its own (keyboard focus is the display's): see Tests/CMakeLists.txt.
TEST (NoteEditorMenuFocus, TheContextMenuGivesTheKeyboardFocusBackToTheEditorWhenItCloses)
{
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "keyboard focus needs a display";
    testsupport::ScopedConfigHome home;
    EditorFixture f;
    auto layer = f.addNoteLayer ("a.wav", makeList ({ { 1.0f, 2.0f, 60 } }));
    juce::Component window;
    window.setBounds (0, 0, EditorFixture::width, EditorFixture::height);
    window.addAndMakeVisible (f.editor);
    uitest::ScopedDesktopWindow onScreen (window);
    ASSERT_TRUE (onScreen.focus (f.editor));

    layer->showContextMenu();
    // The menu's window takes the focus away (in a host, to the host's window, where Ctrl+Z then goes).
    window.getPeer()->handleFocusLoss();
    ASSERT_FALSE (f.editor.hasKeyboardFocus (true));

    juce::PopupMenu::dismissAllActiveMenus();
    for (int i = 0; i < 100 && ! f.editor.hasKeyboardFocus (true); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_TRUE (f.editor.hasKeyboardFocus (true));
    window.removeChildComponent (&f.editor);
}
