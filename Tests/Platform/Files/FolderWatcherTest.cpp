/*
 * Checks how changes in a folder are found and how they reach listeners. The first tests drive the
 * comparison directly: it remembers the folder's state at construction, and each update gets the
 * current time and a settling time in milliseconds. The later tests run the whole watcher, whose
 * results arrive while the test pumps messages, and make sure that a stuck read holds up neither
 * the message thread nor the watcher's end, even during shutdown.
 */
#include <gtest/gtest.h>
#include "Platform/Files/FolderWatcher.h"
#include "Support/GateWatchdog.h"
#include "Support/HeldFolders.h"
#include "Support/MessagePump.h"
#include "Support/TempFolder.h"
#include "Support/WatchReadAtShutdown.h"

#include <cstdlib>
#include <memory>

namespace
{
// The fields are plain and unlocked because the tests read them on the thread that pumps the
// messages; callbacks from another thread would race. Just the file name is kept, as the temporary
// folder's path plays no part in the comparisons.
struct Events : files::FolderWatcher::Listener
{
    std::vector<std::pair<juce::String, files::FileSystemEvent>> files;
    int folderCalls = 0, watchedCalls = 0;
    juce::Result watched = juce::Result::ok();
    void folderWatched (const juce::File&, const juce::Result& r) override { ++watchedCalls; watched = r; }
    void folderChanged (const juce::File&) override { ++folderCalls; }
    void fileChanged (const juce::File& f, files::FileSystemEvent e) override { files.emplace_back (f.getFileName(), e); }
};

std::vector<std::pair<juce::String, files::FileSystemEvent>> names (const std::vector<files::FolderChanges::Change>& changes)
{
    std::vector<std::pair<juce::String, files::FileSystemEvent>> result;
    for (const auto& c : changes)
        result.emplace_back (c.file.getFileName(), c.event);
    return result;
}

using Changes = std::vector<std::pair<juce::String, files::FileSystemEvent>>;
} // namespace

TEST (FolderChanges, ReportsAChangedFileOnceAfterItsChangesSettle)
{
    testsupport::TempFolder tmp ("watch");
    auto file = tmp.folder.getChildFile ("a.xml");
    file.replaceWithText ("one");

    // Built after the first write, so a.xml is already known and later writes count as updates,
    // not as a creation.
    files::FolderChanges changes (tmp.folder);

    // A burst of writes: size changes make each write visible even within one second.
    file.replaceWithText ("two!");
    // Each change restarts the wait: the write seen at 1050 moves the report from 1100 to 1050 +
    // 100 = 1150.
    EXPECT_TRUE (changes.update (1000.0, 100.0).empty());
    file.replaceWithText ("three");
    EXPECT_TRUE (changes.update (1050.0, 100.0).empty());
    EXPECT_TRUE (changes.update (1100.0, 100.0).empty()) << "reported before the burst settled";

    EXPECT_EQ (names (changes.update (1150.0, 100.0)), (Changes { { "a.xml", files::FileSystemEvent::fileUpdated } }));
    EXPECT_TRUE (changes.update (2000.0, 100.0).empty()) << "an unchanged file is reported again";
}

TEST (FolderChanges, DetectsSameSizeRewriteWithinOneSecond)
{
    testsupport::TempFolder tmp ("watch");
    auto file = tmp.folder.getChildFile ("b.txt");
    file.replaceWithText ("aaaa");
    files::FolderChanges changes (tmp.folder);

    // replaceWithText writes a new file and renames it over the old one: new identity.
    file.replaceWithText ("bbbb");
    // A settling time of 0 lets the update that first sees a change report it too.
    EXPECT_EQ (changes.update (10.0, 0.0).size(), 1u);
}

TEST (FolderChanges, ReportsCreatedAndDeletedFilesButNotSubFolders)
{
    testsupport::TempFolder tmp ("watch");
    files::FolderChanges changes (tmp.folder);

    // Neither the new sub-folder nor the file inside it may show up; only files directly in the
    // folder count.
    tmp.folder.getChildFile ("sub").createDirectory();
    tmp.folder.getChildFile ("sub/inner.txt").replaceWithText ("x");
    tmp.folder.getChildFile ("new.txt").replaceWithText ("x");
    EXPECT_EQ (names (changes.update (10.0, 0.0)), (Changes { { "new.txt", files::FileSystemEvent::fileCreated } }));

    tmp.folder.getChildFile ("new.txt").deleteFile();
    EXPECT_EQ (names (changes.update (20.0, 0.0)), (Changes { { "new.txt", files::FileSystemEvent::fileDeleted } }));
}

TEST (FolderWatcher, AChangeOnDiskReachesTheListenersOnTheMessageThread)
{
    testsupport::TempFolder tmp ("watch");
    files::FolderWatcher watcher;
    Events events;
    watcher.addListener (&events);
    watcher.coalesceEvents (0);
    watcher.addFolder (tmp.folder);
    // The file must be written after the watch has started. Written earlier, it could be part of
    // the first state read and would then not be reported as created.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return events.watchedCalls > 0; }));
    EXPECT_TRUE (events.watched.wasOk()) << events.watched.getErrorMessage();

    tmp.folder.getChildFile ("new.txt").replaceWithText ("x");
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return ! events.files.empty(); }));
    EXPECT_EQ (events.files, (Changes { { "new.txt", files::FileSystemEvent::fileCreated } }));
    EXPECT_EQ (events.folderCalls, 1);
}

TEST (FolderWatcher, AMissingFolderIsRefusedUnlessItIsToBeMade)
{
    const struct
    {
        bool make;
        bool watched;
    } cases[] { { false, false }, { true, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.make ? "made" : "not made");
        testsupport::TempFolder tmp ("watch");
        // Neither level exists, so making the folder has to create its parent as well. A refusal
        // arrives as a failed result through folderWatched, which is why both cases wait for that
        // call.
        const auto folder = tmp.folder.getChildFile ("a/b");
        files::FolderWatcher watcher;
        Events events;
        watcher.addListener (&events);
        watcher.addFolder (folder, c.make);
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return events.watchedCalls > 0; }));
        EXPECT_EQ (events.watched.wasOk(), c.watched) << events.watched.getErrorMessage();
        EXPECT_EQ (folder.isDirectory(), c.make);
    }
}

// A slow or stuck folder holds the thread that reads it, never the message thread: it goes on, and the watcher
// ends without waiting for the held read.
TEST (FolderWatcher, AStuckFolderNeverHoldsTheMessageThread)
{
    testsupport::TempFolder tmp ("watch");
    tmp.folder.getChildFile ("a.xml").replaceWithText ("one");
    testsupport::ScopedFolderReads reads (tmp.folder.getFullPathName().toStdString(), true);
    Events events;
    auto watcher = std::make_unique<files::FolderWatcher>();
    watcher->addListener (&events);
    watcher->addFolder (tmp.folder, true);
    // Waiting for either outcome lets a read on the message thread fail the next check with its
    // details instead of running into the time limit.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return reads.isHeld() || reads.messageThreadReads() > 0; }));
    EXPECT_EQ (reads.messageThreadReads(), 0) << "the message thread read the folder: " << reads.firstMessageThreadRead();

    // If ending the watcher does wait for the read, the watchdog can release it, so that the test
    // fails rather than hangs.
    testsupport::GateWatchdog watchdog ([&] { reads.release(); });
    watcher.reset();
    EXPECT_TRUE (watchdog.returned()) << "ending the watcher waited for the held read";

    // The read is let go after the watcher has ended, and pending messages are then dispatched, so
    // that a late post would reach events and be counted. events is declared before the watcher
    // and is still alive here.
    reads.release();
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (events.watchedCalls, 0) << "a listener heard of a watch after the watcher ended";
}

TEST (FolderWatcher, AFolderReadThatEndsWhileTheMessageManagerShutsDownPostsNothingToIt)
{
    // The watch thread posted what it found to the message thread while JUCE shut down: the post met a message queue
    // that was closing (the process died of SIGPIPE) or gone.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // Runs in a child process because shutting JUCE down would take the message manager from the
    // tests that follow. The read is held before the shutdown starts and let go during it, and the
    // watcher ends only afterwards. Exit code 3 tells a read that was never held from success, and
    // _Exit leaves without running destructors. Death by a signal is not an exit with code 0, so
    // it fails too.
    EXPECT_EXIT (
        {
            testsupport::endChildWithinBound();
            {
                testsupport::TempFolder tmp ("watch");
                Events events;
                auto reads = std::make_shared<testsupport::ScopedFolderReads> (tmp.folder.getFullPathName().toStdString(), true);
                new testsupport::WatchReadReleasedAtShutdown ([reads] { reads->release(); }, [&events] { return events.watchedCalls > 0; });
                auto watcher = std::make_unique<files::FolderWatcher>();
                watcher->addListener (&events);
                watcher->addFolder (tmp.folder, true);
                if (! testsupport::pumpUntil ([&] { return reads->isHeld(); }))
                    std::_Exit (3);
                juce::shutdownJuce_GUI(); // as the end of a host's main does
                watcher.reset();
            }
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}
