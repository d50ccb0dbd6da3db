#include "Core/PluginProcessor.h"
#include "Core/StateChunk.h"
#include "Platform/System/HostCalls.h"
#include "Support/ChildProgram.h"
#include "Support/HangBound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
CorvelPluginProcessor* instance = nullptr;
juce::MemoryBlock markedState; // a state as an ARA document saves it, whose tree holds exitTestMark

bool holdsTheMark() { return instance->getStateTree().hasProperty ("exitTestMark"); }

void restoreTheMarkedState() { instance->setStateInformation (markedState.getData(), (int) markedState.getSize()); }

/** As the exit begins to wait for the host's calls: another thread prepares, plays and restores the instance, then
    the exiting thread restores it. Ends the process with 0 when the other thread's calls returned having done nothing
    (no preparation, silence, nothing restored) and the exiting thread's own restore went on; with 10 + the faults
    seen otherwise (a call that never returns is ended by the child's bound). */
void callTheInstanceAsTheExitWaits()
{
    int faults = 0;
    std::thread ([&faults]
                 {
                     instance->prepareToPlay (96000.0, 256);
                     if (instance->getStoredSampleRate() == 96000.0)
                         faults |= 1;
                     juce::AudioBuffer<float> buffer (2, 256);
                     for (int channel = 0; channel < 2; ++channel)
                         juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.5f, 256);
                     juce::MidiBuffer midi;
                     instance->processBlock (buffer, midi);
                     if (buffer.getMagnitude (0, 256) != 0.0f)
                         faults |= 2;
                     restoreTheMarkedState();
                     if (holdsTheMark())
                         faults |= 4;
                 })
        .join();
    restoreTheMarkedState();
    if (! holdsTheMark())
        faults |= 8;
    ::_exit (faults == 0 ? 0 : 10 + faults);
}

/** In a fresh process whose main thread made the instance (as a host's making: its exit then runs the waits) and
    exits. */
int exitWhileAnotherThreadCallsTheInstance()
{
    testsupport::endChildWithinBound();
    instance = dynamic_cast<CorvelPluginProcessor*> (createPluginFilter());
    if (instance == nullptr)
        return 2;
    auto marked = instance->getStateTree().createCopy();
    marked.setProperty ("exitTestMark", 1, nullptr);
    markedState = StateChunk::writeFormA (marked);
    if (instance->getStateTree().hasProperty ("exitTestMark"))
        return 3;
    systeminfo::hostcalls::setExitWaitHook (callTheInstanceAsTheExitWaits);
    return 1; // the hook never ran
}
} // namespace

// A host thread that prepared an instance as the process exited was parked for good: a host whose quit joined that
// thread never ended. A restore was not refused at all and wrote into JUCE's statics as the exit destroyed them.
TEST (CorvelPluginProcessorAtExit, AHostCallRefusedAsTheProcessExitsReturnsHavingDoneNothingWhileTheExitingThreadsOwnGoOn)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::exit (exitWhileAnotherThreadCallsTheInstance()), ::testing::ExitedWithCode (0), "");
}

// A host of the interface headers alone whose worker makes, prepares, restores or scans instances of the built bundle
// as the main thread quits, and whose quit joins that worker (from an atexit handler or a static's end) or leaves it
// running. Refused calls were parked for good (the quit never ended), and a scan's release, a making or a restore
// ran JUCE's code on its destroyed statics (a crash, or a silent write into freed memory).
TEST (HostedCorvelAtExit, AHostWhoseWorkerCallsTheBundleAsItQuitsEndsCleanlyWhetherItsQuitJoinsTheWorkerOrNot)
{
    for (const char* operation : { "make", "prepare", "restore", "scan" })
        for (const char* quit : { "atexit", "static", "none" })
            for (const int delayMs : { 0, 30 })
            {
                SCOPED_TRACE (std::string (operation) + ", quit " + quit + ", " + std::to_string (delayMs) + " ms");
                const auto end = testsupport::runChildProgram ({ CORVEL_EXIT_HOST, operation, quit, std::to_string (delayMs) },
                                                               testsupport::watchdogBound);
                EXPECT_FALSE (end.hung) << end.output;
                EXPECT_TRUE (end.exited) << "ended by signal " << end.status;
                EXPECT_EQ (end.status, 0) << end.output;
                EXPECT_TRUE (end.output.contains ("quit after")) << end.output;
                EXPECT_FALSE (end.output.contains ("Sanitizer") || end.output.contains ("runtime error:")) << end.output;
            }
}

// A host that attached a view twice, each view with a run loop of its own: the view's removal erased one of its two
// entries, and the plug-in's descriptors stayed registered on the removed view's loop (which its host may free),
// while the open view's loop served none of its events.
TEST (HostedCorvelViews, AViewAttachedTwiceThenRemovedLeavesTheDescriptorsOnTheOpenViewsLoopAlone)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display";
    const auto end = testsupport::runChildProgram ({ CORVEL_EXIT_HOST, "views" }, testsupport::watchdogBound);
    EXPECT_FALSE (end.hung) << end.output;
    EXPECT_TRUE (end.exited) << "ended by signal " << end.status;
    EXPECT_EQ (end.status, 0) << end.output;
}
