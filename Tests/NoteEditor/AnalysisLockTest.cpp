#include "TakesFixture.h"

#include <gtest/gtest.h>

using namespace takestest;

namespace
{
namespace Std = juce::StandardApplicationCommandIDs;

const Takes::Take firstTake { "one.wav", 0.0, 9.0, { { 1.0f, 2.0f, 60 }, { 6.0f, 7.0f, 67 } } };
const Takes::Take newTake { "two.wav", 0.0, 4.0, { { 1.0f, 1.5f, 60 } } };

bool isCommandActive (NoteEditor& editor, juce::CommandID id)
{
    juce::ApplicationCommandInfo info (id);
    editor.getCommandInfo (id, info);
    return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
}
} // namespace

// A new take's analysis locked every clip of the track: the earlier takes could not be edited for as long as the
// new take was analysed (51.6 s after a 20-minute take).
TEST (AnalysisLock, ANewTakesAnalysisLocksOnlyTheNewTakesNotes)
{
    Takes f ({ firstTake, newTake });
    f.analysing ({ "two.wav" });

    f.click (1.2, 60);
    ASSERT_EQ (f.editor.GetActiveLayer(), f.layerOf ("two.wav"));
    EXPECT_FALSE (f.layerOf ("two.wav")->isEditable());
    EXPECT_FALSE (isCommandActive (f.editor, Std::del));
    f.layerOf ("two.wav")->selectAll();
    f.command (Std::del);
    EXPECT_EQ (f.notesOf ("two.wav").size(), 1u) << "the new take's notes take no edit";
    EXPECT_TRUE (f.editor.TooltipAt (f.at (1.2, 60).toDouble()).contains ("being extracted"));

    f.click (6.5, 67);
    ASSERT_EQ (f.editor.GetActiveLayer(), f.layerOf ("one.wav"));
    EXPECT_TRUE (f.layerOf ("one.wav")->isEditable());
    EXPECT_TRUE (isCommandActive (f.editor, Std::del));

    // The locked take is grey, the other takes in their own colour.
    const auto image = f.render();
    uitest::savePng (image, "/tmp/corvel-takes-locked.png"); // to look at
    const auto pixel = [&] (double seconds, int pitch)
    {
        return image.getPixelAt (juce::roundToInt (f.editor.TimeToX (seconds)),
                                 juce::roundToInt (f.editor.UnitToY (9.0 * (108 - pitch))) + 5).getARGB();
    };
    EXPECT_EQ (pixel (1.2, 60), NoteLayer::dimmedNoteColour);
    EXPECT_EQ (pixel (6.5, 67), f.layerOf ("one.wav")->getSelectedColour()) << "the first take's selected G4";
    EXPECT_EQ (pixel (1.7, 60), NoteEditor::whiteKeyRowColour) << "the first take's C4 lies under the new take";

    f.command (Std::del);
    EXPECT_EQ (f.notesOf ("one.wav"), (std::set<Heard> { { 1000, 2000, 60 } })) << "the first take stays editable";
    EXPECT_FALSE (f.editor.TooltipAt (f.at (6.5, 67).toDouble()).contains ("being extracted"));
}

// A re-analysis of the whole track locks every take, and each way to an edit asks that lock: a context menu opened
// before it began deleted a note the results then replaced, and undo with the MIDI layer hidden brought one back.
TEST (AnalysisLock, EveryWayToAnEditWaitsWhileTheNotesAwaitAnalysis)
{
    struct Case
    {
        const char* what;
        std::function<void (Takes&)> edit;
    };
    const Case cases[] = {
        { "Delete from a context menu opened before", [] (Takes& f) { f.layerOf ("one.wav")->contextMenuResult (Std::del); } },
        { "the Delete key", [] (Takes& f) { f.editor.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)); } },
        { "the Delete command", [] (Takes& f) { f.command (Std::del); } },
        { "undo", [] (Takes& f) { f.editor.PerformUndoRedo (true); } },
        { "undo with the MIDI layer hidden", [] (Takes& f)
          {
              f.editor.HideLayer ("Track|one.wav:midi");
              ASSERT_EQ (f.editor.GetActiveLayer(), nullptr);
              EXPECT_TRUE (f.editor.RefusedWhileAwaitingAnalysis (Std::undo)) << "the toolbar shows it disabled";
              f.editor.PerformUndoRedo (true);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Takes f ({ firstTake });
        f.click (6.5, 67);
        f.command (Std::del);   // an edit to undo
        f.click (1.5, 60);      // C4 selected
        ASSERT_EQ (f.layerOf ("one.wav")->getSelection().size(), 1u);
        const auto notes = f.notesOf ("one.wav");
        f.analysing ({ "one.wav" });

        c.edit (f);
        EXPECT_EQ (f.notesOf ("one.wav"), notes);

        f.analysing ({});
        EXPECT_FALSE (f.editor.RefusedWhileAwaitingAnalysis (Std::undo));
    }
}
