/*
 * Replaces the global operator new and delete and, where no thread or address sanitizer is active,
 * the C library's allocation calls, so that tests can observe or fail allocations. The operators
 * update a plain counter and then call malloc or posix_memalign, whose replacements pass the size
 * to noteAllocation before going on to glibc. The scoped classes at the end switch this on and off
 * through thread-local state, so a test sees only its own thread. Totals are read as the
 * difference from a value saved at construction.
 */
#include "Support/AllocationCounter.h"

#include "Support/RecordedStacks.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <execinfo.h>
#include <new>

namespace
{
    // Constant-initialised plain values, so operator new can read them at any time without a
    // constructor having to run.
    thread_local bool counting = false;
    thread_local std::size_t allocations = 0;
    thread_local bool failAligned = false;

    void* allocate (std::size_t size)
    {
        if (counting)
            ++allocations;

        // malloc (0) may return null, which would look like a failure, while operator new must
        // return a valid pointer even for size 0.
        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::size_t alignment)
    {
        if (counting)
            ++allocations;

        // Comes after the count, so an attempt made to fail is counted as well.
        if (failAligned)
            throw std::bad_alloc();

        void* p = nullptr;
        // posix_memalign refuses alignments below a pointer's size, so 4 is raised to 8 on a
        // 64-bit system.
        if (posix_memalign (&p, alignment < sizeof (void*) ? sizeof (void*) : alignment, size == 0 ? 1 : size) != 0)
            throw std::bad_alloc();
        return p;
    }
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms must report failure as null; an exception leaving a noexcept function would
// end the program.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, (std::size_t) a); }
// Memory from both helpers may go to free, so the size and alignment arguments are not needed. A
// helper that took memory elsewhere would need matching changes here.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace
{
// Fixed arrays, so that storing an entry does not itself allocate.
struct LargeAllocation
{
    std::size_t bytes = 0;
    std::array<void*, 24> frames {};
    int numFrames = 0;
};

// Shared by the nested recorders of a thread. count goes on past the four stored entries: a fifth
// allocation is counted but its stack is not kept.
struct LargeRecording
{
    int depth = 0;
    bool inside = false;
    std::size_t threshold = 0;
    std::size_t count = 0;
    std::array<LargeAllocation, 4> first {};
};
thread_local LargeRecording largeRecording;

void noteAllocation (std::size_t bytes) noexcept
{
    auto& r = largeRecording;
    if (r.depth == 0 || r.inside || bytes < r.threshold)
        return;
    // backtrace may allocate: what it allocates is not the caller's.
    r.inside = true;
    // The caller may be relying on errno across a successful allocation, and backtrace could
    // change it.
    const int savedErrno = errno;
    if (r.count < r.first.size())
    {
        auto& a = r.first[r.count];
        a.bytes = bytes;
        a.numFrames = ::backtrace (a.frames.data(), (int) a.frames.size());
    }
    ++r.count;
    errno = savedErrno;
    r.inside = false;
}
} // namespace

// The C library's allocator under its own names (glibc), which the replacements below call. Sanitizers replace the
// same calls: under them nothing is replaced (or recorded).
#if ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);

void* malloc (std::size_t bytes)
{
    noteAllocation (bytes);
    return __libc_malloc (bytes);
}

void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation (count * size);
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t bytes)
{
    // The whole new size is noted, even if the block only grows by a little.
    noteAllocation (bytes);
    return __libc_realloc (p, bytes);
}

void* memalign (std::size_t alignment, std::size_t bytes)
{
    noteAllocation (bytes);
    return __libc_memalign (alignment, bytes);
}

void* aligned_alloc (std::size_t alignment, std::size_t bytes)
{
    noteAllocation (bytes);
    return __libc_memalign (alignment, bytes);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t bytes)
{
    // Must be a multiple of the pointer size and a power of two: 24 passes the first test but not
    // the second, as 24 & 23 is 16. Errors are returned, not set in errno, and a refused request
    // is not recorded.
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    noteAllocation (bytes);
    auto* p = __libc_memalign (alignment, bytes);
    if (p == nullptr && bytes != 0)
        return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace testsupport
{
ScopedLargeAllocationRecorder::ScopedLargeAllocationRecorder (std::size_t threshold)
    : start (largeRecording.count), previousThreshold (largeRecording.threshold), outermost (largeRecording.depth == 0)
{
    // Its first call loads what it needs, allocating: done before recording.
    void* frame = nullptr;
    (void) ::backtrace (&frame, 1);
    // Set only after the backtrace above. While a nested recorder lives, its threshold also
    // decides what the outer one counts.
    largeRecording.threshold = threshold;
    ++largeRecording.depth;
}

ScopedLargeAllocationRecorder::~ScopedLargeAllocationRecorder()
{
    --largeRecording.depth;
    largeRecording.threshold = previousThreshold;
    // The total is kept until the outermost recorder ends, so an outer one includes what its
    // nested ones saw; the reset frees the four entries for the next use.
    if (outermost)
        largeRecording.count = 0;
}

std::size_t ScopedLargeAllocationRecorder::count() const { return largeRecording.count - start; }

std::string ScopedLargeAllocationRecorder::describe() const
{
    return describeRecordedStacks (largeRecording.first, start, largeRecording.count, [] (const LargeAllocation& a)
                                   { return std::to_string (a.bytes) + " bytes, allocated from:"; });
}

// The running total is never reset. The flag has no depth, so only one counter may live per
// thread: the end of a nested one would stop the outer.
ScopedAllocationCounter::ScopedAllocationCounter() : start (allocations) { counting = true; }
ScopedAllocationCounter::~ScopedAllocationCounter() { counting = false; }
std::size_t ScopedAllocationCounter::count() const { return allocations - start; }

ScopedFailingAlignedAllocations::ScopedFailingAlignedAllocations() { failAligned = true; }
ScopedFailingAlignedAllocations::~ScopedFailingAlignedAllocations() { failAligned = false; }
} // namespace testsupport
