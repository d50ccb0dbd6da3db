/*
 * Checks that the large-allocation recorder counts blocks the current thread takes through eight
 * different routes, and leaves out smaller blocks and those of another thread. Each table entry
 * pairs a name for failure messages with a lambda that takes and frees a block of the given size.
 * The loop runs each entry under two recorders, one expecting a count and one expecting zero.
 */
#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Called through pointers the compiler cannot see through: it may leave out an allocation that is freed unused.
void* (*volatile takeBlock) (std::size_t) = std::malloc;
void* (*volatile takeZeroed) (std::size_t, std::size_t) = std::calloc;
void* (*volatile resize) (void*, std::size_t) = std::realloc;
void* (*volatile takeAligned) (std::size_t, std::size_t) = std::aligned_alloc;
int (*volatile takePosixAligned) (void**, std::size_t, std::size_t) = posix_memalign;
void* (*volatile takeMemaligned) (std::size_t, std::size_t) = memalign;
void (*volatile giveBack) (void*) = std::free;
void* volatile seen = nullptr; // keeps a block the compiler could otherwise leave out

// 1 << 20 is 1048576 bytes. It is both the recorder's threshold and the size requested, so a block
// exactly at the threshold has to count.
constexpr std::size_t large = std::size_t { 1 } << 20;
} // namespace

TEST (LargeAllocationRecorder, SeesEveryWayTheCurrentThreadTakesALargeBlockAndNothingSmallerOrOnAnotherThread)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer replaces the C library's allocator itself";
#endif
    // The tests that count an analysis's large allocations rely on the recorder seeing every one of them.
    struct Case
    {
        const char* name;
        std::function<void (std::size_t)> allocate;
    };
    const Case cases[] = {
        { "malloc", [] (std::size_t n) { giveBack (takeBlock (n)); } },
        { "calloc", [] (std::size_t n) { giveBack (takeZeroed (n / 16, 16)); } },
        { "realloc", [] (std::size_t n)
          {
              // Starting from 16 bytes leaves the growing call as the one that can reach the
              // threshold.
              auto* small = takeBlock (16);
              giveBack (resize (small, n));
          } },
        { "aligned_alloc", [] (std::size_t n) { giveBack (takeAligned (4096, n)); } },
        { "posix_memalign", [] (std::size_t n)
          {
              void* p = nullptr;
              ASSERT_EQ (takePosixAligned (&p, 64, n), 0);
              giveBack (p);
          } },
        { "memalign", [] (std::size_t n) { giveBack (takeMemaligned (64, n)); } },
        { "operator new", [] (std::size_t n)
          {
              const auto block = std::make_unique<char[]> (n);
              seen = block.get();
          } },
        { "a vector", [] (std::size_t n)
          {
              // Dividing by the element size keeps the request at n bytes: 262144 floats for
              // 1048576.
              std::vector<float> values (n / sizeof (float));
              seen = values.data();
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        {
            testsupport::ScopedLargeAllocationRecorder recorder (large);
            c.allocate (large);
            // At least one, so a route recorded more than once still passes.
            EXPECT_GE (recorder.count(), 1u) << "a large allocation went unseen";
        }
        {
            testsupport::ScopedLargeAllocationRecorder recorder (large);
            c.allocate (large / 4);
            // Full size, but on another thread, and joined before the count is read.
            std::thread ([&c] { c.allocate (large); }).join();
            EXPECT_EQ (recorder.count(), 0u) << recorder.describe();
        }
    }
}
