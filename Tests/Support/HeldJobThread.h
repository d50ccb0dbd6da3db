#pragma once

#include "Support/Gate.h"

#include <functional>
#include <memory>

namespace testsupport
{
/** A thread of the process that runs the jobs handed to it in order (the thread for stopped work, the one that starts
    threads), held at a gate by a job of the test's until release(): what is handed to it meanwhile waits. */
struct HeldJobThread : Gate<HeldJobThread>
{
    bool holding = false;
};

/** Waits (bounded by hangBound) until the thread has run the jobs handed to it through `post` so far; false when it
    never got there. The polls it holds are not waited for. */
inline bool waitForJobsHandedOver (const std::function<void (std::function<void()>)>& post)
{
    auto reached = std::make_shared<HeldJobThread>();
    post ([reached] { reached->release(); });
    return reached->waitUntil ([] (HeldJobThread& h) { return h.open; });
}

/** Hands the thread a job through `post` that holds it until the gate opens; null when the thread never took it. */
inline std::shared_ptr<HeldJobThread> holdJobThread (const std::function<void (std::function<void()>)>& post)
{
    auto held = std::make_shared<HeldJobThread>();
    post ([held]
          {
              std::unique_lock<std::mutex> lock (held->mutex);
              held->holding = true;
              held->changed.notify_all();
              held->changed.wait (lock, [&held] { return held->open; });
          });
    if (! held->waitUntil ([] (HeldJobThread& h) { return h.holding; }))
        return nullptr;
    return held;
}
} // namespace testsupport
