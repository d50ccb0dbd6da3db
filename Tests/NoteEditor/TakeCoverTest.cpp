#include "TakesFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

using namespace noteeditortest;

namespace
{
namespace Std = juce::StandardApplicationCommandIDs;
using namespace takestest;

const Takes::Take firstTake { "one.wav", 0.0, 9.0, { { 1.0f, 2.0f, 60 }, { 3.0f, 5.0f, 64 }, { 6.0f, 7.0f, 67 } } };
const Takes::Take retake { "two.wav", 0.0, 4.0, { { 1.0f, 1.5f, 60 }, { 2.0f, 2.5f, 62 } } };
const Takes::Take thirdTake { "three.wav", 2.0, 3.0, { { 0.2f, 0.6f, 69 } } };
} // namespace

// A retake over the first take's bars: Save MIDI wrote both takes over each other, cutting the notes of one pitch
// at each other, and wrote the retake's notes the window had never shown as edited.
TEST (TakeCover, OverlappingTakesExportTheNewestOverTheOverlapAndEachOlderOneOutsideIt)
{
    struct Case
    {
        const char* what;
        std::vector<Takes::Take> takes;
        std::set<Heard> expected;
    };
    const Case cases[] = {
        { "two takes", { firstTake, retake },
          { { 1000, 1500, 60 }, { 2000, 2500, 62 }, { 6000, 7000, 67 } } },
        { "three takes", { firstTake, retake, thirdTake },
          { { 1000, 1500, 60 }, { 2200, 2600, 69 }, { 6000, 7000, 67 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Takes f (c.takes);
        EXPECT_EQ (f.exported(), c.expected);
        EXPECT_EQ (f.drawnUnlike (c.expected).joinIntoString ("; "), "") << "the window draws what is exported";
        uitest::savePng (f.render(), "/tmp/corvel-takes-" + juce::String (c.takes.size()) + ".png"); // to look at
        for (auto [seconds, pitch] : { std::pair { 1.7, 60 }, std::pair { 3.5, 64 } })
            EXPECT_FALSE (f.drawnAt (f.render(), seconds, pitch)) << "the first take under the retake at " << seconds;
    }
}

// A click, Delete or a drag on a retake note went to the old take underneath: the retake's note stayed, and the
// old take changed where nobody saw it.
TEST (TakeCover, EditsLandOnTheTakeClickedAndUndoAndRedoStayWithIt)
{
    Takes f ({ firstTake, retake, thirdTake });
    const auto one = f.notesOf ("one.wav"), two = f.notesOf ("two.wav"), three = f.notesOf ("three.wav");

    f.click (1.2, 60);   // the retake's C4, over the first take's
    EXPECT_EQ (f.editor.GetActiveLayer(), f.layerOf ("two.wav"));
    f.command (Std::del);
    f.click (2.4, 69);   // the third take's A4
    EXPECT_EQ (f.editor.GetActiveLayer(), f.layerOf ("three.wav"));
    f.command (Std::del);
    f.click (6.5, 67);   // the first take's G4, where it lies on top
    EXPECT_EQ (f.editor.GetActiveLayer(), f.layerOf ("one.wav"));
    f.command (Std::del);

    auto without = [] (std::set<Heard> notes, Heard gone) { notes.erase (gone); return notes; };
    EXPECT_EQ (f.notesOf ("two.wav"), without (two, { 1000, 1500, 60 }));
    EXPECT_EQ (f.notesOf ("three.wav"), without (three, { 200, 600, 69 }));
    EXPECT_EQ (f.notesOf ("one.wav"), without (one, { 6000, 7000, 67 }));
    EXPECT_EQ (f.exported(), std::set<Heard> {}) << "the first take's E4 starts under the retake";

    // Undo takes the steps back from their own takes, newest first; redo does them again there.
    f.editor.PerformUndoRedo (true);
    EXPECT_EQ (f.notesOf ("one.wav"), one);
    EXPECT_EQ (f.notesOf ("three.wav"), without (three, { 200, 600, 69 }));
    f.editor.PerformUndoRedo (true);
    EXPECT_EQ (f.notesOf ("three.wav"), three);
    EXPECT_EQ (f.notesOf ("two.wav"), without (two, { 1000, 1500, 60 }));
    f.editor.PerformUndoRedo (true);
    EXPECT_EQ (f.notesOf ("two.wav"), two);
    f.editor.PerformUndoRedo (false);
    EXPECT_EQ (f.notesOf ("two.wav"), without (two, { 1000, 1500, 60 }));
    EXPECT_EQ (f.notesOf ("one.wav"), one);
    EXPECT_EQ (f.notesOf ("three.wav"), three);
}

// Select All and Delete on the old take also deleted its notes under the retake, which the window did not show.
TEST (TakeCover, NoNoteOfATakeIsEditedWhereANewerTakeCoversIt)
{
    Takes f ({ firstTake, retake });
    const auto two = f.notesOf ("two.wav");
    f.click (6.5, 67);
    ASSERT_EQ (f.editor.GetActiveLayer(), f.layerOf ("one.wav"));
    f.command (Std::selectAll);
    f.command (Std::del);
    EXPECT_EQ (f.notesOf ("one.wav"), (std::set<Heard> { { 1000, 2000, 60 }, { 3000, 5000, 64 } })) << "the hidden C4 and E4 stay";
    EXPECT_EQ (f.notesOf ("two.wav"), two);

    // A press where the old take's C4 lies under the retake is the retake's.
    f.click (1.7, 60);
    EXPECT_EQ (f.editor.GetActiveLayer(), f.layerOf ("two.wav"));
    EXPECT_TRUE (f.layerOf ("two.wav")->getSelection().empty()) << "the retake has no note there";
    EXPECT_EQ (f.layerOf ("one.wav")->hitTest (f.at (1.7, 60).toDouble()), nullptr);
}

// Clip 0-6 s: a note dragged or pasted across its end was drawn whole but exported cut at 6 s, and exported whole
// once a later clip followed. A note moved toward the clip's start or end stops there whole; one pasted, split or
// restored across the end is cut there.
TEST (TakeCover, ANoteStopsAtItsClipsEndsInTheWindowAndTheExportAlike)
{
    const auto drag = [] (Takes& f, juce::Point<float> from, juce::Point<float> to)
    { uitest::dragWithoutSnap (f.editor, from, to); };
    struct Case
    {
        const char* what;
        std::function<void (Takes&)> edit;
        std::set<Heard> changed;   ///< in place of the notes of their pitches in `before`
    };
    // C4 and E4 inside the clip, G4 restored across its end, a short A4 just before it.
    const std::set<Heard> before { { 1000, 2000, 60 }, { 4500, 5500, 64 }, { 5500, 6000, 67 }, { 5900, 5960, 69 } };
    const Case cases[] = {
        { "nothing changed", [] (Takes&) {}, {} },
        { "an end dragged past the end", [drag] (Takes& f) { drag (f, f.at (5.45, 64), f.at (7.5, 64)); },
          { { 4500, 6000, 64 } } },
        { "a note moved across the start", [drag] (Takes& f) { drag (f, f.at (1.5, 60), f.at (0.0, 60)); },
          { { 0, 1000, 60 } } },
        { "a note moved across the end", [drag] (Takes& f) { drag (f, f.at (1.5, 60), f.at (7.5, 60)); },
          { { 5000, 6000, 60 } } },
        { "a start dragged before the start", [drag] (Takes& f) { drag (f, f.at (1.02, 60), f.at (-0.5, 60)); },
          { { 0, 2000, 60 } } },
        { "a note pasted across the end", [] (Takes& f)
          {
              f.click (1.5, 60);
              f.command (Std::copy);
              f.playHead.SetDisplayHostOverride ([] { return std::optional<double> (5.5); });
              f.command (Std::paste);
          }, { { 1000, 2000, 60 }, { 5500, 6000, 60 } } },
        { "a note across the end split inside the clip", [] (Takes& f)
          {
              f.click (5.7, 67);
              f.layerOf ("a.wav")->splitNote (f.at (5.75, 67).toDouble());
          }, { { 5500, 5750, 67 }, { 5750, 6000, 67 } } },
        { "a fixed length past the end", [] (Takes& f)
          {
              f.click (5.93, 69);
              f.command (NoteEditor::fixedLengthCommand);
          }, { { 5900, 6000, 69 } } },
    };
    for (const bool laterClip : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + (laterClip ? ", a later clip from 6 s" : ", the clip alone"));
            std::vector<Takes::Take> takes {
                { "a.wav", 0.0, 6.0, { { 1.0f, 2.0f, 60 }, { 4.5f, 5.5f, 64 }, { 5.5f, 6.5f, 67 }, { 5.9f, 5.96f, 69 } } }
            };
            if (laterClip)
                takes.push_back ({ "b.wav", 6.0, 10.0, {} });
            Takes f (takes);
            useSteady120 (f.songModel);
            c.edit (f);
            auto expected = c.changed;
            for (const auto& n : before)
                if (std::none_of (c.changed.begin(), c.changed.end(), [&n] (const Heard& m) { return std::get<2> (m) == std::get<2> (n); }))
                    expected.insert (n);
            EXPECT_EQ (f.exported(), expected);
            EXPECT_EQ (f.drawnUnlike (expected).joinIntoString ("; "), "") << "the window draws what is exported";
        }
}

// Take 1 over 0-29 s, a retake over 0-16.7 s, a third take over 4-9.8 s: the window drew, and Save MIDI wrote, the
// rest of the retake's A4 from take 3's end and the rest of take 1's C5 from the retake's end, notes nobody played.
TEST (TakeCover, ANoteStartingUnderANewerTakeIsNeitherDrawnExportedNorTakenAndOneRunningUnderItStopsThere)
{
    Takes f ({ { "one.wav", 0.0, 29.0, { { 16.0f, 18.0f, 72 }, { 20.0f, 21.0f, 67 } } },
               { "two.wav", 0.0, 16.7, { { 3.0f, 5.0f, 64 }, { 8.0f, 9.9f, 69 }, { 12.0f, 13.0f, 62 }, { 16.0f, 17.5f, 65 } } },
               { "three.wav", 4.0, 9.8, { { 1.0f, 2.0f, 60 } } } });
    f.viewModel.setTotalRange (0.0, 30.0);
    f.viewModel.setVisibleRange (0.0, 25.0);

    const std::set<Heard> expected { { 3000, 4000, 64 }, { 5000, 6000, 60 }, { 12000, 13000, 62 }, { 16000, 16700, 65 },
                                     { 20000, 21000, 67 } };
    EXPECT_EQ (f.exported(), expected);
    EXPECT_EQ (f.drawnUnlike (expected).joinIntoString ("; "), "") << "the window draws what is exported";
    const auto image = f.render();
    EXPECT_FALSE (f.drawnAt (image, 9.85, 69)) << "the retake's A4 after take 3";
    EXPECT_FALSE (f.drawnAt (image, 17.0, 72)) << "take 1's C5 after the retake";

    // The mouse takes neither: a press there makes the take on top the edited one, with no note.
    for (auto [seconds, pitch, clip] : { std::tuple { 9.85, 69, "two.wav" }, std::tuple { 17.0, 72, "one.wav" } })
    {
        SCOPED_TRACE (clip);
        f.click (seconds, pitch);
        EXPECT_EQ (f.editor.GetActiveLayer(), f.layerOf (clip));
        EXPECT_TRUE (f.layerOf (clip)->getSelection().empty());
        EXPECT_EQ (f.layerOf (clip)->hitTest (f.at (seconds, pitch).toDouble()), nullptr);
        EXPECT_TRUE (f.layerOf (clip)->notesInRect (juce::Rectangle<float> (f.at (seconds - 0.05, pitch), f.at (seconds + 0.05, pitch)).toNearestInt().expanded (0, 5)).empty());
    }
    f.command (Std::selectAll);
    EXPECT_EQ (f.layerOf ("one.wav")->getSelection().size(), 1u) << "take 1's G4 alone";
    f.click (12.5, 62);
    f.command (Std::selectAll);
    EXPECT_EQ (f.layerOf ("two.wav")->getSelection().size(), 3u) << "the retake's E4, D4 and F4";
}

// one.wav over 0-9 s, a newer two.wav over 4-6 s: a note dragged, or its start dragged, under two.wav stayed in the
// model but vanished from the window, the mouse and the export, for good; then a note dragged toward two.wav stopped
// with its start 1 ms before it, a sliver of the note in the window, the export and the sampler. A move, a resize or a
// Fixed Length toward a newer take stops where the whole note still shows.
TEST (TakeCover, ANoteDraggedTowardANewerTakeStopsWhereTheWholeNoteStillShows)
{
    const auto drag = [] (Takes& f, juce::Point<float> from, juce::Point<float> to)
    { uitest::dragWithoutSnap (f.editor, from, to); };
    struct Case
    {
        const char* what;
        std::function<void (Takes&)> edit;
        int pitch;                       ///< of the edited note
        std::pair<double, double> at;    ///< where it lies after the edit (seconds, timeline)
    };
    const Case cases[] = {
        { "a note moved right under it", [drag] (Takes& f) { drag (f, f.at (2.3, 64), f.at (4.8, 64)); }, 64, { 3.4, 4.0 } },
        { "a note moved across it", [drag] (Takes& f) { drag (f, f.at (2.3, 64), f.at (7.3, 64)); }, 64, { 3.4, 4.0 } },
        { "a note moved left under it", [drag] (Takes& f) { drag (f, f.at (7.5, 67), f.at (5.0, 67)); }, 67, { 6.001, 7.001 } },
        { "a start dragged back under it", [drag] (Takes& f) { drag (f, f.at (7.02, 67), f.at (5.0, 67)); }, 67, { 6.001, 8.0 } },
        { "an end dragged under it", [drag] (Takes& f) { drag (f, f.at (2.58, 64), f.at (5.0, 64)); }, 64, { 2.0, 4.0 } },
        { "a fixed length under it", [] (Takes& f)
          {
              f.click (3.96, 69);
              f.command (NoteEditor::fixedLengthCommand);
          }, 69, { 3.95, 4.0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Takes f ({ { "one.wav", 0.0, 9.0, { { 1.0f, 1.5f, 60 }, { 2.0f, 2.6f, 64 }, { 7.0f, 8.0f, 67 }, { 3.95f, 3.97f, 69 } } },
                   { "two.wav", 4.0, 6.0, {} } });
        useSteady120 (f.songModel);
        c.edit (f);

        // Every note of the take is shown, exported and taken by Select All.
        auto* one = f.layerOf ("one.wav");
        const auto& model = one->getNotes()->notes;
        for (auto& n : model)
            EXPECT_TRUE (one->liesInClip (*n)) << "pitch " << n->note << " at " << n->startTime;
        EXPECT_EQ (f.exported().size(), model.size());
        f.click (8.5, 72);
        ASSERT_EQ (f.editor.GetActiveLayer(), one);
        f.command (Std::selectAll);
        EXPECT_EQ (one->getSelection().size(), model.size());

        const auto edited = std::find_if (model.begin(), model.end(), [&c] (auto& n) { return n->note == c.pitch; });
        ASSERT_NE (edited, model.end());
        const auto& note = **edited;
        EXPECT_NEAR (note.startTime, c.at.first, 0.0015);
        EXPECT_NEAR (note.endTime, c.at.second, 0.0015);
        const auto shown = one->shownPart (note);
        EXPECT_NEAR (shown.getLength(), note.endTime - note.startTime, 1.0e-5) << "the whole note shows";
        EXPECT_FALSE (shown.intersects ({ 4.0, 6.0 })) << "nothing of it lies under two.wav";
        const Heard whole { juce::roundToInt (c.at.first * 1000.0), juce::roundToInt (c.at.second * 1000.0), c.pitch };
        EXPECT_EQ (f.exported().count (whole), 1u) << "the export writes the whole note";
        EXPECT_EQ (f.drawnUnlike ({ whole }).joinIntoString ("; "), "") << "the window draws the whole note";
    }
}

// Select All on one.wav, then a retake landed over 0-4 s: Delete, Cut and Fixed Length on one.wav also changed its
// notes under the retake, which the window no longer showed.
TEST (TakeCover, ASelectionDropsTheNotesANewerTakeComesToCover)
{
    struct Case
    {
        const char* what;
        juce::CommandID command;
        std::set<Heard> expected;   ///< one.wav's notes after it
    };
    const Case cases[] = {
        { "Delete", Std::del, { { 1000, 2000, 60 }, { 3000, 5000, 64 } } },
        { "Cut", Std::cut, { { 1000, 2000, 60 }, { 3000, 5000, 64 } } },
        { "Fixed Length", NoteEditor::fixedLengthCommand, { { 1000, 2000, 60 }, { 3000, 5000, 64 }, { 6000, 6250, 67 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Takes f ({ firstTake });
        useSteady120 (f.songModel);
        f.click (6.5, 67);
        f.command (Std::selectAll);
        ASSERT_EQ (f.layerOf ("one.wav")->getSelection().size(), 3u);

        f.addTake (retake);
        ASSERT_NE (f.layerOf ("two.wav"), nullptr);
        f.editor.SelectLayerForSource ("one.wav");   // a click on one.wav in the clip row
        ASSERT_EQ (f.editor.GetActiveLayer(), f.layerOf ("one.wav"));
        EXPECT_EQ (f.layerOf ("one.wav")->getSelection().size(), 1u) << "G4 alone still shows";
        f.command (c.command);
        EXPECT_EQ (f.notesOf ("one.wav"), c.expected);
    }
}

namespace
{
/** A drag from one point to another with Shift held (no snap), during which `land` runs halfway. */
void dragWhile (Takes& f, juce::Point<float> from, juce::Point<float> to, const std::function<void()>& land)
{
    const auto noSnap = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    const auto event = [&] (juce::Point<float> at) { return uitest::mouseEventAt (f.editor, at, noSnap, from); };
    f.editor.mouseDown (event (from));
    f.editor.mouseDrag (event ((from + to) / 2.0f));
    land();
    f.editor.mouseDrag (event (to));
    f.editor.mouseUp (event (to));
}

/** A click with Shift held: the note joins the selection or leaves it. */
void shiftClick (Takes& f, double seconds, int pitch)
{
    const auto where = f.at (seconds, pitch);
    const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    f.editor.mouseDown (uitest::mouseEventAt (f.editor, where, mods, where));
    f.editor.mouseUp (uitest::mouseEventAt (f.editor, where, mods, where));
}
} // namespace

// one.wav 0-9 s with C4 at 1.0-1.5 s and E4 at 4.0-4.5 s; E4 dragged with Shift, two.wav 3-6 s landed over it during
// the drag: after the release E4 lay under two.wav, neither drawn nor exported, but still selected, and the next Delete,
// drag or Fixed Length also changed it. Once the drag ends nothing covered stays selected, and no edit reaches it.
TEST (TakeCover, ANoteATakeLandingDuringTheDragCoversLeavesTheSelectionAtTheRelease)
{
    struct Case
    {
        const char* what;
        std::function<void (Takes&)> edit;
        std::set<Heard> expected;   ///< one.wav's notes after it
    };
    const Heard coveredE4 { 5000, 5500, 64 };
    const Case cases[] = {
        { "C4 added with Shift, then Delete", [] (Takes& f) { shiftClick (f, 1.2, 60); f.command (Std::del); }, { coveredE4 } },
        { "C4 added with Shift, then Backspace", [] (Takes& f)
          {
              shiftClick (f, 1.2, 60);
              f.editor.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
          }, { coveredE4 } },
        { "C4 added with Shift, then dragged", [] (Takes& f)
          {
              shiftClick (f, 1.2, 60);
              uitest::dragWithoutSnap (f.editor, f.at (1.25, 60), f.at (1.75, 60));
          }, { { 1500, 2000, 60 }, coveredE4 } },
        { "C4 added with Shift, then Fixed Length", [] (Takes& f)
          {
              shiftClick (f, 1.2, 60);
              f.command (NoteEditor::fixedLengthCommand);
          }, { { 1000, 1250, 60 }, coveredE4 } },
        { "E4 itself handed to Delete", [] (Takes& f)
          {
              auto* one = f.layerOf ("one.wav");
              for (auto& n : one->getNotes()->notes)
                  if (n->note == 64)
                      one->deleteNotes ({ n.get() });
          }, { { 1000, 1500, 60 }, coveredE4 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Takes f ({ { "one.wav", 0.0, 9.0, { { 1.0f, 1.5f, 60 }, { 4.0f, 4.5f, 64 } } } });
        useSteady120 (f.songModel);
        dragWhile (f, f.at (4.25, 64), f.at (5.25, 64), [&f] { f.addTake ({ "two.wav", 3.0, 6.0, {} }); });
        auto* one = f.layerOf ("one.wav");
        ASSERT_EQ (f.notesOf ("one.wav"), (std::set<Heard> { { 1000, 1500, 60 }, coveredE4 })) << "E4 moved under two.wav";
        ASSERT_FALSE (one->liesInClip (*one->getNotes()->notes.back()));
        EXPECT_TRUE (one->getSelection().empty()) << "E4 left the selection at the release";

        c.edit (f);
        EXPECT_EQ (f.notesOf ("one.wav"), c.expected);
        for (auto* n : one->getSelection())
            EXPECT_TRUE (one->liesInClip (*n)) << "pitch " << n->note << " at " << n->startTime;
    }
}

// one.wav 2-8 s with E4 at 2.5-3.0 s; two.wav 1-5 s landed while E4 was dragged, and the drag went on to the left: E4
// ended at 1.0-1.5 s, before one.wav starts, never drawn, played or exported again, even with two.wav gone. A note a
// newer take comes to cover during a drag stays in its own clip.
TEST (TakeCover, ANoteATakeLandingDuringTheDragCoversStaysInItsOwnClip)
{
    struct Case
    {
        const char* what;
        double to;        ///< where the pointer goes (seconds)
        Heard expected;   ///< E4 once two.wav is hidden (timeline)
    };
    const Case cases[] = {
        { "dragged on past the clip's start", 0.5, { 2000, 2500, 64 } },
        { "dragged on past the clip's end", 9.5, { 7500, 8000, 64 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Takes f ({ { "one.wav", 2.0, 8.0, { { 0.5f, 1.0f, 64 } } } });
        dragWhile (f, f.at (2.75, 64), f.at (c.to, 64), [&f] { f.addTake ({ "two.wav", 1.0, 5.0, {} }); });
        f.editor.HideLayer ("Track|two.wav:midi");
        EXPECT_EQ (f.exported(), std::set<Heard> { c.expected }) << "E4 shows again once two.wav no longer covers it";
        EXPECT_EQ (f.drawnUnlike (f.exported()).joinIntoString ("; "), "") << "the window draws what is exported";
    }
}

// one.wav 0-9 s, two.wav 0-4 s with its MIDI hidden: a click at 2.1 s made two.wav the edited clip and Ctrl+A,
// Delete deleted its notes, which the window did not show; the window left 0-4 s blank and Save MIDI still wrote
// two.wav's notes. A hidden take takes no press, key or command, covers nothing and is not exported.
TEST (TakeCover, AHiddenTakeTakesNoPressKeyOrCommandCoversNothingAndIsNotExported)
{
    const Takes::Take two { "two.wav", 0.0, 4.0, { { 0.5f, 1.0f, 62 }, { 2.0f, 2.5f, 62 }, { 3.0f, 3.5f, 65 } } };
    struct Case
    {
        const char* what;
        std::function<void (Takes&, bool)> hide;   ///< hides (true) or shows (false) two.wav's notes
        std::set<Heard> shown;                      ///< drawn and exported while hidden
    };
    const Case cases[] = {
        { "the take's MIDI layer hidden", [] (Takes& f, bool hidden)
          {
              if (hidden)
                  f.editor.HideLayer ("Track|two.wav:midi");
              else
                  f.editor.ShowLayer ("Track|two.wav:midi");
          }, { { 1000, 2000, 60 }, { 3000, 5000, 64 }, { 6000, 7000, 67 } } },
        { "all MIDI hidden from the track header", [] (Takes& f, bool hidden)
          { f.pitchModel.SetLayerVisible (f.pitchModel.IndexOfGroup ("Track"), 2, ! hidden); }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Takes f ({ firstTake, two });
        const auto before = f.notesOf ("two.wav");
        const std::set<Heard> bothShown { { 500, 1000, 62 }, { 2000, 2500, 62 }, { 3000, 3500, 65 }, { 6000, 7000, 67 } };
        ASSERT_EQ (f.exported(), bothShown);
        ASSERT_EQ (f.savedAsMidi(), bothShown);
        c.hide (f, true);
        EXPECT_EQ (f.exported(), c.shown);
        for (const bool dragged : { false, true })
            EXPECT_EQ (f.savedAsMidi (dragged), c.shown) << (dragged ? "Drag MIDI" : "Save MIDI");
        EXPECT_EQ (f.drawnUnlike (c.shown).joinIntoString ("; "), "") << "the window draws what is exported";
        EXPECT_FALSE (f.drawnAt (f.render(), 2.2, 62));

        f.click (2.1, 62);
        EXPECT_NE (f.editor.GetActiveLayer(), f.layerOf ("two.wav"));
        EXPECT_TRUE (f.layerOf ("two.wav")->getSelection().empty());
        f.command (Std::selectAll);
        f.command (Std::del);
        EXPECT_TRUE (f.layerOf ("two.wav")->getSelection().empty());
        EXPECT_EQ (f.notesOf ("two.wav"), before);
        f.editor.SelectLayerForSource ("two.wav");
        EXPECT_NE (f.editor.GetActiveLayer(), f.layerOf ("two.wav")) << "a hidden take is not edited";

        c.hide (f, false);
        const auto exported = f.exported();
        for (const Heard& n : { Heard { 500, 1000, 62 }, Heard { 2000, 2500, 62 }, Heard { 3000, 3500, 65 } })
            EXPECT_EQ (exported.count (n), 1u) << "two.wav shown again";
        f.click (2.1, 62);
        EXPECT_EQ (f.editor.GetActiveLayer(), f.layerOf ("two.wav"));
    }
}

// A note whose shown part is a sliver narrower than a pixel (it starts just before a newer take, or ends just after its
// own take starts): the export wrote it, but the window drew nothing of it and the mouse could not take it.
TEST (TakeCover, ASliverOfANoteThatTheExportWritesIsDrawnAPixelWideAndTakesAClick)
{
    struct Case
    {
        const char* what;
        Takes::Take take;
        double at;   ///< a time in the pixel where the sliver is drawn
    };
    const Takes::Take newer { "two.wav", 4.0, 6.0, { { 0.5f, 1.0f, 64 } } };
    const Case cases[] = {
        { "0.3 ms before a newer take", { "one.wav", 0.0, 9.0, { { 3.9997f, 5.0f, 60 } } }, 3.993 },
        { "1 ms before a newer take", { "one.wav", 0.0, 9.0, { { 3.999f, 5.0f, 60 } } }, 3.993 },
        { "0.5 ms after its take starts", { "one.wav", 1.0, 9.0, { { -0.5f, 0.0005f, 60 } } }, 1.004 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Takes f ({ c.take, newer });
        const auto exported = f.exported();
        ASSERT_TRUE (std::any_of (exported.begin(), exported.end(), [] (const Heard& n) { return std::get<2> (n) == 60; }))
            << "the export writes the sliver";
        EXPECT_TRUE (f.drawnAt (f.render(), c.at, 60)) << "the window draws it";

        f.click (c.at, 60);
        EXPECT_EQ (f.editor.GetActiveLayer(), f.layerOf ("one.wav"));
        const auto& selection = f.layerOf ("one.wav")->getSelection();
        EXPECT_TRUE (selection.size() == 1 && selection.front()->note == 60) << "a click takes it";
    }
}

// E4 at 2.60-2.70 s, two.wav on top from 3.0 s, snap 1/4: its end dragged right ran 0.1 s under two.wav (2.60-3.10 s),
// and a note shorter than the drag minimum ran past its clip's end; E4 at 1.0-3.0 s drawn to 2.0 s (two.wav on top
// from there): a press 3 pixels inside its drawn end moved the note instead of resizing it. The edges drawn are the
// edges the mouse resizes, and a resize stops where the whole note still shows.
TEST (TakeCover, AResizeAtADrawnEdgeMovesThatEdgeAndStopsWhereTheWholeNoteStillShows)
{
    struct Case
    {
        const char* what;
        std::vector<Takes::Take> takes;
        juce::Range<double> view;          ///< the seconds shown (1000 pixels)
        int snapDivision;                  ///< 0: no snapping (Shift held)
        double from, to;                   ///< the press and the release (seconds, timeline)
        std::pair<double, double> at;      ///< where the E4 lies after the drag (seconds, timeline)
    };
    const Takes::Take newerFrom3 { "two.wav", 3.0, 5.0, {} };
    const Case cases[] = {
        { "a snapped end toward a newer take", { { "one.wav", 0.0, 9.0, { { 2.6f, 2.7f, 64 } } }, newerFrom3 }, { 0.0, 10.0 },
          4, 2.69, 3.6, { 2.6, 3.0 } },
        { "a snapped end dragged back before the start, next to a newer take", { { "one.wav", 0.0, 9.0, { { 2.6f, 2.7f, 64 } } }, newerFrom3 },
          { 0.0, 10.0 }, 4, 2.69, 1.0, { 2.6, 3.0 } },
        { "a snapped end toward its clip's end", { { "one.wav", 0.0, 4.2, { { 3.9f, 3.95f, 64 } } } }, { 3.5, 4.5 },
          4, 3.948, 4.6, { 3.9, 4.2 } },
        { "a short note's end toward its clip's end", { { "one.wav", 0.0, 4.25, { { 4.246f, 4.25f, 64 } } } },
          { 4.2, 4.26 }, 0, 4.2498, 4.258, { 4.246, 4.25 } },
        { "a short note's start after a newer take's end", { { "one.wav", 0.0, 9.0, { { 2.01f, 2.03f, 64 } } },
          { "two.wav", 0.0, 2.0, {} } }, { 1.95, 2.1 }, 0, 2.011, 2.05, { 2.001, 2.03 } },
        { "the drawn end of a note a newer take cuts", { { "one.wav", 0.0, 9.0, { { 1.0f, 3.0f, 64 } } },
          { "two.wav", 2.0, 4.0, {} } }, { 0.0, 10.0 }, 0, 1.97, 1.47, { 1.0, 1.5 } },
        { "the drawn start of a note that begins before its clip", { { "one.wav", 1.0, 9.0, { { -0.5f, 1.0f, 64 } } } },
          { 0.0, 10.0 }, 0, 1.03, 1.53, { 1.5, 2.0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Takes f (c.takes);
        useSteady120 (f.songModel);
        f.songModel.SetSnapDivision (c.snapDivision);
        f.viewModel.setVisibleRange (c.view.getStart(), c.view.getEnd());
        auto* one = f.layerOf ("one.wav");
        const auto& model = one->getNotes()->notes;
        ASSERT_EQ (model.size(), 1u);
        const auto& note = *model.front();

        // The pointer shows the resize it will do at the drawn edge.
        const auto press = f.at (c.from, 64), release = f.at (c.to, 64);
        f.editor.mouseMove (uitest::mouseEventAt (f.editor, press, {}, press));
        EXPECT_EQ (f.editor.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::LeftRightResizeCursor));

        const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier
                                              | (c.snapDivision == 0 ? juce::ModifierKeys::shiftModifier : 0));
        const auto event = [&] (juce::Point<float> p) { return uitest::mouseEventAt (f.editor, p, mods, press); };
        f.editor.mouseDown (event (press));
        f.editor.mouseDrag (event ((press + release) / 2.0f));
        f.editor.mouseDrag (event (release));
        f.editor.mouseUp (event (release));

        const double offset = one->getTimelineStart() - one->getSourceStart();
        EXPECT_NEAR (note.startTime + offset, c.at.first, 0.0015);
        EXPECT_NEAR (note.endTime + offset, c.at.second, 0.0015);
        const auto shown = one->shownPart (note);
        EXPECT_NEAR (shown.getLength(), note.endTime - note.startTime, 1.0e-5) << "the whole note shows";
        const Heard whole { juce::roundToInt (c.at.first * 1000.0), juce::roundToInt (c.at.second * 1000.0), 64 };
        EXPECT_EQ (f.exported(), std::set<Heard> { whole }) << "the export writes the whole note";
    }
}

// Edit two.wav, hide the track's MIDI: the edited take was forgotten (the first of the clip keys when shown again,
// none meanwhile), a click into the hidden view and Undo still acted, on notes nobody saw. While the MIDI is hidden
// the edited take stays, no click, undo or redo changes it or the notes, and shown again it is the edited one.
TEST (TakeCover, TheEditedTakeOutlastsItsMidiHiddenAndNothingHiddenIsEditedMeanwhile)
{
    struct Case
    {
        const char* edited;
        std::pair<double, int> note;   ///< a note of the take where it lies on top: seconds, pitch
    };
    const Case cases[] = {
        { "one.wav", { 6.5, 67 } },
        { "two.wav", { 1.2, 60 } },
        { "three.wav", { 2.4, 69 } },
    };
    const auto shownAgain = [] (Takes& f, bool show) { f.pitchModel.SetLayerVisible (f.pitchModel.IndexOfGroup ("Track"), 2, show); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.edited);
        Takes f ({ firstTake, retake, thirdTake });
        f.click (c.note.first, c.note.second);
        ASSERT_EQ (f.editor.GetEditedClipName(), juce::String (c.edited));
        f.command (Std::del);   // a step to undo
        const auto edited = f.notesOf (c.edited);

        shownAgain (f, false);
        EXPECT_EQ (f.editor.GetActiveLayer(), nullptr);
        EXPECT_EQ (f.editor.GetClipToEdit(), juce::String (c.edited)) << "the take a save keeps";
        EXPECT_TRUE (f.editor.RefusesUndoRedo());
        for (const auto& other : cases)
            f.click (other.note.first, other.note.second);
        EXPECT_EQ (f.editor.GetClipToEdit(), juce::String (c.edited)) << "a click into the hidden view";
        f.command (Std::undo);
        f.editor.PerformUndoRedo (true);
        EXPECT_EQ (f.notesOf (c.edited), edited) << "undo waits while the notes are hidden";

        shownAgain (f, true);
        EXPECT_EQ (f.editor.GetEditedClipName(), juce::String (c.edited));
        EXPECT_FALSE (f.editor.RefusesUndoRedo());
        f.editor.PerformUndoRedo (true);
        EXPECT_EQ (f.notesOf (c.edited).size(), edited.size() + 1) << "undone once shown";
    }
}
