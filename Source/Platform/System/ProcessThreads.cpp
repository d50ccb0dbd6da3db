#include "Platform/System/ProcessThreads.h"

#include "Platform/System/ForkedChild.h"
#include "Platform/System/LibraryPin.h"
#include "Platform/System/ProcessExit.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <mutex>
#include <pthread.h>

namespace systeminfo::processthreads
{
namespace
{
/** Room for every kind in rules. */
constexpr size_t maxKinds = 16;

struct Followed
{
    const Rule* rule = nullptr;
    Follow follow;
    std::atomic<bool> started { false }, startFailureLogged { false };
};

/** Never destroyed: the exit and the fork handlers use it after the statics have gone. Kinds are only ever added,
    each slot written once before `count` counts it. */
struct Kinds
{
    std::mutex mutex;
    std::array<Followed, maxKinds> followed;
    std::atomic<size_t> count { 0 };
};

Kinds& kinds()
{
    static auto* made = new Kinds();
    return *made;
}

std::atomic<void (*) (const Rule&)> exitWaitHook { nullptr };

Followed* find (const Rule& rule)
{
    auto& k = kinds();
    for (size_t i = 0; i < k.count.load(); ++i)
        if (k.followed[i].rule == &rule)
            return &k.followed[i];
    return nullptr;
}

/** The kinds' lock is held across the fork: a child never inherits it taken by a thread it lacks. */
void beforeFork()
{
    auto& k = kinds();
    k.mutex.lock();
    for (size_t i = 0; i < k.count.load(); ++i)
        if (auto* f = k.followed[i].follow.beforeFork)
            f();
}

void afterForkInParent()
{
    auto& k = kinds();
    for (size_t i = k.count.load(); i-- > 0;)
        if (auto* f = k.followed[i].follow.afterForkInParent)
            f();
    k.mutex.unlock();
}

void afterForkInChild()
{
    auto& k = kinds();
    for (size_t i = k.count.load(); i-- > 0;)
        if (auto* f = k.followed[i].follow.inChild)
            f();
    k.mutex.unlock();
}

/** The exit's wait for every kind that is waited for: all are closed first, then each waited for, those bound by the
    exit's deadline before those waited for to their end. */
void closeAndWaitAtExit()
{
    auto& k = kinds();
    const auto n = k.count.load();
    const auto waited = [&k] (size_t i)
    {
        const auto& f = k.followed[i];
        return f.rule->atExit != AtExit::runsOn && ! (f.rule->atFork == AtFork::noneInChild && isForkedChild());
    };
    for (size_t i = 0; i < n; ++i)
        if (waited (i) && k.followed[i].follow.close != nullptr)
            k.followed[i].follow.close();
    for (const auto pass : { AtExit::waitedWithinBound, AtExit::waitedToItsEnd })
    {
        for (size_t i = 0; i < n; ++i)
        {
            const auto& f = k.followed[i];
            if (! waited (i) || f.rule->atExit != pass)
                continue;
            if (auto* hook = exitWaitHook.load())
                hook (*f.rule);
            if (f.follow.waitUntil != nullptr)
                f.follow.waitUntil (pass == AtExit::waitedWithinBound ? processexit::deadline()
                                                                      : std::chrono::steady_clock::time_point::max());
        }
    }
}
} // namespace

void follow (const Rule& rule, const Follow& follow)
{
    auto& k = kinds();
    {
        const std::lock_guard<std::mutex> lock (k.mutex);
        if (find (rule) != nullptr)
            return;
        const auto n = k.count.load();
        if (n == maxKinds)
        {
            jassertfalse;
            return;
        }
        if (n == 0)
        {
            (void) ::pthread_atfork (beforeFork, afterForkInParent, afterForkInChild);
            processexit::addWait (processexit::Stage::threadsWork, closeAndWaitAtExit);
        }
        k.followed[n].rule = &rule;
        k.followed[n].follow = follow;
        k.count = n + 1;
    }
}

namespace
{
void logNoThread (const Rule& rule, const char* why)
{
    auto* followed = find (rule);
    if (followed == nullptr || ! followed->startFailureLogged.exchange (true))
        juce::Logger::writeToLog ("WARNING No thread for " + juce::String (rule.purpose) + ": " + juce::String (why));
}

std::function<void()> named (const Rule& rule, std::function<void()> body)
{
    // The exit's wait for the kind comes after the statics made before its first thread, those it uses among them.
    auto* followed = find (rule);
    if (followed != nullptr && rule.atExit != AtExit::runsOn && ! followed->started.exchange (true))
        processexit::runBeforeStaticsMadeSoFar();
    // Kept loaded before the thread exists: it runs this library's code, perhaps after every instance has gone.
    if (! keepLibraryLoadedForTheProcess())
        juce::Logger::writeToLog ("WARNING The plug-in's library could not be kept loaded for " + juce::String (rule.purpose));
    return [name = rule.name, body = std::move (body)]
    {
        nameCurrentThread (name);
        body();
    };
}
} // namespace

bool startDetached (const Rule& rule, std::function<void()> body)
{
    try
    {
        std::thread (named (rule, std::move (body))).detach();
        return true;
    }
    catch (const std::exception& e)
    {
        logNoThread (rule, e.what());
    }
    return false;
}

std::thread startJoinable (const Rule& rule, std::function<void()> body)
{
    return std::thread (named (rule, std::move (body)));
}

void setExitWaitHook (void (*hook) (const Rule&)) noexcept
{
    exitWaitHook = hook;
}
} // namespace systeminfo::processthreads
