#include "Analysis/SignalBuffers.h"

#include "Analysis/AnalysisInput.h"
#include "Analysis/AnalysisTestSupport.h"
#include "Analysis/OvfProcessingAlgorithm.h"
#include "Platform/System/StoppedWork.h"
#include "Support/AllocationCounter.h"
#include "Support/HangBound.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace
{
/** Runs the analyses' helpers on the calling thread, whose allocations the recorder sees. */
struct ScopedOneAnalysisThread
{
    ScopedOneAnalysisThread() { setAnalysisThreads (1); }
    ~ScopedOneAnalysisThread() { setAnalysisThreads (0); }
};

/** Keeps idle buffers for as long as the test needs them, or lets them go at once. */
struct ScopedIdleRelease
{
    explicit ScopedIdleRelease (std::chrono::milliseconds wait) { signalbuffers::setIdleRelease (wait); }
    ~ScopedIdleRelease() { signalbuffers::setIdleRelease (std::chrono::seconds (10)); }
};

// Larger than what one analysis of these clips keeps as its result (a block of activations is 88 rows of a column
// every 16 ms, about 0.2 MB for 10 s), smaller than its passes over the whole signal.
constexpr std::size_t wholeSignalBytes = 512 * 1024;
} // namespace

TEST (SignalBuffers, AStreamOfAnalysesTakesItsWholeSignalBuffersFromTheSystemOnlyOnce)
{
    // Mapping and unmapping a long signal's buffer holds the process's memory map for writing, which every other
    // thread's page faults and allocations wait for: later analyses fill the buffers the first ones made.
    if (! analysistest::loadBuildRuntime())
        GTEST_SKIP() << "no runtime";
    OvfProcessingAlgorithm algorithm;
    ASSERT_TRUE (algorithm.loadModel ("general"));
    ScopedOneAnalysisThread oneThread;
    ScopedIdleRelease kept (std::chrono::hours (1));

    struct Case
    {
        const char* name;
        double rate;
        double seconds;
    };
    const Case cases[] = {
        { "10 s at 44.1 kHz", 44100.0, 10.0 },
        { "8 s at 48 kHz", 48000.0, 8.0 },
        { "12 s at 16 kHz", 16000.0, 12.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Silence: read, converted and gated, no network run.
        const auto n = static_cast<std::size_t> (c.rate * c.seconds);
        analysistest::MemoryCallbacks callbacks ({ std::vector<float> (n, 0.0f), std::vector<float> (n, 0.0f) });
        const auto analyse = [&]
        {
            const auto results = algorithm.process (callbacks, 0, static_cast<juce::int64> (n), c.rate, 2, nullptr, true);
            ASSERT_NE (results, nullptr);
            ASSERT_NE (results->notes, nullptr) << "the analysis did not run to its end";
        };
        analyse();
        for (int task = 0; task < 4; ++task)
        {
            SCOPED_TRACE (task);
            testsupport::ScopedLargeAllocationRecorder large (wholeSignalBytes);
            analyse();
            EXPECT_EQ (large.count(), 0u) << large.describe();
        }
    }
    EXPECT_GT (signalbuffers::idleBytes(), 0u) << "nothing is kept between analyses";
}

TEST (SignalBuffers, BuffersLeftIdleAreFreedOnTheThreadForStoppedWork)
{
    ASSERT_TRUE (systeminfo::stoppedwork::start());
    ScopedIdleRelease soon (std::chrono::milliseconds (0));
    {
        signalbuffers::Lease<float> a (1 << 20);
        signalbuffers::Lease<double> b (1 << 18);
        a->resize (1 << 20);
        b->resize (1 << 18);
    }
    // Told by a poll of the same thread, which runs after the pool's own on each of its rounds.
    auto freed = std::make_shared<std::promise<void>>();
    systeminfo::stoppedwork::postUntilDone ([freed]
                                            {
                                                if (signalbuffers::idleBytes() > 0)
                                                    return false;
                                                freed->set_value();
                                                return true;
                                            });
    EXPECT_TRUE (freed->get_future().wait_for (testsupport::hangBound) == std::future_status::ready) << "never freed";
    EXPECT_EQ (signalbuffers::idleBytes(), 0u);
}
