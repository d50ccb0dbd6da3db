/*
 * Stages audio pages for playback on a shared pool of workers, one page read per step.
 * submitRequest stores a request in its slot, startPreparation releases it to the queue, and a
 * worker runs a step and queues the slot again while pages remain. A request is dropped once a
 * newer one, a cancel or a new cache generation overtakes it. The pool mutex guards the scheduling
 * state; locks are taken in the order pool or job mutex first, publication mutex second, and no
 * step runs under the pool mutex.
 */
#include "Ara/PlaybackPreparation.h"

#include "Platform/System/ForkedChild.h"
#include "Platform/System/StoppedWork.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace corvel::ara
{
namespace
{
/** Destroyed pools whose workers have not all ended yet. Those threads still run JUCE's thread code, whose
    process-wide state the exit destroys: the exit waits for them, at most exitWaitMs (nothing in a forked child,
    which has none of them). Never destroyed. */
class EndingPools
{
public:
    static constexpr int exitWaitMs = 10000;

    static EndingPools& get()
    {
        static auto* instance = new EndingPools();
        return *instance;
    }

    // Must be called before the matching remove can run, and registers the exit wait only once for
    // the process.
    void add()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++count;
        if (registered)
            return;
        registered = true;
        // JUCE's thread state exists before the wait is registered, and so goes only after the wait.
        juce::Thread::getCurrentThread();
        if (std::atexit (waitAtExit) != 0)
            juce::Logger::writeToLog ("WARNING ARA playback preparation: no wait for its workers at exit");
    }

    void remove()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            --count;
        }
        ended.notify_all();
    }

private:
    static void waitAtExit()
    {
        auto& pools = get();
        std::unique_lock<std::mutex> lock (pools.mutex);
        // A forked copy inherits the count but not the threads that would lower it, so waiting
        // there could only run into the timeout.
        if (! pools.madeIn.isForkedCopy())
            pools.ended.wait_for (lock, std::chrono::milliseconds (exitWaitMs), [&pools] { return pools.count == 0; });
    }

    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
    bool registered = false;
    const systeminfo::MadeInProcess madeIn; // made as the wait is registered
};
} // namespace

//==============================================================================
// The pool
struct PlaybackPreparationPool::State
{
    class Worker final : public juce::Thread
    {
    public:
        explicit Worker (State& s) : juce::Thread (workerName), state (s) {}
        void run() override { state.preparationWorkerLoop(); }

    private:
        // The thread uses the state until run returns, so the state may be freed only after every
        // worker has ended.
        State& state;
    };

    void preparationWorkerLoop();
    /** Pool mutex held. */
    void enqueuePreparation (PlaybackPreparationSlot& slot);

    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable stepFinished;
    // Holds plain pointers, so a slot must stay alive until cancelPreparation has returned for it.
    std::deque<PlaybackPreparationSlot*> queue;
    bool stop = false;
    std::vector<std::unique_ptr<Worker>> workers;
    // Written only while the pool is constructed, which is why it can be read without the mutex.
    int startedWorkers = 0;
};

static bool isStartedRequest (const PlaybackPreparationSlot& slot)
{
    // A submitted request waits until it is started: with request generation 5 and started
    // generation 4 it stays out of the queue, and startPreparation raises the latter to 5.
    return slot.pending.has_value() && slot.pending->requestGeneration <= slot.startedGeneration;
}

void PlaybackPreparationPool::State::enqueuePreparation (PlaybackPreparationSlot& slot)
{
    // Refusing a queued or running slot keeps it in the queue at most once and never on two
    // workers. A request started during a step is not lost, since the worker calls this again
    // afterwards.
    if (slot.cancelled || slot.queued || slot.running || ! isStartedRequest (slot))
        return;

    queue.push_back (&slot);
    slot.queued = true;
    work.notify_one();
}

void PlaybackPreparationPool::State::preparationWorkerLoop()
{
    std::unique_lock<std::mutex> lock (mutex);

    for (;;)
    {
        work.wait (lock, [this] { return stop || ! queue.empty(); });

        // Tested before the queue is touched, so requests still queued at shutdown are not run.
        if (stop)
            return;

        auto* slot = queue.front();
        queue.pop_front();
        slot->queued = false;

        // A newer request may have replaced the queued one without being started yet;
        // startPreparation will queue the slot again.
        if (! isStartedRequest (*slot))
            continue;

        // Moved out so that the step works on its own copy while submitRequest can fill the slot's
        // pending request.
        auto request = std::move (*slot->pending);
        slot->pending.reset();
        slot->running = true;

        lock.unlock();
        runPreparationJob (*slot, request);
        lock.lock();

        // An unfinished request goes back only if nothing has overtaken it; otherwise it would
        // overwrite a newer request or revive a cancelled one.
        if (! request.done && ! slot->cancelled && slot->requestedGeneration.load() == request.requestGeneration
            && ! slot->pending.has_value())
            slot->pending = std::move (request);

        slot->running = false;
        // Must follow the clearing of running, or the slot would be refused. It joins the back of
        // the queue, so several slots take turns page by page.
        enqueuePreparation (*slot);
        stepFinished.notify_all();
    }
}

PlaybackPreparationPool::PlaybackPreparationPool (int timeoutMs)
    : state (std::make_unique<State>()), shutdownTimeoutMs (timeoutMs)
{
    // Its destruction hands the workers' ends to that thread: start it here, never there.
    systeminfo::stoppedwork::start();

    for (int i = 0; i < numWorkers; ++i)
    {
        state->workers.push_back (std::make_unique<State::Worker> (*state));

        // A thread that fails to start stays in the list but is not counted; with none started,
        // startPreparation fails requests at once.
        if (state->workers.back()->startThread (juce::Thread::Priority::normal))
            ++state->startedWorkers;
    }
}

PlaybackPreparationPool::~PlaybackPreparationPool()
{
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        state->stop = true;
    }

    state->work.notify_all();

    // The workers end on their own; the process's thread for stopped work frees their state once all have.
    std::shared_ptr<State> owned (state.release());
    // Counted before the job is posted, because the job may run at once and call remove.
    EndingPools::get().add();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (shutdownTimeoutMs);
    systeminfo::stoppedwork::postUntilDone ([owned, deadline, timeoutMs = shutdownTimeoutMs, logged = false]() mutable
    {
        for (auto& worker : owned->workers)
        {
            if (! worker->isThreadRunning())
                continue;

            // The deadline only decides when to log, once; no worker is killed and the check goes
            // on until all have ended.
            if (! logged && std::chrono::steady_clock::now() >= deadline)
            {
                // A worker stuck in a step still uses the state: it is kept until the worker ends.
                juce::Logger::writeToLog ("ARA playback preparation pool: workers did not stop within "
                                          + juce::String (timeoutMs) + " ms; they are left running");
                logged = true;
            }

            return false;
        }

        // The thread objects go before the count drops, so the wait at exit covers their
        // destruction too.
        owned->workers.clear();
        EndingPools::get().remove();
        return true;
    });
}

std::shared_ptr<PlaybackPreparationPool> PlaybackPreparationPool::getSharedPreparationPool()
{
    static juce::SpinLock lock;
    static std::weak_ptr<PlaybackPreparationPool> shared;

    const juce::SpinLock::ScopedLockType scoped (lock);

    // Only a weak reference is kept: the pool lives as long as some caller holds it, and a later
    // call makes a new one. The lock spans the creation so that two callers cannot make two pools.
    if (auto live = shared.lock())
        return live;

    auto pool = std::make_shared<PlaybackPreparationPool>();
    shared = pool;
    return pool;
}

int PlaybackPreparationPool::getNumStartedWorkers() const noexcept
{
    return state->startedWorkers;
}

static juce::int64 bumpRequestedGeneration (PlaybackPreparationSlot& slot)
{
    // The publication mutex makes the new generation visible to a step either before its final
    // check or after its swap, never between them.
    const std::lock_guard<std::mutex> lock (slot.cache.publicationMutex);
    return ++slot.requestedGeneration;
}

void PlaybackPreparationPool::submitRequest (PlaybackPreparationSlot& slot, PlaybackPreparationRequest request)
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    // The new generation also makes a step already running for this slot stop at its next validity
    // check. Nothing is queued here.
    request.requestGeneration = bumpRequestedGeneration (slot);
    slot.pending = std::move (request);
}

void PlaybackPreparationPool::startPreparation (PlaybackPreparationSlot& slot)
{
    bool failed = false;

    {
        const std::lock_guard<std::mutex> lock (state->mutex);

        if (! slot.pending.has_value())
            return;

        slot.cancelled = false;
        slot.startedGeneration = slot.requestedGeneration.load();

        if (state->startedWorkers > 0)
        {
            state->enqueuePreparation (slot);
        }
        else
        {
            // With no worker to run it, the request is completed as failed, so its generation
            // still counts as finished.
            slot.pending.reset();
            slot.lastResult = false;
            slot.completedGeneration = slot.requestedGeneration.load();
            failed = true;
        }
    }

    if (failed)
        juce::Logger::writeToLog ("Could not start ARA playback preparation workers");
}

void PlaybackPreparationPool::cancelPreparation (PlaybackPreparationSlot& slot)
{
    std::unique_lock<std::mutex> lock (state->mutex);
    // Set before waiting, so the worker neither puts its request back nor queues the slot again.
    slot.cancelled = true;
    bumpRequestedGeneration (slot);
    slot.pending.reset();
    state->queue.erase (std::remove (state->queue.begin(), state->queue.end(), &slot), state->queue.end());
    slot.queued = false;
    // The wait lets go of the pool mutex, which the worker needs to finish. It lasts until the
    // current step ends, so calling this from the slot's own host read would never return.
    state->stepFinished.wait (lock, [&slot] { return ! slot.running; });
    slot.lastResult = false;
    slot.completedGeneration = slot.requestedGeneration.load();
}

//==============================================================================
// Steps
std::vector<SampleRange> makePageRanges (const std::vector<SampleRange>& sampleRanges, juce::int64 length)
{
    // Turns sample ranges into sorted, disjoint, half-open page ranges, margins included. With a
    // length of 1000000, samples 66000 to 130000 lie in page 1, but the margin of 4096 on each
    // side reaches pages 0 and 2, giving the range 0 to 3.
    std::vector<SampleRange> ranges;
    const auto clippedLength = std::max<juce::int64> (length, 0);

    for (const auto& [s, e] : sampleRanges)
    {
        const auto start = std::max<juce::int64> (s, 0);
        const auto end = std::min (e, clippedLength);

        if (start >= end)
            continue;

        const auto first = std::max<juce::int64> (start - stagingMargin, 0) / cachePageLength;
        // The margin shrinks near the end of the source, so no page past the last sample is asked
        // for.
        const auto last = (end + std::min (stagingMargin, length - end) - 1) / cachePageLength + 1;
        ranges.emplace_back (first, last);
    }

    std::sort (ranges.begin(), ranges.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SampleRange> merged;

    for (const auto& range : ranges)
    {
        // Ranges that merely touch are joined as well: 0 to 3 and 3 to 5 become 0 to 5.
        if (! merged.empty() && merged.back().second >= range.first)
        {
            merged.back().first = std::min (merged.back().first, range.first);
            merged.back().second = std::max (merged.back().second, range.second);
        }
        else
        {
            merged.push_back (range);
        }
    }

    return merged;
}

static bool isRequestValid (const PlaybackPreparationSlot& slot, const PlaybackPreparationRequest& request)
{
    // The first test catches a newer request or a cancel, the second an invalidated or cleared
    // cache. Without the publication mutex the answer may be outdated at once and serves only to
    // stop early; before a swap it must be asked under that mutex.
    return slot.requestedGeneration.load() == request.requestGeneration
        && slot.cache.getGeneration() == request.cacheGeneration;
}

static bool endRequest (PlaybackPreparationRequest& request)
{
    // False with done set means the request is over; false without it means more pages remain and
    // the worker should queue it again.
    request.done = true;
    return false;
}

static bool pagesEqual (const CachePage& a, const CachePage& b)
{
    if (a.samples.getNumChannels() != b.samples.getNumChannels())
        return false;

    // Compares bits over the whole page, so the part after the source's end must hold defined
    // values.
    for (int ch = 0; ch < a.samples.getNumChannels(); ++ch)
        if (std::memcmp (a.samples.getReadPointer (ch), b.samples.getReadPointer (ch), sizeof (float) * cachePageLength) != 0)
            return false;

    return true;
}

/** First step: publishes the page table that the request's ranges need, carrying staged pages over. */
static bool initialiseRequest (PlaybackPreparationSlot& slot, PlaybackPreparationRequest& request)
{
    auto& cache = slot.cache;
    const auto& current = cache.currentSnapshot();
    const bool sameFormat = current.hasFormat (request.sampleRate, request.channels);

    request.pageRanges = makePageRanges (request.sampleRanges, request.length);
    const auto& ranges = request.pageRanges;

    auto table = std::make_unique<PlaybackCacheSnapshot>();
    table->firstPage = ranges.empty() ? 0 : ranges.front().first;
    // The table spans from the first to the last range, gaps included: ranges 0 to 2 and 5 to 6
    // give six entries, of which 2 to 4 stay empty.
    table->pages.resize (ranges.empty() ? 0 : static_cast<size_t> (ranges.back().second - table->firstPage));
    table->sampleRate = request.sampleRate;
    table->channels = request.channels;
    table->length = request.length;

    // Entries keep their old staged generation, so outdated pages remain readable until they are
    // read anew. Pages outside the ranges, or of another format, are not carried over.
    if (sameFormat)
        for (const auto& [first, end] : ranges)
            for (auto page = first; page < end; ++page)
                if (const auto* entry = current.entryFor (page))
                    table->pages[static_cast<size_t> (page - table->firstPage)] = *entry;

    bool changed = ! sameFormat || current.length != table->length || current.firstPage != table->firstPage
                || current.pages.size() != table->pages.size();

    for (size_t i = 0; ! changed && i < table->pages.size(); ++i)
        changed = table->pages[i].page != current.pages[i].page
               || table->pages[i].stagedGeneration != current.pages[i].stagedGeneration;

    PlaybackCache::Published published;
    std::vector<std::unique_ptr<CachePage>> oldOwners;
    const auto oldFirst = current.firstPage;

    {
        const std::lock_guard<std::mutex> lock (cache.publicationMutex);

        if (! isRequestValid (slot, request))
            return endRequest (request);

        if (changed)
        {
            // The old owners keep every page alive while the new list is sized to match the new
            // table index for index.
            oldOwners.swap (cache.pageOwners);
            cache.pageOwners.resize (table->pages.size());
            published = cache.publishSnapshot (std::move (table));
        }
    }

    if (changed)
    {
        const auto& now = cache.currentSnapshot();

        for (size_t i = 0; i < now.pages.size(); ++i)
        {
            if (now.pages[i].page == nullptr)
                continue;

            // Converts a new table index to an old one: if the table now starts at page 2 and
            // started at 0, index 0 was index 2.
            const auto oldIndex = static_cast<juce::int64> (i) + now.firstPage - oldFirst;

            if (oldIndex >= 0 && oldIndex < static_cast<juce::int64> (oldOwners.size()))
                cache.pageOwners[i] = std::move (oldOwners[static_cast<size_t> (oldIndex)]);
        }

        // What is left in the old owners is referenced only by the old table, so it can go once
        // that table's readers are done.
        cache.waitForReaders (published.previousCounter);
        published.previous.reset();
        oldOwners.clear();
    }

    request.initialised = true;
    request.rangeCursor = 0;
    request.pageCursor = ranges.empty() ? 0 : ranges.front().first;
    return true;
}

bool preparePlaybackCache (PlaybackPreparationSlot& slot, PlaybackPreparationRequest& request)
{
    auto& cache = slot.cache;
    // Held for the whole step, host read included, so the table and page owners cannot be changed
    // by another writer; the host read must not call clear on this cache.
    const std::lock_guard<std::mutex> job (cache.jobMutex);

    if (! isRequestValid (slot, request) || request.sampleRate <= 0.0 || request.channels < 1 || request.length < 0)
        return endRequest (request);

    if (! request.initialised && ! initialiseRequest (slot, request))
        return false;

    bool readOne = false;

    while (request.rangeCursor < request.pageRanges.size())
    {
        if (request.pageCursor >= request.pageRanges[request.rangeCursor].second)
        {
            if (++request.rangeCursor < request.pageRanges.size())
                request.pageCursor = request.pageRanges[request.rangeCursor].first;

            continue;
        }

        if (! isRequestValid (slot, request))
            return endRequest (request);

        const auto pageIndex = request.pageCursor;
        const auto* entry = cache.currentSnapshot().entryFor (pageIndex);

        if (entry == nullptr)
            return endRequest (request);

        if (entry->page != nullptr && entry->stagedGeneration == request.cacheGeneration)
        {
            ++request.pageCursor;
            continue;
        }

        // A second page needs reading, so the step ends here with its cursor kept, and other slots
        // get a turn.
        if (readOne)
            return false;

        readOne = true;
        // Advanced before the read, so a page that fails is passed over instead of being tried
        // again by the same request.
        ++request.pageCursor;

        auto page = std::make_unique<CachePage> (request.channels);
        const auto firstSample = pageIndex * cachePageLength;
        // The last page may be partly filled: with a length of 70000, page 1 has 4464 samples and
        // the other 61072 are cleared.
        const auto n = static_cast<int> (std::min<juce::int64> (cachePageLength, request.length - firstSample));

        if (n < cachePageLength)
            page->samples.clear (std::max (n, 0), static_cast<int> (cachePageLength) - std::max (n, 0));

        const bool read = n >= 1 && request.hostRead != nullptr && request.hostRead (page->samples, firstSample, n);

        // The host read may take long, and samples read for an outdated generation must not be
        // published.
        if (! isRequestValid (slot, request))
            return endRequest (request);

        if (! read)
        {
            // One failed page makes the final result false, but the remaining pages are still
            // prepared and an older page stays in place.
            request.ok = false;
            continue;
        }

        const PageEntry old = *entry;
        // When the samples are unchanged, the old page, its content version and its replacement
        // counter are kept and only the staged generation is renewed.
        const bool identical = old.page != nullptr && pagesEqual (*old.page, *page);
        const auto index = static_cast<size_t> (pageIndex - cache.currentSnapshot().firstPage);
        PlaybackCache::Published published;
        std::unique_ptr<CachePage> replaced;

        {
            const std::lock_guard<std::mutex> lock (cache.publicationMutex);

            if (! isRequestValid (slot, request))
                return endRequest (request);

            auto copy = std::make_unique<PlaybackCacheSnapshot> (cache.currentSnapshot());
            auto& updated = copy->pages[index];
            updated.page = identical ? old.page : page.get();
            updated.stagedGeneration = request.cacheGeneration;
            updated.contentVersion = identical ? old.contentVersion : request.cacheGeneration;
            // This equals the counter the coming publication will get: at counter 7 a replacement
            // is marked 8, as are handles acquired from that table.
            updated.replacementCounter = identical ? old.replacementCounter
                                                   : (old.page != nullptr ? cache.getPublicationCounter() + 1 : 0);

            if (! identical)
            {
                // The replaced page is kept alive here, because readers of the old table may still
                // be copying from it until the wait below ends.
                replaced = std::move (cache.pageOwners[index]);
                cache.pageOwners[index] = std::move (page);
            }

            published = cache.publishSnapshot (std::move (copy));
        }

        cache.waitForReaders (published.previousCounter);
        published.previous.reset();
        replaced.reset();
        page.reset();
    }

    request.done = true;
    return request.ok;
}

void runPreparationJob (PlaybackPreparationSlot& slot, PlaybackPreparationRequest& request)
{
    bool result = false;

    try
    {
        result = preparePlaybackCache (slot, request);
    }
    catch (const std::exception& e)
    {
        // Marks the request as over, so a step that threw is not queued again.
        request.done = true;
        result = false;
        juce::Logger::writeToLog (juce::String ("ARA playback preparation: ") + e.what());
    }

    // An overtaken request reports nothing, since its slot's result now belongs to the newer
    // request or the cancel. One ended by a new cache generation alone still completes, as failed.
    if (request.done && slot.requestedGeneration.load() == request.requestGeneration)
    {
        if (! result)
            juce::Logger::writeToLog ("ARA playback sample preparation failed or was invalidated");

        // The result is stored before the completed generation, the same order as in
        // startPreparation and cancelPreparation.
        slot.lastResult = result;
        slot.completedGeneration = request.requestGeneration;
    }
}

} // namespace corvel::ara
