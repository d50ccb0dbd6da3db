/*
 * Checks how a source's samples are staged into pages of a PlaybackCache and read back through
 * snapshots. The first tests build a request with StagedCache and run its steps on the test
 * thread, so a test can invalidate the cache or make a newer request between two steps at an exact
 * point. The pool tests hand the same kind of request to worker threads: the slot gets its pool,
 * the request is submitted, then started, and the test polls isInFlight until the slot has its
 * result. The last tests hold a worker inside a host read to see what destroying the pool does
 * meanwhile. Each acquired snapshot is released again once its entries have been read.
 */
#include "Ara/PlaybackPreparation.h"
#include "PlaybackCacheFixture.h"
#include "Platform/System/StoppedWork.h"
#include "Support/Gate.h"
#include "Support/GateWatchdog.h"
#include "Support/HangBound.h"
#include "Support/LogCapture.h"
#include "Support/ProcessThreads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

using namespace corvel::ara;
using aratest::StagedCache;

namespace
{
constexpr juce::int64 P = cachePageLength;

// Repeats every 1000 samples and is never zero: channel 0 runs from 0.001 to 1.0 and channel 1
// from 1.001 to 2.0. A zero read back therefore comes from a gap or from past the end, and swapped
// channels show up. Sample 65436 of channel 0, for example, is 437 / 1000 = 0.437.
float ramp (int channel, juce::int64 i)
{
    return static_cast<float> ((i % 1000) + 1) / 1000.0f + static_cast<float> (channel);
}

std::vector<float> readBack (PlaybackCache& cache, juce::int64 first, int count, bool* complete = nullptr)
{
    // The fill value -9 lies outside every signal used here, so a sample that the read leaves
    // unwritten can't pass for silence or for a staged sample.
    std::vector<float> out (static_cast<size_t> (count), -9.0f);
    float* buffers[] = { out.data() };
    auto handle = acquireCacheSnapshot (cache);
    const bool ok = readCacheSamples (handle, buffers, 1, 0, first, count, 0);
    releaseCacheSnapshot (handle);

    if (complete != nullptr)
        *complete = ok;

    return out;
}

// Gives a default entry when the table has none for the page, which the tests see as a null page
// pointer.
PageEntry entryOf (PlaybackCache& cache, juce::int64 page)
{
    auto handle = acquireCacheSnapshot (cache);
    const auto* entry = handle.snapshot->entryFor (page);
    // Copied before the release, because the entry belongs to the snapshot's table. The page
    // inside is a plain pointer, so the copy doesn't keep the page's samples alive.
    const auto copy = entry != nullptr ? *entry : PageEntry {};
    releaseCacheSnapshot (handle);
    return copy;
}

/** Waits for the condition, bounded only so that a fault fails the test instead of hanging it. */
template <typename Predicate>
bool waitFor (Predicate done, int ms = (int) std::chrono::milliseconds (testsupport::hangBound).count())
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);

    // The condition is tested before the clock, so one that already holds returns true at once,
    // whatever the bound.
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}
} // namespace

TEST (PlaybackPreparation, PageRangesWidenClipSortAndMergeRegionRanges)
{
    struct Case
    {
        const char* name;
        std::vector<SampleRange> samples;
        juce::int64 length;
        std::vector<SampleRange> pages;
    };

    // The expected values are half-open page ranges and fit pages of 65536 samples. Sample 62000
    // then lies in page 0, and only the margin added around a region brings in page 1. In the
    // touching case the first region widens to pages 0 to 1 and sample 140000 lies in page 2, so {
    // 0, 2 } and { 2, 3 } join to { 0, 3 }.
    const std::vector<Case> cases {
        { "two distant regions", { { 0, 1000 }, { 300000, 301000 } }, 400000, { { 0, 1 }, { 4, 5 } } },
        { "unsorted input is sorted", { { 300000, 301000 }, { 0, 1000 } }, 400000, { { 0, 1 }, { 4, 5 } } },
        { "touching ranges merge", { { 60000, 62000 }, { 140000, 141000 } }, 400000, { { 0, 3 } } },
        { "overlapping ranges merge", { { 0, 70000 }, { 65000, 200000 } }, 400000, { { 0, 4 } } },
        { "margin reaches into the next page", { { 10, 62000 } }, 400000, { { 0, 2 } } },
        { "margin reaches into the previous page", { { 67000, 68000 } }, 400000, { { 0, 2 } } },
        { "end near the source end stages the last page", { { 90000, 98000 } }, 100000, { { 1, 2 } } },
        { "negative start is clipped", { { -5000, 1000 } }, 400000, { { 0, 1 } } },
        { "range beyond the source is dropped", { { 200000, 300000 } }, 100000, {} },
        { "empty range is dropped", { { 500, 500 } }, 100000, {} },
        { "no regions", {}, 100000, {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (makePageRanges (c.samples, c.length), c.pages) << c.name;
}

TEST (PlaybackPreparation, RampLengthIsThreeMillisecondsClampedTo16To4096Samples)
{
    struct Case
    {
        double rate;
        int samples;
    };

    // Three milliseconds are rate * 0.003 samples: 48000 gives 144, and 44100 gives 132.3, hence
    // 132. The rates 5166 and 1365500 sit right at the limits with 15.498 and 4096.5, while 0 and
    // 2000000 (6000 samples) lie well outside them.
    for (const auto& c : { Case { 48000.0, 144 }, Case { 44100.0, 132 }, Case { 5166.0, 16 }, Case { 0.0, 16 },
                           Case { 1365500.0, 4096 }, Case { 2000000.0, 4096 }, Case { 96000.0, 288 } })
        EXPECT_EQ (rampLengthForRate (c.rate), c.samples) << c.rate;
}

TEST (PlaybackPreparation, StagedSamplesReadBackExactlyAndPastTheEndAsZeros)
{
    // 100000 samples fill the first page and only part of the second, so one source covers a page
    // boundary, a partly filled page and reads past the end.
    StagedCache staged (48000.0, 2, 100000, ramp);
    ASSERT_TRUE (staged.stageAll());

    auto handle = acquireCacheSnapshot (staged.cache);
    ASSERT_EQ (handle.snapshot->pages.size(), 2u);
    EXPECT_TRUE (isRangeStaged (handle, 48000.0, 2, 100000, 0, 100000));
    EXPECT_FALSE (isRangeStaged (handle, 44100.0, 2, 100000, 0, 100000)) << "another rate is never staged";
    EXPECT_EQ (handle.rampLength, 144);

    // Both reads share these buffers: the first fills indices 0 to 199, the second starts at index
    // 200 with 100 samples. Of those, 50 come from before the source's end (99950 to 99999) and 50
    // from beyond it.
    std::vector<float> left (300), right (300);
    float* buffers[] = { left.data(), right.data() };
    EXPECT_TRUE (readCacheSamples (handle, buffers, 2, 0, 65436, 200, 0)) << "read across a page boundary";
    // Reading past the end still counts as complete, unlike reading a page that isn't staged,
    // which returns false.
    EXPECT_TRUE (readCacheSamples (handle, buffers, 2, 200, 99950, 100, 0)) << "read past the end";
    releaseCacheSnapshot (handle);

    for (int i = 0; i < 200; ++i)
    {
        ASSERT_EQ (left[(size_t) i], ramp (0, 65436 + i));
        ASSERT_EQ (right[(size_t) i], ramp (1, 65436 + i));
    }

    for (int i = 0; i < 50; ++i)
        ASSERT_EQ (left[(size_t) (200 + i)], ramp (0, 99950 + i));

    for (int i = 50; i < 100; ++i)
        ASSERT_EQ (left[(size_t) (200 + i)], 0.0f);

    const auto* lastPage = entryOf (staged.cache, 1).page;
    ASSERT_NE (lastPage, nullptr);
    // 100000 - P is the index within page 1 of the first sample past the source's end, and P - 1
    // below is the page's last index.
    EXPECT_EQ (lastPage->samples.getSample (0, (int) (100000 - P)), 0.0f) << "page samples past the source end are zero";
    EXPECT_EQ (lastPage->samples.getSample (0, (int) (P - 1)), 0.0f);
}

TEST (PlaybackPreparation, StagingWithoutRegionsPublishesAnEmptyTable)
{
    StagedCache staged (48000.0, 1, 300000, ramp);
    // The whole source is staged first, so the empty request has to replace a filled table instead
    // of leaving the initial one in place.
    ASSERT_TRUE (staged.stageAll());
    ASSERT_TRUE (staged.stage ({}));

    auto handle = acquireCacheSnapshot (staged.cache);
    EXPECT_EQ (handle.snapshot->firstPage, 0);
    EXPECT_TRUE (handle.snapshot->pages.empty());
    EXPECT_EQ (handle.snapshot->sampleRate, 48000.0);
    releaseCacheSnapshot (handle);
}

TEST (PlaybackPreparation, RestagingKeepsIdenticalPagesAndVersionsChangedOnes)
{
    StagedCache staged (48000.0, 1, 3 * P, ramp);
    ASSERT_TRUE (staged.stageAll());
    // Keeps the entries as they were before the restaging. Their page pointers are only compared
    // as addresses later, never followed.
    const auto before = std::vector<PageEntry> { entryOf (staged.cache, 0), entryOf (staged.cache, 1), entryOf (staged.cache, 2) };
    const auto counterBefore = staged.cache.getPublicationCounter();

    // Page 1 changes, pages 0 and 2 come back bit-identical.
    ASSERT_TRUE (staged.restage ([] (int ch, juce::int64 i) { return i / P == 1 ? 0.25f : ramp (ch, i); }));
    // Three reads for the first staging and three for the second: the samples must be read again
    // before they can be compared with the old page.
    EXPECT_EQ (staged.reads, 6) << "every page is read again after an invalidation";

    const auto generation = staged.cache.getGeneration();
    const auto page0 = entryOf (staged.cache, 0);
    const auto page1 = entryOf (staged.cache, 1);
    const auto page2 = entryOf (staged.cache, 2);

    // An unchanged page keeps its address and content version, and only its stagedGeneration moves
    // on to the new generation. Content version and staged generation therefore answer different
    // questions: when the samples last changed, and when they were last confirmed.
    EXPECT_EQ (page0.page, before[0].page);
    EXPECT_EQ (page0.contentVersion, before[0].contentVersion);
    EXPECT_EQ (page0.stagedGeneration, generation);
    EXPECT_EQ (page0.replacementCounter, 0);
    EXPECT_EQ (page2.page, before[2].page);

    EXPECT_EQ (page1.contentVersion, generation);
    EXPECT_NE (page1.contentVersion, before[1].contentVersion);
    // A replaced page carries a publication count later than the one taken before the restaging,
    // whereas a page that was never replaced stays at 0.
    EXPECT_GT (page1.replacementCounter, counterBefore);
    EXPECT_EQ (readBack (staged.cache, P + 5, 1)[0], 0.25f);

    // A staged page of the current generation is not read again.
    staged.reads = 0;
    ASSERT_TRUE (staged.stageAll());
    EXPECT_EQ (staged.reads, 0);
}

TEST (PlaybackPreparation, FailedPageReadLeavesAGapAndTheNextStagingFillsIt)
{
    testsupport::LogCapture log;
    StagedCache staged (48000.0, 1, 3 * P, ramp);
    staged.failingPages = { 1 };

    // The result is false although pages 0 and 2 were staged: one failed page fails the request,
    // but the pages that could be read are still published.
    EXPECT_FALSE (staged.stageAll());
    EXPECT_EQ (log.countOf (aratest::preparationFailedLine), 1);

    bool complete = true;
    // Four samples around the start of page 1: two come from staged page 0, and two fall into the
    // gap, which reads as zeros and makes the read incomplete.
    const auto samples = readBack (staged.cache, P - 2, 4, &complete);
    EXPECT_FALSE (complete);
    EXPECT_EQ (samples, (std::vector<float> { ramp (0, P - 2), ramp (0, P - 1), 0.0f, 0.0f }));
    EXPECT_NE (entryOf (staged.cache, 2).page, nullptr) << "staging goes on after a failed page";

    staged.failingPages.clear();
    EXPECT_TRUE (staged.stageAll());
    EXPECT_EQ (readBack (staged.cache, P, 1, &complete)[0], ramp (0, P));
    EXPECT_TRUE (complete);
}

TEST (PlaybackPreparation, InvalidationDuringStagingEndsTheRequestWithTheFailureMessage)
{
    testsupport::LogCapture log;
    StagedCache staged (48000.0, 1, 3 * P, ramp);
    // The request records the cache's generation here. The invalidation after its first step makes
    // that number outdated, and the second step ends the request for that reason.
    auto request = staged.makeRequest ({ { 0, 3 * P } });

    corvel::ara::runPreparationJob (staged.slot, request);
    // One step must not finish the three-page request, or there would be no staging left to
    // interrupt.
    ASSERT_FALSE (request.done);
    staged.cache.invalidate();
    corvel::ara::runPreparationJob (staged.slot, request);

    EXPECT_TRUE (request.done);
    EXPECT_FALSE (staged.slot.lastResult.load());
    EXPECT_FALSE (staged.slot.isInFlight());
    EXPECT_EQ (log.countOf (aratest::preparationFailedLine), 1);

    auto handle = acquireCacheSnapshot (staged.cache);
    EXPECT_FALSE (isRangeStaged (handle, 48000.0, 1, 3 * P, 0, 10)) << "the page staged before is stale";
    releaseCacheSnapshot (handle);
}

TEST (PlaybackPreparation, SupersededRequestRecordsNothingAndLogsNothing)
{
    testsupport::LogCapture log;
    StagedCache staged (48000.0, 1, 3 * P, ramp);
    auto older = staged.makeRequest ({ { 0, 3 * P } });
    corvel::ara::runPreparationJob (staged.slot, older);
    // Making a request raises the slot's requestedGeneration, here from 1 to 2, and that alone
    // supersedes the older one. Its next step sets done but leaves the slot's outcome to the newer
    // request, so the slot stays in flight.
    auto newer = staged.makeRequest ({ { 0, P } });

    corvel::ara::runPreparationJob (staged.slot, older);

    EXPECT_TRUE (older.done);
    EXPECT_TRUE (staged.slot.isInFlight()) << "the newer request is still outstanding";
    EXPECT_EQ (log.snapshot().size(), 0);
}

TEST (PlaybackPreparation, ExceptionInAStepIsLoggedAndFailsTheRequest)
{
    testsupport::LogCapture log;
    StagedCache staged (48000.0, 1, P, ramp);
    auto request = staged.makeRequest ({ { 0, P } });
    request.hostRead = [] (juce::AudioBuffer<float>&, juce::int64, int) -> bool { throw std::runtime_error ("host went away"); };

    // The exception has to be caught inside the step, since one that came out of this call would
    // fail the test. Two lines are logged: the exception's own text and the general failure
    // message.
    corvel::ara::runPreparationJob (staged.slot, request);

    EXPECT_TRUE (request.done);
    EXPECT_FALSE (staged.slot.lastResult.load());
    const auto lines = log.snapshot();
    EXPECT_TRUE (lines.contains ("ARA playback preparation: host went away"));
    EXPECT_TRUE (lines.contains (aratest::preparationFailedLine));
}

TEST (PlaybackPreparation, InvalidRequestsEndAtOnceWithFailure)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        juce::int64 length;
    };

    for (const auto& c : { Case { "zero rate", 0.0, 1, P }, Case { "no channels", 48000.0, 0, P }, Case { "negative length", 48000.0, 1, -1 } })
    {
        StagedCache staged (c.rate, c.channels, c.length, ramp);
        // stage loops until the request is done, so an invalid request must be marked done as well
        // as failed, or this call would never return. The read count of 0 shows that it is turned
        // down before the host is asked for samples.
        EXPECT_FALSE (staged.stage ({ { 0, 1000 } })) << c.name;
        EXPECT_EQ (staged.reads, 0) << c.name;
    }
}

TEST (PlaybackPreparation, ClearPublishesAnEmptyTableUnderANewGeneration)
{
    StagedCache staged (48000.0, 1, 2 * P, ramp);
    ASSERT_TRUE (staged.stageAll());
    const auto generation = staged.cache.getGeneration();

    staged.cache.clear();

    auto handle = acquireCacheSnapshot (staged.cache);
    EXPECT_TRUE (handle.snapshot->pages.empty());
    EXPECT_TRUE (isPageMissing (handle, 0));
    // The higher generation makes requests created before the clear outdated, just as an
    // invalidation does.
    EXPECT_GT (staged.cache.getGeneration(), generation);
    releaseCacheSnapshot (handle);
}

//==============================================================================
// The pool
TEST (PlaybackPreparationPool, WorkersStageStartedRequestsOnTheirOwnThreads)
{
    auto pool = std::make_shared<PlaybackPreparationPool>();
    ASSERT_EQ (pool->getNumStartedWorkers(), PlaybackPreparationPool::numWorkers);

    std::vector<std::unique_ptr<StagedCache>> sources;
    std::mutex namesMutex;
    std::set<juce::String> threadNames;
    std::set<int> sourcesRead;

    for (int i = 0; i < 6; ++i)
    {
        // Source i yields values from i * 10 to i * 10 + 6, so no two sources share a value and a
        // page staged into the wrong cache would be noticed.
        sources.push_back (std::make_unique<StagedCache> (48000.0, 1, 3 * P, [i] (int, juce::int64 s) { return (float) (i * 10 + s % 7); }));
        auto& source = *sources.back();
        source.slot.pool = pool;
        auto request = source.makeRequest ({ { 0, 3 * P } });
        auto read = request.hostRead;
        // Wraps the fixture's own read to note who calls it. The lock covers only the two shared
        // sets and is dropped before the read, so workers can read different sources at the same
        // time.
        request.hostRead = [read, i, &namesMutex, &threadNames, &sourcesRead] (juce::AudioBuffer<float>& page, juce::int64 first, int n)
        {
            {
                const std::lock_guard<std::mutex> lock (namesMutex);
                // getCurrentThread is null on a thread that JUCE didn't start. The "?" then lands
                // in the set and fails the comparison of names below.
                threadNames.insert (juce::Thread::getCurrentThread() != nullptr ? juce::Thread::getCurrentThread()->getThreadName() : "?");
                sourcesRead.insert (i);
            }
            return read (page, first, n);
        };

        // Submitted requests wait for their start.
        --source.slot.requestedGeneration;
        pool->submitRequest (source.slot, std::move (request));
    }

    // The workers, busy with the one request started, read nothing of the others.
    pool->startPreparation (sources.front()->slot);
    ASSERT_TRUE (waitFor ([&] { return ! sources.front()->slot.isInFlight(); }));
    {
        const std::lock_guard<std::mutex> lock (namesMutex);
        EXPECT_EQ (sourcesRead, (std::set<int> { 0 })) << "nothing runs before its start";
    }

    // This starts the first source a second time, after its request has ended; its successful
    // result must survive that.
    for (auto& source : sources)
        pool->startPreparation (source->slot);

    for (auto& source : sources)
        ASSERT_TRUE (waitFor ([&] { return ! source->slot.isInFlight(); }));

    for (int i = 0; i < 6; ++i)
    {
        EXPECT_TRUE (sources[(size_t) i]->slot.lastResult.load());
        // Sample 2 * P + 3 lies in the last of the three pages, so the check reaches the end of
        // each source's staging.
        EXPECT_EQ (readBack (sources[(size_t) i]->cache, 2 * P + 3, 1)[0], (float) (i * 10 + (2 * P + 3) % 7));
    }

    {
        const std::lock_guard<std::mutex> lock (namesMutex);
        EXPECT_EQ (threadNames, (std::set<juce::String> { "Corvel playprep" }));
    }

    // The host reads refer to the mutex and sets of this test, which are destroyed before the
    // sources and the pool. Cancelling first makes sure that no step can still use them.
    for (auto& source : sources)
        pool->cancelPreparation (source->slot);
}

TEST (PlaybackPreparationPool, CancelWaitsForTheRunningStepAndRecordsFailure)
{
    auto pool = std::make_shared<PlaybackPreparationPool>();
    StagedCache staged (48000.0, 1, 4 * P, ramp);
    staged.slot.pool = pool;

    // Atomic because a worker writes them while the test thread reads them.
    std::atomic<bool> inRead { false }, readEnded { false };
    auto request = staged.makeRequest ({ { 0, 4 * P } });
    request.hostRead = [&] (juce::AudioBuffer<float>& page, juce::int64, int)
    {
        inRead = true;
        // Keeps the step running long enough for the cancel to arrive in the middle of the read.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        page.clear();
        readEnded = true;
        return true;
    };
    --staged.slot.requestedGeneration;
    pool->submitRequest (staged.slot, std::move (request));
    pool->startPreparation (staged.slot);
    // Without this wait the cancel could come before a step had begun, and readEnded would rightly
    // stay false.
    ASSERT_TRUE (waitFor ([&] { return inRead.load(); }));

    pool->cancelPreparation (staged.slot);

    EXPECT_TRUE (readEnded.load()) << "cancel returned while a step was still reading";
    // The held read itself succeeds, but the request had four pages to stage and was cut short, so
    // the slot records a failure.
    EXPECT_FALSE (staged.slot.lastResult.load());
    EXPECT_FALSE (staged.slot.isInFlight());
}

TEST (PlaybackPreparationPool, SharedPoolLivesWhileReferencedAndIsMadeAfresh)
{
    auto first = PlaybackPreparationPool::getSharedPreparationPool();
    auto again = PlaybackPreparationPool::getSharedPreparationPool();
    EXPECT_EQ (first, again);

    std::weak_ptr<PlaybackPreparationPool> weak = first;
    first.reset();
    again.reset();
    // Expiry right after the two resets shows that the shared pool is not kept alive by an owning
    // reference elsewhere. The next call must therefore build a new pool with its full set of
    // workers.
    EXPECT_TRUE (weak.expired()) << "the last reference shut the pool down";

    auto fresh = PlaybackPreparationPool::getSharedPreparationPool();
    EXPECT_EQ (fresh->getNumStartedWorkers(), PlaybackPreparationPool::numWorkers);
}

namespace
{
/** A host read that holds its worker inside a step until released. */
struct HeldRead : testsupport::Gate<HeldRead>
{
    bool entered = false;

    PlaybackPreparationRequest::HostRead read()
    {
        // The read captures this object, so it must outlive the step that runs the read.
        return [this] (juce::AudioBuffer<float>& page, juce::int64, int)
        {
            std::unique_lock<std::mutex> lock (mutex);
            entered = true;
            changed.notify_all();
            // The wait gives up the mutex while it sleeps, which lets the test see entered and
            // open the gate. Once open is set, a later read passes straight through.
            changed.wait (lock, [this] { return open; });
            page.clear();
            return true;
        };
    }
};

/** Starts staging the whole source on its own pool and returns once a worker is held in its read. */
std::shared_ptr<PlaybackPreparationPool> poolHeldInARead (StagedCache& staged, HeldRead& held, int shutdownTimeoutMs)
{
    auto pool = std::make_shared<PlaybackPreparationPool> (shutdownTimeoutMs);
    staged.slot.pool = pool;
    // Both callers use a source of exactly one page, so this range covers it and there is just one
    // read to hold.
    auto request = staged.makeRequest ({ { 0, P } });
    request.hostRead = held.read();
    --staged.slot.requestedGeneration;
    pool->submitRequest (staged.slot, std::move (request));
    pool->startPreparation (staged.slot);
    EXPECT_TRUE (held.waitUntil ([] (HeldRead& h) { return h.entered; }));
    // Drops the slot's reference, so that resetting the returned pointer destroys the pool while
    // its worker is still held.
    staged.slot.pool.reset();
    return pool;
}
} // namespace

TEST (PlaybackPreparationPool, DestructionReturnsWhileAWorkerIsHeldInAStepAndItsWorkersEndOnceItIsLetGo)
{
    systeminfo::stoppedwork::start();
    // Taken after start(), so a thread started by that call isn't mistaken for a worker that never
    // ended.
    const auto threadsBefore = testsupport::processThreadIds();
    // Never freed: the held worker touches its slot up to its end (see the next test).
    auto& staged = *new StagedCache (48000.0, 1, P, ramp);
    auto& held = *new HeldRead();
    // The long limit of 10000 ms keeps the shutdown timeout out of this test; the next one uses 30
    // ms to provoke it.
    auto pool = poolHeldInARead (staged, held, 10000);

    EXPECT_TRUE (testsupport::returnsWithoutWaiting ([&] { pool.reset(); }, [&] { held.release(); }))
        << "destroying the pool waited for its workers";

    held.release();
    // The slot leaves flight once the held step has finished on it. The thread itself ends later,
    // which is why the next line waits for the threads separately.
    EXPECT_TRUE (waitFor ([&] { return ! staged.slot.isInFlight(); }));
    EXPECT_EQ (testsupport::waitForThreadsStartedSince (threadsBefore), juce::String()) << "a worker never ended";
}

TEST (PlaybackPreparationPool, ShutdownThatTimesOutLogsAndLeavesTheStuckWorkerItsState)
{
    systeminfo::stoppedwork::start();
    const auto threadsBefore = testsupport::processThreadIds();
    testsupport::LogCapture log;
    // Never freed: the stuck worker touches its slot up to its end, and a worker the pool left behind cannot be
    // joined, so nothing would order that before the memory's next use.
    auto& staged = *new StagedCache (48000.0, 1, P, ramp);
    auto& held = *new HeldRead();
    // The returned pointer is a temporary, and resetting it destroys the pool on this line with
    // the worker still inside its read.
    poolHeldInARead (staged, held, 30).reset();

    const juce::String expected ("ARA playback preparation pool: workers did not stop within 30 ms");
    // Destruction doesn't wait for the workers, so the timeout is reported some time after the
    // reset and has to be waited for.
    EXPECT_TRUE (waitFor ([&] { return log.snapshot().size() > 0; }));
    const auto lines = log.snapshot();
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].startsWith (expected)) << lines[0];

    held.release();

    // The stuck step still finishes on its state, and its worker then ends: it touches the test's slot up to its end.
    EXPECT_TRUE (waitFor ([&] { return ! staged.slot.isInFlight(); }));
    EXPECT_EQ (testsupport::waitForThreadsStartedSince (threadsBefore), juce::String()) << "the stuck worker never ended";
    // Still the one timeout line: the late end of the stuck step must not add a message of its
    // own.
    EXPECT_EQ (log.snapshot().size(), 1);
}
