#include "Analysis/AnalysisTestSupport.h"
#include "Core/Identifiers.h"
#include "Core/PluginProcessor.h"
#include "Core/StateChunk.h"
#include "Editor/CorvelEditor.h"
#include "Editor/CaptureTrackView.h"
#include "Editor/CorvelNonAraEditorView.h"
#include "Editor/DeleteClipsAction.h"
#include "Editor/EditorCommands.h"
#include "Editor/EditorUiState.h"
#include "Editor/WorkspaceComponentNonAra.h"
#include "Playback/CaptureFileNames.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Playback/NonAraGlobalState.h"
#include "Model/PitchModelTestSupport.h"
#include "Model/SongModelNonAra.h"
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteLayer.h"
#include "NoteEditor/UiTestHelpers.h"
#include "Support/FileSizeLimit.h"
#include "Support/GateWatchdog.h"
#include "Support/GatedClips.h"
#include "Support/HeldFolders.h"
#include "Support/LogCapture.h"
#include "Support/MessagePump.h"
#include "Support/ScriptedPlayHead.h"
#include "Support/WindowPump.h"
#include "UI/CorvelLookAndFeel.h"
#include "UI/SettingsDialog.h"
#include "UI/UiRenderSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <unistd.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

CorvelNonAraEditorView& viewOf (CorvelEditor& editor)
{
    return *dynamic_cast<CorvelNonAraEditorView*> (editor.getView());
}

/** An undoable step that only counts how often it was done. */
struct CountingAction : juce::UndoableAction
{
    explicit CountingAction (int& c) : count (c) {}
    bool perform() override { ++count; return true; }
    bool undo() override { --count; return true; }
    int& count;
};

/** The host plays `seconds` of a quiet tone from host time `from`, in blocks. */
void playTone (CorvelPluginProcessor& p, testsupport::ScriptedPlayHead& head, double from, double seconds)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto total = (int) (seconds * rate);
    for (int pos = 0; pos < total; pos += blockSize)
    {
        head.set (from + pos / rate, true);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, 0.2f * (float) std::sin (2.0 * M_PI * 440.0 * (pos + i) / rate));
        p.processBlock (buffer, midi);
    }
    head.set (from + seconds, false);
    p.processBlock (buffer, midi);
}

juce::Array<juce::File> captureFiles (NonAraGlobalState& state)
{
    return state.settings.GetCaptureFolder().findChildFiles (juce::File::findFiles, false, "*.wav");
}

/** Presses the toolbar's capture toggle as a click would. */
/** Delivers messages until every stopped capture's clips have joined the state: their files are finished by
    writer threads of their own. */
void finishStoppedCaptures (CorvelPluginProcessor& p)
{
    auto* renderer = p.getCaptureRenderer();
    ASSERT_NE (renderer, nullptr);
    ASSERT_TRUE (testsupport::pumpUntil ([renderer] { return ! renderer->hasStoppedCapture(); }))
        << "a stopped capture's files were never finished";
}

void finishStoppedCaptures (CorvelNonAraEditorView& view)
{
    auto* editor = view.findParentComponentOfClass<juce::AudioProcessorEditor>();
    ASSERT_NE (editor, nullptr);
    finishStoppedCaptures (dynamic_cast<CorvelPluginProcessor&> (editor->processor));
}

/** Clicks the Capture Audio button; a click that stops a capture returns once its clips are in. */
void clickCapture (CorvelNonAraEditorView& view)
{
    auto* button = dynamic_cast<juce::Button*> (view.getToolbar().getItemComponent (2));
    ASSERT_NE (button, nullptr);
    button->triggerClick();
    testsupport::dispatchPendingMessages();
    finishStoppedCaptures (view);
}

bool isDirty (CorvelPluginProcessor& p)
{
    return p.getStateDirtyParameter()->get();
}

/** Delivers messages until the condition holds or a bound of messages has gone by; whether it holds. */
template <typename Condition>
bool dispatchUntil (Condition&& condition)
{
    for (int i = 0; i < 200 && ! condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return condition();
}
/** A prepared capture-mode instance that the host plays through a scripted play head, with its window open. */
struct CaptureSetup
{
    CaptureSetup()
    {
        p.setPlayHead (&head);
        p.prepareToPlay (rate, blockSize);
        editor.reset (p.createEditor());
    }

    CorvelNonAraEditorView& view() { return viewOf (*dynamic_cast<CorvelEditor*> (editor.get())); }
    NonAraGlobalState& state() { return *dynamic_cast<NonAraGlobalState*> (p.getNonAraGlobalState()); }

    testsupport::ScopedConfigHome home;
    CorvelPluginProcessor p;
    testsupport::ScriptedPlayHead head;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

TEST (CorvelEditor, OpensInCaptureModeMakingTheStateOnceAndAFreshTrack)
{
    testsupport::ScopedConfigHome home;
    CorvelPluginProcessor p;
    juce::String firstTrack;
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        auto* corvelEditor = dynamic_cast<CorvelEditor*> (editor.get());
        ASSERT_NE (corvelEditor, nullptr);
        ASSERT_NE (p.getNonAraGlobalState(), nullptr);
        EXPECT_EQ (corvelEditor->getCaptureState(), p.getNonAraGlobalState());
        EXPECT_EQ (editor->getWidth(), 1024);
        EXPECT_EQ (editor->getHeight(), 600);

        firstTrack = viewOf (*corvelEditor).getEditingTrack();
        EXPECT_EQ (firstTrack.length(), 32);
        EXPECT_TRUE (firstTrack.containsOnly ("0123456789abcdef"));
        EXPECT_EQ (p.getCaptureRenderer()->getEditingTrackKey(), firstTrack);
        EXPECT_EQ (viewOf (*corvelEditor).getWorkspace().getEditingTrack(), firstTrack);
    }

    auto* state = p.getNonAraGlobalState();
    std::unique_ptr<juce::AudioProcessorEditor> again (p.createEditor());
    EXPECT_EQ (p.getNonAraGlobalState(), state);
    EXPECT_EQ (viewOf (*dynamic_cast<CorvelEditor*> (again.get())).getEditingTrack(), firstTrack);
}

TEST (CorvelEditor, SizeAndViewRangesSurviveReopeningAndAHostSaveAndRestore)
{
    testsupport::ScopedConfigHome home;
    juce::MemoryBlock saved;
    juce::String track;
    {
        CorvelPluginProcessor p;
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
            auto& view = viewOf (*dynamic_cast<CorvelEditor*> (editor.get()));
            editor->setSize (800, 500);
            view.getViewModel().setTotalRange (0, 100);
            view.getViewModel().setVisibleRange (12.5, 30.0);
            view.getViewModel().setVisibleNoteRange (200, 500);
            track = view.getEditingTrack();
        }
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
            auto& view = viewOf (*dynamic_cast<CorvelEditor*> (editor.get()));
            EXPECT_EQ (editor->getWidth(), 800);
            EXPECT_EQ (editor->getHeight(), 500);
            EXPECT_DOUBLE_EQ (view.getViewModel().getVisibleStart(), 12.5);
            EXPECT_DOUBLE_EQ (view.getViewModel().getVisibleNoteStart(), 200.0);
            EXPECT_DOUBLE_EQ (view.getViewModel().getVisibleNoteEnd(), 500.0);
            editor->setSize (900, 640);
            p.getStateInformation (saved); // the host saves while the window is open
        }
    }

    CorvelPluginProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    std::unique_ptr<juce::AudioProcessorEditor> editor (restored.createEditor());
    auto& view = viewOf (*dynamic_cast<CorvelEditor*> (editor.get()));
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 640);
    EXPECT_EQ (view.getEditingTrack(), track);
    EXPECT_DOUBLE_EQ (view.getViewModel().getVisibleNoteStart(), 200.0);
}

// A restore replaced the state tree: the open window kept the old "ui" tree, did not show the restored
// state and wrote later changes where no save found them.
TEST (CorvelEditor, AStateRestoredWhileTheWindowIsOpenIsShownAndSavedWithLaterChanges)
{
    struct Case { const char* name; bool treeOnly; };
    for (const auto& c : { Case { "capture-mode chunk", false }, Case { "chunk of the tree alone", true } })
    {
        SCOPED_TRACE (c.name);
        CaptureSetup setup;
        auto& editor = *setup.editor;
        auto& model = setup.view().getViewModel();
        model.setTotalRange (0.0, 100.0);
        const auto save = [&setup] {
            juce::MemoryBlock block;
            setup.p.getStateInformation (block);
            return block;
        };

        editor.setSize (700, 500);
        model.setVisibleRange (20.0, 40.0);
        auto chunk = save();
        if (c.treeOnly)
            chunk = StateChunk::writeFormA (StateChunk::readFormB (chunk.getData(), chunk.getSize()).tree);

        editor.setSize (800, 600);
        model.setVisibleRange (50.0, 60.0);
        setup.p.setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_EQ (editor.getWidth(), 700);
        EXPECT_EQ (editor.getHeight(), 500);
        EXPECT_DOUBLE_EQ (model.getVisibleStart(), 20.0);
        EXPECT_DOUBLE_EQ (model.getVisibleEnd(), 40.0);

        editor.setSize (950, 650);
        model.setVisibleRange (70.0, 90.0);
        const auto saved = save();
        const auto ui = StateChunk::readFormB (saved.getData(), saved.getSize()).tree.getChildWithName (IDs::ui);
        EXPECT_EQ ((int) ui[EditorUiState::editorWidth], 950);
        EXPECT_EQ ((int) ui[EditorUiState::editorHeight], 650);
        EXPECT_EQ (ui[EditorUiState::visTime].toString(), EditorUiState::formatRange (70.0, 90.0));
    }
}

TEST (CorvelEditor, WindowSizesFromAProjectAreClampedToTheResizeLimits)
{
    struct Case { int width, height, expectedWidth, expectedHeight; };
    const Case cases[] { { 100, 50, 300, 233 }, { 9000, 9000, 4000, 3000 }, { 640, 480, 640, 480 } };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        testsupport::ScopedConfigHome home;
        CorvelPluginProcessor p;
        auto ui = p.getStateTree().getChildWithName ("ui");
        ui.setProperty (EditorUiState::editorWidth, c.width, nullptr);
        ui.setProperty (EditorUiState::editorHeight, c.height, nullptr);
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        EXPECT_EQ (editor->getWidth(), c.expectedWidth);
        EXPECT_EQ (editor->getHeight(), c.expectedHeight);
    }
}

TEST (CorvelEditor, CtrlZUndoesCtrlShiftZRedoesAndOtherKeysGoToTheHost)
{
    CaptureSetup setup;
    auto& editor = setup.editor;
    auto& view = setup.view();
    int count = 0;
    view.getUndoManager().perform (new CountingAction (count));
    ASSERT_EQ (count, 1);

    const auto ctrl = juce::ModifierKeys::commandModifier;
    struct Case { const char* name; juce::KeyPress key; bool consumed; int countAfter; };
    const Case cases[] {
        { "Z alone", juce::KeyPress ('z'), false, 1 },
        { "Shift+Z", juce::KeyPress ('Z', juce::ModifierKeys::shiftModifier, 0), false, 1 },
        { "Ctrl+X", juce::KeyPress ('x', ctrl, 0), false, 1 },
        { "Ctrl+Z", juce::KeyPress ('z', ctrl, 0), true, 0 },
        { "Ctrl+Shift+Z", juce::KeyPress ('Z', ctrl | juce::ModifierKeys::shiftModifier, 0), true, 1 },
        { "Ctrl+Alt+Z", juce::KeyPress ('z', ctrl | juce::ModifierKeys::altModifier, 0), true, 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (editor->keyPressed (c.key), c.consumed);
        testsupport::dispatchPendingMessages();
        EXPECT_EQ (count, c.countAfter);
    }
}

TEST (CorvelEditor, EveryUndoAndRedoMarksTheProjectChangedEvenBackToTheStart)
{
    CaptureSetup setup;
    auto& p = setup.p;
    auto& view = setup.view();
    int count = 0;

    view.getUndoManager().perform (new CountingAction (count));
    testsupport::dispatchPendingMessages();
    auto before = isDirty (p);
    view.getUndoManager().undo(); // back to the start of the history
    testsupport::dispatchPendingMessages();
    EXPECT_NE (isDirty (p), before);

    before = isDirty (p);
    view.getUndoManager().redo();
    testsupport::dispatchPendingMessages();
    EXPECT_NE (isDirty (p), before);
}

TEST (CorvelEditor, ACaptureWithoutPlaybackLeavesNoClipNoFileAndShowsTheInstructions)
{
    CaptureSetup setup;
    auto& p = setup.p;
    auto& head = setup.head;
    auto& view = setup.view();
    auto& state = setup.state();

    clickCapture (view);
    testsupport::dispatchPendingMessages();
    ASSERT_TRUE (p.getCaptureRenderer()->isCapturing());
    EXPECT_TRUE (view.getWorkspace().getCaptureOverlay().isCapturing());
    EXPECT_EQ (view.getWorkspace().getCaptureOverlay().getHeadline(), "Ready to Capture Audio");

    // The host stays stopped: blocks come, nothing is recorded.
    head.set (5.0, false);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    clickCapture (view);
    testsupport::dispatchPendingMessages();
    EXPECT_FALSE (p.getCaptureRenderer()->isCapturing());
    EXPECT_TRUE (state.listClipKeys (view.getEditingTrack()).empty());
    EXPECT_TRUE (captureFiles (state).isEmpty());
    EXPECT_TRUE (view.getWorkspace().isCaptureOverlayShown());
    EXPECT_FALSE (view.getWorkspace().getCaptureOverlay().isCapturing());
}

TEST (CorvelEditor, ACaptureThatNoAudioReachedSaysSoAndNamesTheLikelyCauses)
{
    // Regression: with the plug-in switched off by the host, Stop brought back the instructions without a word.
    struct Case
    {
        const char* what;
        int standingBlocks;
        bool played;
    };
    const Case cases[] = {
        { "the host switched the plug-in off: no block arrives", 0, false },
        { "the transport stands: blocks arrive and none is played", 20, false },
        { "the host played", 0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CaptureSetup setup;
        auto& view = setup.view();
        clickCapture (view);
        ASSERT_TRUE (setup.p.getCaptureRenderer()->isCapturing());

        setup.head.set (5.0, false);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; i < c.standingBlocks; ++i)
            setup.p.processBlock (buffer, midi);
        if (c.played)
            playTone (setup.p, setup.head, 1.0, 1.0);
        clickCapture (view);

        auto* box = view.getCaptureProblemBox();
        if (c.played)
        {
            EXPECT_EQ (box, nullptr) << view.getCaptureProblemMessage();
            EXPECT_EQ (setup.state().listClipKeys (view.getEditingTrack()).size(), 1u);
            continue;
        }
        ASSERT_NE (box, nullptr) << "the window says nothing";
        EXPECT_EQ (box->getParentComponent(), &view) << "told in the window";
        EXPECT_EQ (box->getName(), CorvelNonAraEditorView::captureNothingRecordedTitle);
        for (const auto* words : { "No audio reached", "switched the plug-in off", "bypassed", "transport was not rolling" })
            EXPECT_TRUE (view.getCaptureProblemMessage().contains (words)) << view.getCaptureProblemMessage();
        EXPECT_TRUE (captureFiles (setup.state()).isEmpty());
        EXPECT_TRUE (view.getWorkspace().isCaptureOverlayShown()) << "the instructions are back";
        box->exitModalState (1);
        testsupport::dispatchPendingMessages();
    }
}

TEST (CorvelEditor, AudioLostByACaptureIsToldInTheWindowAndItsClipSpansAllThatWasPlayed)
{
    // One host block of 15 s meets a ring of 10 s: in real time at least 5 s cannot be taken; rendering offline
    // the block waits for the writer.
    struct Case
    {
        const char* what;
        bool offline;
    };
    const Case cases[] = { { "in real time", false }, { "rendering offline", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CaptureSetup setup;
        auto& view = setup.view();
        setup.p.setNonRealtime (c.offline);
        clickCapture (view);
        ASSERT_TRUE (setup.p.getCaptureRenderer()->isCapturing());

        constexpr int played = (int) (15 * rate);
        juce::AudioBuffer<float> buffer (2, played);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < played; ++i)
                buffer.setSample (ch, i, 0.2f * (float) std::sin (2.0 * M_PI * 440.0 * i / rate));
        juce::MidiBuffer midi;
        setup.head.set (2.0, true);
        setup.p.processBlock (buffer, midi);
        setup.head.set (17.0, false);
        juce::AudioBuffer<float> standing (2, blockSize);
        setup.p.processBlock (standing, midi);
        clickCapture (view);

        const auto files = captureFiles (setup.state());
        ASSERT_EQ (files.size(), 1);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (files[0].createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, played) << "the clip spans all that was played";
        EXPECT_EQ (setup.state().listClipKeys (view.getEditingTrack()).size(), 1u);

        auto* box = view.getCaptureProblemBox();
        if (c.offline)
        {
            EXPECT_EQ (box, nullptr) << view.getCaptureProblemMessage();
            continue;
        }
        ASSERT_NE (box, nullptr) << "the window says nothing of the lost audio";
        EXPECT_EQ (box->getName(), CorvelNonAraEditorView::captureAudioLostTitle);
        EXPECT_TRUE (view.getCaptureProblemMessage().contains (files[0].getFileName())) << view.getCaptureProblemMessage();
        EXPECT_TRUE (view.getCaptureProblemMessage().contains ("of audio were lost")) << view.getCaptureProblemMessage();
        EXPECT_TRUE (view.getCaptureProblemMessage().contains ("silence")) << view.getCaptureProblemMessage();
        box->exitModalState (1);
        testsupport::dispatchPendingMessages();
    }
}

TEST (CorvelEditor, ACapturedTakeBecomesAClipOfTheRowAndGrowsTheTimeAxis)
{
    CaptureSetup setup;
    auto& p = setup.p;
    auto& head = setup.head;
    auto& view = setup.view();
    auto& state = setup.state();

    view.setCapturing (true);
    EXPECT_EQ (view.getWorkspace().getCaptureOverlay().getHeadline(), "Ready to Capture Audio");
    playTone (p, head, 100.0, 4.0);
    p.getPlayHeadState().deliverQueuedChanges();
    // Once the host has played, the capture stays "in progress" even while it is stopped.
    EXPECT_EQ (view.getWorkspace().getCaptureOverlay().getHeadline(), "** Audio Capture In Progress **");
    EXPECT_TRUE (view.getWorkspace().getCaptureOverlay().isProgressShown());
    view.setCapturing (false);
    finishStoppedCaptures (view);
    testsupport::dispatchPendingMessages();

    const auto files = captureFiles (state);
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (files[0].getFileName().startsWith ("Corvel_"));
    const auto keys = state.listClipKeys (view.getEditingTrack());
    ASSERT_EQ (keys.size(), 1u);
    EXPECT_EQ (keys[0], view.getEditingTrack() + "|" + files[0].getFileName());
    // The axis reaches past the clip's end (the row keeps one second after its latest clip).
    EXPECT_GE (view.getViewModel().getTotalEnd(), 105.0);

    auto* row = view.getWorkspace().getTrackView (view.getEditingTrack());
    ASSERT_NE (row, nullptr);
    ASSERT_EQ (row->getClips().size(), 1u);
    EXPECT_EQ (row->getClips()[0]->getClipName(), files[0].getFileName());
    EXPECT_NEAR (row->getClips()[0]->getStart(), 100.0, 1e-9);
    EXPECT_NEAR (row->getClips()[0]->getEnd(), 104.0, 0.02);
}

// A retake's notes came in as a clip that was not the edited one: they were drawn in the look of another clip and
// Delete went to the older take underneath until the musician clicked the retake.
TEST (CorvelEditor, EachNewTakeIsTheEditedClipOnceItsNotesAreIn)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    const analysistest::ScopedContractNetwork contract;
    CaptureSetup setup;
    auto& view = setup.view();
    auto& notes = view.getNoteEditor();
    const auto track = view.getEditingTrack();
    for (size_t take = 1; take <= 3; ++take)
    {
        SCOPED_TRACE (take);
        view.setCapturing (true);
        playTone (setup.p, setup.head, 10.0, 2.0); // every take over the same bars
        view.setCapturing (false);
        finishStoppedCaptures (view);
        testsupport::dispatchPendingMessages();
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! setup.state().isAudioToMidiPending (track); }));
        testsupport::dispatchPendingMessages();

        const auto keys = setup.state().listClipKeys (track);
        ASSERT_EQ (keys.size(), take);
        ASSERT_NE (notes.GetActiveLayer(), nullptr);
        EXPECT_EQ (notes.GetActiveLayer()->getName(), keys.back() + ":midi");
        EXPECT_TRUE (notes.GetActiveLayer()->isEditable());
    }
}

// The row kept the clips it showed before a restore: a clip the restored state did not have stayed in the
// window.
TEST (CorvelEditor, AStateRestoredWhileTheWindowIsOpenShowsExactlyItsClipsInTheRow)
{
    CaptureSetup setup;
    auto& view = setup.view();
    const auto capture = [&setup, &view] (double from)
    {
        view.setCapturing (true);
        playTone (setup.p, setup.head, from, 2.0);
        view.setCapturing (false);
        finishStoppedCaptures (view);
        testsupport::dispatchPendingMessages();
    };
    const auto rowClips = [&view]
    {
        juce::StringArray shown;
        for (const auto& clip : view.getWorkspace().getTrackView (view.getEditingTrack())->getClips())
            shown.add (clip->getClipName() + " " + juce::String (clip->getStart(), 1));
        return shown.joinIntoString (", ");
    };

    capture (10.0);
    juce::MemoryBlock oneClip;
    setup.p.getStateInformation (oneClip);
    const auto first = setup.state().listClipKeys (view.getEditingTrack())[0].fromFirstOccurrenceOf ("|", false, false);
    capture (20.0);
    ASSERT_EQ (setup.state().listClipKeys (view.getEditingTrack()).size(), 2u);

    setup.p.setStateInformation (oneClip.getData(), (int) oneClip.getSize());
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (rowClips(), first + " 10.0");
}

// A window opened while the track's notes were being found showed the instructions, and they stayed over the
// notes once these came (and over those a restore brought back).
TEST (CorvelEditor, NotesThatArriveAfterTheWindowOpenedAreShownWithoutTheInstructions)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    const analysistest::ScopedContractNetwork contract;
    CaptureSetup setup;
    const auto track = setup.view().getEditingTrack();
    const auto reopen = [&setup]
    {
        setup.editor.reset();
        setup.editor.reset (setup.p.createEditor());
        return &setup.view().getWorkspace();
    };

    setup.view().setCapturing (true);
    playTone (setup.p, setup.head, 10.0, 2.0);
    setup.view().setCapturing (false);
    finishStoppedCaptures (setup.p);
    // The take's first notes are imported on the message thread: none has come when the window reopens.
    auto* workspace = reopen();
    ASSERT_TRUE (workspace->isCaptureOverlayShown()) << "no notes yet";
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! setup.state().isAudioToMidiPending (track); }));
    EXPECT_TRUE (workspace->getNoteEditor().isEnabled());
    EXPECT_FALSE (workspace->isCaptureOverlayShown());
    juce::MemoryBlock withNotes;
    setup.p.getStateInformation (withNotes);

    // Notes being redone stay shown until the new ones replace them.
    setup.view().changeAlgo ("guitar dist");
    workspace = reopen();
    EXPECT_FALSE (workspace->isCaptureOverlayShown()) << "the old notes show while they are redone";
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! setup.state().isAudioToMidiPending (track); }));
    EXPECT_TRUE (workspace->getNoteEditor().isEnabled());
    EXPECT_FALSE (workspace->isCaptureOverlayShown());

    setup.view().changeAlgo ("grand piano");
    workspace = reopen();
    setup.p.setStateInformation (withNotes.getData(), (int) withNotes.getSize());
    testsupport::dispatchPendingMessages();
    EXPECT_TRUE (workspace->getNoteEditor().isEnabled());
    EXPECT_FALSE (workspace->isCaptureOverlayShown());

    // A capture that starts while there are notes still shows its own veil.
    setup.view().setCapturing (true);
    EXPECT_TRUE (workspace->isCaptureOverlayShown());
    EXPECT_EQ (workspace->getCaptureOverlay().getHeadline(), "Ready to Capture Audio");
    setup.view().setCapturing (false);
    finishStoppedCaptures (setup.p);
}

TEST (CorvelEditor, ClosingTheWindowDuringACaptureKeepsTheRecording)
{
    testsupport::ScopedConfigHome home;
    CorvelPluginProcessor p;
    testsupport::ScriptedPlayHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (rate, blockSize);
    auto& state = *dynamic_cast<NonAraGlobalState*> (p.getNonAraGlobalState());
    juce::String track;
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        auto& view = viewOf (*dynamic_cast<CorvelEditor*> (editor.get()));
        track = view.getEditingTrack();
        view.setCapturing (true);
        playTone (p, head, 1.0, 1.0);
    }
    EXPECT_FALSE (p.getCaptureRenderer()->isCapturing());
    finishStoppedCaptures (p);
    EXPECT_EQ (state.listClipKeys (track).size(), 1u);
}

namespace
{
/** Counts the host's notifications of the hidden "state_dirty" parameter. */
struct DirtyCounter final : juce::AudioProcessorParameter::Listener
{
    explicit DirtyCounter (CorvelPluginProcessor& p) : parameter (*p.getStateDirtyParameter()) { parameter.addListener (this); }
    ~DirtyCounter() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override { ++count; }
    void parameterGestureChanged (int, bool) override {}
    juce::AudioProcessorParameter& parameter;
    int count = 0;
};

/** The clips a fresh instance restores from a saved state: "file start-end" in list order. */
juce::StringArray clipsReopened (const juce::MemoryBlock& saved)
{
    CorvelPluginProcessor q;
    q.prepareToPlay (rate, blockSize);
    q.setStateInformation (saved.getData(), (int) saved.getSize());
    auto& state = *dynamic_cast<NonAraGlobalState*> (q.getNonAraGlobalState());
    const auto track = q.getCaptureRenderer()->getEditingTrackKey();
    juce::StringArray shown;
    for (const auto& key : state.listClipKeys (track))
    {
        const auto name = key.fromFirstOccurrenceOf ("|", false, false);
        const auto clip = state.getClip (track, name);
        shown.add (name + " " + juce::String (clip->start, 2) + "-" + juce::String (clip->end, 2));
    }
    return shown;
}
} // namespace

TEST (CorvelEditor, ATakeSavedWhileCaptureIsStillOnIsInTheReopenedProjectWithItsAudio)
{
    // Regression: a take became a clip only when Capture was switched off, so a project saved before that had
    // none, and its file lay in the capture folder with nothing pointing to it.
    CaptureSetup setup;
    auto& view = setup.view();
    view.setCapturing (true);
    playTone (setup.p, setup.head, 1.0, 3.0);
    ASSERT_TRUE (setup.p.getCaptureRenderer()->isCapturing());

    // A save holds the whole take at once; the writer brings the file's header up to what it holds while the
    // take runs.
    std::vector<CaptureResult> takes;
    const auto lengthInHeader = [&setup]
    {
        const auto onDisk = captureFiles (setup.state());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            onDisk.size() == 1 ? wav.createReaderFor (onDisk[0].createInputStream().release(), true) : nullptr);
        return reader != nullptr ? (double) reader->lengthInSamples : -1.0;
    };
    ASSERT_TRUE (testsupport::pumpUntil ([&]
    {
        takes = setup.p.getCaptureRenderer()->getTakesInProgress().takes;
        return takes.size() == 1 && takes[0].lengthSeconds * rate >= 3.0 * rate
               && lengthInHeader() == std::round (takes[0].lengthSeconds * rate);
    }));
    juce::MemoryBlock saved;
    setup.p.getStateInformation (saved);

    const auto files = captureFiles (setup.state());
    ASSERT_EQ (files.size(), 1);
    const auto reopened = clipsReopened (saved);
    ASSERT_EQ (reopened.size(), 1) << reopened.joinIntoString (", ");
    EXPECT_TRUE (reopened[0].startsWith (files[0].getFileName() + " 1.00-4.0")) << reopened[0];

    // The file reads as a whole WAV file with the take's audio while the capture still runs.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (files[0].createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ ((double) reader->lengthInSamples, std::round (takes[0].lengthSeconds * rate));
    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    EXPECT_NEAR (audio.getMagnitude (0, 0, audio.getNumSamples()), 0.2f, 0.01f);

    view.setCapturing (false);

    finishStoppedCaptures (view);
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (setup.state().listClipKeys (view.getEditingTrack()).size(), 1u) << "stopping adds the same take once";
}

TEST (CorvelEditor, ACaptureTellsTheHostTheProjectChangedAtItsStartAndAtItsEnd)
{
    // Regression: nothing told the host of a capture, so a session where the musician only captured was never
    // marked changed.
    CaptureSetup setup;
    DirtyCounter dirty (setup.p);
    setup.view().setCapturing (true);
    EXPECT_GE (dirty.count, 1) << "at the take's start";
    const auto atStart = dirty.count;
    playTone (setup.p, setup.head, 1.0, 1.0);
    setup.view().setCapturing (false);
    finishStoppedCaptures (setup.p);
    testsupport::dispatchPendingMessages();
    EXPECT_GT (dirty.count, atStart) << "at the take's end";
}

TEST (CorvelEditor, ATakeFarBeyondAnyProjectIsNotRecordedAndTheOtherTakesSurviveASave)
{
    // Regression: a take at 2e9 s was stored, and the reader then refused the whole state with every other take.
    CaptureSetup setup;
    auto& view = setup.view();
    for (const double from : { 1.0, 2.0e9 })
    {
        view.setCapturing (true);
        playTone (setup.p, setup.head, from, 1.0);
        view.setCapturing (false);
        finishStoppedCaptures (view);
        testsupport::dispatchPendingMessages();
        if (from > 1.0)
        {
            // The window says why, not that no audio arrived.
            EXPECT_NE (view.getCaptureProblemBox(), nullptr);
            EXPECT_EQ (view.getCaptureProblemMessage(), NonAraGlobalState::captureBeyondProjectMessage);
        }
        if (auto* box = view.getCaptureProblemBox())
            box->exitModalState (1);
        testsupport::dispatchPendingMessages();
    }
    EXPECT_EQ (captureFiles (setup.state()).size(), 1) << "nothing is recorded beyond any project";
    EXPECT_EQ (setup.state().listClipKeys (view.getEditingTrack()).size(), 1u);
    juce::MemoryBlock saved;
    setup.p.getStateInformation (saved);
    const auto reopened = clipsReopened (saved);
    ASSERT_EQ (reopened.size(), 1) << reopened.joinIntoString (", ");
    EXPECT_TRUE (reopened[0].contains (" 1.00-2.0")) << reopened[0];
}

TEST (CorvelEditor, AudioLostByACaptureThatEndedWithItsWindowIsToldWhenTheWindowOpensNext)
{
    // Regression: closing the window ended the take, and its lost-audio report went only to the log.
    CaptureSetup setup;
    clickCapture (setup.view());
    juce::AudioBuffer<float> buffer (2, (int) (15 * rate)); // one block longer than the ring
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.2f * (float) std::sin (2.0 * M_PI * 440.0 * i / rate));
    juce::MidiBuffer midi;
    setup.head.set (2.0, true);
    setup.p.processBlock (buffer, midi);
    setup.editor.reset();
    finishStoppedCaptures (setup.p); // no window hears of it: the state keeps the report

    setup.editor.reset (setup.p.createEditor());
    testsupport::dispatchPendingMessages();
    auto* box = setup.view().getCaptureProblemBox();
    ASSERT_NE (box, nullptr) << "the reopened window says nothing of the lost audio";
    EXPECT_EQ (box->getName(), CorvelNonAraEditorView::captureAudioLostTitle);
    EXPECT_TRUE (setup.view().getCaptureProblemMessage().contains ("of audio were lost")) << setup.view().getCaptureProblemMessage();
    box->exitModalState (1);
    testsupport::dispatchPendingMessages();

    setup.editor.reset (setup.p.createEditor());
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (setup.view().getCaptureProblemBox(), nullptr) << "told once";
}

TEST (CorvelEditor, AnEditorOfARestoredStateWithoutUiStateKeepsTheInstancesTrack)
{
    testsupport::ScopedConfigHome home;
    CorvelPluginProcessor p;
    p.prepareToPlay (rate, blockSize);
    p.getCaptureRenderer()->setEditingTrackKey ("0123456789abcdef0123456789abcdef");
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    EXPECT_EQ (viewOf (*dynamic_cast<CorvelEditor*> (editor.get())).getEditingTrack(), "0123456789abcdef0123456789abcdef");
}

namespace
{
/** The missing-file boxes on screen. */
int missingFileBoxes()
{
    int count = 0;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* box = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            count += box->getName() == NonAraGlobalState::missingFileTitle ? 1 : 0;
    return count;
}
} // namespace

TEST (CorvelEditor, ARestoredClipWhoseFileIsGoneShowsTheMissingFileBoxOnce)
{
    // Regression: a refused analysis of a missing capture file was only logged; the user saw nothing.
    testsupport::ScopedConfigHome home;
    juce::MemoryBlock saved;
    juce::String track;
    {
        CorvelPluginProcessor p;
        p.prepareToPlay (rate, blockSize);
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
            track = viewOf (*dynamic_cast<CorvelEditor*> (editor.get())).getEditingTrack();
        }
        auto& state = *dynamic_cast<NonAraGlobalState*> (p.getNonAraGlobalState());
        state.addClip (track, "gone.wav", 0.0, 2.0);   // a take whose file was deleted since
        state.addClip (track, "gone too.wav", 3.0, 2.0);
        p.getStateInformation (saved);
    }
    ASSERT_EQ (missingFileBoxes(), 0) << "without a window the refusals are only logged";

    CorvelPluginProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (restored.createEditor());
        auto& view = viewOf (*dynamic_cast<CorvelEditor*> (editor.get()));
        ASSERT_EQ (view.getEditingTrack(), track);
        testsupport::dispatchPendingMessages();
        EXPECT_EQ (missingFileBoxes(), 1);
        auto* box = view.getMissingFileBox();
        ASSERT_NE (box, nullptr);
        EXPECT_TRUE (box->isVisible());
        EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::WarningIcon);
        ASSERT_EQ (box->getNumButtons(), 1);
        juce::StringArray buttons;
        for (auto* child : box->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                buttons.add (button->getButtonText());
        EXPECT_EQ (buttons, juce::StringArray ("Ok"));

        // Asking again while it is open shows nothing more.
        restored.getNonAraGlobalState()->pitchModel.RequestNotes (track);
        EXPECT_EQ (missingFileBoxes(), 1);
    }
    EXPECT_EQ (missingFileBoxes(), 0) << "the box closes with its window";
}

TEST (CorvelEditor, TheSettingsDialogNeverOutlivesTheWindowThatOpenedIt)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the dialog is a desktop window";

    struct Case
    {
        const char* what;
        juce::CommandID command;
        const char* title;
        bool closeDialogFirst, otherInstanceFirst;
    };
    const Case cases[] = {
        { "settings, dialog closed first", EditorCommands::settings, "Settings", true, false },
        { "settings, window closed first", EditorCommands::settings, "Settings", false, false },
        { "About, window closed first", EditorCommands::about, "About", false, false },
        { "settings, another instance's window closed first", EditorCommands::settings, "Settings", false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testsupport::ScopedConfigHome home;
        const auto open = [&c]
        {
            std::vector<juce::DialogWindow*> found;
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* w = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)); w != nullptr && w->getName() == c.title)
                    found.push_back (w);
            return found;
        };
        auto processor = std::make_unique<CorvelPluginProcessor>();
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        auto other = std::make_unique<CorvelPluginProcessor>();
        std::unique_ptr<juce::AudioProcessorEditor> otherEditor (other->createEditor());
        auto& view = viewOf (*dynamic_cast<CorvelEditor*> (editor.get()));
        ASSERT_TRUE (view.getCommandManager().invokeDirectly (c.command, false));
        auto* dialog = c.command == EditorCommands::settings ? view.getSettingsDialog() : view.getAboutDialog();
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (open(), std::vector<juce::DialogWindow*> ({ dialog }));

        if (c.otherInstanceFirst)
        {
            // Another instance's window and plug-in go: this window's dialog stays.
            otherEditor.reset();
            other.reset();
            testsupport::dispatchPendingMessages();
            EXPECT_EQ (open(), std::vector<juce::DialogWindow*> ({ dialog }));
            EXPECT_EQ (view.getSettingsDialog(), dialog);
        }
        if (c.closeDialogFirst)
        {
            auto* panel = dynamic_cast<DialogPanelWithOkClose*> (dialog->getContentComponent());
            ASSERT_NE (panel, nullptr);
            panel->cancelButton.triggerClick();
            EXPECT_TRUE (dispatchUntil ([&open] { return open().empty(); }));
            EXPECT_EQ (view.getSettingsDialog(), nullptr);
        }

        // The plug-in window closes, then the plug-in is removed: its settings and look and feel go.
        editor.reset();
        EXPECT_TRUE (open().empty()) << "a dialog left open would use the freed settings and look and feel";
        for (auto* left : open())
            delete left;
        processor.reset();
        otherEditor.reset();
        other.reset();
        testsupport::dispatchPendingMessages();
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    }
}

TEST (CorvelEditor, AReopenedProjectShowsItsViewAndHistoryInEveryControlFromTheStart)
{
    testsupport::ScopedConfigHome home;
    CorvelPluginProcessor p;
    auto ui = p.getStateTree().getChildWithName ("ui");
    ui.setProperty (EditorUiState::visTime, EditorUiState::formatRange (50.0, 80.0), nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    auto& view = viewOf (*dynamic_cast<CorvelEditor*> (editor.get()));
    auto& model = view.getViewModel();
    auto& timeBar = view.getWorkspace().getTimeScrollbar();
    const auto enabled = [&view] (int item) { return view.getToolbar().getItemComponent (item)->isEnabled(); };
    EXPECT_FALSE (enabled (CorvelToolbarFactory::undoItem));
    EXPECT_FALSE (enabled (CorvelToolbarFactory::redoItem));

    // The song's length is known only once its clips are back (they come after the view was restored).
    model.setTotalRange (0.0, 200.0);
    testsupport::dispatchPendingMessages();
    EXPECT_DOUBLE_EQ (model.getVisibleStart(), 50.0);
    EXPECT_DOUBLE_EQ (model.getVisibleEnd(), 80.0);
    EXPECT_EQ (timeBar.getScrollbar().getRangeLimit(), juce::Range<double> (0.0, 200.0));
    EXPECT_EQ (timeBar.getScrollbar().getCurrentRange(), juce::Range<double> (50.0, 80.0));
    EXPECT_NEAR (timeBar.getZoomValue(), 30.0 / 200.0, 1e-9);
    EXPECT_NEAR (view.getNoteEditor().getHorizontalZoom(), 30.0 / 200.0, 1e-9);

    // Undo and redo look as the (empty) history is, whether or not a track is shown.
    for (bool hasTrack : { false, true })
    {
        view.getToolbar().setTrackDependentItems (hasTrack);
        EXPECT_FALSE (enabled (CorvelToolbarFactory::undoItem)) << hasTrack;
        EXPECT_FALSE (enabled (CorvelToolbarFactory::redoItem)) << hasTrack;
    }
    int count = 0;
    view.getUndoManager().perform (new CountingAction (count));
    testsupport::dispatchPendingMessages();
    EXPECT_TRUE (enabled (CorvelToolbarFactory::undoItem));
    EXPECT_FALSE (enabled (CorvelToolbarFactory::redoItem));
    view.getUndoManager().undo();
    testsupport::dispatchPendingMessages();
    EXPECT_FALSE (enabled (CorvelToolbarFactory::undoItem));
    EXPECT_TRUE (enabled (CorvelToolbarFactory::redoItem));
}

TEST (CorvelEditor, ColourSettingsOfBlankTextColourTheWaveformRowInTheDefaultColour)
{
    const struct { const char* text; juce::uint32 shown; } cases[] = {
        { "", 0xfff80ef0 },
        { "   ", 0xfff80ef0 },
        { "ff102030", 0xff102030 },
        { " FF405060 ", 0xff405060 },
    };
    CaptureSetup s;
    auto* row = s.view().getWorkspace().getTrackView (s.view().getEditingTrack());
    ASSERT_NE (row, nullptr);
    for (const auto& c : cases)
    {
        s.state().settings.SetValue ("WaveformColor", c.text);
        s.view().settingsChanged();
        EXPECT_EQ (row->getColour().getARGB(), c.shown) << "\"" << c.text << "\"";
        EXPECT_EQ (AppSettings::colourFromSetting (c.text).getARGB(), c.shown) << "\"" << c.text << "\"";
    }
}

TEST (CorvelEditor, ACaptureFolderThatCannotBeUsedIsToldInTheWindowOnceTheCaptureStopsAndLeavesNoClip)
{
    // Regression: the folder's failure was ignored: the overlay said "capturing" while nothing was recorded.
    // The take's thread makes the folder usable (the host's thread never waits for the disk): its failure is the
    // take's write error, told as a full disk's is.
    struct Case
    {
        const char* what;
        juce::File (*make) (const juce::File& base);
        const char* why;
    };
    const Case cases[] = {
        { "a file where the folder should be",
          [] (const juce::File& base) { auto f = base.getChildFile ("Captures"); f.create(); return f; }, "is a file" },
        { "a folder that cannot be created",
          [] (const juce::File& base) { auto f = base.getChildFile ("plain"); f.create(); return f.getChildFile ("Captures"); },
          "cannot be made" },
        { "a folder that cannot be written",
          [] (const juce::File& base)
          {
              // Permissions do not stop root: a kernel folder does.
              if (geteuid() == 0)
                  return juce::File ("/sys");
              auto f = base.getChildFile ("Captures");
              f.createDirectory();
              f.setReadOnly (true);
              return f;
          },
          "cannot be written" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CaptureSetup setup;
        auto& view = setup.view();
        const auto base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("base");
        ASSERT_TRUE (base.createDirectory());
        const auto folder = c.make (base);
        setup.state().settings.SetCaptureFolder (folder.getFullPathName());

        clickCapture (view);
        ASSERT_TRUE (setup.p.getCaptureRenderer()->isCapturing());
        playTone (setup.p, setup.head, 1.0, 1.0);
        clickCapture (view);
        EXPECT_FALSE (setup.p.getCaptureRenderer()->isCapturing());
        EXPECT_FALSE (view.getToolbar().getItemComponent (2)->getToggleState()) << "the button does not stay on";
        EXPECT_FALSE (view.getWorkspace().getCaptureOverlay().isCapturing());
        auto* box = view.getCaptureProblemBox();
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getParentComponent(), &view) << "told in the window";
        EXPECT_TRUE (box->isVisible());
        EXPECT_EQ (box->getName(), CorvelNonAraEditorView::captureCutShortTitle);
        EXPECT_TRUE (view.getCaptureProblemMessage().contains (folder.getFullPathName()));
        EXPECT_TRUE (view.getCaptureProblemMessage().contains (c.why)) << view.getCaptureProblemMessage();
        EXPECT_TRUE (setup.state().listClipKeys (view.getEditingTrack()).empty());
        box->exitModalState (1);

        base.getChildFile ("Captures").setReadOnly (false);
    }
}

// Regression: the start checked and made the capture folder on the host's thread, waiting for the disk.
TEST (CorvelEditor, AStartReturnsWhileMakingItsFolderIsHeldAndTheTakeLandsThereOnceItIsMade)
{
    CaptureSetup setup;
    auto& view = setup.view();
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("new/Captures");
    setup.state().settings.SetCaptureFolder (folder.getFullPathName());
    testsupport::ScopedHeldFolderMaking disk (folder.getParentDirectory().getFullPathName().toStdString());

    EXPECT_TRUE (testsupport::returnsWithoutWaiting ([&] { view.setCapturing (true); }, [&disk] { disk.release(); }))
        << "the start waited for its folder to be made";
    EXPECT_TRUE (setup.p.getCaptureRenderer()->isCapturing());
    EXPECT_TRUE (view.getWorkspace().getCaptureOverlay().isCapturing());
    EXPECT_TRUE (disk.waitUntilHeld()) << "the take never made its folder";
    disk.release();

    playTone (setup.p, setup.head, 1.0, 1.0);
    view.setCapturing (false);
    finishStoppedCaptures (view);
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (view.getCaptureProblemBox(), nullptr) << view.getCaptureProblemMessage();
    EXPECT_EQ (captureFiles (setup.state()).size(), 1);
    EXPECT_EQ (setup.state().listClipKeys (view.getEditingTrack()).size(), 1u);
}

TEST (CorvelEditor, EveryClipOfACaptureThatASampleRateChangeSplitBecomesAClip)
{
    CaptureSetup setup;
    auto& view = setup.view();
    view.setCapturing (true);
    playTone (setup.p, setup.head, 1.0, 1.0);
    setup.p.prepareToPlay (96000.0, blockSize);
    playTone (setup.p, setup.head, 2.0, 1.0);
    view.setCapturing (false);
    finishStoppedCaptures (view);
    testsupport::dispatchPendingMessages();

    const auto files = captureFiles (setup.state());
    EXPECT_EQ (files.size(), 2);
    EXPECT_EQ (setup.state().listClipKeys (view.getEditingTrack()).size(), 2u);
}

TEST (CorvelEditor, ARecordingTheDiskRefusesIsToldInTheWindowWhetherItFillsFromTheStartOrLater)
{
    // Regression: a disk full from the first write left no file, and its write error was dropped with the
    // empty path: the capture ended with no clip and no word.
    const struct
    {
        const char* what;
        rlim_t bytesAllowed;
        bool keepsAClip;
    } cases[] = { { "full from the first write", 0, false }, { "fills up during the capture", 60000, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CaptureSetup setup;
        auto& view = setup.view();
        {
            const testsupport::ScopedFileSizeLimit diskFull (c.bytesAllowed);
            clickCapture (view);
            EXPECT_TRUE (setup.p.getCaptureRenderer()->isCapturing());
            playTone (setup.p, setup.head, 1.0, 1.0);
            clickCapture (view);
        }

        EXPECT_FALSE (setup.p.getCaptureRenderer()->isCapturing());
        EXPECT_FALSE (view.getToolbar().getItemComponent (2)->getToggleState());
        EXPECT_FALSE (view.getWorkspace().getCaptureOverlay().isCapturing());
        auto* box = view.getCaptureProblemBox();
        ASSERT_NE (box, nullptr) << "the window says nothing";
        EXPECT_EQ (box->getName(), CorvelNonAraEditorView::captureCutShortTitle);
        EXPECT_TRUE (view.getCaptureProblemMessage().contains ("failed")) << view.getCaptureProblemMessage();
        EXPECT_EQ (captureFiles (setup.state()).size(), c.keepsAClip ? 1 : 0);
        EXPECT_EQ (setup.state().listClipKeys (view.getEditingTrack()).size(), c.keepsAClip ? 1u : 0u);
        box->exitModalState (1);
        testsupport::dispatchPendingMessages();
    }
}

TEST (CorvelEditor, ACaptureWhoseNextFileCannotBeMadeAfterARateChangeSaysWhyWhenItStops)
{
    // The new clip's file is made by its writer thread, which finds a file where the folder was: the capture
    // records nothing more, and its stop says why, as a full disk does; the clip before the change is kept.
    CaptureSetup setup;
    auto& view = setup.view();
    clickCapture (view);
    playTone (setup.p, setup.head, 1.0, 1.0);
    const auto folder = setup.state().settings.GetCaptureFolder();
    // The first clip's thread makes the folder and the file.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return captureFiles (setup.state()).size() == 1; }));
    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));

    setup.p.prepareToPlay (96000.0, blockSize);
    auto* renderer = setup.p.getCaptureRenderer();
    clickCapture (view);
    EXPECT_FALSE (renderer->isCapturing());
    ASSERT_TRUE (dispatchUntil ([&] { return view.getCaptureProblemBox() != nullptr; })) << "the window says nothing";
    EXPECT_EQ (view.getCaptureProblemBox()->getName(), CorvelNonAraEditorView::captureCutShortTitle);
    EXPECT_TRUE (view.getCaptureProblemMessage().contains (folder.getFullPathName())) << view.getCaptureProblemMessage();
    EXPECT_FALSE (view.getToolbar().getItemComponent (2)->getToggleState()) << "the button stays on";
    EXPECT_FALSE (view.getWorkspace().getCaptureOverlay().isCapturing()) << "the overlay still says capturing";
    EXPECT_EQ (setup.state().listClipKeys (view.getEditingTrack()).size(), 1u) << "the clip before the change";
    view.getCaptureProblemBox()->exitModalState (1);
    testsupport::dispatchPendingMessages();

    // The next capture makes the folder again.
    ASSERT_TRUE (folder.deleteFile());
    clickCapture (view);
    EXPECT_TRUE (renderer->isCapturing());
    clickCapture (view);
    EXPECT_TRUE (folder.isDirectory());
}

TEST (CorvelEditor, EveryOpenWindowHearsOfAMissingClipFileAndAClosedOneDoesNot)
{
    // Regression: the warning went to one callback that the last opened window had set: other windows never
    // heard it.
    testsupport::ScopedConfigHome home;
    CorvelPluginProcessor p;
    p.prepareToPlay (rate, blockSize);
    std::unique_ptr<juce::AudioProcessorEditor> first (p.createEditor()), second (p.createEditor());
    auto& a = viewOf (*dynamic_cast<CorvelEditor*> (first.get()));
    auto& b = viewOf (*dynamic_cast<CorvelEditor*> (second.get()));
    auto& state = *dynamic_cast<NonAraGlobalState*> (p.getNonAraGlobalState());
    const auto track = a.getEditingTrack();
    state.addClip (track, "gone.wav", 0.0, 2.0);
    state.pitchModel.RequestNotes (track);
    testsupport::dispatchPendingMessages();
    EXPECT_NE (b.getMissingFileBox(), nullptr);
    ASSERT_NE (a.getMissingFileBox(), nullptr);

    // A closed window is not called; the open one still is.
    second.reset();
    a.getMissingFileBox()->exitModalState (1);
    testsupport::dispatchPendingMessages();
    ASSERT_EQ (a.getMissingFileBox(), nullptr);
    state.pitchModel.RequestNotes (track);
    testsupport::dispatchPendingMessages();
    EXPECT_NE (a.getMissingFileBox(), nullptr);
}

namespace
{
/** Results of one clip holding a few notes, as a finished analysis stores them. */
std::shared_ptr<AAudioToPitch::OutputResults> notesOfAClip (double seconds)
{
    using modeltest::note;
    auto results = modeltest::results ({ note (0.1f, 0.6f, 1.0f, 60), note (0.6f, 1.2f, 1.0f, 64), note (1.0f, 1.8f, 1.0f, 67) },
                                       seconds);
    results->hiddenNotes = std::make_shared<NoteEventList>();
    results->colour = (int32_t) AppSettings::colourFromSetting ({}).getARGB();
    return results;
}

juce::Image pictureOf (juce::Component& c)
{
    return uitest::renderComponent (c, c.getWidth(), c.getHeight());
}

/** Pixels of a picture whose hue lies near the colour's (the notes are drawn in shades of their colour). */
int pixelsOfHue (const juce::Image& image, juce::Colour colour)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto p = image.getPixelAt (x, y); p.getSaturation() > 0.5f && p.getBrightness() > 0.5f)
                count += std::abs (p.getHue() - colour.getHue()) < 0.02f ? 1 : 0;
    return count;
}

/** The note editor of a capture-mode window, whose settings hold a note colour, drawn with a take's notes
    before and after Ok in the settings dialog, in which a colour was chosen when one is given. */
std::pair<juce::Image, juce::Image> notesAroundSettingsOk (const char* settingsColour, const char* chosen)
{
    CaptureSetup s;
    auto& view = s.view();
    auto& state = s.state();
    state.settings.SetValue ("MidiNoteColor", settingsColour);
    view.settingsChanged();

    // A take whose file is there, with notes already analysed.
    const auto take = state.settings.GetCaptureFolder().getChildFile ("take.wav");
    take.getParentDirectory().createDirectory();
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (take), rate, 1, 16, {}, 0));
        juce::AudioBuffer<float> silence (1, (int) (2 * rate));
        silence.clear();
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples());
    }
    state.addLayerResults (take.getFileName(), view.getEditingTrack(), notesOfAClip (2.0), 1);
    state.addClip (view.getEditingTrack(), take.getFileName(), 0.0, 2.0);
    testsupport::dispatchPendingMessages();
    auto& notes = view.getNoteEditor();
    const auto before = pictureOf (notes);

    auto* lookAndFeel = dynamic_cast<CorvelLookAndFeel*> (&view.getLookAndFeel());
    if (lookAndFeel == nullptr)
        return { before, {} };
    auto panel = CorvelSettingsDialog::createPanel (&state.settings, true, *lookAndFeel);
    auto* tabs = dynamic_cast<juce::TabbedComponent*> (panel->getContent());
    auto* page = tabs != nullptr ? dynamic_cast<GeneralSettingsComponent*> (tabs->getTabContentComponent (0)) : nullptr;
    if (page == nullptr)
        return { before, {} };
    if (chosen != nullptr)
        page->midiNoteColourValue = chosen;
    panel->okButton.triggerClick();
    testsupport::dispatchPendingMessages();
    view.settingsChanged(); // as the settings file's watcher calls it once the written file lands
    testsupport::dispatchPendingMessages();
    return { before, pictureOf (notes) };
}
} // namespace

TEST (CorvelEditor, OkInTheSettingsRedrawsTheNotesOnlyInAColourThatWasPicked)
{
    const juce::Colour noteColour (0xfff80ef0), picked (0xff20c040);

    // Nothing chosen: the picture after Ok is the picture before it, pixel for pixel.
    const auto [before, unchanged] = notesAroundSettingsOk ("fff80ef0", nullptr);
    EXPECT_GT (pixelsOfHue (before, noteColour), 0) << "the notes are drawn in the note colour";
    ASSERT_TRUE (unchanged.isValid());
    EXPECT_TRUE (uitest::samePixels (unchanged, before));
    EXPECT_TRUE (uitest::samePixels (notesAroundSettingsOk ("", nullptr).second, before)) << "an empty setting is the default";

    // A chosen colour: the notes look as in a window whose settings held that colour from the start.
    const auto recoloured = notesAroundSettingsOk ("fff80ef0", "FF20C040").second;
    const auto reference = notesAroundSettingsOk ("ff20c040", nullptr).first;
    EXPECT_GT (pixelsOfHue (reference, picked), 0);
    EXPECT_EQ (pixelsOfHue (reference, noteColour), 0);
    EXPECT_TRUE (uitest::samePixels (recoloured, reference));
}

namespace
{
namespace Std = juce::StandardApplicationCommandIDs;

/** How many notes the editor shows of its active clip. */
size_t shownNotes (NoteEditor& editor)
{
    auto* layer = editor.GetActiveLayer();
    return layer != nullptr && layer->getNotes() != nullptr ? layer->getNotes()->notes.size() : 0;
}

/** Selects the active clip's first note; false when there is none. */
bool selectFirstNote (NoteEditor& editor)
{
    auto* layer = editor.GetActiveLayer();
    if (layer == nullptr || layer->getNotes() == nullptr || layer->getNotes()->notes.empty())
        return false;
    layer->selectOnly (layer->getNotes()->notes.front().get());
    return true;
}

/** The Delete key on the active clip's first note, as a musician deletes it; whether the editor took the key. */
bool deleteFirstNoteByKey (NoteEditor& editor)
{
    return selectFirstNote (editor) && editor.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey));
}

bool isCommandActive (NoteEditor& editor, juce::CommandID id)
{
    juce::ApplicationCommandInfo info (id);
    editor.getCommandInfo (id, info);
    return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
}

/** The note-ons of a MIDI file; -1 when it does not read. */
int notesInMidiFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    juce::MidiFile midi;
    if (! in.openedOk() || ! midi.readFrom (in))
        return -1;
    int count = 0;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* event : *midi.getTrack (t))
            count += event->message.isNoteOn() ? 1 : 0;
    return count;
}

/** Save MIDI of the editor into a file of its own: the notes it holds, or -1 with the reason in `why`. */
int notesSavedAsMidi (NoteEditor& editor, juce::String& why)
{
    juce::TemporaryFile file (".mid");
    const auto result = editor.ExportMidi (file.getFile());
    why = result.getErrorMessage();
    return result.wasOk() ? notesInMidiFile (file.getFile()) : -1;
}

/** How a test asks for a track's notes again: the re-analyse button or another algorithm, answered Yes when the
    window asks (an edited track). */
void reanalyse (CorvelNonAraEditorView& view, bool otherAlgorithm)
{
    if (otherAlgorithm)
        view.changeAlgo ("guitar dist");
    else
        view.analyzeSelectedTrack();
    if (auto* prompt = view.getPendingPrompt())
        prompt->exitModalState (1);
    testsupport::dispatchPendingMessages();
}

/** Adds the take "take.gated" with a few notes to the track; its reads wait at the gate. False when its file
    cannot be made. */
bool addGatedTakeWithNotes (NonAraGlobalState& state, testsupport::GatedClips& gated, const juce::String& track)
{
    state.formatManager.registerFormat (new testsupport::GatedClips::Format (gated), false);
    const auto take = state.settings.GetCaptureFolder().getChildFile ("take.gated");
    if (! take.getParentDirectory().createDirectory() || ! take.replaceWithText ("gated clip"))
        return false;
    state.addLayerResults (take.getFileName(), track, notesOfAClip (2.0), 1);
    state.addClip (track, take.getFileName(), 0.0, 2.0);
    testsupport::dispatchPendingMessages();
    return true;
}

/** Opens the gate when the test ends, so that the window's state, going first, never waits for its reads. */
struct GateOpenedAtTheEnd
{
    testsupport::GatedClips& gate;
    ~GateOpenedAtTheEnd() { gate.release(); }
};

/** A re-analysis case: how the musician asks for the notes again, and whether the track was edited first. */
struct ReanalysisCase
{
    const char* what;
    bool edited;
    bool otherAlgorithm;
};

/** A capture-mode window's track with one take of three notes (0 s to 2 s, its file named as given), and what a
    re-analysis of it must keep or replace. */
struct TakeToReanalyse
{
    TakeToReanalyse (CaptureSetup& s, const juce::String& fileName)
        : view (s.view()), state (s.state()), model (state.pitchModel), notes (view.getNoteEditor()),
          track (view.getEditingTrack()), key (track + "|" + fileName), group (model.IndexOfGroup (track))
    {
        state.addLayerResults (fileName, track, notesOfAClip (2.0), 1);
        state.addClip (track, fileName, 0.0, 2.0);
        testsupport::dispatchPendingMessages();
    }

    /** Closes the box that says the take's file is missing (the test's files are not there). */
    void dismissMissingFileBox()
    {
        if (auto* box = view.getMissingFileBox())
            box->exitModalState (1);
        testsupport::dispatchPendingMessages();
    }

    /** Shows the three notes, deletes the first by key when the case edits, and remembers the results, their
        notes and the undo step that stand before the re-analysis. */
    testing::AssertionResult beforeReanalysis (const ReanalysisCase& c)
    {
        if (shownNotes (notes) != 3u)
            return testing::AssertionFailure() << shownNotes (notes) << " notes shown";
        if (c.edited && ! deleteFirstNoteByKey (notes))
            return testing::AssertionFailure() << "the Delete key was not taken";
        group = model.IndexOfGroup (track);
        results = model.GetLayerResults (key);
        if (results == nullptr)
            return testing::AssertionFailure() << "no results";
        list = results->notes;
        count = list->notes.size();
        undoStep = notes.getUndoManager().getUndoDescription();
        if (model.GetNotesEdited (group) != c.edited)
            return testing::AssertionFailure() << "edited mark " << model.GetNotesEdited (group);
        return testing::AssertionSuccess();
    }

    CorvelNonAraEditorView& view;
    NonAraGlobalState& state;
    PitchModel& model;
    NoteEditor& notes;
    const juce::String track, key;
    int group;
    std::shared_ptr<AAudioToPitch::OutputResults> results;
    std::shared_ptr<NoteEventList> list;
    size_t count = 0;
    juce::String undoStep;
};
} // namespace

// A re-analysis of a take whose file had gone emptied the model's notes before the analysis found the file missing:
// the window still showed them, but a save, a reopened project and Save MIDI had none, and an edited track kept its
// mark with no notes.
TEST (CorvelEditor, AReanalysisThatFindsNoClipFileLeavesTheNotesTheEditedMarkAndTheHistoryAsTheyWere)
{
    const ReanalysisCase cases[] = {
        { "the re-analyse button on an unedited track", false, false },
        { "the re-analyse button on an edited track, answered Yes", true, false },
        { "another algorithm on an unedited track", false, true },
        { "another algorithm on an edited track, answered Yes", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CaptureSetup s;
        TakeToReanalyse take (s, "gone.wav"); // a take whose file was deleted since
        auto& view = take.view;
        auto& model = take.model;
        auto& notes = take.notes;
        const auto& key = take.key;
        if (auto* box = view.getMissingFileBox()) // its spectrogram was refused already
            box->exitModalState (1);
        testsupport::dispatchPendingMessages();
        ASSERT_EQ (view.getMissingFileBox(), nullptr);
        ASSERT_TRUE (take.beforeReanalysis (c));

        reanalyse (view, c.otherAlgorithm);
        EXPECT_NE (view.getMissingFileBox(), nullptr) << "the window says why";
        EXPECT_EQ (model.GetLayerResults (key), take.results);
        EXPECT_EQ (take.results->notes, take.list);
        EXPECT_EQ (take.list->notes.size(), take.count);
        EXPECT_EQ (shownNotes (notes), take.count);
        EXPECT_EQ (model.GetNotesEdited (take.group), c.edited);
        EXPECT_EQ (notes.getUndoManager().getUndoDescription(), take.undoStep);
        EXPECT_FALSE (notes.AreNotesAwaitingAnalysis());

        juce::String why;
        EXPECT_EQ (notesSavedAsMidi (notes, why), (int) take.count) << why;
        juce::MemoryBlock saved;
        s.p.getStateInformation (saved);
        CorvelPluginProcessor reopened;
        reopened.setStateInformation (saved.getData(), (int) saved.getSize());
        ASSERT_NE (reopened.getNonAraGlobalState(), nullptr);
        const auto back = reopened.getNonAraGlobalState()->getPitchModel().GetLayerResults (key);
        ASSERT_NE (back, nullptr);
        ASSERT_NE (back->notes, nullptr);
        EXPECT_EQ (back->notes->notes.size(), take.count);

        // The edit made before is still there to undo.
        if (c.edited)
        {
            EXPECT_TRUE (notes.perform (juce::ApplicationCommandTarget::InvocationInfo (Std::undo)));
            EXPECT_EQ (shownNotes (notes), 3u);
            EXPECT_FALSE (model.GetNotesEdited (take.group));
        }
    }
}

// An algorithm change that found a clip's file gone still changed the track: it said "guitar dist" with that
// algorithm's note start while its notes were the old algorithm's, and so it was saved.
TEST (CorvelEditor, AnAlgorithmChangeThatCannotStartLeavesTheTrackAsItWasThroughASave)
{
    CaptureSetup s;
    auto& view = s.view();
    auto& state = s.state();
    auto& model = state.pitchModel;
    const auto track = view.getEditingTrack();
    state.addLayerResults ("gone.wav", track, notesOfAClip (2.0), 1); // a take whose file was deleted since
    state.addClip (track, "gone.wav", 0.0, 2.0);
    testsupport::dispatchPendingMessages();
    if (auto* box = view.getMissingFileBox())
        box->exitModalState (1);
    testsupport::dispatchPendingMessages();

    const auto settingsOf = [] (PitchModel& m, const juce::String& t)
    {
        const int g = m.IndexOfGroup (t);
        return m.GetGroupString (g, IDs::PitchAlgoName) + " " + m.GetGroupString (g, IDs::Profile) + " "
             + juce::String (m.GetNoteStart (g), 2) + " " + juce::String ((int) m.GetShowPitchbends (g));
    };
    const auto before = settingsOf (model, track);
    view.changeAlgo ("guitar dist");
    testsupport::dispatchPendingMessages();
    EXPECT_NE (view.getMissingFileBox(), nullptr) << "the window says why";
    EXPECT_EQ (settingsOf (model, track), before);

    juce::MemoryBlock saved;
    s.p.getStateInformation (saved);
    CorvelPluginProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_NE (reopened.getNonAraGlobalState(), nullptr);
    EXPECT_EQ (settingsOf (reopened.getNonAraGlobalState()->getPitchModel(), track), before);
}

// A project saved while its notes were being redone for another algorithm reopened with the old notes under the new
// algorithm's name, and nothing redid them.
TEST (CorvelEditor, AReanalysisStillOwedWhenTheProjectIsSavedRunsAgainWhenItReopens)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    const analysistest::ScopedContractNetwork contract;
    testsupport::GatedClips gated; // outlives the states, whose analyses read through it
    struct OpenAtTheEnd
    {
        testsupport::GatedClips& gate;
        ~OpenAtTheEnd() { gate.release(); }
    } openAtTheEnd { gated };

    CaptureSetup s;
    auto& view = s.view();
    auto& state = s.state();
    const auto track = view.getEditingTrack();
    ASSERT_TRUE (addGatedTakeWithNotes (state, gated, track));
    reanalyse (view, true);
    ASSERT_TRUE (state.isAudioToMidiPending (track)); // its reads wait at the gate

    const auto reopen = [] (const juce::MemoryBlock& saved, testsupport::GatedClips& gate)
    {
        auto p = std::make_unique<CorvelPluginProcessor>();
        p->prepareToPlay (rate, blockSize);
        dynamic_cast<NonAraGlobalState*> (p->getNonAraGlobalState())->formatManager.registerFormat (
            new testsupport::GatedClips::Format (gate), false);
        p->setStateInformation (saved.getData(), (int) saved.getSize());
        return p;
    };
    juce::MemoryBlock owed;
    s.p.getStateInformation (owed);
    {
        const auto p = reopen (owed, gated);
        auto& reopenedState = *dynamic_cast<NonAraGlobalState*> (p->getNonAraGlobalState());
        const int group = reopenedState.getPitchModel().IndexOfGroup (track);
        EXPECT_EQ (reopenedState.getPitchModel().GetGroupString (group, IDs::PitchAlgoName), "guitar dist");
        EXPECT_TRUE (reopenedState.isAudioToMidiPending (track)) << "the notes under the new name are redone";
        EXPECT_EQ (p->getStateTree().getProperty (IDs::ReanalysisOwed).toString(), "") << "the mark is not state";
    }

    gated.release();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! state.isAudioToMidiPending (track); }));
    juce::MemoryBlock done;
    s.p.getStateInformation (done);
    const auto p = reopen (done, gated);
    EXPECT_FALSE (dynamic_cast<NonAraGlobalState*> (p->getNonAraGlobalState())->isAudioToMidiPending (track)) << "nothing was owed";
}

// While a re-analysis ran, the old notes stayed editable: a note changed meanwhile vanished when the results landed,
// the edited mark went back to unedited and the history was cleared, with no question; Save MIDI found no notes.
TEST (CorvelEditor, NotesTakeNoEditWhileTheirReanalysisRunsAndSaveMidiExportsWhatIsShown)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    const analysistest::ScopedContractNetwork contract;
    const ReanalysisCase cases[] = {
        { "the re-analyse button on an unedited track", false, false },
        { "the re-analyse button on an edited track, answered Yes", true, false },
        { "another algorithm on an unedited track", false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testsupport::GatedClips gated; // outlives the window's state, whose analysis reads through it
        CaptureSetup s;
        const GateOpenedAtTheEnd openAtTheEnd { gated };

        s.state().formatManager.registerFormat (new testsupport::GatedClips::Format (gated), false);
        const auto file = s.state().settings.GetCaptureFolder().getChildFile ("take.gated");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText ("gated clip"));
        TakeToReanalyse take (s, file.getFileName());
        auto& view = take.view;
        auto& state = take.state;
        auto& model = take.model;
        auto& notes = take.notes;
        const auto& track = take.track;
        const auto& key = take.key;
        ASSERT_TRUE (take.beforeReanalysis (c));

        reanalyse (view, c.otherAlgorithm);
        ASSERT_TRUE (state.isAudioToMidiPending (track)); // its reads wait at the gate
        EXPECT_TRUE (notes.AreNotesAwaitingAnalysis());
        ASSERT_NE (notes.GetActiveLayer(), nullptr);
        EXPECT_FALSE (notes.GetActiveLayer()->isEditable()) << "the mouse edits nothing";

        // Neither the keys nor the commands change them; the notes, the mark and the history stay.
        EXPECT_FALSE (deleteFirstNoteByKey (notes));
        for (const auto id : { (juce::CommandID) Std::del, (juce::CommandID) Std::cut, (juce::CommandID) Std::paste,
                               (juce::CommandID) Std::undo, NoteEditor::quantizeNotesCommand, NoteEditor::addNoteCommand })
        {
            SCOPED_TRACE (id);
            EXPECT_FALSE (isCommandActive (notes, id));
            ASSERT_TRUE (selectFirstNote (notes));
            notes.perform (juce::ApplicationCommandTarget::InvocationInfo (id));
        }
        EXPECT_TRUE (isCommandActive (notes, Std::copy)) << "copying changes no note";
        EXPECT_EQ (model.GetLayerResults (key), take.results);
        EXPECT_EQ (take.results->notes->notes.size(), take.count);
        EXPECT_EQ (shownNotes (notes), take.count);
        EXPECT_EQ (model.GetNotesEdited (take.group), c.edited);
        EXPECT_EQ (notes.getUndoManager().getUndoDescription(), take.undoStep);

        // With the MIDI layer hidden (no active clip) the window's own Undo, toolbar and Ctrl+Z, waits too.
        if (c.edited)
        {
            model.SetLayerVisible (take.group, 2, false);
            ASSERT_EQ (notes.GetActiveLayer(), nullptr);
            juce::ApplicationCommandInfo info (Std::undo);
            view.getCommandInfo (Std::undo, info);
            EXPECT_NE (info.flags & juce::ApplicationCommandInfo::isDisabled, 0) << "Undo shows disabled";
            view.perform (juce::ApplicationCommandTarget::InvocationInfo (Std::undo));
            EXPECT_EQ (take.results->notes->notes.size(), take.count);
            EXPECT_EQ (model.GetNotesEdited (take.group), c.edited);
            model.SetLayerVisible (take.group, 2, true);
        }

        juce::String why;
        EXPECT_EQ (notesSavedAsMidi (notes, why), (int) take.count) << why;

        // The results land: they replace the notes the musician asked to replace, and editing is back.
        gated.release();
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! state.isAudioToMidiPending (track); }));
        EXPECT_NE (model.GetLayerResults (key), take.results);
        EXPECT_FALSE (model.GetNotesEdited (take.group));
        EXPECT_FALSE (notes.AreNotesAwaitingAnalysis());
        ASSERT_NE (notes.GetActiveLayer(), nullptr);
        EXPECT_TRUE (notes.GetActiveLayer()->isEditable());
        // The gated clip is a steady tone, whose note the contract network always finds.
        ASSERT_GT (shownNotes (notes), 0u) << "the re-analysis found no note to take the edit";
        ASSERT_TRUE (selectFirstNote (notes));
        EXPECT_TRUE (isCommandActive (notes, Std::del));
    }
}

// A new take's analysis locked every take of the track: the first take took no edit until the new take's notes were
// in (51.6 s after a 20-minute take).
TEST (CorvelEditor, ANewTakesAnalysisLeavesTheEarlierTakesEditable)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    const analysistest::ScopedContractNetwork contract;
    testsupport::GatedClips gated; // outlives the window's state, whose analysis reads through it
    CaptureSetup s;
    const GateOpenedAtTheEnd openAtTheEnd { gated };

    TakeToReanalyse first (s, "first.wav");
    if (auto* box = first.view.getMissingFileBox()) // its spectrogram was refused: the file is not there
        box->exitModalState (1);
    testsupport::dispatchPendingMessages();
    ASSERT_TRUE (first.beforeReanalysis ({ "unedited", false, false }));

    // The new take, later on the timeline, is analysed at once; its reads wait at the gate.
    auto& state = first.state;
    state.formatManager.registerFormat (new testsupport::GatedClips::Format (gated), false);
    const auto file = state.settings.GetCaptureFolder().getChildFile ("second.gated");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("gated clip"));
    state.addClip (first.track, file.getFileName(), 4.0, 6.0);
    testsupport::dispatchPendingMessages();
    ASSERT_TRUE (state.isAudioToMidiPendingForClip (first.track, file.getFileName()));
    EXPECT_FALSE (state.isAudioToMidiPendingForClip (first.track, "first.wav"));

    auto& notes = first.notes;
    ASSERT_NE (notes.GetActiveLayer(), nullptr);
    EXPECT_EQ (notes.GetActiveLayer()->getName(), first.key + ":midi");
    EXPECT_FALSE (notes.AreNotesAwaitingAnalysis());
    EXPECT_TRUE (notes.GetActiveLayer()->isEditable());
    EXPECT_TRUE (deleteFirstNoteByKey (notes));
    EXPECT_EQ (first.results->notes->notes.size(), first.count - 1);
    EXPECT_TRUE (notes.getUndoManager().canUndo());

    gated.release();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! state.isAudioToMidiPending (first.track); }));
    EXPECT_EQ (state.pitchModel.GetLayerResults (first.key), first.results) << "the first take's notes stay";
    EXPECT_EQ (first.results->notes->notes.size(), first.count - 1);
}

// Capture mode passed no clip when the clip row was clicked: a retake inside the first take could not be chosen
// there, and the note editor kept editing the first take.
TEST (CorvelEditor, AClickOnATakeInTheClipRowMakesItTheEditedOne)
{
    CaptureSetup s;
    TakeToReanalyse first (s, "first.wav");
    first.state.addLayerResults ("retake.wav", first.track, notesOfAClip (2.0), 1);
    first.state.addClip (first.track, "retake.wav", 1.0, 3.0);
    testsupport::dispatchPendingMessages();
    if (auto* box = first.view.getMissingFileBox()) // the files are not there: their spectrograms were refused
        box->exitModalState (1);
    testsupport::dispatchPendingMessages();

    auto* row = first.view.getWorkspace().getTrackView (first.track);
    ASSERT_NE (row, nullptr);
    ASSERT_GT (row->getWidth(), 0);
    auto& viewModel = first.view.getViewModel();
    viewModel.setVisibleRange (0.0, 4.0);
    const auto clickAt = [&] (double seconds)
    {
        const juce::Point<float> at ((float) ((seconds - viewModel.getVisibleStart()) / viewModel.getVisibleLength()
                                              * row->getWidth()),
                                     row->getHeight() / 2.0f);
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        row->mouseDown (uitest::mouseEventAt (*row, at, left, at));
        row->mouseUp (uitest::mouseEventAt (*row, at, left, at));
        auto* layer = first.notes.GetActiveLayer();
        return layer != nullptr ? NoteEditor::ClipKeyOf (layer->getName()) : juce::String();
    };
    EXPECT_EQ (clickAt (2.0), first.track + "|retake.wav") << "the retake lies on top";
    EXPECT_EQ (clickAt (0.5), first.key) << "the first take outside the retake";
    EXPECT_EQ (clickAt (2.5), first.track + "|retake.wav");
}

namespace
{
/** A capture-mode window's track with two takes: first.wav (0 s to 2 s) and over its end retake.wav (1 s to 3 s),
    three notes each, the view showing 0 s to 4 s. */
struct TwoTakes : TakeToReanalyse
{
    explicit TwoTakes (CaptureSetup& s) : TakeToReanalyse (s, "first.wav")
    {
        state.addLayerResults ("retake.wav", track, notesOfAClip (2.0), 1);
        state.addClip (track, "retake.wav", 1.0, 3.0);
        testsupport::dispatchPendingMessages();
        if (auto* box = view.getMissingFileBox()) // the files are not there: their spectrograms were refused
            box->exitModalState (1);
        testsupport::dispatchPendingMessages();
        view.getViewModel().setVisibleRange (0.0, 4.0);
    }

    TrackView& row() { return *view.getWorkspace().getTrackView (track); }

    /** A left click in the clip row at a time and a height (0 top, 1 bottom), Shift held when asked. */
    void clickRow (double seconds, float height, bool shift = false)
    {
        auto& r = row();
        auto& viewModel = view.getViewModel();
        const juce::Point<float> at ((float) ((seconds - viewModel.getVisibleStart()) / viewModel.getVisibleLength()
                                              * r.getWidth()),
                                     height * (float) r.getHeight());
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier
                                              | (shift ? juce::ModifierKeys::shiftModifier : 0));
        r.mouseDown (uitest::mouseEventAt (r, at, left, at));
        r.mouseUp (uitest::mouseEventAt (r, at, left, at));
    }

    /** A right click in the clip row at a time and a height; the menu it opens is closed with no choice unless
        kept open. */
    void rightClickRow (double seconds, float height, bool keepMenuOpen = false)
    {
        auto& r = row();
        auto& viewModel = view.getViewModel();
        const juce::Point<float> at ((float) ((seconds - viewModel.getVisibleStart()) / viewModel.getVisibleLength()
                                              * r.getWidth()),
                                     height * (float) r.getHeight());
        const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
        r.mouseDown (uitest::mouseEventAt (r, at, right, at));
        r.mouseUp (uitest::mouseEventAt (r, at, right, at));
        if (keepMenuOpen)
            return;
        juce::PopupMenu::dismissAllActiveMenus();
        testsupport::dispatchPendingMessages();
    }

    /** Chooses the open menu's first item that can be chosen with the keys (Down, Return), as a musician does. */
    static testing::AssertionResult chooseFirstMenuItem()
    {
        auto* menu = juce::Component::getCurrentlyModalComponent();
        if (menu == nullptr || ! menu->isShowing())
            return testing::AssertionFailure() << "no menu open";
        menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        testsupport::dispatchPendingMessages();
        return testing::AssertionSuccess();
    }

    juce::StringArray selectedRowClips() { return row().getSelectedClipNames(); }

    juce::StringArray rowClips()
    {
        juce::StringArray names;
        for (auto& clip : row().getClips())
            names.add (clip->getClipName());
        return names;
    }

    std::vector<juce::String> takes() { return state.listClipKeys (track); }

    void command (juce::CommandID id) { view.perform (juce::ApplicationCommandTarget::InvocationInfo (id)); }
};
} // namespace

// "Delete Clip(s)" removed a take with every edit in it, with no undo: nothing brought the clip back.
TEST (CorvelEditor, DeletedClipsComeBackOnUndoInTheirPlaceWithTheirNotesAndEdits)
{
    CaptureSetup s;
    TwoTakes t (s);
    const std::vector<juce::String> both { t.key, t.track + "|retake.wav" };
    ASSERT_EQ (t.takes(), both);
    t.notes.SelectLayerForSource ("first.wav");
    ASSERT_TRUE (deleteFirstNoteByKey (t.notes)); // an edit of the first take
    const auto results = t.model.GetLayerResults (t.key);
    ASSERT_EQ (results->notes->notes.size(), 2u);

    t.clickRow (0.5, 0.25f);
    ASSERT_TRUE (t.row().getClips()[0]->isSelected());
    t.row().deleteSelectedClips(); // the row menu's "Delete Clip(s)"
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (t.takes(), (std::vector<juce::String> { t.track + "|retake.wav" }));
    EXPECT_EQ (t.rowClips(), juce::StringArray ("retake.wav"));
    EXPECT_EQ (t.notes.FindLayer (t.key + ":midi"), nullptr);
    EXPECT_EQ (t.view.getUndoManager().getUndoDescription(), "Delete Clip");

    t.command (Std::undo);
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (t.takes(), both) << "back in its place in the take order";
    EXPECT_EQ (t.rowClips(), juce::StringArray ("first.wav", "retake.wav"));
    auto midi = std::dynamic_pointer_cast<NoteLayer> (t.notes.FindLayer (t.key + ":midi"));
    ASSERT_NE (midi, nullptr);
    EXPECT_EQ (midi->getNotes(), results->notes) << "its notes, with the edit";
    EXPECT_EQ (results->notes->notes.size(), 2u);
    juce::MemoryBlock saved;
    s.p.getStateInformation (saved);
    const auto reopened = clipsReopened (saved);
    ASSERT_EQ (reopened.size(), 2) << reopened.joinIntoString (", ");
    EXPECT_TRUE (reopened[0].startsWith ("first.wav 0.00-2.00")) << reopened[0];

    t.command (Std::undo);
    EXPECT_EQ (results->notes->notes.size(), 3u) << "the history before the delete still applies";
    t.command (Std::redo);
    t.command (Std::redo);
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (t.takes(), (std::vector<juce::String> { t.track + "|retake.wav" }));
    EXPECT_EQ (t.rowClips(), juce::StringArray ("retake.wav"));
}

// Every take in the clip row was the same full-height band labelled "CLIP": takes over the same bars could not be
// told apart, and a click on a note of another take left the row's highlight on the take chosen before.
TEST (CorvelEditor, TheClipRowShowsEachTakesExtentAndFollowsTheEditedTake)
{
    CaptureSetup s;
    TwoTakes t (s);
    auto& row = t.row();
    int lanes = 0;
    EXPECT_EQ (row.lanes (lanes), (std::vector<int> { 0, 1 })) << "overlapping takes, one lane each";
    EXPECT_EQ (lanes, 2);

    const auto edited = [&t]
    {
        juce::StringArray marked;
        for (auto& clip : t.row().getClips())
            if (clip->isEdited() && clip->isSelected())
                marked.add (clip->getLabel());
        return marked;
    };
    t.clickRow (0.5, 0.25f);
    EXPECT_EQ (t.notes.GetEditedClipName(), "first.wav");
    EXPECT_EQ (edited(), juce::StringArray (NoteEditor::EditedClipLabel ("first.wav")));
    EXPECT_EQ (row.getClips()[1]->getLabel(), "retake.wav");

    // A click on a note of the retake (its first note, 1.1 s to 1.6 s on the timeline) makes it the edited take.
    auto& editor = t.notes;
    const auto y = [&editor] (int pitch) { return (float) editor.UnitToY (9.0 * (108 - pitch) + 4.5); };
    editor.SetViewRect ({ 0.0, 9.0 * (108 - 72), 4.0, 9.0 * 20 });
    const juce::Point<float> at (editor.TimeToX (1.3), y (60));
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    editor.mouseDown (uitest::mouseEventAt (editor, at, left, at));
    editor.mouseUp (uitest::mouseEventAt (editor, at, left, at));
    EXPECT_EQ (editor.GetEditedClipName(), "retake.wav");
    EXPECT_EQ (edited(), juce::StringArray (NoteEditor::EditedClipLabel ("retake.wav")));
    EXPECT_FALSE (row.getClips()[0]->isSelected());

    // Each lane takes its own take's click, also where the takes overlap.
    t.clickRow (1.5, 0.25f);
    EXPECT_EQ (editor.GetEditedClipName(), "first.wav");
    t.clickRow (1.5, 0.75f);
    EXPECT_EQ (editor.GetEditedClipName(), "retake.wav");

    // Shift adds a clip to the selection (for "Delete Clip(s)"): the edited take changes, the selection stays.
    t.clickRow (0.5, 0.25f, true);
    EXPECT_EQ (editor.GetEditedClipName(), "first.wav");
    EXPECT_TRUE (row.getClips()[0]->isSelected());
    EXPECT_TRUE (row.getClips()[1]->isSelected());
}

// A click on a note of the retake kept the retake selected as the edited take; a right click on the first take then
// added it to the selection, and "Delete Clip(s)" deleted both takes. A right click on a clip outside the selection
// selects it alone; on a selected clip it keeps the selection; the menu deletes exactly the clips shown selected.
TEST (CorvelEditor, ARightClickOnAClipOutsideTheSelectionSelectsItAloneAndDeleteClipsDeletesWhatIsShownSelected)
{
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "the clip menu needs a display (xvfb-run)";
    struct Case
    {
        const char* what;
        std::function<void (TwoTakes&)> before;
        double at;
        float lane;
        juce::StringArray selected, left;
    };
    const auto editRetakeByItsNote = [] (TwoTakes& t)
    {
        auto& editor = t.notes;
        editor.SetViewRect ({ 0.0, 9.0 * (108 - 72), 4.0, 9.0 * 20 });
        const juce::Point<float> at (editor.TimeToX (1.3), (float) editor.UnitToY (9.0 * (108 - 60) + 4.5));
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        editor.mouseDown (uitest::mouseEventAt (editor, at, left, at));
        editor.mouseUp (uitest::mouseEventAt (editor, at, left, at));
        ASSERT_EQ (editor.GetEditedClipName(), "retake.wav");
        ASSERT_EQ (t.selectedRowClips(), juce::StringArray ("retake.wav"));
    };
    const Case cases[] = {
        { "the older take, the retake edited", editRetakeByItsNote, 0.5, 0.25f, { "first.wav" }, { "retake.wav" } },
        { "the edited retake", editRetakeByItsNote, 2.5, 0.75f, { "retake.wav" }, { "first.wav" } },
        { "the older take, both chosen with Shift", [] (TwoTakes& t)
          {
              t.clickRow (2.5, 0.75f);
              t.clickRow (0.5, 0.25f, true);
          }, 0.5, 0.25f, { "first.wav", "retake.wav" }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CaptureSetup s;
        TwoTakes t (s);
        c.before (t);
        const auto edited = t.notes.GetEditedClipName();
        t.rightClickRow (c.at, c.lane);
        EXPECT_EQ (t.selectedRowClips(), c.selected);
        EXPECT_EQ (t.notes.GetEditedClipName(), edited) << "a right click chooses no take to edit";

        t.row().deleteSelectedClips(); // the menu's "Delete Clip(s)"
        testsupport::dispatchPendingMessages();
        EXPECT_EQ (t.rowClips(), c.left);
        std::vector<juce::String> keys;
        for (const auto& name : c.left)
            keys.push_back (t.track + "|" + name);
        EXPECT_EQ (t.takes(), keys);
    }
}

// A right click on an older take opened the clip menu; a take recorded meanwhile landed and the selection went to
// it, so "Delete Clip(s)" deleted the take just recorded and left the one clicked. The menu's command acts on the
// clips it opened for. A real pop-up menu closes when another window takes the focus: its display is its own.
TEST (ClipMenuOnScreen, DeletesTheClipsItOpenedForNotATakeThatLandedWhileItWasOpen)
{
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "the clip menu needs a display (xvfb-run)";
    CaptureSetup s;
    TwoTakes t (s);
    t.clickRow (2.5, 0.75f); // the retake edited
    t.rightClickRow (0.5, 0.25f, true);
    const auto chosen = t.selectedRowClips();
    ASSERT_EQ (chosen, juce::StringArray ("first.wav"));

    t.view.setCapturing (true);
    playTone (s.p, s.head, 5.0, 1.0);
    t.view.setCapturing (false);
    finishStoppedCaptures (s.p);
    ASSERT_EQ (t.takes().size(), 3u);
    const auto landed = t.takes().back().fromFirstOccurrenceOf ("|", false, false);
    t.state.addLayerResults (landed, t.track, notesOfAClip (1.0), 1); // its notes come in
    testsupport::dispatchPendingMessages();
    ASSERT_EQ (t.notes.GetEditedClipName(), landed) << "the new take is edited";
    ASSERT_EQ (t.selectedRowClips(), juce::StringArray (landed)) << "the selection follows it";

    ASSERT_TRUE (TwoTakes::chooseFirstMenuItem()); // "Delete Clip(s)"
    t.dismissMissingFileBox();
    EXPECT_EQ (t.rowClips(), juce::StringArray ("retake.wav", landed));
    EXPECT_TRUE (t.rowClips().contains (landed)) << "the take that landed stays";
}

namespace
{
/** The saved state with the ui tree's stored edited take taken out, as a state saved before it was kept. */
juce::MemoryBlock withoutStoredTake (const juce::MemoryBlock& saved)
{
    auto chunk = StateChunk::readFormB (saved.getData(), saved.getSize());
    auto head = chunk.tree.createCopy();
    head.getChildWithName (IDs::ui).removeProperty (IDs::editingTake, nullptr);
    juce::MemoryBlock out;
    juce::MemoryOutputStream stream (out, false);
    StateChunk::writeFormBText (head, stream);
    stream.write (chunk.stream, chunk.streamSize);
    stream.flush();
    return out;
}

/** The take a fresh instance's window edits, and the one its clip row marks, once a saved state is restored. */
juce::StringArray takeEditedAfterReopen (const juce::MemoryBlock& saved, bool windowOpenFirst)
{
    CorvelPluginProcessor q;
    q.prepareToPlay (rate, blockSize);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    if (windowOpenFirst)
        editor.reset (q.createEditor());
    q.setStateInformation (saved.getData(), (int) saved.getSize());
    if (! windowOpenFirst)
        editor.reset (q.createEditor());
    testsupport::dispatchPendingMessages();
    auto& view = viewOf (*dynamic_cast<CorvelEditor*> (editor.get()));
    juce::StringArray edited { view.getNoteEditor().GetEditedClipName() };
    if (auto* row = view.getWorkspace().getTrackView (view.getEditingTrack()))
        for (auto& clip : row->getClips())
            if (clip->isEdited())
                edited.add (clip->getClipName());
    return edited;
}
} // namespace

// The state kept the edited track only: a reopened project edited its oldest take, whichever one the musician had
// been editing, and Delete and the arrow keys then changed the other take.
TEST (CorvelEditor, AReopenedProjectEditsTheTakeEditedWhenItWasSavedAndTheNewestWhenTheStateNamesNone)
{
    struct Case
    {
        const char* what;
        double clickAt;       // seconds in the clip row
        float lane;           // 0.25 the first take's lane, 0.75 the retake's
        bool storedTakeKept;
        const char* reopened;
    };
    const Case cases[] = {
        { "the older take clicked", 0.5, 0.25f, true, "first.wav" },
        { "the retake clicked", 2.5, 0.75f, true, "retake.wav" },
        { "the older take clicked, a state that names no take", 0.5, 0.25f, false, "retake.wav" },
    };
    for (const auto& c : cases)
        for (const bool windowOpenFirst : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (windowOpenFirst ? ", restored into an open window" : ", window opened after"));
            CaptureSetup s;
            TwoTakes t (s);
            t.clickRow (c.clickAt, c.lane);
            ASSERT_EQ (t.notes.GetEditedClipName(), juce::String (c.clickAt < 1.0 ? "first.wav" : "retake.wav"));
            juce::MemoryBlock saved;
            s.p.getStateInformation (saved);
            if (! c.storedTakeKept)
                saved = withoutStoredTake (saved);
            EXPECT_EQ (takeEditedAfterReopen (saved, windowOpenFirst).joinIntoString (", "),
                       juce::StringArray (c.reopened, c.reopened).joinIntoString (", "));
        }
}

// A take captured while the window was closed is the one a window opened later edits, as it would be had the window
// been open.
TEST (CorvelEditor, ATakeCapturedWithTheWindowClosedIsTheOneEditedWhenTheWindowOpens)
{
    CaptureSetup s;
    {
        TwoTakes t (s);
        t.clickRow (0.5, 0.25f);
        ASSERT_EQ (t.notes.GetEditedClipName(), "first.wav");
    }
    s.editor.reset();
    const auto file = capturefiles::makeCaptureFile (s.state().settings.GetCaptureFolder());
    ASSERT_TRUE (s.p.getCaptureRenderer()->startCapture (file.getFullPathName(), capturefiles::Folder::madeUsable).wasOk());
    playTone (s.p, s.head, 4.0, 1.0);
    s.p.getCaptureRenderer()->stopCapture();
    const auto track = s.p.getCaptureRenderer()->getEditingTrackKey();
    finishStoppedCaptures (s.p);
    ASSERT_EQ (s.state().listClipKeys (track).size(), 3u);
    const auto newest = s.state().listClipKeys (track).back().fromFirstOccurrenceOf ("|", false, false);
    s.state().addLayerResults (newest, track, notesOfAClip (1.0), 1);
    testsupport::dispatchPendingMessages();

    s.editor.reset (s.p.createEditor());
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (viewOf (*dynamic_cast<CorvelEditor*> (s.editor.get())).getNoteEditor().GetEditedClipName(), newest);
}

namespace
{
/** A state saved by a newer build: the fixture, its stream's version or its song-model block's version set as given
    (0 keeps the fixture's). */
juce::MemoryBlock newerState (const char* fixture, int streamVersion, int blockVersion)
{
    juce::MemoryBlock chunk;
    juce::File (CORVEL_SOURCE_DIR).getChildFile ("Tests/Fixtures/StateChunks").getChildFile (fixture).loadFileAsData (chunk);
    const auto text = StateChunk::readFormB (chunk.getData(), chunk.getSize());
    const auto stream = (size_t) (text.stream - static_cast<const juce::uint8*> (chunk.getData()));
    const auto blockAt = stream + 4 + sizeof ("SongModel"); // the stream's version, then its tag and a 0 byte
    for (const auto& [at, version] : { std::pair (stream, streamVersion), std::pair (blockAt, blockVersion) })
        if (version != 0)
        {
            const auto stored = juce::ByteOrder::swapIfBigEndian ((juce::uint32) version);
            std::memcpy (static_cast<char*> (chunk.getData()) + at, &stored, sizeof (stored));
        }
    return chunk;
}

/** What an instance of this build with nothing in it saves. */
juce::MemoryBlock stateOfThisBuild()
{
    CorvelPluginProcessor q;
    q.prepareToPlay (rate, blockSize);
    q.getOrMakeCaptureModeState();
    juce::MemoryBlock saved;
    q.getStateInformation (saved);
    return saved;
}
} // namespace

// A state of a newer build was read with this build's layout without a word (a newer stream version), or dropped
// whole as an ARA read error (a newer song-model block): its notes read wrong, and a save wrote them over the newer
// ones. Then the first take recorded, or any change, made the next save write this build's state in its place: the
// newer project was lost.
TEST (CorvelEditor, AStateOfANewerVersionIsNotReadAndSavesGiveItBackWhateverIsDoneMeanwhile)
{
    struct Case
    {
        const char* fixture;
        int streamVersion, blockVersion;
    };
    const Case cases[] = {
        { "state-chunk-stream-version-8-of-a-newer-build.bin", 0, 0 },
        { "state-chunk-stream-version-8-of-a-newer-build.bin", 9, 0 },
        { "state-chunk-stream-version-8-of-a-newer-build.bin", 100, 0 },
        { "state-chunk-stream-version-8-of-a-newer-build.bin", std::numeric_limits<int>::max(), 0 },
        { "state-chunk-song-block-version-3-of-a-newer-build.bin", 0, 0 },
        { "state-chunk-song-block-version-3-of-a-newer-build.bin", 0, 99 },
    };
    for (const auto& c : cases)
        for (const bool windowOpenFirst : { false, true })
        {
            SCOPED_TRACE (juce::String (c.fixture) + " stream " + juce::String (c.streamVersion) + " block "
                          + juce::String (c.blockVersion) + (windowOpenFirst ? ", window open" : ""));
            const auto stored = newerState (c.fixture, c.streamVersion, c.blockVersion);
            ASSERT_GT (stored.getSize(), 1000u);
            testsupport::ScopedConfigHome home;
            CorvelPluginProcessor p;
            testsupport::ScriptedPlayHead head;
            p.setPlayHead (&head);
            p.prepareToPlay (rate, blockSize);
            std::unique_ptr<juce::AudioProcessorEditor> editor;
            if (windowOpenFirst)
                editor.reset (p.createEditor());
            {
                testsupport::LogCapture log;
                p.setStateInformation (stored.getData(), (int) stored.getSize());
                EXPECT_FALSE (log.lines.joinIntoString ("\n").contains ("ERROR")) << log.lines.joinIntoString ("\n");
                EXPECT_TRUE (log.lines.joinIntoString ("\n").contains ("newer version")) << log.lines.joinIntoString ("\n");
            }
            auto& state = *dynamic_cast<NonAraGlobalState*> (p.getNonAraGlobalState());
            auto& model = state.getPitchModel();
            EXPECT_TRUE (state.listClipKeys (p.getCaptureRenderer()->getEditingTrackKey()).empty())
                << "nothing read with this build's layout";
            if (! windowOpenFirst)
                editor.reset (p.createEditor());
            testsupport::dispatchPendingMessages();
            const auto track = p.getCaptureRenderer()->getEditingTrackKey(); // the window names one
            EXPECT_EQ (viewOf (*dynamic_cast<CorvelEditor*> (editor.get())).getWorkspace().getCaptureOverlay().getHeadline(),
                       CorvelNonAraEditorView::newerVersionTitle);
            editor.reset();
            testsupport::dispatchPendingMessages();

            // Whatever reaches the instance's model meanwhile (the window refuses it) leaves the saves as they came:
            // a take recorded, its notes, an edit, an algorithm, the visibility and the mix, a clip deleted.
            const auto savesTheKeptState = [&p, &stored] (const char* after)
            {
                juce::MemoryBlock saved;
                p.getStateInformation (saved);
                EXPECT_TRUE (saved == stored) << "after " << after << ": " << saved.getSize() << " bytes saved";
                EXPECT_TRUE (p.holdsStateOfNewerVersion()) << after;
            };
            savesTheKeptState ("the window closed");
            const auto file = capturefiles::makeCaptureFile (state.settings.GetCaptureFolder());
            ASSERT_TRUE (p.getCaptureRenderer()->startCapture (file.getFullPathName(), capturefiles::Folder::madeUsable).wasOk());
            playTone (p, head, 1.0, 1.0);
            p.getCaptureRenderer()->stopCapture();
            finishStoppedCaptures (p);
            ASSERT_EQ (state.listClipKeys (track).size(), 1u);
            savesTheKeptState ("a take");
            const auto take = state.listClipKeys (track).front().fromFirstOccurrenceOf ("|", false, false);
            state.addLayerResults (take, track, notesOfAClip (1.0), 1);
            testsupport::dispatchPendingMessages();
            savesTheKeptState ("its notes");
            const auto group = model.IndexOfGroup (track);
            ASSERT_GE (group, 0);
            model.SetNotesEdited (group, true);
            savesTheKeptState ("an edit");
            model.SetPitchAlgoName (group, "other", false);
            savesTheKeptState ("an algorithm");
            model.SetLayerVisible (group, 2, false);
            model.SetPlayAudio (group, false);
            model.SetMidiPan (group, 0.3f);
            savesTheKeptState ("a visibility and a mix change");
            DeleteClipsAction (state, track, juce::StringArray (take)).perform();
            savesTheKeptState ("a clip deleted");

            // The host restoring a state of this build is what the saves hold then.
            const auto ours = stateOfThisBuild();
            ASSERT_FALSE (ours.isEmpty());
            p.setStateInformation (ours.getData(), (int) ours.getSize());
            EXPECT_FALSE (p.holdsStateOfNewerVersion()) << "a state of this build restored after it";
            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            EXPECT_FALSE (saved == stored);
            p.setPlayHead (nullptr);
        }
}

// A host that makes the window and deletes it several times before it keeps one (Ardour does so four times as it
// loads a session) showed only the capture instructions: the box that said the project was of a newer version was
// dismissed in the window kept before it ever showed, and the first click on Capture Audio then recorded a take
// that replaced the project at the next save.
TEST (CorvelEditor, AWindowKeptAfterOthersWereMadeAndDeletedSaysTheProjectIsOfANewerVersionAndRefusesChanges)
{
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    const auto stored = newerState ("state-chunk-stream-version-8-of-a-newer-build.bin", 0, 0);
    testsupport::ScopedConfigHome home;
    CorvelPluginProcessor p;
    p.prepareToPlay (rate, blockSize);
    p.setStateInformation (stored.getData(), (int) stored.getSize());
    ASSERT_TRUE (p.holdsStateOfNewerVersion());

    const auto windowOnScreen = [&p]
    {
        std::unique_ptr<juce::AudioProcessorEditor> window (p.createEditor());
        window->addToDesktop (0);
        window->setTopLeftPosition (20, 20);
        window->setVisible (true);
        return window;
    };
    for (int made = 0; made < 3; ++made)
    {
        auto deletedSoon = windowOnScreen();
        testsupport::pumpWindows (20);
    }
    auto editor = windowOnScreen();
    auto& view = viewOf (*dynamic_cast<CorvelEditor*> (editor.get()));
    auto& overlay = view.getWorkspace().getCaptureOverlay();
    const auto saysSo = [&overlay]
    { return overlay.isShowing() && overlay.getHeadline() == CorvelNonAraEditorView::newerVersionTitle; };
    ASSERT_TRUE (testsupport::pumpWindowsUntil (saysSo));
    for (int turn = 0; turn < 20; ++turn)
    {
        testsupport::pumpWindows (20);
        ASSERT_TRUE (saysSo()) << "the notice stays";
    }
    EXPECT_FALSE (view.getWorkspace().isEnabled()) << "the track's header and row take no change";
    EXPECT_FALSE (view.getNoteEditor().isEnabled());

    // Capture Audio refuses and says why.
    clickCapture (view);
    EXPECT_FALSE (p.getCaptureRenderer()->isCapturing());
    ASSERT_NE (view.getCaptureProblemBox(), nullptr);
    EXPECT_EQ (view.getCaptureProblemMessage(), CorvelEditorViewBase::newerVersionRefusal);
    view.getCaptureProblemBox()->exitModalState (1);
    testsupport::pumpWindows (20);
    EXPECT_TRUE (saysSo());
    EXPECT_TRUE (captureFiles (*dynamic_cast<NonAraGlobalState*> (p.getNonAraGlobalState())).isEmpty());

    // So does another algorithm.
    auto& model = dynamic_cast<NonAraGlobalState*> (p.getNonAraGlobalState())->getPitchModel();
    const auto group = model.IndexOfGroup (view.getEditingTrack());
    ASSERT_GE (group, 0);
    const auto algorithm = model.GetGroupString (group, IDs::PitchAlgoName);
    view.changeAlgo (algorithm + " other");
    ASSERT_NE (view.getRefusalBox(), nullptr);
    EXPECT_EQ (view.getRefusalBox()->getName(), CorvelEditorViewBase::newerVersionTitle);
    EXPECT_EQ (model.GetGroupString (group, IDs::PitchAlgoName), algorithm);
    view.getRefusalBox()->exitModalState (1);
    testsupport::pumpWindows (20);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    EXPECT_TRUE (saved == stored);

    // A state of this build restored with the window open takes the notice away.
    const auto ours = stateOfThisBuild();
    p.setStateInformation (ours.getData(), (int) ours.getSize());
    testsupport::pumpWindows (20);
    EXPECT_NE (overlay.getHeadline(), CorvelNonAraEditorView::newerVersionTitle);
    EXPECT_TRUE (view.getWorkspace().isEnabled());
}

namespace
{
/** What a capture-mode window shows of its project: the take edited (and to edit), the clip row, the note layers of
    the named takes, the history, the toolbar's Undo and Redo, the notice and whether the notes take a press. */
juce::StringArray windowShows (CorvelNonAraEditorView& view, const juce::StringArray& takes)
{
    testsupport::dispatchPendingMessages();
    auto& notes = view.getNoteEditor();
    juce::StringArray shown { "edited " + notes.GetEditedClipName(), "to edit " + notes.GetClipToEdit() };
    juce::StringArray row;
    if (auto* clips = view.getWorkspace().getTrackView (view.getEditingTrack()))
        for (auto& clip : clips->getClips())
            row.add (clip->getClipName());
    shown.add ("row " + row.joinIntoString (" "));
    for (const auto& take : takes)
        shown.add (take + (notes.FindLayer (view.getEditingTrack() + "|" + take + ":midi") != nullptr ? " drawn" : " not drawn"));
    auto& history = view.getUndoManager();
    shown.add (juce::String ("history ") + (history.canUndo() ? "undo " : "") + (history.canRedo() ? "redo" : ""));
    for (const auto id : { CorvelToolbarFactory::undoItem, CorvelToolbarFactory::redoItem })
        if (auto* button = view.getToolbar().getItemComponent (id))
            shown.add (juce::String (id == CorvelToolbarFactory::undoItem ? "Undo " : "Redo ") + (button->isEnabled() ? "lit" : "grey"));
    shown.add ("notice " + view.getWorkspace().getCaptureOverlay().getHeadline());
    shown.add (juce::String ("notes ") + (notes.isEnabled() ? "enabled" : "disabled"));
    return shown;
}
} // namespace

// With the window open, a host restore of a newer version's state left the note editor on the previous project's take:
// its notes drawn dimmed behind the notice, Undo lit with the old history, Ctrl+Z and the note commands acting on the
// old notes, each telling the host the project changed. The window shows what one opened after that restore shows: no
// take, no history, and nothing it is asked to do tells the host anything.
TEST (CorvelEditor, ANewerVersionsStateRestoredIntoAnOpenWindowLeavesNoTakeNoHistoryAndTellsTheHostNothing)
{
    CaptureSetup s;
    TwoTakes t (s);
    const juce::StringArray takes ("first.wav", "retake.wav");
    t.notes.SelectLayerForSource ("first.wav");
    ASSERT_TRUE (deleteFirstNoteByKey (t.notes));
    t.clickRow (2.5, 0.75f);
    ASSERT_EQ (t.notes.GetEditedClipName(), "retake.wav");
    t.view.getUndoManager().beginNewTransaction();
    t.row().getClips()[0]->setSelected (true);
    t.row().getClips()[1]->setSelected (false);
    t.row().deleteSelectedClips();
    testsupport::dispatchPendingMessages();
    ASSERT_EQ (t.view.getUndoManager().getUndoDescription(), "Delete Clip");
    t.notes.GetActiveLayer()->selectAll();

    const auto stored = newerState ("state-chunk-stream-version-8-of-a-newer-build.bin", 0, 0);
    s.p.setStateInformation (stored.getData(), (int) stored.getSize());
    ASSERT_TRUE (s.p.holdsStateOfNewerVersion());
    const auto shown = windowShows (t.view, takes);

    // The keys and commands of the old project change nothing and tell the host nothing.
    DirtyCounter told (s.p);
    for (const auto id : { (juce::CommandID) Std::undo, (juce::CommandID) Std::redo, NoteEditor::legatoCommand,
                           (juce::CommandID) Std::selectAll, (juce::CommandID) Std::del })
        t.command (id);
    EXPECT_TRUE (s.editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    s.editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0));
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (told.count, 0) << "the host was told of a change";
    EXPECT_EQ (windowShows (t.view, takes), shown);
    juce::MemoryBlock saved;
    s.p.getStateInformation (saved);
    EXPECT_TRUE (saved == stored);

    s.editor.reset();
    s.editor.reset (s.p.createEditor());
    EXPECT_EQ (windowShows (s.view(), takes).joinIntoString ("; "), shown.joinIntoString ("; "))
        << "as a window opened after the restore";
    EXPECT_TRUE (shown.contains ("history ")) << shown.joinIntoString ("; ");
}

// A capture running when the host restored a newer version's state went on showing "Audio Capture In Progress"; at
// its stop the take joined a model no save writes, and nothing said so. The restore ends the capture, and the window
// says that the take is not in the project and where its file is.
TEST (CorvelEditor, ACaptureRunningWhenANewerVersionsStateIsRestoredEndsAndTheWindowSaysWhereItsFileIs)
{
    CaptureSetup s;
    auto& view = s.view();
    auto* renderer = s.p.getCaptureRenderer();
    clickCapture (view);
    ASSERT_TRUE (renderer->isCapturing());
    playTone (s.p, s.head, 1.0, 1.0);

    const auto stored = newerState ("state-chunk-stream-version-8-of-a-newer-build.bin", 0, 0);
    s.p.setStateInformation (stored.getData(), (int) stored.getSize());
    ASSERT_FALSE (renderer->isCapturing()) << "the capture ends at the restore";
    finishStoppedCaptures (s.p);
    auto& overlay = view.getWorkspace().getCaptureOverlay();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view.getCaptureProblemBox() != nullptr && ! overlay.isCapturing(); }));

    const auto files = captureFiles (s.state());
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (view.getCaptureProblemBox()->getName(), NonAraGlobalState::takeNotInProjectTitle);
    EXPECT_TRUE (view.getCaptureProblemMessage().contains (files[0].getFullPathName())) << view.getCaptureProblemMessage();
    auto* capture = view.getToolbar().getItemComponent (CorvelToolbarFactory::captureItem);
    ASSERT_NE (capture, nullptr);
    EXPECT_FALSE (capture->getToggleState());
    EXPECT_EQ (overlay.getHeadline(), CorvelNonAraEditorView::newerVersionTitle);
    juce::MemoryBlock saved;
    s.p.getStateInformation (saved);
    EXPECT_TRUE (saved == stored);
    view.getCaptureProblemBox()->exitModalState (1);
    testsupport::dispatchPendingMessages();
}

// A host restore of a newer version's state while a capture ran left the previous takes' notes and clip row drawn under
// the notice, after the take's report and in a window closed and opened again. Whatever runs at the restore, the
// window shows nothing of the previous project: what a window opened after it shows.
TEST (CorvelEditor, ANewerVersionsStateRestoredWhileACaptureRunsLeavesNothingOfThePreviousProjectInTheWindow)
{
    CaptureSetup s;
    TwoTakes t (s);
    const juce::StringArray takes ("first.wav", "retake.wav");
    clickCapture (t.view);
    ASSERT_TRUE (s.p.getCaptureRenderer()->isCapturing());
    playTone (s.p, s.head, 5.0, 1.0);

    const auto stored = newerState ("state-chunk-stream-version-8-of-a-newer-build.bin", 0, 0);
    s.p.setStateInformation (stored.getData(), (int) stored.getSize());
    ASSERT_TRUE (s.p.holdsStateOfNewerVersion());
    finishStoppedCaptures (s.p);
    auto& overlay = t.view.getWorkspace().getCaptureOverlay();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return t.view.getCaptureProblemBox() != nullptr && ! overlay.isCapturing(); }));
    t.view.getCaptureProblemBox()->exitModalState (1);
    const auto shown = windowShows (t.view, takes);
    for (const auto& take : takes)
    {
        EXPECT_TRUE (shown.contains (take + " not drawn")) << shown.joinIntoString ("; ");
        EXPECT_FALSE (shown[2].contains (take)) << shown[2];
    }
    EXPECT_TRUE (shown.contains (juce::String ("notice ") + CorvelNonAraEditorView::newerVersionTitle)) << shown.joinIntoString ("; ");

    s.editor.reset();
    s.editor.reset (s.p.createEditor());
    EXPECT_EQ (windowShows (s.view(), takes).joinIntoString ("; "), shown.joinIntoString ("; "))
        << "as a window opened after the restore";
}

// A take chosen while the track's MIDI is hidden (a click in the clip row, or a take just captured) is not edited
// while hidden: Select All and Delete change nothing the window does not show; once the MIDI shows again, the chosen
// take is the edited one, not the oldest.
TEST (CorvelEditor, ATakeChosenWhileTheTracksMidiIsHiddenIsEditedOnlyOnceItShows)
{
    struct Case
    {
        const char* what;
        std::function<void (TwoTakes&)> choose;
        const char* edited;
    };
    const Case cases[] = {
        { "a click on the retake in the clip row", [] (TwoTakes& t) { t.clickRow (2.5, 0.75f); }, "retake.wav" },
        { "a take just captured", [] (TwoTakes& t)
          {
              t.state.addLayerResults ("third.wav", t.track, notesOfAClip (1.0), 1);
              t.state.addClip (t.track, "third.wav", 3.0, 1.0);
              testsupport::dispatchPendingMessages();
              t.view.getWorkspace().setEditingTrack (t.track, "third.wav"); // as a finished capture does
          }, "third.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CaptureSetup s;
        TwoTakes t (s);
        t.model.SetLayerVisible (t.group, 2, false); // the track header's MIDI button
        testsupport::dispatchPendingMessages();
        ASSERT_EQ (t.notes.GetActiveLayer(), nullptr);
        c.choose (t);
        EXPECT_EQ (t.notes.GetActiveLayer(), nullptr) << "a hidden take is not edited";
        std::map<juce::String, size_t> counts;
        for (const auto& key : t.takes())
            counts[key] = t.model.GetLayerResults (key)->notes->notes.size();
        t.command (Std::selectAll);
        t.command (Std::del);
        for (const auto& key : t.takes())
            EXPECT_EQ (t.model.GetLayerResults (key)->notes->notes.size(), counts[key]) << key;

        t.model.SetLayerVisible (t.group, 2, true);
        testsupport::dispatchPendingMessages();
        EXPECT_EQ (t.notes.GetEditedClipName(), juce::String (c.edited));
    }
}

namespace
{
/** TwoTakes with a third take, third.wav (3 s to 4 s), the newest: the clip keys in name order are the take order. */
struct ThreeTakes : TwoTakes
{
    explicit ThreeTakes (CaptureSetup& s) : TwoTakes (s)
    {
        state.addLayerResults ("third.wav", track, notesOfAClip (1.0), 1);
        state.addClip (track, "third.wav", 3.0, 1.0);
        testsupport::dispatchPendingMessages();
        dismissMissingFileBox();
    }

    void showMidi (bool show)
    {
        model.SetLayerVisible (group, 2, show); // the track header's MIDI button
        testsupport::dispatchPendingMessages();
    }

    /** Selects the named clips in the clip row and deletes them, as its menu's "Delete Clip(s)" does. */
    void deleteClips (const juce::StringArray& names)
    {
        for (auto& clip : row().getClips())
            clip->setSelected (names.contains (clip->getClipName()));
        row().deleteSelectedClips();
        testsupport::dispatchPendingMessages();
    }
};

/** The take a window edits: the one it would edit once the MIDI shows, when it is hidden. */
juce::String takeToEdit (CorvelNonAraEditorView& view)
{
    return view.getNoteEditor().GetClipToEdit();
}

/** The take a fresh instance's window is to edit once a saved state is restored, and the one it edits once the
    track's MIDI shows. */
juce::StringArray takesEditedInAFreshInstance (const juce::MemoryBlock& saved)
{
    CorvelPluginProcessor q;
    q.prepareToPlay (rate, blockSize);
    q.setStateInformation (saved.getData(), (int) saved.getSize());
    std::unique_ptr<juce::AudioProcessorEditor> editor (q.createEditor());
    testsupport::dispatchPendingMessages();
    auto& view = viewOf (*dynamic_cast<CorvelEditor*> (editor.get()));
    juce::StringArray taken { takeToEdit (view) };
    auto& model = dynamic_cast<NonAraGlobalState*> (q.getNonAraGlobalState())->pitchModel;
    model.SetLayerVisible (model.IndexOfGroup (view.getEditingTrack()), 2, true);
    testsupport::dispatchPendingMessages();
    taken.add (view.getNoteEditor().GetEditedClipName());
    return taken;
}
} // namespace

// Edit retake.wav (neither the newest take nor the first clip key), hide the track's MIDI: shown again, the first clip
// key was edited; a save or a window close meanwhile dropped the edited take, and the project or window reopened on
// the newest take.
TEST (CorvelEditor, TheEditedTakeOutlastsTheMidiHiddenThroughASaveAWindowCloseAndShowingItAgain)
{
    struct Case
    {
        const char* what;
        std::function<juce::StringArray (CaptureSetup&, ThreeTakes&)> afterwards;   ///< the take to edit, the edited one
    };
    const Case cases[] = {
        { "shown again", [] (CaptureSetup&, ThreeTakes& t)
          {
              t.showMidi (true);
              juce::ApplicationCommandInfo undo (Std::undo);
              t.view.getCommandInfo (Std::undo, undo);
              EXPECT_EQ (undo.flags & juce::ApplicationCommandInfo::isDisabled, 0) << "Undo is back";
              return juce::StringArray (takeToEdit (t.view), t.notes.GetEditedClipName());
          } },
        { "saved, reopened in a fresh instance", [] (CaptureSetup& s, ThreeTakes&)
          {
              juce::MemoryBlock saved;
              s.p.getStateInformation (saved);
              return takesEditedInAFreshInstance (saved);
          } },
        { "the window closed and opened again", [] (CaptureSetup& s, ThreeTakes&)
          {
              s.editor.reset();
              s.editor.reset (s.p.createEditor());
              testsupport::dispatchPendingMessages();
              auto& view = s.view();
              juce::StringArray taken { takeToEdit (view) };
              auto& model = s.state().pitchModel;
              model.SetLayerVisible (model.IndexOfGroup (view.getEditingTrack()), 2, true);
              testsupport::dispatchPendingMessages();
              taken.add (view.getNoteEditor().GetEditedClipName());
              return taken;
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CaptureSetup s;
        ThreeTakes t (s);
        ASSERT_EQ (t.takes().back(), t.track + "|third.wav");
        t.notes.SelectLayerForSource ("retake.wav");   // as a click on it in the clip row
        ASSERT_EQ (t.notes.GetEditedClipName(), "retake.wav");
        ASSERT_TRUE (deleteFirstNoteByKey (t.notes));
        const auto notes = t.model.GetLayerResults (t.track + "|retake.wav")->notes;
        const auto left = notes->notes.size();
        t.showMidi (false);
        ASSERT_EQ (t.notes.GetActiveLayer(), nullptr);

        // The toolbar's Undo and Ctrl+Z would change notes nobody sees: they wait until the MIDI shows.
        juce::ApplicationCommandInfo undo (Std::undo);
        t.view.getCommandInfo (Std::undo, undo);
        EXPECT_NE (undo.flags & juce::ApplicationCommandInfo::isDisabled, 0) << "Undo is shown disabled";
        auto* undoButton = t.view.getToolbar().getItemComponent (CorvelToolbarFactory::undoItem);
        ASSERT_NE (undoButton, nullptr);
        EXPECT_FALSE (undoButton->isEnabled()) << "the toolbar's Undo";
        EXPECT_TRUE (s.editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
        testsupport::dispatchPendingMessages();
        EXPECT_EQ (notes->notes.size(), left) << "Ctrl+Z";
        EXPECT_EQ (c.afterwards (s, t).joinIntoString (", "), "retake.wav, retake.wav");
    }
}

// The track's MIDI hidden, the clip row's selection went to another take than the one chosen: the takes are hidden one
// by one and the selection followed each take edited in between. Hidden and shown again, the row keeps the take chosen
// selected, and it is the edited one once the MIDI shows.
TEST (CorvelEditor, HidingAndShowingTheTracksMidiKeepsTheClipRowOnTheTakeChosen)
{
    struct Case
    {
        const char* take;
        double at;
        float lane;
    };
    const Case cases[] = { { "first.wav", 0.5, 0.25f }, { "retake.wav", 2.5, 0.75f }, { "third.wav", 3.5, 0.25f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.take);
        CaptureSetup s;
        ThreeTakes t (s);
        t.clickRow (c.at, c.lane);
        ASSERT_EQ (t.notes.GetEditedClipName(), c.take);
        ASSERT_EQ (t.selectedRowClips(), juce::StringArray (c.take));

        t.showMidi (false);
        EXPECT_EQ (t.selectedRowClips(), juce::StringArray (c.take)) << "hidden";
        EXPECT_EQ (takeToEdit (t.view), juce::String (c.take));
        t.showMidi (true);
        EXPECT_EQ (t.selectedRowClips(), juce::StringArray (c.take)) << "shown again";
        EXPECT_EQ (t.notes.GetEditedClipName(), c.take);
        for (auto& clip : t.row().getClips())
            EXPECT_EQ (clip->isEdited(), clip->getClipName() == c.take) << clip->getClipName();
    }
}

// With no take left on the track the toolbar's Undo followed the MIDI switch wrongly: the only take deleted and the
// MIDI hidden, Undo stayed lit and did nothing; every take deleted with the MIDI hidden and the MIDI shown again, Undo
// stayed grey while Ctrl+Z worked.
TEST (CorvelEditor, WithNoTakeLeftTheToolbarsUndoFollowsTheMidiSwitch)
{
    for (const bool hiddenBeforeTheDelete : { false, true })
    {
        SCOPED_TRACE (hiddenBeforeTheDelete ? "deleted with the MIDI hidden" : "deleted with the MIDI shown");
        CaptureSetup s;
        ThreeTakes t (s);
        auto* undoButton = t.view.getToolbar().getItemComponent (CorvelToolbarFactory::undoItem);
        ASSERT_NE (undoButton, nullptr);
        const auto undoLit = [undoButton]
        {
            testsupport::dispatchPendingMessages();
            return undoButton->isEnabled();
        };
        bool shown = ! hiddenBeforeTheDelete;
        t.showMidi (shown);
        t.deleteClips ({ "first.wav", "retake.wav", "third.wav" });
        ASSERT_TRUE (t.takes().empty());
        ASSERT_TRUE (t.view.getUndoManager().canUndo());
        EXPECT_EQ (undoLit(), shown);
        for (int turn = 0; turn < 2; ++turn)
        {
            shown = ! shown;
            t.showMidi (shown);
            EXPECT_EQ (undoLit(), shown) << (shown ? "the MIDI shown" : "the MIDI hidden");
        }
    }
}

// After Delete Clip(s) of the edited take the window edited nothing (the other takes in the other clip's shade, the
// tools greyed) until a note was clicked, while the saved state named the newest take. The newest of the takes left is
// the edited one, in the window and in the state.
TEST (CorvelEditor, AfterTheEditedTakeIsDeletedTheNewestTakeLeftIsEditedAsTheStateNamesIt)
{
    struct Case
    {
        const char* edited;
        juce::StringArray deleted;
        bool midiHidden;
        const char* newest;   ///< of the takes left
    };
    const Case cases[] = {
        { "retake.wav", { "retake.wav" }, false, "third.wav" },
        { "third.wav", { "third.wav" }, false, "retake.wav" },
        { "first.wav", { "first.wav", "third.wav" }, false, "retake.wav" },
        { "retake.wav", { "retake.wav" }, true, "third.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.edited) + " edited, " + c.deleted.joinIntoString (", ") + " deleted"
                      + (c.midiHidden ? ", the MIDI hidden" : ""));
        CaptureSetup s;
        ThreeTakes t (s);
        t.notes.SelectLayerForSource (c.edited);
        ASSERT_EQ (t.notes.GetEditedClipName(), juce::String (c.edited));
        if (c.midiHidden)
            t.showMidi (false);
        t.deleteClips (c.deleted);
        ASSERT_EQ (t.takes().back(), t.track + "|" + c.newest);
        EXPECT_EQ (takeToEdit (t.view), juce::String (c.newest));
        if (! c.midiHidden)
        {
            EXPECT_EQ (t.notes.GetEditedClipName(), juce::String (c.newest));
            EXPECT_TRUE (isCommandActive (t.notes, NoteEditor::splitToolCommand)) << "the tools edit it";
        }
        juce::MemoryBlock saved;
        s.p.getStateInformation (saved);
        EXPECT_EQ (takesEditedInAFreshInstance (saved).joinIntoString (", "), juce::String (c.newest) + ", " + c.newest);
    }
}

// A take recorded just before a note of an older take was pressed, whose notes came in while the note was dragged,
// never became the edited take after the release (the press made the older take the edited one and the new take was
// forgotten), though it did when the dragged take was the edited one. A new take is the edited one from the release,
// whether it was recorded before the press or during the drag, and its notes came in before the release or after it.
TEST (CorvelEditor, ATakeThatLandsWhileAnOlderTakesNoteIsDraggedIsEditedFromTheRelease)
{
    for (const bool recordedBeforePress : { true, false })
        for (const bool notesBeforeRelease : { true, false })
            for (const bool recorded : { false, true })
            {
                SCOPED_TRACE (juce::String (recordedBeforePress ? "taken before the press" : "taken during the drag")
                              + (notesBeforeRelease ? ", notes in before the release" : ", notes in after the release")
                              + (recorded ? ", recorded" : ""));
                CaptureSetup s;
                TwoTakes t (s);
                auto& editor = t.notes;
                editor.SetViewRect ({ 0.0, 9.0 * (108 - 72), 100.0, 9.0 * 20 });
                editor.SelectLayerForSource ("retake.wav");   // the newest take, edited
                ASSERT_EQ (editor.GetEditedClipName(), "retake.wav");

                juce::String landed = "fourth.wav";
                const auto take = [&]
                {
                    if (recorded)
                    {
                        t.view.setCapturing (true);
                        playTone (s.p, s.head, 5.0, 1.0);
                        t.view.setCapturing (false);
                        finishStoppedCaptures (s.p);
                        ASSERT_EQ (t.takes().size(), 3u);
                        landed = t.takes().back().fromFirstOccurrenceOf ("|", false, false);
                    }
                    else
                    {
                        t.state.addClip (t.track, landed, 5.0, 1.0);
                        t.view.getWorkspace().setEditingTrack (t.track, landed); // as a finished capture does
                    }
                    testsupport::dispatchPendingMessages();
                };
                const auto notesIn = [&]
                {
                    t.state.addLayerResults (landed, t.track, notesOfAClip (1.0), 1);
                    testsupport::dispatchPendingMessages();
                };

                // first.wav's C4 (0.1 s to 0.6 s) dragged with Shift.
                const auto at = [&editor] (double seconds)
                { return juce::Point<float> (editor.TimeToX (seconds), (float) editor.UnitToY (9.0 * (108 - 60) + 4.5)); };
                const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
                const auto event = [&] (double seconds) { return uitest::mouseEventAt (editor, at (seconds), mods, at (0.35)); };
                if (recordedBeforePress)
                    take();
                editor.mouseDown (event (0.35));
                editor.mouseDrag (event (0.3));
                ASSERT_TRUE (editor.IsNoteGestureRunning());
                EXPECT_EQ (editor.GetEditedClipName(), "first.wav") << "the press edits the take pressed";
                if (! recordedBeforePress)
                    take();
                if (notesBeforeRelease)
                    notesIn();
                editor.mouseDrag (event (0.25));
                EXPECT_EQ (editor.GetEditedClipName(), "first.wav") << "not under the held button";
                editor.mouseUp (event (0.25));
                if (! notesBeforeRelease)
                    notesIn();
                t.dismissMissingFileBox();
                EXPECT_EQ (editor.GetEditedClipName(), landed);
            }
}

// A single Delete told the host twice (the edited mark and the history), and a sensitivity that changed no shown
// note did not tell it at all, though the value is saved.
TEST (CorvelEditor, EveryChangeTheSavedStateHoldsTellsTheHostOnce)
{
    CaptureSetup s;
    TakeToReanalyse take (s, "first.wav");
    take.dismissMissingFileBox();
    ASSERT_FALSE (take.model.GetNotesEdited (take.group));

    const auto toldBy = [&s] (const std::function<void()>& change)
    {
        DirtyCounter dirty (s.p);
        change();
        testsupport::dispatchPendingMessages();
        return dirty.count;
    };
    EXPECT_EQ (toldBy ([&] { EXPECT_TRUE (deleteFirstNoteByKey (take.notes)); }), 1) << "the first Delete";
    EXPECT_EQ (toldBy ([&] { EXPECT_TRUE (deleteFirstNoteByKey (take.notes)); }), 1) << "a later Delete";
    for (const auto* step : { "undo", "undo back to the start of the history" })
        EXPECT_EQ (toldBy ([&] { take.view.perform (juce::ApplicationCommandTarget::InvocationInfo (Std::undo)); }), 1)
            << step;
    ASSERT_FALSE (take.model.GetNotesEdited (take.group));
    EXPECT_EQ (toldBy ([&] { take.view.perform (juce::ApplicationCommandTarget::InvocationInfo (Std::redo)); }), 1)
        << "redo";

    // No note lies near the threshold's range's ends: the shown notes stay as they are.
    const auto notesBefore = shownNotes (take.notes);
    const float threshold = take.model.GetNoteStart (take.group);
    EXPECT_EQ (toldBy ([&] { take.model.SetNoteStart (take.group, threshold + 0.01f, true); }), 1) << "the sensitivity";
    EXPECT_EQ (shownNotes (take.notes), notesBefore);
    EXPECT_EQ (toldBy ([] {}), 0) << "nothing changed";
}

// The host hears of a change one turn of the message loop after it: a window closed within that turn must still
// tell it, or the project is not marked modified and the host may close it without asking to save the edit. A later
// edit was heard only through the history's change message, which a window closed in the same turn (or during a
// drag, which commits as the window goes) never got: the host was told nothing.
TEST (CorvelEditor, AnEditMadeJustBeforeTheWindowClosesStillTellsTheHost)
{
    using Edit = std::function<void (TakeToReanalyse&)>;
    // A drag of the notes' second one (0.6-1.2 s, C4+4) by a fifth of a second; released unless told not to.
    const auto dragSecondNote = [] (TakeToReanalyse& t, bool release)
    {
        auto& editor = t.notes;
        editor.SetViewRect ({ 0.0, 9.0 * (108 - 72), 4.0, 9.0 * 20 });
        const juce::Point<float> from (editor.TimeToX (0.9), (float) editor.UnitToY (9.0 * (108 - 64) + 4.5));
        uitest::dragWithoutSnap (editor, from, { editor.TimeToX (1.1), from.y }, release);
    };
    struct Case
    {
        const char* what;
        bool editedBefore;
        Edit edit;
    };
    const Case cases[] = {
        { "the first Delete", false, [] (TakeToReanalyse& t) { ASSERT_TRUE (deleteFirstNoteByKey (t.notes)); } },
        { "a later Delete", true, [] (TakeToReanalyse& t) { ASSERT_TRUE (deleteFirstNoteByKey (t.notes)); } },
        { "a later drag released", true, [&] (TakeToReanalyse& t) { dragSecondNote (t, true); } },
        { "a later drag still running", true, [&] (TakeToReanalyse& t) { dragSecondNote (t, false); } },
        { "the first drag still running", false, [&] (TakeToReanalyse& t) { dragSecondNote (t, false); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CaptureSetup s;
        TakeToReanalyse take (s, "first.wav");
        take.dismissMissingFileBox();
        if (c.editedBefore)
        {
            // An edit of the note the later ones leave alone (the third), heard by the host, which saves.
            DirtyCounter heard (s.p);
            auto* layer = take.notes.GetActiveLayer();
            ASSERT_NE (layer, nullptr);
            layer->selectOnly (layer->getNotes()->notes.back().get());
            ASSERT_TRUE (take.notes.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
            testsupport::dispatchPendingMessages();
            ASSERT_EQ (heard.count, 1);
        }
        juce::MemoryBlock saved, savedAfter;
        s.p.getStateInformation (saved);

        DirtyCounter dirty (s.p);
        c.edit (take);
        ASSERT_EQ (dirty.count, 0) << "told one turn later";
        s.editor.reset();
        testsupport::dispatchPendingMessages();
        EXPECT_EQ (dirty.count, 1);
        s.p.getStateInformation (savedAfter);
        EXPECT_NE (savedAfter, saved) << "the edit is in the state";
    }
}

TEST (CorvelEditor, AProjectSavedDuringTheFirstCaptureReopensWithItsBarsAndTheTakesKeyRange)
{
    // Regression: the transport of a capture reached the song model only when the capture was collected, so a
    // save during the first one held the take without bars; and the whole key axis the view showed without notes
    // was restored over the take's notes.
    CaptureSetup setup;
    setup.head.bpm = 90.0;
    setup.view().setCapturing (true);
    playTone (setup.p, setup.head, 1.0, 3.0);
    ASSERT_TRUE (testsupport::pumpUntil ([&]
    {
        const auto inProgress = setup.p.getCaptureRenderer()->getTakesInProgress();
        return inProgress.takes.size() == 1 && inProgress.transport.size() == 2;
    }));
    EXPECT_TRUE (setup.state().getSongModel().snapshots.empty()) << "the capture is not collected yet";
    juce::MemoryBlock saved;
    setup.p.getStateInformation (saved);
    const auto fileName = juce::File (setup.p.getCaptureRenderer()->getTakesInProgress().takes[0].filePath).getFileName();
    setup.view().setCapturing (false);
    finishStoppedCaptures (setup.p);

    // Fitted to notes 60..67 as the first notes of a take fit it.
    const juce::Range<double> fitted { 9.0 * (104 - 67), 9.0 * (113 - 60) };
    for (const bool notesBeforeTheWindow : { false, true })
    {
        SCOPED_TRACE (notesBeforeTheWindow ? "the notes arrive before the window opens" : "the window is open when the notes arrive");
        CorvelPluginProcessor q;
        q.prepareToPlay (rate, blockSize);
        q.setStateInformation (saved.getData(), (int) saved.getSize());
        auto& state = *dynamic_cast<NonAraGlobalState*> (q.getNonAraGlobalState());
        const auto track = q.getCaptureRenderer()->getEditingTrackKey();
        ASSERT_TRUE (state.getClip (track, fileName).has_value());

        // Bar 2 at 90 bpm in 4/4 begins at 2.667 s, beat 2 of it 0.667 s later.
        std::vector<BeatInfo> beats;
        state.getSongModel().GetBeats (0.0, 6.0, false, false, beats);
        const auto bar2 = std::find_if (beats.begin(), beats.end(), [] (const BeatInfo& b) { return b.bar == 2 && b.beat == 1; });
        ASSERT_NE (bar2, beats.end()) << "the ruler has no bars";
        EXPECT_NEAR (bar2->time, 8.0 / 3.0, 1e-6);
        EXPECT_NEAR ((bar2 + 1)->time - bar2->time, 2.0 / 3.0, 1e-6);

        // The reopened project analyses the take; its notes arrive.
        const auto notesArrive = [&] { state.addLayerResults (fileName, track, notesOfAClip (3.0), 2); testsupport::dispatchPendingMessages(); };
        if (notesBeforeTheWindow)
            notesArrive();
        std::unique_ptr<juce::AudioProcessorEditor> editor (q.createEditor());
        auto& view = viewOf (*dynamic_cast<CorvelEditor*> (editor.get()));
        if (! notesBeforeTheWindow)
            notesArrive();
        testsupport::dispatchPendingMessages();
        EXPECT_EQ (juce::Range<double> (view.getViewModel().getVisibleNoteStart(), view.getViewModel().getVisibleNoteEnd()), fitted);
    }
}
