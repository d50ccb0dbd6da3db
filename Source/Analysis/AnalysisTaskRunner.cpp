#include "Analysis/AnalysisTaskRunner.h"

#include "Analysis/AnalysisInput.h"
#include "Platform/System/StoppedWork.h"
#include "Platform/System/ThreadNames.h"

#include <algorithm>
#include <map>
#include <thread>

namespace
{
bool hasEnded (std::future<void>& future)
{
    return ! future.valid() || future.wait_for (std::chrono::seconds (0)) == std::future_status::ready;
}

/** The thread group of each running worker, by the address of its future: how a stop reaches the threads of the
    workers it stops. A worker takes its own entry out when it ends. */
struct WorkerGroups
{
    std::mutex mutex;
    std::map<const std::future<void>*, std::shared_ptr<AnalysisThreadGroup>> groups;

    void add (const std::future<void>* future, std::shared_ptr<AnalysisThreadGroup> group)
    {
        std::lock_guard<std::mutex> lock (mutex);
        groups[future] = std::move (group);
    }

    /** Called by a worker at the analysis priority: the host's thread takes this lock, so the entry is freed after it. */
    void remove (const std::future<void>* future, const AnalysisThreadGroup* group)
    {
        decltype (groups)::node_type removed;
        std::lock_guard<std::mutex> lock (mutex);
        if (auto found = groups.find (future); found != groups.end() && found->second.get() == group)
            removed = groups.extract (found);
    }

    std::shared_ptr<AnalysisThreadGroup> find (const std::future<void>* future)
    {
        std::lock_guard<std::mutex> lock (mutex);
        auto found = groups.find (future);
        return found != groups.end() ? found->second : nullptr;
    }

    /** Never destroyed: workers may still end while the process exits. */
    static WorkerGroups& get()
    {
        static auto* instance = new WorkerGroups();
        return *instance;
    }
};
} // namespace

//==============================================================================
/** The stopped tasks of closed runners, handed to the process's thread for stopped work, which destroys each once its
    worker has ended (destroying a task joins its worker). Never destroyed: that thread may still look at them while
    the process exits. */
class AnalysisTaskRunner::Orphans
{
public:
    static Orphans& get()
    {
        static auto* instance = new Orphans();
        return *instance;
    }

    void adopt (std::vector<Entry> entries)
    {
        count += entries.size();
        for (auto& entry : entries)
        {
            auto held = std::make_shared<Entry> (std::move (entry));
            systeminfo::stoppedwork::postUntilDone ([this, held = std::move (held)]
                                                    {
                                                        if (! hasEnded (*held->future))
                                                        {
                                                            reportSlowStop (*held);
                                                            return false;
                                                        }
                                                        held->task.reset();
                                                        --count;
                                                        return true;
                                                    });
        }
    }

    std::atomic<size_t> count { 0 };
};

//==============================================================================
AnalysisTaskRunner::AnalysisTaskRunner()
{
    // Once for the process, here rather than where a runner goes.
    systeminfo::stoppedwork::start();
    systeminfo::threadstarts::start();
}

AnalysisTaskRunner::~AnalysisTaskRunner()
{
    std::vector<Entry> running;
    {
        std::lock_guard<std::mutex> lock (mutex);
        running.swap (retired);
    }
    // Those that have ended go at once (their threads end on the thread for stopped work).
    const auto ended = std::stable_partition (running.begin(), running.end(), [] (Entry& r) { return ! hasEnded (*r.future); });
    destroyEnded ({ std::make_move_iterator (ended), std::make_move_iterator (running.end()) });
    running.erase (ended, running.end());
    if (running.empty())
        return;

    juce::Logger::writeToLog ("Stopped analyses left to end on their own after their owner closed: " + juce::String ((int) running.size()));
    // Each task owns what its worker reads; the thread for stopped work keeps the library loaded while they run.
    Orphans::get().adopt (std::move (running));
}

void AnalysisTaskRunner::waitUntilEnded (std::future<void>& future)
{
    if (! hasEnded (future))
        future.wait();
}

void AnalysisTaskRunner::letThreadEnd (std::future<void> future)
{
    waitUntilEnded (future);
    if (! future.valid())
        return;
    // The last reference to an asynchronous call's result joins its thread: that is done on the thread for stopped
    // work, never by whoever drops the result.
    // Moved into the job, so that only that thread holds it.
    auto held = std::make_shared<std::future<void>> (std::move (future));
    systeminfo::stoppedwork::post ([held = std::move (held)]() mutable { held.reset(); });
}

size_t AnalysisTaskRunner::getNumOrphans() { return Orphans::get().count.load(); }

bool AnalysisTaskRunner::startWorker (std::future<void>& future, std::function<void()> run, const juce::String& what)
{
    auto group = AnalysisThreadGroup::make();
    auto& groups = WorkerGroups::get();
    groups.add (&future, group);
    auto work = [run = std::move (run), what, group, key = &future]
    {
        systeminfo::nameCurrentThread (systeminfo::threadnames::analysis);
        {
            AnalysisThreadGroup::Member member (group);
            try
            {
                run();
            }
            catch (const std::exception& e)
            {
                juce::Logger::writeToLog (what + " analysis failed: " + juce::String (e.what()));
            }
            catch (...)
            {
                juce::Logger::writeToLog (what + " analysis failed");
            }
        }
        WorkerGroups::get().remove (key, group.get());
    };

    try
    {
        if (! systeminfo::threadstarts::start())
        {
            future = std::async (std::launch::async, std::move (work));
            return true;
        }
        // The worker's thread is started on the thread for starting threads, never here: that waits for the
        // kernel's memory map. Its future ends once the work and all it holds are gone.
        auto ended = std::make_shared<std::promise<void>>();
        auto endedFuture = ended->get_future();
        using Work = decltype (work);
        // Taken out by the worker; left here when no thread could be started.
        auto box = std::make_shared<std::unique_ptr<Work>> (std::make_unique<Work> (std::move (work)));
        systeminfo::threadstarts::post ([ended = std::move (ended), box = std::move (box), what]
                                        {
                                            const auto runAndEnd = [ended] (std::unique_ptr<Work> w)
                                            {
                                                (*w)();
                                                w.reset();
                                                ended->set_value();
                                            };
                                            try
                                            {
                                                std::thread ([box, runAndEnd] { runAndEnd (std::move (*box)); }).detach();
                                            }
                                            catch (const std::exception& e)
                                            {
                                                // The work still runs, here, so that what it frees at its end is
                                                // freed and its future ends; later starts wait for it.
                                                juce::Logger::writeToLog ("WARNING " + what + " analysis got no thread of its own: "
                                                                          + juce::String (e.what()));
                                                runAndEnd (std::move (*box));
                                                systeminfo::nameCurrentThread (systeminfo::threadnames::threadStarts);
                                            }
                                        });
        future = std::move (endedFuture);
    }
    catch (const std::exception& e)
    {
        groups.remove (&future, group.get());
        juce::Logger::writeToLog (what + " analysis could not start: " + juce::String (e.what()));
        return false;
    }
    return true;
}

size_t AnalysisTaskRunner::finishOrRetire (Stop stop)
{
    // Every stopped worker that still runs goes back to normal priority first: at the analysis priority a busy
    // machine would leave it short of the CPU it needs to reach its stop check. The raise takes a lock that those
    // starved threads take too, and makes system calls: it is made on the thread for stopped work.
    std::vector<std::shared_ptr<AnalysisThreadGroup>> raised;
    for (auto& entry : stop.tasks)
        if (! hasEnded (*entry.future))
            if (auto group = WorkerGroups::get().find (entry.future))
                raised.push_back (std::move (group));
    if (! raised.empty())
    {
        auto raise = [raised = std::move (raised)]
        {
            for (auto& group : raised)
                group->raise();
        };
        if (systeminfo::stoppedwork::start())
            systeminfo::stoppedwork::post (std::move (raise));
        else
            raise();
    }

    const auto now = std::chrono::steady_clock::now();
    const auto deadline = now + cancelWait;
    bool waited = false;
    std::vector<Entry> left;
    for (auto& entry : stop.tasks)
    {
        if (hasEnded (*entry.future))
            continue;
        if (cancelWait > std::chrono::milliseconds (0))
        {
            waited = true;
            if (entry.future->wait_until (deadline) == std::future_status::ready)
                continue;
            juce::Logger::writeToLog ("WARNING Cancelled " + entry.what + " analysis did not stop within "
                                      + juce::String ((int) cancelWait.count()) + " ms; it finishes in the background");
            entry.reported = true;
        }
        entry.stoppedAt = now;
        left.push_back (std::move (entry));
    }
    if (waited)
        ++cancelWaits;

    {
        std::lock_guard<std::mutex> lock (mutex);
        for (auto& entry : left)
            retired.push_back (std::move (entry));
    }
    // The entries moved into `left` hold no task any more.
    destroyEnded (std::move (stop.tasks));
    return left.size();
}

void AnalysisTaskRunner::destroyEnded (std::vector<Entry> ended)
{
    std::vector<std::shared_ptr<void>> elsewhere;
    for (auto& entry : ended)
        if (entry.task != nullptr && ! entry.destroyedHere)
            elsewhere.push_back (std::move (entry.task));
    ended.clear();
    if (elsewhere.empty() || ! systeminfo::stoppedwork::start())
        return; // destroyed here
    // Moved into the job, so that only that thread holds them.
    auto held = std::make_shared<std::vector<std::shared_ptr<void>>> (std::move (elsewhere));
    systeminfo::stoppedwork::post ([held = std::move (held)] { held->clear(); });
}

void AnalysisTaskRunner::reportSlowStop (Entry& entry)
{
    if (entry.reported || std::chrono::steady_clock::now() - entry.stoppedAt < slowStopReport)
        return;
    entry.reported = true;
    juce::Logger::writeToLog ("WARNING Cancelled " + entry.what + " analysis did not stop within "
                              + juce::String ((int) slowStopReport.count()) + " ms; it finishes in the background");
}

void AnalysisTaskRunner::dropFinished()
{
    std::vector<Entry> ended;
    {
        std::lock_guard<std::mutex> lock (mutex);
        auto keep = std::stable_partition (retired.begin(), retired.end(), [] (Entry& r) { return ! hasEnded (*r.future); });
        std::move (keep, retired.end(), std::back_inserter (ended));
        retired.erase (keep, retired.end());
        for (auto& entry : retired)
            reportSlowStop (entry);
    }
    // Outside the lock.
    destroyEnded (std::move (ended));
}

size_t AnalysisTaskRunner::getNumRetiredRunning (const char* what)
{
    std::lock_guard<std::mutex> lock (mutex);
    return static_cast<size_t> (std::count_if (retired.begin(), retired.end(),
                                               [what] (Entry& r) { return r.what == what && ! hasEnded (*r.future); }));
}

bool AnalysisTaskRunner::isRetiredRunning (const char* what)
{
    return getNumRetiredRunning (what) > 0;
}

size_t AnalysisTaskRunner::getNumRetired()
{
    std::lock_guard<std::mutex> lock (mutex);
    return retired.size();
}

std::vector<std::shared_ptr<void>> AnalysisTaskRunner::retiredRunningOfType (const void* type)
{
    std::vector<std::shared_ptr<void>> found;
    std::lock_guard<std::mutex> lock (mutex);
    for (auto& r : retired)
        if (r.type == type && ! hasEnded (*r.future))
            found.push_back (r.task);
    return found;
}
