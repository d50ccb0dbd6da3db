/*
 * Runs the plug-in's processor inside an ARA test host and checks how the roles it is bound with
 * shape it: whether it publishes or reads a display position, which window it opens, how it saves
 * state and where its audio blocks go. AraDocument builds the document first and then binds
 * processors to it, so it has to outlive them. Where two instances take part, one renders and the
 * other shows the result; they meet through the key of the region sequence. Message dispatches
 * between steps let the reading side look at the transport afresh.
 */
#include <gtest/gtest.h>
#include "Ara/CorvelAraFactory.h"
#include "Core/Identifiers.h"
#include "Core/PluginProcessor.h"
#include "Core/StateChunk.h"
#include "Editor/CorvelAraEditorView.h"
#include "Editor/CorvelEditor.h"
#include "Editor/EditorUiState.h"
#include "Support/AraTestHost.h"
#include "Support/FakeReaperHost.h"
#include "Support/MessagePump.h"
#include "Support/ScriptedPlayHead.h"

using namespace araglue;

namespace
{
/** One ARA document with a region sequence holding one region, and helpers to bind processors. The plug-in's
    own document controller by default; the recording one where a test looks at its renderers. */
struct AraDocument
{
    explicit AraDocument (const FactoryRecord* factory = createARAFactory()) : host (factory) { setUp(); }

    // Declared before `host`, so it is destroyed after it.
    aratest::NotificationLog log;
    aratest::AraTestHost host;
    ARARegionSequence* sequence = nullptr;
    ARAPlaybackRegion* region = nullptr;

    void setUp()
    {
        // These targets are static, so only one AraDocument can hold them at a time. They are set
        // before the controller is created, so that a recording one finds them from the start.
        aratest::RecordingDocumentController::logTarget() = &log;
        aratest::RecordingDocumentController::hostTarget() = &host;
        host.createDocumentController();
        // ARA requires changes to the model graph to be made within an edit cycle. The order
        // follows the references: the sequence needs the context, the modification needs the
        // source, and the region needs both the modification and the sequence.
        host.edit ([this] {
            auto* context = host.createMusicalContext();
            sequence = host.createRegionSequence ({ "Track", 0, context });
            auto* source = host.createAudioSource ({ "Audio", "src" });
            auto* modification = host.createAudioModification (source, { "Mod", "mod" });
            region = host.createPlaybackRegion (modification, { 0.0, 1.0, 0.0, 1.0, sequence, context });
        });
    }

    // Runs before the members are destroyed, so the static targets are cleared while `log` and
    // `host` still exist and no dangling pointer is left for a later test.
    ~AraDocument()
    {
        aratest::RecordingDocumentController::logTarget() = nullptr;
        aratest::RecordingDocumentController::hostTarget() = nullptr;
    }

    // `roles` is a set of bit flags. Binding comes right after construction, ahead of any
    // prepareToPlay. The caller owns the processor and has to destroy it before this document.
    std::unique_ptr<CorvelPluginProcessor> bound (int32 roles)
    {
        auto p = std::make_unique<CorvelPluginProcessor>();
        EXPECT_TRUE (host.bind (*p, roles));
        return p;
    }

    // The address of the host's sequence, widened to 64 bits, is the key by which a view names its
    // track.
    juce::uint64 sequenceKey() const { return (juce::uint64) reinterpret_cast<juce::pointer_sized_uint> (sequence); }
};

// Sends one block of 64 samples with the play head at `seconds`. The samples are neither set nor
// checked, as the callers look only at position, play state and block counts. The processor keeps
// the pointer to `head`, so `head` must still exist at its next block.
void renderAt (CorvelPluginProcessor& p, testsupport::ScriptedPlayHead& head, double seconds, bool playing)
{
    head.set (seconds, playing);
    p.setPlayHead (&head);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}
} // namespace

TEST (CorvelPluginProcessorAra, RolesDecideWhetherTheInstancePublishesOrReads)
{
    AraDocument doc;
    // `source` means that the instance publishes a display position, `transport` that it reads
    // one. With the editor renderer role it publishes, even if the view role is there too; the
    // view role alone makes it a reader; a playback renderer alone is neither.
    struct Case { const char* name; int32 roles; bool source, transport; };
    const Case cases[] {
        { "editor renderer only", kEditorRendererRole, true, false },
        { "editor view only", kEditorViewRole, false, true },
        { "all three roles", kPlaybackRendererRole | kEditorRendererRole | kEditorViewRole, true, false },
        { "playback renderer only", kPlaybackRendererRole, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = doc.bound (c.roles);
        EXPECT_TRUE (p->isBoundToAra());
        EXPECT_EQ (p->getDisplaySource() != nullptr, c.source);
        EXPECT_EQ (p->getDisplayTransport() != nullptr, c.transport);
        EXPECT_EQ (p->getNonAraGlobalState(), nullptr);
        // The capture state is checked on both sides of this call, to catch one made at binding as
        // well as one made at preparation.
        p->prepareToPlay (48000.0, 512);
        EXPECT_EQ (p->getNonAraGlobalState(), nullptr) << "a bound processor made a capture-mode state";
    }
}

TEST (CorvelPluginProcessorAra, ViewInstanceShowsThePositionOfTheRendererOfItsTrack)
{
    AraDocument doc;
    auto renderer = doc.bound (kPlaybackRendererRole | kEditorRendererRole);
    auto view = doc.bound (kEditorViewRole);
    // This is the link between the two instances: the renderer is given a region of the sequence
    // whose key the view asks for.
    doc.host.assignEditorRegions (renderer->getEditorRenderer(), { doc.region }, {});
    renderer->prepareToPlay (48000.0, 64);

    testsupport::ScriptedPlayHead head;
    // A position other than zero, so that the 0.0 expected below can only mean it wasn't passed
    // on.
    renderAt (*renderer, head, 1.0, true);
    view->setDisplayKey (doc.sequenceKey());

    // Nobody reads yet: the renderer does not publish.
    EXPECT_DOUBLE_EQ (view->getPlayHeadState().GetDisplayPlayheadTime(), 0.0);
    testsupport::dispatchPendingMessages();

    std::unique_ptr<juce::AudioProcessorEditor> editor (view->createEditor());
    EXPECT_EQ (view->getDisplayTransport()->getReaderCount(), 1);
    EXPECT_EQ (view->getDisplayKey(), doc.sequenceKey());   // the window edits the only track
    testsupport::dispatchPendingMessages();                 // its first look at the transport is cached until then
    // The same call as before now gets through, because the open editor counts as a reader.
    renderAt (*renderer, head, 2.5, true);
    EXPECT_DOUBLE_EQ (view->getPlayHeadState().GetDisplayPlayheadTime(), 2.5);
    testsupport::dispatchPendingMessages();

    // Closing the editor releases the reader and the key.
    editor.reset();
    EXPECT_EQ (view->getDisplayTransport()->getReaderCount(), 0);
    EXPECT_EQ (view->getDisplayKey(), 0u);
    renderAt (*renderer, head, 3.0, true);
    testsupport::dispatchPendingMessages();
    renderer->releaseResources();
}

// The window of an instance bound without the editor-view role used to be the capture-mode window, with a
// second global state of its own whose capture button recorded nothing.
TEST (CorvelPluginProcessorAra, ABoundInstanceWindowNeverMakesACaptureModeState)
{
    testsupport::ScopedConfigHome home;
    AraDocument doc;
    // `araView` tells whether the window holds an ARA view. Instances with renderer roles alone
    // still open a CorvelEditor, but with neither a view nor a capture state in it.
    struct Case { const char* name; int32 roles; bool araView; };
    const Case cases[] {
        { "playback renderer only", kPlaybackRendererRole, false },
        { "editor renderer only", kEditorRendererRole, false },
        { "both renderer roles", kPlaybackRendererRole | kEditorRendererRole, false },
        { "editor view", kEditorViewRole, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = doc.bound (c.roles);
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
        auto* corvelEditor = dynamic_cast<CorvelEditor*> (editor.get());
        ASSERT_NE (corvelEditor, nullptr);
        EXPECT_EQ (p->getNonAraGlobalState(), nullptr);
        EXPECT_EQ (corvelEditor->getCaptureState(), nullptr);
        EXPECT_EQ (corvelEditor->getView() != nullptr, c.araView);
        EXPECT_EQ (dynamic_cast<CorvelAraEditorView*> (corvelEditor->getView()) != nullptr, c.araView);
        // Closed while `p` is still alive, with pending messages run before the next case, so that
        // nothing left by this window reaches the following one.
        editor.reset();
        testsupport::dispatchPendingMessages();
    }
}

// The views read the instance's own audio-thread flag, which never changes in an instance bound only as
// editor view: the note editor did not follow and ruler clicks snapped while the host played.
TEST (CorvelPluginProcessorAra, AViewOnlyInstanceShowsThePlayStateOfTheRendererOfItsTrack)
{
    testsupport::ScopedConfigHome home;
    AraDocument doc;
    auto renderer = doc.bound (kPlaybackRendererRole | kEditorRendererRole);
    auto view = doc.bound (kEditorViewRole);
    doc.host.assignEditorRegions (renderer->getEditorRenderer(), { doc.region }, {});
    renderer->prepareToPlay (48000.0, 64);
    std::unique_ptr<juce::AudioProcessorEditor> editor (view->createEditor());
    ASSERT_EQ (view->getDisplayKey(), doc.sequenceKey());

    testsupport::ScriptedPlayHead head;
    auto& state = view->getPlayHeadState();
    // Covers stopping and starting again. The position stays at 2.0, so the play flag is the only
    // thing that varies.
    for (const bool playing : { true, false, true })
    {
        SCOPED_TRACE (playing);
        renderAt (*renderer, head, 2.0, playing);
        testsupport::dispatchPendingMessages(); // the display state is looked at afresh once per loop pass
        // Two methods that differ only in the case of their first letter: IsPlaying gives the
        // state to show, here that of the track's renderer, while isPlaying gives the instance's
        // own flag. Exchanging them compiles but reads the other source.
        EXPECT_EQ (state.IsPlaying(), playing);
        EXPECT_FALSE (state.isPlaying()) << "the view instance itself gets no blocks";
    }

    editor.reset();
    testsupport::dispatchPendingMessages();
    renderer->releaseResources();
}

// A restore replaced the state tree: the open window kept the old "ui" tree, did not show the restored
// state and wrote later changes where no save found them.
TEST (CorvelPluginProcessorAra, AStateRestoredWhileTheWindowIsOpenIsShownAndSavedWithLaterChanges)
{
    testsupport::ScopedConfigHome home;
    AraDocument doc;
    auto p = doc.bound (kPlaybackRendererRole | kEditorRendererRole | kEditorViewRole);
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
    ASSERT_NE (dynamic_cast<CorvelAraEditorView*> (dynamic_cast<CorvelEditor*> (editor.get())->getView()), nullptr);

    // The chunk is saved at 700 x 500 and the window then moved on to 800 x 600, so the restore
    // has a visible effect: without it the window would still be 800 wide.
    editor->setSize (700, 500);
    juce::MemoryBlock chunk;
    p->getStateInformation (chunk);
    editor->setSize (800, 600);

    p->setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (editor->getWidth(), 700);
    EXPECT_EQ (editor->getHeight(), 500);

    editor->setSize (950, 650);
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    // 950 x 650 was set only after the restore. Finding it in the new chunk shows that the open
    // window writes to the tree that took the old one's place.
    const auto ui = StateChunk::readFormA (saved.getData(), saved.getSize()).getChildWithName (IDs::ui);
    EXPECT_EQ ((int) ui[EditorUiState::editorWidth], 950);
    EXPECT_EQ ((int) ui[EditorUiState::editorHeight], 650);

    editor.reset();
    testsupport::dispatchPendingMessages();
}

TEST (CorvelPluginProcessorAra, BoundInstanceSavesFormAAndIgnoresCaptureChunks)
{
    AraDocument doc;
    auto p = doc.bound (kPlaybackRendererRole);
    // A ValueTree is a handle to shared data, so setting a property on the returned child changes
    // the processor's own tree.
    p->getStateTree().getChildWithName (IDs::ui).setProperty ("editorWidth", 640, nullptr);

    juce::MemoryBlock chunk;
    p->getStateInformation (chunk);
    ASSERT_TRUE (StateChunk::isFormA (chunk.getData(), chunk.getSize()));

    // The same bytes restore the tree in an unbound instance, without making its capture state.
    CorvelPluginProcessor capture;
    capture.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ ((int) capture.getStateTree().getChildWithName (IDs::ui)["editorWidth"], 640);
    EXPECT_EQ (capture.getNonAraGlobalState(), nullptr);

    // A capture-mode chunk changes nothing in a bound instance.
    juce::ValueTree other (IDs::pluginState);
    // A width of 1 differs from the 640 already set, so applying this chunk would show.
    other.appendChild (juce::ValueTree (IDs::ui).setProperty ("editorWidth", 1, nullptr), nullptr);
    juce::MemoryBlock captureChunk;
    {
        // The stream gives the block its final size only when it is flushed or destroyed, hence
        // the inner scope. `false` makes it start from an empty block instead of appending.
        juce::MemoryOutputStream out (captureChunk, false);
        StateChunk::writeFormBText (other, out);
    }
    p->setStateInformation (captureChunk.getData(), (int) captureChunk.getSize());
    EXPECT_EQ ((int) p->getStateTree().getChildWithName (IDs::ui)["editorWidth"], 640);
    EXPECT_EQ (p->getNonAraGlobalState(), nullptr);
}

TEST (CorvelPluginProcessorAra, BoundBlocksGoToThePlaybackRenderer)
{
    // The recording factory supplies a playback renderer that counts its blocks and keeps the last
    // position, which the test reads back below.
    AraDocument doc (aratest::makeRecordingFactory());
    auto p = doc.bound (kPlaybackRendererRole | kEditorRendererRole);
    p->prepareToPlay (48000.0, 128);
    testsupport::ScriptedPlayHead head;
    renderAt (*p, head, 0.5, true);
    auto* renderer = p->getPlaybackRenderer<aratest::RecordingPlaybackRenderer>();
    ASSERT_NE (renderer, nullptr);
    EXPECT_EQ (renderer->blocks.load(), 1);
    // 0.5 s at 48 kHz is sample 24000.
    EXPECT_EQ (renderer->lastTimeInSamples.load(), 24000);
    EXPECT_TRUE (renderer->lastPlaying.load());
    p->releaseResources();
    p->getPlayHeadState().deliverQueuedChanges();
}

TEST (CorvelPluginProcessorAra, ReaperTimeIsShownOnlyWhenBound)
{
    AraDocument doc;
    // Declared before both processors, which are given its context, so that it outlives them.
    testsupport::FakeReaperHost reaper;
    reaper.project.cursorPosition = 8.0;

    CorvelPluginProcessor capture;
    // Both processors get the same host context, which leaves the binding as the difference:
    // unbound the time stays at 0.0, bound it shows the cursor at 8.0.
    capture.setIHostApplication (&reaper.context);
    EXPECT_DOUBLE_EQ (capture.getPlayHeadState().GetDisplayPlayheadTime(), 0.0);
    testsupport::dispatchPendingMessages();

    auto bound = doc.bound (kEditorViewRole);
    bound->setIHostApplication (&reaper.context);
    EXPECT_DOUBLE_EQ (bound->getPlayHeadState().GetDisplayPlayheadTime(), 8.0);
    testsupport::dispatchPendingMessages();
}

TEST (CorvelPluginProcessorAra, TraceRecordsCreationBindingAndDestruction)
{
    testsupport::ScopedConfigHome home;
    // Set before the processor is made, so that its creation is traced too, and removed after the
    // scope because the environment is shared by the whole test process.
    setenv ("CORVEL_TRACE_ARA_TRANSPORT", "1", 1);
    juce::File traceFile;
    {
        // The scope destroys the processor before the file is read, since its destruction adds the
        // last line; only the path is carried out.
        AraDocument doc;
        auto p = doc.bound (kEditorRendererRole | kEditorViewRole);
        traceFile = p->getTransportDiagnostics().getTraceFile();
        testsupport::ScriptedPlayHead head;
        renderAt (*p, head, 1.0, false);
    }
    unsetenv ("CORVEL_TRACE_ARA_TRANSPORT");

    juce::StringArray lines;
    lines.addLines (traceFile.loadFileAsString());
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 3);
    const auto bound = juce::JSON::parse (lines[1]);
    EXPECT_EQ (bound["event"].toString(), "bound");
    EXPECT_FALSE ((bool) bound["playbackRenderer"]);
    EXPECT_TRUE ((bool) bound["editorRenderer"]);
    EXPECT_TRUE ((bool) bound["editorView"]);
    EXPECT_TRUE (bound["document"].toString().startsWith ("0x"));
    EXPECT_EQ ((int) juce::JSON::parse (lines[2])["blocks"], 1);
}
