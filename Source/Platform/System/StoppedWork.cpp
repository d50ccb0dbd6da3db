#include "Platform/System/StoppedWork.h"

#include "Platform/System/ProcessThreads.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace systeminfo::stoppedwork
{
namespace
{
/** How often the thread calls the polls it holds. */
constexpr std::chrono::milliseconds pollPeriod { 100 };
/** Room for the jobs and polls handed over at once, made with the thread's state as the library loads: handing work
    over allocates only for more, also before the thread first runs. */
constexpr size_t reservedJobs = 256;

/** A thread of the process that runs the jobs handed to it in order and calls its polls. */
class Thread
{
public:
    explicit Thread (const processthreads::Rule& r) : rule (r)
    {
        jobs.reserve (reservedJobs);
        polls.reserve (reservedJobs);
    }

    bool start()
    {
        if (started.load())
            return true;
        const std::lock_guard<std::mutex> lock (startMutex);
        if (started.load())
            return true;
        started = processthreads::startDetached (rule, [this] { run(); });
        return started.load();
    }

    bool isStarted() const { return started.load(); }

    void add (std::function<void()> job, std::function<bool()> poll)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (job)
                jobs.push_back (std::move (job));
            if (poll)
                polls.push_back (std::move (poll));
            busy = true;
        }
        changed.notify_one();
    }

    bool isBusy()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return busy;
    }

    /** At the exit: runs nothing more of its work once what runs now has ended. */
    void close()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        closed = true;
    }

    /** Waits, until `until`, for the work that runs now. */
    void waitWhileWorking (std::chrono::steady_clock::time_point until)
    {
        std::unique_lock<std::mutex> lock (mutex);
        idle.wait_until (lock, until, [this] { return ! working; });
    }

private:
    void run()
    {
        // The lists handed over keep their room (the jobs taken move to this thread's own list): handing work over
        // allocates only when more waits than before, as growing a list waits for the kernel's memory map.
        std::vector<std::function<bool()>> waiting;
        std::vector<std::function<void()>> taken;
        taken.reserve (reservedJobs);
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock (mutex);
                working = false;
                busy = ! waiting.empty() || ! jobs.empty() || ! polls.empty();
                idle.notify_all();
                if (waiting.empty())
                    changed.wait (lock, [this] { return ! jobs.empty() || ! polls.empty(); });
                else
                    changed.wait_for (lock, pollPeriod, [this] { return ! jobs.empty(); });
                // Closed by the exit: what is left is never run nor destroyed, as what it would use may be gone.
                while (closed)
                    changed.wait (lock);
                // Moved where this thread's list has the room (nothing allocated under the lock), else swapped.
                if (jobs.size() <= taken.capacity())
                {
                    std::move (jobs.begin(), jobs.end(), std::back_inserter (taken));
                    jobs.clear();
                }
                else
                {
                    taken.swap (jobs);
                }
                std::move (polls.begin(), polls.end(), std::back_inserter (waiting));
                polls.clear();
                busy = true;
                working = true;
            }
            // Outside the lock: whoever hands work over never waits for it. Each job and poll looks first whether
            // the exit has closed the thread.
            for (auto& job : taken)
            {
                if (isClosed())
                    break;
                job();
                job = nullptr;
            }
            if (isClosed())
                continue;
            taken.clear();
            waiting.erase (std::remove_if (waiting.begin(), waiting.end(),
                                           [this] (std::function<bool()>& poll) { return ! isClosed() && poll(); }),
                           waiting.end());
        }
    }

    bool isClosed()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return closed;
    }

    const processthreads::Rule& rule;
    std::mutex startMutex;
    std::atomic<bool> started { false };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::function<void()>> jobs;
    std::vector<std::function<bool()>> polls;
    bool busy = false;
    std::condition_variable idle;
    bool working = false, closed = false; // running its work now; closed by the exit
};

/** The state of one kind of thread, for the process. Never destroyed: the thread waits on it while the process
    exits. A child the process forks gets a fresh one, which starts its thread when asked, and the parent's (with its
    jobs, which belong to the parent's thread) is left untouched. */
template <const processthreads::Rule& rule>
class Kind
{
public:
    static Thread& get()
    {
        auto& s = state();
        if (auto* t = s.load())
            return *t;
        const std::lock_guard<std::mutex> lock (makeMutex());
        if (s.load() == nullptr)
        {
            processthreads::follow (rule, { nullptr, nullptr, renewInChild, close, waitUntil });
            s = new Thread (rule);
        }
        return *s.load();
    }

private:
    static std::atomic<Thread*>& state()
    {
        static std::atomic<Thread*> made { nullptr };
        return made;
    }

    static std::mutex& makeMutex()
    {
        static auto* m = new std::mutex();
        return *m;
    }

    static void renewInChild() { state() = new Thread (rule); }

    /** Closed by the exit, the thread runs nothing more once the job under way, waited for, has ended: what is left
        would use what may be gone. */
    static void close() { get().close(); }
    static void waitUntil (std::chrono::steady_clock::time_point until) { get().waitWhileWorking (until); }
    static_assert (rule.atExit != processthreads::AtExit::waitedToItsEnd, "a job thread's exit wait is bounded");
};

using Stopped = Kind<processthreads::rules::stoppedWork>;
using Starts = Kind<processthreads::rules::threadStarts>;
using Logs = Kind<processthreads::rules::logWrites>;
using Watch = Kind<processthreads::rules::folderWatch>;
using Sampler = Kind<processthreads::rules::samplerLoads>;

/** The states are made at once (the library makes this as it loads): a thread started later may run long after work
    is handed over to it, on a busy machine, and its room must be there. */
[[maybe_unused]] const bool statesMadeAtLoad = (Stopped::get(), Starts::get(), Logs::get(), Watch::get(), Sampler::get(), true);
} // namespace

bool start() { return Stopped::get().start(); }

bool isRunning() { return Stopped::get().isStarted(); }

void post (std::function<void()> job) { Stopped::get().add (std::move (job), {}); }

void postUntilDone (std::function<bool()> poll) { Stopped::get().add ({}, std::move (poll)); }

bool isBusy() { return Stopped::get().isBusy(); }
} // namespace systeminfo::stoppedwork

namespace systeminfo::threadstarts
{
bool start() { return stoppedwork::Starts::get().start(); }

void post (std::function<void()> job) { stoppedwork::Starts::get().add (std::move (job), {}); }
} // namespace systeminfo::threadstarts

namespace systeminfo::logwrites
{
bool start() { return stoppedwork::Logs::get().start(); }

bool isRunning() { return stoppedwork::Logs::get().isStarted(); }

void post (std::function<void()> job) { stoppedwork::Logs::get().add (std::move (job), {}); }

bool isBusy() { return stoppedwork::Logs::get().isBusy(); }
} // namespace systeminfo::logwrites

namespace systeminfo::folderwatch
{
bool start()
{
    // The thread reads folders and settings through JUCE: the statics it uses are made before it starts, so that
    // the exit's wait for it comes before they go.
    juce::StringPool::getGlobalPool();
    return stoppedwork::Watch::get().start();
}

void post (std::function<void()> job) { stoppedwork::Watch::get().add (std::move (job), {}); }

void postUntilDone (std::function<bool()> poll) { stoppedwork::Watch::get().add ({}, std::move (poll)); }
} // namespace systeminfo::folderwatch

namespace systeminfo::samplerloads
{
bool start() { return stoppedwork::Sampler::get().start(); }

bool post (std::function<void()> job)
{
    auto& thread = stoppedwork::Sampler::get();
    if (! thread.start())
        return false;
    thread.add (std::move (job), {});
    return true;
}
} // namespace systeminfo::samplerloads
