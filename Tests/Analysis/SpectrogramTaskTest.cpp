/*
 * Checks the task that reads the audio of a track's regions through host readers and makes one
 * spectrogram layer a region on a worker thread. The usual order is openHostReaders,
 * startAnalysis, a wait on analysisFuture, then a look at results, which keep the order of the
 * regions. Blocking a source holds the worker's reads of it until it is unblocked or the task is
 * cancelled. The tests also separate a source whose access is disabled, which stops the opening,
 * from a refused reader, which is counted and reads as silence.
 */
#include "Analysis/SpectrogramTask.h"
#include "Support/HangBound.h"
#include "Support/AraTestFixture.h"

#include <thread>

using namespace aratest;
using namespace araglue;

namespace
{
constexpr uint32_t taskColour = 0xff123456u;

/** A track of three regions: the first with its own colour, two on one 44.1 kHz source. */
class SpectrogramTaskFixture : public AraRecordingFixture
{
protected:
    void SetUp() override
    {
        AraRecordingFixture::SetUp();
        host->edit ([this]
                    {
                        sequence = host->createRegionSequence ({ "Bass" });
                        first = host->createAudioSource ({ "first.wav", "first", 48000, 48000.0, 1 });
                        // One second at 44.1 kHz with no name: its layers are called "no name",
                        // and its samples are converted to 48 kHz.
                        second = host->createAudioSource ({ std::nullopt, "second", 44100, 44100.0, 2 });
                        auto* m1 = host->createAudioModification (first);
                        auto* m2 = host->createAudioModification (second);
                        // Red as floats becomes 0xffff0000 in the layer; the two regions after it
                        // set no colour and take the task's.
                        regions.push_back (host->createPlaybackRegion (m1, { 0, 1, 0, 1, sequence, nullptr, {}, Color { 1.0f, 0.0f, 0.0f } }));
                        regions.push_back (host->createPlaybackRegion (m2, { 0, 1, 1, 1, sequence }));
                        regions.push_back (host->createPlaybackRegion (m2, { 0, 1, 2, 1, sequence }));
                    });
        host->enableSamplesAccess (first, true);
        host->enableSamplesAccess (second, true);
    }

    ARARegionSequence* sequence = nullptr;
    ARAAudioSource* first = nullptr;
    ARAAudioSource* second = nullptr;
    std::vector<ARAPlaybackRegion*> regions;
};

using SpectrogramTaskTest = SpectrogramTaskFixture;
} // namespace

TEST_F (SpectrogramTaskTest, MakesOneLayerPerRegionInOrder)
{
    // A null region takes in the whole sequence; a region pointer, as in later tests, limits the
    // task to that one.
    SpectrogramTask task (sequence, nullptr, "track-7", taskColour);
    ASSERT_EQ (task.regions.size(), 3u);
    ASSERT_TRUE (task.openHostReaders());
    EXPECT_EQ (task.missingHostReaders(), 0);
    ASSERT_TRUE (task.startAnalysis());
    // The worker fills results, so they are read once the future is ready.
    task.analysisFuture.wait();

    ASSERT_EQ (task.results.size(), 3u);
    EXPECT_EQ (task.results[0]->getName(), juce::String ("track-7|first.wav:spec"));
    EXPECT_EQ (task.results[1]->getName(), juce::String ("track-7|no name:spec"));
    EXPECT_EQ (task.results[0]->getColour(), 0xffff0000u);
    EXPECT_EQ (task.results[1]->getColour(), taskColour);

    // Both regions of the 44.1 kHz source give the same analysis of the whole, converted source.
    for (size_t i = 0; i < 3; ++i)
    {
        auto image = task.results[i]->getImage();
        ASSERT_NE (image, nullptr);
        // Converted to 48 kHz, one second gives 93 columns; 44100 samples left as they were would
        // give 44100 / 512 = 86.
        EXPECT_EQ (image->getWidth(), 93);
        EXPECT_EQ (image->getHeight(), 792);
    }
    EXPECT_EQ (task.results[1]->getImage()->getPixelAt (46, 355), task.results[2]->getImage()->getPixelAt (46, 355));
    EXPECT_GE (task.results[0]->getImage()->getPixelAt (46, 623 - 268).getAlpha(), 250); // the host's 440 Hz
}

TEST_F (SpectrogramTaskTest, NoReadersWhileAnySourceHasAccessDisabled)
{
    host->enableSamplesAccess (second, false);
    SpectrogramTask task (sequence, nullptr, "t", taskColour);
    // Opening is all or nothing here: the first source is still readable, yet no reader is kept
    // for it.
    EXPECT_FALSE (task.openHostReaders());
    EXPECT_TRUE (task.hostReaders.empty());
    EXPECT_EQ (host->getLiveAudioReaderCount(), 0);

    SpectrogramTask one (sequence, regions[0], "t", taskColour);
    EXPECT_TRUE (one.openHostReaders());
    EXPECT_EQ (one.hostReaders.size(), 1u);
}

TEST_F (SpectrogramTaskTest, ReadsWaitWhileTheirSourceIsBlockedAndCancellingWakesThem)
{
    SpectrogramTask task (sequence, regions[0], "t", taskColour);
    ASSERT_TRUE (task.openHostReaders());
    // Blocked before the start, so that the worker's first read already meets the block.
    task.blockSource (first);
    ASSERT_TRUE (task.startAnalysis());

    // The worker cannot read the blocked source: no read reaches the host.
    EXPECT_EQ (task.analysisFuture.wait_for (std::chrono::milliseconds (50)), std::future_status::timeout);
    EXPECT_EQ (host->getReadCount (first), 0);

    // The worker is still held here, so this has to wake it. The results are empty on return, and
    // the count below shows that no read slipped through on the way out.
    task.cancelAnalysis();
    EXPECT_TRUE (task.results.empty());
    EXPECT_EQ (host->getReadCount (first), 0);
}

TEST_F (SpectrogramTaskTest, UnblockingLetsTheReadsGoOn)
{
    SpectrogramTask task (sequence, regions[0], "t", taskColour);
    ASSERT_TRUE (task.openHostReaders());
    task.blockSource (first);
    ASSERT_TRUE (task.startAnalysis());
    EXPECT_EQ (task.analysisFuture.wait_for (std::chrono::milliseconds (20)), std::future_status::timeout);
    task.unblockSource (first);
    task.analysisFuture.wait();
    ASSERT_EQ (task.results.size(), 1u);
    EXPECT_GT (host->getReadCount (first), 0);
    EXPECT_NE (task.results[0]->getImage(), nullptr);
}

TEST_F (SpectrogramTaskTest, BlockingWaitsForARunningRead)
{
    // The delay stretches each read, so that blockSource can arrive while one is running.
    host->setReadDelay (first, std::chrono::milliseconds (30));
    SpectrogramTask task (sequence, regions[0], "t", taskColour);
    ASSERT_TRUE (task.openHostReaders());
    ASSERT_TRUE (task.startAnalysis());
    while (host->getReadCount (first) == 0)
        std::this_thread::yield();
    task.blockSource (first); // returns only once no read of the source runs
    // Counted once the block holds. The 60 ms below are twice the read delay, so a read that got
    // through would show.
    const int reads = host->getReadCount (first);
    EXPECT_EQ (task.analysisFuture.wait_for (std::chrono::milliseconds (60)), std::future_status::timeout);
    EXPECT_EQ (host->getReadCount (first), reads);
    // Without this the wait below would not end, as the block still holds the worker.
    task.unblockSource (first);
    task.analysisFuture.wait();
    EXPECT_EQ (task.results.size(), 1u);
}

TEST_F (SpectrogramTaskTest, ARegionWithoutAHostReaderReadsAsSilenceInsteadOfWaiting)
{
    // A reader the host refused to create used to make the worker wait until someone cancelled the task.
    SpectrogramTask task (sequence, regions[0], "t", taskColour);
    // Added by hand instead of through openHostReaders: one entry, for the task's one region, with
    // a null host reader.
    task.hostReaders.push_back (std::make_unique<SpectrogramTask::HostAudioReader> (nullptr, 0));
    ASSERT_TRUE (task.startAnalysis());
    ASSERT_EQ (task.analysisFuture.wait_for (testsupport::hangBound), std::future_status::ready);
    ASSERT_EQ (task.results.size(), 1u);
    ASSERT_NE (task.results[0], nullptr);
    ASSERT_NE (task.results[0]->getImage(), nullptr);
    EXPECT_EQ (task.results[0]->getImage()->getPixelAt (46, 355).getAlpha(), 0);
}

TEST_F (SpectrogramTaskTest, AReaderTheHostRefusesIsCountedAndItsRegionReadsAsSilenceWhileTheOthersAreRead)
{
    host->setReaderRefusal (first, true);
    const int readersBefore = host->getLiveAudioReaderCount();
    {
        SpectrogramTask task (sequence, nullptr, "t", taskColour);

        // Ready to start (not left queued behind a refusal that would come again), with the refusal counted.
        ASSERT_TRUE (task.openHostReaders());
        // The refused reader keeps its entry, so there is still one a region. Two of the three are
        // live, although those two regions share a source.
        ASSERT_EQ (task.hostReaders.size(), 3u);
        EXPECT_EQ (task.missingHostReaders(), 1);
        EXPECT_EQ (host->getLiveAudioReaderCount(), readersBefore + 2);

        ASSERT_TRUE (task.startAnalysis());
        ASSERT_EQ (task.analysisFuture.wait_for (testsupport::hangBound), std::future_status::ready);
        ASSERT_EQ (task.results.size(), 3u);
        for (auto& layer : task.results)
            ASSERT_TRUE (layer != nullptr && layer->getImage() != nullptr);
        EXPECT_EQ (host->getReadCount (first), 0);
        EXPECT_GT (host->getReadCount (second), 0);
        EXPECT_EQ (task.results[0]->getImage()->getPixelAt (46, 623 - 268).getAlpha(), 0);
        EXPECT_EQ (task.results[1]->getImage()->getPixelAt (46, 355), task.results[2]->getImage()->getPixelAt (46, 355));
    }
    // Once the task is gone, the readers it opened must be given back to the host.
    EXPECT_EQ (host->getLiveAudioReaderCount(), readersBefore);
}
