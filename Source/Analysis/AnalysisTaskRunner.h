#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

/** Starts and stops the workers of one scheduler's analysis tasks, the same way in both modes, so that the
    thread that stops a task (the message thread) never waits without bound: a cancelled task whose worker has
    not ended within the cancel wait is retired, left to finish on its own, and destroyed once its worker has
    ended. Tasks never touch their owner's objects after a cancel, so a retired one can outlive the call that
    stopped it; the runner waits for the retired workers when it goes, so none outlives the runner. */
class AnalysisTaskRunner
{
public:
    /** How long stopping a task waits for its worker before it is retired. */
    static constexpr std::chrono::milliseconds defaultCancelWait { 3000 };

    AnalysisTaskRunner() = default;
    /** Waits for the retired workers and destroys their tasks. */
    ~AnalysisTaskRunner();

    void setCancelWait (std::chrono::milliseconds wait) noexcept { cancelWait = wait; }
    std::chrono::milliseconds getCancelWait() const noexcept { return cancelWait; }

    /** Runs `run` on a thread of its own at analysis priority and puts its future into `future` (anything `run`
        throws is logged). False, with one log line and `future` untouched, when no thread could be started. */
    static bool startWorker (std::future<void>& future, std::function<void()> run, const juce::String& what);

    /** Takes a task whose cancel has been asked for (its worker stops at its next check) and waits at most the
        cancel wait for the worker. True when it ended: the task is destroyed. Otherwise the task is retired (one
        log line naming `what`) and false is returned. `future` is the task's worker future. */
    template <typename Task>
    bool finishOrRetire (std::unique_ptr<Task> task, std::future<void>& future, const char* what)
    {
        if (! future.valid() || future.wait_for (cancelWait) == std::future_status::ready)
            return true;

        retire (std::shared_ptr<Task> (std::move (task)), future, what);
        return false;
    }

    /** Destroys the retired tasks whose workers have ended. */
    void dropFinished();
    /** True while a retired task stopped as `what` still runs. */
    bool isRetiredRunning (const char* what);
    /** Retired tasks not yet destroyed. */
    size_t getNumRetired();

private:
    struct Retired
    {
        std::shared_ptr<void> task;
        std::future<void>* future;
        juce::String what;
    };

    void retire (std::shared_ptr<void> task, std::future<void>& future, const char* what);

    std::mutex mutex; // imports may run on another host thread
    std::vector<Retired> retired;
    std::chrono::milliseconds cancelWait = defaultCancelWait;

    JUCE_DECLARE_NON_COPYABLE (AnalysisTaskRunner)
};
