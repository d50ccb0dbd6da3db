#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

/** Starts and stops the workers of one scheduler's analysis tasks, the same way in both modes, so that the
    thread that stops tasks (the message thread) never waits without bound: the cancelled tasks of one
    operation are waited for together, at most the cancel wait in all; a task whose worker has not ended by
    then is retired, left to finish on its own, and destroyed once its worker has ended. Tasks never touch
    their owner's objects after a cancel and own what they read, so a retired one can outlive the call that
    stopped it, and the runner too: when the runner goes, the retired workers that still run are handed to a
    thread of their own that destroys each task once its worker has ended, and the library that holds their
    code stays loaded for the rest of the process. */
class AnalysisTaskRunner
{
    struct Entry
    {
        std::shared_ptr<void> task;
        std::future<void>* future = nullptr;
        juce::String what;
        const void* type = nullptr;
    };

    template <typename Task>
    static const void* typeTag() noexcept
    {
        static const char tag = 0;
        return &tag;
    }

public:
    /** How long stopping tasks waits for their workers before they are retired. */
    static constexpr std::chrono::milliseconds defaultCancelWait { 3000 };

    AnalysisTaskRunner() = default;
    /** Destroys the retired tasks that have ended and leaves the others to end on their own, without waiting. */
    ~AnalysisTaskRunner();

    void setCancelWait (std::chrono::milliseconds wait) noexcept { cancelWait = wait; }
    std::chrono::milliseconds getCancelWait() const noexcept { return cancelWait; }

    /** Runs `run` on a thread of its own at analysis priority and puts its future into `future` (anything `run`
        throws is logged). False, with one log line and `future` untouched, when no thread could be started. */
    static bool startWorker (std::future<void>& future, std::function<void()> run, const juce::String& what);

    /** The tasks one operation stops. The caller asks every one of them to stop before it hands them over, so
        that their workers wind down side by side while the runner waits. */
    class Stop
    {
    public:
        /** Takes a task whose cancel has been asked for; `future` is its worker future, `what` names it in the log. */
        template <typename Task>
        void add (std::unique_ptr<Task> task, std::future<void>& future, const char* what)
        {
            tasks.push_back ({ std::shared_ptr<Task> (std::move (task)), &future, what, typeTag<Task>() });
        }

        bool empty() const noexcept { return tasks.empty(); }

    private:
        friend class AnalysisTaskRunner;
        std::vector<Entry> tasks;
    };

    /** Waits once, at most the cancel wait in all, for the workers of the stop's tasks. The tasks whose workers
        ended are destroyed; the others are retired (one log line each). Returns how many were retired. */
    size_t finishOrRetire (Stop stop);

    /** One task stopped on its own: true when it ended within the cancel wait (the task is destroyed), false when
        it was retired. */
    template <typename Task>
    bool finishOrRetire (std::unique_ptr<Task> task, std::future<void>& future, const char* what)
    {
        Stop stop;
        stop.add (std::move (task), future, what);
        return finishOrRetire (std::move (stop)) == 0;
    }

    /** Destroys the retired tasks whose workers have ended. */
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

    /** How many times stopping tasks had to wait for a worker that had not ended (once per operation at most). */
    int getNumCancelWaits() const noexcept { return cancelWaits.load(); }

private:
    std::vector<std::shared_ptr<void>> retiredRunningOfType (const void* type);

    std::mutex mutex; // imports may run on another host thread
    std::vector<Entry> retired;
    std::chrono::milliseconds cancelWait = defaultCancelWait;
    std::atomic<int> cancelWaits { 0 };

    JUCE_DECLARE_NON_COPYABLE (AnalysisTaskRunner)
};
