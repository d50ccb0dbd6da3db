#include "Support/LockCounter.h"

#include "Support/RecordedStacks.h"

#include <array>
#include <atomic>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

namespace
{
    using MutexCall = int (*) (pthread_mutex_t*);

    /** The C library's own function of that name, which the replacements below call. */
    MutexCall next (std::atomic<MutexCall>& slot, const char* name) noexcept
    {
        auto f = slot.load (std::memory_order_acquire);
        if (f == nullptr)
        {
            f = reinterpret_cast<MutexCall> (dlsym (RTLD_NEXT, name));
            slot.store (f, std::memory_order_release);
        }
        return f;
    }
    std::atomic<MutexCall> nextLock { nullptr }, nextTryLock { nullptr }, nextUnlock { nullptr };

    thread_local bool counting = false;
    thread_local std::size_t waitingLocks = 0;
    thread_local std::size_t allLocks = 0;
    // Mutexes this thread took while counting, innermost last.
    thread_local std::array<const pthread_mutex_t*, 64> held {};
    thread_local std::size_t numHeld = 0;
    thread_local testsupport::ScopedHeldLockSpotter* spotter = nullptr;

    /** The thread that holds `m`, as the C library notes it for every kind of mutex it locks; 0 when none. */
    pid_t ownerOf (const pthread_mutex_t* m) noexcept
    {
        return __atomic_load_n (&m->__data.__owner, __ATOMIC_RELAXED);
    }

    bool isHeld (const pthread_mutex_t* m) noexcept
    {
        for (std::size_t i = 0; i < numHeld; ++i)
            if (held[i] == m)
                return true;
        return false;
    }

    void noteTaken (const pthread_mutex_t* m) noexcept
    {
        if (counting && numHeld < held.size())
            held[numHeld++] = m;
    }

    void noteReleased (const pthread_mutex_t* m) noexcept
    {
        for (std::size_t i = numHeld; i-- > 0;)
        {
            if (held[i] == m)
            {
                for (std::size_t j = i + 1; j < numHeld; ++j)
                    held[j - 1] = held[j];
                --numHeld;
                return;
            }
        }
    }
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* m)
{
    if (spotter != nullptr)
        if (const auto owner = ownerOf (m); owner != 0)
            spotter->lockWaitsFor (owner);
    if (counting)
    {
        ++allLocks;
        if (! isHeld (m))
            ++waitingLocks;
    }
    const int result = next (nextLock, "pthread_mutex_lock") (m);
    if (result == 0)
        noteTaken (m);
    return result;
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* m)
{
    const int result = next (nextTryLock, "pthread_mutex_trylock") (m);
    if (result == 0)
        noteTaken (m);
    return result;
}

extern "C" int pthread_mutex_unlock (pthread_mutex_t* m)
{
    noteReleased (m);
    return next (nextUnlock, "pthread_mutex_unlock") (m);
}

namespace testsupport
{
ScopedLockCounter::ScopedLockCounter() : startWaiting (waitingLocks), startAll (allLocks)
{
    numHeld = 0;
    counting = true;
}

ScopedLockCounter::~ScopedLockCounter()
{
    counting = false;
    numHeld = 0;
}

std::size_t ScopedLockCounter::count() const { return waitingLocks - startWaiting; }
std::size_t ScopedLockCounter::allLockCalls() const { return allLocks - startAll; }
} // namespace testsupport

namespace testsupport
{
ScopedHeldLockSpotter::ScopedHeldLockSpotter (pid_t holderThread, std::function<void()> whenHeld)
    : holder (holderThread), onHeld (std::move (whenHeld)), outer (spotter)
{
    // backtrace loads its unwinder on its first call: never inside a lock being spotted.
    void* frame[1];
    ::backtrace (frame, 1);
    spotter = this;
}

ScopedHeldLockSpotter::~ScopedHeldLockSpotter() { spotter = outer; }

void ScopedHeldLockSpotter::lockWaitsFor (pid_t owner) noexcept
{
    if (owner != holder)
        return;
    if (spotted++ == 0)
    {
        first[0].numFrames = ::backtrace (first[0].frames.data(), (int) first[0].frames.size());
        // Its own locks are not spotted: the holder may wait on the lock that lets it go.
        spotter = nullptr;
        if (onHeld)
            onHeld();
        spotter = this;
    }
}

std::string ScopedHeldLockSpotter::describe() const
{
    return describeRecordedStacks (first, 0, spotted, [] (const Spot&) { return std::string ("a lock the held thread holds, asked for from:"); });
}
} // namespace testsupport
