/*
 * Runs files::makeFolder against real temporary folders from two sides: several threads making one
 * chain of folders at once, and a path where a plain file is in the way. The first test gathers
 * its threads' failures in an atomic count and a single message, and judges them after the last
 * round. The second makes its calls one after another, and ends by making the same chain twice.
 */
#include <gtest/gtest.h>
#include "Platform/Files/MakeFolder.h"
#include "Support/TempFolder.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

TEST (MakeFolder, ThreadsMakingTheSameFoldersAtOnceAllSucceed)
{
    // Each round, several threads make the same new chain of folders at the same moment: every one of them
    // must see success, however the mkdirs interleave.
    testsupport::TempFolder tmp ("mkdir-race");
    constexpr int rounds = 100, threads = 6;
    std::atomic<int> failures { 0 };
    juce::String firstFailure;
    std::mutex failureLock;

    for (int round = 0; round < rounds; ++round)
    {
        const auto target = tmp.folder.getChildFile ("r" + juce::String (round)).getChildFile ("Halvorix").getChildFile ("Corvel");
        // A starting barrier for the round: the sixth thread to arrive lifts ready to 6 and so
        // frees the spinning ones together. Without it the first thread could finish the chain
        // before the last had started, and nothing would race.
        std::atomic<int> ready { 0 };
        std::vector<std::thread> racers;

        for (int t = 0; t < threads; ++t)
            racers.emplace_back ([&]
                                 {
                                     ready.fetch_add (1);
                                     while (ready.load() < threads)
                                         std::this_thread::yield();

                                     if (const auto r = files::makeFolder (target); r.failed())
                                     {
                                         const std::scoped_lock sl (failureLock);
                                         // fetch_add returns the count before the addition, so
                                         // just the first failure of all rounds stores its
                                         // message. The lock is there for the string, which is not
                                         // atomic.
                                         if (failures.fetch_add (1) == 0)
                                             firstFailure = r.getErrorMessage();
                                     }
                                 });

        for (auto& racer : racers)
            racer.join();

        ASSERT_TRUE (target.isDirectory());
    }

    EXPECT_EQ (failures.load(), 0) << "first failure: " << firstFailure;
}

TEST (MakeFolder, AFileWhereAFolderShouldBeIsAFailure)
{
    testsupport::TempFolder tmp ("mkdir-file");
    const auto file = tmp.folder.getChildFile ("taken");
    ASSERT_TRUE (file.replaceWithText ("x"));

    for (const auto& target : { file, file.getChildFile ("below") })
    {
        SCOPED_TRACE (target.getFullPathName());
        EXPECT_TRUE (files::makeFolder (target).failed());
        EXPECT_FALSE (target.isDirectory());
    }

    EXPECT_TRUE (files::makeFolder (tmp.folder.getChildFile ("a/b/c")).wasOk());
    EXPECT_TRUE (tmp.folder.getChildFile ("a/b/c").isDirectory());
    // Folders that are already there count as success, not as a failure to make them.
    EXPECT_TRUE (files::makeFolder (tmp.folder.getChildFile ("a/b/c")).wasOk());
}
