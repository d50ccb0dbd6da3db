#pragma once

#include <cstddef>
#include <string>

/** Counts the heap allocations made by the current thread while a ScopedAllocationCounter lives
    (the test executable replaces the global operator new). */
namespace testsupport
{
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    std::size_t count() const;

private:
    std::size_t start;
};

/** The size from which the host's thread must not allocate: a page. glibc takes memory from the kernel's memory map
    (brk, mmap, both holding the map for writing, which waits behind every page fault of a starved thread) when its
    free lists cannot serve a request: every time for one of 128 KiB or more, and for a smaller one whenever the heap's
    top is short of it, by its size plus 128 KiB, so the larger the request the likelier. What a thread allocates in
    pieces below a page mostly comes back from what it freed; what it takes by the page or more is what makes the
    heap grow and shrink. */
constexpr std::size_t largeAllocationBytes = 4096;

/** Records, while it lives, the allocations of at least `threshold` bytes that the current thread makes through
    malloc, calloc, realloc or an aligned allocation (so operator new, the standard containers and JUCE's HeapBlock
    too): the test executable replaces these calls of the C library. Under a sanitizer, which replaces them itself,
    nothing is recorded. */
class ScopedLargeAllocationRecorder
{
public:
    explicit ScopedLargeAllocationRecorder (std::size_t threshold = largeAllocationBytes);
    ~ScopedLargeAllocationRecorder();

    /** The large allocations recorded so far. */
    std::size_t count() const;
    /** The first ones: their sizes and where they were made. */
    std::string describe() const;

private:
    std::size_t start;
    std::size_t previousThreshold;
    bool outermost;
};

/** Makes every over-aligned allocation of the current thread fail (std::bad_alloc) while it lives. */
class ScopedFailingAlignedAllocations
{
public:
    ScopedFailingAlignedAllocations();
    ~ScopedFailingAlignedAllocations();
};
} // namespace testsupport
