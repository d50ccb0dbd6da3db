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
    EXPECT_EQ (paths::hostExecutableName(), "CorvelTests");
    EXPECT_TRUE (paths::tempFolder().isDirectory());
}
