#include "Core/LiveLoggers.h"

#include "Platform/System/StoppedWork.h"

#include <algorithm>
#include <unistd.h>

LiveLoggers& LiveLoggers::get()
{
    static auto* instance = new LiveLoggers();
    return *instance;
}

namespace
{
/** Installs the forwarder as JUCE's current logger while the module loads, before any thread of it can log. */
struct InstalledOnce
{
    InstalledOnce() { juce::Logger::setCurrentLogger (&LiveLoggers::get()); }
};
const InstalledOnce installedOnce;
} // namespace

void LiveLoggers::add (juce::FileLogger* logger)
{
    systeminfo::logwrites::start();
    const std::lock_guard<std::mutex> lock (listMutex);
    loggers.push_back (logger);
    newest = logger;
    newestAddedIn = static_cast<int> (::getpid());
}

void LiveLoggers::remove (juce::FileLogger* logger)
{
    const std::lock_guard<std::mutex> lock (listMutex);
    loggers.erase (std::remove (loggers.begin(), loggers.end(), logger), loggers.end());
    newest = loggers.empty() ? nullptr : loggers.back();
}

void LiveLoggers::destroyOnceUnwritten (std::unique_ptr<juce::FileLogger> logger)
{
    // A writer counts itself before it reads the newest logger and hands its line over before it stops counting, and
    // the logger was no longer the newest before this call: once the count has been seen at zero, every line for it
    // has been handed over, and the thread that writes them destroys it after them.
    std::shared_ptr<juce::FileLogger> owned (std::move (logger));
    systeminfo::stoppedwork::postUntilDone ([this, owned]() mutable
                                            {
                                                if (writing.load() != 0)
                                                    return false;
                                                if (systeminfo::logwrites::isRunning())
                                                    systeminfo::logwrites::post ([last = std::move (owned)]() mutable { last.reset(); });
                                                owned.reset();
                                                return true;
                                            });
}

bool LiveLoggers::isLiveFile (const juce::File& file)
{
    const std::lock_guard<std::mutex> lock (listMutex);
    return std::any_of (loggers.begin(), loggers.end(),
                        [&file] (juce::FileLogger* l) { return l != nullptr && l->getLogFile() == file; });
}

void LiveLoggers::logMessage (const juce::String& message)
{
    ++writing;
    auto* logger = newest.load();
    if (logger != nullptr && newestAddedIn.load() != static_cast<int> (::getpid()))
        logger = nullptr; // a forked child's inherited file
    if (logger == nullptr)
        juce::Logger::outputDebugString (message); // what JUCE does with no logger
    else if (! systeminfo::logwrites::isRunning())
        logger->logMessage (message);
    else if (pending.load() >= maxPendingLines)
        ++dropped;
    else
    {
        ++pending;
        systeminfo::logwrites::post ([this, logger, message]
                                     {
                                         logger->logMessage (message);
                                         --pending;
                                         if (const auto lost = dropped.exchange (0); lost > 0)
                                             logger->logMessage ("WARNING " + juce::String (lost)
                                                                 + " log lines were dropped while the log's file was slow to write");
                                     });
    }
    --writing;
}
