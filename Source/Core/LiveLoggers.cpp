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

void LogFile::makeIfNeeded()
{
    if (made.load() != nullptr)
        return;
    // Only where lines are written here, with no thread to write them, may two threads come at once.
    const std::lock_guard<std::mutex> lock (makeMutex);
    if (logger != nullptr || ! make)
        return;
    logger = make();
    make = nullptr;
    made = logger.get();
}

void LogFile::logMessage (const juce::String& message)
{
    makeIfNeeded();
    if (auto* l = made.load())
        l->logMessage (message);
}

juce::File LogFile::getLogFile() const
{
    const auto* l = made.load();
    return l != nullptr ? l->getLogFile() : juce::File();
}

void LiveLoggers::runWhereLinesAreWritten (std::function<void()> job)
{
    if (systeminfo::logwrites::isRunning())
        systeminfo::logwrites::post (std::move (job));
    else
        job();
}

void LiveLoggers::add (LogFile* logger)
{
    systeminfo::logwrites::start();
    {
        const std::lock_guard<std::mutex> lock (listMutex);
        loggers.push_back (logger);
        newest = logger;
        newestAddedIn = static_cast<int> (::getpid());
    }
    // Before any line for it: the lines handed over later find it made.
    runWhereLinesAreWritten ([logger] { logger->makeIfNeeded(); });
}

void LiveLoggers::remove (LogFile* logger)
{
    const std::lock_guard<std::mutex> lock (listMutex);
    loggers.erase (std::remove (loggers.begin(), loggers.end(), logger), loggers.end());
    newest = loggers.empty() ? nullptr : loggers.back();
}

void LiveLoggers::destroyOnceUnwritten (std::unique_ptr<LogFile> logger, std::function<void()> last)
{
    // A writer counts itself before it reads the newest logger and hands its line over before it stops counting, and
    // the logger was no longer the newest before this call: once the count has been seen at zero, every line for it
    // has been handed over, and the thread that writes them destroys it after them.
    std::shared_ptr<LogFile> owned (std::move (logger));
    systeminfo::stoppedwork::postUntilDone ([this, owned, last = std::move (last)]() mutable
                                            {
                                                if (writing.load() != 0)
                                                    return false;
                                                runWhereLinesAreWritten ([gone = std::move (owned), then = std::move (last)]() mutable
                                                                         {
                                                                             if (then)
                                                                                 then();
                                                                             gone.reset();
                                                                         });
                                                return true;
                                            });
}

bool LiveLoggers::isLiveFile (const juce::File& file)
{
    const std::lock_guard<std::mutex> lock (listMutex);
    return std::any_of (loggers.begin(), loggers.end(),
                        [&file] (LogFile* l) { return l != nullptr && l->getLogFile() == file; });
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
