#include "Analysis/WaveformSource.h"
#include "Analysis/WaveformTestReader.h"
#include "Support/HangBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using namespace corvel::waveform;

namespace
{
/** Runs the message loop until the condition holds; false when it still does not after a generous bound. */
template <typename Condition>
bool pumpUntil (Condition condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + testsupport::hangBound;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::yield();
    }
    return true;
}

struct View final : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}
};
} // namespace

TEST (WaveformClose, ASourceLeftToAHeldReadEndsWithoutRacingItsChangeMessages)
{
    // A Source whose read returned after its view, its owner and its worker had gone ended on the worker while the
    // message thread delivered its change message.
    juce::MessageManager::getInstance();
    auto ends = std::make_shared<test::SourceEnds>();
    constexpr int rounds = 100;
    for (int round = 0; round < rounds; ++round)
    {
        auto gate = std::make_shared<test::ReadGate>();
        auto worker = std::make_shared<Worker>();
        auto source = Source::create (worker, true, test::gatedOpener (gate, ends));
        View view;
        source->addChangeListener (&view);
        source->loadFile ("/held/take.wav");
        source->setActive (+1);
        ASSERT_TRUE (gate->waitUntil ([] (test::ReadGate& g) { return g.held == 1; })) << "no read began";

        source->removeChangeListener (&view);
        source->setActive (-1);
        source.reset();
        worker->stop();
        worker.reset();
        gate->release();
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    const std::lock_guard<std::mutex> lock (ends->mutex);
                                    return ends->ended == round + 1;
                                }))
            << "the Source never ended";
    }
    {
        const std::lock_guard<std::mutex> lock (ends->mutex);
        EXPECT_EQ (ends->onMessageThread, rounds);
    }
    pumpUntil ([] { return ! juce::dispatchNextMessageOnSystemQueue (true); });
    juce::MessageManager::deleteInstance();
}

TEST (WaveformClose, AReadThatReturnsWhileTheProcessExitsEndsItsSourceWithoutARace)
{
    // A read that came back after the exit had begun ended its Source on the worker, which touched the process-wide
    // state of the waveforms while the exit destroyed it.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            testsupport::endChildWithinBound();
            // Registered before anything of the waveforms exists, so that it runs after the exit has destroyed
            // their process-wide state.
            auto& r = test::readAtExit();
            std::atexit (test::releaseTheReadAtExitAndWaitForItsSource);

            juce::MessageManager::getInstance();
            auto worker = std::make_shared<Worker>();
            auto source = Source::create (worker, true, test::gatedOpener (r.reads, r.ends));
            source->loadFile ("/stalled/take.wav");
            source->setActive (+1);
            if (! r.reads->waitUntil ([] (test::ReadGate& g) { return g.held == 1; }))
                std::_Exit (3);
            source->setActive (-1); // the window closes; the Source stays a candidate for eviction
            source.reset();
            worker->stop();
            worker.reset();
            // The host's exit comes after JUCE has shut down.
            juce::MessageManager::deleteInstance();
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}
