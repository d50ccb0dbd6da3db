/*
 * Drives the saving and importing side of MappingStore against real temporary folders. Most tests
 * seed a folder with preset files, build a store on it, call SaveUserPreset or ImportUserPresets,
 * and compare the resulting ids, names, revisions and file names. Where the disk matters, a second
 * store is built on the same folder, because it can know only what was written. Refusals are
 * checked by their message, and often by the folder or the output ids staying as they were. Saves
 * depend on order: an edit is judged against the baseline it was loaded from, and an overwrite
 * against the file text that was confirmed.
 */
#include "DrumMidiTestSupport.h"
#include "DrumMidi/MappingForExport.h"
#include "DrumMidi/PresetFileSystem.h"
#include "Support/AllocationCounter.h"

#include <map>
#include <set>

using namespace DrumMidi;
using drumtest::TempFolder;
using drumtest::userPreset;

namespace
{
// Wraps the presets in the envelope that the importer reads, an object with schemaVersion 1 and a
// presets array. Nothing is validated on the way, so BadImportsStoreNothing can use it to build
// text with a note of 300 or a built-in id.
juce::String importText (const std::vector<Mapping>& presets)
{
    juce::Array<juce::var> list;
    for (const auto& p : presets)
        list.add (MappingToVar (p));

    // No delete is needed: DynamicObject is reference counted, and the var built in the return
    // statement holds the reference that frees it.
    auto* o = new juce::DynamicObject();
    o->setProperty ("schemaVersion", 1);
    o->setProperty ("presets", list);
    return juce::JSON::toString (juce::var (o));
}

// The count is in characters, not bytes: a two-byte character repeated 124 times gives a string of
// 248 bytes.
std::string repeated (const char* utf8, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += utf8;
    return s;
}

// Decodes explicitly as UTF-8, since the names in these tests hold multi-byte characters. The
// length passed is the byte count of the std::string, as fromUTF8 expects.
juce::String text (const std::string& utf8) { return juce::String::fromUTF8 (utf8.data(), (int) utf8.size()); }
} // namespace

// The edited preset still carries the built-in's id, yet the save must not treat it as an edit in
// place. It gets a fresh id, starts at revision 1 and records the built-in's id as its source.
TEST (MappingEdits, SavingABuiltInMakesANewPresetThatRemembersItsSource)
{
    TempFolder folder;
    MappingStore store (folder.get());
    auto edited = BuiltInPresets().front();
    // The outer spaces must disappear from both the stored name and the file name, while the space
    // inside stays: the result is "My Kit" in "My Kit.json".
    edited.name = "  My Kit ";
    edited.notes[0] = 35;
    std::string savedId;

    ASSERT_TRUE (store.SaveUserPreset (edited, savedId, &BuiltInPresets().front(), nullptr, false).wasOk());

    // A second store has no memory of the save, so the values checked below come from the file.
    MappingStore reread (folder.get());
    const auto saved = reread.getState().FindMapping (savedId);
    ASSERT_TRUE (saved.has_value());
    EXPECT_EQ (saved->name, "My Kit");
    EXPECT_EQ (saved->revision, 1);
    EXPECT_EQ (saved->sourcePresetId, generalMidiId);
    EXPECT_EQ (saved->notes[0], 35);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the id begins with "user.".
    EXPECT_EQ (savedId.rfind ("user.", 0), 0u);
    EXPECT_EQ (store.getState().FileOf (savedId), folder.file ("My Kit.json"));
}

// The third argument is the preset as the editor loaded it. The save goes through only while that
// baseline still matches the stored preset, and each accepted save adds one to the revision, here
// 1 to 2 to 3.
TEST (MappingEdits, SavingInPlaceRaisesTheRevisionAndAStaleEditorIsRefused)
{
    TempFolder folder;
    drumtest::writePresetFile (folder.file ("Rock.json"), userPreset ("user.rock", "Rock"));
    MappingStore store (folder.get());
    const auto loaded = *store.getState().FindMapping ("user.rock");
    std::string savedId;

    auto first = loaded;
    first.notes[1] = 40;
    ASSERT_TRUE (store.SaveUserPreset (first, savedId, &loaded, nullptr, false).wasOk());
    EXPECT_EQ (savedId, "user.rock");
    EXPECT_EQ (store.getState().FindMapping ("user.rock")->revision, 2);

    // This save starts from the current preset and edits nothing, and it still raises the revision
    // from 2 to 3. The baseline is therefore outdated by any save, not just by one that alters
    // notes.
    auto second = *store.getState().FindMapping ("user.rock");
    const auto baseline = second;
    ASSERT_TRUE (store.SaveUserPreset (second, savedId, &baseline, nullptr, false).wasOk());
    EXPECT_EQ (store.getState().FindMapping ("user.rock")->revision, 3);

    // The loaded copy is the baseline that the first save accepted. The store has since moved on
    // to revision 3, so the same baseline is now refused instead of undoing the later saves.
    auto stale = loaded;
    stale.notes[2] = 44;
    EXPECT_EQ (store.SaveUserPreset (stale, savedId, &loaded, nullptr, false).getErrorMessage(),
               "This preset changed elsewhere. Revert to load it before saving.");

    // The file goes away without the store being told. getState still returns the preset from the
    // last read, which is why the lookup below can be dereferenced, and it is the save itself that
    // finds the source missing.
    folder.file ("Rock.json").deleteFile();
    auto gone = *store.getState().FindMapping ("user.rock");
    EXPECT_EQ (store.SaveUserPreset (gone, savedId, nullptr, nullptr, false).getErrorMessage(),
               "The source preset is unavailable. Revert before saving.");
}

// The last argument asks for a copy instead of an edit in place. Names clash regardless of case,
// so "JAZZ" meets Jazz.json. Overwriting takes two steps: FindExistingFile returns the file and
// its text, and handing that pair back to SaveUserPreset is the confirmation.
TEST (MappingEdits, ACopyUnderAnExistingNameNeedsTheCurrentConfirmation)
{
    TempFolder folder;
    drumtest::writePresetFile (folder.file ("Rock.json"), userPreset ("user.rock", "Rock"));
    drumtest::writePresetFile (folder.file ("Jazz.json"), userPreset ("user.jazz", "Jazz"));
    MappingStore store (folder.get());
    auto copy = *store.getState().FindMapping ("user.rock");
    copy.name = "JAZZ";
    copy.notes[0] = 30;
    // A marker value: if the refused save wrote to its output id, the check after it would see the
    // change.
    std::string savedId = "untouched";

    EXPECT_EQ (store.SaveUserPreset (copy, savedId, nullptr, nullptr, true).getErrorMessage(),
               "A mapping already exists: Jazz.json. Confirm overwrite before saving.");
    EXPECT_EQ (savedId, "untouched");

    store.Reload();
    const auto conflict = store.FindExistingFile (store.getState(), copy, true);
    ASSERT_TRUE (conflict.has_value());
    EXPECT_EQ (conflict->file, folder.file ("Jazz.json"));

    // A confirmation holds for the exact text that was seen. One extra space stands for a file
    // that changed after the user agreed, and it is enough to have the overwrite refused.
    const MappingStore::SaveConflict outdated { conflict->file, conflict->text + " " };
    EXPECT_EQ (store.SaveUserPreset (copy, savedId, nullptr, &outdated, true).getErrorMessage(),
               "The destination mapping changed. Save again to confirm the current file.");

    // The overwritten preset keeps the destination's identity: the id stays "user.jazz" and its
    // revision goes from 1 to 2. The notes come from the copy, and sourcePresetId names the preset
    // that was copied.
    ASSERT_TRUE (store.SaveUserPreset (copy, savedId, nullptr, &*conflict, true).wasOk());
    EXPECT_EQ (savedId, "user.jazz");
    MappingStore reread (folder.get());
    const auto jazz = reread.getState().FindMapping ("user.jazz");
    ASSERT_TRUE (jazz.has_value());
    EXPECT_EQ (jazz->notes[0], 30);
    EXPECT_EQ (jazz->revision, 2);
    EXPECT_EQ (jazz->sourcePresetId, "user.rock");

    // Both spellings are deleted so that the destination is gone whichever of them the overwrite
    // left on disk. The confirmation then refers to a file that no longer exists, and the save is
    // refused instead of creating it again.
    folder.file ("JAZZ.json").deleteFile();
    folder.file ("Jazz.json").deleteFile();
    EXPECT_EQ (store.SaveUserPreset (copy, savedId, nullptr, &*conflict, true).getErrorMessage(),
               "The destination mapping changed. Save again before overwriting.");
}

// ImportAsCopy never reuses the id of the existing preset. When the name is taken it tries numbers
// from 2 upwards, so importing the text of "Kit" twice beside the original gives "Kit (2)" and
// then "Kit (3)".
TEST (MappingEdits, ImportingAsCopyAgainGivesNumberedNames)
{
    TempFolder folder;
    drumtest::writePresetFile (folder.file ("Kit.json"), userPreset ("user.kit", "Kit"));
    MappingStore store (folder.get());
    // The text of a single preset file is accepted by the importer as it stands, without the
    // presets array that importText adds.
    const auto text = folder.file ("Kit.json").loadFileAsString();
    std::vector<std::string> ids;

    ASSERT_TRUE (store.ImportUserPresets (text, MappingStore::ImportConflict::ImportAsCopy, ids).wasOk());
    ASSERT_EQ (ids.size(), 1u);
    EXPECT_NE (ids[0], "user.kit");
    EXPECT_EQ (store.getState().FindMapping (ids[0])->name, "Kit (2)");
    EXPECT_EQ (store.getState().FindMapping (ids[0])->revision, 1);

    // The same vector is passed again. That ids[0] now leads to "Kit (3)" shows that a successful
    // import replaces the list instead of appending to it.
    ASSERT_TRUE (store.ImportUserPresets (text, MappingStore::ImportConflict::ImportAsCopy, ids).wasOk());
    EXPECT_EQ (store.getState().FindMapping (ids[0])->name, "Kit (3)");

    // Names also clash inside one import, again regardless of case. The first preset keeps "Twin",
    // and the second gets the number but keeps its own spelling. The ids come back in the order of
    // the presets in the text, so ids[1] is the second one.
    ASSERT_TRUE (store.ImportUserPresets (importText ({ userPreset ("user.a", "Twin"), userPreset ("user.b", "twin") }),
                                          MappingStore::ImportConflict::ImportAsCopy, ids).wasOk());
    EXPECT_EQ (store.getState().FindMapping (ids[1])->name, "twin (2)");
}

TEST (MappingEdits, ALongCopyNameIsShortenedBeforeTheSuffix)
{
    TempFolder folder;
    // A name of 128 characters leaves no room for a suffix. The four characters of " (2)" have to
    // be taken from the name, which leaves 124 letters and a total of 128 again.
    const std::string longName (128, 'k');
    drumtest::writePresetFile (folder.file (juce::String (longName) + ".json"), userPreset ("user.k", longName));
    MappingStore store (folder.get());
    std::vector<std::string> ids;

    ASSERT_TRUE (store.ImportUserPresets (importText ({ userPreset ("user.k", longName) }),
                                          MappingStore::ImportConflict::ImportAsCopy, ids).wasOk());
    EXPECT_EQ (store.getState().FindMapping (ids[0])->name, std::string (124, 'k') + " (2)");
}

TEST (MappingEdits, ImportModesRejectOrReplaceAnExistingId)
{
    TempFolder folder;
    drumtest::writePresetFile (folder.file ("Kit.json"), userPreset ("user.kit", "Kit"));
    MappingStore store (folder.get());
    // The third argument of userPreset sets notes[0]. The value 20 marks the imported version, so
    // the last check can tell it from the preset that was on disk.
    const auto text = importText ({ userPreset ("user.kit", "Kit", 20) });
    std::vector<std::string> ids;

    EXPECT_EQ (store.ImportUserPresets (text, MappingStore::ImportConflict::Reject, ids).getErrorMessage(),
               "Mapping ID already exists: user.kit");

    // Replace keeps the id and counts as a change to the existing preset, so the revision goes
    // from 1 to 2.
    ASSERT_TRUE (store.ImportUserPresets (text, MappingStore::ImportConflict::Replace, ids).wasOk());
    EXPECT_EQ (store.getState().FindMapping ("user.kit")->revision, 2);
    EXPECT_EQ (store.getState().FindMapping ("user.kit")->notes[0], 20);
}

// An import is all or nothing. In the note cases the first preset is valid and only the second is
// bad, so a store that wrote presets as it went would leave a file for the first one.
TEST (MappingEdits, BadImportsStoreNothing)
{
    auto badNote = userPreset ("user.b", "B");
    // Index 4 is the drum that the message calls low_tom. The 300 also serves as a text marker:
    // the cases below replace it with 128 and -1 to test just outside both ends of the MIDI range
    // 0 to 127, so it must not occur elsewhere in the text.
    badNote.notes[4] = 300;
    auto withNote = importText ({ userPreset ("user.a", "A"), badNote });

    struct Case
    {
        const char* what;
        juce::String text;
        // When this is empty, any non-empty error will do.
        juce::String message;
    };

    // The two limits are tested one step past their ends, with 257 presets where 256 are allowed
    // and with one byte more than maxImportFileBytes. The built-in case runs as ImportAsCopy like
    // the others, so a copy's new id does not excuse a built-in id in the text.
    const Case cases[] = {
        { "not JSON", "{", "" },
        { "wrong schema", "{\"schemaVersion\":2,\"presets\":[]}", "Unsupported mapping import schema." },
        { "empty list", "{\"schemaVersion\":1,\"presets\":[]}", "No mapping presets to import." },
        { "no presets", "{\"schemaVersion\":1}", "No mapping presets to import." },
        { "second preset's note above the range", withNote, "Invalid MIDI note for low_tom" },
        { "second preset's note just above the range", withNote.replace ("300", "128"), "Invalid MIDI note for low_tom" },
        { "second preset's note below the range", withNote.replace ("300", "-1"), "Invalid MIDI note for low_tom" },
        { "built-in id", importText ({ BuiltInPresets()[1] }), "Imports cannot override built-in IDs." },
        { "too many presets",
          importText (std::vector<Mapping> ((size_t) maxImportPresets + 1, userPreset ("user.a", "A"))),
          "Too many mapping presets to import (at most 256)." },
        { "too large", juce::String::repeatedString (" ", (int) maxImportFileBytes + 1), "The import file is too large." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets its own empty folder, so a file left by one case cannot be blamed on the
        // next.
        TempFolder folder;
        MappingStore store (folder.get());
        std::vector<std::string> ids { "untouched" };

        const auto result = store.ImportUserPresets (c.text, MappingStore::ImportConflict::ImportAsCopy, ids);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
        if (c.message.isNotEmpty())
        {
            EXPECT_EQ (result.getErrorMessage(), c.message);
        }

        // The caller's list must survive a failure unchanged, not even cleared.
        EXPECT_EQ (ids, std::vector<std::string> { "untouched" });
        EXPECT_TRUE (folder.snapshot().empty());
    }
}

TEST (MappingEdits, ImportedNamesAreTrimmedAndMadeSafeAsFileNames)
{
    TempFolder folder;
    MappingStore store (folder.get());
    std::vector<std::string> ids;

    // The name and the file name follow different rules. The name loses only its outer spaces and
    // keeps the dots, the slash and the tab. The file name drops those as well, so
    // "../Evil\tKit.." is stored in EvilKit.json directly inside the folder.
    ASSERT_TRUE (store.ImportUserPresets (importText ({ userPreset ("user.a", "  ../Evil\tKit.. ") }),
                                          MappingStore::ImportConflict::ImportAsCopy, ids).wasOk());
    EXPECT_EQ (store.getState().FindMapping (ids[0])->name, "../Evil\tKit..");
    EXPECT_EQ (store.getState().FileOf (ids[0]), folder.file ("EvilKit.json"));
    // A single entry means that the import left nothing else in the folder, such as a temporary
    // file.
    EXPECT_EQ (folder.snapshot().size(), 1u);
}

// Found by fuzzing: an import reported success for a preset that the next read skipped (its file over the
// preset-file cap), and a name starting with "~" could not be written ("Cannot write mapping file: ~.json").
TEST (MappingEdits, AnImportedPresetIsKeptWholeOrRefusedWithAReason)
{
    struct Case
    {
        const char* fixture;
        const char* error;    // empty: imported
        const char* fileName; // of the imported preset
    };
    // The error is matched as a part of the message. Only the first case spells it out in full;
    // the next two leave out the beginning, which quotes the preset's name.
    const Case cases[] {
        { "drum-import-1MB-description-vanishes-on-reload.json",
          "The mapping \"Big\" is too large to keep (a preset file holds at most 64 KB).", "" },
        { "drum-import-200KB-name-quadratic-10s.json", "is too large to keep", "" },
        { "drum-import-720KB-name-escapes-2GB-113s.json", "is too large to keep", "" },
        { "drum-import-preset-named-tilde.json", "", "Drum mapping.json" },
        { "drum-import-preset-named-tilde-root.json", "", "root.json" },
        { "drum-preset-valid-use-after-free-in-the-target.json", "", "Rock.json" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fixture);
        TempFolder folder;
        MappingStore store (folder.get());
        juce::String text;
        const auto fixture = juce::File (CORVEL_SOURCE_DIR).getChildFile ("Tests/Fixtures/DrumPresets").getChildFile (c.fixture);
        // A missing or unreadable fixture has to stop the test here. Otherwise its empty text
        // would fail to import, and that could be mistaken for a refusal.
        ASSERT_TRUE (readBoundedText (fixture, maxImportFileBytes, text).wasOk());

        std::vector<std::string> ids;
        const auto result = store.ImportUserPresets (text, MappingStore::ImportConflict::ImportAsCopy, ids);
        // Built after the import, so it holds what a later start of the program would load. A
        // preset that was written but then skipped on reading would be missing from it.
        const auto reread = MappingStore (folder.get());

        if (juce::String (c.error).isNotEmpty())
        {
            EXPECT_TRUE (result.getErrorMessage().contains (c.error)) << result.getErrorMessage();
            EXPECT_TRUE (ids.empty());
            EXPECT_TRUE (folder.snapshot().empty());
            // The remaining checks use ids[0], which a refused import does not supply.
            continue;
        }

        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        ASSERT_EQ (ids.size(), 1u);
        EXPECT_TRUE (reread.getState().FindMapping (ids[0]).has_value()) << "the import is there after a fresh read";
        EXPECT_EQ (reread.getState().FileOf (ids[0]), folder.file (c.fileName));
        EXPECT_TRUE (reread.getLoadMessage().isEmpty()) << reread.getLoadMessage();
    }
}

// The same cap holds for a save: what the next read would skip is never written.
TEST (MappingEdits, SavingAPresetTooLargeForItsFileIsRefusedAndChangesNothing)
{
    TempFolder folder;
    drumtest::writePresetFile (folder.file ("Kit.json"), userPreset ("user.kit", "Kit"));
    // Taken before the store is opened, so the comparison at the end covers everything the store
    // does to the folder, not just the save.
    const auto before = folder.snapshot();
    MappingStore store (folder.get());
    auto edited = *store.getState().FindMapping ("user.kit");
    const auto baseline = edited;
    // The description alone is as long as a whole preset file may be. The JSON around it is what
    // takes the file over the cap.
    edited.description = std::string ((size_t) maxPresetFileBytes, 'd');
    std::string savedId;

    const auto result = store.SaveUserPreset (edited, savedId, &baseline, nullptr, false);
    EXPECT_EQ (result.getErrorMessage(), "The mapping \"Kit\" is too large to keep (a preset file holds at most 64 KB).");
    EXPECT_EQ (folder.snapshot(), before);
}

TEST (MappingEdits, AnImportFileOverTheCapIsRefusedBeforeItIsRead)
{
    TempFolder folder;
    const auto big = folder.file ("big.json");
    // Each space is one byte, so the file is exactly one byte over the cap.
    big.replaceWithText (juce::String::repeatedString (" ", (int) maxImportFileBytes + 1));
    juce::String text;

    EXPECT_EQ (readBoundedText (big, maxImportFileBytes, text).getErrorMessage(), "The file is too large.");
    EXPECT_TRUE (text.isEmpty());
}

TEST (MappingEdits, APresetAtTheLastRevisionCannotChangeAnyMore)
{
    TempFolder folder;
    auto last = userPreset ("user.last", "Last");
    // Every accepted change has to raise the revision, and at maxRevision there is no higher one.
    // Both ways of changing an existing preset, a save in place and an import with Replace, must
    // therefore refuse.
    last.revision = maxRevision;
    drumtest::writePresetFile (folder.file ("Last.json"), last);
    MappingStore store (folder.get());
    std::string savedId;

    // The baseline passed below equals the preset on disk, so the save is not refused as stale and
    // the revision limit is what stops it.
    auto edited = last;
    edited.notes[0] = 20;
    EXPECT_EQ (store.SaveUserPreset (edited, savedId, &last, nullptr, false).getErrorMessage(), "Mapping revision limit reached.");

    std::vector<std::string> ids;
    EXPECT_EQ (store.ImportUserPresets (PresetFileText (edited), MappingStore::ImportConflict::Replace, ids).getErrorMessage(),
               "Mapping revision limit reached.");
}

// Importing 256 presets of one name took minutes: every candidate copy name was checked against every preset.
TEST (MappingEdits, ImportingManyPresetsOfOneNameNumbersThemAtACostInProportionToTheirNumber)
{
    // Keyed by the number of presets imported, so that the two runs can be compared after the
    // loop.
    std::map<int, std::size_t> allocations;

    for (const int count : { 128, 256 })
    {
        SCOPED_TRACE (count);
        TempFolder folder;
        MappingStore store (folder.get());
        juce::String text;
        const auto fixture = juce::File (CORVEL_SOURCE_DIR).getChildFile ("Tests/Fixtures/DrumPresets")
                                 .getChildFile ("drum-import-" + juce::String (count) + "-same-name-timeout.json");
        ASSERT_TRUE (readBoundedText (fixture, maxImportFileBytes, text).wasOk());
        std::vector<std::string> ids;

        {
            // The inner block limits the count to the import. Reading the fixture before it and
            // the folder after it would distort the ratio. Counting allocations instead of time
            // keeps the result independent of how busy the machine is.
            testsupport::ScopedAllocationCounter counter;
            ASSERT_TRUE (store.ImportUserPresets (text, MappingStore::ImportConflict::ImportAsCopy, ids).wasOk());
            allocations[count] = counter.count();
        }

        ASSERT_EQ (ids.size(), (size_t) count);
        // Held by value, because the temporary store is gone at the end of this statement.
        const auto reread = MappingStore (folder.get()).getState();
        for (int i = 0; i < count; ++i)
        {
            const auto preset = reread.FindMapping (ids[(size_t) i]);
            ASSERT_TRUE (preset.has_value());
            // The first preset keeps the plain name and numbering starts at 2, so index 1 is "Rock
            // (2)" and index 255 is "Rock (256)". This also shows that ids follow the order of the
            // import.
            EXPECT_EQ (preset->name, i == 0 ? std::string ("Rock") : "Rock (" + std::to_string (i + 1) + ")");
        }
    }

    // Twice the presets: about twice the work, not four or eight times.
    EXPECT_LT (allocations[256], 3 * allocations[128]) << allocations[128] << " then " << allocations[256];
}

// "Drums 🎵" was written as an escaped UTF-16 pair and read back as two surrogate halves: the store and the
// disk disagreed right after the save, and text from any tool that escapes that way was read wrong too.
TEST (MappingEdits, NamesBeyondTheBasicPlaneSurviveSaveReloadImportAndExport)
{
    // Each name holds characters that take four bytes in UTF-8 and a surrogate pair in UTF-16. The
    // last one already ends in " (2)", which must be kept as part of the name when nothing clashes
    // with it.
    const std::string names[] { "Drums \xF0\x9F\x8E\xB5", "\xF0\x9F\xA5\x81", "\xF0\x9D\x84\x9E Clef \xF0\x9F\x8E\xB5 (2)" };

    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        TempFolder folder;
        MappingStore store (folder.get());
        auto edited = BuiltInPresets().front();
        edited.name = name;
        std::string savedId;
        ASSERT_TRUE (store.SaveUserPreset (edited, savedId, &BuiltInPresets().front(), nullptr, false).wasOk());
        // Without this the lookup could be answered from memory, and a name damaged by writing or
        // reading would go unnoticed.
        store.Reload();
        EXPECT_EQ (store.getState().FindMapping (savedId)->name, name) << "the store reads back what it saved";
        EXPECT_EQ (store.getState().FileOf (savedId), folder.file (text (name) + ".json"));
        EXPECT_TRUE (store.getLoadMessage().isEmpty()) << store.getLoadMessage();

        // Imported from the saved file (escaped pairs, as JUCE and many tools write) and from plain UTF-8 text.
        const auto escaped = store.getState().FileOf (savedId).loadFileAsString();
        // The name is put in after the JSON text has been made, so its characters stand there as
        // plain UTF-8 and not as the escapes the writer would produce.
        const auto plain = PresetFileText (userPreset ("user.plain", "NAME")).replace ("NAME", text (name));
        // Guards the test itself: if the saved file held no escapes, both sources below would
        // exercise the same way of reading.
        ASSERT_TRUE (escaped.contains ("\\u"));

        for (const auto& source : { escaped, plain })
        {
            // An empty folder for each source, so no existing preset forces a number onto the
            // name.
            TempFolder other;
            MappingStore importer (other.get());
            std::vector<std::string> ids;
            ASSERT_TRUE (importer.ImportUserPresets (source, MappingStore::ImportConflict::ImportAsCopy, ids).wasOk());
            ASSERT_EQ (ids.size(), 1u);
            EXPECT_EQ (MappingStore (other.get()).getState().FindMapping (ids[0])->name, name);
        }

        // A MIDI export uses the preset under the name it was selected with, without a warning.
        drumtest::MemorySelection selection;
        auto settings = selection.bind();
        // The selection is made through a store that has only read the file, so the name it writes
        // to the settings has been through the disk.
        MappingStore reread (folder.get());
        ASSERT_TRUE (reread.SelectMapping (settings, savedId).wasOk());
        EXPECT_EQ (selection.name, name);
        juce::StringArray shown;
        EXPECT_EQ (mappingForExport (reread, settings, [&shown] (const juce::String& m) { shown.add (m); }).name, name);
        EXPECT_TRUE (shown.isEmpty()) << shown.joinIntoString ("\n");
    }
}

// A device name's mark went on after the file name was cut to its bytes (a 256-byte name), and a copy name was
// cut in characters and then its file name in bytes, which lost " (n)": every number named the same file.
TEST (MappingEdits, NamesAtTheByteLimitSaveRenameAndImportAsNumberedCopiesInFilesOfTheirOwn)
{
    struct Case
    {
        const char* what;
        std::string name;
    };
    // Character and byte limits are reached separately. The first name has 128 characters but 252
    // bytes, the second only 90 characters but 270 bytes, the third 62 characters and 248 bytes,
    // and the last 128 of both. The file name also needs room for ".json" and, for copies, the
    // number.
    const Case cases[] {
        { "a device name and 124 two-byte characters", "CON." + repeated ("\xC3\xA9", 124) },
        { "90 three-byte characters", repeated ("\xE4\xB8\x80", 90) },
        { "62 four-byte characters", repeated ("\xF0\x9F\x8E\xB5", 62) },
        { "128 one-byte characters", std::string (128, 'k') },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder folder;
        drumtest::writePresetFile (folder.file ("Kit.json"), userPreset ("user.kit", "Kit"));
        MappingStore store (folder.get());
        std::string savedId;

        auto edited = *store.getState().FindMapping ("user.kit");
        const auto baseline = edited;
        edited.name = c.name;
        // A rename is a save in place: the id stays "user.kit" while the name, and with it the
        // file, changes.
        const auto renamed = store.SaveUserPreset (edited, savedId, &baseline, nullptr, false);
        ASSERT_TRUE (renamed.wasOk()) << renamed.getErrorMessage();
        EXPECT_EQ (store.getState().FindMapping ("user.kit")->name, c.name);

        std::set<juce::String> files { store.getState().FileOf ("user.kit").getFileName() };
        // The same text is imported in every round. Its name is already taken by the renamed
        // preset, so the copies must be numbered 2, 3 and 4.
        const auto saved = store.getState().FileOf ("user.kit").loadFileAsString();

        for (int n = 2; n <= 4; ++n)
        {
            std::vector<std::string> ids;
            const auto imported = store.ImportUserPresets (saved, MappingStore::ImportConflict::ImportAsCopy, ids);
            ASSERT_TRUE (imported.wasOk()) << imported.getErrorMessage();
            ASSERT_EQ (ids.size(), 1u);
            const auto suffix = " (" + juce::String (n) + ")";
            // The suffix has to survive shortening in the name and, separately, in the file name.
            // If either lost it, different numbers could end up the same.
            EXPECT_TRUE (text (store.getState().FindMapping (ids[0])->name).endsWith (suffix));
            EXPECT_TRUE (store.getState().FileOf (ids[0]).getFileName().endsWith (suffix + ".json"));
            // insert reports false in second when the name is already in the set, so this fails as
            // soon as two presets share a file.
            EXPECT_TRUE (files.insert (store.getState().FileOf (ids[0]).getFileName()).second);
        }

        for (const auto& f : files)
            EXPECT_LE (f.getNumBytesAsUTF8(), paths::maxFileNameBytes) << f;

        MappingStore reread (folder.get());
        // The renamed preset and its three copies, all read back from disk.
        EXPECT_EQ (reread.getState().userPresets.size(), 4u);
        EXPECT_TRUE (reread.getLoadMessage().isEmpty()) << reread.getLoadMessage();
    }

    // Here both presets arrive in one import, so the second must avoid a file name that the same
    // import has just given to the first, not one that was there before.
    TempFolder folder;
    MappingStore store (folder.get());
    juce::String fuzzed;
    ASSERT_TRUE (readBoundedText (juce::File (CORVEL_SOURCE_DIR).getChildFile ("Tests/Fixtures/DrumPresets")
                                      .getChildFile ("drum-import-two-presets-90-CJK-chars-same-name-copy-name-never-found.json"),
                                  maxImportFileBytes, fuzzed).wasOk());
    std::vector<std::string> ids;
    const auto imported = store.ImportUserPresets (fuzzed, MappingStore::ImportConflict::ImportAsCopy, ids);
    ASSERT_TRUE (imported.wasOk()) << imported.getErrorMessage();
    ASSERT_EQ (ids.size(), 2u);
    EXPECT_NE (store.getState().FileOf (ids[0]), store.getState().FileOf (ids[1]));
    EXPECT_EQ (MappingStore (folder.get()).getState().userPresets.size(), 2u);
}
