#pragma once

#include <cstddef>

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

/** Makes every over-aligned allocation of the current thread fail (std::bad_alloc) while it lives. */
class ScopedFailingAlignedAllocations
{
public:
    ScopedFailingAlignedAllocations();
    ~ScopedFailingAlignedAllocations();
};
} // namespace testsupport
