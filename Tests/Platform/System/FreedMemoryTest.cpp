#include "Platform/System/FreedMemory.h"
#include "Support/HangBound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
long long anonymousResidentKb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("RssAnon:", 0) == 0)
            return std::strtoll (line.c_str() + 8, nullptr, 10);
    return -1;
}

/** In a child of its own (the C library's sizes are the process's): a session's first large block freed, then a
    thread that makes `blockBytes` blocks, 48 MB in all, and frees them; with `keepBetween`, a small block it keeps
    follows each (as the objects an analysis keeps do). Exits with the MB the thread's freed blocks left resident. */
int leftResidentMb (std::size_t blockBytes, bool keepBetween)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        testsupport::endChildWithinBound();
        // As a network runtime's first large buffer does: glibc raises its sizes when it is freed.
        char* volatile first = static_cast<char*> (std::malloc (std::size_t { 30 } << 20));
        std::memset (first, 1, std::size_t { 30 } << 20);
        std::free (first);

        systeminfo::freedmemory::keepLittle();

        std::vector<char*> blocks, kept;
        blocks.reserve (1024);
        kept.reserve (1024);
        const auto before = anonymousResidentKb();
        std::thread worker ([&]
        {
            for (std::size_t total = 0; total < (std::size_t { 48 } << 20); total += blockBytes)
            {
                blocks.push_back (static_cast<char*> (std::malloc (blockBytes)));
                std::memset (blocks.back(), 1, blockBytes);
                if (keepBetween)
                    kept.push_back (static_cast<char*> (std::malloc (64)));
            }
            for (auto* b : blocks)
                std::free (b);
        });
        worker.join();
        const auto after = anonymousResidentKb();
        ::_exit (before < 0 || after < 0 ? 255 : (int) std::min<long long> (250, std::max<long long> (0, after - before) / 1024));
    }
    int status = 0;
    if (child < 0 || ::waitpid (child, &status, 0) != child || ! WIFEXITED (status))
        return 255;
    return WEXITSTATUS (status);
}
} // namespace

TEST (FreedMemory, AThreadsFreedBlocksLeaveMemoryAfterTheSessionsFirstLargeBlockWasFreed)
{
    const struct
    {
        const char* blocks;
        std::size_t bytes;
        bool keepBetween;
    } cases[] = {
        { "1.5 MB blocks between blocks still in use", std::size_t { 3 } << 19, true },
        { "200 KB blocks, all freed", std::size_t { 200 } << 10, false },
        { "1.5 MB blocks, all freed", std::size_t { 3 } << 19, false },
    };
    for (const auto& c : cases)
    {
        const int mb = leftResidentMb (c.bytes, c.keepBetween);
        ASSERT_NE (mb, 255) << c.blocks << ": the child failed";
        EXPECT_LE (mb, 8) << c.blocks << ": 48 MB freed by a thread left " << mb << " MB resident";
    }
}
