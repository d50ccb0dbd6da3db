#include "Platform/Ara/AraDocumentLock.h"

#include <chrono>

namespace araglue
{
static_assert (std::atomic<std::thread::id>::is_always_lock_free, "the read side must stay lock-free");

namespace
{
    /** Waiting on the editing side only: yield first, then sleep briefly (an audio block is short). */
    void pause (int& round) noexcept
    {
        constexpr int yieldRounds = 64;

        if (++round < yieldRounds)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for (std::chrono::microseconds (50));
    }
} // namespace

bool ReadWriteLock::tryEnterRead() const noexcept
{
    const auto me = std::this_thread::get_id();
    const auto currentWriter = writer.load();

    if (currentWriter != std::thread::id() && currentWriter != me)
        return false;

    readers.fetch_add (1);

    // A writer that claimed the lock meanwhile sees this reader and waits, unless we back off here.
    const auto writerNow = writer.load();

    if (writerNow != std::thread::id() && writerNow != me)
    {
        readers.fetch_sub (1);
        return false;
    }

    return true;
}

void ReadWriteLock::enterRead() const noexcept
{
    for (int round = 0; ! tryEnterRead();)
        pause (round);
}

void ReadWriteLock::exitRead() const noexcept
{
    readers.fetch_sub (1);
}

bool ReadWriteLock::isWrittenByThisThread() const noexcept
{
    return writer.load() == std::this_thread::get_id();
}

bool ReadWriteLock::claimWriter (bool wait) const noexcept
{
    const auto me = std::this_thread::get_id();

    if (writer.load() == me)
    {
        ++writeDepth;
        return true;
    }

    for (int round = 0;;)
    {
        auto expected = std::thread::id();

        if (writer.compare_exchange_weak (expected, me))
            break;

        if (! wait)
            return false;

        pause (round);
    }

    // Every reader must leave first (so a read lock of this very thread cannot be upgraded).
    for (int round = 0; readers.load() > 0;)
    {
        if (! wait)
        {
            writer.store (std::thread::id());
            return false;
        }

        pause (round);
    }

    writeDepth = 1;
    return true;
}

bool ReadWriteLock::tryEnterWrite() const noexcept
{
    return claimWriter (false);
}

void ReadWriteLock::enterWrite() const noexcept
{
    claimWriter (true);
}

void ReadWriteLock::exitWrite() const noexcept
{
    if (writer.load() != std::this_thread::get_id())
        return;

    if (--writeDepth == 0)
        writer.store (std::thread::id());
}

} // namespace araglue
