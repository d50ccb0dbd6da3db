/*
 * Tests that several processes can share one preset folder. The helper program named by
 * DRUM_PRESET_WRITER is started as a child process to edit presets, and it is either left to
 * finish or killed partway. Afterwards expectReadableFolder loads the folder with a new store and
 * hands its state back for closer checks.
 */
#include "DrumMidiTestSupport.h"

#include <set>

using namespace DrumMidi;
using drumtest::TempFolder;

namespace
{
// Returns null when the program cannot be started, so callers must check before using it. The
// flags of 0 mean that the child's output is not captured, since nothing here reads it.
std::unique_ptr<juce::ChildProcess> startWriter (const juce::StringArray& args)
{
    auto child = std::make_unique<juce::ChildProcess>();
    juce::StringArray command { DRUM_PRESET_WRITER };
    command.addArray (args);
    return child->start (command, 0) ? std::move (child) : nullptr;
}

/** Loads the folder and checks every file is a whole, valid preset with a unique id. */
void expectReadableFolder (const TempFolder& folder, MappingStore::State& state)
{
    MappingStore store (folder.get());
    EXPECT_TRUE (store.getLoadMessage().isEmpty()) << store.getLoadMessage();
    state = store.getState();

    std::set<std::string> ids;
    for (const auto& p : state.userPresets)
        EXPECT_TRUE (ids.insert (p.id).second) << p.id;

    // A file that the load left out would make the two counts differ.
    EXPECT_EQ (folder.get().findChildFiles (juce::File::findFiles, false, "*.json").size(), (int) state.userPresets.size());
}
} // namespace

TEST (MappingProcesses, TwoProcessesSavingAtOnceLoseNoPreset)
{
    TempFolder folder;
    constexpr int rounds = 60;
    auto shared = drumtest::userPreset ("user.shared", "Shared");
    // These two notes serve as counters, one for each writer, so they have to start at zero.
    shared.notes[7] = shared.notes[8] = 0;
    drumtest::writePresetFile (folder.file ("Shared.json"), shared);
    auto a = startWriter ({ folder.get().getFullPathName(), "edit", "First", juce::String (rounds) });
    auto b = startWriter ({ folder.get().getFullPathName(), "edit", "Second", juce::String (rounds) });
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);

    EXPECT_TRUE (a->waitForProcessToFinish (120000));
    EXPECT_TRUE (b->waitForProcessToFinish (120000));
    EXPECT_EQ (a->getExitCode(), 0u);
    EXPECT_EQ (b->getExitCode(), 0u);

    MappingStore::State state;
    expectReadableFolder (folder, state);
    // The shared preset plus five created by each of the two processes.
    ASSERT_EQ (state.userPresets.size(), 11u);

    // Every increment of the preset both processes change is there: no save overwrote the other's.
    const auto both = state.FindMapping ("user.shared");
    ASSERT_TRUE (both.has_value());
    EXPECT_EQ (both->notes[7], rounds);
    EXPECT_EQ (both->notes[8], rounds);
    // Both writers raise the same revision: 1 + 2 * 60 = 121.
    EXPECT_EQ (both->revision, 1 + 2 * rounds);

    for (const auto& p : state.userPresets)
    {
        if (p.id == "user.shared")
            continue;

        SCOPED_TRACE (p.name);
        // Each preset was created once and then saved in place every fifth round.
        EXPECT_EQ (p.revision, rounds / 5);
        // With 60 rounds, a preset whose name ends in 3 must hold 60 - 5 + 3 = 58.
        EXPECT_EQ (p.notes[0], rounds - 5 + juce::String (p.name).getTrailingIntValue());
    }
}

TEST (MappingProcesses, AProcessKilledDuringACommitLeavesTheOldOrTheNewPreset)
{
    TempFolder folder;
    drumtest::writePresetFile (folder.file ("Alpha.json"), drumtest::userPreset ("user.flip", "Alpha"));
    // The fixed seed repeats the same delays on every run. They range from 20 to 79 ms, so the
    // kills fall at different points of the writer's work.
    juce::Random random (1234);

    // All attempts use the same folder, so each writer starts from whatever the previous kill left
    // behind.
    for (int attempt = 0; attempt < 12; ++attempt)
    {
        SCOPED_TRACE (attempt);
        auto child = startWriter ({ folder.get().getFullPathName(), "flip", "user.flip" });
        ASSERT_NE (child, nullptr);
        juce::Thread::sleep (20 + random.nextInt (60));
        ASSERT_TRUE (child->kill());
        child->waitForProcessToFinish (5000);

        MappingStore::State state;
        expectReadableFolder (folder, state);
        ASSERT_EQ (state.userPresets.size(), 1u);
        EXPECT_EQ (state.userPresets[0].id, "user.flip");
    }
}

TEST (MappingProcesses, TheNextSaveRemovesTemporaryFilesOfAKilledWriter)
{
    TempFolder folder;
    // MakeTempSibling supplies a name of the store's own pattern, so this file looks like one left
    // by an interrupted save. The second file has a similar name that does not fit the pattern,
    // and the cleanup must leave it alone.
    const auto stale = MakeTempSibling (folder.file ("Alpha.json"));
    ASSERT_TRUE (stale.replaceWithText ("{ half a preset"));
    const auto foreign = folder.file (".drum-midi-notours.tmp");
    ASSERT_TRUE (foreign.replaceWithText ("kept"));

    MappingStore store (folder.get());
    auto fresh = BuiltInPresets().front();
    fresh.name = "Beta";
    std::string id;
    const auto saved = store.SaveUserPreset (fresh, id, nullptr, nullptr, false);
    ASSERT_TRUE (saved.wasOk()) << saved.getErrorMessage();

    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (foreign.existsAsFile());
    MappingStore::State state;
    expectReadableFolder (folder, state);
    EXPECT_EQ (state.userPresets.size(), 1u);
}
