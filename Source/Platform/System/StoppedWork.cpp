#include "Platform/System/StoppedWork.h"

#include "Platform/System/LibraryPin.h"
#include "Platform/System/ProcessExit.h"
#include "Platform/System/ThreadNames.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>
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

class Instances;
Instances& instances();

/** A thread of the process that runs the jobs handed to it in order and calls its polls. */
class Thread
{
public:
    /** Never destroyed: the thread waits on it while the process exits. */
    static Thread& get();

    /** The thread that starts threads for the host's thread (see threadstarts). */
    static Thread& starts();

    /** The thread that writes the log's lines (see logwrites). */
    static Thread& logs();
    /** The thread that reads watched folders (see folderwatch). */
    static Thread& watch();
    /** The thread that loads the sampler's sounds (see samplerloads). */
    static Thread& sampler();

    Thread (const char* threadName, const char* purposeText) : name (threadName), purpose (purposeText)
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
        try
        {
            std::thread ([this] { run(); }).detach();
            started = true;
        }
        catch (const std::exception& e)
        {
            if (! startFailureLogged.exchange (true))
                juce::Logger::writeToLog ("WARNING No thread for " + juce::String (purpose) + ": " + juce::String (e.what()));
        }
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

    /** Waits, until processexit::deadline(), for the work that runs now. */
    void waitWhileWorking()
    {
        std::unique_lock<std::mutex> lock (mutex);
        idle.wait_until (lock, processexit::deadline(), [this] { return ! working; });
    }

private:
    void run()
    {
        nameCurrentThread (name);
        // It runs this library's code for the rest of the process, after every instance may have gone.
        if (! keepLibraryLoadedForTheProcess())
            juce::Logger::writeToLog ("WARNING The plug-in's library could not be kept loaded for " + juce::String (purpose));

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
                idle.notify_all();
                busy = ! waiting.empty() || ! jobs.empty() || ! polls.empty();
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

    const char* const name;
    const char* const purpose;
    std::mutex startMutex;
    std::atomic<bool> started { false }, startFailureLogged { false };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::function<void()>> jobs;
    std::vector<std::function<bool()>> polls;
    bool busy = false;
    std::condition_variable idle;
    bool working = false, closed = false; // running its work now; closed by the exit
};
/** The threads' states. A child the process forks has none of the threads: it gets fresh states, which start their
    threads when asked, and the parent's (with its jobs, which belong to the parent's threads) are left untouched. */
class Instances
{
public:
    /** The states are made at once (the library makes this as it loads): a thread started later may run long after
        work is handed over to it, on a busy machine, and its room must be there. */
    Instances()
        : stoppedState (makeStopped()), startsState (makeStarts()), logsState (makeLogs()), watchState (makeWatch()),
          samplerState (makeSampler())
    {
        (void) ::pthread_atfork (nullptr, nullptr, []
                                 {
                                     auto& self = instances();
                                     if (self.stoppedState.load() != nullptr)
                                         self.stoppedState = makeStopped();
                                     if (self.startsState.load() != nullptr)
                                         self.startsState = makeStarts();
                                     if (self.logsState.load() != nullptr)
                                         self.logsState = makeLogs();
                                     if (self.watchState.load() != nullptr)
                                         self.watchState = makeWatch();
                                     if (self.samplerState.load() != nullptr)
                                         self.samplerState = makeSampler();
                                 });
    }

    Thread& stopped() { return made (stoppedState, makeStopped); }
    Thread& starts() { return made (startsState, makeStarts); }
    Thread& logs() { return made (logsState, makeLogs); }
    Thread& watch() { return made (watchState, makeWatch); }
    Thread& sampler() { return made (samplerState, makeSampler); }

private:
    static Thread* makeStopped() { return new Thread (threadnames::stoppedWork, "stopped work"); }
    static Thread* makeStarts() { return new Thread (threadnames::threadStarts, "starting threads"); }
    static Thread* makeLogs() { return new Thread (threadnames::logWrites, "writing the log"); }
    static Thread* makeWatch() { return new Thread (threadnames::folderWatch, "watching folders"); }
    static Thread* makeSampler() { return new Thread (threadnames::samplerLoad, "loading the sampler's sounds"); }

    Thread& made (std::atomic<Thread*>& state, Thread* (*make)())
    {
        if (auto* t = state.load())
            return *t;
        const std::lock_guard<std::mutex> lock (makeMutex);
        if (state.load() == nullptr)
            state = make();
        return *state.load();
    }

    std::mutex makeMutex;
    std::atomic<Thread*> stoppedState { nullptr }, startsState { nullptr }, logsState { nullptr },
        watchState { nullptr }, samplerState { nullptr };
};

Instances& instances()
{
    static auto* all = new Instances();
    return *all;
}

[[maybe_unused]] const bool statesMadeAtLoad = (instances(), true);

Thread& Thread::get() { return instances().stopped(); }
Thread& Thread::starts() { return instances().starts(); }
Thread& Thread::logs() { return instances().logs(); }
Thread& Thread::watch() { return instances().watch(); }
Thread& Thread::sampler() { return instances().sampler(); }
} // namespace

bool start() { return Thread::get().start(); }

bool isRunning() { return Thread::get().isStarted(); }

void post (std::function<void()> job) { Thread::get().add (std::move (job), {}); }

void postUntilDone (std::function<bool()> poll) { Thread::get().add ({}, std::move (poll)); }

bool isBusy() { return Thread::get().isBusy(); }
} // namespace systeminfo::stoppedwork

namespace systeminfo::threadstarts
{
bool start() { return stoppedwork::Thread::starts().start(); }

void post (std::function<void()> job) { stoppedwork::Thread::starts().add (std::move (job), {}); }
} // namespace systeminfo::threadstarts

namespace systeminfo::logwrites
{
bool start() { return stoppedwork::Thread::logs().start(); }

bool isRunning() { return stoppedwork::Thread::logs().isStarted(); }

void post (std::function<void()> job) { stoppedwork::Thread::logs().add (std::move (job), {}); }

bool isBusy() { return stoppedwork::Thread::logs().isBusy(); }
} // namespace systeminfo::logwrites

namespace systeminfo::folderwatch
{
namespace
{
std::atomic<void (*)()> exitWaitHook { nullptr };

void closeAtExit()
{
    auto& thread = stoppedwork::Thread::watch();
    thread.close();
    if (auto* hook = exitWaitHook.load())
        hook();
    thread.waitWhileWorking();
}
} // namespace

void setExitWaitHook (void (*hook)()) noexcept
{
    exitWaitHook = hook;
}

bool start()
{
    if (! stoppedwork::Thread::watch().start())
        return false;
    // The thread reads folders and settings through JUCE, whose statics it uses exist before the exit's wait for it
    // is registered, so they go only after it. Once for the process: a forked child's thread is closed the same way.
    static std::atomic<bool> waitAdded { false };
    if (! waitAdded.exchange (true))
    {
        juce::StringPool::getGlobalPool();
        processexit::addWait (processexit::Stage::threadsWork, closeAtExit);
        processexit::runBeforeStaticsMadeSoFar();
    }
    return true;
}

void post (std::function<void()> job) { stoppedwork::Thread::watch().add (std::move (job), {}); }

void postUntilDone (std::function<bool()> poll) { stoppedwork::Thread::watch().add ({}, std::move (poll)); }
} // namespace systeminfo::folderwatch

namespace systeminfo::samplerloads
{
bool start() { return stoppedwork::Thread::sampler().start(); }

bool post (std::function<void()> job)
{
    auto& thread = stoppedwork::Thread::sampler();
    if (! thread.start())
        return false;
    thread.add (std::move (job), {});
    return true;
}
} // namespace systeminfo::samplerloads
