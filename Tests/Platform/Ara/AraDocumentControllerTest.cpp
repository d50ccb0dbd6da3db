/*
 * Tests the document controller as a host sees it: the factory record, creation and teardown, the
 * order of notifications, and the queue of changes sent back to the host. Most tests change the
 * model inside an edit cycle and compare a text log, where dc marks the controller and listener an
 * object's own listener. Content changes wait in the controller until the host polls for model
 * updates, so tests check before and after that poll. The last tests bring in threads: sample
 * readers made on workers beside object creation, and an audio thread running during an edit
 * cycle.
 */
#include "Support/AraTestFixture.h"

#include <gmock/gmock.h>

#include <future>
#include <set>
#include <thread>

using namespace aratest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace
{
using AraDocumentController = AraRecordingFixture;

TEST (AraFactory, EveryRequestReturnsTheSameRecordWithTheConfiguredAnswers)
{
    const auto* record = makeRecordingFactory();
    // Compares addresses, not contents: a second request must give the very same record.
    ASSERT_EQ (record, makeRecordingFactory());

    EXPECT_EQ (record->lowestSupportedApiGeneration, 3);
    EXPECT_EQ (record->highestSupportedApiGeneration, 5);
    EXPECT_STREQ (record->factoryID, "org.example.recording.factory");
    EXPECT_STREQ (record->plugInName, "Recorder");
    EXPECT_STREQ (record->version, "1.0.0");
    EXPECT_STREQ (record->documentArchiveID, "org.example.recording.archive.2");
    // The compatible list names just the two older archive IDs; the current one, ending in 2, has
    // its own field and is not repeated.
    ASSERT_EQ (record->compatibleDocumentArchiveIDsCount, 2);
    EXPECT_STREQ (record->compatibleDocumentArchiveIDs[0], "org.example.recording.archive.0");
    EXPECT_STREQ (record->compatibleDocumentArchiveIDs[1], "org.example.recording.archive.1");

    // Mask bits 0, 1 and 4 select notes, tempo entries and key signatures, in that order.
    ASSERT_EQ (record->analyzeableContentTypesCount, 3);
    EXPECT_EQ (record->analyzeableContentTypes[0], kContentTypeNotes);
    EXPECT_EQ (record->analyzeableContentTypes[1], kContentTypeTempoEntries);
    EXPECT_EQ (record->analyzeableContentTypes[2], kContentTypeKeySignatures);
    EXPECT_EQ (record->supportedPlaybackTransformationFlags, 0);
    EXPECT_FALSE (record->supportsStoringAudioFileChunks);
}

TEST (AraFactory, CreatingAndDestroyingAControllerGoesThroughTheSpecialisation)
{
    // Declared outside the inner scope because the controller still writes to it while the host is
    // torn down.
    NotificationLog log;
    // Counts are compared with this starting value, so the test does not depend on instances that
    // exist elsewhere.
    const int before = RecordingDocumentController::liveInstances();
    {
        AraTestHost host (makeRecordingFactory());
        // Both targets are static and are set before the controller is created, so that its
        // notifications have somewhere to go from the start.
        RecordingDocumentController::logTarget() = &log;
        RecordingDocumentController::hostTarget() = &host;

        auto* dc = host.createDocumentController ("Song");
        ASSERT_NE (dc, nullptr);
        EXPECT_EQ (RecordingDocumentController::liveInstances(), before + 1);
        EXPECT_STREQ (dc->getDocument()->getName(), "Song");
        // The specialisation found from the plain controller pointer must be the same object the
        // host finds by its own route.
        EXPECT_EQ (ARADocumentControllerSpecialisation::getSpecialisedDocumentController<RecordingDocumentController> (dc),
                   host.getSpecialisation<RecordingDocumentController>());
    }
    // Leaving the scope destroyed the host and with it the controller, so the count is back at its
    // start and the log holds exactly one willDestroyDocument.
    EXPECT_EQ (RecordingDocumentController::liveInstances(), before);
    EXPECT_THAT (log.matching ("willDestroyDocument"), ElementsAre ("dc:willDestroyDocument(doc)"));
    // The targets point at locals of this test, and being static they would outlive them; clearing
    // them keeps later tests from writing through stale pointers.
    RecordingDocumentController::logTarget() = nullptr;
    RecordingDocumentController::hostTarget() = nullptr;
}

TEST (AraFactory, AHostWithoutAudioAccessOrArchivingGetsNoController)
{
    const auto* record = makeRecordingFactory();
    // Filled with defaults only, so it offers neither audio access nor archiving. The factory
    // answers with null for it, just as for no host instance at all.
    DocumentControllerHostInstance incomplete;
    EXPECT_EQ (record->createDocumentControllerWithDocument (&incomplete, nullptr), nullptr);
    EXPECT_EQ (record->createDocumentControllerWithDocument (nullptr, nullptr), nullptr);
}

TEST_F (AraDocumentController, ControllerHearsEveryNotificationBeforeTheObjectsOwnListeners)
{
    ARARegionSequence* sequence = nullptr;
    host->edit ([&] { sequence = host->createRegionSequence ({ "Track A" }); });

    NotificationRecorder listener (log, *host);
    listener.attach (sequence);
    // Drops the entries from creating the sequence, since the comparison below covers the whole
    // log.
    log.clear();

    host->edit ([&] { host->updateRegionSequence (sequence, { "Track B" }); });

    // The order alternates within each step: controller then listener for will, and again for did.
    // It is not the controller's two calls followed by the listener's two.
    EXPECT_THAT (log.entries(), ElementsAre ("dc:willBeginEditing(doc)",
                                             "dc:willUpdateRegionSequenceProperties(Track A)",
                                             "listener:willUpdateRegionSequenceProperties(Track A)",
                                             "dc:didUpdateRegionSequenceProperties(Track A)",
                                             "listener:didUpdateRegionSequenceProperties(Track A)",
                                             "dc:didEndEditing(doc)"));
    EXPECT_STREQ (sequence->getName(), "Track B");
}

TEST_F (AraDocumentController, HostIsEditingOnlyBetweenTheTwoEditNotifications)
{
    EXPECT_FALSE (dc->isHostEditingDocument());
    // Begins and ends the cycle by hand instead of through edit, so that the state can be checked
    // in between and right after.
    host->beginEditing();
    EXPECT_TRUE (dc->isHostEditingDocument());
    host->endEditing();
    EXPECT_FALSE (dc->isHostEditingDocument());

    // Not yet inside willBeginEditing, already outside inside didEndEditing.
    EXPECT_THAT (dc->editingSeenAtBegin, ElementsAre (false));
    EXPECT_THAT (dc->editingSeenAtEnd, ElementsAre (false));
}

TEST_F (AraDocumentController, CreatingAndDestroyingObjectsNotifiesParentsInOrder)
{
    ARAMusicalContext* context = nullptr;
    ARARegionSequence* sequence = nullptr;
    ARAAudioSource* source = nullptr;
    ARAAudioModification* modification = nullptr;
    ARAPlaybackRegion* region = nullptr;

    // Parents come before children: the sequence names its context, the modification its source,
    // and the region needs both a modification and a sequence.
    host->edit ([&]
                {
                    context = host->createMusicalContext ({ "Song" });
                    sequence = host->createRegionSequence ({ "Track", 0, context });
                    source = host->createAudioSource ({ "Vocals" });
                    modification = host->createAudioModification (source, { "Vocals mod" });
                    // The first pair is start and duration within the modification, the second
                    // pair within playback. Playback from 1.0 for 2.0 gives the end 3.0 checked
                    // below.
                    region = host->createPlaybackRegion (modification, { 0.0, 2.0, 1.0, 2.0, sequence, nullptr, "Clip" });
                });

    // An object with two parents is announced twice: the sequence to the document and then its
    // context, the region to its modification and then its sequence.
    EXPECT_THAT (log.entries(), ElementsAre ("dc:willBeginEditing(doc)",
                                             "dc:didAddMusicalContextToDocument(doc,Song)",
                                             "dc:didAddRegionSequenceToDocument(doc,Track)",
                                             "dc:didAddRegionSequenceToMusicalContext(Song,Track)",
                                             "dc:didAddAudioSourceToDocument(doc,Vocals)",
                                             "dc:didAddAudioModificationToAudioSource(Vocals,Vocals mod)",
                                             "dc:didAddPlaybackRegionToAudioModification(Vocals mod,Clip)",
                                             "dc:didAddPlaybackRegionToRegionSequence(Track,Clip)",
                                             "dc:didEndEditing(doc)"));

    EXPECT_EQ (region->getRegionSequence(), sequence);
    EXPECT_EQ (region->getAudioModification()->getAudioSource(), source);
    EXPECT_DOUBLE_EQ (region->getEndInPlaybackTime(), 3.0);
    EXPECT_THAT (sequence->getPlaybackRegions(), ElementsAre (region));
    EXPECT_THAT (host->getDocument()->getAudioSources(), ElementsAre (source));

    log.clear();
    host->edit ([&]
                {
                    // The refusal must have no side effects: the log below has no entry for it,
                    // and the same call succeeds once the region is gone.
                    EXPECT_FALSE (host->destroyRegionSequence (sequence)) << "a sequence with regions stays";
                    EXPECT_TRUE (host->destroyPlaybackRegion (region));
                    EXPECT_TRUE (host->destroyRegionSequence (sequence));
                    EXPECT_TRUE (host->destroyAudioModification (modification));
                    EXPECT_TRUE (host->destroyAudioSource (source));
                    EXPECT_TRUE (host->destroyMusicalContext (context));
                });

    // Children go before their parents, and each object leaves its parents before its own
    // willDestroy. The region leaves its sequence first and its modification second, the reverse
    // of how it joined.
    EXPECT_THAT (log.entries(), ElementsAre ("dc:willBeginEditing(doc)",
                                             "dc:willRemovePlaybackRegionFromRegionSequence(Track,Clip)",
                                             "dc:willRemovePlaybackRegionFromAudioModification(Vocals mod,Clip)",
                                             "dc:willDestroyPlaybackRegion(Clip)",
                                             "dc:willRemoveRegionSequenceFromDocument(doc,Track)",
                                             "dc:willRemoveRegionSequenceFromMusicalContext(Song,Track)",
                                             "dc:willDestroyRegionSequence(Track)",
                                             "dc:willRemoveAudioModificationFromAudioSource(Vocals,Vocals mod)",
                                             "dc:willDestroyAudioModification(Vocals mod)",
                                             "dc:willRemoveAudioSourceFromDocument(doc,Vocals)",
                                             "dc:willDestroyAudioSource(Vocals)",
                                             "dc:willRemoveMusicalContextFromDocument(doc,Song)",
                                             "dc:willDestroyMusicalContext(Song)",
                                             "dc:didEndEditing(doc)"));
    EXPECT_THAT (host->getDocument()->getRegionSequences(), IsEmpty());
}

TEST_F (AraDocumentController, QueuedContentChangesCombineAndReachTheHostAtTheNextModelUpdate)
{
    ARAAudioModification* modification = nullptr;
    ARAPlaybackRegion* region = nullptr;
    host->edit ([&]
                {
                    auto* source = host->createAudioSource();
                    modification = host->createAudioModification (source);
                    region = host->createPlaybackRegion (modification);
                });

    auto* controller = host->getDocumentController();
    // Flags name what stayed unchanged, so combining two changes is a bitwise and: 29 (11101) and
    // 30 (11110) leave 28 (11100). A scope counts as unchanged only if both calls said so.
    controller->notifyPlaybackRegionContentChanged (region, ARAContentUpdateScopes::fromFlags (29));
    controller->notifyPlaybackRegionContentChanged (region, ARAContentUpdateScopes::fromFlags (30));
    controller->notifyAudioModificationContentChanged (modification, ARAContentUpdateScopes::fromFlags (31));

    EXPECT_THAT (host->getAllDeliveredContentChanges(), IsEmpty()) << "nothing before the host polls";

    // The poll returns what it delivered: one entry for the region, merged from two calls, and one
    // for the modification. The last carries 31, nothing changed, and is delivered all the same.
    const auto delivered = host->notifyModelUpdates();
    ASSERT_EQ (delivered.size(), 2u);
    EXPECT_EQ (delivered[0].object, region);
    EXPECT_EQ (delivered[0].flags, 28) << "29 & 30";
    EXPECT_EQ (delivered[1].object, modification);
    EXPECT_EQ (delivered[1].flags, 31);

    EXPECT_THAT (host->notifyModelUpdates(), IsEmpty()) << "each change is delivered once";
}

TEST_F (AraDocumentController, ContentChangesAreDroppedWhenTheHostOffersNoModelUpdates)
{
    AraTestHost::Options options;
    // Set before the host is made, as the controller gets its host interfaces at creation.
    options.offerModelUpdates = false;
    makeHost (options);

    ARAPlaybackRegion* region = nullptr;
    host->edit ([&] { region = host->createPlaybackRegion (host->createAudioModification (host->createAudioSource())); });

    // Neither a content change nor analysis progress may reach the host later; both calls must
    // simply cope with having no one to tell.
    region->notifyContentChanged (ARAContentUpdateScopes::notesAreAffected(), true);
    region->getAudioModification()->getAudioSource()->notifyAnalysisProgressStarted();
    EXPECT_THAT (host->notifyModelUpdates(), IsEmpty());
    EXPECT_THAT (host->getDeliveredProgress(), IsEmpty());
}

TEST_F (AraDocumentController, AChangeQueuedForAnObjectThatIsDestroyedIsNeverDelivered)
{
    ARAPlaybackRegion* region = nullptr;
    host->edit ([&] { region = host->createPlaybackRegion (host->createAudioModification (host->createAudioSource())); });

    // The change is still queued when the region is destroyed. Its entry has to leave the queue
    // with the region, or the next poll would hand the host an object that no longer exists.
    host->getDocumentController()->notifyPlaybackRegionContentChanged (region, ARAContentUpdateScopes::notesAreAffected());
    host->edit ([&] { host->destroyPlaybackRegion (region); });

    EXPECT_THAT (host->notifyModelUpdates(), IsEmpty());
}

} // namespace

namespace
{
/** Records a region's playback times as each sequence sees it join or leave. */
struct TimesSeenBySequence : ARARegionSequenceListener
{
    // One entry per call, in call order. The time is turned into text with to_string, which writes
    // 1.0 as 1.000000, so the expected values are built in the same way.
    std::vector<std::string> seen;

    void willRemovePlaybackRegionFromRegionSequence (ARARegionSequence*, ARAPlaybackRegion* region) override
    {
        // The time is read during the callback, so the entry shows whether the region still had
        // its old times when it left.
        seen.push_back ("leave@" + std::to_string (region->getStartInPlaybackTime()));
    }

    void didAddPlaybackRegionToRegionSequence (ARARegionSequence*, ARAPlaybackRegion* region) override
    {
        // Read at the moment of joining, this shows whether the new times were already in place.
        seen.push_back ("join@" + std::to_string (region->getStartInPlaybackTime()));
    }
};

// A region moved to another sequence used to join it before its new times were applied.
TEST_F (AraDocumentController, ARegionMovedToAnotherSequenceLeavesWithItsOldTimesAndJoinsWithItsNewOnes)
{
    ARARegionSequence *first = nullptr, *second = nullptr;
    ARAPlaybackRegion* region = nullptr;

    host->edit ([&]
                {
                    first = host->createRegionSequence ({ "One" });
                    second = host->createRegionSequence ({ "Two", 1 });
                    auto* source = host->createAudioSource ({ "Src", "src", 96000 });
                    region = host->createPlaybackRegion (host->createAudioModification (source), { 0.0, 1.0, 1.0, 1.0, first });
                });

    // Each sequence gets its own recorder, so a leave or join told to the wrong sequence would
    // show up in the wrong list.
    TimesSeenBySequence firstListener, secondListener;
    first->addListener (&firstListener);
    second->addListener (&secondListener);

    host->edit ([&]
                {
                    // Starts from the current spec and changes only the sequence and the playback
                    // start, which moves from 1.0 to 5.0; the other properties keep their values.
                    auto spec = host->getSpec (region);
                    spec.regionSequence = second;
                    spec.startInPlaybackTime = 5.0;
                    host->updatePlaybackRegion (region, spec);
                });

    // Exactly one entry each: the old sequence sees only the leave at 1.0, the new one only the
    // join at 5.0. An update applied too early or too late would swap one of the times.
    EXPECT_THAT (firstListener.seen, ElementsAre ("leave@" + std::to_string (1.0)));
    EXPECT_THAT (secondListener.seen, ElementsAre ("join@" + std::to_string (5.0)));
    EXPECT_THAT (second->getPlaybackRegions(), ElementsAre (region));
    EXPECT_THAT (first->getPlaybackRegions(), IsEmpty());

    // The listeners are locals while the sequences live on in the fixture's host, so they have to
    // be taken off before they go out of scope.
    first->removeListener (&firstListener);
    second->removeListener (&secondListener);
}

// Host references were counted outside the host's lock on some paths; readers made on workers raced them.
TEST_F (AraDocumentController, ReadersMadeOnWorkersWhileTheHostCreatesObjectsGetReferencesOfTheirOwn)
{
    ARAAudioSource* source = nullptr;
    host->edit ([&] { source = host->createAudioSource ({ "Src", "src", 1000 }); });
    // Has to come before the workers start; a reader made without access is invalid and would
    // break the check for zero references below.
    host->enableSamplesAccess (source, true);

    constexpr int readersPerWorker = 200;
    // One list per worker, so that no lock is needed. The outer vector keeps its size from here
    // on, which keeps the references held by the workers valid.
    std::vector<std::vector<HostRef>> refs (3);
    std::vector<std::thread> workers;

    for (auto& list : refs)
        workers.emplace_back ([&list, source]
                              {
                                  for (int i = 0; i < readersPerWorker; ++i)
                                  {
                                      // Lives for one pass of the loop, so references are handed
                                      // out while other readers are being made and destroyed.
                                      HostAudioReader reader (source);
                                      list.push_back (reader.getReaderRef());
                                  }
                              });

    std::vector<HostRef> objectRefs;
    // Runs on the test's thread while the workers are busy, so objects and readers draw references
    // at the same time.
    host->edit ([&]
                {
                    for (int i = 0; i < readersPerWorker; ++i)
                        objectRefs.push_back (host->createMusicalContext()->getHostRef());
                });

    // The lists may only be read once their writers are done, and a joinable thread must not be
    // destroyed.
    for (auto& w : workers)
        w.join();

    // The set drops duplicates while total counts each reference: 200 contexts and 3 times 200
    // readers make 800, and the set is smaller if any reference came twice.
    std::set<HostRef> all (objectRefs.begin(), objectRefs.end());
    std::size_t total = objectRefs.size();

    for (auto& list : refs)
    {
        // A reader that could not be made would have the reference 0. Counting those separately
        // tells a failed creation from a duplicate.
        EXPECT_EQ (std::count (list.begin(), list.end(), HostRef (0)), 0) << "every reader was made";
        all.insert (list.begin(), list.end());
        total += list.size();
    }

    EXPECT_EQ (all.size(), total) << "no reference was handed out twice";
    EXPECT_EQ (host->getLiveAudioReaderCount(), 0);
}

TEST_F (AraDocumentController, AStartedAudioThreadRunsWhileTheTestHoldsAnEditCycle)
{
    std::promise<void> rendered;
    auto done = rendered.get_future();

    host->beginEditing();
    auto audio = host->startOnAudioThread ([&] { rendered.set_value(); });
    // The wait is bounded, so work that is held back until the edit cycle ends shows up as a
    // failed expectation after ten seconds instead of blocking here for good.
    EXPECT_EQ (done.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    host->endEditing();
    // The thread uses the local promise by reference, so it must be finished before the test
    // returns.
    audio.join();
    EXPECT_FALSE (audio.isJoinable());
}
} // namespace
