#include "Analysis/AnalysisTaskRunner.h"

#include "Analysis/AnalysisInput.h"

#include <algorithm>

namespace
{
bool hasEnded (std::future<void>& future)
{
    return ! future.valid() || future.wait_for (std::chrono::seconds (0)) == std::future_status::ready;
}
} // namespace

AnalysisTaskRunner::~AnalysisTaskRunner()
{
    std::vector<Retired> left;
    {
        std::lock_guard<std::mutex> lock (mutex);
        left.swap (retired);
    }

    for (auto& r : left)
        if (r.future->valid())
            r.future->wait();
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

void AnalysisTaskRunner::retire (std::shared_ptr<void> task, std::future<void>& future, const char* what)
{
    juce::Logger::writeToLog (juce::String ("WARNING Cancelled ") + what + " analysis did not stop within "
                              + juce::String ((int) cancelWait.count()) + " ms; it finishes in the background");

    std::lock_guard<std::mutex> lock (mutex);
    retired.push_back ({ std::move (task), &future, what });
}

void AnalysisTaskRunner::dropFinished()
{
    std::vector<Retired> ended;
    {
        std::lock_guard<std::mutex> lock (mutex);
        auto keep = std::stable_partition (retired.begin(), retired.end(), [] (Retired& r) { return ! hasEnded (*r.future); });
        std::move (keep, retired.end(), std::back_inserter (ended));
        retired.erase (keep, retired.end());
    }
    // Destroyed here, outside the lock.
}

bool AnalysisTaskRunner::isRetiredRunning (const char* what)
{
    std::lock_guard<std::mutex> lock (mutex);
    return std::any_of (retired.begin(), retired.end(), [what] (Retired& r) { return r.what == what && ! hasEnded (*r.future); });
}

size_t AnalysisTaskRunner::getNumRetired()
{
    std::lock_guard<std::mutex> lock (mutex);
    return retired.size();
}
