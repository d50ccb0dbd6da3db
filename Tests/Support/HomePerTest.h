#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace testsupport
{
/**
    Gives every test a fresh home folder (and so its own settings file, ~/.config and ~/Documents), below one
    temporary folder of this process. Processes running side by side, and tests running one after another in
    one process, never see each other's settings. Append one (new) to gtest's listeners before the tests run.

    The folders go when the process exits, after JUCE has shut down (a process-wide object made during a test,
    such as a store on the user's mapping folder, may still write below that test's home), and only in the
    process that made them: a death test's forked child leaves its parent's folders alone.
*/
class HomePerTest : public ::testing::EmptyTestEventListener
{
public:
    HomePerTest()
    {
        auto& removal = removalAtExit();
        if (removal.owner == 0)
        {
            removal.root = juce::File::createTempFile ("corvel-test-homes").getFullPathName().toStdString();
            removal.owner = getpid();
            std::atexit ([] {
                const auto& r = removalAtExit();
                std::error_code ignored;
                if (r.owner == getpid())
                    std::filesystem::remove_all (r.root, ignored);
            });
        }
        root = juce::File (juce::String (removal.root));
        root.createDirectory();
        useHome (root.getChildFile ("outside-tests"));
    }

    void OnTestStart (const ::testing::TestInfo&) override { useHome (root.getChildFile (juce::String (++tests))); }
    void OnTestEnd (const ::testing::TestInfo&) override { useHome (root.getChildFile ("outside-tests")); }

private:
    struct Removal
    {
        std::string root;
        pid_t owner = 0;
    };

    /** Made before the exit handler is registered, so it outlives the handler's run. */
    static Removal& removalAtExit()
    {
        static Removal removal;
        return removal;
    }

    static void useHome (const juce::File& home)
    {
        home.getChildFile (".config").createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    juce::File root;
    int tests = 0;
};
} // namespace testsupport
