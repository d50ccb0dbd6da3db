/*
 * Exercises the readers that carry content between host and plug-in in both directions: samples
 * and musical context data read from the host, and notes the host reads from a playback region.
 * The fixture gives each test a host with one context, one source and one region. Host readers
 * need access or content to be switched on before they are made, and the host counts the live
 * ones, so scopes decide when they close. Analysis progress takes another path: it is queued and
 * reaches the host only with the next model update.
 */
#include "Support/AraTestFixture.h"

#include <gmock/gmock.h>

#include <future>

using namespace aratest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace
{
class AraContentReaders : public AraRecordingFixture
{
protected:
    void SetUp() override
    {
        AraRecordingFixture::SetUp();
        host->edit ([&]
                    {
                        context = host->createMusicalContext ({ "Song" });
                        // 1000 samples at 48 kHz in 2 channels; the read ranges and the buffer
                        // pairs in the tests below depend on these numbers.
                        source = host->createAudioSource ({ "Src", "src-1", 1000, 48000.0, 2 });
                        region = host->createPlaybackRegion (host->createAudioModification (source));
                    });
    }

    ARAMusicalContext* context = nullptr;
    ARAAudioSource* source = nullptr;
    ARAPlaybackRegion* region = nullptr;
};

TEST_F (AraContentReaders, AHostReaderReadsTheSourcesFloatSamplesOnlyWhileAccessIsEnabled)
{
    {
        // Validity is settled when the reader is made, so this one gets a scope of its own and the
        // test makes a new one after enabling access.
        HostAudioReader early (source);
        EXPECT_FALSE (early.isValid()) << "no reader without access";
    }

    host->enableSamplesAccess (source, true);
    // Each sample value encodes its place: channel 1, sample 10 gives 1 * 1000 + 10 = 1010.
    // Swapped channels or a wrong offset would show in the values.
    host->setSampleFunction (source, [] (int channel, int64 sample) { return static_cast<float> (channel * 1000 + sample); });

    HostAudioReader reader (source);
    ASSERT_TRUE (reader.isValid());
    EXPECT_FALSE (HostAudioReader (source, true).isValid()) << "64-bit readers are not offered";

    float left[4] = {}, right[4] = {};
    float* channels[] = { left, right };
    ASSERT_TRUE (reader.read (10, 4, channels));
    EXPECT_THAT (left, ElementsAre (10.0f, 11.0f, 12.0f, 13.0f));
    EXPECT_THAT (right, ElementsAre (1010.0f, 1011.0f, 1012.0f, 1013.0f));

    // 998 + 4 = 1002 passes the 1000 samples of the source; the whole read is refused, not
    // shortened.
    EXPECT_FALSE (reader.read (998, 4, channels)) << "past the end";
    float* missing[] = { left, nullptr };
    EXPECT_FALSE (reader.read (0, 4, missing)) << "a missing channel buffer";

    host->enableSamplesAccess (source, false);
    EXPECT_FALSE (reader.read (0, 4, channels));
    // Withdrawn access makes reads fail but does not destroy the reader, so it still counts. The
    // two invalid readers made above do not.
    EXPECT_EQ (host->getLiveAudioReaderCount(), 1);
}

TEST_F (AraContentReaders, InjectedFailuresDelaysAndThreadsAreSeenByTheHost)
{
    host->enableSamplesAccess (source, true);
    HostAudioReader reader (source);
    float left[8] = {}, right[8] = {};
    float* channels[] = { left, right };

    // One more read succeeds and later ones fail; -1 switches the countdown off again.
    host->failReadsAfter (source, 1);
    EXPECT_TRUE (reader.read (0, 8, channels));
    EXPECT_FALSE (reader.read (0, 8, channels));
    host->failReadsAfter (source, -1);

    host->setReadFailure (source, true);
    EXPECT_FALSE (reader.read (0, 8, channels));
    host->setReadFailure (source, false);

    host->setReadDelay (source, std::chrono::milliseconds (1));
    // The second thread is needed for the thread count below. Waiting on the future ends the read
    // before the host's counters are looked at.
    auto worker = std::async (std::launch::async, [&] { return reader.read (0, 8, channels); });
    EXPECT_TRUE (worker.get());

    // Failed reads count too: two around the countdown, one with the forced failure and one on the
    // worker make 4. They came from the test's thread and the worker, hence 2 threads.
    EXPECT_EQ (host->getReadCount (source), 4);
    EXPECT_EQ (host->getReadingThreads (source).size(), 2u);
    EXPECT_EQ (host->getReadsOnAudioThread(), 0);

    host->runOnAudioThread ([&] { reader.read (0, 8, channels); });
    EXPECT_EQ (host->getReadsOnAudioThread(), 1) << "a read on the audio thread is counted";

    // The mark goes by thread ID, so the test's own thread can pose as the audio thread. Only the
    // read between the two calls adds to the count, taking it from 1 to 2.
    host->markAudioThread (std::this_thread::get_id(), true);
    reader.read (0, 8, channels);
    host->markAudioThread (std::this_thread::get_id(), false);
    reader.read (0, 8, channels);
    EXPECT_EQ (host->getReadsOnAudioThread(), 2);
}

TEST_F (AraContentReaders, ReadersAreDestroyedThroughTheHost)
{
    host->enableSamplesAccess (source, true);
    {
        HostAudioReader a (source), b (source);
        EXPECT_EQ (host->getLiveAudioReaderCount(), 2);
    }
    EXPECT_EQ (host->getLiveAudioReaderCount(), 0);
}

TEST_F (AraContentReaders, MusicalContextContentIsReadThroughTheHostWhenAvailable)
{
    EXPECT_FALSE (HostTempoEntryReader::isAvailable (context));
    EXPECT_FALSE (HostTempoEntryReader (context).isValid());

    host->setTempoEntries (context, { { 0.0, 0.0 }, { 2.0, 4.0 } });
    host->setBarSignatures (context, { { 3, 4, 0.0 } });
    ContentKeySignature aMinor;
    // Roots count in fifths from C, so 3 is A (C, G, D, A). The intervals are semitones above the
    // root, and those set here form the natural minor scale, which gives the name Am.
    aMinor.root = 3;
    for (int i : { 0, 2, 3, 5, 7, 8, 10 })
        aMinor.intervals[i] = 1;
    host->setKeySignatures (context, { aMinor });

    {
        HostTempoEntryReader tempo (context);
        ASSERT_TRUE (tempo.isValid());
        ASSERT_EQ (tempo.getEventCount(), 2);
        EXPECT_DOUBLE_EQ (tempo.getDataForEvent (1)->quarterPosition, 4.0);
        // Valid indices are 0 and 1; a host content reader answers an index past the end with
        // null.
        EXPECT_EQ (tempo.getDataForEvent (2), nullptr);
        EXPECT_EQ (host->getOpenHostContentReaderCount(), 1);

        HostBarSignatureReader bars (context);
        EXPECT_EQ (bars.getDataForEvent (0)->numerator, 3);

        HostKeySignatureReader keys (context);
        EXPECT_EQ (getKeySignatureName (*keys.getDataForEvent (0)), "Am");
    }
    EXPECT_EQ (host->getOpenHostContentReaderCount(), 0) << "readers close when they go";

    // The tempo entries were set and read above, so it is the availability flag alone that makes
    // the new reader invalid. Bar signatures keep their own state.
    host->setContentAvailable (context, kContentTypeTempoEntries, false);
    EXPECT_FALSE (HostTempoEntryReader (context).isValid());
    EXPECT_EQ (HostMusicalContextContentReader::getContentGrade (context, kContentTypeBarSignatures), kContentGradeApproved);
}

TEST_F (AraContentReaders, AHostWithoutContentAccessOffersNoContent)
{
    AraTestHost::Options options;
    options.offerContentAccess = false;
    // Options apply when a host is made, so this test needs a new host and a context created on
    // it, not the fixture's context.
    makeHost (options);
    ARAMusicalContext* ctx = nullptr;
    host->edit ([&] { ctx = host->createMusicalContext(); });
    host->setTempoEntries (ctx, { { 0.0, 0.0 }, { 1.0, 2.0 } });

    EXPECT_FALSE (HostTempoEntryReader (ctx).isValid());
    // An invalid reader can still be asked for its count and answers 0.
    EXPECT_EQ (HostTempoEntryReader (ctx).getEventCount(), 0);
}

TEST_F (AraContentReaders, MusicalContextContentUpdatesCarryTheirScopes)
{
    NotificationRecorder listener (log, *host);
    listener.attach (context);
    log.clear();

    // The flags name what stayed unchanged, so clearing a bit reports a change: 31 without the
    // timing bit 4 is 27.
    host->updateMusicalContextContent (context, kContentUpdateNothingChanged & ~kContentUpdateTimingScopeRemainsUnchanged);

    EXPECT_THAT (log.entries(), ElementsAre ("dc:doUpdateMusicalContextContent(Song,27)",
                                             "listener:doUpdateMusicalContextContent(Song,27)"));

    const auto scopes = ARAContentUpdateScopes::fromFlags (27);
    EXPECT_TRUE (scopes.affectTiming());
    EXPECT_FALSE (scopes.affectHarmonics());
    EXPECT_FALSE (scopes.affectSamples());
}

TEST_F (AraContentReaders, RegionNoteContentIsQueriedThroughTheControllerHooks)
{
    auto* controller = host->getDocumentController();
    EXPECT_FALSE (controller->isPlaybackRegionContentAvailable (region, kContentTypeNotes));
    EXPECT_EQ (controller->getPlaybackRegionContentGrade (region, kContentTypeNotes), kContentGradeInitial);
    EXPECT_THAT (host->readNotes (region), IsEmpty());

    ContentNote a, b;
    a.pitchNumber = 60;
    a.startPosition = 0.0;
    a.noteDuration = 0.5;
    b.pitchNumber = 64;
    b.startPosition = 2.0;
    b.noteDuration = 0.5;
    dc->notes = { a, b };

    EXPECT_TRUE (controller->isPlaybackRegionContentAvailable (region, kContentTypeNotes));
    EXPECT_FALSE (controller->isPlaybackRegionContentAvailable (region, kContentTypeTempoEntries));
    EXPECT_EQ (controller->getPlaybackRegionContentGrade (region, kContentTypeNotes), kContentGradeDetected);
    EXPECT_EQ (host->readNotes (region).size(), 2u);

    // The range starts at 1.0 and lasts 2.0, so it ends at 3.0. The first note is over at 0.5 and
    // drops out, the second runs from 2.0 to 2.5 and stays.
    const auto ranged = host->readNotes (region, ContentTimeRange { 1.0, 2.0 });
    ASSERT_EQ (ranged.size(), 1u);
    EXPECT_EQ (ranged[0].pitchNumber, 64);

    auto reader = host->createRegionContentReader (region, kContentTypeNotes);
    // Unlike the host readers above, this one answers a bad index with a note whose pitch is
    // marked invalid, which the caller can read without a null check.
    const auto* invalid = static_cast<const ContentNote*> (reader->getDataForEvent (5));
    EXPECT_EQ (invalid->pitchNumber, kInvalidPitchNumber);

    // Defaults of the hooks the recording controller keeps.
    EXPECT_FALSE (controller->isAudioSourceContentAvailable (source, kContentTypeNotes));
    EXPECT_FALSE (controller->isAudioSourceContentAnalysisIncomplete (source, kContentTypeNotes));
    EXPECT_EQ (controller->createAudioSourceContentReader (source, kContentTypeNotes, nullptr), nullptr);
    // Starting at -1 shows that the hook really wrote both zeros.
    double head = -1.0, tail = -1.0;
    controller->getPlaybackRegionHeadAndTailTime (region, &head, &tail);
    EXPECT_EQ (head, 0.0);
    EXPECT_EQ (tail, 0.0);
    EXPECT_EQ (controller->getProcessingAlgorithmsCount(), 0);
}

TEST_F (AraContentReaders, AnalysisProgressReachesTheHostWithTheNextModelUpdate)
{
    std::thread worker ([&]
                        {
                            source->notifyAnalysisProgressStarted();
                            source->notifyAnalysisProgressUpdated (0.1f);
                            source->notifyAnalysisProgressUpdated (0.15f);
                            source->notifyAnalysisProgressUpdated (0.9f);
                            source->notifyAnalysisProgressCompleted();
                        });
    // With the worker joined, all five notifications are queued, so the empty list below shows
    // that they wait for the host's poll.
    worker.join();

    EXPECT_THAT (host->getDeliveredProgress(), IsEmpty());
    host->notifyModelUpdates();

    const auto progress = host->getDeliveredProgress();
    ASSERT_EQ (progress.size(), 3u) << "consecutive updates collapse into the newest";
    EXPECT_EQ (progress[0].state, AnalysisProgressState::started);
    EXPECT_EQ (progress[1].state, AnalysisProgressState::updated);
    // The updates 0.1, 0.15 and 0.9 follow one another, so only 0.9 is left. Started and completed
    // are kept as entries of their own, in order.
    EXPECT_FLOAT_EQ (progress[1].value, 0.9f);
    EXPECT_EQ (progress[2].state, AnalysisProgressState::completed);
    EXPECT_EQ (progress[2].source, source);
}

} // namespace
