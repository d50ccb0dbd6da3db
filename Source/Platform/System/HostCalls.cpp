#include "Platform/System/HostCalls.h"

#include "Platform/System/ForkedChild.h"
#include "Platform/System/ProcessExit.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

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
    std::thread::id exitingThread; // the thread whose exit waits for the calls
};

/** Never destroyed: a call that outlived the exit's wait ends while the exit destroys the statics. */
Calls& calls()
{
    static auto* made = new Calls();
    return *made;
}

std::atomic<void (*)()> exitWaitHook { nullptr }, letInHook { nullptr };

/** Calls under way on this thread that went on: one made inside them is part of them. */
thread_local int goingOnHere = 0;

void waitForCallsAtExit()
{
    if (isForkedChild())
        return; // the counted calls were the parent's threads'
    auto& c = calls();
    {
        const std::lock_guard<std::mutex> lock (c.mutex);
        c.exiting = true;
        c.exitingThread = std::this_thread::get_id();
    }
    if (auto* hook = exitWaitHook.load())
        hook();
    std::unique_lock<std::mutex> lock (c.mutex);
    c.ended.wait_until (lock, processexit::deadline(), [&c] { return c.underWay == 0; });
}

[[maybe_unused]] const bool waitAddedAtLoad = (calls(), processexit::addWait (processexit::Stage::hostCalls, waitForCallsAtExit), true);
} // namespace

Call begin()
{
    auto& c = calls();
    bool counted = false;
    const bool forked = isForkedChild();
    // A host that loaded the library on another thread may make its instances on the main one: its exit runs the
    // waits before every exit handler, and its calls are not counted.
    const bool onMainThread = processexit::guardMainThread();
    if (! forked)
    {
        // Looked at and counted in one step: a call is either waited for or refused. Once the exit waits for the
        // calls, the statics they use go right after (this library's registrations of its exit included), so a call
        // that begins then touches none of them. The exiting thread's own calls (its exit handlers') and those
        // inside a call that went on (which the exit may wait for) go on.
        const std::lock_guard<std::mutex> lock (c.mutex);
        if (c.exiting)
        {
            if (std::this_thread::get_id() != c.exitingThread && goingOnHere == 0)
                return Call::refused;
        }
        else if (! onMainThread)
        {
            ++c.underWay;
            counted = true;
        }
    }
    ++goingOnHere;
    if (auto* hook = letInHook.load())
        hook();
    // What the library makes from its first call on, JUCE's statics among them, goes at exit after the waits.
    processexit::runBeforeStaticsOfThisLibrary();
    return counted ? Call::counted : Call::notCounted;
}

void end (Call call)
{
    if (call == Call::refused)
        return;
    --goingOnHere;
    if (call != Call::counted)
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

void setLetInHook (void (*hook)()) noexcept
{
    letInHook = hook;
}
} // namespace systeminfo::hostcalls
