#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

/** Starts and stops the workers of one scheduler's analysis tasks, the same way in both modes, so that the
    thread that stops tasks (the host's message thread) never waits for an analysis: a stopped task whose worker
    still runs is retired at once, its worker raised back to normal priority (on the thread for stopped work) so
    that it reaches its stop check soon, and destroyed once its worker has ended (dropFinished). Tasks whose workers
    have ended are destroyed on the thread for stopped work too (freeing what an analysis held waits for the
    allocator), unless their type must be destroyed where it is let go (DestroyedWhereLetGo). What a stopped task produces is never read.
    Tasks never touch their owner's objects after a cancel and own what they read, so a retired one can outlive
    the call that stopped it, and the runner too: when the runner goes, its retired tasks are handed to the process's
    thread for stopped work ("Corvel stopped", systeminfo::stoppedwork), which destroys each once its worker has ended
    and keeps the library that holds their code loaded. The threads of workers that have ended are joined there too,
    never where a task is destroyed (letThreadEnd). A retired task that is still running some time after its stop is
    logged once ("did not stop within"). */
class AnalysisTaskRunner
{
public:
    /** Whether the tasks of a type are destroyed on the thread that lets them go, even when their workers have ended:
        for tasks that let go of the host's objects as they are destroyed. A task type asks for it with
        `static constexpr bool destroyedWhereLetGo = true;`; the others are destroyed on the thread for stopped work. */
    template <typename Task, typename = void>
    struct DestroyedWhereLetGo : std::false_type
    {
    };
    template <typename Task>
    struct DestroyedWhereLetGo<Task, std::void_t<decltype (Task::destroyedWhereLetGo)>> : std::bool_constant<Task::destroyedWhereLetGo>
    {
    };

private:
    struct Entry
    {
        std::shared_ptr<void> task;
        std::future<void>* future = nullptr;
        juce::String what;
        const void* type = nullptr;
        std::chrono::steady_clock::time_point stoppedAt {};
        bool reported = false;
        bool destroyedHere = false;
    };

    template <typename Task>
    static const void* typeTag() noexcept
    {
        static const char tag = 0;
        return &tag;
    }

    class Orphans;

public:
    /** How long stopping waits for the workers by default: not at all. */
    static constexpr std::chrono::milliseconds defaultCancelWait { 0 };
    /** A retired task whose worker still runs this long after its stop is logged. */
    static constexpr std::chrono::milliseconds slowStopReport { 3000 };

    /** Starts the process's thread for stopped work, once for the process. */
    AnalysisTaskRunner();
    /** Destroys the retired tasks that have ended and hands the others to the process's one thread for stopped
        work, without waiting. */
    ~AnalysisTaskRunner();

    /** A wait for the stopped workers, for tests that want a stop to end in place; none by default. */
    void setCancelWait (std::chrono::milliseconds wait) noexcept { cancelWait = wait; }
    std::chrono::milliseconds getCancelWait() const noexcept { return cancelWait; }

    /** Runs `run` on a thread of its own ("Corvel analysis") at analysis priority, in a thread group of its own
        that a stop raises, and puts its future into `future` (anything `run` throws is logged); the future ends once
        `run` and what it holds are gone. The thread is started by the process's thread for starting threads
        (systeminfo::threadstarts), never by the caller's. False, with one log line and `future` untouched, when no
        thread could be started. */
    static bool startWorker (std::future<void>& future, std::function<void()> run, const juce::String& what);

    /** The tasks one operation stops. The caller asks every one of them to stop before it hands them over. */
    class Stop
    {
    public:
        /** Takes a task whose cancel has been asked for; `future` is its worker future, `what` names it in the log. */
        template <typename Task>
        void add (std::unique_ptr<Task> task, std::future<void>& future, const char* what)
        {
            tasks.push_back ({ std::shared_ptr<Task> (std::move (task)), &future, what, typeTag<Task>(), {}, false,
                               DestroyedWhereLetGo<Task>::value });
        }

        bool empty() const noexcept { return tasks.empty(); }

    private:
        friend class AnalysisTaskRunner;
        std::vector<Entry> tasks;
    };

    /** Has the stop's workers that still run raised back to normal priority and retires them, without waiting (unless
        a cancel wait was set); the tasks whose workers ended are destroyed (see DestroyedWhereLetGo). Returns how many
        were retired. */
    size_t finishOrRetire (Stop stop);

    /** One task stopped on its own: true when its worker had ended (the task is destroyed), false when it was
        retired. */
    template <typename Task>
    bool finishOrRetire (std::unique_ptr<Task> task, std::future<void>& future, const char* what)
    {
        Stop stop;
        stop.add (std::move (task), future, what);
        return finishOrRetire (std::move (stop)) == 0;
    }

    /** A task whose worker has ended, done with: destroyed as DestroyedWhereLetGo says. */
    template <typename Task>
    static void letGo (std::unique_ptr<Task> task)
    {
        std::vector<Entry> ended;
        ended.push_back ({ std::shared_ptr<Task> (std::move (task)), nullptr, {}, typeTag<Task>(), {}, false,
                           DestroyedWhereLetGo<Task>::value });
        destroyEnded (std::move (ended));
    }

    /** Destroys the retired tasks whose workers have ended (see DestroyedWhereLetGo), and logs those still running
        long after their stop. */
    void dropFinished();
    /** True while a retired task stopped as `what` still runs. */
    bool isRetiredRunning (const char* what);
    /** The retired tasks stopped as `what` whose workers still run. */
    size_t getNumRetiredRunning (const char* what);
    /** Retired tasks not yet destroyed. */
    size_t getNumRetired();
    /** The retired tasks of a type whose workers still run, kept alive by the caller while it looks at them
        (a source that goes away must reach the retired tasks that read it too). */
    template <typename Task>
    std::vector<std::shared_ptr<Task>> getRetiredRunning()
    {
        std::vector<std::shared_ptr<Task>> found;
        for (auto& task : retiredRunningOfType (typeTag<Task>()))
            found.push_back (std::static_pointer_cast<Task> (std::move (task)));
        return found;
    }

    /** Waits for a worker that still runs; returns at once for one whose result is ready (a plain wait on an
        asynchronous call's result joins its thread, which may not have returned yet). */
    static void waitUntilEnded (std::future<void>& future);

    /** For the destructors of tasks: waits for a worker that still runs (waitUntilEnded), then hands its result to the
        thread for stopped work, which drops it there: the last reference to an asynchronous call's result joins its
        thread. Never waits for a worker whose result is ready. */
    static void letThreadEnd (std::future<void> future);

    /** How many times stopping tasks waited for a worker that had not ended, in the whole process (only with a cancel
        wait set: the host's thread never waits for an analysis otherwise). */
    static int getNumCancelWaits() noexcept { return cancelWaits.load(); }

    /** Stopped tasks of closed runners not yet destroyed, in the whole process. */
    static size_t getNumOrphans();

private:
    std::vector<std::shared_ptr<void>> retiredRunningOfType (const void* type);
    /** Destroys the tasks here or hands them to the thread for stopped work (see DestroyedWhereLetGo). */
    static void destroyEnded (std::vector<Entry> ended);
    /** Logs the entry once when its worker still runs long after its stop. */
    static void reportSlowStop (Entry& entry);

    std::mutex mutex; // imports may run on another host thread
    std::vector<Entry> retired;
    std::chrono::milliseconds cancelWait = defaultCancelWait;
    static inline std::atomic<int> cancelWaits { 0 };

    JUCE_DECLARE_NON_COPYABLE (AnalysisTaskRunner)
};
