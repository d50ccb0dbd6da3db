#include "Platform/System/HostCalls.h"

#include "Platform/System/ForkedChild.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace systeminfo::hostcalls
{
namespace
{
bool onMainThread() noexcept
{
    return ::getpid() == static_cast<pid_t> (::syscall (SYS_gettid));
}

struct Calls
{
    std::mutex mutex;
    std::condition_variable ended;
    int underWay = 0;
    bool exiting = false;
};

/** Never destroyed: a call that outlived the exit's wait ends while the exit destroys the statics. */
Calls& calls()
{
    static auto* made = new Calls();
    return *made;
}

std::atomic<void (*)()> exitWaitHook { nullptr };

struct MainThreadGuard
{
    ~MainThreadGuard()
    {
        if (isForkedChild())
            return; // the counted calls were the parent's threads'
        auto& c = calls();
        {
            const std::lock_guard<std::mutex> lock (c.mutex);
            c.exiting = true;
        }
        if (auto* hook = exitWaitHook.load())
            hook();
        std::unique_lock<std::mutex> lock (c.mutex);
        c.ended.wait_for (lock, exitWaitBound, [&c] { return c.underWay == 0; });
    }
};

// Hosts load the library on their main thread: its exit waits for a making under way on another thread from the start.
[[maybe_unused]] const bool mainThreadGuardedAtLoad = guardMainThread();
} // namespace

UnderWay::UnderWay()
{
    if (onMainThread() || isForkedChild())
        return;
    auto& c = calls();
    const std::lock_guard<std::mutex> lock (c.mutex);
    if (c.exiting)
        return;
    ++c.underWay;
    counted = true;
}

UnderWay::~UnderWay()
{
    if (! counted)
        return;
    auto& c = calls();
    {
        const std::lock_guard<std::mutex> lock (c.mutex);
        --c.underWay;
    }
    c.ended.notify_all();
}

bool guardMainThread()
{
    if (! onMainThread())
        return false;
    (void) calls(); // made before the guard: it outlives it
    static thread_local MainThreadGuard guard;
    (void) guard;
    return true;
}

void setExitWaitHook (void (*hook)()) noexcept
{
    exitWaitHook = hook;
}
} // namespace systeminfo::hostcalls
