/*
 * Three threads at once each run twenty rounds of nested and of failing parallel work, adding
 * every wrong outcome to one shared count that is checked after they are joined.
 */
#include "Analysis/AnalysisInput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

// Several analyses at once hand their parallel work to the process's kept helpers, nested and failing too.
TEST (ParallelHelpers, CallersSharingTheKeptHelpersEachGetTheirOwnWorkDoneOnce)
{
    setAnalysisThreads (4);
    std::vector<std::thread> callers;
    std::atomic<int> wrong { 0 };
    for (int c = 0; c < 3; ++c)
        callers.emplace_back ([&wrong]
        {
            for (int round = 0; round < 20; ++round)
            {
                std::vector<int> done (24, 0); // each piece written by one thread only
                runParallel (done.size(), [&done] (size_t i)
                {
                    std::atomic<int> inner { 0 };
                    runParallel (3, [&inner] (size_t) { ++inner; });
                    // The inner call must have finished all three pieces by now, so 3 is stored; a
                    // piece never run leaves 0.
                    done[i] = inner.load();
                });
                for (const int d : done)
                    wrong += d == 3 ? 0 : 1;
                try
                {
                    runParallel (16, [] (size_t i) { if (i == 5) throw std::bad_alloc(); });
                    // Reached only when the exception of piece 5 did not come out of runParallel.
                    ++wrong;
                }
                catch (const std::bad_alloc&)
                {
                }
            }
        });
    for (auto& c : callers)
        c.join();
    setAnalysisThreads (0);
    EXPECT_EQ (wrong, 0);
}
