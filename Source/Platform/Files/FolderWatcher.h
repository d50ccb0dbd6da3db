#pragma once

#include <juce_events/juce_events.h>
#include "Platform/Compat/OrderedListenerList.h"
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace files
{
/** What happened to a file in a watched folder. */
enum class FileSystemEvent
{
    fileCreated,
    fileDeleted,
    fileUpdated
};

/** What tells one version of a file from another: its modification and change times, size and identity. A file
    rewritten with its size and modification time put back (a copy that keeps times, a restore) still changes. */
struct FileStamp
{
    juce::int64 modifiedNs = 0;
    juce::int64 changedNs = 0; // the inode's change time (none on Windows)
    juce::int64 size = 0;
    juce::uint64 inode = 0;
    bool operator== (const FileStamp& o) const
    {
        return modifiedNs == o.modifiedNs && changedNs == o.changedNs && size == o.size && inode == o.inode;
    }
    bool operator!= (const FileStamp& o) const { return ! operator== (o); }
};

/** The file's stamp now; none when it cannot be read. Any thread; it reads the disk. */
std::optional<FileStamp> stampOf (const juce::File& file);

/** The files of one folder (not its sub-folders) as last read, by modification time, size and identity, and their
    changes that have not yet settled for the coalescing time. Any one thread at a time; it reads the disk. */
class FolderChanges
{
public:
    struct Change
    {
        juce::File file;
        FileSystemEvent event;
    };

    /** Reads the folder's files now: they are the baseline. */
    explicit FolderChanges (const juce::File& folder);

    const juce::File& getFolder() const noexcept { return folder; }

    /** Reads the folder at the given time (in milliseconds) and returns the files whose changes have settled for
        `coalesceMs`, each once, with what happened to it. */
    std::vector<Change> update (double nowMs, double coalesceMs);

private:
    struct Pending
    {
        FileSystemEvent event;
        double lastChangeMs;
    };

    static std::map<juce::String, FileStamp> scan (const juce::File& folder);

    juce::File folder;
    std::map<juce::String, FileStamp> stamps;
    std::map<juce::String, Pending> pending;
};

/** Watches folders (not their sub-folders) from the process's thread for watching folders (see
    systeminfo::folderwatch), which reads them every 100 ms: the calling thread never touches the disk, so a slow or
    stuck folder holds that thread only. Each changed file is reported once its changes have settled for the
    coalescing time. Made, used and destroyed on the message thread; listeners are called there, in the order they
    were added, and never after removeAllFolders or the watcher's end. */
class FolderWatcher
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        /** The watch of this folder began (its files are the baseline), or could not begin. */
        virtual void folderWatched (const juce::File& folder, const juce::Result& result) { juce::ignoreUnused (folder, result); }
        /** Some file in this watched folder changed (called once per report round and folder). */
        virtual void folderChanged (const juce::File& folder) { juce::ignoreUnused (folder); }
        /** This file changed; it settled for the coalescing time. */
        virtual void fileChanged (const juce::File& file, FileSystemEvent event) { juce::ignoreUnused (file, event); }
    };

    FolderWatcher();
    ~FolderWatcher();

    /** Starts watching a folder, made first (with its parents) when `makeIfMissing`; folderWatched tells how that
        went. A folder already watched is not watched twice. */
    void addFolder (const juce::File& folder, bool makeIfMissing = false);
    void removeAllFolders();

    /** Changes closer together than this are reported as one (default 100 ms). */
    void coalesceEvents (int milliseconds);

    /** Runs a job on the thread that reads the folders, after this watcher's reads before it: for reading what
        changed without holding the message thread. */
    static void runOnWatchThread (std::function<void()> job);
    /** Calls `poll` on that thread now and then (every 100 ms) until it returns true. */
    static void pollOnWatchThread (std::function<bool()> poll);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    struct Shared;
    struct Outcome;

    void deliver (std::vector<Outcome> outcomes);

    std::shared_ptr<Shared> shared;
    juce::Array<juce::File> folders;
    compat::OrderedListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderWatcher)
};
} // namespace files
