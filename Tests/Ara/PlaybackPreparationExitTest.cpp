#include "Ara/PlaybackPreparation.h"
#include "PlaybackCacheFixture.h"
#include "Platform/System/StoppedWork.h"
#include "Support/Gate.h"
#include "Support/HangBound.h"
#include "Support/ProcessThreads.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace corvel::ara;

namespace
{
struct HeldStep : testsupport::Gate<HeldStep>
{
    bool entered = false;
    long exitingThread = 0;
};

HeldStep* heldAtExit = nullptr;
} // namespace

// A destroyed pool's workers still ran JUCE's thread code while the process's exit destroyed JUCE's process-wide state:
// a host that exited right after closing an instance crashed at times.
TEST (PlaybackPreparationPool, TheProcessExitWaitsForTheWorkersOfADestroyedPool)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe"); // a fresh process, whose exit has waited for no pool before
    EXPECT_EXIT (
        {
            testsupport::endChildWithinBound();
            systeminfo::stoppedwork::start();
            // Never freed: the held worker touches them up to its end, inside the exit.
            auto& staged = *new aratest::StagedCache (48000.0, 1, cachePageLength, [] (int, juce::int64) { return 0.0f; });
            auto& held = *new HeldStep();
            held.exitingThread = static_cast<long> (::syscall (SYS_gettid));
            auto pool = std::make_shared<PlaybackPreparationPool>();
            staged.slot.pool = pool;
            auto request = staged.makeRequest ({ { 0, cachePageLength } });
            request.hostRead = [&held] (juce::AudioBuffer<float>& page, juce::int64, int)
            {
                {
                    std::unique_lock<std::mutex> lock (held.mutex);
                    held.entered = true;
                    held.changed.notify_all();
                    held.changed.wait (lock, [&held] { return held.open; });
                }
                // Let go by the exit: the step ends only once the exiting thread waits.
                while (testsupport::syscallOf (held.exitingThread) != SYS_futex)
                    std::this_thread::yield();
                std::fputs ("the held step ended inside the exit\n", stderr);
                page.clear();
                return true;
            };
            --staged.slot.requestedGeneration;
            pool->submitRequest (staged.slot, std::move (request));
            pool->startPreparation (staged.slot);
            if (! held.waitUntil ([] (HeldStep& h) { return h.entered; }))
                std::_Exit (3);
            staged.slot.pool.reset();
            pool.reset();

            heldAtExit = &held;
            std::atexit ([] { heldAtExit->release(); }); // registered after the pool's wait, so it runs before it
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "the held step ended inside the exit");
}
