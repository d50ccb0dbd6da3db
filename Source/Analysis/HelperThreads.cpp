#include "Analysis/HelperThreads.h"

#include "Platform/System/ProcessThreads.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace helperthreads
{
namespace
{
/** Room for the offers open at once, made with the pool: offering work allocates only when more are open. */
constexpr size_t reservedOffers = 64;
} // namespace

/** The helpers' shared state. Never destroyed: parked helpers wait on it while the process exits. */
struct Pool
{
    Pool() { open.reserve (reservedOffers); }

    static Pool& get();

    /** Starts `n` helpers that were counted in `threads` already; those that could not be started are taken off. */
    bool startCounted (size_t n)
    {
        for (size_t i = 0; i < n; ++i)
        {
            if (! systeminfo::processthreads::startDetached (systeminfo::processthreads::rules::analysisHelpers,
                                                             [this] { run(); }))
            {
                const std::lock_guard<std::mutex> lock (mutex);
                threads -= n - i;
                return false;
            }
        }
        return true;
    }

    /** Counts the helpers still to start for `n` in all (the caller starts them outside the lock). */
    size_t countMissing (size_t n)
    {
        const auto missing = n > threads ? n - threads : 0;
        threads += missing;
        return missing;
    }

    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            offered.wait (lock, [this] { return ! open.empty(); });
            auto* offer = open.front();
            if (--offer->wanted == 0)
                open.erase (open.begin());
            ++offer->running;
            lock.unlock();
            try
            {
                offer->work();
            }
            catch (...)
            {
                // The work passes its own failures on; nothing may end a kept thread.
            }
            lock.lock();
            // Under the lock: the offer's owner cannot return, and its offer go, before this is done.
            if (--offer->running == 0)
                offer->returned.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable offered;
    std::vector<Offer*> open;
    size_t threads = 0; ///< started or being started
};

namespace
{
/** The process's pool. A child the process forks has none of the helpers: it gets a fresh pool, and the parent's,
    with the offers of the parent's threads, is left untouched. */
std::atomic<Pool*>& current()
{
    static std::atomic<Pool*> pool { nullptr };
    return pool;
}

std::mutex& makeMutex()
{
    static auto* m = new std::mutex();
    return *m;
}
} // namespace

Pool& Pool::get()
{
    if (auto* p = current().load())
        return *p;
    const std::lock_guard<std::mutex> lock (makeMutex());
    if (current().load() == nullptr)
    {
        systeminfo::processthreads::follow (systeminfo::processthreads::rules::analysisHelpers,
                                            { nullptr, nullptr, [] { current() = new Pool(); }, nullptr, nullptr });
        current() = new Pool();
    }
    return *current().load();
}

bool start (size_t n)
{
    auto& pool = Pool::get();
    size_t missing = 0;
    {
        const std::lock_guard<std::mutex> lock (pool.mutex);
        missing = pool.countMissing (n);
    }
    return pool.startCounted (missing);
}

Offer::Offer (size_t helpers, std::function<void()> w) : work (std::move (w))
{
    if (helpers == 0 || ! work)
        return;
    auto& p = Pool::get();
    size_t missing = 0;
    {
        const std::lock_guard<std::mutex> lock (p.mutex);
        try
        {
            p.open.push_back (this);
        }
        catch (const std::bad_alloc&)
        {
            return; // no helpers: the caller does the work
        }
        pool = &p;
        wanted = helpers;
        missing = p.countMissing (helpers);
    }
    for (size_t i = 0; i < helpers; ++i)
        p.offered.notify_one();
    // Threads start only while the process has fewer than this asks for: the first calls pay for them.
    (void) p.startCounted (missing);
}

Offer::~Offer()
{
    if (pool == nullptr)
        return;
    std::unique_lock<std::mutex> lock (pool->mutex);
    auto& open = pool->open;
    open.erase (std::remove (open.begin(), open.end(), this), open.end());
    returned.wait (lock, [this] { return running == 0; });
}
} // namespace helperthreads
