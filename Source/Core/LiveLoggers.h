#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/** One state's log file. Making it (naming it, making its folder and the file, and the first line that JUCE's
    FileLogger writes and syncs as it is made) waits for the disk: it is made where the log's lines are written (see
    LiveLoggers), before the first line for it, never where the LogFile is made. */
class LogFile final
{
public:
    using Make = std::function<std::unique_ptr<juce::FileLogger>()>;
    explicit LogFile (Make makeLogger) : make (std::move (makeLogger)) {}

    /** Makes the file unless it is made. Where the log's lines are written only. */
    void makeIfNeeded();
    /** Writes the line, making the file first. Where the log's lines are written only. */
    void logMessage (const juce::String& message);

    /** The file once made, else none. Any thread. */
    juce::File getLogFile() const;

private:
    std::mutex makeMutex;
    Make make;
    std::unique_ptr<juce::FileLogger> logger;
    std::atomic<juce::FileLogger*> made { nullptr };

    JUCE_DECLARE_NON_COPYABLE (LogFile)
};

/** The log files of the live states, oldest first: lines go to the newest one, and when a state goes its file leaves
    the list and the newest remaining one takes the lines again.

    JUCE's current logger is read without a lock by every thread that logs (analysis workers too), so it is never a
    state's own FileLogger, which dies with the state, and is never changed once threads run: this process-wide
    forwarder is installed once, as the module loads, and adding or taking off a file leaves it alone. A line is handed
    to the thread that writes the log (see systeminfo::logwrites) with the file that is newest then, and written
    there in the order the lines came: no thread that logs waits for the disk nor for a line another thread writes.
    A file is made on that thread too, and taken off and destroyed there after the last line handed over for it. */
class LiveLoggers final : public juce::Logger
{
public:
    /** Never destroyed: a worker may still hold it as the current logger while the process exits. */
    static LiveLoggers& get();

    /** Starts the thread that writes the lines unless it runs already (call it where a state is made), and hands it
        the making of the file. Never waits for the disk. */
    void add (LogFile* logger);
    /** Takes the logger off: lines logged after this returns go to the newest remaining one. Never waits for a line
        being written, which may still go to this logger. */
    void remove (LogFile* logger);
    /** Destroys a logger that remove took off, after the last line handed over for it, running `last` (if any) just
        before, on the same thread. Never waits. */
    void destroyOnceUnwritten (std::unique_ptr<LogFile> logger, std::function<void()> last = {});

    /** The file logger that receives the lines now, or nullptr. */
    LogFile* current() const noexcept { return newest.load(); }
    bool isLiveFile (const juce::File& file);

    /** Runs `job` where the lines are written, after those handed over before: on the thread that writes them, or here
        when there is none. Never waits when there is one. */
    static void runWhereLinesAreWritten (std::function<void()> job);

    /** Hands the line over to be written to the newest file; never waits. Written here, as JUCE does, when there is
        no file, or no thread to write (it could not be started, or a forked child has not started its own). A forked
        child never writes through a file its parent added: the file's lock may be held by a thread the child lacks,
        so its lines go where JUCE's go without a logger until it adds a file of its own. */
    void logMessage (const juce::String& message) override;

    /** Lines handed over and not yet written beyond which a line is dropped (and the drop logged once the thread
        catches up), so that a stuck disk does not let the lines of busy threads fill the memory. */
    static constexpr int maxPendingLines = 4096;

private:
    LiveLoggers() = default;

    /** add, remove and isLiveFile only: never held while a line is written. */
    std::mutex listMutex;
    std::vector<LogFile*> loggers;
    std::atomic<LogFile*> newest { nullptr };
    /** The process that added the newest logger. */
    std::atomic<int> newestAddedIn { 0 };
    /** Lines being handed over or written here now, through whichever logger was newest when each began. */
    std::atomic<int> writing { 0 };
    std::atomic<int> pending { 0 }, dropped { 0 };
};
