/*
 * Checks ReadWriteLock from both sides: readers share it, a writer excludes other threads, and the
 * scoped guards give back what they took. A guard held on the test thread sets the state, and
 * short-lived async tasks probe it, because a thread that holds the write side is treated
 * differently from the others. The last test instead runs a reader and a writer against each
 * other.
 */
#include "Platform/Ara/AraDocumentLock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace araglue;

namespace
{
bool tryReadOnOtherThread (const ReadWriteLock& lock)
{
    // get() waits for the task, and the temporary guard ends with the return expression, so the
    // probe leaves no reader behind.
    return std::async (std::launch::async, [&] { return ScopedTryReadLock (lock).isLocked(); }).get();
}

TEST (AraReadWriteLock, ReadersShareTheLockAndKeepWritersOut)
{
    ReadWriteLock lock;
    {
        ScopedTryReadLock first (lock);
        ASSERT_TRUE (first.isLocked());
        EXPECT_TRUE (tryReadOnOtherThread (lock));
        EXPECT_FALSE (std::async (std::launch::async, [&] { return lock.tryEnterWrite(); }).get());
    }

    EXPECT_TRUE (lock.tryEnterWrite());
    lock.exitWrite();
}

TEST (AraReadWriteLock, AWriterKeepsOtherThreadsReadersOutButMayReadItself)
{
    ReadWriteLock lock;
    ScopedWriteLock write (lock);
    EXPECT_FALSE (tryReadOnOtherThread (lock));

    ScopedTryReadLock own (lock);
    EXPECT_TRUE (own.isLocked());
    EXPECT_TRUE (lock.isWrittenByThisThread());
}

TEST (AraReadWriteLock, TheWriteSideIsReentrantAndFreedByTheLastExit)
{
    ReadWriteLock lock;
    lock.enterWrite();
    lock.enterWrite();
    // Two enters need two exits: after this first one the other thread is still refused.
    lock.exitWrite();
    EXPECT_FALSE (tryReadOnOtherThread (lock));
    lock.exitWrite();
    EXPECT_TRUE (tryReadOnOtherThread (lock));
    EXPECT_FALSE (lock.isWrittenByThisThread());
}

TEST (AraReadWriteLock, AMovedTryLockReleasesOnce)
{
    ReadWriteLock lock;
    {
        auto make = [&] { return ScopedTryReadLock (lock); };
        ScopedTryReadLock moved (make());
        // This is the real move; the line above builds its guard in place from the returned value.
        ScopedTryReadLock second (std::move (moved));
        EXPECT_TRUE (second.isLocked());
        EXPECT_FALSE (moved.isLocked());
    }
    EXPECT_TRUE (lock.tryEnterWrite()) << "no reader left behind";
    lock.exitWrite();
}

TEST (AraReadWriteLock, AWaitingWriterGetsInOnceTheReaderLeavesAndReadersNeverOverlapIt)
{
    ReadWriteLock lock;
    std::atomic<bool> writing { false };
    std::atomic<bool> overlap { false };
    std::atomic<bool> stop { false };

    std::thread reader ([&]
                        {
                            while (! stop)
                            {
                                ScopedTryReadLock read (lock);

                                // The flag is up only under the write lock, so a reader that sees
                                // it while holding a read lock has overlapped the writer.
                                if (read.isLocked() && writing)
                                    overlap = true;
                            }
                        });

    for (int i = 0; i < 2000; ++i)
    {
        ScopedWriteLock write (lock);
        writing = true;
        writing = false;
    }

    stop = true;
    reader.join();
    EXPECT_FALSE (overlap);
}

} // namespace
