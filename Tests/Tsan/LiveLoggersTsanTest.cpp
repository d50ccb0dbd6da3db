#include "Core/LiveLoggers.h"
#include "Platform/System/StoppedWork.h"
#include "Support/HangBound.h"
#include "Support/LogWrites.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Adding and taking off a state's file set JUCE's current logger, which every thread that logs reads without a lock.
TEST (LiveLoggers, WorkersLogWhileFilesAreAddedAndTakenOffWithoutARace)
{
    testsupport::TempFolder folder;
    auto& registry = LiveLoggers::get();
    std::atomic<bool> stop { false };
    std::atomic<int> lines { 0 };
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i)
        workers.emplace_back ([&stop, &lines, &registry] {
            while (! stop.load())
            {
                if (registry.current() == nullptr) // no file: the line would go to the terminal
                {
                    std::this_thread::yield();
                    continue;
                }
                juce::Logger::writeToLog ("worker line");
                ++lines;
            }
        });

    // Each round comes and goes while lines are written: the last file going leaves no file at all.
    for (int round = 0; round < 20; ++round)
    {
        const auto linesBefore = lines.load();
        const auto file = folder.folder.getChildFile ("log" + juce::String (round) + ".txt");
        auto logger = std::make_unique<LogFile> ([file] { return std::make_unique<juce::FileLogger> (file, "start"); });
        registry.add (logger.get());
        const auto giveUp = std::chrono::steady_clock::now() + testsupport::hangBound;
        while (lines.load() < linesBefore + 3 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        registry.remove (logger.get());
        registry.destroyOnceUnwritten (std::move (logger));
    }

    stop = true;
    for (auto& t : workers)
        t.join();
    EXPECT_EQ (registry.current(), nullptr);
    const auto giveUp = std::chrono::steady_clock::now() + testsupport::hangBound;
    while (systeminfo::stoppedwork::isBusy() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    EXPECT_FALSE (systeminfo::stoppedwork::isBusy()) << "a file taken off was never handed over to be freed";
    EXPECT_TRUE (testsupport::logLinesWritten()) << "the lines and files handed over were never written and freed";
}
