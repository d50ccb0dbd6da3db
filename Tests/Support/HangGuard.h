#pragma once

#include "Support/HangBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace testsupport
{
/** Runs `work` on a thread of its own and waits for it, bounded. Code that never returns (a decoder reading
    nothing for ever) cannot be stopped from outside: the test then fails and its process ends at once, rather
    than hanging the run or leaving a thread that uses the test's objects after they are gone. */
inline void runOrEndHungTest (const char* what, std::function<void()> work,
                              std::chrono::seconds bound = hangBound)
{
    struct State
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    std::thread worker ([state, work = std::move (work)]
    {
        work();
        {
            std::lock_guard<std::mutex> lock (state->mutex);
            state->done = true;
        }
        state->cv.notify_all();
    });

    std::unique_lock<std::mutex> lock (state->mutex);
    if (! state->cv.wait_for (lock, bound, [&] { return state->done; }))
    {
        ADD_FAILURE() << what << " never returned";
        std::fflush (stdout);
        std::_Exit (1);
    }
    lock.unlock();
    worker.join();
}
} // namespace testsupport
