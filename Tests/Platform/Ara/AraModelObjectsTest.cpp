/*
 * Drives the ARA model objects through a test host and checks both their state and the
 * notifications they send. Model changes go through host->edit, which brackets them with
 * willBeginEditing and didEndEditing entries in the shared log. The tests that compare
 * notifications first build their objects, then clear the log, so that only the step of interest
 * is matched. Object pointers are assigned inside the edit callback and used after it returns.
 * ElementsAre compares the full list in order, so an extra, absent or misplaced notification fails
 * the test.
 */
#include "Support/AraTestFixture.h"

#include <gmock/gmock.h>

using namespace aratest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace
{
using AraModelObjects = AraRecordingFixture;

TEST_F (AraModelObjects, OptionalPropertiesArePresentOnlyWhenTheStructSizeCoversThem)
{
    struct Case
    {
        const char* what;
        std::size_t structSize;
        bool hasName;
        bool hasColour;
    };

    // A structSize of 0 leaves the struct whole, as the first row shows. The other sizes end right
    // after a member, and everything beyond that point must read as absent, although the spec
    // always carries a name and a colour. Covering musicalContext is still not enough for the
    // colour, so the last row expects a name only.
    const Case cases[] = {
        { "full struct", 0, true, true },
        { "size field only", sizeof (std::size_t), false, false },
        { "up to the name", structSizeUpTo (&RegionSequenceProperties::name), true, false },
        { "up to the context", structSizeUpTo (&RegionSequenceProperties::musicalContext), true, false },
    };

    for (const auto& c : cases)
    {
        // Names the row in a failure message, since every row runs through the same expectations.
        SCOPED_TRACE (c.what);
        RegionSequenceSpec spec ("Drums", 0, nullptr, Color { 0.1f, 0.2f, 0.3f });
        spec.structSize = c.structSize;

        ARARegionSequence* sequence = nullptr;
        host->edit ([&] { sequence = host->createRegionSequence (spec); });

        EXPECT_EQ (sequence->getName() != nullptr, c.hasName);
        EXPECT_EQ (sequence->getColor() != nullptr, c.hasColour);

        if (c.hasColour)
        {
            EXPECT_EQ (*sequence->getColor(), (Color { 0.1f, 0.2f, 0.3f }));
        }

        // Each row creates its own sequence and removes it, so no row sees an object built with
        // another struct size.
        host->edit ([&] { host->destroyRegionSequence (sequence); });
    }

    // Pins the layout with a number: 8 bytes of size plus an 8-byte name pointer end at 16.
    EXPECT_EQ (structSizeUpTo (&RegionSequenceProperties::name), 16u) << "the name follows an 8-byte size";
}

TEST_F (AraModelObjects, ARegionColourIsDroppedByAHostSendingAStructWithoutIt)
{
    ARAPlaybackRegion* region = nullptr;
    PlaybackRegionSpec spec (0.0, 1.0, 0.0, 1.0, nullptr, nullptr, "Clip", Color { 1.0f, 0.0f, 0.0f });
    host->edit ([&] { region = host->createPlaybackRegion (host->createAudioModification (host->createAudioSource()), spec); });
    ASSERT_NE (region->getColor(), nullptr);

    // The spec still holds "Clip" and the red colour, but the size now ends after the name. The
    // update therefore offers a name and no colour, and the region must drop the colour it had
    // rather than keep it from the earlier, longer struct.
    spec.structSize = structSizeUpTo (&PlaybackRegionProperties::name);
    host->edit ([&] { host->updatePlaybackRegion (region, spec); });

    EXPECT_EQ (region->getColor(), nullptr);
    EXPECT_STREQ (region->getName(), "Clip");
}

TEST_F (AraModelObjects, ListenersSeeTheOldValuesInWillUpdateAndTheNewOnesAfterwards)
{
    // Records the region's start at both ends of an update. In the will callback the region must
    // still hold its old value while the new one is readable only through the properties argument;
    // in the did callback the region itself has the new one.
    struct Probe : ARAPlaybackRegionListener
    {
        // No region here starts at -1, so a callback that never ran shows up as a failed
        // comparison.
        double startSeenInWill = -1.0, newStartOffered = -1.0, startSeenInDid = -1.0;

        void willUpdatePlaybackRegionProperties (ARAPlaybackRegion* r, const PlaybackRegionProperties* p) override
        {
            startSeenInWill = r->getStartInPlaybackTime();
            newStartOffered = p->startInPlaybackTime;
        }

        void didUpdatePlaybackRegionProperties (ARAPlaybackRegion* r) override { startSeenInDid = r->getStartInPlaybackTime(); }
    } probe;

    ARAPlaybackRegion* region = nullptr;
    host->edit ([&] { region = host->createPlaybackRegion (host->createAudioModification (host->createAudioSource()), { 0.0, 1.0, 2.0, 1.0 }); });
    region->addListener (&probe);

    // Only the third value changes, the start in playback time, from 2.0 to 5.0. The probe should
    // thus collect 2.0 from the region and 5.0 from the offered properties, then 5.0 from the
    // region.
    host->edit ([&] { host->updatePlaybackRegion (region, { 0.0, 1.0, 5.0, 1.0 }); });

    EXPECT_DOUBLE_EQ (probe.startSeenInWill, 2.0);
    EXPECT_DOUBLE_EQ (probe.newStartOffered, 5.0);
    EXPECT_DOUBLE_EQ (probe.startSeenInDid, 5.0);
    // The region is still alive while probe is about to leave scope, so it has to be unregistered
    // first.
    region->removeListener (&probe);
}

TEST_F (AraModelObjects, MovingARegionToAnotherSequenceNotifiesBothSequencesInsideTheUpdate)
{
    ARARegionSequence *a = nullptr, *b = nullptr;
    ARAPlaybackRegion* region = nullptr;
    host->edit ([&]
                {
                    a = host->createRegionSequence ({ "A" });
                    b = host->createRegionSequence ({ "B", 1 });
                    // The region starts in A, so the later update has a sequence to leave as well
                    // as one to join.
                    region = host->createPlaybackRegion (host->createAudioModification (host->createAudioSource()),
                                                         { 0.0, 1.0, 0.0, 1.0, a, nullptr, "Clip" });
                });
    log.clear();

    // Starting from the region's current spec keeps its times and name, which leaves the sequence
    // as the only difference in the update.
    auto spec = host->getSpec (region);
    spec.regionSequence = b;
    host->edit ([&] { host->updatePlaybackRegion (region, spec); });

    // The move is nested inside the region's own will and did pair: it leaves A before it joins B,
    // and didUpdate comes last, when both sequences are settled.
    EXPECT_THAT (log.entries(), ElementsAre ("dc:willBeginEditing(doc)",
                                             "dc:willUpdatePlaybackRegionProperties(Clip)",
                                             "dc:willRemovePlaybackRegionFromRegionSequence(A,Clip)",
                                             "dc:didAddPlaybackRegionToRegionSequence(B,Clip)",
                                             "dc:didUpdatePlaybackRegionProperties(Clip)",
                                             "dc:didEndEditing(doc)"));
    // The link is kept on both sides, so the old sequence must forget the region as the new one
    // gains it.
    EXPECT_THAT (a->getPlaybackRegions(), IsEmpty());
    EXPECT_THAT (b->getPlaybackRegions(), ElementsAre (region));
}

TEST_F (AraModelObjects, ReorderingSequencesReordersTheDocumentAndTellsItsListeners)
{
    ARARegionSequence *a = nullptr, *b = nullptr, *c = nullptr;
    host->edit ([&]
                {
                    a = host->createRegionSequence ({ "A", 0 });
                    b = host->createRegionSequence ({ "B", 1 });
                    c = host->createRegionSequence ({ "C", 2 });
                });
    EXPECT_THAT (host->getDocument()->getRegionSequences(), ElementsAre (a, b, c));
    log.clear();

    // C moves from index 2 to the front. Both the document's list and the index stored in the
    // sequence have to follow.
    host->edit ([&] { host->reorderRegionSequences ({ c, a, b }); });

    EXPECT_THAT (host->getDocument()->getRegionSequences(), ElementsAre (c, a, b));
    EXPECT_EQ (c->getOrderIndex(), 0);
    EXPECT_FALSE (log.matching ("didReorderRegionSequencesInDocument").empty());

    // Without this clear, the entries of the first reorder would still match below and hide
    // whether the second one was silent.
    log.clear();
    host->edit ([&] { host->reorderRegionSequences ({ c, a, b }); });
    EXPECT_THAT (log.matching ("didReorder"), IsEmpty()) << "an unchanged order is not reported";
}

TEST_F (AraModelObjects, SamplesAccessAndUndoStateAreReportedAsWillDidPairsOnChangeOnly)
{
    ARAAudioSource* source = nullptr;
    ARAAudioModification* modification = nullptr;
    host->edit ([&]
                {
                    source = host->createAudioSource ({ "Bass" });
                    modification = host->createAudioModification (source, { "Bass mod" });
                });
    EXPECT_FALSE (source->isSampleAccessEnabled()) << "access starts withdrawn";
    log.clear();

    host->enableSamplesAccess (source, true);
    // Repeating the current state must add nothing: the log below holds a single pair for the two
    // calls.
    host->enableSamplesAccess (source, true);
    host->edit ([&]
                {
                    host->deactivateAudioSourceForUndoHistory (source, true);
                    host->deactivateAudioModificationForUndoHistory (modification, true);
                });
    EXPECT_TRUE (source->isDeactivatedForUndoHistory());
    EXPECT_TRUE (modification->isDeactivatedForUndoHistory());
    // Going back to false is a change again, so it gets its own pair, ending in 0. The
    // modification was deactivated separately and is not mentioned in this second edit.
    host->edit ([&] { host->deactivateAudioSourceForUndoHistory (source, false); });

    // The number after the name is the state being switched to. The sample access pair stands
    // before the first willBeginEditing because that switch is made outside an edit, whereas the
    // undo history changes are made within one.
    EXPECT_THAT (log.entries(), ElementsAre ("dc:willEnableAudioSourceSamplesAccess(Bass,1)",
                                             "dc:didEnableAudioSourceSamplesAccess(Bass,1)",
                                             "dc:willBeginEditing(doc)",
                                             "dc:willDeactivateAudioSourceForUndoHistory(Bass,1)",
                                             "dc:didDeactivateAudioSourceForUndoHistory(Bass,1)",
                                             "dc:willDeactivateAudioModificationForUndoHistory(Bass mod,1)",
                                             "dc:didDeactivateAudioModificationForUndoHistory(Bass mod,1)",
                                             "dc:didEndEditing(doc)",
                                             "dc:willBeginEditing(doc)",
                                             "dc:willDeactivateAudioSourceForUndoHistory(Bass,0)",
                                             "dc:didDeactivateAudioSourceForUndoHistory(Bass,0)",
                                             "dc:didEndEditing(doc)"));
}

TEST_F (AraModelObjects, AClonedModificationIsCreatedWithItsOriginalAndJoinsTheSameSource)
{
    ARAAudioSource* source = nullptr;
    ARAAudioModification *original = nullptr, *clone = nullptr;
    host->edit ([&]
                {
                    source = host->createAudioSource();
                    original = host->createAudioModification (source, { "Original", "mod-a" });
                    // The clone brings its own name and persistent ID; what it takes from the
                    // original here is the audio source. No source is passed in, so the check
                    // below shows that it was found through the original.
                    clone = host->cloneAudioModification (original, { "Clone", "mod-b" });
                });

    EXPECT_EQ (clone->getAudioSource(), source);
    EXPECT_STREQ (clone->getPersistentID(), "mod-b");
    EXPECT_EQ (clone->getClonedFrom(), nullptr) << "the link is only valid during creation";
    // The source lists its modifications in the order they were created, the clone after its
    // original.
    EXPECT_THAT (source->getAudioModifications(), ElementsAre (original, clone));
}

TEST_F (AraModelObjects, AudioSourcePropertiesAndContentUpdatesReachTheController)
{
    ARAAudioSource* source = nullptr;
    // After the name and persistent ID come the sample count, the sample rate and the channel
    // count, which the getters below read back one by one.
    host->edit ([&] { source = host->createAudioSource ({ "Keys", "keys-1", 1000, 44100.0, 2 }); });

    EXPECT_STREQ (source->getPersistentID(), "keys-1");
    EXPECT_EQ (source->getSampleCount(), 1000);
    EXPECT_EQ (source->getChannelCount(), 2);
    EXPECT_DOUBLE_EQ (source->getSampleRate(), 44100.0);
    // Nothing has supplied a tuning for this source, so the getters must answer with zeros.
    EXPECT_EQ (source->getTuningReferenceHz(), 0.0f) << "no tuning known";
    EXPECT_EQ (source->getTuningDeviationCents(), 0);
    log.clear();

    host->edit ([&] { host->updateAudioSource (source, { "Keys", "keys-1", 2000, 48000.0, 2 }); });
    // Content changes are announced outside an edit here, and they reach the controller as one
    // doUpdate call instead of a will and did pair. That is why the entry comes after
    // didEndEditing.
    host->updateAudioSourceContent (source, kContentUpdateSignalScopeRemainsUnchanged);

    EXPECT_THAT (log.entries(), ElementsAre ("dc:willBeginEditing(doc)",
                                             "dc:willUpdateAudioSourceProperties(Keys)",
                                             "dc:didUpdateAudioSourceProperties(Keys)",
                                             "dc:didEndEditing(doc)",
                                             "dc:doUpdateAudioSourceContent(Keys,1)"));
    EXPECT_EQ (source->getSampleCount(), 2000);
}

TEST_F (AraModelObjects, ASequenceFollowsItsMusicalContextAndAContextInUseCannotBeDestroyed)
{
    ARAMusicalContext *first = nullptr, *second = nullptr;
    ARARegionSequence* sequence = nullptr;
    host->edit ([&]
                {
                    first = host->createMusicalContext ({ "First" });
                    second = host->createMusicalContext ({ "Second", 1 });
                    sequence = host->createRegionSequence ({ "Track", 0, first });
                });
    EXPECT_EQ (sequence->getMusicalContext(), first);
    EXPECT_THAT (first->getRegionSequences(), ElementsAre (sequence));
    log.clear();

    host->edit ([&]
                {
                    // The sequence still refers to this context, so the request is refused. It
                    // leaves no trace in the log either: the first entry after willBeginEditing
                    // belongs to the sequence update.
                    EXPECT_FALSE (host->destroyMusicalContext (first));
                    // Moving the track to the second context releases the first, and the same
                    // destroy request succeeds on the next line within the same edit.
                    host->updateRegionSequence (sequence, { "Track", 0, second });
                    EXPECT_TRUE (host->destroyMusicalContext (first));
                });

    EXPECT_EQ (sequence->getMusicalContext(), second);
    // The sequence leaves First and joins Second inside its own update pair. Only then is First
    // taken out of the document and destroyed, so no sequence points to it at that moment.
    EXPECT_THAT (log.entries(), ElementsAre ("dc:willBeginEditing(doc)",
                                             "dc:willUpdateRegionSequenceProperties(Track)",
                                             "dc:willRemoveRegionSequenceFromMusicalContext(First,Track)",
                                             "dc:didAddRegionSequenceToMusicalContext(Second,Track)",
                                             "dc:didUpdateRegionSequenceProperties(Track)",
                                             "dc:willRemoveMusicalContextFromDocument(doc,First)",
                                             "dc:willDestroyMusicalContext(First)",
                                             "dc:didEndEditing(doc)"));
}

TEST_F (AraModelObjects, AListenerRemovedDuringANotificationIsNotCalledAgain)
{
    ARARegionSequence* sequence = nullptr;
    host->edit ([&] { sequence = host->createRegionSequence ({ "Track" }); });

    // Removes the other listener, not itself, while the sequence is in the middle of notifying.
    // This changes the listener list during the walk over it, which the notifying code has to
    // tolerate.
    struct SelfRemoving : ARARegionSequenceListener
    {
        ARARegionSequenceListener* other = nullptr;
        int calls = 0;
        void didUpdateRegionSequenceProperties (ARARegionSequence* s) override
        {
            ++calls;
            s->removeListener (other);
        }
    };

    struct Counting : ARARegionSequenceListener
    {
        int calls = 0;
        void didUpdateRegionSequenceProperties (ARARegionSequence*) override { ++calls; }
    };

    SelfRemoving first;
    Counting second;
    // Has to be set before the update below, because the callback passes this pointer on to
    // removeListener.
    first.other = &second;
    // The order of registration matters: the remover must be called before the counter. The other
    // way round, the counter would already have been called once when it was removed.
    sequence->addListener (&first);
    sequence->addListener (&second);

    host->edit ([&] { host->updateRegionSequence (sequence, { "Renamed" }); });

    EXPECT_EQ (first.calls, 1);
    // Zero calls shows that removal takes effect within the running notification and not just from
    // the next one on.
    EXPECT_EQ (second.calls, 0);
    // The second listener was already removed by the callback, so the first is the only one left
    // to take off.
    sequence->removeListener (&first);
}

TEST_F (AraModelObjects, DestroyingTheControllerTearsDownObjectsTheHostLeftBehind)
{
    NotificationRecorder listener (log, *host);
    ARAPlaybackRegion* region = nullptr;
    host->edit ([&]
                {
                    auto* sequence = host->createRegionSequence ({ "Track" });
                    region = host->createPlaybackRegion (host->createAudioModification (host->createAudioSource ({ "Src" })),
                                                         { 0.0, 1.0, 0.0, 1.0, sequence, nullptr, "Clip" });
                });
    // Only the region gets this listener, which records with the prefix "listener:"; entries with
    // "dc:" come from the document controller.
    listener.attach (region);
    log.clear();

    // Nothing was destroyed by hand, so the controller has to take down the region, modification,
    // source and sequence itself.
    host->destroyDocumentController();

    const auto entries = log.entries();
    // Stops the test here if the log is empty, as front() and back() need at least one element.
    ASSERT_FALSE (entries.empty());
    // The teardown opens like an ordinary edit and the document goes last, after all the objects
    // in it.
    EXPECT_EQ (entries.front(), "dc:willBeginEditing(doc)");
    EXPECT_EQ (entries.back(), "dc:willDestroyDocument(doc)");
    EXPECT_THAT (log.matching ("listener:willDestroyPlaybackRegion"), ElementsAre ("listener:willDestroyPlaybackRegion(Clip)"));
    // A size of exactly one also rules out a source that is reported twice on its way out.
    EXPECT_EQ (log.matching ("willDestroyAudioSource(Src)").size(), 1u);
}

} // namespace
