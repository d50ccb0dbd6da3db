#pragma once

#include "Support/HangBound.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport
{
/** A gate that test threads wait at until release(), and a condition variable on which a test waits for what
    the record deriving from it counts (Derived: that record; its fields are read and written under `mutex`,
    with `changed` notified after each change). */
template <typename Derived>
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;

    void release()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            open = true;
        }
        changed.notify_all();
    }

    /** Waits, bounded so that a fault fails the test instead of hanging it, until condition (record) holds. */
    template <typename Condition>
    bool waitUntil (Condition condition, std::chrono::seconds bound = hangBound)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, bound, [&] { return condition (static_cast<Derived&> (*this)); });
    }
};
} // namespace testsupport
