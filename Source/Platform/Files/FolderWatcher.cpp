#include "Platform/Files/FolderWatcher.h"

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace files
{
FolderWatcher::FolderWatcher() = default;

FolderWatcher::~FolderWatcher()
{
    stopTimer();
}

bool FolderWatcher::addFolder (const juce::File& folder)
{
    if (! folder.isDirectory())
        return false;

    for (auto& f : folders)
        if (f.folder == folder)
            return true;

    folders.push_back ({ folder, scan (folder), {} });

    if (! isTimerRunning())
        startTimer (pollIntervalMs);

    return true;
}

void FolderWatcher::removeFolder (const juce::File& folder)
{
    folders.erase (std::remove_if (folders.begin(), folders.end(), [&] (const Folder& f) { return f.folder == folder; }),
                   folders.end());

    if (folders.empty())
        stopTimer();
}

void FolderWatcher::removeAllFolders()
{
    folders.clear();
    stopTimer();
}

void FolderWatcher::coalesceEvents (int milliseconds)
{
    coalesceMs = juce::jmax (0, milliseconds);
}

std::map<juce::String, FolderWatcher::FileStamp> FolderWatcher::scan (const juce::File& folder)
{
    std::map<juce::String, FileStamp> result;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto& file = entry.getFile();
        FileStamp stamp;
       #if JUCE_WINDOWS
        stamp.modifiedNs = file.getLastModificationTime().toMilliseconds() * 1000000;
        stamp.size = file.getSize();
       #else
        struct stat info {};
        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            continue;
        stamp.modifiedNs = (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
        stamp.size = (juce::int64) info.st_size;
        stamp.inode = (juce::uint64) info.st_ino;
       #endif
        result[file.getFullPathName()] = stamp;
    }

    return result;
}

void FolderWatcher::poll (double nowMs)
{
    struct Report
    {
        juce::File folder;
        std::vector<std::pair<juce::File, FileSystemEvent>> files;
    };
    std::vector<Report> reports;

    for (auto& f : folders)
    {
        auto current = scan (f.folder);

        for (const auto& [path, stamp] : current)
        {
            const auto old = f.stamps.find (path);

            if (old == f.stamps.end())
                f.pending[path] = { FileSystemEvent::fileCreated, nowMs };
            else if (old->second != stamp)
            {
                auto p = f.pending.find (path);
                const auto event = p != f.pending.end() && p->second.event == FileSystemEvent::fileCreated
                                       ? FileSystemEvent::fileCreated
                                       : FileSystemEvent::fileUpdated;
                f.pending[path] = { event, nowMs };
            }
        }

        for (const auto& [path, stamp] : f.stamps)
            if (current.find (path) == current.end())
                f.pending[path] = { FileSystemEvent::fileDeleted, nowMs };

        f.stamps = std::move (current);

        Report report { f.folder, {} };

        for (auto it = f.pending.begin(); it != f.pending.end();)
        {
            if (nowMs - it->second.lastChangeMs >= (double) coalesceMs)
            {
                report.files.emplace_back (juce::File (it->first), it->second.event);
                it = f.pending.erase (it);
            }
            else
                ++it;
        }

        if (! report.files.empty())
            reports.push_back (std::move (report));
    }

    // Listeners may add or remove folders: report after the scan.
    for (const auto& r : reports)
    {
        listeners.call ([&] (Listener& l) { l.folderChanged (r.folder); });

        for (const auto& change : r.files)
            listeners.call ([&change] (Listener& l) { l.fileChanged (change.first, change.second); });
    }
}

void FolderWatcher::timerCallback()
{
    poll (juce::Time::getMillisecondCounterHiRes());
}
} // namespace files
