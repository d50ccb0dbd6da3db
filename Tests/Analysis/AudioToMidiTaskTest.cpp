/*
 * Runs the ARA analysis task against a test host: a test builds a region sequence on one audio
 * source, constructs a task for it, starts the worker and waits on the task's future. Except where
 * the real network or the ranges are under test, an algorithm doing a single 64-sample read
 * replaces the network. Blocking, sample access, cancelling and the limit of one run per document
 * then show in that read's answer. The replacement has to be installed before the start, and
 * results are looked at once the worker has ended.
 */
#include "Analysis/AudioToMidiTask.h"

#include "Analysis/AnalysisTestSupport.h"
#include "Support/AraTestFixture.h"
#include "Support/HangBound.h"

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using namespace aratest;

namespace
{
/** Reads one block through the task, records the answer, then returns empty results. */
class ReadOnceAlgorithm final : public CorvelProcessingAlgorithm
{
public:
    const std::string& getName() const override { static const std::string n ("read once"); return n; }
    const std::string& getIdentifier() const override { return getName(); }
    bool loadModel (std::string) override
    {
        // Loading is where a worker failure can be simulated: process is noexcept, so an exception
        // leaving it would end the program.
        if (throwsOnLoad)
            throw std::runtime_error ("out of memory");
        return loads;
    }
    void requestCancel() override { ++cancelRequests; }
    std::shared_ptr<AAudioToPitch::OutputResults> process (CorvelAnalysisCallbacks& callbacks, juce::int64, juce::int64,
                                                           double, int channels, const ModelSettings*, bool) noexcept override
    {
        // The buffers are not resized after their addresses are taken, so the pointers hold for
        // the whole read, even one that waits a long time.
        std::vector<std::vector<float>> buffers (static_cast<size_t> (channels), std::vector<float> (64));
        std::vector<float*> pointers;
        for (auto& b : buffers)
            pointers.push_back (b.data());
        // Set before the read because the read may block. A test that sees it knows the worker has
        // got as far as the read, not that the read has ended.
        started = true;
        readResult = callbacks.readAudio (0, 64, pointers.data()) ? 1 : 0;
        firstSample = buffers[0][1];
        return std::make_shared<AAudioToPitch::OutputResults>();
    }

    bool loads = true, throwsOnLoad = false;
    // Shared with the test's thread while the worker runs. readResult is -1 until the read
    // returns, then 1 for success or 0 for failure, so a waiting read and a failed one can be told
    // apart.
    std::atomic<int> cancelRequests { 0 }, readResult { -1 };
    std::atomic<bool> started { false };
    // A plain float, so read it after the future is ready.
    float firstSample = 0.0f;
};

class AudioToMidiTaskTest : public AraRecordingFixture
{
protected:
    /** A sequence with `regions` regions, all on one source holding `signal` (mono, 44.1 kHz). */
    void makeSequence (int regions, SampleFunction signal, juce::int64 samples = 88200)
    {
        host->edit ([&]
                    {
                        sequence = host->createRegionSequence ({ "Track" });
                        source = host->createAudioSource ({ "Take", "take-1", samples, 44100.0, 1 });
                        auto* modification = host->createAudioModification (source);
                        // Each region plays source seconds 0 to 2, placed one after the other:
                        // region 0 at 0 s, region 1 at 2 s. All of them therefore cover the same
                        // samples of the source.
                        for (int i = 0; i < regions; ++i)
                            host->createPlaybackRegion (modification, { 0.0, 2.0, 2.0 * i, 2.0, sequence });
                    });
        host->setSampleFunction (source, std::move (signal));
        // Access comes last, so no read can reach the source before its signal is set.
        host->enableSamplesAccess (source, true);
    }

    ReadOnceAlgorithm* useReadOnce (AudioToMidiTask& task)
    {
        // The task owns the algorithm; the returned pointer is borrowed and dies with it. Call
        // this before startAnalysis, as the worker uses whatever is installed.
        auto algorithm = std::make_unique<ReadOnceAlgorithm>();
        auto* fake = algorithm.get();
        task.algorithm = std::move (algorithm);
        return fake;
    }

    template <typename Condition>
    static bool waitFor (Condition condition)
    {
        // Gives up after 5000 sleeps of at least 1 ms, so about five seconds or more. The
        // condition is asked once more at the end, which also catches a change during the last
        // sleep.
        for (int i = 0; i < 5000 && ! condition(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return condition();
    }

    ARARegionSequence* sequence = nullptr;
    ARAAudioSource* source = nullptr;
};

SampleFunction melodySignal()
{
    return [] (int, int64 i)
    {
        const double t = static_cast<double> (i) / 44100.0;
        // Note 64 fills the first second and note 71 the second. Each sounds only from 0.2 s to
        // 0.8 s of its second, so silence separates them.
        const double midi = t < 1.0 ? 64.0 : 71.0;
        const double local = t < 1.0 ? t : t - 1.0;
        if (local < 0.2 || local > 0.8)
            return 0.0f;
        return static_cast<float> (0.4 * std::sin (2.0 * M_PI * analysistest::midiToHz (midi) * local));
    };
}
} // namespace

TEST_F (AudioToMidiTaskTest, TwoRegionsOfOneSourceGiveTwoAnalysedRanges)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    // Declared before the task so that it is destroyed after it and stays in place for the whole
    // run.
    const analysistest::ScopedContractNetwork contract;
    makeSequence (2, melodySignal());
    const auto settings = makeDefaultModelSettings().at ("general");
    AudioToMidiTask task (*sequence, nullptr, "general", &settings, true);
    // The regions cover identical samples but are not merged: one range per region, each ending at
    // 2.0 s * 44100 = 88200.
    ASSERT_EQ (task.ranges.size(), 2u);
    EXPECT_EQ (task.ranges[0].source, source);
    EXPECT_EQ (task.ranges[1].end, 88200);
    EXPECT_TRUE (task.usesSource (source));

    ASSERT_TRUE (task.startAnalysis());
    // The worker fills the results, so they are read only after this wait.
    task.future.wait();
    ASSERT_EQ (task.results.size(), 2u);
    for (const auto& result : task.results)
    {
        ASSERT_NE (result, nullptr);
        ASSERT_NE (result->notes, nullptr);
        ASSERT_EQ (result->notes->notes.size(), 2u);
        EXPECT_EQ (result->notes->notes[0]->note, 64);
        EXPECT_EQ (result->notes->notes[1]->note, 71);
    }
    // The task's own host readers are gone once the ranges are done.
    EXPECT_EQ (host->getLiveAudioReaderCount(), 0);

    // Progress reaches the host with the next model update: started, three values, completed per range.
    host->notifyModelUpdates();
    const auto progress = host->getDeliveredProgress();
    // Checked first because front and back of an empty list are undefined.
    ASSERT_FALSE (progress.empty());
    EXPECT_EQ (progress.front().state, AnalysisProgressState::started);
    EXPECT_EQ (progress.back().state, AnalysisProgressState::completed);
}

TEST_F (AudioToMidiTaskTest, ARegionLimitsTheTaskToItsSource)
{
    makeSequence (2, melodySignal());
    // The second region sits at 2 s in the song, yet its range starts at sample 0: ranges count in
    // source samples, not song time.
    auto* region = sequence->getPlaybackRegions()[1];
    AudioToMidiTask task (*sequence, region, "general", nullptr, false);
    ASSERT_EQ (task.ranges.size(), 1u);
    EXPECT_EQ (task.ranges[0].first, 0);
    EXPECT_EQ (task.ranges[0].end, 88200);
}

TEST_F (AudioToMidiTaskTest, AnUnloadableModelEndsAtOnceWithEmptyResults)
{
    makeSequence (2, melodySignal());
    AudioToMidiTask task (*sequence, nullptr, "general", nullptr, false);
    useReadOnce (task)->loads = false;
    ASSERT_TRUE (task.startAnalysis());
    task.future.wait();
    // A failed load still leaves one null entry per range, so results and ranges keep matching
    // indices.
    EXPECT_EQ (task.results, (std::vector<std::shared_ptr<AAudioToPitch::OutputResults>> { nullptr, nullptr }));
}

TEST_F (AudioToMidiTaskTest, ABlockedSourceIsReadAfterItIsUnblocked)
{
    makeSequence (1, [] (int, int64) { return 0.25f; });
    AudioToMidiTask task (*sequence, nullptr, "general", nullptr, false);
    auto* fake = useReadOnce (task);
    // Blocked before the start, so the worker's first read is certain to meet the block.
    task.blockSource (source);
    ASSERT_TRUE (task.startAnalysis());
    ASSERT_TRUE (waitFor ([&] { return fake->started.load(); }));
    // Gives a read that ignored the block time to finish and be noticed below.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_EQ (fake->readResult, -1); // still waiting
    // The wait happens before the host is asked for samples.
    EXPECT_EQ (host->getReadCount (source), 0);

    task.unblockSource (source);
    task.future.wait();
    EXPECT_EQ (fake->readResult, 1);
    EXPECT_EQ (fake->firstSample, 0.25f);
    EXPECT_EQ (task.results.size(), 1u);
}

TEST_F (AudioToMidiTaskTest, ABoundedBlockThatTimesOutKeepsTheReaderOfTheRunningRead)
{
    makeSequence (1, [] (int, int64) { return 0.25f; });
    // The read is held in the host until the block has timed out, however long the test's thread waits for a CPU.
    std::promise<void> release;
    // A shared_future can be copied into the hook, which a plain future cannot.
    auto released = release.get_future().share();
    // The bound matters when an assertion ends the test early: the promise is destroyed after the
    // task, so nothing else would end this wait in time.
    host->setReadHook (source, [released] { released.wait_for (testsupport::hangBound); });
    AudioToMidiTask task (*sequence, nullptr, "general", nullptr, false);
    auto* fake = useReadOnce (task);
    const int readersBefore = host->getLiveAudioReaderCount();
    ASSERT_TRUE (task.startAnalysis());
    // The count rises while the hook still holds the read, so the block below meets a read in
    // progress.
    ASSERT_TRUE (waitFor ([&] { return host->getReadCount (source) > 0; }));

    // The held read cannot finish within 30 ms, so the block reports failure and must leave that
    // read's reader alive.
    EXPECT_FALSE (task.blockSource (source, std::chrono::milliseconds (30)));
    EXPECT_EQ (host->getLiveAudioReaderCount(), readersBefore + 1) << "the reader of the running read was destroyed";

    release.set_value();
    task.future.wait();
    host->setReadHook (source, {});
    EXPECT_EQ (fake->readResult, 1);
    EXPECT_TRUE (task.blockSource (source, std::chrono::milliseconds (30))) << "no read runs any more";
    EXPECT_EQ (host->getLiveAudioReaderCount(), readersBefore);
}

TEST_F (AudioToMidiTaskTest, CancellingWakesAReaderWaitingForItsSource)
{
    makeSequence (1, [] (int, int64) { return 0.25f; });
    AudioToMidiTask task (*sequence, nullptr, "general", nullptr, false);
    auto* fake = useReadOnce (task);
    task.blockSource (source);
    ASSERT_TRUE (task.startAnalysis());
    ASSERT_TRUE (waitFor ([&] { return fake->started.load(); }));

    const auto before = std::chrono::steady_clock::now();
    task.cancelAnalysis();
    EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - before).count(), 1.0);
    // Read straight after cancelAnalysis with no wait on the future: the call returns only when
    // the worker has ended, and the waiting read fails instead of hanging.
    EXPECT_EQ (fake->readResult, 0);
    EXPECT_TRUE (task.results.empty());
    task.cancelAnalysis(); // again: harmless
    EXPECT_EQ (fake->cancelRequests, 1);
}

TEST_F (AudioToMidiTaskTest, CancellingBeforeTheStartIsHarmless)
{
    makeSequence (1, melodySignal());
    AudioToMidiTask task (*sequence, nullptr, "general", nullptr, false);
    auto* fake = useReadOnce (task);
    task.cancelAnalysis();
    EXPECT_EQ (fake->cancelRequests, 1);
    // With no worker started there is no shared state to wait for, yet the algorithm was still
    // asked to stop.
    EXPECT_FALSE (task.future.valid());
}

TEST_F (AudioToMidiTaskTest, MarkingCancelledAsksTheAlgorithmToStopOnce)
{
    // A source going away used to leave the network running, and the later cancelAnalysis skipped the request too.
    makeSequence (1, melodySignal());
    AudioToMidiTask task (*sequence, nullptr, "general", nullptr, false);
    auto* fake = useReadOnce (task);
    task.markCancelled();
    EXPECT_TRUE (task.isCancelled());
    EXPECT_EQ (fake->cancelRequests, 1);
    task.cancelAnalysis();
    EXPECT_EQ (fake->cancelRequests, 1);
}

TEST_F (AudioToMidiTaskTest, WithoutSampleAccessAReaderWaits)
{
    makeSequence (1, [] (int, int64) { return 0.5f; });
    // makeSequence turned access on, so it is withdrawn again before the task exists.
    host->enableSamplesAccess (source, false);
    AudioToMidiTask task (*sequence, nullptr, "general", nullptr, false);
    auto* fake = useReadOnce (task);
    ASSERT_TRUE (task.startAnalysis());
    ASSERT_TRUE (waitFor ([&] { return fake->started.load(); }));
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_EQ (fake->readResult, -1);
    host->enableSamplesAccess (source, true);
    task.future.wait();
    EXPECT_EQ (fake->readResult, 1);
}

TEST_F (AudioToMidiTaskTest, RunsOneAnalysisPerDocumentAtATime)
{
    makeSequence (1, [] (int, int64) { return 0.5f; });
    AudioToMidiTask first (*sequence, nullptr, "general", nullptr, false);
    AudioToMidiTask second (*sequence, nullptr, "general", nullptr, false);
    auto* fake = useReadOnce (first);
    useReadOnce (second);
    // Holds the first run in its read, so the second start surely falls while the first is
    // running. The block belongs to the first task alone.
    first.blockSource (source);
    ASSERT_TRUE (first.startAnalysis());
    EXPECT_FALSE (second.startAnalysis());
    first.unblockSource (source);
    first.future.wait();
    EXPECT_EQ (fake->readResult, 1);
    // Starts as soon as the first future is ready, so the document's slot must be free by then.
    EXPECT_TRUE (second.startAnalysis());
    second.future.wait();
}

TEST_F (AudioToMidiTaskTest, AWorkerThatThrowsStillFreesTheDocumentForTheNextAnalysis)
{
    // A throwing worker used to keep the document's slot, so no analysis of that document could start again.
    makeSequence (1, [] (int, int64) { return 0.5f; });
    AudioToMidiTask first (*sequence, nullptr, "general", nullptr, false);
    AudioToMidiTask second (*sequence, nullptr, "general", nullptr, false);
    useReadOnce (first)->throwsOnLoad = true;
    auto* fake = useReadOnce (second);
    ASSERT_TRUE (first.startAnalysis());
    first.future.wait();
    // get would rethrow an exception stored in the future; none may arrive there, so the worker
    // has to catch it itself.
    EXPECT_NO_THROW (first.future.get());
    ASSERT_TRUE (second.startAnalysis());
    second.future.wait();
    EXPECT_EQ (fake->readResult, 1);
}
