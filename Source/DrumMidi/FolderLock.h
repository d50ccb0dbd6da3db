#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

namespace DrumMidi
{
/** The named lock of a mapping folder, shared by every process that uses the same folder path.

    Its name is "Halvorix.DrumMidiMappings." plus the folder path's 64-bit hash in lower-case hex. POSIX record
    locks (what juce::InterProcessLock uses) never exclude two users in the same process and are dropped when
    any descriptor of the lock file closes, so users in this process first take a process-wide mutex of the
    same name and only then the inter-process lock. */
class FolderLock
{
public:
    explicit FolderLock (const juce::File& folder);
    ~FolderLock();

    /** The lock name for a folder. */
    static juce::String nameFor (const juce::File& folder);

    const juce::String& getName() const { return name; }

    /** Waits at most timeoutMs; true when entered. Not re-entrant. */
    bool enter (int timeoutMs);
    void exit();

    /** Enters for the lifetime of the object. */
    class Scoped
    {
    public:
        Scoped (FolderLock& l, int timeoutMs) : lock (l), entered (l.enter (timeoutMs)) {}
        ~Scoped() { if (entered) lock.exit(); }
        bool isEntered() const { return entered; }

    private:
        FolderLock& lock;
        const bool entered;
        JUCE_DECLARE_NON_COPYABLE (Scoped)
    };

private:
    juce::String name;
    std::shared_ptr<std::timed_mutex> processMutex;
    juce::InterProcessLock interProcess;
    bool holdsProcessMutex = false;

    JUCE_DECLARE_NON_COPYABLE (FolderLock)
};
} // namespace DrumMidi
