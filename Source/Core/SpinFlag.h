#pragma once

#include <atomic>
#include <thread>

/**
    The spin flags that guard data shared with the audio thread: an atomic int, 0 free and 1 held.
    The audio thread only ever calls tryAcquire once and skips its work when the flag is busy; other threads
    may wait in acquire. Not re-entrant.
*/
namespace spinflag
{
inline bool tryAcquire (std::atomic<int>& flag) noexcept
{
    return flag.exchange (1, std::memory_order_acquire) == 0;
}

inline void acquire (std::atomic<int>& flag) noexcept
{
    while (! tryAcquire (flag))
        std::this_thread::yield(); // the holder keeps it for one block at most
}

inline void release (std::atomic<int>& flag) noexcept
{
    flag.store (0, std::memory_order_release);
}
} // namespace spinflag
