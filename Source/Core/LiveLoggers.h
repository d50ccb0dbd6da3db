#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/** The log files of the live states, oldest first: lines go to the newest one, and when a state goes its file leaves
    the list and the newest remaining one takes the lines again.

    JUCE's current logger is read without a lock by every thread that logs (analysis workers too), so it is never a
    state's own FileLogger, which dies with the state, and is never changed once threads run: this process-wide
    forwarder is installed once, as the module loads, and adding or taking off a file leaves it alone. A line
    is written under no lock of the registry's, so that taking a file off (on the host's thread) never waits for a
    writer; a file taken off is destroyed only once no line may still be written to it. */
class LiveLoggers final : public juce::Logger
{
public:
    /** Never destroyed: a worker may still hold it as the current logger while the process exits. */
    static LiveLoggers& get();

    void add (juce::FileLogger* logger);
    /** Takes the logger off: lines logged after this returns go to the newest remaining one. Never waits for a line
        being written, which may still go to this logger. */
    void remove (juce::FileLogger* logger);
    /** Destroys a logger that remove took off, on the thread for stopped work, once no line being written then may
        still use it. Never waits. */
    void destroyOnceUnwritten (std::unique_ptr<juce::FileLogger> logger);

    /** The file logger that receives the lines now, or nullptr. */
    juce::FileLogger* current() const noexcept { return newest.load(); }
    bool isLiveFile (const juce::File& file);

    void logMessage (const juce::String& message) override;

private:
    LiveLoggers() = default;

    /** add, remove and isLiveFile only: never held while a line is written. */
    std::mutex listMutex;
    std::vector<juce::FileLogger*> loggers;
    std::atomic<juce::FileLogger*> newest { nullptr };
    /** Lines being written now, through whichever logger was newest when each began. */
    std::atomic<int> writing { 0 };
};
