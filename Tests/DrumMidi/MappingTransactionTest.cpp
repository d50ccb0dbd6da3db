/*
 * Checks that MappingStore::ModifyUserPresets changes a preset folder completely or not at all. A
 * callback edits a State, and the store turns the difference into staged writes, renames, moves
 * and deletions on a PresetFileSystem; FailingFileSystem stands in for it to count these calls and
 * break a chosen one. Tests compare folder snapshots from before and after the call, or open a
 * second store on the same folder to see what reached the disk. The remaining cases cover name and
 * file collisions, a confirmed overwrite and a folder lock held by another thread.
 */
#include "DrumMidiTestSupport.h"

#include "DrumMidi/FolderLock.h"

using namespace DrumMidi;
using drumtest::TempFolder;
using drumtest::userPreset;

namespace
{
/** Fails the n-th file operation (counting from 0) and counts them all. */
struct FailingFileSystem : PresetFileSystem
{
    // With -1 nothing fails, because calls starts at 0 and only grows.
    int failAt = -1;
    int calls = 0;

    // Compares the index first and counts afterwards. With failAt = 2, calls 0 and 1 pass, call 2
    // is refused and call 3 passes again, so the store's undo steps after a failure still work.
    bool next() { return calls++ != failAt; }
    // next() stands first in each override, so a refused call is counted but never reaches the
    // disk.
    bool writeText (const juce::File& f, const juce::String& t) override { return next() && PresetFileSystem::writeText (f, t); }
    bool replace (const juce::File& a, const juce::File& b) override { return next() && PresetFileSystem::replace (a, b); }
    bool renameNoReplace (const juce::File& a, const juce::File& b) override { return next() && PresetFileSystem::renameNoReplace (a, b); }
    bool remove (const juce::File& f) override { return next() && PresetFileSystem::remove (f); }
};

// One file for each change that changeEverything makes to an existing preset, plus Same.json,
// which it leaves alone.
void writeStartingFolder (const TempFolder& folder)
{
    drumtest::writePresetFile (folder.file ("Rock.json"), userPreset ("user.rock", "Rock"));
    drumtest::writePresetFile (folder.file ("Pop.json"), userPreset ("user.pop", "Pop"));
    drumtest::writePresetFile (folder.file ("Old.json"), userPreset ("user.old", "Old"));
    drumtest::writePresetFile (folder.file ("Same.json"), userPreset ("user.same", "Same"));
}

/** Renames and edits one preset, edits another, adds one and deletes one. */
juce::Result changeEverything (MappingStore::State& s)
{
    // The pointer is used up before the push_back below, which can reallocate userPresets.
    auto* rock = s.FindUserPreset ("user.rock");
    rock->name = "Jazz";
    // The callback raises the revision itself; the first test reads 2 back from disk.
    rock->revision += 1;
    s.FindUserPreset ("user.pop")->notes[0] = 35;
    s.userPresets.push_back (userPreset ("user.new", "New"));
    s.userPresets.erase (std::find_if (s.userPresets.begin(), s.userPresets.end(),
                                       [] (const Mapping& m) { return m.id == "user.old"; }));
    // Deleting takes two steps: the preset leaves userPresets and its id leaves files.
    s.files.erase ("user.old");
    return juce::Result::ok();
}
} // namespace

TEST (MappingTransaction, AChangeWritesRenamesAddsAndDeletesOnlyTheFilesItTouches)
{
    TempFolder folder;
    writeStartingFolder (folder);
    // A rewrite with identical text would pass a content check, so the modification time is
    // compared as well.
    const auto sameBefore = folder.file ("Same.json").getLastModificationTime();
    auto fs = std::make_shared<FailingFileSystem>();
    MappingStore store (folder.get(), fs);

    ASSERT_TRUE (store.ModifyUserPresets (changeEverything, nullptr).wasOk());

    const auto files = folder.snapshot();
    std::vector<std::string> names;
    for (const auto& [name, text] : files)
        names.push_back (name);

    EXPECT_EQ (names, (std::vector<std::string> { "Jazz.json", "New.json", "Pop.json", "Same.json" }));
    EXPECT_EQ (folder.file ("Same.json").getLastModificationTime(), sameBefore);
    // This total is also the loop bound of the next test; a change in the number of steps has to
    // be made in both.
    EXPECT_EQ (fs->calls, 3 + 1 + 3 + 1); // three staged writes, one rename, three moves, one deletion

    // A second store knows only what is on disk, so these checks don't depend on the first store's
    // memory.
    MappingStore reread (folder.get());
    EXPECT_EQ (reread.getState().FindMapping ("user.rock")->name, "Jazz");
    EXPECT_EQ (reread.getState().FindMapping ("user.rock")->revision, 2);
    EXPECT_EQ (reread.getState().FindMapping ("user.pop")->notes[0], 35);
    EXPECT_EQ (store.getState().FileOf ("user.rock"), folder.file ("Jazz.json"));
    EXPECT_EQ (store.getState().FileOf ("user.old"), juce::File());
}

TEST (MappingTransaction, AFailureAtAnyStepLeavesTheFolderAndTheStoreAsTheyWere)
{
    // Covers each of the eight operations counted in the test above, with a fresh folder for each
    // round.
    for (int failAt = 0; failAt < 8; ++failAt)
    {
        SCOPED_TRACE (failAt);
        TempFolder folder;
        writeStartingFolder (folder);
        const auto before = folder.snapshot();
        auto fs = std::make_shared<FailingFileSystem>();
        MappingStore store (folder.get(), fs);
        const auto stateBefore = juce::JSON::toString (UserPresetsToVar (store.getState()), true);
        // Set after the store has loaded. Loading makes no counted calls, as the total of 8 above
        // shows, so index 0 is the first staged write.
        fs->failAt = failAt;

        const auto result = store.ModifyUserPresets (changeEverything, nullptr);

        EXPECT_TRUE (result.failed());
        // Indices 0 to 2 are the staged writes; from 3 on the store is already moving files, and
        // the message changes.
        const auto expectedStart = failAt < 3 ? "Cannot write mapping file: " : "Cannot save mapping file: ";
        EXPECT_TRUE (result.getErrorMessage().startsWith (expectedStart)) << result.getErrorMessage();
        // For the later indices this means that finished renames and moves were taken back.
        EXPECT_EQ (folder.snapshot(), before);
        EXPECT_EQ (juce::JSON::toString (UserPresetsToVar (store.getState()), true), stateBefore);
    }
}

TEST (MappingTransaction, ChangingOnlyTheLetterCaseOfANameRenamesTheFile)
{
    TempFolder folder;
    drumtest::writePresetFile (folder.file ("Rock.json"), userPreset ("user.rock", "Rock"));
    MappingStore store (folder.get());

    // Rock and rock belong to the same preset, so the uniqueness check, which ignores case, must
    // not count it as a clash with itself.
    ASSERT_TRUE (store.ModifyUserPresets ([] (MappingStore::State& s)
                                          {
                                              s.FindUserPreset ("user.rock")->name = "rock";
                                              return juce::Result::ok();
                                          }, nullptr).wasOk());

    // Needs a file system that tells Rock.json from rock.json; where both name one file, this
    // check could not hold.
    EXPECT_FALSE (folder.file ("Rock.json").exists());
    EXPECT_TRUE (folder.file ("rock.json").existsAsFile());
    EXPECT_EQ (folder.snapshot().size(), 1u);
}

TEST (MappingTransaction, ARenameNeverReplacesAnExistingFile)
{
    TempFolder folder;
    folder.file ("a").replaceWithText ("A");
    folder.file ("b").replaceWithText ("B");
    PresetFileSystem fs;

    // The refusal must leave both files with their own text, not just return false.
    EXPECT_FALSE (fs.renameNoReplace (folder.file ("a"), folder.file ("b")));
    EXPECT_EQ (folder.file ("a").loadFileAsString(), "A");
    EXPECT_EQ (folder.file ("b").loadFileAsString(), "B");

    EXPECT_TRUE (fs.renameNoReplace (folder.file ("a"), folder.file ("c")));
    EXPECT_FALSE (folder.file ("a").exists());
    EXPECT_EQ (folder.file ("c").loadFileAsString(), "A");
}

TEST (MappingTransaction, RefusedChangesWriteNothing)
{
    struct Case
    {
        const char* what;
        std::function<juce::Result (MappingStore::State&)> change;
        juce::String message;
    };

    // Names are compared without case, so "general midi" clashes with a built-in and "AB" with
    // "ab". Filenames are a separate check: "a/b" is a unique name, but it loses its slash and
    // lands on the existing ab.json.
    const Case cases[] = {
        { "the change fails", [] (MappingStore::State&) { return juce::Result::fail ("no"); }, "no" },
        { "a built-in's name in another case",
          [] (MappingStore::State& s) { s.FindUserPreset ("user.rock")->name = "general midi"; return juce::Result::ok(); },
          "Mapping names must be unique: general midi" },
        { "another preset's name",
          [] (MappingStore::State& s) { s.FindUserPreset ("user.rock")->name = "AB"; return juce::Result::ok(); },
          "Mapping names must be unique: AB" },
        { "an invalid preset",
          [] (MappingStore::State& s) { s.FindUserPreset ("user.rock")->notes[3] = 200; return juce::Result::ok(); },
          "MIDI notes must be integers from 0 to 127." },
        { "a name that only differs in removed characters",
          [] (MappingStore::State& s) { s.FindUserPreset ("user.rock")->name = "a/b"; return juce::Result::ok(); },
          "A mapping file already exists: ab.json. Confirm overwrite before saving." },
        { "two new presets with one file",
          [] (MappingStore::State& s)
          {
              // Neither file exists yet; the clash is between the two new presets, since "x:y"
              // also becomes xy.json.
              s.userPresets.push_back (userPreset ("user.n1", "x:y"));
              s.userPresets.push_back (userPreset ("user.n2", "xy"));
              return juce::Result::ok();
          },
          "Mapping filenames must be unique: xy.json" },
        { "a folder where the file goes",
          [] (MappingStore::State& s) { s.userPresets.push_back (userPreset ("user.n", "Dir")); return juce::Result::ok(); },
          "A folder already exists at Dir.json" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder folder;
        drumtest::writePresetFile (folder.file ("Rock.json"), userPreset ("user.rock", "Rock"));
        drumtest::writePresetFile (folder.file ("ab.json"), userPreset ("user.ab", "ab"));
        folder.file ("Dir.json").createDirectory();
        const auto before = folder.snapshot();
        MappingStore store (folder.get());

        // An accepted change has an empty error message and would fail here too, as each expected
        // message has text.
        EXPECT_EQ (store.ModifyUserPresets (c.change, nullptr).getErrorMessage(), c.message);
        EXPECT_EQ (folder.snapshot(), before);
    }
}

TEST (MappingTransaction, AConfirmedOverwriteNeedsTheFileTextAsItIsNow)
{
    TempFolder folder;
    drumtest::writePresetFile (folder.file ("Rock.json"), userPreset ("user.rock", "Rock"));
    // Not a preset, so the store has no id for it, yet it still occupies the filename that "a/b"
    // needs.
    folder.file ("ab.json").replaceWithText ("foreign");
    MappingStore store (folder.get());
    const auto rename = [] (MappingStore::State& s) { s.FindUserPreset ("user.rock")->name = "a/b"; return juce::Result::ok(); };

    // A confirmation names the file and the text that was agreed to be lost. Here the text no
    // longer matches, so the answer is the same as without any confirmation.
    const MappingStore::SaveConflict stale { folder.file ("ab.json"), "older text" };
    EXPECT_EQ (store.ModifyUserPresets (rename, &stale).getErrorMessage(),
               "A mapping file already exists: ab.json. Confirm overwrite before saving.");

    const MappingStore::SaveConflict current { folder.file ("ab.json"), "foreign" };
    ASSERT_TRUE (store.ModifyUserPresets (rename, &current).wasOk());
    EXPECT_FALSE (folder.file ("Rock.json").exists());
    // Only the filename loses the slash; the name inside the file keeps it.
    EXPECT_EQ (MappingStore (folder.get()).getState().FindMapping ("user.rock")->name, "a/b");
}

TEST (MappingTransaction, WithTheLockHeldElsewhereNothingIsWritten)
{
    TempFolder folder;
    MappingStore store (folder.get());
    juce::WaitableEvent ready, release;
    std::thread holder ([&]
                        {
                            // The lock is taken on a second thread and held until release is
                            // signalled, so the store meets it while it is in use.
                            FolderLock lock (folder.get());
                            lock.enter (1000);
                            ready.signal();
                            release.wait (-1);
                            lock.exit();
                        });
    // Without this wait the store could get to the folder before the holder does.
    ready.wait (2000);

    const auto result = store.ModifyUserPresets ([] (MappingStore::State& s)
                                                 {
                                                     s.userPresets.push_back (userPreset ("user.n", "N"));
                                                     return juce::Result::ok();
                                                 }, nullptr);
    // Comes before the checks, because the holder waits without a time limit and join() would
    // otherwise never return.
    release.signal();
    holder.join();

    EXPECT_EQ (result.getErrorMessage(), "Drum mapping folder is busy; no changes saved.");
    EXPECT_TRUE (folder.snapshot().empty());
}
