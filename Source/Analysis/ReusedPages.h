#pragma once

#include <cstddef>
#include <mutex>
#include <new>

/** Memory for the analyses' large blocks (their results' matrices), from spans of address space the process maps once
    and keeps. A block given back has its pages dropped at once, and its room is lent again without another mapping.
    The C library would keep such blocks, once freed, in the heap of the thread that made them: every analysis thread
    of a session ends up holding tens of MB nobody uses, and unmapping a block holds the process's memory map for
    writing while every other thread's page faults wait. Dropping pages holds it only for reading. */
namespace reusedpages
{
/** Blocks smaller than this come from the C library: its heaps serve them well. */
constexpr std::size_t smallestBlock = std::size_t { 64 } << 10;

/** The address space mapped at once, and the largest block served from it; larger blocks come from the C library. */
constexpr std::size_t spanBytes = std::size_t { 1 } << 30;
constexpr std::size_t largestBlock = spanBytes / 4;

/** At most this many spans are mapped; once they are full, blocks come from the C library. */
constexpr int maxSpans = 64;

/** A block of at least `bytes`, aligned to a page when it comes from the mapped spans. Never waits for another
    thread (the host's thread restores results too): while another thread lends or gives back, the block comes from
    the C library. Throws std::bad_alloc. */
void* allocate (std::size_t bytes);

/** Gives back a block from `allocate` with the same `bytes` (any thread). Its pages leave memory at once; while
    another thread lends or gives back, its room is left for that thread to take back, without waiting. */
void release (void* block, std::size_t bytes) noexcept;

/** True when `block` lies in one of the mapped spans. */
bool isMapped (const void* block) noexcept;

struct Use
{
    std::size_t mappedBytes = 0; ///< address space of the spans
    std::size_t lentBytes = 0;   ///< of which lent as blocks, in whole pages
    std::size_t largestFreeBytes = 0; ///< the largest room a block could take now
    int spans = 0;
};
Use inUse();

/** Holds what lending and giving back share, as a thread stopped inside them would, until destroyed (tests). */
std::unique_lock<std::mutex> holdForTests();

/** A standard allocator over `allocate` and `release`. */
template <typename T>
struct Allocator
{
    using value_type = T;

    Allocator() noexcept = default;
    template <typename U>
    Allocator (const Allocator<U>&) noexcept {}

    T* allocate (std::size_t n)
    {
        if (n > static_cast<std::size_t> (-1) / sizeof (T))
            throw std::bad_alloc();
        return static_cast<T*> (reusedpages::allocate (n * sizeof (T)));
    }

    void deallocate (T* p, std::size_t n) noexcept { reusedpages::release (p, n * sizeof (T)); }

    template <typename U>
    bool operator== (const Allocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!= (const Allocator<U>&) const noexcept { return false; }
};
} // namespace reusedpages
