#include "Platform/System/HostCalls.h"

#include "Platform/System/ForkedChild.h"
#include "Platform/System/ProcessExit.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace systeminfo::hostcalls
{
namespace
{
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

void waitForCallsAtExit()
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
    c.ended.wait_until (lock, processexit::deadline(), [&c] { return c.underWay == 0; });
}

[[maybe_unused]] const bool waitAddedAtLoad = (calls(), processexit::addWait (processexit::Stage::hostCalls, waitForCallsAtExit), true);
} // namespace

UnderWay::UnderWay()
{
    // What the library makes from its first call on, JUCE's statics among them, goes at exit after the waits.
    processexit::runBeforeStaticsOfThisLibrary();
    // A host that loaded the library on another thread may make its instances on the main one.
    if (processexit::guardMainThread() || isForkedChild())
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

void setExitWaitHook (void (*hook)()) noexcept
{
    exitWaitHook = hook;
}
} // namespace systeminfo::hostcalls
