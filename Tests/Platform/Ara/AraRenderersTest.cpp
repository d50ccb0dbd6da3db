/*
 * Checks how plug-in instances take on ARA roles and how their renderers and editor views follow
 * what the host assigns, selects and destroys. The fixture builds one sequence with two regions
 * and clears the log. Each test then binds an instance, acts through the host and reads the result
 * from the instance or the log. Several tests destroy a model object or the whole controller while
 * an instance still refers to it, to see that those references are dropped.
 */
#include "Support/AraTestFixture.h"

#include <gmock/gmock.h>

using namespace aratest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace
{
// Gives each test a track with the regions One and Two, both made from the same audio
// modification. One starts at 0 and Two at 1 in playback time, each lasting 1.
class AraRenderers : public AraRecordingFixture
{
protected:
    void SetUp() override
    {
        // Must come first, since the host and the log used below belong to the base fixture.
        AraRecordingFixture::SetUp();
        host->edit ([&]
                    {
                        sequence = host->createRegionSequence ({ "Track" });
                        auto* modification = host->createAudioModification (host->createAudioSource ({ "Src" }));
                        first = host->createPlaybackRegion (modification, { 0.0, 1.0, 0.0, 1.0, sequence, nullptr, "One" });
                        second = host->createPlaybackRegion (modification, { 1.0, 1.0, 1.0, 1.0, sequence, nullptr, "Two" });
                    });
        log.clear();
    }

    // Plain pointers into the host's document: they go stale once a test destroys the object, the
    // controller or the host.
    ARARegionSequence* sequence = nullptr;
    ARAPlaybackRegion* first = nullptr;
    ARAPlaybackRegion* second = nullptr;
};

TEST_F (AraRenderers, BindingCreatesOnlyTheAssignedRoles)
{
    // The role mask passed to the host, with the parts the instance must then have.
    struct Case
    {
        int32 roles;
        bool playback, editor, view;
    };

    // The last row assigns no role at all. Such an instance still counts as bound, but has none of
    // the three parts.
    const Case cases[] = {
        { kPlaybackRendererRole, true, false, false },
        { kEditorRendererRole | kEditorViewRole, false, true, true },
        { kPlaybackRendererRole | kEditorRendererRole | kEditorViewRole, true, true, true },
        { 0, false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.roles);
        auto* instance = host->createInstance (c.roles);
        EXPECT_TRUE (instance->isBoundToARA());
        EXPECT_EQ (instance->didBindCount, 1);
        EXPECT_EQ (instance->isPlaybackRenderer(), c.playback);
        EXPECT_EQ (instance->isEditorRenderer(), c.editor);
        EXPECT_EQ (instance->isEditorView(), c.view);
        EXPECT_FALSE (instance->bindToARA (host->getDocumentController(), 7, 7)) << "a second binding is refused";
        host->destroyInstance (instance);
    }

    // The loop created and destroyed several instances, so empty lists show that each one also
    // left the controller's books.
    EXPECT_THAT (host->getDocumentController()->getPlaybackRenderers(), IsEmpty());
    EXPECT_THAT (host->getDocumentController()->getEditorViews(), IsEmpty());
}

TEST_F (AraRenderers, RolesAHostDoesNotKnowCountAsAssigned)
{
    TestPlugInInstance instance;
    // Both masks name the playback role alone, so the two editor roles are unknown to this host.
    // They must be present all the same, unlike in the first row of the test above, where an
    // instance with only the playback role gets no editor parts.
    ASSERT_TRUE (instance.bindToARA (host->getDocumentController(), kPlaybackRendererRole, kPlaybackRendererRole));
    EXPECT_TRUE (instance.isPlaybackRenderer());
    EXPECT_TRUE (instance.isEditorRenderer());
    EXPECT_TRUE (instance.isEditorView());
}

TEST_F (AraRenderers, AssigningAndWithdrawingRegionsCallsTheRendererHooksInHostOrder)
{
    auto* instance = host->createInstance (kPlaybackRendererRole);
    auto* renderer = instance->getPlaybackRenderer<RecordingPlaybackRenderer>();
    ASSERT_NE (renderer, nullptr);

    // Two is listed twice. The repeat is ignored and the first mention sets the place, so the
    // renderer holds Two, then One, and the log has a single pair of add hooks for Two.
    host->assignPlaybackRegions (renderer, { second, first, second });
    EXPECT_THAT (renderer->getPlaybackRegions(), ElementsAre (second, first));

    host->withdrawPlaybackRegions (renderer, { second });
    EXPECT_THAT (log.entries(), ElementsAre ("renderer:willAddPlaybackRegion(Two)", "renderer:didAddPlaybackRegion(Two)",
                                             "renderer:willAddPlaybackRegion(One)", "renderer:didAddPlaybackRegion(One)",
                                             "renderer:willRemovePlaybackRegion(Two)",
                                             "renderer:didRemovePlaybackRegion(Two)"));
}

TEST_F (AraRenderers, ARegionDestroyedWhileAssignedIsWithdrawnFromItsRenderersFirst)
{
    auto* instance = host->createInstance (kPlaybackRendererRole | kEditorRendererRole);
    host->assignPlaybackRegions (instance->getPlaybackRenderer(), { first });
    // The editor renderer gets the region and its sequence, so that the checks below can tell
    // which of the two is withdrawn.
    host->assignEditorRegions (instance->getEditorRenderer(), { first }, { sequence });
    log.clear();

    host->edit ([&] { host->destroyPlaybackRegion (first); });

    const auto entries = log.entries();
    // Guards the indexed access on the next line.
    ASSERT_GE (entries.size(), 3u);
    // Index 1 comes straight after the entry that opens the edit, so the renderer lets go of the
    // region before anything else is reported about its destruction.
    EXPECT_EQ (entries[1], "renderer:willRemovePlaybackRegion(One)");
    EXPECT_THAT (instance->getPlaybackRenderer()->getPlaybackRegions(), IsEmpty());
    EXPECT_THAT (instance->getEditorRenderer()->getPlaybackRegions(), IsEmpty());
    // The sequence was assigned in its own right and still exists, so losing the region must not
    // remove it.
    EXPECT_THAT (instance->getEditorRenderer()->getRegionSequences(), ElementsAre (sequence));
}

TEST_F (AraRenderers, ProcessingRunsThePlaybackRendererThenTheEditorRendererOnTheSameBuffer)
{
    auto* instance = host->createInstance (kPlaybackRendererRole | kEditorRendererRole);
    host->prepare (*instance, 48000.0, 256, 2);

    // Three blocks of 256 samples on two channels, with the position script starting at sample
    // 1000. If the editor renderer ran first, its 0.5 would be overwritten and the result would be
    // 1.0 instead of 1.5.
    const auto output = host->processOnAudioThread (*instance, 3, 256, 2, { { 1000, true } });

    // The playback renderer sets 1.0, the editor renderer adds 0.5 afterwards.
    EXPECT_FLOAT_EQ (output.getSample (0, 0), 1.5f);
    // The last sample of the second channel shows that the whole buffer was rendered, not just its
    // start.
    EXPECT_FLOAT_EQ (output.getSample (1, 255), 1.5f);

    auto* playback = instance->getPlaybackRenderer<RecordingPlaybackRenderer>();
    EXPECT_EQ (playback->blocks.load(), 3);
    EXPECT_EQ (instance->getEditorRenderer<RecordingEditorRenderer>()->blocks.load(), 3);
    // The third block starts two blocks after the first: 1000 + 512 = 1512.
    EXPECT_EQ (playback->lastTimeInSamples.load(), 1000 + 2 * 256) << "the scripted time moves on per block";
    EXPECT_NE (playback->lastThread.load(), std::this_thread::get_id());
    EXPECT_THAT (log.matching ("prepareToPlay"), ElementsAre ("renderer:prepareToPlay(48000,256,2)"));
}

TEST_F (AraRenderers, ThePositionAndRealtimeFlagReachTheRenderer)
{
    auto* instance = host->createInstance (kPlaybackRendererRole);
    auto* renderer = instance->getPlaybackRenderer<RecordingPlaybackRenderer>();

    // The scripted position has no time, and the renderer records that as -1.
    host->process (*instance, 1, 64, 1, { { std::nullopt, false } }, juce::AudioProcessor::Realtime::no);
    EXPECT_EQ (renderer->lastTimeInSamples.load(), -1) << "no time in the position";
    EXPECT_FALSE (renderer->lastPlaying.load());
    EXPECT_FALSE (renderer->lastRealtime.load());

    juce::AudioBuffer<float> buffer (1, 64);
    // This second call passes a null play head and flips the realtime flag, which shows that the
    // renderer was reached again.
    EXPECT_TRUE (instance->processBlockForARA (buffer, juce::AudioProcessor::Realtime::yes, nullptr));
    EXPECT_TRUE (renderer->lastRealtime.load());
    EXPECT_EQ (renderer->lastTimeInSamples.load(), -1) << "no play head gives a default position";
}

TEST_F (AraRenderers, AnUnboundInstanceProcessesNothing)
{
    TestPlugInInstance instance;
    juce::AudioBuffer<float> buffer (1, 16);
    // A new AudioBuffer has undefined contents, so it is zeroed to make the check for untouched
    // samples meaningful.
    buffer.clear();
    // Even without a renderer the call reports true, and the buffer stays as it was.
    EXPECT_TRUE (instance.processBlockForARA (buffer, juce::AudioProcessor::Realtime::yes,
                                              juce::AudioPlayHead::PositionInfo {}));
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 0.0f);
    EXPECT_EQ (instance.getTailLengthSecondsForARA(), 0.0);
}

TEST_F (AraRenderers, TheEditorViewKeepsTheHostSelectionAndHiddenSequences)
{
    auto* instance = host->createInstance (kEditorViewRole);
    auto* view = instance->getEditorView();
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (view->getDocumentController(), host->getDocumentController());

    NotificationRecorder listener (log, *host);
    listener.attach (view);

    // The regions are given in reverse timeline order, and the view must keep the order of the
    // host. In the log the range reads as start+duration, so 1.5 and 2.0 become 1.5+2.
    host->select (view, { second, first }, { sequence }, ContentTimeRange { 1.5, 2.0 });
    host->hideRegionSequences (view, { sequence });

    EXPECT_THAT (view->getViewSelection().getPlaybackRegions(), ElementsAre (second, first));
    ASSERT_NE (view->getViewSelection().getTimeRange(), nullptr);
    EXPECT_DOUBLE_EQ (view->getViewSelection().getTimeRange()->duration, 2.0);
    EXPECT_THAT (view->getHiddenRegionSequences(), ElementsAre (sequence));
    EXPECT_THAT (log.entries(), ElementsAre ("listener:onNewSelection(Two One | Track | 1.5+2)",
                                             "listener:onHideRegionSequences(Track)"));

    // A new selection replaces the old one as a whole: leaving out the time range clears it rather
    // than keeping the earlier one.
    host->select (view, {}, {});
    EXPECT_EQ (view->getViewSelection().getTimeRange(), nullptr);

    // Destroyed objects leave the view without a notification.
    host->select (view, { first }, { sequence });
    host->edit ([&]
                {
                    host->destroyPlaybackRegion (first);
                    host->destroyPlaybackRegion (second);
                    host->destroyRegionSequence (sequence);
                });
    EXPECT_THAT (view->getViewSelection().getPlaybackRegions(), IsEmpty());
    EXPECT_THAT (view->getHiddenRegionSequences(), IsEmpty());
    // The view is still alive, so the recorder has to let go of it before going out of scope.
    listener.detachAll();
}

TEST_F (AraRenderers, AnOpenEditorMarksTheEditorViewUntilItCloses)
{
    auto* viewInstance = host->createInstance (kEditorViewRole);
    auto* rendererInstance = host->createInstance (kPlaybackRendererRole);

    {
        auto editor = host->openEditor (*viewInstance);
        EXPECT_TRUE (editor->isARAEditorView());
        EXPECT_TRUE (viewInstance->getEditorView()->isEditorOpen());
        EXPECT_EQ (editor->getARADocumentController(), host->getDocumentController());

        auto plainEditor = host->openEditor (*rendererInstance);
        // An instance without the editor view role still gets an editor, but one with no tie to
        // the document controller.
        EXPECT_FALSE (plainEditor->isARAEditorView());
        EXPECT_EQ (plainEditor->getARADocumentController(), nullptr);
    }

    EXPECT_FALSE (viewInstance->getEditorView()->isEditorOpen());
}

TEST_F (AraRenderers, DestroyingTheControllerFirstUnbindsItsInstances)
{
    // Lives on the stack and so outlasts the controller, the reverse of the usual order in which
    // instances go first.
    TestPlugInInstance instance;
    host->bind (instance, kPlaybackRendererRole | kEditorViewRole);
    host->assignPlaybackRegions (instance.getPlaybackRenderer(), { first });

    host->destroyDocumentController();

    // The instance must drop its binding and its roles, as the controller behind them is gone.
    EXPECT_FALSE (instance.isBoundToARA());
    EXPECT_FALSE (instance.isPlaybackRenderer());
    EXPECT_FALSE (instance.isEditorView());
}

TEST_F (AraRenderers, PlaybackControllerRequestsReachTheHost)
{
    auto* playback = host->getDocumentController()->getHostPlaybackController();
    ASSERT_NE (playback, nullptr);

    playback->requestEnableCycle (true);
    playback->requestSetCycleRange (1.5, 2.0);
    playback->requestSetPlaybackPosition (3.25);
    playback->requestStartPlayback();
    playback->requestStopPlayback();

    // The host keeps each request as text in the order of the calls, and whole numbers print
    // without decimals, so 2.0 appears as 2.
    EXPECT_THAT (host->getPlaybackRequests(), ElementsAre ("enableCycle(1)", "setCycleRange(1.5,2)",
                                                           "setPlaybackPosition(3.25)", "startPlayback", "stopPlayback"));
}

TEST_F (AraRenderers, AHostWithoutPlaybackControllerOffersNone)
{
    AraTestHost::Options options;
    options.offerPlaybackController = false;
    // Puts a differently configured host in place of the one from SetUp, so sequence, first and
    // second do not belong to it and are left alone here.
    makeHost (options);
    EXPECT_EQ (host->getDocumentController()->getHostPlaybackController(), nullptr);
}

} // namespace
