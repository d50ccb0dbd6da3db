#include "Analysis/HelperThreads.h"
#include "Platform/System/StoppedWork.h"
#include "Support/ProcessThreads.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdio>
#include <thread>

namespace
{
/** Every test must end the threads it started: a thread left running may touch the stack memory of the test that
    made it while the next test reuses that memory. Names each test that leaves one, and fails the run. */
class NoThreadOutlivesItsTest final : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart (const ::testing::TestInfo&) override { before = testsupport::processThreadIds(); }

    void OnTestEnd (const ::testing::TestInfo& info) override
    {
        const auto left = testsupport::waitForThreadsStartedSince (before);
        if (left.isEmpty())
            return;
        std::fprintf (stderr, "%s.%s left threads running: %s\n", info.test_suite_name(), info.name(), left.toRawUTF8());
        failed = true;
    }

    bool failed = false;

private:
    std::set<juce::String> before;
};
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // The sanitizer starts a background thread of its own with the process's first thread: that one lives on.
    std::thread ([] {}).join();
    // So do the process's threads for stopped work, for starting threads and for writing the log, which the first
    // instance starts, and the helpers for parallel analysis, which the first analysis starts.
    systeminfo::stoppedwork::start();
    systeminfo::threadstarts::start();
    systeminfo::logwrites::start();
    helperthreads::start (std::thread::hardware_concurrency()); // as many as the analysis asks for by default
    auto* check = new NoThreadOutlivesItsTest();
    ::testing::UnitTest::GetInstance()->listeners().Append (check); // owned by gtest
    const int result = RUN_ALL_TESTS();
    return result != 0 || check->failed ? 1 : 0;
}
