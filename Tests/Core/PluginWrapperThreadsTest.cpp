// The built bundle through JUCE's VST3 hosting, as a host without a window loads it: which threads the host's thread
// waits for while it makes and destroys instances, and what reaches the X display.
#include "Support/BuiltPlugin.h"
#include "Support/HangBound.h"
#include "Support/HeldThread.h"
#include "Support/MessagePump.h"
#include "Support/ProcessThreads.h"
#include "Support/RecordingDisplay.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
/** The bundle's plug-in, as a host lists it. */
std::unique_ptr<juce::PluginDescription> describeBuiltPlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, testsupport::findBuiltPlugin().getFullPathName());
    return types.size() == 1 ? std::make_unique<juce::PluginDescription> (*types[0]) : nullptr;
}

std::unique_ptr<juce::AudioPluginInstance> load (const juce::PluginDescription& description)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

/** What a host does with an instance between making it and destroying it, without a window. */
void work (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    instance.setStateInformation (state.getData(), (int) state.getSize());
    instance.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
    instance.releaseResources();
}

/** The lines holding `text` in the plug-in's log files below this test's home. */
int logLinesHolding (const juce::String& text)
{
    int lines = 0;
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.txt"))
        for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
            lines += line.contains (text) ? 1 : 0;
    return lines;
}

/** What the process writes to its standard error while this lives: a plug-in's lines go there until its state's log
    file is added, which on a busy machine can come after a message the state's making posted has run. */
class CapturedStandardError
{
public:
    CapturedStandardError()
    {
        std::cerr.flush();
        std::fflush (stderr);
        saved = ::dup (STDERR_FILENO);
        const auto path = file.getFile().getFullPathName().toStdString();
        const int fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        if (saved >= 0 && fd >= 0)
            ::dup2 (fd, STDERR_FILENO);
        if (fd >= 0)
            ::close (fd);
    }

    ~CapturedStandardError()
    {
        std::cerr.flush();
        std::fflush (stderr);
        if (saved >= 0)
        {
            ::dup2 (saved, STDERR_FILENO);
            ::close (saved);
        }
    }

    int linesHolding (const juce::String& text) const
    {
        std::cerr.flush();
        std::fflush (stderr);
        int lines = 0;
        for (const auto& line : juce::StringArray::fromLines (file.getFile().loadFileAsString()))
            lines += line.contains (text) ? 1 : 0;
        return lines;
    }

private:
    juce::TemporaryFile file { ".txt" };
    int saved = -1;

    JUCE_DECLARE_NON_COPYABLE (CapturedStandardError)
};

/** The threads started since `before` that kept the process's name: JUCE cannot name its plug-ins' own message
    thread ("JUCE Plugin Message Thread" is longer than Linux keeps). */
std::vector<pid_t> unnamedThreadsStartedSince (const std::set<juce::String>& before)
{
    const auto name = juce::File ("/proc/self/comm").loadFileAsString().trim();
    std::vector<pid_t> threads;
    for (const auto& id : testsupport::processThreadIds())
        if (before.count (id) == 0 && juce::File ("/proc/self/task/" + id + "/comm").loadFileAsString().trim() == name)
            threads.push_back ((pid_t) id.getIntValue());
    return threads;
}

/** The threads started since `before` that have no name of their own. A thread just started keeps the process's name
    until it names itself, which on a busy machine can be long after: runs the host's message loop until at most one
    such thread is left, within watchdogBound. */
std::vector<pid_t> threadsLeftUnnamedSince (const std::set<juce::String>& before)
{
    std::vector<pid_t> threads;
    testsupport::pumpUntil ([&]
                            {
                                threads = unnamedThreadsStartedSince (before);
                                return threads.size() <= 1;
                            },
                            (double) testsupport::watchdogBound.count());
    return threads;
}

/** Lets the held thread go if the test's thread has not finished after watchdogBound, so that a wait the held thread
    cannot answer fails the test instead of hanging it. */
class ReleaseAfterBound
{
public:
    explicit ReleaseAfterBound (testsupport::HeldThread& heldThread)
        : thread ([this, &heldThread]
                  {
                      std::unique_lock<std::mutex> lock (mutex);
                      if (changed.wait_for (lock, testsupport::watchdogBound, [this] { return done; }))
                          return;
                      ADD_FAILURE() << "the host's thread waited for the held plug-in thread without end";
                      heldThread.release();
                  })
    {
    }

    ~ReleaseAfterBound()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        changed.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread thread;
};
} // namespace

// JUCE's plug-in message thread loaded the X libraries and connected to the display as the first instance was made,
// with no window open: a host scanning plug-ins or rendering without a display paid it too.
TEST (HostedCorvelThreads, InstancesMadeWorkedAndDestroyedWithoutAWindowConnectToNoDisplay)
{
    testsupport::RecordingDisplay display;
    ASSERT_TRUE (display.isListening());
    {
        const auto description = describeBuiltPlugin();
        ASSERT_NE (description, nullptr);
        // The second round starts the plug-in's JUCE again, after every instance had gone.
        for (int round = 0; round < 2; ++round)
        {
            auto first = load (*description);
            auto second = load (*description);
            ASSERT_NE (first, nullptr);
            ASSERT_NE (second, nullptr);
            work (*first);
            work (*second);
        }
    }
    EXPECT_EQ (display.connections(), 0) << "something connected to the X display with no window open";
}

// Each MessageManagerLock of the host's thread waits for the plug-in's own message thread, which on a busy machine
// waits for a CPU first: making an instance took one such wait, destroying one four, where the processor's release
// needs one.
TEST (HostedCorvelThreads, MakingAnInstanceWaitsForThePlugInsMessageThreadNeverAndDestroyingOneOnce)
{
    const auto description = describeBuiltPlugin();
    ASSERT_NE (description, nullptr);
    const auto before = testsupport::processThreadIds();
    // The first instance starts the plug-in's message thread; it stays while this one lives.
    auto first = load (*description);
    ASSERT_NE (first, nullptr);
    const auto started = threadsLeftUnnamedSince (before);
    ASSERT_EQ (started.size(), 1u) << "the plug-in's message thread is not told apart: "
                                   << testsupport::threadsStartedSince (before);

    testsupport::HeldThread held (started.front());
    ASSERT_TRUE (held.isHeld());
    int makeWaits = -1, destroyWaits = -1;
    {
        const ReleaseAfterBound guard (held);
        held.countWaitsOfThisThread();
        auto instance = load (*description);
        makeWaits = held.countedWaits();
        instance.reset();
        destroyWaits = held.countedWaits() - makeWaits;
        held.release();
    }
    EXPECT_EQ (makeWaits, 0) << "making an instance waited for the plug-in's message thread";
    EXPECT_EQ (destroyWaits, 1) << "destroying an instance waited for the plug-in's message thread more than once";
}

// In a host that never opens an editor the instance asked for the message gate on the host's thread while JUCE's
// plug-in message thread ran the messages: nothing opened it, and posts went on through JUCE's shutdown. Once every
// instance has gone, JUCE's shutdown closes it, and the next instance opens it again for the new message manager.
TEST (HostedCorvelThreads, TheMessageGateOpensOnThePlugInsMessageThreadWithoutAWindowAndAgainOnceEveryInstanceWent)
{
    const auto description = describeBuiltPlugin();
    ASSERT_NE (description, nullptr);
    const juce::String opened ("The message gate opened on \"JUCE Plugin Message Thread\"");
    const CapturedStandardError standardError;
    for (int round = 1; round <= 2; ++round)
    {
        auto instance = load (*description);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        const bool open = testsupport::pumpUntil ([&]
                                                  {
                                                      buffer.clear();
                                                      instance->processBlock (buffer, midi);
                                                      return logLinesHolding (opened) + standardError.linesHolding (opened) >= round;
                                                  },
                                                  (double) testsupport::watchdogBound.count());
        instance->releaseResources();
        instance.reset();
        ASSERT_TRUE (open) << "round " << round << ": the message gate never opened on JUCE's plug-in message thread";
    }
}
