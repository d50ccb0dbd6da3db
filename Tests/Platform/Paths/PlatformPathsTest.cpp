/*
 * Compares the folders and process facts taken from the system with what JUCE, getpid() and the
 * test binary itself report, and checks how a file name is taken from a stored path.
 */
#include <gtest/gtest.h>
#include "Platform/Paths/PlatformPaths.h"
#include <unistd.h>

TEST (PlatformPaths, ApplicationDataFolderIsTheConfigFolderOnLinux)
{
    const auto expected = juce::File ("~/.config");
    EXPECT_EQ (paths::userApplicationDataFolder().getFullPathName(), expected.getFullPathName());
}

TEST (PlatformPaths, ModuleFolderHoldsTheRunningBinary)
{
    const auto module = paths::moduleFile();
    EXPECT_TRUE (module.existsAsFile()) << module.getFullPathName();
    EXPECT_EQ (paths::moduleFolder(), module.getParentDirectory());
}

TEST (PlatformPaths, ProcessFactsMatchTheSystem)
{
    EXPECT_EQ (paths::processId(), (int) getpid());
    // Holds only while the test executable bears this name.
    EXPECT_EQ (paths::hostExecutableName(), "CorvelTests");
    EXPECT_TRUE (paths::tempFolder().isDirectory());
}

TEST (PlatformPaths, StoredPathsOfAnySystemGiveTheirFileName)
{
    struct Case { const char* path; const char* name; };
    // The last separator of either kind decides, whatever system the test runs on, because a path
    // may have been stored on another one. A path that ends in a separator gives an empty name.
    const Case cases[] {
        { "C:\\Users\\me\\Music\\take 1.wav", "take 1.wav" },
        { "/home/me/Music/take2.wav", "take2.wav" },
        { "mixed/dir\\take3.wav", "take3.wav" },
        { "plain.wav", "plain.wav" },
        { "folder/", "" },
        { "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (paths::fileNameOfStoredPath (c.path), c.name);
    }
}
