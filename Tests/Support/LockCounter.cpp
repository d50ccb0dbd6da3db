#include "Support/LockCounter.h"

#include <array>
#include <atomic>
#include <dlfcn.h>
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
