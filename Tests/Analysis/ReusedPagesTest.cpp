/*
 * Exercises the lending of large page-backed blocks by watching their effect on memory: which
 * pages are resident, whether an address lies in the lender's spans, and what its counters report.
 * The pattern is to lend a block, write to it so that its pages come into memory, give it back,
 * and then look at the same address range again. The lender's spans and counters outlive a single
 * test, so the tests compare with a baseline they take themselves instead of expecting fixed
 * totals. The concurrent cases cover blocks lent on several threads at once, and a call made while
 * another thread holds the lender's lock.
 */
#include "Analysis/ReusedPages.h"

#include "Analysis/AnalysisInput.h"
#include "Analysis/Block2d.h"
#include "Support/HangBound.h"
#include "Support/ResidentPages.h"
#include "Support/WaitRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Writing each byte brings the pages into memory; without it a later count of no resident pages
// would prove nothing.
void fill (void* block, std::size_t bytes, unsigned char value)
{
    std::memset (block, value, bytes);
}

// Rounds down, so a partly used last page is not counted: with 4096-byte pages, 6 MiB gives 1536.
std::size_t pagesOf (std::size_t bytes)
{
    return bytes / testsupport::pageBytes();
}
} // namespace

TEST (ReusedPages, ABlockGivenBackLeavesMemoryAtOnceAndItsRoomIsLentAgainWithoutAnotherMapping)
{
    struct Case
    {
        const char* name;
        std::size_t bytes;
        // False for sizes just outside the served range, at either end: such a block must not lie
        // in the spans.
        bool fromSpans;
        bool givenBackOnAnotherThread;
    };
    const Case cases[] = {
        { "the smallest block served", reusedpages::smallestBlock, true, false },
        { "a network output's block", std::size_t { 6 } << 20, true, false },
        { "a block given back on another thread", std::size_t { 24 } << 20, true, true },
        { "a long signal's block", std::size_t { 96 } << 20, true, false },
        { "a small block", reusedpages::smallestBlock - 16, false, false },
        { "a block over the largest served", reusedpages::largestBlock + 1, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* block = static_cast<unsigned char*> (reusedpages::allocate (c.bytes));
        ASSERT_NE (block, nullptr);
        ASSERT_EQ (reusedpages::isMapped (block), c.fromSpans);
        if (! c.fromSpans)
        {
            // Touches at most 1 MiB, so the block over the largest size is not brought into memory
            // whole.
            fill (block, std::min (c.bytes, std::size_t { 1 } << 20), 1);
            reusedpages::release (block, c.bytes);
            continue;
        }

        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (block) % testsupport::pageBytes(), 0u);
        fill (block, c.bytes, 1);
        // Proves the pages were there, so that the zero counted after the release means they left.
        ASSERT_EQ (testsupport::residentPages (block, block + c.bytes), pagesOf (c.bytes));

        if (c.givenBackOnAnotherThread)
            std::thread ([&] { reusedpages::release (block, c.bytes); }).join();
        else
            reusedpages::release (block, c.bytes);
        // The old pointer serves only as an address range to query; the block is not read after
        // its release.
        EXPECT_EQ (testsupport::residentPages (block, block + c.bytes), 0u) << "the given-back block kept its pages";
        EXPECT_TRUE (testsupport::isMappedRange (block, block + c.bytes)) << "the given-back block was unmapped";

        auto* again = static_cast<unsigned char*> (reusedpages::allocate (c.bytes));
        EXPECT_TRUE (reusedpages::isMapped (again));
        // Counted before the values are read below, as reading can itself bring pages in.
        EXPECT_EQ (testsupport::residentPages (again, again + c.bytes), 0u);
        EXPECT_TRUE (std::all_of (again, again + c.bytes, [] (unsigned char v) { return v == 0; }))
            << "a block lent again showed an earlier holder's values";
        reusedpages::release (again, c.bytes);
    }
}

TEST (ReusedPages, BlocksLentOnSeveralThreadsAtOnceNeverOverlapAndTheirRoomJoinsUpWhenGivenBack)
{
    // A thread has at most five blocks out for a moment, the fifth before one is given back: up to
    // 6 x 5 x 3 MiB = 90 MiB in all.
    constexpr int threads = 6, rounds = 150, held = 4;
    reusedpages::release (reusedpages::allocate (reusedpages::smallestBlock), reusedpages::smallestBlock); // a span mapped
    const auto before = reusedpages::inUse();
    ASSERT_GE (before.largestFreeBytes, reusedpages::smallestBlock) << "a mapped span shows no free room";
    std::atomic<int> overlaps { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([t, &overlaps]
        {
            // Seeds 1 to 6 give each thread its own repeatable sizes and choices; only the
            // interleaving differs between runs.
            std::mt19937 random (static_cast<unsigned> (t) + 1);
            std::uniform_int_distribution<std::size_t> size (reusedpages::smallestBlock, std::size_t { 3 } << 20);
            struct Held
            {
                unsigned char* block;
                std::size_t bytes;
                unsigned char mark;
            };
            std::vector<Held> blocks;
            // Reads one byte per page, then the last byte, since a size need not be a whole number
            // of pages. Each wrong byte adds one to the count.
            const auto check = [&overlaps] (const Held& h)
            {
                const auto page = testsupport::pageBytes();
                for (std::size_t at = 0; at < h.bytes; at += page)
                    if (h.block[at] != h.mark)
                        ++overlaps;
                if (h.block[h.bytes - 1] != h.mark)
                    ++overlaps;
            };
            for (int r = 0; r < rounds; ++r)
            {
                const auto bytes = size (random);
                auto* block = static_cast<unsigned char*> (reusedpages::allocate (bytes));
                // Wraps at 256 (thread 1, round 105 gives 256, so 0), but the 150 marks of one
                // thread all differ.
                const auto mark = static_cast<unsigned char> (t * rounds + r + 1);
                fill (block, bytes, mark);
                blocks.push_back ({ block, bytes, mark });
                if (static_cast<int> (blocks.size()) > held)
                {
                    // A random choice makes the order of giving back differ from the order of
                    // lending, so free room is left between lent blocks and has to join up later.
                    const auto k = random() % blocks.size();
                    check (blocks[k]);
                    reusedpages::release (blocks[k].block, blocks[k].bytes);
                    blocks.erase (blocks.begin() + static_cast<std::ptrdiff_t> (k));
                }
            }
            // Returns what the rounds left out, so that the lent bytes can match the baseline
            // again.
            for (const auto& h : blocks)
            {
                check (h);
                reusedpages::release (h.block, h.bytes);
            }
        });
    for (auto& w : workers)
        w.join();

    EXPECT_EQ (overlaps.load(), 0) << "a block was lent while another held its room";
    // Given back in any order, the pieces join up again: the largest room is whole once more.
    const auto after = reusedpages::inUse();
    EXPECT_EQ (after.lentBytes, before.lentBytes);
    // At least, not equal: the workers may have had further spans mapped, with larger free room
    // than before.
    EXPECT_GE (after.largestFreeBytes, before.largestFreeBytes) << "the room given back stayed in pieces";
    // The largest room is real: a block of its size is lent from it, without another span.
    const auto whole = std::min (after.largestFreeBytes, reusedpages::largestBlock);
    auto* block = reusedpages::allocate (whole);
    EXPECT_TRUE (reusedpages::isMapped (block));
    EXPECT_EQ (reusedpages::inUse().spans, after.spans);
    reusedpages::release (block, whole);
}

TEST (ReusedPages, AnAnalysisResultsMatrixLiesInTheReusedPagesAndLeavesMemoryWithIt)
{
    // A transcription's outputs for about five minutes: each of a network output's 88 rows by 20,000 frames.
    const unsigned char* begin = nullptr;
    // Declared outside the scope below, so the range can still be queried once the matrices are
    // destroyed.
    std::size_t bytes = 0;
    {
        // One matrix is filled by its constructor, the other through assignZerosInPieces: both
        // ways must end up in the spans.
        Block2d<float> made (88, 20000);
        Block2d<float> zeroed;
        ASSERT_TRUE (assignZerosInPieces (zeroed.values, made.size(), nullptr));
        for (auto* values : { &made.values, &zeroed.values })
            EXPECT_TRUE (reusedpages::isMapped (values->data())) << "the matrix came from the C library's heap";

        begin = reinterpret_cast<const unsigned char*> (zeroed.values.data());
        bytes = zeroed.values.size() * sizeof (float);
        ASSERT_GT (testsupport::residentPages (begin, begin + bytes), pagesOf (bytes) / 2);
    }
    EXPECT_EQ (testsupport::residentPages (begin, begin + bytes), 0u) << "the freed matrix kept its pages";
}

TEST (ReusedPages, LendingAndGivingBackNeverWaitForAnotherThreadInsideThem)
{
    // The host's thread restores results and frees them: it must not wait for an analysis thread, at a low priority
    // on a busy machine, that is stopped inside the lending.
    constexpr std::size_t bytes = std::size_t { 4 } << 20;
    auto* given = static_cast<unsigned char*> (reusedpages::allocate (bytes));
    ASSERT_TRUE (reusedpages::isMapped (given));
    fill (given, bytes, 1);
    // Includes the block given, which is why the final check expects this less its size.
    const auto lentBefore = reusedpages::inUse().lentBytes;

    void* lent = nullptr;
    std::size_t waits = 0;
    std::string waitsSeen;
    {
        auto held = reusedpages::holdForTests();
        // The async policy forces a separate thread; a deferred task would not start during the
        // timed wait below.
        auto done = std::async (std::launch::async, [&]
        {
            // A wait of any length for the holder ends by its time or never: neither may happen.
            const testsupport::ScopedWaitRecorder recorder;
            lent = reusedpages::allocate (bytes);
            reusedpages::release (given, bytes);
            // Copied out because the recorder ends with the task. The test reads these only once
            // the future is ready, which orders the accesses between the two threads.
            waits = recorder.count();
            waitsSeen = recorder.describe();
        });
        const bool returned = done.wait_for (testsupport::watchdogBound) == std::future_status::ready;
        if (! returned)
        {
            ADD_FAILURE() << "lending or giving back waited for the thread inside them";
            // The future is destroyed before the lock, being declared after it, and its destructor
            // waits for the task. With the lock still held, a task waiting for it would never end
            // and the test would hang here.
            held.unlock(); // lets the call go before its end is awaited
            return;
        }
        EXPECT_EQ (waits, 0u) << "lending or giving back waited for the thread inside them: " << waitsSeen;
        // With the spans held elsewhere, the request is still answered, by a block from outside
        // them.
        EXPECT_FALSE (reusedpages::isMapped (lent)) << "a block was lent from the spans while another thread held them";
        const auto page = testsupport::pageBytes();
        // The first page is left out while the spans are held; the count at the end, after the
        // room was taken back, includes it.
        EXPECT_EQ (testsupport::residentPages (given + page, given + bytes), 0u) << "the given-back block kept its pages";
    }

    // The room given back meanwhile is taken back by the next thread that lends: lent from the first room that holds
    // it, at the given-back block's place or below (a room below it joined to it), never from further up.
    auto* again = static_cast<unsigned char*> (reusedpages::allocate (bytes));
    EXPECT_TRUE (reusedpages::isMapped (again));
    EXPECT_LE (again, given) << "the room given back while another thread was inside was not lent again";
    reusedpages::release (again, bytes);
    // The block lent during the hold is still out here, but does not count, as it is not from the
    // spans.
    EXPECT_EQ (reusedpages::inUse().lentBytes, lentBefore - bytes);
    EXPECT_EQ (testsupport::residentPages (given, given + bytes), 0u);
    reusedpages::release (lent, bytes);
}
