#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>

/** Counts the mutex locks of the current thread that could wait, while a ScopedLockCounter lives: calls of
    pthread_mutex_lock on a mutex this thread does not hold already (the test executable replaces
    pthread_mutex_lock, pthread_mutex_trylock and pthread_mutex_unlock). A try-lock never waits, and neither
    does taking a recursive lock again that this thread took while counting. */
namespace testsupport
{
class ScopedLockCounter
{
public:
    ScopedLockCounter();
    ~ScopedLockCounter();
    /** Lock calls that could have waited. */
    std::size_t count() const;
    /** Every pthread_mutex_lock call, re-entries of a held lock included. */
    std::size_t allLockCalls() const;

private:
    std::size_t startWaiting, startAll;
};

/** While alive, spots the mutex locks of the current thread that would wait for the thread `holder` (a kernel thread
    id): a pthread_mutex_lock of a mutex that `holder` holds is counted, with where it was called, and `onHeld` runs
    (once, before the lock waits), so that a test whose held thread keeps a lock the operation must not take lets it
    go at once and fails, instead of waiting for a watchdog. Locks of mutexes held by any other thread are not seen. */
class ScopedHeldLockSpotter
{
public:
    ScopedHeldLockSpotter (pid_t holder, std::function<void()> onHeld);
    ~ScopedHeldLockSpotter();

    ScopedHeldLockSpotter (const ScopedHeldLockSpotter&) = delete;
    ScopedHeldLockSpotter& operator= (const ScopedHeldLockSpotter&) = delete;

    /** Locks that would have waited for the holder. */
    std::size_t count() const { return spotted; }
    /** Where the first of them was asked for. */
    std::string describe() const;

    /** For the replaced lock call: a lock of a mutex that the thread `owner` holds is about to wait. */
    void lockWaitsFor (pid_t owner) noexcept;

    struct Spot
    {
        std::array<void*, 24> frames {};
        int numFrames = 0;
    };

private:
    const pid_t holder;
    std::function<void()> onHeld;
    std::size_t spotted = 0;
    std::array<Spot, 1> first {};
    ScopedHeldLockSpotter* outer;
};
} // namespace testsupport
