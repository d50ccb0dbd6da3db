#include "Analysis/AnalysisTaskRunner.h"

#include "Analysis/AnalysisInput.h"
#include "Platform/System/LibraryPin.h"

#include <algorithm>
#include <thread>

namespace
{
bool hasEnded (std::future<void>& future)
{
    return ! future.valid() || future.wait_for (std::chrono::seconds (0)) == std::future_status::ready;
}
} // namespace

AnalysisTaskRunner::~AnalysisTaskRunner()
{
    std::vector<Entry> running;
    {
        std::lock_guard<std::mutex> lock (mutex);
        running.swap (retired);
    }
    // Those that have ended go here, at once.
    running.erase (std::remove_if (running.begin(), running.end(), [] (Entry& r) { return hasEnded (*r.future); }),
                   running.end());
    if (running.empty())
        return;

    // The orphans run this library's code after every instance may have gone, so it must never be unmapped under
    // them. A worker cannot drop its own reference to the library it runs in and then return into it: the library
    // is kept for the rest of the process instead.
    if (! systeminfo::keepLibraryLoadedForTheProcess())
        juce::Logger::writeToLog ("WARNING The plug-in's library could not be kept loaded for the stopped analyses");
    juce::Logger::writeToLog ("Stopped analyses left to end on their own after their owner closed: " + juce::String ((int) running.size()));

    // Each task owns what its worker reads. Destroying it joins the worker, so another thread does that once the
    // worker has ended.
    auto orphans = std::make_shared<std::vector<Entry>> (std::move (running));
    try
    {
        std::thread ([orphans]
                     {
                         for (auto& orphan : *orphans)
                         {
                             if (orphan.future->valid())
                                 orphan.future->wait();
                             orphan = {};
                         }
                     })
            .detach();
    }
    catch (const std::exception& e)
    {
        // Never destroyed then: a task whose worker still runs must not go, and closing must not wait for it.
        juce::Logger::writeToLog ("WARNING Stopped analyses are left without an owner: " + juce::String (e.what()));
        new std::shared_ptr<std::vector<Entry>> (std::move (orphans));
    }
}

bool AnalysisTaskRunner::startWorker (std::future<void>& future, std::function<void()> run, const juce::String& what)
{
    try
    {
        future = std::async (std::launch::async, [run = std::move (run), what]
                             {
                                 lowerThreadToAnalysisPriority();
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
                             });
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog (what + " analysis could not start: " + juce::String (e.what()));
        return false;
    }
    return true;
}

size_t AnalysisTaskRunner::finishOrRetire (Stop stop)
{
    // One deadline for all of them: however many do not stop, the caller waits the cancel wait once.
    const auto deadline = std::chrono::steady_clock::now() + cancelWait;
    bool waited = false;
    std::vector<Entry> left;
    for (auto& entry : stop.tasks)
    {
        if (hasEnded (*entry.future))
            continue;
        waited = true;
        if (entry.future->wait_until (deadline) != std::future_status::ready)
            left.push_back (std::move (entry));
    }
    if (waited)
        ++cancelWaits;

    for (auto& entry : left)
        juce::Logger::writeToLog ("WARNING Cancelled " + entry.what + " analysis did not stop within "
                                  + juce::String ((int) cancelWait.count()) + " ms; it finishes in the background");
    {
        std::lock_guard<std::mutex> lock (mutex);
        for (auto& entry : left)
            retired.push_back (std::move (entry));
    }
    return left.size();
    // The tasks that ended go with `stop`, here.
}

void AnalysisTaskRunner::dropFinished()
{
    std::vector<Entry> ended;
    {
        std::lock_guard<std::mutex> lock (mutex);
        auto keep = std::stable_partition (retired.begin(), retired.end(), [] (Entry& r) { return ! hasEnded (*r.future); });
        std::move (keep, retired.end(), std::back_inserter (ended));
        retired.erase (keep, retired.end());
    }
    // Destroyed here, outside the lock.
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
