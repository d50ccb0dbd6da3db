/*
 * Finds changed files in folders by comparing successive directory scans and reports them to
 * listeners on the message thread. Each added folder gets a polling job on the watch thread, which
 * keeps the last scan and the changes still settling, and queues what it finds in a state block
 * shared with the watcher. One posted message takes the whole queue and hands it to the listeners.
 * The jobs hold that block by shared pointer, so they can outlive the watcher. A generation number
 * in it ends them: a job whose captured number no longer matches stops at its next round.
 */
#include "Platform/Files/FolderWatcher.h"
#include "Platform/Files/MakeFolder.h"
#include "Platform/System/MessageGate.h"
#include "Platform/System/StoppedWork.h"

#include <atomic>
#include <mutex>
#include <optional>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace files
{
std::optional<FileStamp> stampOf (const juce::File& file)
{
    FileStamp stamp;
   #if JUCE_WINDOWS
    if (! file.existsAsFile())
        return std::nullopt;
    // Milliseconds are scaled to nanoseconds so both platforms fill the field in one unit. The
    // change time and inode keep their zeros here and so never make two stamps differ.
    stamp.modifiedNs = file.getLastModificationTime().toMilliseconds() * 1000000;
    stamp.size = file.getSize();
   #else
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;
    stamp.modifiedNs = (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
    stamp.changedNs = (juce::int64) info.st_ctim.tv_sec * 1000000000 + (juce::int64) info.st_ctim.tv_nsec;
    stamp.size = (juce::int64) info.st_size;
    stamp.inode = (juce::uint64) info.st_ino;
   #endif
    return stamp;
}

FolderChanges::FolderChanges (const juce::File& f) : folder (f), stamps (scan (f)) {}

// Keyed by full path, so two scans can be matched file by file. A file that vanishes between being
// listed and being stamped is left out, as if it had not been listed.
std::map<juce::String, FileStamp> FolderChanges::scan (const juce::File& folder)
{
    std::map<juce::String, FileStamp> result;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (const auto stamp = stampOf (entry.getFile()))
            result[entry.getFile().getFullPathName()] = *stamp;

    return result;
}

// Each difference from the previous scan restarts that path's settling time, and a path leaves the
// pending map only once it has been quiet long enough. With a coalescing time of 0, a change is
// returned by the same call that finds it.
std::vector<FolderChanges::Change> FolderChanges::update (double nowMs, double coalesceMs)
{
    auto current = scan (folder);

    for (const auto& [path, stamp] : current)
    {
        const auto old = stamps.find (path);

        if (old == stamps.end())
            pending[path] = { FileSystemEvent::fileCreated, nowMs };
        else if (old->second != stamp)
        {
            // A file still waiting to be reported as new stays new when it is written to. With 100
            // ms coalescing, a file found at 0 and found changed at 100 is returned at 200, once,
            // as created.
            auto p = pending.find (path);
            const auto event = p != pending.end() && p->second.event == FileSystemEvent::fileCreated
                                   ? FileSystemEvent::fileCreated
                                   : FileSystemEvent::fileUpdated;
            pending[path] = { event, nowMs };
        }
    }

    // Deletion replaces whatever was pending, so a file created and removed before it settled is
    // returned as deleted only.
    for (const auto& [path, stamp] : stamps)
        if (current.find (path) == current.end())
            pending[path] = { FileSystemEvent::fileDeleted, nowMs };

    stamps = std::move (current);

    std::vector<Change> settled;

    for (auto it = pending.begin(); it != pending.end();)
    {
        if (nowMs - it->second.lastChangeMs >= coalesceMs)
        {
            settled.push_back ({ juce::File (it->first), it->second.event });
            it = pending.erase (it);
        }
        else
            ++it;
    }

    return settled;
}

//==============================================================================
/** What the thread found for one folder: the outcome of its first read, or the files that changed. */
struct FolderWatcher::Outcome
{
    std::uint64_t generation = 0;
    juce::File folder;
    // Set only for the first read of a folder; its presence makes deliver call folderWatched
    // instead of the change callbacks.
    std::optional<juce::Result> watched;
    std::vector<FolderChanges::Change> changes;
};

/** What the watcher and the thread's reads of its folders share. */
struct FolderWatcher::Shared
{
    /** Moves on when the watcher stops watching: the reads made before end, and what they found is dropped. */
    std::atomic<std::uint64_t> generation { 0 };
    // Written on the message thread and read by the jobs at each round, hence atomic.
    std::atomic<int> coalesceMs { 100 };

    std::mutex mutex; // held only to hand outcomes over, never across a read
    std::vector<Outcome> outcomes;
    // True while a delivery message is on its way, so that outcomes arriving meanwhile join the
    // queue without posting another.
    bool deliveryPosted = false;

    FolderWatcher* owner = nullptr; // message thread only

    /** The thread hands an outcome to the message thread. */
    static void post (const std::shared_ptr<Shared>& self, Outcome outcome)
    {
        {
            const std::lock_guard<std::mutex> lock (self->mutex);
            self->outcomes.push_back (std::move (outcome));
            if (self->deliveryPosted)
                return;
            self->deliveryPosted = true;
        }

        // Not once the message manager's shutdown has begun: the outcome stays with the others, never delivered.
        const auto posted = systeminfo::messagegate::callAsync ([self]
                                                                   {
                                                                       std::vector<Outcome> taken;
                                                                       {
                                                                           const std::lock_guard<std::mutex> lock (self->mutex);
                                                                           // The queue is emptied and the flag cleared under
                                                                           // one lock: an outcome added later finds the flag
                                                                           // false and posts its own message, so none is
                                                                           // stranded.
                                                                           taken.swap (self->outcomes);
                                                                           self->deliveryPosted = false;
                                                                       }
                                                                       if (self->owner != nullptr)
                                                                           self->owner->deliver (std::move (taken));
                                                                   });
        if (! posted)
        {
            // Without this reset, later outcomes would take a delivery to be under way and never
            // try to post.
            const std::lock_guard<std::mutex> lock (self->mutex);
            self->deliveryPosted = false;
        }
    }
};

namespace
{
void startWatchThread()
{
    // Starting a thread maps its stack, which waits for the kernel's memory map: the thread for starting threads
    // starts it.
    if (systeminfo::threadstarts::start())
        systeminfo::threadstarts::post ([] { systeminfo::folderwatch::start(); });
    else
        systeminfo::folderwatch::start();
}
} // namespace

FolderWatcher::FolderWatcher() : shared (std::make_shared<Shared>())
{
    // What the watch thread finds is posted to the message thread through its gate.
    systeminfo::messagegate::openOnMessageThread();
    shared->owner = this;
}

FolderWatcher::~FolderWatcher()
{
    // Destruction and delivery share the message thread, so a delivery message that runs later
    // sees null and drops its outcomes.
    shared->owner = nullptr;
    ++shared->generation;
}

void FolderWatcher::addFolder (const juce::File& folder, bool makeIfMissing)
{
    if (folders.contains (folder))
        return;

    folders.add (folder);
    startWatchThread();

    // The job carries its own state: `changes` is null on the first round, which makes the folder
    // if asked and takes the baseline, and later rounds compare against it. Returning true ends
    // the job, false keeps it polling.
    systeminfo::folderwatch::postUntilDone (
        [shared = shared, folder, makeIfMissing, generation = shared->generation.load(), changes = std::shared_ptr<FolderChanges>()]() mutable
        {
            if (shared->generation.load() != generation)
                return true;

            if (changes == nullptr)
            {
                auto result = makeIfMissing ? makeFolder (folder) : juce::Result::ok();
                if (result.wasOk() && ! folder.isDirectory())
                    result = juce::Result::fail ("Not a folder: " + folder.getFullPathName());
                if (result.wasOk())
                    changes = std::make_shared<FolderChanges> (folder);
                // Posted after the baseline scan, so a file altered once listeners have heard of
                // the watch differs from that baseline.
                Shared::post (shared, { generation, folder, result, {} });
                return result.failed();
            }

            // This counter is independent of the wall clock, so setting the system time does not
            // disturb settling.
            auto settled = changes->update (juce::Time::getMillisecondCounterHiRes(), (double) shared->coalesceMs.load());
            if (! settled.empty())
                Shared::post (shared, { generation, folder, std::nullopt, std::move (settled) });
            return false;
        });
}

void FolderWatcher::removeAllFolders()
{
    // Emptying the list lets the same folder be added again, with a new job and a new baseline.
    folders.clear();
    ++shared->generation;
}

void FolderWatcher::coalesceEvents (int milliseconds)
{
    // Running jobs use the new value from their next round, also for changes already pending.
    // Negative values become 0.
    shared->coalesceMs = juce::jmax (0, milliseconds);
}

void FolderWatcher::runOnWatchThread (std::function<void()> job)
{
    startWatchThread();
    systeminfo::folderwatch::post (std::move (job));
}

void FolderWatcher::pollOnWatchThread (std::function<bool()> poll)
{
    startWatchThread();
    systeminfo::folderwatch::postUntilDone (std::move (poll));
}

void FolderWatcher::deliver (std::vector<Outcome> outcomes)
{
    // Listeners may stop the watch or end the watcher: each outcome checks again.
    const auto keep = shared;

    for (const auto& o : outcomes)
    {
        if (keep->owner != this || o.generation != keep->generation.load())
            return;

        if (o.watched.has_value())
        {
            listeners.call ([&o] (Listener& l) { l.folderWatched (o.folder, *o.watched); });
            continue;
        }

        listeners.call ([&o] (Listener& l) { l.folderChanged (o.folder); });

        for (const auto& change : o.changes)
        {
            if (keep->owner != this)
                return;
            listeners.call ([&change] (Listener& l) { l.fileChanged (change.file, change.event); });
        }
    }
}
} // namespace files
