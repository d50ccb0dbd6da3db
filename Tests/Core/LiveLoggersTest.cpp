#include "Core/LiveLoggers.h"
#include "Platform/System/StoppedWork.h"
#include "Support/Gate.h"
#include "Support/GateWatchdog.h"
#include "Support/HangBound.h"
#include "Support/HeldFolders.h"
#include "Support/LogWrites.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
/** What a logger wrote, and whether it was destroyed while a line was inside it. */
struct Written : testsupport::Gate<Written>
{
    juce::StringArray lines;
    int inside = 0;
    bool destroyed = false, destroyedWhileWriting = false;
};

/** Holds each line inside its write until its gate is open, then writes it to its file. */
class GatedLogger final : public juce::FileLogger
{
public:
    GatedLogger (const juce::File& file, std::shared_ptr<Written> w) : juce::FileLogger (file, "start"), written (std::move (w)) {}

    ~GatedLogger() override
    {
        const std::lock_guard<std::mutex> lock (written->mutex);
        written->destroyed = true;
        written->destroyedWhileWriting = written->inside > 0;
        written->changed.notify_all();
    }

    void logMessage (const juce::String& message) override
    {
        auto w = written; // the only thing touched once the line is let go
        std::unique_lock<std::mutex> lock (w->mutex);
        ++w->inside;
        w->lines.add (message);
        w->changed.notify_all();
        w->changed.wait (lock, [&w] { return w->open; });
        juce::FileLogger::logMessage (message);
        --w->inside;
        w->changed.notify_all();
    }

private:
    std::shared_ptr<Written> written;
};

/** A state's log file whose logger is a GatedLogger, made where the lines are written. */
std::unique_ptr<LogFile> gatedLogFile (const juce::File& file, std::shared_ptr<Written> written)
{
    return std::make_unique<LogFile> ([file, written] { return std::make_unique<GatedLogger> (file, written); });
}
} // namespace

// Closing an instance took its file off the log under the lock a worker held while it wrote a line.
TEST (LiveLoggers, TakingALoggerOffNeverWaitsForALineBeingWrittenAndFreesItOnlyAfterThatLine)
{
    systeminfo::stoppedwork::start();
    testsupport::TempFolder folder;
    auto& registry = LiveLoggers::get();
    ASSERT_EQ (juce::Logger::getCurrentLogger(), &registry) << "the forwarder is not JUCE's logger from the start";

    auto olderWritten = std::make_shared<Written>();
    olderWritten->release();
    auto older = gatedLogFile (folder.folder.getChildFile ("older.txt"), olderWritten);
    auto heldWritten = std::make_shared<Written>();
    auto held = gatedLogFile (folder.folder.getChildFile ("held.txt"), heldWritten);
    registry.add (older.get());
    registry.add (held.get());

    std::thread writer ([] { juce::Logger::writeToLog ("held line"); });
    ASSERT_TRUE (heldWritten->waitUntil ([] (Written& w) { return w.inside == 1; }));

    EXPECT_TRUE (testsupport::returnsWithoutWaiting ([&] { registry.remove (held.get()); }, [&] { heldWritten->release(); }))
        << "taking the logger off waited for the line being written";
    registry.destroyOnceUnwritten (std::move (held));

    juce::Logger::writeToLog ("line after");
    EXPECT_EQ (registry.current(), older.get());

    heldWritten->release();
    writer.join();
    EXPECT_TRUE (olderWritten->waitUntil ([] (Written& w) { return w.lines.contains ("line after"); }));
    EXPECT_TRUE (heldWritten->waitUntil ([] (Written& w) { return w.destroyed; }));
    {
        const std::lock_guard<std::mutex> lock (heldWritten->mutex);
        EXPECT_EQ (heldWritten->lines, juce::StringArray ("held line")) << "a line went to the logger taken off";
    }
    EXPECT_FALSE (heldWritten->destroyedWhileWriting) << "the logger was freed under the line being written";

    registry.remove (older.get());
    EXPECT_EQ (registry.current(), nullptr);
    // Every logging thread reads JUCE's logger without a lock: taking files off never changes it.
    EXPECT_EQ (juce::Logger::getCurrentLogger(), &registry);
    registry.destroyOnceUnwritten (std::move (older));
}

// A capture instance's close logged its last line on the host's thread through the file's lock, which an analysis
// held while it opened, wrote and closed the file: the host's thread waited for another thread's disk write.
TEST (LiveLoggers, ALineLoggedWhileAnotherIsHeldInsideTheFilesWriteReturnsAtOnceAndFollowsItIntoTheFile)
{
    testsupport::TempFolder folder;
    auto& registry = LiveLoggers::get();
    auto written = std::make_shared<Written>();
    const auto file = folder.folder.getChildFile ("held.txt");
    auto logger = gatedLogFile (file, written);
    registry.add (logger.get());

    std::thread worker ([] { juce::Logger::writeToLog ("worker line"); });
    ASSERT_TRUE (written->waitUntil ([] (Written& w) { return w.inside == 1; }));
    {
        testsupport::GateWatchdog watchdog ([written] { written->release(); });
        juce::Logger::writeToLog ("closing line");
        EXPECT_TRUE (watchdog.returned()) << "the line waited for the write another thread was held in";
    }
    worker.join();
    written->release();
    ASSERT_TRUE (testsupport::logLinesWritten());

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("worker line") && text.contains ("closing line")) << text;
    EXPECT_LT (text.indexOf ("worker line"), text.indexOf ("closing line"));

    registry.remove (logger.get());
    registry.destroyOnceUnwritten (std::move (logger));
}

// A child the host forked while the log's thread was inside a write logged through the same file, whose lock that
// thread (which the child lacks) held: the child aborted ("The futex facility returned an unexpected error code").
TEST (LiveLoggers, AForkedChildLogsWithoutTheFileItsParentWasWritingThrough)
{
    ASSERT_TRUE (systeminfo::logwrites::start());
    testsupport::TempFolder folder;
    auto& registry = LiveLoggers::get();
    const auto file = folder.folder.getChildFile ("parent.log");
    auto logger = std::make_unique<LogFile> ([file] { return std::make_unique<juce::FileLogger> (file, "start"); });
    registry.add (logger.get());
    {
        testsupport::ScopedHeldFileOpens held (file.getFullPathName().toStdString());
        juce::Logger::writeToLog ("parent line");
        const auto deadline = std::chrono::steady_clock::now() + testsupport::watchdogBound;
        while (! held.isHeld() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE (held.isHeld()) << "the log's thread never began to write";

        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            testsupport::endChildWithinBound();
            juce::Logger::writeToLog ("child line");
            ::_exit (0);
        }
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
            << (WIFSIGNALED (status) ? "the child ended by signal " + std::to_string (WTERMSIG (status)) : "the child failed");
    }
    ASSERT_TRUE (testsupport::logLinesWritten());
    EXPECT_TRUE (file.loadFileAsString().contains ("parent line"));
    registry.remove (logger.get());
    registry.destroyOnceUnwritten (std::move (logger));
}
