/*
 * Runs the ARA editor view against a test host's document and checks how it picks, labels,
 * renames, saves and restores the editing track, and what it tells the host and play head. The
 * fixture builds the tracks in a host edit, and open() then puts a view on them. Tests act through
 * the view, the host or a note layer, then read back the view, its toolbar and workspace, or the
 * host's list of model updates. Change messages arrive through the message loop, so tests that
 * look for them dispatch pending messages first, and drain updates left from setup. State meant to
 * outlive a view sits in the fixture's UI tree, processor and document.
 */
#include "Editor/CorvelAraEditorView.h"
#include "Editor/CorvelEditor.h"
#include "Ara/CorvelAraModelObjects.h"
#include "Ara/CorvelAraTestFixture.h"
#include "Ara/TrackNames.h"
#include "Core/Identifiers.h"
#include "Core/PluginProcessor.h"
#include "Editor/AraEditorUiState.h"
#include "Editor/EditorUiState.h"
#include "Model/NoteEventList.h"
#include "NoteEditor/NoteLayer.h"
#include "NoteEditor/UiTestHelpers.h"
#include "Support/MessagePump.h"
#include "UI/CorvelToolbarComponent.h"
#include "UI/DefaultLookAndFeel.h"
#include "UI/ToolbarItems.h"

#include <functional>
#include <gtest/gtest.h>
#include <tuple>

using namespace araglue;

namespace
{
/** Host tracks "Vocals" (order 0) and "Bass" (order 1), each with one region, and an ARA view over them. */
struct ViewFixture
{
    /** audio names the persistent ids of each track's source and modification (default: the track names). */
    ViewFixture (std::vector<std::string> names = { "Vocals", "Bass" }, std::vector<std::string> audio = {})
    {
        // The persistent ids default to the names. Giving them separately lets a test reopen the
        // same audio under a renamed track, as the archive round trip does.
        if (audio.empty())
            audio = names;
        // The document is built inside one host edit. With no names the loop does nothing and only
        // the musical context exists.
        doc.host->edit ([&] {
            context = doc.host->createMusicalContext ({ "Song" });
            int order = 0;
            for (const auto& name : names)
            {
                // Indexed by the track's order, so a caller that passes audio ids must give at
                // least one for each name.
                const auto& id = audio[(size_t) order];
                auto* sequence = doc.host->createRegionSequence ({ name, order, context });
                // 96000 samples at 48000 Hz make a source of 2 seconds, the length the region
                // below plays in full.
                auto* source = doc.host->createAudioSource ({ id, "src-" + id, 96000, 48000.0, 1 });
                auto* modification = doc.host->createAudioModification (source, { id, "mod-" + id });
                // Regions start at 1 + order seconds and last 2: the first track plays from 1 to 3
                // s, the second from 2 to 4 s, so neighbouring tracks overlap in time.
                regions.push_back (doc.host->createPlaybackRegion (modification, { 0.0, 2.0, 1.0 + order, 2.0, sequence, context }));
                sequences.push_back (sequence);
                ++order;
            }
        });
        // Only the editor view role is asked for, which is what open() needs from the instance; no
        // playback or editor renderer takes part.
        instance = doc.host->createInstance (kEditorViewRole);
    }

    // The new view is constructed before the assignment frees an old one, so a test that reopens
    // resets `view` first. Otherwise two views would exist for a moment on the same UI tree and
    // instance.
    CorvelAraEditorView& open()
    {
        view = std::make_unique<CorvelAraEditorView> (ui, *doc.dc, *instance->getEditorView(), *lookAndFeel, processor);
        view->setBounds (0, 0, 1200, 700);
        return *view;
    }

    // The view holds references to the members declared above it, so it has to go while they still
    // exist. Keep it the last member for the same reason.
    ~ViewFixture() { view.reset(); }

    std::shared_ptr<CorvelLookAndFeel> lookAndFeel = DefaultLookAndFeel::getShared();
    aratest::CorvelAraDocument doc;
    CorvelPluginProcessor processor;
    ARAMusicalContext* context = nullptr;
    std::vector<ARARegionSequence*> sequences;
    std::vector<ARAPlaybackRegion*> regions;
    aratest::TestPlugInInstance* instance = nullptr;
    juce::ValueTree ui { "ui" };
    std::unique_ptr<CorvelAraEditorView> view;
};
} // namespace

TEST (CorvelAraEditorView, TrackLabelsAddTheTrackNumberOnlyWhereBaseNamesClashIgnoringCase)
{
    // The first two names differ only in case, so both get their number; "Bass" clashes with
    // nothing and stays plain.
    ViewFixture f ({ "Vocals", "vocals", "Bass" });
    auto& view = f.open();
    EXPECT_EQ (view.getVisibleTrackLabels(), juce::StringArray ({ "Vocals (track 1)", "vocals (track 2)", "Bass" }));
    // The suffix belongs to the label alone. The name stays bare, and it is the name that
    // setEditingTrack takes.
    EXPECT_EQ (view.getVisibleTrackNames()[0], "Vocals");

    // The toolbar's track chooser lists the labels, then "<None>", with the editing track chosen.
    const auto chooserTexts = [&]
    {
        // The item is looked up on each call, so the texts are those of the toolbar as it stands
        // now. If the item is missing the list stays empty and the comparison fails instead of
        // crashing.
        auto* selector = dynamic_cast<TrackSelectorToolbarItem*> (view.getToolbar().getItemComponent (TrackSelectorToolbarItem::itemId));
        juce::StringArray texts;
        if (selector != nullptr)
            for (int i = 0; i < selector->comboBox.getNumItems(); ++i)
                texts.add (selector->comboBox.getItemText (i));
        // The chosen text is appended to the entries so that one string comparison covers both the
        // list and the choice.
        if (selector != nullptr)
            texts.add ("chosen: " + selector->comboBox.getText());
        return texts;
    };
    EXPECT_EQ (chooserTexts().joinIntoString (", "), "Vocals (track 1), vocals (track 2), Bass, <None>, chosen: <None>");
    view.setEditingTrack ("Vocals");
    EXPECT_EQ (chooserTexts().joinIntoString (", "), "Vocals (track 1), vocals (track 2), Bass, <None>, chosen: Vocals (track 1)");

    // Hiding "vocals" removes the clash, so "Vocals (track 1)" must fall back to "Vocals" in the
    // labels and in the chooser, with no further call on the view.
    f.doc.host->hideRegionSequences (f.instance->getEditorView(), { f.sequences[1] });
    EXPECT_EQ (view.getVisibleTrackLabels(), juce::StringArray ({ "Vocals", "Bass" }));
    EXPECT_EQ (chooserTexts().joinIntoString (", "), "Vocals, Bass, <None>, chosen: Vocals");
}

TEST (CorvelAraEditorView, TheEditingTrackIsAVisibleSequenceNamedWithoutBars)
{
    ViewFixture f;
    auto& view = f.open();

    struct Case { const char* requested; juce::String track; int sequence; };
    // A bar separates track from clip in layer keys such as "Vocals|take:midi", so "Vo|cals" loses
    // its bar and finds the first sequence. "Nobody" is kept as the name but matches no sequence,
    // which leaves the workspace without rows.
    const Case cases[] { { "Vo|cals", "Vocals", 0 }, { "Bass", "Bass", 1 }, { "Nobody", "Nobody", -1 }, { "", "", -1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.requested);
        view.setEditingTrack (c.requested);
        EXPECT_EQ (view.getEditingTrack(), c.track);
        EXPECT_EQ (view.getWorkspace().getEditingTrack(), c.track);
        EXPECT_EQ (view.getEditingRegionSequence(), c.sequence >= 0 ? f.sequences[(size_t) c.sequence] : nullptr);
        EXPECT_EQ (view.getWorkspace().getNumRows(), c.sequence >= 0 ? 1u : 0u);
    }

    // A hidden sequence is never the editing one.
    f.doc.host->hideRegionSequences (f.instance->getEditorView(), { f.sequences[1] });
    // Asking for a hidden track by its exact name must still give no region sequence.
    view.setEditingTrack ("Bass");
    EXPECT_EQ (view.getEditingRegionSequence(), nullptr);
}

TEST (CorvelAraEditorView, AHostSelectionChoosesTheSelectedTrackFirstThenTheTrackOfTheFirstRegion)
{
    // The indices point into the fixture's regions and sequences. In the second case region 1 is
    // on "Bass" and sequence 0 is "Vocals": the selected track wins over the region's track.
    struct Case { const char* label; std::vector<int> regions, sequences; juce::String track; };
    const Case cases[] {
        { "a region only", { 1 }, {}, "Bass" },
        { "a track and a region of another track", { 1 }, { 0 }, "Vocals" },
        { "nothing", {}, {}, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A new fixture for each case starts without an editing track, so the "nothing" case
        // cannot pass or fail on a track chosen by the case before it.
        ViewFixture f;
        auto& view = f.open();
        std::vector<ARAPlaybackRegion*> regions;
        std::vector<ARARegionSequence*> sequences;
        for (int i : c.regions) regions.push_back (f.regions[(size_t) i]);
        for (int i : c.sequences) sequences.push_back (f.sequences[(size_t) i]);
        // The return value says whether the selection led to a track; an empty selection returns
        // false and leaves the editing track empty.
        EXPECT_EQ (view.applyDawSelection (ARAViewSelection (regions, sequences, nullptr)), c.track.isNotEmpty());
        EXPECT_EQ (view.getEditingTrack(), c.track);
    }
}

TEST (CorvelAraEditorView, AnEditorThatIsNotActiveFollowsTheTimeRangeButKeepsItsTrack)
{
    ViewFixture f;
    auto& view = f.open();
    view.setEditingTrack ("Vocals");
    // Start and duration, not start and end: 2.0 and 3.0 select from 2 s to 5 s, which is what the
    // view model must report below.
    ContentTimeRange range { 2.0, 3.0 };
    // The selected region lies on "Bass" while "Vocals" is being edited, so a view that wrongly
    // followed the selection would change its track here.
    f.doc.host->select (f.instance->getEditorView(), { f.regions[1] }, {}, range);
    EXPECT_EQ (view.getEditingTrack(), "Vocals");
    EXPECT_FLOAT_EQ (view.getViewModel().getDawSelectionStart(), 2.0f);
    EXPECT_FLOAT_EQ (view.getViewModel().getDawSelectionEnd(), 5.0f);
    EXPECT_EQ (view.getMusicalContext(), f.context);
}

TEST (CorvelAraEditorView, AReopenedViewFindsItsRenamedTrackLoopAndViewRangesAgain)
{
    ViewFixture f;
    {
        auto& view = f.open();
        view.setEditingTrack ("Bass");
        view.getViewModel().setVisibleRange (1.5, 4.5);   // inside the row's 0-5 s
        f.processor.getPlayHeadState().SetLoopRange ({ 2.0f, 3.0f });
        view.saveUiState();
        // Closes the first view before open() builds the next one; the UI tree and the processor
        // stay in the fixture and carry the saved state across.
        f.view.reset();
    }
    // The saved label is the old name. After the rename below it matches no track, so the reopened
    // view has to find the sequence by its saved identity.
    EXPECT_EQ (f.ui[AraEditorUiState::Keys::editingTrackLabel].toString(), "Bass");

    // Starts from the sequence's current spec so that the update changes the name and leaves its
    // order and musical context as they were.
    auto spec = f.doc.host->getSpec (f.sequences[1]);
    spec.name = std::string ("Bass Guitar");
    f.doc.host->edit ([&] { f.doc.host->updateRegionSequence (f.sequences[1], spec); });
    // The processor outlives the view and would still hold the 2-3 s loop. Overwriting it makes
    // sure that the range checked at the end comes from the restore.
    f.processor.getPlayHeadState().SetLoopRange ({ 0.0f, 1.0f });

    auto& view = f.open();
    view.restoreUiState();
    EXPECT_EQ (view.getEditingTrack(), "Bass Guitar");
    EXPECT_EQ (view.getEditingRegionSequence(), f.sequences[1]);
    // An identity still pending would mean that the view was waiting for its track to turn up;
    // once the track is found nothing may be left here.
    EXPECT_EQ (view.getPendingSavedIdentity(), "");
    EXPECT_DOUBLE_EQ (view.getViewModel().getVisibleStart(), 1.5);
    EXPECT_DOUBLE_EQ (view.getViewModel().getVisibleEnd(), 4.5);
    EXPECT_EQ (f.processor.getPlayHeadState().loopRange(), juce::Range<float> (2.0f, 3.0f));
}

TEST (CorvelAraEditorView, RenamingAClipRekeysItsLayersAndReplacesOnesAlreadyUnderTheNewKey)
{
    ViewFixture f;
    auto& view = f.open();
    auto& editor = view.getNoteEditor();
    view.setEditingTrack ("Vocals");

    const auto layer = [] (const juce::String& key) { return std::make_shared<ViewableLayer> (key, 0xff3a7bd5u); };
    editor.AddLayer (layer ("Vocals|old:midi"));
    editor.AddLayer (layer ("Vocals|new:midi"));
    editor.AddLayer (layer ("Vocals|old:spec"));
    // The two ":midi" layers collide under the new key, while "old:spec" finds its new key free.
    // Both must leave the old key empty and a layer under the new one.
    CorvelAraEditorView::renameClipLayers (editor, "Vocals", "old", "new");
    EXPECT_EQ (editor.FindLayer ("Vocals|old:midi"), nullptr);
    EXPECT_EQ (editor.FindLayer ("Vocals|old:spec"), nullptr);
    EXPECT_NE (editor.FindLayer ("Vocals|new:midi"), nullptr);
    EXPECT_NE (editor.FindLayer ("Vocals|new:spec"), nullptr);
}

TEST (CorvelAraEditorView, TheWindowOfAProcessorBoundToADocumentShowsTheFirstTrack)
{
    ViewFixture f;
    auto processor = std::make_unique<CorvelPluginProcessor>();
    // The processor is bound with its renderer roles as well as the view role, and the editor
    // built from it must then show the ARA view.
    ASSERT_TRUE (f.doc.host->bind (*processor, kPlaybackRendererRole | kEditorRendererRole | kEditorViewRole));
    {
        CorvelEditor editor (*processor);
        auto* view = dynamic_cast<CorvelAraEditorView*> (editor.getView());
        ASSERT_NE (view, nullptr);
        // Nothing was selected or restored, so the window itself has to choose the first track.
        EXPECT_EQ (view->getEditingTrack(), "Vocals");
        EXPECT_NE (view->getWorkspace().findRow (f.sequences[0]), nullptr);
    }
    // The editor has closed with the block above, before the controller its view refers to is
    // destroyed. The bound processor is still alive at this point.
    f.doc.host->destroyDocumentController();
}

TEST (CorvelAraEditorView, EveryUndoAndRedoTellsTheHostTheNotesChangedEvenBackToTheStart)
{
    // Regression: undoing the first action of the history left the host with the undone notes.
    struct Step : juce::UndoableAction
    {
        // An UndoManager keeps an action only if perform() returns true, and clears its history
        // when undo() returns false, so both report success although they change nothing.
        bool perform() override { return true; }
        bool undo() override { return true; }
    };

    ViewFixture f;
    auto& view = f.open();
    view.setEditingTrack ("Vocals");
    auto& editor = view.getNoteEditor();
    // The key carries the identity of the first region's clip, which ties the active layer to the
    // region whose updates are looked for below.
    const auto key = "Vocals|" + f.doc.dc->getPositionalClipIdentity (f.regions[0]) + ":midi";
    auto layer = std::make_shared<CorvelNoteLayer> (key, 0xff3a7bd5u, nullptr, editor, editor.getSongModel(),
                                                    f.doc.dc->pitchModel, view.getUndoManager());
    layer->setNotes (std::make_shared<NoteEventList>());
    editor.AddLayer (layer);
    editor.ShowLayer (key);
    ASSERT_NE (editor.GetActiveLayer(), nullptr);

    // The undo manager reports changes by an asynchronous message, so pending messages are
    // dispatched before the host's updates are collected. Returns true if one of them names the
    // first region.
    const auto regionTold = [&f]
    {
        testsupport::dispatchPendingMessages();
        for (const auto& change : f.doc.host->notifyModelUpdates())
            if (change.object == f.regions[0])
                return true;
        return false;
    };
    // Throws away updates left from the setup; without this the first case could pass on one of
    // them.
    regionTold();

    auto& undo = view.getUndoManager();
    struct Case { const char* label; std::function<void()> act; };
    // The cases run in order on one history: the step is performed, undone back to the empty
    // start, then redone. Reordering them would leave undo or redo with nothing to do.
    const Case cases[] {
        { "perform", [&] { undo.beginNewTransaction(); undo.perform (new Step()); } },
        { "undo to the start", [&] { undo.undo(); } },
        { "redo", [&] { undo.redo(); } },
    };
    for (const auto& c : cases)
    {
        c.act();
        EXPECT_TRUE (regionTold()) << c.label;
    }
    // Drops the recorded steps while the view and its layer still exist.
    undo.clearUndoHistory();
}

TEST (CorvelAraEditorView, AReopenedProjectFindsItsRenamedTrackThroughTheArchiveRoundTrip)
{
    // The first session edits "Bass" and saves both the editor's UI state and the document archive.
    juce::ValueTree savedUi;
    std::vector<std::uint8_t> archive;
    {
        ViewFixture f;
        auto& view = f.open();
        view.setEditingTrack ("Bass");
        view.getViewModel().setVisibleRange (1.0, 3.5);
        f.processor.getPlayHeadState().SetLoopRange ({ 1.5f, 2.5f });
        view.saveUiState();
        // A ValueTree is a handle to shared data, so a deep copy is taken to keep the saved state
        // apart from the first session's tree.
        savedUi = f.ui.createCopy();
        const auto stored = f.doc.host->store();
        ASSERT_TRUE (stored.ok);
        archive = stored.bytes;
    }

    // The host reopens the project, the same audio on its tracks, with the track renamed; its identity comes
    // back from the archive.
    ViewFixture f ({ "Vocals", "Bass Guitar" }, { "Vocals", "Bass" });
    bool restored = false;
    // The restore runs inside a host edit, and its result is kept outside the lambda so that the
    // test can stop on a failure.
    f.doc.host->edit ([&] { restored = f.doc.host->restore (archive); });
    ASSERT_TRUE (restored);
    // Fills the fixture's own tree, the one open() hands to the view, before the view is opened
    // and restored.
    f.ui.copyPropertiesAndChildrenFrom (savedUi, nullptr);

    auto& view = f.open();
    view.restoreUiState();
    EXPECT_EQ (view.getEditingTrack(), "Bass Guitar");
    EXPECT_EQ (view.getEditingRegionSequence(), f.sequences[1]);
    // The sequence was created anew under another name, so an equal identity shows that it came
    // back from the archive and is what the saved UI state was matched on.
    EXPECT_EQ (dynamic_cast<CorvelAraRegionSequence*> (f.sequences[1])->identity,
               savedUi[AraEditorUiState::Keys::editingTrackIdentity].toString());
    EXPECT_DOUBLE_EQ (view.getViewModel().getVisibleStart(), 1.0);
    EXPECT_DOUBLE_EQ (view.getViewModel().getVisibleEnd(), 3.5);
    EXPECT_EQ (f.processor.getPlayHeadState().loopRange(), juce::Range<float> (1.5f, 2.5f));
}

namespace
{
// A missing item, or one that is not a button, reads as off.
bool toggleOf (CorvelAraEditorView& view, int itemId)
{
    auto* button = dynamic_cast<juce::Button*> (view.getToolbar().getItemComponent (itemId));
    return button != nullptr && button->getToggleState();
}

juce::String chosenTrack (CorvelAraEditorView& view)
{
    auto* selector = dynamic_cast<TrackSelectorToolbarItem*> (view.getToolbar().getItemComponent (TrackSelectorToolbarItem::itemId));
    return selector != nullptr ? selector->comboBox.getText() : juce::String();
}

/** Adds and shows a note layer under the key in the view's note editor. */
std::shared_ptr<CorvelNoteLayer> addLayer (CorvelAraEditorView& view, PitchModel& pitchModel, const juce::String& key)
{
    auto& editor = view.getNoteEditor();
    // The layer shares the view's undo manager, so edits made on it enter the history that the
    // view listens to.
    auto layer = std::make_shared<CorvelNoteLayer> (key, 0xff3a7bd5u, nullptr, editor, editor.getSongModel(), pitchModel,
                                                    view.getUndoManager());
    layer->setNotes (std::make_shared<NoteEventList>());
    layer->setTimelineRange (0.0, 60.0); // its clip's place on the timeline
    // Source and timeline ranges are equal, so times map one to one: a note at 1.5 s in the clip
    // is drawn at 1.5 s on the timeline.
    layer->setSourceRange (0.0, 60.0);
    editor.AddLayer (layer);
    // Showing goes by key, so the layer has to be added first. It becomes the active layer when
    // none is active yet; a later one does not take over from it.
    editor.ShowLayer (key);
    return layer;
}
} // namespace

TEST (CorvelAraEditorView, TheDawAndLoopTogglesShowTheFollowFlagAndTheHostLoop)
{
    // Regression: both toggles stayed off whatever the flag and the host's loop said.
    testsupport::ScopedConfigHome home;
    ViewFixture f;
    auto& playHead = f.processor.getPlayHeadState();
    // Feeds a host position with the loop flag into the play head and delivers the queued change
    // at once, so listeners have heard it when this returns.
    const auto hostLoops = [&playHead] (bool on)
    {
        juce::AudioPlayHead::PositionInfo position;
        position.setIsLooping (on);
        playHead.update (position, true);
        playHead.deliverQueuedChanges();
    };
    // The host already loops before the view opens, so the toggle must pick up the state it finds
    // and not only later changes.
    hostLoops (true);
    ASSERT_TRUE (playHead.isLooping());
    auto& view = f.open();
    using F = CorvelToolbarFactory;
    EXPECT_TRUE (toggleOf (view, F::followDawItem)) << "following is on until the settings say otherwise";
    EXPECT_TRUE (toggleOf (view, F::loopItem)) << "the host loops";

    view.restoreUiState(); // FollowDawSelection is not set: off
    EXPECT_FALSE (view.isFollowingDawSelection());
    EXPECT_FALSE (toggleOf (view, F::followDawItem));

    // The false argument runs the command synchronously, so the flag and its toggle can be checked
    // on the next lines.
    view.getCommandManager().invokeDirectly (EditorCommands::followSelection, false); // "Selection"
    EXPECT_TRUE (view.isFollowingDawSelection());
    EXPECT_TRUE (toggleOf (view, F::followDawItem));

    // This time the loop changes while the view is open, which checks the listening path instead
    // of the initial state.
    hostLoops (false);
    EXPECT_FALSE (toggleOf (view, F::loopItem));
}

TEST (CorvelAraEditorView, CompactDrumRowsSaveAndRestoreTheRememberedPitchedRange)
{
    // Regression: visNote kept the nine drum rows' range, and restoring it showed part of the drum rows.
    testsupport::ScopedConfigHome home;
    ViewFixture f;
    auto& pitchModel = f.doc.dc->pitchModel;
    // The algorithm name "drums" makes "Vocals" a drum track, which the compact drum view needs.
    pitchModel.SetGroupString (pitchModel.IndexOfGroup ("Vocals"), IDs::PitchAlgoName, "drums");
    {
        auto& view = f.open();
        auto& editor = view.getNoteEditor();
        // Compact rows are switched off first so that the 200-500 range set below belongs to the
        // pitched rows. Switching them on afterwards must remember that range.
        editor.SetCompactDrumRows (false);
        view.setEditingTrack ("Vocals");                        // a drum track, on the pitched rows
        view.getViewModel().setVisibleNoteRange (200.0, 500.0);
        editor.SetCompactDrumRows (true);                       // as the header's "Compact drums" button does
        ASSERT_TRUE (editor.IsCompactDrumView());
        EXPECT_EQ (editor.GetSavedNoteRange(), juce::Range<double> (200.0, 500.0));
        view.saveUiState();
        // What is saved is the remembered pitched range, not the one the compact rows are showing
        // at this moment.
        EXPECT_EQ (f.ui[EditorUiState::visNote].toString(), EditorUiState::formatRange (200.0, 500.0));
        f.view.reset();
    }

    auto& view = f.open();
    view.restoreUiState();
    ASSERT_EQ (view.getEditingTrack(), "Vocals");
    EXPECT_EQ (view.getNoteEditor().GetSavedNoteRange(), juce::Range<double> (200.0, 500.0));
    // The restored 200-500 goes into the remembered range only. Applied to the visible one, it
    // would show just part of the 0 to 792 that the drum rows fill.
    EXPECT_DOUBLE_EQ (view.getViewModel().getVisibleNoteStart(), 0.0) << "all nine drum rows stay in view";
    EXPECT_DOUBLE_EQ (view.getViewModel().getVisibleNoteEnd(), 792.0);
}

TEST (CorvelAraEditorView, ClipIdentitiesAreTheOnesThatKeyTheLayers)
{
    // Regression: the view used the archive's positional identities, which carry suffixes on unnamed tracks
    // and where regions share a base, so it could not focus a clip's layer and re-keyed layers away from the
    // pitch model's keys.
    ViewFixture f ({ "", "Bass" });
    auto& view = f.open();
    // The first track has no name of its own, so the name to key layers by is taken from the view.
    const auto track = view.getVisibleTrackNames()[0];
    view.setEditingTrack (track);
    const auto registered = f.doc.dc->getRegisteredClipIdentity (f.regions[0]);
    // If both kinds of identity were equal here, the test could not tell which one the view uses.
    ASSERT_NE (f.doc.dc->getPositionalClipIdentity (f.regions[0]), registered) << "the unnamed track's positional identity differs";

    auto& pitchModel = f.doc.dc->pitchModel;
    // Added first, this layer becomes the active one, so the clip's layer can only become active
    // through the host selection.
    addLayer (view, pitchModel, track + "|elsewhere:midi");
    const auto clipLayer = addLayer (view, pitchModel, track + "|" + registered + ":midi");
    auto& editor = view.getNoteEditor();
    ASSERT_NE (editor.GetActiveLayer(), clipLayer.get());

    // A host selection of the region focuses its layer.
    view.applyDawSelection (ARAViewSelection ({ f.regions[0] }, {}, nullptr));
    EXPECT_EQ (editor.GetActiveLayer(), clipLayer.get());

    // Another region of Bass's audio at the same place, on the other track, gives both regions positional
    // suffixes; Bass's layer keeps the key the pitch model knows it by.
    view.setEditingTrack ("Bass");
    const auto bassIdentity = f.doc.dc->getRegisteredClipIdentity (f.regions[1]);
    const auto bassLayer = addLayer (view, pitchModel, "Bass|" + bassIdentity + ":midi");
    // Noted before the edit so that the test can confirm that the new region really changed the
    // positional identity.
    const auto positionalBefore = f.doc.dc->getPositionalClipIdentity (f.regions[1]);
    f.doc.host->edit ([&] {
        f.doc.host->createPlaybackRegion (f.regions[1]->getAudioModification(), { 0.0, 2.0, 2.0, 2.0, f.sequences[0], f.context });
    });
    ASSERT_NE (f.doc.dc->getPositionalClipIdentity (f.regions[1]), positionalBefore) << "the positional identity changed";
    // Setting the same track again gives the view the chance to key its layers anew with the
    // regions as they now stand; the layer must still be found under its registered key.
    view.setEditingTrack ("Bass");
    EXPECT_EQ (editor.FindLayer ("Bass|" + bassIdentity + ":midi"), bassLayer);
}

TEST (CorvelAraEditorView, ARenamedEditingTrackKeepsItsLayersUnderTheNewName)
{
    // Regression: the rename switched the workspace to the new name first, which dropped the layers and
    // loaded them again instead of re-keying them.
    ViewFixture f;
    auto& view = f.open();
    view.setEditingTrack ("Vocals");
    const auto layer = addLayer (view, f.doc.dc->pitchModel, "Vocals|take:midi");
    ASSERT_EQ (view.getNoteEditor().GetActiveLayer(), layer.get());

    view.renameEditingTrack ("Vocals", "Vox");
    EXPECT_EQ (view.getEditingTrack(), "Vox");
    EXPECT_EQ (view.getWorkspace().getEditingTrack(), "Vox");
    // Compares the pointer, not just the key: a layer dropped and loaded again would be another
    // object and would lose what it held.
    EXPECT_EQ (view.getNoteEditor().FindLayer ("Vox|take:midi"), layer);
    EXPECT_EQ (view.getNoteEditor().GetActiveLayer(), layer.get());
    EXPECT_EQ (view.getWorkspace().getNoteEditorHeader().getTrackKey(), "Vox");
}

TEST (CorvelAraEditorView, ResolvingThePendingTrackShowsItInTheTrackChooser)
{
    ViewFixture f;
    auto& view = f.open();
    view.setEditingTrack ("Bass");
    auto* selector = dynamic_cast<TrackSelectorToolbarItem*> (view.getToolbar().getItemComponent (TrackSelectorToolbarItem::itemId));
    ASSERT_NE (selector, nullptr);
    // Item ids start at 1, so this picks the first label. Without a notification the view does not
    // hear of it, and the chooser and the editing track now disagree on purpose.
    selector->comboBox.setSelectedId (1, juce::dontSendNotification); // shows "Vocals"
    ASSERT_EQ (chosenTrack (view), "Vocals");

    view.resolvePendingEditingTrack();
    EXPECT_EQ (chosenTrack (view), "Bass");
}

TEST (CorvelAraEditorView, TheNoteEditorHasASelectionOnlyWhileNoDragHoldsIt)
{
    // Regression: a selection under a running drag counted, unlike the note commands' own test.
    ViewFixture f;
    auto& view = f.open();
    view.setEditingTrack ("Vocals");
    EXPECT_FALSE (view.noteEditorHasSelection()) << "no layer";

    const auto layer = addLayer (view, f.doc.dc->pitchModel, "Vocals|take:midi");
    auto note = std::make_unique<NoteEvent>();
    note->startTime = 1.0f;
    note->endTime = 2.0f;
    note->note = 60;
    // The list takes ownership of the note on insert, so a plain pointer is kept for selecting it.
    auto* pressed = note.get();
    layer->getNotes()->insert (std::move (note));
    EXPECT_FALSE (view.noteEditorHasSelection()) << "nothing selected";

    layer->selectNote (pressed, false);
    EXPECT_TRUE (view.noteEditorHasSelection());

    // A drag of the note: its press and a move past the threshold.
    auto& editor = view.getNoteEditor();
    // Aims at the middle of the note: 1.5 s lies between its ends, and rows are 9 units high
    // counting down from note 108, so note 60 starts at 48 * 9 = 432 and 4.5 more reaches its
    // centre at 436.5.
    const auto at = juce::Point<float> (editor.TimeToX (1.5), (float) editor.UnitToY ((108 - 60) * 9 + 4.5));
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    layer->mouseDown (uitest::mouseEventAt (editor, at, left, at));
    // A move of 30 pixels is far enough to turn the press into a drag; the assertion below makes
    // sure of it, as a mere press would not hold the selection.
    layer->mouseDrag (uitest::mouseEventAt (editor, at.translated (30.0f, 0.0f), left, at));
    ASSERT_TRUE (layer->isDragging());
    EXPECT_FALSE (view.noteEditorHasSelection()) << "while the drag holds the selection";
    layer->mouseUp (uitest::mouseEventAt (editor, at.translated (30.0f, 0.0f), left, at));
    EXPECT_TRUE (view.noteEditorHasSelection());

    layer->setEditable (false);
    EXPECT_FALSE (view.noteEditorHasSelection()) << "a layer that cannot be edited";
    // The finished drag may have left an action in the history; it is dropped while the layer and
    // view still exist.
    view.getUndoManager().clearUndoHistory();
}

// The host hears of a note edit through the history's change message, one turn of the message loop after it: a
// view closed within that turn, or during a drag (which commits as the view goes), must still tell it, or the host
// keeps the notes it read before the edit.
TEST (CorvelAraEditorView, AnEditMadeJustBeforeTheViewClosesStillTellsTheHost)
{
    using Edit = std::function<void (NoteEditor&, NoteLayer&)>;
    // A drag of the second note (1.6-2.2 s, E4) by a fifth of a second; released unless told not to.
    const auto dragSecondNote = [] (NoteEditor& editor, NoteLayer& layer, bool release)
    {
        // 1.9 s is the middle of the 1.6-2.2 s note, and 9 * (108 - 64) + 4.5 = 400.5 is the
        // middle of its row.
        const juce::Point<float> from (editor.TimeToX (1.9), (float) editor.UnitToY (9.0 * (108 - 64) + 4.5));
        // Moving from 1.9 to 2.1 s without snapping shifts the note by the full 0.2 s, to about
        // 1.8-2.4 s, which stays clear of the third note at 2.5 s.
        uitest::dragWithoutSnap (editor, from, { editor.TimeToX (2.1), from.y }, release);
        EXPECT_EQ (layer.isDragging(), ! release);
    };
    const auto deleteNote = [] (NoteEditor& editor, NoteLayer& layer, size_t index)
    {
        // Selects the one note and then sends the key through the editor, so the deletion takes
        // the same way as a user's. A failed assertion leaves only this lambda, not the test.
        layer.selectOnly (layer.getNotes()->notes[index].get());
        ASSERT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    };
    struct Case
    {
        const char* what;
        // Whether the history already holds an edit that the host has heard of, so that the edit
        // under test is a later one rather than the first.
        bool editedBefore;
        Edit edit;
    };
    const Case cases[] = {
        { "the first Delete", false, [&] (NoteEditor& e, NoteLayer& l) { deleteNote (e, l, 0); } },
        { "a later Delete", true, [&] (NoteEditor& e, NoteLayer& l) { deleteNote (e, l, 0); } },
        { "a later drag released", true, [&] (NoteEditor& e, NoteLayer& l) { dragSecondNote (e, l, true); } },
        { "a later drag still running", true, [&] (NoteEditor& e, NoteLayer& l) { dragSecondNote (e, l, false); } },
        { "the first drag still running", false, [&] (NoteEditor& e, NoteLayer& l) { dragSecondNote (e, l, false); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ViewFixture f;
        auto& view = f.open();
        view.setEditingTrack ("Vocals");
        const auto layer = addLayer (view, f.doc.dc->pitchModel,
                                     "Vocals|" + f.doc.dc->getPositionalClipIdentity (f.regions[0]) + ":midi");
        for (const auto& [start, end, pitch] : { std::tuple (1.0f, 1.4f, 60), std::tuple (1.6f, 2.2f, 64), std::tuple (2.5f, 2.9f, 67) })
        {
            // Notes go straight into the list instead of through the undo manager, so the setup is
            // no edit and the first-edit cases start from an untouched history.
            auto note = std::make_unique<NoteEvent>();
            note->startTime = start;
            note->endTime = end;
            note->note = pitch;
            layer->getNotes()->insert (std::move (note));
        }
        auto& editor = view.getNoteEditor();
        ASSERT_EQ (editor.GetActiveLayer(), layer.get());
        // The host's reads of that clip's notes told to it: by the next model update, after the messages waiting.
        const auto notesTold = [&f] (bool dispatch)
        {
            // Without dispatching, this sees only what the host could learn before the message
            // loop turns again.
            if (dispatch)
                testsupport::dispatchPendingMessages();
            int told = 0;
            for (const auto& change : f.doc.host->notifyModelUpdates())
                told += change.object == f.regions[0] && ARAContentUpdateScopes::fromFlags (change.flags).affectNotes();
            return told;
        };
        // Drains the updates caused by opening the view and adding the layer, so that the counts
        // below belong to the edits.
        notesTold (true);
        if (c.editedBefore)
        {
            // An edit of the note the later ones leave alone (the third), heard by the host.
            deleteNote (editor, *layer, 2);
            ASSERT_EQ (notesTold (true), 1);
        }
        // Takes the notes as text, since a drag may change the note objects themselves. The test's
        // own pointer to the layer keeps them readable after the view is gone.
        const auto notesNow = [&layer]
        {
            juce::StringArray notes;
            for (const auto& n : layer->getNotes()->notes)
                notes.add (juce::String (n->startTime, 2) + "-" + juce::String (n->endTime, 2) + ":" + juce::String (n->note));
            return notes;
        };
        const auto before = notesNow();

        c.edit (editor, *layer);
        // Shows that the change is still waiting when the view closes; had it been told already,
        // the case would not test the closing.
        ASSERT_EQ (notesTold (false), 0) << "told one turn later";
        // Closes the view with the change message undelivered or the drag still held, so closing
        // has to commit the edit and pass it on.
        f.view.reset();
        EXPECT_EQ (notesTold (true), 1);
        // Matters most for the running drags, where the notes must show the move although the
        // mouse was never released.
        EXPECT_NE (notesNow(), before) << "the edit is in the notes";
    }
}

TEST (CorvelAraEditorView, ClosingOneEditorLeavesTheOthersTheirTempoAndBars)
{
    ViewFixture f;
    auto& first = f.open();
    first.setEditingTrack ("Vocals");

    // A second plug-in window on the same document.
    auto* otherInstance = f.doc.host->createInstance (kEditorViewRole);
    CorvelPluginProcessor otherProcessor;
    juce::ValueTree otherUi { "ui" };
    // Both views use the same document controller, and so the same song model, but each has its
    // own processor and play head.
    auto second = std::make_unique<CorvelAraEditorView> (otherUi, *f.doc.dc, *otherInstance->getEditorView(),
                                                         *f.lookAndFeel, otherProcessor);
    auto& songModel = *f.doc.dc->songModel;
    ASSERT_EQ (songModel.GetMusicalContext(), f.context);
    EXPECT_EQ (otherProcessor.getPlayHeadState().musicalContext, f.context);

    // Closing the second view may detach only its own play head; clearing the shared song model
    // would take tempo and bars away from the first view.
    second.reset();
    EXPECT_EQ (songModel.GetMusicalContext(), f.context);
    EXPECT_EQ (first.getMusicalContext(), f.context);
    EXPECT_EQ (f.processor.getPlayHeadState().musicalContext, f.context);
    EXPECT_EQ (otherProcessor.getPlayHeadState().musicalContext, nullptr);
}

TEST (CorvelAraEditorView, AContextTheHostDestroysIsForgottenByThePlayHeadToo)
{
    // With no tracks, no region sequence refers to the musical context, so the host can destroy it
    // on its own.
    ViewFixture f (std::vector<std::string> {});
    auto& view = f.open();
    auto& playHead = f.processor.getPlayHeadState();
    ASSERT_EQ (view.getMusicalContext(), f.context);
    ASSERT_EQ (playHead.musicalContext, f.context);

    // The assertion inside the lambda ends only the lambda on failure; the checks that follow
    // still run.
    f.doc.host->edit ([&] { ASSERT_TRUE (f.doc.host->destroyMusicalContext (f.context)); });
    EXPECT_EQ (view.getMusicalContext(), nullptr);
    EXPECT_EQ (playHead.musicalContext, nullptr) << "a later loop range would convert through freed memory";
    EXPECT_EQ (f.doc.dc->songModel->GetMusicalContext(), nullptr);
    playHead.applyHostLoopRange (4.0, 8.0); // nothing to convert through: ignored

    // A context the host adds later is taken up by the view and the play head.
    ARAMusicalContext* added = nullptr;
    f.doc.host->edit ([&] { added = f.doc.host->createMusicalContext ({ "Next" }); });
    EXPECT_EQ (view.getMusicalContext(), added);
    EXPECT_EQ (playHead.musicalContext, added);
}

TEST (CorvelAraEditorView, ItsDialogsCloseWithTheView)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the dialogs are desktop windows";
    // Counts dialog windows on the desktop by title, so other top-level components do not disturb
    // the result.
    const auto windowsNamed = [] (const juce::String& title)
    {
        int count = 0;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* w = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)); w != nullptr && w->getName() == title)
                ++count;
        return count;
    };
    const struct { juce::CommandID command; const char* title; } cases[] = {
        { EditorCommands::settings, "Settings" },
        { EditorCommands::about, "About" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        ViewFixture f;
        auto& view = f.open();
        // Runs the command synchronously, so the dialog is already on the desktop when it is
        // counted.
        ASSERT_TRUE (view.getCommandManager().invokeDirectly (c.command, false));
        EXPECT_EQ (windowsNamed (c.title), 1);
        f.view.reset();
        EXPECT_EQ (windowsNamed (c.title), 0) << "a dialog left open would use the view's freed look and feel";
        // Lets messages posted while the dialog closed run first. A modal component left behind
        // would go on blocking input to other components.
        testsupport::dispatchPendingMessages();
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    }
}
