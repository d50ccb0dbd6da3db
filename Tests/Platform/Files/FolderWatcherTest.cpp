#include <gtest/gtest.h>
#include "Platform/Files/FolderWatcher.h"

namespace
{
struct Events : files::FolderWatcher::Listener
{
    std::vector<std::pair<juce::String, files::FileSystemEvent>> files;
    int folderCalls = 0;
    void folderChanged (const juce::File&) override { ++folderCalls; }
    void fileChanged (const juce::File& f, files::FileSystemEvent e) override { files.emplace_back (f.getFileName(), e); }
};

struct TempFolder
{
    juce::File folder = juce::File::createTempFile ("watch");
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
};
} // namespace

TEST (FolderWatcher, ReportsAChangedFileOnceAfterItsChangesSettle)
{
    TempFolder tmp;
    auto file = tmp.folder.getChildFile ("a.xml");
    file.replaceWithText ("one");

    files::FolderWatcher watcher;
    Events events;
    watcher.addListener (&events);
    ASSERT_TRUE (watcher.addFolder (tmp.folder));
    watcher.coalesceEvents (100);

    // A burst of writes: size changes make each write visible even within one second.
    file.replaceWithText ("two!");
    watcher.poll (1000.0);
    file.replaceWithText ("three");
    watcher.poll (1050.0);
    watcher.poll (1100.0);
    EXPECT_TRUE (events.files.empty()) << "reported before the burst settled";

    watcher.poll (1150.0);
    ASSERT_EQ (events.files.size(), 1u);
    EXPECT_EQ (events.files[0].first, "a.xml");
    EXPECT_EQ (events.files[0].second, files::FileSystemEvent::fileUpdated);
    EXPECT_EQ (events.folderCalls, 1);

    watcher.poll (2000.0);
    EXPECT_EQ (events.files.size(), 1u) << "an unchanged file is reported again";
}

TEST (FolderWatcher, DetectsSameSizeRewriteWithinOneSecond)
{
    TempFolder tmp;
    auto file = tmp.folder.getChildFile ("b.txt");
    file.replaceWithText ("aaaa");

    files::FolderWatcher watcher;
    Events events;
    watcher.addListener (&events);
    watcher.coalesceEvents (0);
    ASSERT_TRUE (watcher.addFolder (tmp.folder));

    // replaceWithText writes a new file and renames it over the old one: new identity.
    file.replaceWithText ("bbbb");
    watcher.poll (10.0);
    ASSERT_EQ (events.files.size(), 1u);
}

TEST (FolderWatcher, ReportsCreatedAndDeletedFilesButNotSubFolders)
{
    TempFolder tmp;
    files::FolderWatcher watcher;
    Events events;
    watcher.addListener (&events);
    watcher.coalesceEvents (0);
    ASSERT_TRUE (watcher.addFolder (tmp.folder));

    tmp.folder.getChildFile ("sub").createDirectory();
    tmp.folder.getChildFile ("sub/inner.txt").replaceWithText ("x");
    tmp.folder.getChildFile ("new.txt").replaceWithText ("x");
    watcher.poll (10.0);
    ASSERT_EQ (events.files.size(), 1u);
    EXPECT_EQ (events.files[0].second, files::FileSystemEvent::fileCreated);

    tmp.folder.getChildFile ("new.txt").deleteFile();
    watcher.poll (20.0);
    ASSERT_EQ (events.files.size(), 2u);
    EXPECT_EQ (events.files[1].second, files::FileSystemEvent::fileDeleted);
}

TEST (FolderWatcher, RefusesAFolderThatDoesNotExist)
{
    files::FolderWatcher watcher;
    EXPECT_FALSE (watcher.addFolder (juce::File::createTempFile ("missing")));
}
