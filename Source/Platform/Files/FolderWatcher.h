#pragma once

#include <juce_events/juce_events.h>
#include "Platform/Compat/OrderedListenerList.h"
#include <map>

namespace files
{
/** What happened to a file in a watched folder. */
enum class FileSystemEvent
{
    fileCreated,
    fileDeleted,
    fileUpdated
};

/** Watches folders (not their sub-folders) by polling each file's modification time, size and identity on
    the message thread, and reports each changed file once its changes have settled for the coalescing time.
    Message thread only; listeners are called on the message thread in the order they were added. */
class FolderWatcher : private juce::Timer
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        /** Some file in this watched folder changed (called once per report round and folder). */
        virtual void folderChanged (const juce::File& folder) { juce::ignoreUnused (folder); }
        /** This file changed; it settled for the coalescing time. */
        virtual void fileChanged (const juce::File& file, FileSystemEvent event) { juce::ignoreUnused (file, event); }
    };

    FolderWatcher();
    ~FolderWatcher() override;

    /** Starts watching a folder; false if it is not an existing folder. The current files are the baseline. */
    bool addFolder (const juce::File& folder);
    void removeFolder (const juce::File& folder);
    void removeAllFolders();

    /** Changes closer together than this are reported as one (default 100 ms). */
    void coalesceEvents (int milliseconds);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    /** One poll at the given time (Time::getMillisecondCounterHiRes); the timer calls it. Public so that
        tests can drive the watcher without waiting. */
    void poll (double nowMs);

    /** The polling interval in milliseconds. */
    static constexpr int pollIntervalMs = 50;

private:
    struct FileStamp
    {
        juce::int64 modifiedNs = 0;
        juce::int64 size = 0;
        juce::uint64 inode = 0;
        bool operator== (const FileStamp& o) const { return modifiedNs == o.modifiedNs && size == o.size && inode == o.inode; }
        bool operator!= (const FileStamp& o) const { return ! operator== (o); }
    };

    struct Pending
    {
        FileSystemEvent event;
        double lastChangeMs;
    };

    struct Folder
    {
        juce::File folder;
        std::map<juce::String, FileStamp> stamps;
        std::map<juce::String, Pending> pending;
    };

    static std::map<juce::String, FileStamp> scan (const juce::File& folder);
    void timerCallback() override;

    std::vector<Folder> folders;
    int coalesceMs = 100;
    compat::OrderedListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderWatcher)
};
} // namespace files
