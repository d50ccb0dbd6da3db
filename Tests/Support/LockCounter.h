#pragma once

#include <cstddef>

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
} // namespace testsupport
