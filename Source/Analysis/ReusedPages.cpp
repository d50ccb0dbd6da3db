#include "Analysis/ReusedPages.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>

#if defined (__unix__) || defined (__APPLE__)
 #include <sys/mman.h>
 #include <unistd.h>
 #define CORVEL_REUSED_PAGES 1
#else
 #define CORVEL_REUSED_PAGES 0
#endif

namespace reusedpages
{
namespace
{
#if CORVEL_REUSED_PAGES
/** A block given back while another thread held the lock, written into its own first page until that thread (or the
    next) takes its room back. */
struct Returned
{
    Returned* next;
    std::size_t bytes;
};

struct Spans
{
    std::mutex mutex; ///< only ever tried: nobody waits for it
    std::map<std::uintptr_t, std::size_t> spans; ///< start → bytes, each mapped once and kept
    std::map<std::uintptr_t, std::size_t> free;  ///< start → bytes, whole pages, never across two spans
    std::size_t lent = 0;
    bool mappingFailed = false; ///< the system refused a span: no more are asked for

    std::atomic<std::uintptr_t> starts[maxSpans] {}; ///< the spans' starts, for telling a block's home without the lock
    std::atomic<int> count { 0 };
    std::atomic<Returned*> returned { nullptr };
};

Spans& spans()
{
    static auto* s = new Spans(); // never destroyed: blocks may be given back while the process exits
    return *s;
}

std::size_t pageBytes()
{
    static const auto page = static_cast<std::size_t> (::sysconf (_SC_PAGESIZE));
    return page;
}

std::size_t roundToPages (std::size_t bytes)
{
    const auto page = pageBytes();
    return (bytes + page - 1) / page * page;
}

bool served (std::size_t bytes)
{
    return bytes >= smallestBlock && bytes <= largestBlock;
}

/** The span that holds `address`, or end. Called with the lock held. */
std::map<std::uintptr_t, std::size_t>::const_iterator spanOf (const Spans& s, std::uintptr_t address)
{
    auto it = s.spans.upper_bound (address);
    if (it == s.spans.begin())
        return s.spans.end();
    --it;
    return address < it->first + it->second ? it : s.spans.end();
}

/** Takes `bytes` (whole pages) from the first free room that holds them. Called with the lock held. */
void* takeFree (Spans& s, std::size_t bytes)
{
    for (auto it = s.free.begin(); it != s.free.end(); ++it)
    {
        if (it->second < bytes)
            continue;
        const auto start = it->first;
        const auto left = it->second - bytes;
        s.free.erase (it);
        if (left > 0)
            s.free.emplace (start + bytes, left);
        s.lent += bytes;
        return reinterpret_cast<void*> (start);
    }
    return nullptr;
}

/** Puts a given-back block's room (whole pages, out of memory) back among the free, joined to its neighbours in
    the same span. Called with the lock held. */
void takeBack (Spans& s, std::uintptr_t start, std::size_t bytes) noexcept
{
    const auto span = spanOf (s, start);
    s.lent -= bytes;
    auto next = s.free.lower_bound (start);
    if (next != s.free.end() && next->first == start + bytes && spanOf (s, next->first) == span)
    {
        bytes += next->second;
        next = s.free.erase (next);
    }
    if (next != s.free.begin())
    {
        auto previous = std::prev (next);
        if (previous->first + previous->second == start && spanOf (s, previous->first) == span)
        {
            start = previous->first;
            bytes += previous->second;
            s.free.erase (previous);
        }
    }
    try
    {
        s.free.emplace (start, bytes);
    }
    catch (const std::bad_alloc&)
    {
        // The room stays unlent; its pages have left memory all the same.
    }
}

/** Takes back the rooms given back while others held the lock. Called with the lock held. */
void takeBackReturned (Spans& s) noexcept
{
    for (auto* r = s.returned.exchange (nullptr, std::memory_order_acquire); r != nullptr;)
    {
        auto* next = r->next;
        const auto bytes = r->bytes;
        ::madvise (r, pageBytes(), MADV_DONTNEED); // the page the note was written in
        takeBack (s, reinterpret_cast<std::uintptr_t> (r), bytes);
        r = next;
    }
}
#endif
} // namespace

void* allocate (std::size_t bytes)
{
#if CORVEL_REUSED_PAGES
    if (served (bytes))
    {
        const auto rounded = roundToPages (bytes);
        auto& s = spans();
        std::unique_lock<std::mutex> lock (s.mutex, std::try_to_lock);
        if (lock.owns_lock())
        {
            takeBackReturned (s);
            if (auto* block = takeFree (s, rounded))
                return block;
            if (! s.mappingFailed && s.count.load() < maxSpans)
            {
                // Address space only: no page is taken until it is written.
                void* span = ::mmap (nullptr, spanBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                                     -1, 0);
                if (span != MAP_FAILED)
                {
                    const auto start = reinterpret_cast<std::uintptr_t> (span);
                    s.spans.emplace (start, spanBytes);
                    s.free.emplace (start, spanBytes);
                    s.starts[s.count.load()].store (start);
                    s.count.fetch_add (1, std::memory_order_release);
                    if (auto* block = takeFree (s, rounded))
                        return block;
                }
                else
                {
                    s.mappingFailed = true;
                }
            }
        }
    }
#endif
    if (auto* block = std::malloc (bytes > 0 ? bytes : 1))
        return block;
    throw std::bad_alloc();
}

void release (void* block, std::size_t bytes) noexcept
{
    if (block == nullptr)
        return;
#if CORVEL_REUSED_PAGES
    if (served (bytes) && isMapped (block))
    {
        const auto rounded = roundToPages (bytes);
        // The pages leave memory before the room can be lent again: nobody else writes there meanwhile.
        ::madvise (block, rounded, MADV_DONTNEED);

        auto& s = spans();
        std::unique_lock<std::mutex> lock (s.mutex, std::try_to_lock);
        if (lock.owns_lock())
        {
            takeBackReturned (s);
            takeBack (s, reinterpret_cast<std::uintptr_t> (block), rounded);
            return;
        }
        auto* r = static_cast<Returned*> (block);
        r->bytes = rounded;
        r->next = s.returned.load (std::memory_order_relaxed);
        while (! s.returned.compare_exchange_weak (r->next, r, std::memory_order_release, std::memory_order_relaxed))
        {
        }
        return;
    }
#endif
    std::free (block);
}

bool isMapped (const void* block) noexcept
{
#if CORVEL_REUSED_PAGES
    auto& s = spans();
    const auto address = reinterpret_cast<std::uintptr_t> (block);
    const auto count = s.count.load (std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
    {
        const auto start = s.starts[i].load (std::memory_order_relaxed);
        if (address >= start && address < start + spanBytes)
            return true;
    }
#else
    (void) block;
#endif
    return false;
}

Use inUse()
{
    Use use;
#if CORVEL_REUSED_PAGES
    auto& s = spans();
    std::lock_guard<std::mutex> lock (s.mutex);
    takeBackReturned (s);
    for (const auto& span : s.spans)
        use.mappedBytes += span.second;
    use.lentBytes = s.lent;
    for (const auto& room : s.free)
        use.largestFreeBytes = std::max (use.largestFreeBytes, room.second);
    use.spans = static_cast<int> (s.spans.size());
#endif
    return use;
}

std::unique_lock<std::mutex> holdForTests()
{
#if CORVEL_REUSED_PAGES
    return std::unique_lock<std::mutex> (spans().mutex);
#else
    static std::mutex unused;
    return std::unique_lock<std::mutex> (unused);
#endif
}
} // namespace reusedpages
