/*
 * Reads audio block by block on a low-priority worker thread and turns it into peaks: a pyramid
 * per channel over the whole length, and finer detail blocks for the ranges that views ask for.
 * The Worker calls useTimeSlice on one client at a time; this opens or retries a file, then
 * readSlice picks a block under the lock, reads it without the lock and applies it only if levels
 * and reader are still the same. Views get an answer at once from requestPeaks, which uses detail
 * where it is loaded and the pyramid elsewhere. Memory comes from two pools shared by all Sources,
 * and evictIdleSources frees pyramids that no view is using.
 */
#include "Analysis/WaveformSource.h"
#include "Analysis/AnalysisInput.h"
#include "Platform/System/MessageGate.h"
#include "Platform/System/ProcessThreads.h"
#include "Platform/System/StoppedWork.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>

namespace corvel::waveform
{
namespace
{
constexpr int64_t sourceBudgetBytes = 0x40000;  // 256 KiB of pyramid per Source
constexpr int64_t requestBudgetBytes = 0x200000; // 2 MiB of detail per request
constexpr double maxDetailSpan = 8323072.0;      // samples; wider views draw from the pyramid
constexpr int32_t idleWaitMs = 1000;
constexpr double debounceMs = 200.0;
constexpr double debounceLimitMs = 1000.0;
constexpr uint32_t notifyIntervalMs = 40;
// Samples across all channels that one read may hold; a file may declare up to 65535 channels.
constexpr int64_t readBudgetSamples = int64_t { 1 } << 20;

double hiResNow() { return juce::Time::getMillisecondCounterHiRes(); }

std::atomic<int> openFileReaders { 0 };

// Lists active on-demand Sources without a view, numbered in the order they fell idle, for
// evictIdleSources to pick from. The pointers own nothing: a Source's destructor takes itself out
// under the same lock, so a listed pointer is valid while the lock is held.
struct IdleRegistry
{
    juce::CriticalSection lock;
    std::map<const Source*, uint64_t> entries;
    uint64_t counter = 0;
};

/** Never destroyed: a worker left in a read may still end a Source while the process exits. */
IdleRegistry& idleRegistry()
{
    static auto* registry = new IdleRegistry();
    return *registry;
}

void updateIdleRegistry (const Source* source, bool candidate)
{
    auto& r = idleRegistry();
    const juce::ScopedLock sl (r.lock);
    if (candidate)
    {
        // A Source already listed keeps its number; a fresh one would make it look newly idle at
        // each call of setActive.
        if (r.entries.find (source) == r.entries.end())
            r.entries[source] = ++r.counter;
    }
    else
    {
        r.entries.erase (source);
    }
}

int64_t ceilDiv (int64_t a, int64_t b) { return (a + b - 1) / b; }

/** Folds the n samples at d, samples [pieceStart, pieceStart + n) of a block, into the ranges of the block's
    groups of `size` samples. A group's first samples replace its range and later ones widen it, so a block
    read in pieces gives the ranges of one whole read. */
void foldGroups (std::pair<float, float>* ranges, int64_t size, const float* d, int64_t pieceStart, int64_t n)
{
    for (int64_t a = pieceStart, end = pieceStart + n; a < end;)
    {
        // With groups of 256, a piece of samples 200 to 499 first widens group 0 with 200 to 255,
        // then starts group 1 afresh at 256.
        const int64_t g = a / size;
        const int64_t e = std::min ((g + 1) * size, end);
        const auto mm = juce::FloatVectorOperations::findMinAndMax (d + (a - pieceStart), (int) (e - a));
        auto& range = ranges[g];
        if (a == g * size)
            range = { mm.getStart(), mm.getEnd() };
        else
            range = { std::min (range.first, mm.getStart()), std::max (range.second, mm.getEnd()) };
        a = e;
    }
}
} // namespace

//==============================================================================
BudgetPool& peakBudgetPool()
{
    static BudgetPool pool (0x2000000);
    return pool;
}

BudgetPool& detailBudgetPool()
{
    static BudgetPool pool (0x1000000);
    return pool;
}

bool BudgetReservation::resize (int64_t n)
{
    if (n == bytes)
        return true;
    if (n > bytes)
    {
        auto used = pool->used.load();
        // A failed exchange loads the current use into `used`, and the limit is tested again, so
        // Sources growing at the same moment cannot pass it together. On refusal the reservation
        // keeps its old size.
        while (pool->limit - used >= n - bytes)
        {
            if (pool->used.compare_exchange_weak (used, used + n - bytes))
            {
                bytes = n;
                ++pool->generation;
                return true;
            }
        }
        return false;
    }
    pool->used -= bytes - n;
    bytes = n;
    ++pool->generation;
    return true;
}

void BudgetReservation::release()
{
    if (bytes != 0)
    {
        pool->used -= bytes;
        bytes = 0;
        ++pool->generation;
    }
}

// Doubles the step but ends exactly at the length: for 1000 samples the steps are 256, 512, 1000.
// At that last step one peak covers everything and peakPyramidCost gives 0, which ends the
// searches that use this.
int64_t nextPeakStep (int64_t step, int64_t length) noexcept
{
    return length / 2 < step ? length : step * 2;
}

// Ten million samples in two channels cost too much at 256 and 512 samples per peak, so the
// estimate is the one at 1024. resetLevels walks the same steps.
int64_t estimatePeakPyramidBytes (int64_t length, int channels) noexcept
{
    const auto ch = (int64_t) std::max (channels, 0);
    for (int64_t s = 256;; s = nextPeakStep (s, length))
    {
        const auto k = peakPyramidCost (length, s) * ch;
        if (k <= sourceBudgetBytes || s >= length)
            return k;
    }
}

//==============================================================================
struct Worker::Queue
{
    struct Client
    {
        std::weak_ptr<Source> source;
        // Only compared, never dereferenced; it still identifies the client when the weak pointer
        // can no longer be locked.
        const Source* key = nullptr;
        double nextCall = 0.0;
    };

    std::mutex mutex;
    std::condition_variable wake, sliceEnded;
    std::vector<Client> clients;
    bool exiting = false, inSlice = false;
};

/** The queues of the workers whose threads may still run, for the process's exit. Never destroyed: the exit uses it
    after statics have gone. */
struct Worker::Running
{
    std::mutex mutex;
    std::vector<std::weak_ptr<Queue>> queues;

    static Running& get()
    {
        static auto* made = new Running();
        return *made;
    }

    std::vector<std::shared_ptr<Queue>> live()
    {
        std::vector<std::shared_ptr<Queue>> found;
        // The queues are collected first and used after this lock has gone, so no queue's mutex is
        // taken while the list is held.
        const std::lock_guard<std::mutex> lock (mutex);
        for (const auto& q : queues)
            if (auto held = q.lock())
                found.push_back (std::move (held));
        return found;
    }

    /** At the exit: every worker serves nothing more once its slice under way has ended. */
    static void closeAll()
    {
        for (auto& queue : get().live())
        {
            {
                const std::lock_guard<std::mutex> lk (queue->mutex);
                queue->exiting = true;
            }
            queue->wake.notify_all();
        }
    }

    static void waitAll (std::chrono::steady_clock::time_point until)
    {
        for (auto& queue : get().live())
        {
            std::unique_lock<std::mutex> lk (queue->mutex);
            queue->sliceEnded.wait_until (lk, until, [&queue] { return ! queue->inSlice; });
        }
    }
};

Worker::Worker() : queue (std::make_shared<Queue>())
{
    auto& running = Running::get();
    systeminfo::processthreads::follow (systeminfo::processthreads::rules::waveform,
                                        { nullptr, nullptr, nullptr, Running::closeAll, Running::waitAll });
    {
        const std::lock_guard<std::mutex> lock (running.mutex);
        running.queues.erase (std::remove_if (running.queues.begin(), running.queues.end(),
                                              [] (const std::weak_ptr<Queue>& q) { return q.expired(); }),
                              running.queues.end());
        running.queues.push_back (queue);
    }
    try
    {
        // The thread gets its own share of the queue and no pointer to the Worker, so it can run
        // on after the Worker is destroyed.
        thread = systeminfo::processthreads::startJoinable (systeminfo::processthreads::rules::waveform,
                                                            [q = queue] { run (q); });
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("WARNING No thread could build waveform peaks: " + juce::String (e.what()));
    }
}

Worker::~Worker()
{
    stop();
}

void Worker::stop()
{
    {
        const std::lock_guard<std::mutex> lk (queue->mutex);
        queue->exiting = true;
        // A slice under way still ends on its own; the loop sees exiting afterwards and serves
        // nobody else.
        queue->clients.clear();
    }
    queue->wake.notify_all();
    if (! thread.joinable())
        return;

    // Never joined: the thread runs at the analysis priority, so on a busy machine even an idle one may take long
    // to wake up and end, and one in a slice may be in a read that never returns. It owns its queue, and the library
    // that holds its code stays loaded for it (kept as it started).
    thread.detach();
}

bool Worker::isThreadRunning() const
{
    const std::lock_guard<std::mutex> lk (queue->mutex);
    return thread.joinable() && ! queue->exiting;
}

void Worker::add (std::weak_ptr<Source> source)
{
    const auto* key = source.lock().get();
    if (key == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> lk (queue->mutex);
        if (queue->exiting)
            return;
        const auto now = hiResNow();
        auto it = std::find_if (queue->clients.begin(), queue->clients.end(), [key] (auto& c) { return c.key == key; });
        if (it == queue->clients.end())
            queue->clients.push_back ({ std::move (source), key, now });
        else
            *it = { std::move (source), key, now };
    }
    queue->wake.notify_all();
}

void Worker::remove (const Source* source)
{
    // Does not wait for a slice in progress; detachReader does that itself, through readMutex, for
    // a host's reader.
    const std::lock_guard<std::mutex> lk (queue->mutex);
    auto& c = queue->clients;
    c.erase (std::remove_if (c.begin(), c.end(), [source] (auto& client) { return client.key == source; }), c.end());
}

void Worker::moveToFront (const Source* source)
{
    {
        const std::lock_guard<std::mutex> lk (queue->mutex);
        auto& c = queue->clients;
        auto it = std::find_if (c.begin(), c.end(), [source] (auto& client) { return client.key == source; });
        if (it == c.end())
            return;
        // Due now and first in line, with the order of the others unchanged. A Source that is not
        // a client is not added.
        it->nextCall = hiResNow();
        std::rotate (c.begin(), it, it + 1);
    }
    queue->wake.notify_all();
}

void Worker::run (std::shared_ptr<Queue> queue)
{
    lowerThreadToAnalysisPriority();

    std::unique_lock<std::mutex> lk (queue->mutex);
    while (! queue->exiting)
    {
        auto& clients = queue->clients;
        clients.erase (std::remove_if (clients.begin(), clients.end(), [] (auto& c) { return c.source.expired(); }),
                       clients.end());
        if (clients.empty())
        {
            queue->wake.wait (lk);
            continue;
        }

        // The client nearest the front among those due; served clients go to the back.
        const auto now = hiResNow();
        auto next = std::find_if (clients.begin(), clients.end(), [now] (auto& c) { return c.nextCall <= now; });
        if (next == clients.end())
        {
            const auto first = std::min_element (clients.begin(), clients.end(),
                                                 [] (auto& a, auto& b) { return a.nextCall < b.nextCall; });
            const auto waitMs = std::min (first->nextCall - now, (double) idleWaitMs);
            // The extra microsecond makes up for the cut to a whole number, which could otherwise
            // wake the thread just before the client is due.
            queue->wake.wait_for (lk, std::chrono::microseconds ((int64_t) (waitMs * 1000.0) + 1));
            continue;
        }

        auto source = next->source.lock();
        const auto* key = next->key;
        // Served again after the others that are due.
        std::rotate (next, next + 1, clients.end());
        if (source == nullptr)
            continue;

        queue->inSlice = true;
        lk.unlock();
        // Stays at a second if the slice throws, so a failing Source is not served again without a
        // pause.
        int wait = idleWaitMs;
        try
        {
            wait = source->useTimeSlice();
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog ("Waveform peaks failed: " + juce::String (e.what()));
        }
        // The last owner may have gone during the slice: the Source then ends on the message thread (see create).
        source.reset();
        lk.lock();
        queue->inSlice = false;
        queue->sliceEnded.notify_all();

        // Found again by key: the list may have changed while the mutex was free, so the iterator
        // from before cannot be used. A client removed meanwhile is simply not there.
        for (auto& c : queue->clients)
            if (c.key == key)
                c.nextCall = hiResNow() + std::max (wait, 0);
    }
}

//==============================================================================
void Source::Backoff::fail (double now) noexcept
{
    // Failures in a row wait 200, 400, 800, 1600, then 2000 ms each time.
    delayMs = delayMs == 0 ? 200 : std::min (delayMs * 2, 2000);
    retryAt = now + delayMs;
}

int32_t Source::Backoff::remainingMs (double now) const noexcept
{
    // Rounds up, so 0 means due and a remainder of 0.3 ms still counts as 1.
    return (int32_t) std::clamp (std::ceil (retryAt - now), 0.0, 2000.0);
}

void Source::RequestState::clear()
{
    request.reset();
    owner.reset();
    formatGeneration = 0;
}

void Source::RequestState::reset()
{
    auto o = owner.lock();
    clear();
    if (o == nullptr)
        return;
    // While this lock is held the Source cannot get past the start of its destructor, which clears
    // o->source under it.
    const juce::ScopedLock ol (o->lock);
    if (o->source != nullptr)
    {
        const juce::ScopedLock sl (o->source->lock);
        o->source->pruneDetail();
    }
}

//==============================================================================
void evictIdleSources (int64_t need, const Source* requester)
{
    auto& r = idleRegistry();
    // Held to the end so that no victim can be destroyed meanwhile. Locks go registry first, then
    // a Source's own, which is why setActive and openPendingFile call this without holding theirs.
    const juce::ScopedLock rl (r.lock);
    auto& pool = peakBudgetPool();

    while (need + pool.used.load() > pool.limit && ! r.entries.empty())
    {
        auto victimIt = r.entries.end();
        for (auto it = r.entries.begin(); it != r.entries.end(); ++it)
            if (it->first != requester && (victimIt == r.entries.end() || it->second < victimIt->second))
                victimIt = it;
        if (victimIt == r.entries.end())
            return;

        auto* victim = const_cast<Source*> (victimIt->first);
        r.entries.erase (victimIt);

        bool evicted = false;
        {
            const juce::ScopedLock sl (victim->lock);
            // A view may have come since the Source was listed, so its state is checked again
            // under its own lock.
            if (victim->onDemand && victim->viewCount == 0 && victim->active)
            {
                // Cleared before resetLevels, which would otherwise reserve a new pyramid. enabled
                // stays set, so the next view makes the Source active again and it is read anew.
                victim->active = false;
                victim->resetLevels (victim->sampleRate, victim->numChannels, victim->length);
                evicted = true;
            }
        }
        if (evicted)
            victim->tellViews();
    }
}

//==============================================================================
Source::Source (std::shared_ptr<Worker> w, bool isOnDemand, FileOpener opener)
    : worker (std::move (w)), fileOpener (std::move (opener)), onDemand (isOnDemand), active (! isOnDemand)
{
    // Shared with RequestStates, which can outlive the Source: they hold it weakly and find source
    // null once the destructor has begun.
    viewOwner = std::make_shared<ViewOwner>();
    viewOwner->source = this;
}

std::shared_ptr<Source> Source::create (std::shared_ptr<Worker> w, bool isOnDemand, FileOpener opener)
{
    systeminfo::messagegate::openOnMessageThread();
    systeminfo::stoppedwork::start();
    return { new Source (std::move (w), isOnDemand, std::move (opener)), [] (Source* source)
             {
                 if (juce::MessageManager::existsAndIsCurrentThread())
                 {
                     delete source;
                     return;
                 }
                 // Shared so that both lambdas below can hold it: if callAsync refuses the
                 // message, the Source is still owned here and goes to the stopped-work thread
                 // instead.
                 auto handed = std::make_shared<std::unique_ptr<Source>> (source);
                 {
                     const systeminfo::messagegate::Permit permit;
                     if (permit && juce::MessageManager::callAsync ([handed] { handed->reset(); }))
                         return;
                 }
                 // No message can reach the message thread any more: it ends on the thread for stopped work.
                 systeminfo::stoppedwork::post ([handed] { handed->reset(); });
             } };
}

void Source::tellViews()
{
    if (const systeminfo::messagegate::Permit permit; permit)
        sendChangeMessage();
}

Source::~Source()
{
    // First out of the registry, so evictIdleSources can no longer pick it, then out of viewOwner,
    // so RequestState::reset cannot reach it. Only then is the state those two would touch taken
    // apart.
    updateIdleRegistry (this, false);
    {
        const juce::ScopedLock ol (viewOwner->lock);
        viewOwner->source = nullptr;
    }
    detachReader();
    detailBudget.release();
    levelBudget.release();
    detailBlocks.clear();
    detailReservations.clear();
    levels.clear();
    previousLevels.clear();
    worker.reset();
}

void Source::setFormat (double rate, int32_t channels, int64_t len)
{
    detachReader();
    resetLevels (rate, channels, len);
    tellViews();
}

int Source::getNumOpenFileReaders() noexcept
{
    return openFileReaders.load();
}

FileStamp FileStamp::of (const juce::String& path)
{
    const juce::File file (path);
    if (! file.existsAsFile())
        return {};
    return { files::stampOf (file) };
}

std::shared_ptr<juce::AudioFormatReader> Source::openFile (const juce::String& path, AudioFileRefusal::Kind& why) const
{
    OpenedFile opened;
    if (fileOpener)
    {
        opened = fileOpener (path);
    }
    else
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        opened.reader = openAudioFileReader (formats, juce::File (path), {}, &opened.refusal);
    }
    why = opened.refusal.kind;
    if (opened.reader == nullptr)
        return nullptr;
    // Counted until the last holder lets go, which may be a read still running after closeFile or
    // detachReader dropped the member.
    ++openFileReaders;
    return { opened.reader.release(), [] (juce::AudioFormatReader* r)
             {
                 delete r;
                 --openFileReaders;
             } };
}

void Source::noteFailedOpen (AudioFileRefusal::Kind why, const FileStamp& stamp)
{
    // Callers hold the lock and pass a stamp taken before the open, so a file that changed during
    // the attempt does not match it later and is opened again.
    readerFailed = true;
    refusal = why;
    refusedStamp = stamp;
    fileBackoff.fail (hiResNow());
}

void Source::closeFile()
{
    std::shared_ptr<juce::AudioFormatReader> closed; // closed outside the lock
    const juce::ScopedLock sl (lock);
    // A host's reader is left alone, and readerFile stays set, so reopenFile can open the file
    // again for the next block.
    if (! readerIsFile)
        return;
    closed = std::move (reader);
    reader.reset();
    readerIsFile = false;
}

std::shared_ptr<juce::AudioFormatReader> Source::reopenFile()
{
    juce::String path;
    uint64_t epoch = 0;
    {
        const juce::ScopedLock sl (lock);
        if (reader != nullptr)
            return reader;
        if (readerFile.isEmpty() || readerFailed)
            return nullptr;
        path = readerFile;
        // The file is opened without the lock, so views are not held up; if detachReader runs
        // meanwhile it raises the epoch, and the reader opened here is dropped.
        epoch = readerEpoch;
    }

    const auto stamp = FileStamp::of (path);
    auto why = AudioFileRefusal::Kind::none;
    auto opened = openFile (path, why);
    bool changed = false;
    {
        const juce::ScopedLock sl (lock);
        if (epoch != readerEpoch)
            return nullptr;
        if (opened == nullptr)
        {
            noteFailedOpen (why, stamp);
            ++generation;
        }
        else
        {
            reader = opened;
            readerIsFile = true;
            changed = opened->sampleRate != sampleRate || (int32_t) opened->numChannels != numChannels
                      || opened->lengthInSamples != length;
            // The file changed while it was closed: it is read again as a new one, from the next slice.
            if (changed)
                resetLevels (opened->sampleRate, (int32_t) opened->numChannels, opened->lengthInSamples);
        }
    }
    // After a change null is returned although the reader is kept: the block picked by readSlice
    // belongs to the old length and format.
    if (opened != nullptr && ! changed)
        return opened;
    tellViews();
    return nullptr;
}

// Returns 0 when nothing has to be retried and the slice may go on to read, otherwise the
// milliseconds to wait before the next slice.
int Source::retryFailedFile()
{
    juce::String path;
    uint64_t epoch = 0;
    {
        const juce::ScopedLock sl (lock);
        // A file never opened (its format unknown) is tried again too.
        if (! active || reader != nullptr || readerFile.isEmpty() || ! (readerFailed || sampleRate <= 0.0))
            return 0;
        if (const auto remaining = fileBackoff.remainingMs (hiResNow()); remaining > 0)
            return remaining;
        path = readerFile;
        epoch = readerEpoch;
    }

    // A file whose bytes were refused gives the same verdict until it changes: opening it again would only cost
    // its decoding (up to the longest audio analysed).
    const auto stamp = FileStamp::of (path);
    {
        const juce::ScopedLock sl (lock);
        if (epoch == readerEpoch && readerFailed && AudioFileRefusal::isFilesOwn (refusal) && stamp == refusedStamp)
        {
            fileBackoff.fail (hiResNow());
            return std::max (1, fileBackoff.remainingMs (hiResNow()));
        }
    }

    auto why = AudioFileRefusal::Kind::none;
    auto opened = openFile (path, why);
    bool notify = true;
    int wait = 1;
    {
        const juce::ScopedLock sl (lock);
        if (epoch != readerEpoch)
            return 1;
        if (opened == nullptr)
        {
            // Views hear of the first failure and of a new reason, not of each repeated try.
            notify = ! readerFailed || refusal != why;
            noteFailedOpen (why, stamp);
            if (notify)
                ++generation;
            // At least 1, since 0 would tell useTimeSlice to go on to readSlice.
            wait = std::max (1, fileBackoff.remainingMs (hiResNow()));
        }
        else
        {
            reader = opened;
            readerIsFile = true;
            readerFailed = false;
            refusal = AudioFileRefusal::Kind::none;
            fileBackoff.clear();
            // Read from the start: the file back may not be the one that went away.
            resetLevels (opened->sampleRate, (int32_t) opened->numChannels, opened->lengthInSamples);
        }
    }
    if (notify)
        tellViews();
    return wait;
}

void Source::detachReader()
{
    // The order matters: no new slice is handed out, then the reader is taken under the lock, then
    // a host read in flight is waited for. Call this without holding the lock, which the reading
    // thread needs in order to finish.
    if (worker != nullptr)
        worker->remove (this);

    std::shared_ptr<juce::AudioFormatReader> old; // destroyed here, or by the read in flight when it ends
    bool installed = false;
    {
        const juce::ScopedLock sl (lock);
        old = std::move (reader);
        reader.reset();
        installed = old != nullptr && ! readerIsFile;
        readerIsFile = false;
        readerFile.clear();
        pendingFile.clear();
        // Marks all work begun with the old reader: opens and blocks that finish later see another
        // epoch and are dropped.
        ++readerEpoch;
        pruneDetail();
    }
    // A host's reader is never used once the call that takes it away returns. A file read is not waited for.
    if (installed)
    {
        // Taking the mutex once is the wait. readSlice drops its copy of the reader before it
        // unlocks, so `old` is then the last one and a host's reader is destroyed on the calling
        // thread.
        const std::lock_guard<std::mutex> readEnded (readMutex);
    }
}

bool Source::hasReader() const
{
    const juce::ScopedLock sl (lock);
    return reader != nullptr;
}

void Source::resetLevels (double rate, int32_t channels, int64_t len)
{
    const juce::ScopedLock sl (lock);
    // A rate that is not a positive finite number (a damaged file header) makes the Source unusable, not NaN.
    sampleRate = std::isfinite (rate) && rate > 0.0 ? rate : 0.0;
    length = std::max<int64_t> (len, 0);
    numChannels = std::max (channels, 0);
    samplesRead = 0;
    ++generation;
    samplesPerPeak = 256;
    rebuilding = false;

    levels.clear();
    previousLevels.clear();
    previousBytes = 0;
    // Given back before the search, so the Source's own old pyramid does not count against the new
    // one.
    levelBudget.release();

    int64_t s = 256;
    if (active)
    {
        // The step grows until the pyramid fits both the limit per Source and what is left in the
        // shared pool. Under a full pool it ends at one peak for the whole length, which costs
        // nothing.
        for (;; s = nextPeakStep (s, length))
        {
            const auto k = peakPyramidCost (length, s) * numChannels;
            if ((k <= sourceBudgetBytes && levelBudget.resize (k)) || s >= length)
                break;
        }
        samplesPerPeak = std::max<int64_t> (s, 1);
        levels.resize ((size_t) numChannels);
        for (auto& ch : levels)
            ch.reset (length, samplesPerPeak);
    }

    detailBlocks.clear();
    detailReservations.clear();
    detailBudget.release();
    requests.clear();

    // requests was emptied above; with the new number requestPeaks sees that a view's request
    // belongs to the old format and makes another.
    ++formatGeneration;
    nextRequest = 0;
    readPos = 0;
    readEnd = length;
    pendingEnd = 0;
    notBefore = 0.0;
    deadline = 0.0;
    ++levelsGeneration;
    levelBackoff.clear();
    detailBackoff.clear();
    blockBackoffs.clear();
    lastSliceWasDetail = false;
}

void Source::resumeReading()
{
    bool isActive;
    {
        const juce::ScopedLock sl (lock);
        // A new reader starts without the delays of the old one. Only an active Source joins the
        // worker; an inactive one is added by setActive when it becomes active.
        readerFailed = false;
        fileBackoff.clear();
        levelBackoff.clear();
        detailBackoff.clear();
        blockBackoffs.clear();
        isActive = active;
    }
    if (isActive && worker != nullptr)
        worker->add (weak_from_this());
}

void Source::loadFile (const juce::String& path)
{
    // detachReader clears pendingFile, so the new path is set after it. The format stays at zero
    // until the worker has opened the file in openPendingFile.
    detachReader();
    resetLevels (0.0, 0, 0);
    tellViews();
    {
        const juce::ScopedLock sl (lock);
        pendingFile = path;
    }
    resumeReading();
}

void Source::installReader (std::unique_ptr<juce::AudioFormatReader> newReader)
{
    {
        const juce::ScopedLock sl (lock);
        reader = std::move (newReader);
        // This flag makes detachReader wait for a read in flight. The levels must already have the
        // reader's format, as attachHostReader sees to, since nothing here compares them.
        readerIsFile = false;
    }
    resumeReading();
}

void Source::setActive (int32_t viewDelta, std::optional<bool> newEnabled)
{
    int64_t need = 0;
    {
        const juce::ScopedLock sl (lock);
        // A first look at whether this call will make the Source active, and at what cost.
        // Eviction has to run between the two locked parts, as it takes the registry lock before a
        // Source's lock.
        if (! active)
        {
            const bool e = newEnabled.value_or (enabled);
            if (e && ! (onDemand && viewCount + viewDelta <= 0))
                need = estimatePeakPyramidBytes (length, numChannels);
        }
    }

    if (need > 0)
        evictIdleSources (need, this);

    bool changed = false, candidate = false;
    {
        const juce::ScopedLock sl (lock);
        viewCount = std::max (0, viewCount + viewDelta);
        if (newEnabled.has_value())
            enabled = *newEnabled;
        // An on-demand Source starts only with a view but stays active when the last one leaves,
        // so its peaks are there if the view returns. It ends by eviction or when enabled goes
        // false.
        const bool newState = enabled && (! onDemand || viewCount > 0 || active);
        if (newState != active)
        {
            active = newState;
            changed = true;
            resetLevels (sampleRate, numChannels, length);
        }
        candidate = onDemand && active && viewCount == 0;
    }

    updateIdleRegistry (this, candidate);

    if (changed)
    {
        tellViews();
        if (worker != nullptr)
        {
            if (active)
            {
                worker->add (weak_from_this());
            }
            else
            {
                worker->remove (this);
                closeFile(); // no slice comes to close it
            }
        }
    }
}

void Source::invalidateContent()
{
    bool dropped = false;
    {
        const juce::ScopedLock sl (lock);
        const double now = hiResNow();
        const double soon = now + debounceMs;
        const bool finished = readPos >= readEnd && pendingEnd == 0;
        // Changes in a row put off the reading: at 0, 150 and 300 ms they move its start to 200,
        // 350 and 500 ms, but not past 1000 ms after the first. A pass still under way goes on
        // without delay.
        if (notBefore != 0.0)
        {
            notBefore = std::min (deadline, soon);
        }
        else if (finished)
        {
            deadline = now + debounceLimitMs;
            notBefore = std::min (deadline, soon);
        }

        // Reading goes on from readPos to the end, then a second pass covers what had been read
        // before the change. It ends on a whole peak: with 1024 samples per peak and readPos 2560,
        // pendingEnd becomes 3072, because the peak across readPos mixes old and new samples.
        readEnd = length;
        pendingEnd = readPos;
        if (samplesPerPeak > 0 && readPos % samplesPerPeak != 0)
            pendingEnd = readPos + std::min (samplesPerPeak - readPos % samplesPerPeak, length - readPos);

        // A block in flight may hold old samples; the new number has readSlice drop it and read it
        // again.
        ++levelsGeneration;
        rebuilding = length > 0;

        // Detail is removed at once, but its reservations stay as long as a request covers them,
        // so the blocks can be read again without asking for budget.
        if (! detailBlocks.empty())
        {
            detailBlocks.clear();
            dropped = true;
        }
        pruneDetail();
        if (dropped)
            ++generation;
    }
    if (dropped)
        tellViews();
    if (worker != nullptr)
        worker->moveToFront (this);
}

Source::Stats Source::getStats() const
{
    const juce::ScopedLock sl (lock);
    Stats s;
    s.sampleRate = sampleRate;
    s.length = length;
    s.samplesRead = samplesRead;
    s.numChannels = numChannels;
    s.generation = generation;
    s.readerFailed = readerFailed;
    s.refusal = readerFailed ? refusal : AudioFileRefusal::Kind::none;
    s.samplesPerPeak = samplesPerPeak;
    s.detailPoolGeneration = detailBudgetPool().generation.load();
    s.rebuilding = rebuilding.load();
    s.active = active;
    s.viewCount = viewCount;
    s.hasDetail = ! detailBlocks.empty();
    return s;
}

Source::Schedule Source::getSchedule() const
{
    const juce::ScopedLock sl (lock);
    return { readPos, readEnd, pendingEnd, notBefore, deadline, levelBackoff.delayMs, ! previousLevels.empty() };
}

//==============================================================================
bool Source::isBlockWanted (const BlockKey& key) const
{
    // Blocks are keyed by offset and reduction, so one block serves all views at the same
    // reduction. A refused request wants nothing.
    for (const auto& w : requests)
        if (auto r = w.lock())
            if (r->granted && r->reduction == key.reduction && r->start <= key.offset && r->end > key.offset)
                return true;
    return false;
}

void Source::pruneDetail()
{
    // Needs the lock. Expired requests go first, because the blocks, reservations and delays below
    // live only as long as some request wants them.
    requests.erase (std::remove_if (requests.begin(), requests.end(), [] (const auto& w) { return w.expired(); }),
                    requests.end());

    for (auto it = detailBlocks.begin(); it != detailBlocks.end();)
        it = isBlockWanted (it->first) ? std::next (it) : detailBlocks.erase (it);

    int64_t total = 0;
    for (auto it = detailReservations.begin(); it != detailReservations.end();)
    {
        if (isBlockWanted (it->first))
        {
            total += it->second;
            ++it;
        }
        else
        {
            it = detailReservations.erase (it);
        }
    }
    detailBudget.resize (total);

    for (auto it = blockBackoffs.begin(); it != blockBackoffs.end();)
        it = isBlockWanted (it->first) ? std::next (it) : blockBackoffs.erase (it);
    if (blockBackoffs.empty())
        detailBackoff.clear();
}

Source::BlockKey Source::pickDetailBlock (double now, int32_t& wait)
{
    const auto n = (uint64_t) requests.size();
    if (n == 0)
        return { -1, 0 };

    std::optional<BlockKey> retry;
    uint64_t retryOwner = 0;
    for (uint64_t i = 0; i < n; ++i)
    {
        // Starts after the request served last, so several views take turns; the modulo also copes
        // with a list that has shrunk.
        const auto b = (i + nextRequest) % n;
        auto r = requests[(size_t) b].lock();
        if (r == nullptr || ! r->granted)
            continue;
        for (int64_t o = r->start; o < r->end; o += blockSize)
        {
            const BlockKey key { o, r->reduction };
            if (detailBlocks.count (key) != 0)
                continue;
            int32_t t = detailBackoff.remainingMs (now);
            const auto bo = blockBackoffs.find (key);
            if (bo != blockBackoffs.end())
                t = std::max (t, bo->second.remainingMs (now));
            if (t >= 1)
            {
                wait = std::min (wait, t);
                continue;
            }
            // A block that has not failed is taken at once; one that has is kept back until no
            // request has such a block, so a damaged stretch does not hold up the others.
            if (bo == blockBackoffs.end())
            {
                nextRequest = (b + 1) % n;
                return key;
            }
            if (! retry.has_value())
            {
                retry = key;
                retryOwner = b;
            }
        }
    }
    if (retry.has_value())
    {
        nextRequest = (retryOwner + 1) % n;
        return *retry;
    }
    return { -1, 0 };
}

bool Source::detailRange (int32_t channel, int64_t a, int64_t b, int32_t r, float& lo, float& hi) const
{
    while (a < b)
    {
        const int64_t f = a / blockSize * blockSize;
        const auto it = detailBlocks.find ({ f, r });
        // One missing block refuses the whole range, and the caller takes the pyramid for that
        // column; lo and hi may be partly folded by then.
        if (it == detailBlocks.end())
            return false;
        const auto& block = it->second;
        const int64_t m = std::min (f + block.numSamples, b);
        if (a >= m)
            return false;
        if (r > 0)
        {
            // Peaks lie channel after channel. A block of 1000 samples at reduction 256 has 4 per
            // channel, so channel 1 begins at index 4. The part asked for is widened to whole
            // peaks.
            const auto per = ceilDiv (block.numSamples, r);
            const auto from = (a - f) / r, to = ceilDiv (m - f, r);
            for (auto k = from; k < to; ++k)
            {
                const auto [mn, mx] = decodePeak (block.peaks[(size_t) (channel * per + k)]);
                lo = std::min (lo, mn);
                hi = std::max (hi, mx);
            }
        }
        else
        {
            if (block.samples == nullptr || channel >= block.samples->getNumChannels())
                return false;
            const float* data = block.samples->getReadPointer (channel);
            for (auto k = a - f; k < m - f; ++k)
            {
                lo = std::min (lo, data[k]);
                hi = std::max (hi, data[k]);
            }
        }
        a = m;
    }
    return lo <= hi;
}

bool Source::sampleAt (int32_t channel, int64_t s, float& value) const
{
    const auto it = detailBlocks.find ({ s / blockSize * blockSize, 0 });
    if (it == detailBlocks.end() || s % blockSize >= it->second.numSamples || it->second.samples == nullptr
        || channel >= it->second.samples->getNumChannels())
        return false;
    value = it->second.samples->getSample (channel, (int) (s % blockSize));
    return true;
}

bool Source::anyRefusedRequest() const
{
    for (const auto& w : requests)
        if (auto r = w.lock())
            if (! r->granted && r->start < r->end)
                return true;
    return false;
}

Source::PeakColumns Source::requestPeaks (RequestState& state, double startSeconds, double endSeconds, int32_t columns)
{
    {
        // On first use, or when the view has moved to another Source, the old request is
        // withdrawn. This comes before our own lock, as reset takes the lock of the other Source.
        auto o = state.owner.lock();
        if (o == nullptr || o != viewOwner)
            state.reset();
    }

    bool wake = false;
    PeakColumns answer;
    {
        const juce::ScopedLock sl (lock);
        answer.generation = generation;

        if (! active || columns <= 0 || numChannels <= 0 || sampleRate <= 0.0 || ! std::isfinite (startSeconds)
            || ! std::isfinite (endSeconds) || ! (startSeconds < endSeconds))
        {
            state.clear();
            pruneDetail();
            return answer;
        }

        const double span = (endSeconds - startSeconds) * sampleRate;
        const double spp = span / columns;
        const bool detail = spp < (double) samplesPerPeak && span <= maxDetailSpan;
        int32_t r = 0;
        if (spp >= 2.0)
        {
            // The largest power of two not above the samples per column: ten seconds at 48000 Hz
            // in 800 columns is 600 per column, so r becomes 512. Below 2 it stays 0, which means
            // raw samples.
            r = 2;
            while (r < 32768 && (double) r * 2.0 <= spp)
                r *= 2;
        }
        const double first = sampleRate * startSeconds;

        if (detail)
        {
            if (state.request == nullptr || state.formatGeneration != formatGeneration)
            {
                state.request = std::make_shared<DetailRequest>();
                state.owner = viewOwner;
                state.formatGeneration = formatGeneration;
                requests.push_back (state.request);
            }

            auto& req = *state.request;
            // Rounding down to whole blocks gives requests of different views the same keys, so
            // they share blocks. The end has one sample more, for the line drawn to the next
            // sample.
            const auto blockStart = std::clamp ((int64_t) std::floor (first), (int64_t) 0, length) / blockSize * blockSize;
            const auto blockEnd = std::clamp ((int64_t) std::ceil (sampleRate * endSeconds) + 1, (int64_t) 0, length);

            // A refused request goes through this again on each call, so it is granted once a call
            // finds room in the pool.
            if (req.start != blockStart || req.end != blockEnd || req.reduction != r || ! req.granted)
            {
                req.start = blockStart;
                req.end = blockEnd;
                req.reduction = r;
                // Set before pruneDetail so that blocks common to the old and new range are kept
                // while the others are given back ahead of the sum below.
                req.granted = true;
                pruneDetail();

                int64_t total = 0, need = detailBudget.bytes;
                std::vector<std::pair<BlockKey, int64_t>> blocks;
                for (int64_t o = blockStart; o < blockEnd; o += blockSize)
                {
                    int64_t n = std::min (length - o, blockSize);
                    if (r > 0)
                        n = ceilDiv (n, r);
                    const int64_t bytes = numChannels * n * 4;
                    total += bytes;
                    // total counts the whole request against its limit; need adds only blocks
                    // nobody has reserved yet to what the Source already holds.
                    if (detailReservations.count ({ o, r }) == 0)
                        need += bytes;
                    blocks.push_back ({ { o, r }, bytes });
                }

                if (total > requestBudgetBytes)
                {
                    req.granted = false;
                }
                else if (detailBudget.resize (need))
                {
                    req.granted = true;
                    for (const auto& [key, bytes] : blocks)
                        detailReservations[key] = bytes;
                    wake = true;
                }
                else
                {
                    req.granted = false;
                }
            }
        }
        else
        {
            state.clear();
        }

        pruneDetail();
        const bool granted = detail && state.request != nullptr && state.request->granted;
        answer.lineMode = spp <= 1.0;
        answer.channels.assign ((size_t) numChannels, std::vector<std::pair<float, float>> ((size_t) columns, { emptyMin, emptyMax }));

        for (int32_t i = 0; i < numChannels; ++i)
        {
            auto& out = answer.channels[(size_t) i];
            for (int32_t h = 0; h < columns; ++h)
            {
                const double p = first + h * spp;
                const auto v = std::clamp ((int64_t) std::floor (p), (int64_t) 0, length);
                const auto e = std::clamp ((int64_t) std::ceil (p + spp), (int64_t) 0, length);

                if (p >= 0.0 && p < (double) length && granted)
                {
                    if (spp > 1.0)
                    {
                        float lo = emptyMin, hi = emptyMax;
                        if (detailRange (i, v, e, r, lo, hi))
                        {
                            out[(size_t) h] = { lo, hi };
                            continue;
                        }
                    }
                    else
                    {
                        float s0 = 0.0f, s1 = 0.0f;
                        // Interpolates between neighbours: at p = 10.25 with samples 0 and 0.4 the
                        // value is 0.1. The last sample is its own neighbour.
                        if (sampleAt (i, v, s0) && sampleAt (i, std::min (length - 1, v + 1), s1))
                        {
                            const auto x = s0 + (float) (p - std::floor (p)) * (s1 - s0);
                            out[(size_t) h] = { x, x };
                            continue;
                        }
                    }
                }

                answer.lineMode = false;
                if ((size_t) i < levels.size())
                {
                    auto range = levels[(size_t) i].getRange (v, e);
                    // While a finer pyramid is being filled, samples from readPos on are known
                    // only to the old one, so a column across readPos joins both.
                    if (! previousLevels.empty() && (size_t) i < previousLevels.size() && readPos < e)
                    {
                        const auto old = previousLevels[(size_t) i].getRange (std::max (v, readPos), e);
                        range = { std::min (range.first, old.first), std::max (range.second, old.second) };
                    }
                    out[(size_t) h] = range;
                }
            }
        }
    }

    if (wake && worker != nullptr)
        worker->moveToFront (this);
    return answer;
}

//==============================================================================
bool Source::tryRefineLevels()
{
    // Replaces a coarse pyramid by a finer one when memory has become free. Only a Source whose
    // pass is complete qualifies, with nothing pending and no other refinement going on. The
    // caller holds the lock.
    if (! active || readerFailed || (reader == nullptr && readerFile.isEmpty()) || length <= 0 || numChannels <= 0 || readPos < readEnd
        || pendingEnd != 0 || ! previousLevels.empty())
        return false;

    auto& pool = peakBudgetPool();
    const auto poolGeneration = pool.generation.load();
    // Without a change in the pool the last answer still holds, so the search is not repeated at
    // each slice.
    if (poolGeneration == lastLevelPoolGeneration)
        return false;
    lastLevelPoolGeneration = poolGeneration;
    if (samplesPerPeak <= 256)
        return false;

    const int64_t held = levelBudget.bytes;
    for (int64_t s = 256; s < samplesPerPeak; s = nextPeakStep (s, length))
    {
        const auto c = peakPyramidCost (length, s) * numChannels;
        // Old and new pyramid are both paid for while the new one fills; readSlice gives the old
        // bytes back at the end. The finest step is tried first.
        if (c <= sourceBudgetBytes && levelBudget.resize (held + c))
        {
            previousLevels = std::move (levels);
            previousBytes = held;
            levels.clear();
            levels.resize ((size_t) numChannels);
            for (auto& ch : levels)
                ch.reset (length, s);
            ++generation;
            ++levelsGeneration;
            readEnd = length;
            samplesPerPeak = s;
            rebuilding = true;
            readPos = 0;
            // Our own reservation has moved the number, which must not count as a reason to search
            // again.
            lastLevelPoolGeneration = pool.generation.load();
            return true;
        }
        if (nextPeakStep (s, length) == s)
            break;
    }
    return false;
}

void Source::openPendingFile()
{
    juce::String path;
    uint64_t epoch = 0;
    {
        const juce::ScopedLock sl (lock);
        std::swap (path, pendingFile);
        epoch = readerEpoch;
    }
    if (path.isEmpty())
        return;

    closeFile();
    const auto stamp = FileStamp::of (path);
    auto why = AudioFileRefusal::Kind::none;
    auto opened = openFile (path, why);
    if (opened != nullptr)
    {
        bool isActive;
        {
            const juce::ScopedLock sl (lock);
            isActive = active;
        }
        // Makes room before resetLevels below reserves it, and without the lock, as eviction
        // needs.
        if (isActive)
            evictIdleSources (estimatePeakPyramidBytes (opened->lengthInSamples, (int) opened->numChannels), this);
    }

    {
        const juce::ScopedLock sl (lock);
        if (epoch != readerEpoch)
            return; // given up while it opened
        // Set on failure too, since retryFailedFile works from this path.
        readerFile = path;
        if (opened != nullptr)
        {
            reader = opened;
            readerIsFile = true;
            readerFailed = false;
            refusal = AudioFileRefusal::Kind::none;
            fileBackoff.clear();
            resetLevels (opened->sampleRate, (int32_t) opened->numChannels, opened->lengthInSamples);
        }
        else
        {
            noteFailedOpen (why, stamp);
            ++generation;
        }
    }
    tellViews();
}

int Source::useTimeSlice()
{
    // The order follows what each step needs: a new path is opened first, a failed file is retried
    // next, and blocks are read only when no retry asks for a wait. The result is the wait in
    // milliseconds before the next slice.
    openPendingFile();
    if (const auto retryWait = retryFailedFile(); retryWait > 0)
        return retryWait;
    // After reading a block readSlice returns 1, so a wait above 1 means that it read none.
    const int wait = readSlice();
    bool detailAsked = false;
    {
        const juce::ScopedLock sl (lock);
        detailAsked = std::any_of (requests.begin(), requests.end(), [] (const auto& w) { return ! w.expired(); });
    }
    // A Source one of many reading at once gives its file back. One with nothing to read now does too, unless a view
    // asks it for detail: that view asks for more at every scroll, and opening some files (FLAC) decodes them whole.
    if (openFileReaders.load() > maxOpenFileReaders || (wait > 1 && ! detailAsked))
        closeFile();
    return wait;
}

int Source::readSlice()
{
    {
        bool notify;
        {
            const juce::ScopedLock sl (lock);
            notify = tryRefineLevels();
            const auto detailGeneration = detailBudgetPool().generation.load();
            // A change in the detail pool may have made room, so views with a refused request are
            // told and can ask again.
            if (detailGeneration != lastDetailPoolGeneration)
            {
                lastDetailPoolGeneration = detailGeneration;
                notify = notify || anyRefusedRequest();
            }
        }
        if (notify)
            tellViews();
    }

    // Decide under the lock.
    BlockKey key { -1, 0 };
    bool levelBlock = false;
    int64_t start = 0, count = 0;
    std::vector<int32_t> reductions;
    uint64_t seenLevelsGeneration = 0, seenEpoch = 0;
    double now = 0.0;
    int32_t channels = 0;
    bool rawWanted = false;
    {
        const juce::ScopedLock sl (lock);
        pruneDetail();
        if (! active || readerFailed || (reader == nullptr && readerFile.isEmpty()) || sampleRate <= 0.0 || numChannels < 1)
            return idleWaitMs;

        now = hiResNow();
        if (now < notBefore)
            return (int) std::ceil (notBefore - now);
        notBefore = 0.0;

        // The second pass after invalidateContent. restartPass leaves the old peaks readable while
        // they are overwritten from the front.
        if (readPos >= readEnd && pendingEnd > 0)
        {
            readPos = 0;
            readEnd = pendingEnd;
            pendingEnd = 0;
            for (auto& ch : levels)
                ch.restartPass();
        }

        int32_t wait = idleWaitMs;
        bool levelWork = false;
        if (readPos < readEnd)
        {
            const auto remaining = levelBackoff.remainingMs (now);
            levelWork = remaining == 0;
            if (! levelWork)
                wait = std::min (remaining, idleWaitMs);
        }

        // Levels and detail take turns when both have work, so scrolling does not stop the pyramid
        // and a long file does not hold up a view.
        if (lastSliceWasDetail && levelWork)
        {
            levelBlock = true;
        }
        else
        {
            key = pickDetailBlock (now, wait);
            if (key.offset < 0)
            {
                if (! levelWork)
                    return wait;
                levelBlock = true;
            }
        }
        lastSliceWasDetail = ! levelBlock;

        start = levelBlock ? readPos : key.offset;
        const int64_t spanEnd = levelBlock ? readEnd : length;
        count = std::min (spanEnd - start, blockSize);
        if (count <= 0)
            return idleWaitMs;
        // One read fills all reductions wanted at this offset, even when it was chosen for the
        // levels.
        for (int32_t r = 2; r <= 32768; r *= 2)
            if (isBlockWanted ({ start, r }))
                reductions.push_back (r);
        rawWanted = isBlockWanted ({ start, 0 });
        seenLevelsGeneration = levelsGeneration;
        seenEpoch = readerEpoch;
        channels = numChannels;
    }

    // The copy keeps the reader alive through the read, whoever gives it up meanwhile; it goes before the guard.
    std::unique_lock<std::mutex> reading (readMutex);
    // Null when the file failed to open, came back changed or was given up; the block is not
    // marked as failed. readMutex is held while this takes the lock, and detachReader lets the
    // lock go before it takes readMutex, so the two cannot wait for each other.
    auto readerInUse = reopenFile();
    if (readerInUse == nullptr)
        return idleWaitMs;

    // Read and reduce without the lock; with many channels the block is read in pieces within readBudgetSamples.
    // A raw block that is kept is read whole: its reservation already bounds it.
    const int64_t piece = rawWanted ? count : std::clamp<int64_t> (readBudgetSamples / channels, 1, count);
    // True when the buffer holds the block in one piece, the only case in which it can be kept as
    // raw detail. Otherwise a file of 65535 channels is read 1048576 / 65535 = 16 samples at a
    // time.
    const bool whole = piece == count;
    // Shared so that detailBlocks can keep this very buffer without a copy.
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, (int) piece);

    std::vector<std::vector<std::pair<float, float>>> groups;
    std::vector<std::pair<int32_t, std::vector<std::pair<float, float>>>> ranges;
    if (levelBlock)
        groups.assign ((size_t) channels, std::vector<std::pair<float, float>> ((size_t) ceilDiv (count, ChannelLevels::groupSize)));
    for (auto r : reductions)
        ranges.push_back ({ r, std::vector<std::pair<float, float>> ((size_t) (ceilDiv (count, r) * channels)) });

    bool readOk = true;
    for (int64_t p = 0; p < count && readOk; p += piece)
    {
        const auto n = std::min (piece, count - p);
        buffer->clear();
        readOk = readerInUse->read (buffer->getArrayOfWritePointers(), channels, start + p, (int) n);
        if (! readOk)
            break;
        for (int c = 0; c < channels; ++c)
        {
            const float* d = buffer->getReadPointer (c);
            if (levelBlock)
                foldGroups (groups[(size_t) c].data(), ChannelLevels::groupSize, d, p, n);
            for (auto& [r, rr] : ranges)
                foldGroups (rr.data() + ceilDiv (count, r) * c, r, d, p, n);
        }
    }

    readerInUse.reset();
    reading.unlock();

    std::vector<std::pair<int32_t, std::vector<PeakWord>>> reduced;
    if (readOk)
    {
        for (const auto& [r, rr] : ranges)
        {
            std::vector<PeakWord> peaks;
            peaks.reserve (rr.size());
            for (const auto& [mn, mx] : rr)
                peaks.push_back (encodePeak (mn, mx));
            reduced.push_back ({ r, std::move (peaks) });
        }
    }

    // Apply under the lock.
    bool raised = false, finished = false;
    {
        const juce::ScopedLock sl (lock);
        // Also drops detail blocks, since their samples may be as old as those of the levels. 1
        // asks for another slice almost at once.
        if (levelsGeneration != seenLevelsGeneration || readerEpoch != seenEpoch)
            return 1;

        pruneDetail();
        // The view may have scrolled on during the read; a block no longer wanted is neither
        // stored nor counted as a failure.
        const bool stillWanted = ! levelBlock && isBlockWanted (key);
        const bool success = readOk && (levelBlock || stillWanted);

        if (success)
        {
            if (! levelBlock)
                blockBackoffs.erase (key);

            if (levelBlock)
            {
                levelBackoff.clear();
                for (size_t c = 0; c < groups.size() && c < levels.size(); ++c)
                    for (const auto& [mn, mx] : groups[c])
                        levels[c].addGroup (mn, mx);
                readPos += count;
                samplesRead = std::max (samplesRead, readPos);
                // The finer pyramid now covers the full length, so the old one and its share of
                // the budget can go.
                if (readPos >= length && ! previousLevels.empty())
                {
                    previousLevels.clear();
                    levelBudget.resize (levelBudget.bytes - previousBytes);
                    previousBytes = 0;
                }
                if (readPos >= readEnd && pendingEnd == 0)
                    rebuilding = false;
            }
            else
            {
                detailBackoff.clear();
            }

            // A raw block that became wanted during a read in pieces is not stored; it stays
            // missing and is picked again.
            if (whole && isBlockWanted ({ start, 0 }))
            {
                detailBlocks[{ start, 0 }] = DetailBlock { buffer, {}, (int32_t) count };
                blockBackoffs.erase ({ start, 0 });
            }
            for (auto& [r, peaks] : reduced)
            {
                if (isBlockWanted ({ start, r }))
                {
                    detailBlocks[{ start, r }] = DetailBlock { nullptr, std::move (peaks), (int32_t) count };
                    blockBackoffs.erase ({ start, r });
                }
            }
            ++generation;
            raised = true;
        }
        else if (! readOk && levelBlock)
        {
            // The delay runs from `now`, taken before the read. readPos has not moved, so the same
            // block is tried again.
            levelBackoff.fail (now);
        }
        else if (! readOk && stillWanted)
        {
            // The shared delay holds back all detail reads, while the block's own lets
            // pickDetailBlock prefer blocks that have not failed.
            detailBackoff.fail (now);
            blockBackoffs[key].fail (now);
        }
        finished = readPos >= readEnd && pendingEnd == 0;
    }

    const auto ms = juce::Time::getMillisecondCounter();
    // A level pass reports at most every 40 ms, apart from its last block; detail is announced as
    // soon as it arrives.
    if (raised && (! levelBlock || finished || ms >= lastNotifyMs + notifyIntervalMs))
    {
        lastNotifyMs = ms;
        tellViews();
    }
    return 1;
}
} // namespace corvel::waveform
