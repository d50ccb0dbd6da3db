#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>
#include "Core/CaptureModeServices.h"
#include "Core/GlobalState.h"
#include "Core/Identifiers.h"
#include "Core/PluginProcessor.h"
#include "Platform/Files/MakeFolder.h"
#include "Support/LocaleChanges.h"
#include "Support/MessagePump.h"
#include "Platform/System/StoppedWork.h"
#include "Platform/System/UserLocale.h"
#include "Support/Gate.h"
#include "Support/GateWatchdog.h"
#include "Support/HeldFolders.h"
#include "Support/HeldJobThread.h"
#include "Support/LogWrites.h"
#include "Support/ProcessThreads.h"

namespace
{
juce::Array<juce::File> logFiles()
{
    return GlobalState::getLogFolder().findChildFiles (juce::File::findFiles, false, "Corvel_*.txt");
}

/** Twelve old log files, 24 .. 13 hours old ("Corvel_old00.txt" the oldest), and a file of someone else's. */
juce::File writeOldLogFiles (const juce::File& folder)
{
    folder.createDirectory();
    const auto now = juce::Time::getCurrentTime();
    for (int i = 0; i < 12; ++i)
    {
        auto f = folder.getChildFile ("Corvel_old" + juce::String (i).paddedLeft ('0', 2) + ".txt");
        f.replaceWithText ("old");
        f.setLastModificationTime (now - juce::RelativeTime::hours (24 - i));
    }
    auto foreign = folder.getChildFile ("notes.txt");
    foreign.replaceWithText ("keep me");
    foreign.setLastModificationTime (now - juce::RelativeTime::days (30));
    return foreign;
}

/** Waits, bounded, until the thread for stopped work has done what was handed to it. */
bool stoppedWorkDone()
{
    return testsupport::pumpUntil ([] { return ! systeminfo::stoppedwork::isBusy(); });
}

/** Waits, bounded, until the ends of states handed over are done, also where the log's files are written. */
bool logWorkDone()
{
    return stoppedWorkDone() && testsupport::logLinesWritten();
}

struct TestEditor : juce::AudioProcessorEditor
{
    explicit TestEditor (juce::AudioProcessor* p) : juce::AudioProcessorEditor (p) {}
};

struct DummyProcessor : juce::AudioProcessor
{
    const juce::String getName() const override { return "Dummy"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace

TEST (GlobalState, LogFileStartsWithWelcomeLineAndStartUpReport)
{
    testsupport::ScopedConfigHome home;
    GlobalState state;
    state.waitForStartupReport();
    const auto file = state.getFileLogger()->getLogFile();

    EXPECT_EQ (file.getParentDirectory(), home.get().getChildFile ("Halvorix/Corvel/logs"));
    EXPECT_TRUE (file.getFileName().startsWith ("Corvel_"));
    EXPECT_TRUE (file.getFileName().endsWith (".txt"));

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains (juce::String ("Corvel 1.3.00  ---  Build date: ") + __DATE__));
    EXPECT_TRUE (text.contains ("CPU: "));
    EXPECT_TRUE (text.contains ("MHz  Cores: "));
    EXPECT_TRUE (text.contains ("CPU has SSE2:     "));
    EXPECT_TRUE (text.contains ("File System roots: "));
    EXPECT_TRUE (text.contains ("Free space in home folder: "));
    EXPECT_TRUE (text.contains ("Orientation: Upright"));
    EXPECT_TRUE (text.contains ("Host DAW: "));
    EXPECT_LT (text.indexOf ("Orientation: Upright"), text.indexOf ("Host DAW: "));
}

TEST (GlobalState, TheFirstStateOnAFreshMachineHasItsLogFileWhileOthersMakeTheSameFolders)
{
    // Its own settings' watcher, or another instance, makes the parent folders at the same moment.
    for (int round = 0; round < 30; ++round)
    {
        SCOPED_TRACE (round);
        testsupport::ScopedConfigHome home;
        const auto shared = home.get().getChildFile ("Halvorix/Corvel");
        std::atomic<bool> go { false };
        std::vector<std::thread> others;
        for (int t = 0; t < 3; ++t)
            others.emplace_back ([&]
                                 {
                                     while (! go.load())
                                         std::this_thread::yield();
                                     files::makeFolder (shared);
                                 });

        go = true;
        GlobalState state;
        for (auto& other : others)
            other.join();

        state.waitForStartupReport();
        EXPECT_TRUE (state.getFileLogger()->getLogFile().existsAsFile());
        if (HasFailure())
            break;
    }
}

TEST (GlobalState, StatesStartingTogetherReportTheLocaleWithoutEverChangingTheProcessLocale)
{
    // Each start-up report read the user's language through JUCE, which switches the whole process's locale
    // for a moment: instances starting together crashed inside setlocale, and host threads meanwhile ran under
    // another locale.
    testsupport::ScopedConfigHome home;
    const auto before = testsupport::localeChangeRequests();

    std::vector<std::unique_ptr<GlobalState>> states;
    for (int i = 0; i < 8; ++i)
        states.push_back (std::make_unique<GlobalState>());
    std::vector<juce::String> reports (8);
    std::vector<std::thread> reporters;
    for (size_t t = 0; t < reports.size(); ++t)
        reporters.emplace_back ([&reports, t] { reports[t] = GlobalState::logSystemReport ({}); });
    for (auto& r : reporters)
        r.join();
    for (auto& s : states)
        s->waitForStartupReport();
    EXPECT_EQ (testsupport::localeChangeRequests(), before);

    const auto& names = systeminfo::userLocale();
    const auto languageLine = "User language:    " + names.language + "\r\n";
    const auto displayLine = "Display language: " + names.displayLanguage() + "\r\n";
    for (const auto& r : reports)
        EXPECT_TRUE (r.contains (languageLine) && r.contains (displayLine)) << r;
    for (auto& s : states)
    {
        const auto text = s->getFileLogger()->getLogFile().loadFileAsString();
        EXPECT_TRUE (text.contains ("User region:      " + names.region + "\r\n")) << text;
        EXPECT_TRUE (text.contains (languageLine));
    }
}

TEST (GlobalState, NewestStateOwnsTheLogAndDestroyingOneLeavesTheOtherItsFile)
{
    testsupport::ScopedConfigHome home;
    auto first = std::make_unique<GlobalState>();
    auto second = std::make_unique<GlobalState>();
    first->waitForStartupReport();
    second->waitForStartupReport();
    const auto firstFile = first->getFileLogger()->getLogFile();
    const auto secondFile = second->getFileLogger()->getLogFile();
    ASSERT_NE (firstFile, secondFile);
    EXPECT_TRUE (firstFile.loadFileAsString().contains ("Host DAW: "));
    EXPECT_TRUE (secondFile.loadFileAsString().contains ("Host DAW: "));

    juce::Logger::writeToLog ("line while both live");
    ASSERT_TRUE (testsupport::logLinesWritten());
    EXPECT_TRUE (secondFile.loadFileAsString().contains ("line while both live"));
    EXPECT_FALSE (firstFile.loadFileAsString().contains ("line while both live"));

    // The newest goes: the remaining instance keeps logging to its own file.
    second.reset();
    juce::Logger::writeToLog ("line after the second went");
    ASSERT_TRUE (testsupport::logLinesWritten());
    EXPECT_TRUE (firstFile.loadFileAsString().contains ("line after the second went"));

    first.reset();
    EXPECT_EQ (GlobalState::getCurrentFileLogger(), nullptr);
}

TEST (GlobalState, DestroyingTheOlderStateKeepsTheNewerOneCurrent)
{
    testsupport::ScopedConfigHome home;
    auto first = std::make_unique<GlobalState>();
    auto second = std::make_unique<GlobalState>();
    first.reset();
    EXPECT_EQ (GlobalState::getCurrentFileLogger(), second->getFileLogger());
    juce::Logger::writeToLog ("line after the first went");
    ASSERT_TRUE (testsupport::logLinesWritten());
    EXPECT_TRUE (second->getFileLogger()->getLogFile().loadFileAsString().contains ("line after the first went"));
}

// A worker logging while a state went could write through that state's deleted FileLogger.
TEST (GlobalState, WorkersMayLogWhileStatesComeAndGo)
{
    testsupport::ScopedConfigHome home;
    std::atomic<bool> stop { false };
    std::thread worker ([&] {
        while (! stop.load())
            juce::Logger::writeToLog ("worker line");
    });

    for (int i = 0; i < 10; ++i)
    {
        auto state = std::make_unique<GlobalState>();
        EXPECT_EQ (GlobalState::getCurrentFileLogger(), state->getFileLogger());
    }

    stop = true;
    worker.join();
    EXPECT_EQ (GlobalState::getCurrentFileLogger(), nullptr);
}

TEST (GlobalState, PruningKeepsTheTenNewestLogFilesAndNothingElse)
{
    testsupport::ScopedConfigHome home;
    const auto folder = GlobalState::getLogFolder();
    const auto foreign = writeOldLogFiles (folder);

    {
        GlobalState state;
    }
    ASSERT_TRUE (logWorkDone());

    const auto remaining = logFiles();
    EXPECT_EQ (remaining.size(), 10);
    EXPECT_FALSE (folder.getChildFile ("Corvel_old00.txt").exists());
    EXPECT_FALSE (folder.getChildFile ("Corvel_old01.txt").exists());
    EXPECT_FALSE (folder.getChildFile ("Corvel_old02.txt").exists());
    EXPECT_TRUE (folder.getChildFile ("Corvel_old03.txt").exists());
    EXPECT_TRUE (foreign.existsAsFile()) << "a file that is not a Corvel log was deleted";
}

// Every close deleted the oldest log files on the host's thread, waiting for the disk (a fifth of a second at times).
TEST (GlobalState, ClosingLeavesThePruningOfOldLogFilesToTheThreadForStoppedWork)
{
    testsupport::ScopedConfigHome home;
    const auto folder = GlobalState::getLogFolder();
    writeOldLogFiles (folder);
    auto state = std::make_unique<GlobalState>();

    // The thread for stopped work is held, so that nothing handed to it runs until the close has returned.
    const auto held = testsupport::holdJobThread (systeminfo::stoppedwork::post);
    ASSERT_NE (held, nullptr);

    {
        testsupport::GateWatchdog watchdog ([held] { held->release(); });
        state.reset();
        EXPECT_TRUE (watchdog.returned()) << "closing waited for the thread for stopped work";
    }
    EXPECT_TRUE (folder.getChildFile ("Corvel_old00.txt").existsAsFile()) << "closing deleted log files itself";
    EXPECT_EQ (GlobalState::getCurrentFileLogger(), nullptr);

    held->release();
    ASSERT_TRUE (logWorkDone());
    EXPECT_FALSE (folder.getChildFile ("Corvel_old00.txt").exists());
    EXPECT_EQ (logFiles().size(), GlobalState::logFilesKept);
}

// A close logged its last line on the host's thread into the file, waiting for the disk and for whichever thread
// was writing the file then.
TEST (GlobalState, ClosingWhileTheLogCannotBeWrittenReturnsAndItsLastLinesStillReachItsFile)
{
    testsupport::ScopedConfigHome home;
    auto state = std::make_unique<GlobalState>();
    state->waitForStartupReport();
    const auto file = state->getFileLogger()->getLogFile();

    // The thread that writes the log is held, as by a slow disk.
    const auto held = testsupport::holdJobThread (systeminfo::logwrites::post);
    ASSERT_NE (held, nullptr);
    {
        testsupport::GateWatchdog watchdog ([held] { held->release(); });
        juce::Logger::writeToLog ("line before closing");
        state.reset();
        juce::Logger::writeToLog ("line after closing");
        EXPECT_TRUE (watchdog.returned()) << "logging or closing waited for the log's file";
    }
    EXPECT_FALSE (file.loadFileAsString().contains ("line before closing")) << "the line was written on the host's thread";

    held->release();
    ASSERT_TRUE (stoppedWorkDone());
    ASSERT_TRUE (testsupport::logLinesWritten());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("line before closing")) << "the close lost its state's last line";
    EXPECT_FALSE (text.contains ("line after closing")) << "a line went to the file of a state that had gone";
}

// With every open below the log's folder held, as by a stuck disk, a new instance's prepareToPlay waited until the disk
// came back: JUCE's logger writes and syncs its first line as it is made. The start-up report then held the thread
// for stopped work the same way.
TEST (GlobalState, AStuckLogDiskHoldsNeitherTheMakingOfAStateNorItsStartUpReport)
{
    for (const bool throughPrepareToPlay : { false, true })
    {
        SCOPED_TRACE (throughPrepareToPlay ? "a capture instance's prepareToPlay" : "a state made");
        testsupport::ScopedConfigHome home;
        ASSERT_TRUE (GlobalState::getLogFolder().createDirectory());
        // What the process sets up once, for its first instance, is set up before.
        {
            CorvelPluginProcessor first;
            first.prepareToPlay (48000.0, 512);
            first.getNonAraGlobalState()->waitForStartupReport();
            first.releaseResources();
        }
        ASSERT_TRUE (logWorkDone());
        auto instance = throughPrepareToPlay ? std::make_unique<CorvelPluginProcessor>() : nullptr;
        std::unique_ptr<GlobalState> made;
        GlobalState* state = nullptr;

        auto disk = std::make_shared<testsupport::ScopedHeldFileOpens> (
            GlobalState::getLogFolder().getFullPathName().toStdString() + "/", testsupport::HeldOpens::belowOnEveryThread);
        {
            testsupport::GateWatchdog watchdog ([disk] { disk->release(); });
            if (instance != nullptr)
            {
                instance->prepareToPlay (48000.0, 512);
                state = instance->getNonAraGlobalState();
            }
            else
            {
                made = std::make_unique<GlobalState>();
                state = made.get();
            }
            EXPECT_TRUE (watchdog.returned()) << "making the state waited for the log's disk";
        }
        ASSERT_NE (state, nullptr);
        {
            testsupport::GateWatchdog watchdog ([disk] { disk->release(); });
            ASSERT_TRUE (testsupport::waitForJobsHandedOver (systeminfo::stoppedwork::post));
            EXPECT_TRUE (watchdog.returned()) << "the start-up report waited for the log's disk";
        }
        EXPECT_TRUE (disk->waitUntilHeld()) << "the log's file was never made"; // made on the log's own thread, in its time

        disk->release();
        state->waitForStartupReport();
        ASSERT_TRUE (testsupport::logLinesWritten());
        const auto text = state->getFileLogger()->getLogFile().loadFileAsString();
        EXPECT_TRUE (text.contains (GlobalState::welcomeMessage()));
        EXPECT_LT (text.indexOf (GlobalState::welcomeMessage()), text.indexOf ("Host DAW: "));
        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
        made.reset();
        ASSERT_TRUE (logWorkDone());
    }
}

// Each new state started a thread for its start-up report on the host's thread: that waits for the kernel's memory
// map, which busy threads of lower priority hold for a fifth of a second at times.
TEST (GlobalState, ANewStateStartsNoThreadAndWritesItsReportOnTheThreadForStoppedWork)
{
    testsupport::ScopedConfigHome home;
    // What the process sets up once, for its first state (the desktop, the runtime), is set up before.
    std::make_unique<GlobalState>()->waitForStartupReport();
    ASSERT_TRUE (stoppedWorkDone());
    const auto held = testsupport::holdJobThread (systeminfo::stoppedwork::post);
    ASSERT_NE (held, nullptr);

    std::unique_ptr<GlobalState> state;
    juce::String started;
    {
        testsupport::GateWatchdog watchdog ([held] { held->release(); });
        const auto before = testsupport::processThreadIds();
        state = std::make_unique<GlobalState>();
        started = testsupport::threadsStartedSince (before);
        EXPECT_TRUE (watchdog.returned()) << "making the state waited for the thread for stopped work";
    }
    EXPECT_TRUE (started.isEmpty()) << "making the state started " << started;
    EXPECT_FALSE (state->getFileLogger()->getLogFile().loadFileAsString().contains ("Host DAW: "))
        << "the report was written while the thread for stopped work was held";

    held->release();
    state->waitForStartupReport();
    EXPECT_TRUE (state->getFileLogger()->getLogFile().loadFileAsString().contains ("Host DAW: "));
    state.reset();
    ASSERT_TRUE (stoppedWorkDone());
}

// Closing one of many instances used to delete the log files of older instances that were still running.
TEST (GlobalState, PruningKeepsTheLogFilesOfLiveStates)
{
    testsupport::ScopedConfigHome home;
    const auto folder = GlobalState::getLogFolder();

    // The lines logged as the state is made (the runtime's absence here) are written by the log's thread, later on a
    // busy machine, and may land after the report: the file is aged only once they have.
    GlobalState live;
    live.waitForStartupReport();
    ASSERT_TRUE (testsupport::logLinesWritten());
    const auto liveFile = live.getFileLogger()->getLogFile();
    const auto now = juce::Time::getCurrentTime();
    liveFile.setLastModificationTime (now - juce::RelativeTime::days (2));

    for (int i = 0; i < 12; ++i)
    {
        auto f = folder.getChildFile ("Corvel_newer" + juce::String (i).paddedLeft ('0', 2) + ".txt");
        f.replaceWithText ("newer");
        f.setLastModificationTime (now - juce::RelativeTime::hours (24 - i));
    }

    GlobalState::pruneLogFolder (folder, GlobalState::logFilesKept);

    EXPECT_TRUE (liveFile.existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("Corvel_newer00.txt").exists());
    EXPECT_FALSE (folder.getChildFile ("Corvel_newer01.txt").exists());
    EXPECT_TRUE (folder.getChildFile ("Corvel_newer02.txt").exists());
}

TEST (GlobalState, FewLogFilesAreAllKept)
{
    testsupport::ScopedConfigHome home;
    {
        GlobalState a;
    }
    {
        GlobalState b;
    }
    ASSERT_TRUE (logWorkDone());
    EXPECT_EQ (logFiles().size(), 2);
}

TEST (GlobalState, NewEditorIsActiveAndClosingTheActiveOneActivatesTheEarliest)
{
    testsupport::ScopedConfigHome home;
    GlobalState state;
    DummyProcessor p;
    TestEditor e1 (&p), e2 (&p), e3 (&p);

    state.registerEditor (&e1);
    EXPECT_EQ (state.getActiveEditor(), &e1);
    state.registerEditor (&e2);
    state.registerEditor (&e3);
    EXPECT_EQ (state.getActiveEditor(), &e3);

    state.unregisterEditor (&e2);
    EXPECT_EQ (state.getActiveEditor(), &e3) << "closing a non-active editor changed the active one";

    state.unregisterEditor (&e3);
    EXPECT_EQ (state.getActiveEditor(), &e1);
    EXPECT_EQ (state.editors, (std::vector<juce::AudioProcessorEditor*> { &e1 }));
    state.unregisterEditor (&e1);
    EXPECT_EQ (state.getActiveEditor(), nullptr);
}

TEST (GlobalState, DestroyingAStateDismissesOnlyItsOwnModalComponents)
{
    testsupport::ScopedConfigHome home;
    DummyProcessor p;
    TestEditor mine (&p);
    juce::Component insideMine, foreign;
    mine.addAndMakeVisible (insideMine);
    foreign.setVisible (true);
    mine.setVisible (true);

    auto state = std::make_unique<GlobalState>();
    state->registerEditor (&mine);

    foreign.enterModalState (false);
    insideMine.enterModalState (false);
    ASSERT_TRUE (foreign.isCurrentlyModal (false));

    state.reset();

    EXPECT_FALSE (insideMine.isCurrentlyModal (false));
    EXPECT_TRUE (foreign.isCurrentlyModal (false)) << "another instance's dialog was dismissed";
    foreign.exitModalState (0);
    testsupport::dispatchPendingMessages();
}

TEST (GlobalState, NewTracksTakeTheStoredAlgorithmWithDrumsReadAsGeneral)
{
    testsupport::ScopedConfigHome home;
    struct Case { const char* stored; const char* expected; };
    const Case cases[] { { "drums", "general" }, { "piano", "piano" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        {
            AppSettings settings;
            settings.SetAlgoName (c.stored);
        }
        GlobalState state;
        state.pitchModel.AddGroup ("Track", "Track", juce::Colours::red);
        const auto index = state.pitchModel.IndexOfGroup ("Track");
        ASSERT_GE (index, 0);
        EXPECT_EQ (state.pitchModel.GetGroupString (index, IDs::PitchAlgoName), c.expected);
    }
}
