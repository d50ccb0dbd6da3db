/*
 * Checks preset files in both directions: PresetFileText produces the text, and MappingStore reads
 * a folder of such files, adding a line to its load message for those it refuses. Files are put in
 * place before the store is built, as no test asks it to load again. One bad file costs only
 * itself, and the others still load. The rest covers the helpers around this path:
 * ParseUntrustedJson, which refuses or repairs what JUCE's parser handles badly,
 * PresetFileBaseName, which turns a preset name into a filename, and MakeTempSibling.
 */
#include "DrumMidiTestSupport.h"
#include "Support/AllocationCounter.h"

using namespace DrumMidi;
using drumtest::TempFolder;
using drumtest::userPreset;

TEST (PresetFiles, APresetFileIsMultiLineJsonWithCrLfInTheFixedMemberOrder)
{
    auto m = userPreset ("user.abc", "Rock");
    m.revision = 3;
    // Both optional members are set so that their places in the order are pinned too; the next
    // test covers leaving them out.
    m.sourcePresetId = "builtin.bfd3";
    m.description = "Kit";

    // The notes stand in the order of drumClassKeys, not alphabetically, and no line break follows
    // the last brace.
    const juce::String expected =
        "{\r\n  \"schemaVersion\": 1,\r\n  \"preset\": {\r\n    \"id\": \"user.abc\",\r\n    \"name\": \"Rock\",\r\n"
        "    \"revision\": 3,\r\n    \"sourcePresetId\": \"builtin.bfd3\",\r\n    \"description\": \"Kit\",\r\n"
        "    \"notes\": {\r\n      \"kick\": 36,\r\n      \"snare\": 38,\r\n      \"closed_hi_hat\": 42,\r\n"
        "      \"open_hi_hat\": 46,\r\n      \"low_tom\": 43,\r\n      \"mid_tom\": 47,\r\n      \"high_tom\": 50,\r\n"
        "      \"crash\": 49,\r\n      \"ride\": 51\r\n    }\r\n  }\r\n}";
    EXPECT_EQ (PresetFileText (m), expected);
}

TEST (PresetFiles, WritingAndReadingAPresetGivesItBackWithoutEmptyOptionalMembers)
{
    TempFolder folder;
    // The outer spaces and the en dash have to survive both the writing and the reading.
    auto m = userPreset ("user.1", "  Jazz \xE2\x80\x93 brushes ", 35);
    m.revision = 7;
    drumtest::writePresetFile (folder.file ("Jazz.json"), m);

    const auto text = folder.file ("Jazz.json").loadFileAsString();
    EXPECT_FALSE (text.contains ("sourcePresetId"));
    EXPECT_FALSE (text.contains ("description"));
    // Once the CR LF pairs are gone, a newline still found would be a bare one.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    MappingStore store (folder.get());
    ASSERT_EQ (store.getState().userPresets.size(), 1u);
    const auto read = store.getState().userPresets[0];
    EXPECT_EQ (read.id, m.id);
    EXPECT_EQ (read.name, m.name); // surrounding spaces kept as stored
    EXPECT_EQ (read.notes, m.notes);
    EXPECT_EQ (read.revision, 7);
    EXPECT_FALSE (read.builtIn);
    EXPECT_TRUE (read.sourcePresetId.empty());
    EXPECT_TRUE (read.description.empty());
    EXPECT_EQ (store.getState().FileOf ("user.1"), folder.file ("Jazz.json"));
    EXPECT_TRUE (store.getLoadMessage().isEmpty());
}

TEST (PresetFiles, DamagedFilesAreIgnoredWithTheFirstFailingCheckAndTheOthersLoad)
{
    // The cases below break one part of this valid text with replace(), so the rest of each file
    // stays acceptable.
    const juce::String notes = "{\"kick\":36,\"snare\":38,\"closed_hi_hat\":42,\"open_hi_hat\":46,\"low_tom\":43,"
                               "\"mid_tom\":47,\"high_tom\":50,\"crash\":49,\"ride\":51}";
    // An empty noteText selects the valid notes; "[]" is not empty text and goes in as it is.
    const auto preset = [&notes] (const juce::String& members, const juce::String& noteText = {})
    {
        return "{\"schemaVersion\":1,\"preset\":{" + members + ",\"notes\":" + (noteText.isEmpty() ? notes : noteText) + "}}";
    };
    // The required members besides notes, all valid.
    const juce::String good = "\"id\":\"user.x\",\"name\":\"X\",\"revision\":1";

    struct Case
    {
        const char* file;
        juce::String text;
        juce::String message;
    };

    // The files also pin the order of the checks: schema, identity, revision, metadata, number of
    // classes, each note, then name and id. In 21.json "kik" replaces "kick", so nine members
    // remain, the count passes and the missing kick is reported. 10.json is one above the largest
    // 32-bit int, 2147483647. 30.json is a good preset followed by enough spaces to exceed the
    // size limit. Many refused files carry the id user.x without claiming it, so 31.json can still
    // load; 32.json then repeats it.
    const Case cases[] = {
        { "01.json", "{\"schemaVersion\":1,", "" }, // parse error: message from the reader, checked below
        { "02.json", "{\"schemaVersion\":2,\"preset\":{}}", "Unsupported mapping schema." },
        { "03.json", "{\"schemaVersion\":\"1\",\"preset\":{}}", "Unsupported mapping schema." },
        { "04.json", "{\"schemaVersion\":1}", "Invalid mapping identity." },
        { "05.json", preset ("\"id\":5,\"name\":\"X\",\"revision\":1"), "Invalid mapping identity." },
        { "06.json", preset ("\"id\":\"user.x\",\"revision\":1"), "Invalid mapping identity." },
        { "07.json", preset ("\"id\":\"user.x\",\"name\":\"X\",\"revision\":0"), "Invalid mapping revision." },
        { "08.json", preset ("\"id\":\"user.x\",\"name\":\"X\",\"revision\":1.5"), "Invalid mapping revision." },
        { "09.json", preset ("\"id\":\"user.x\",\"name\":\"X\",\"revision\":\"2\""), "Invalid mapping revision." },
        { "10.json", preset ("\"id\":\"user.x\",\"name\":\"X\",\"revision\":2147483648"), "Invalid mapping revision." },
        { "11.json", preset ("\"id\":\"user.x\",\"name\":\"X\""), "Invalid mapping revision." },
        { "12.json", preset (good + ",\"sourcePresetId\":null"), "Invalid mapping metadata." },
        { "13.json", preset (good + ",\"description\":3"), "Invalid mapping metadata." },
        { "14.json", preset (good, notes.replace ("}", ",\"cowbell\":56}")), "A mapping must contain exactly nine drum classes." },
        { "15.json", preset (good, notes.replace (",\"ride\":51", "")), "A mapping must contain exactly nine drum classes." },
        { "16.json", preset (good, "[]"), "A mapping must contain exactly nine drum classes." },
        { "17.json", preset (good, notes.replace ("\"kick\":36", "\"kick\":36.0")), "Invalid MIDI note for kick" },
        { "18.json", preset (good, notes.replace ("\"snare\":38", "\"snare\":\"38\"")), "Invalid MIDI note for snare" },
        { "19.json", preset (good, notes.replace ("\"ride\":51", "\"ride\":128")), "Invalid MIDI note for ride" },
        { "20.json", preset (good, notes.replace ("\"crash\":49", "\"crash\":-1")), "Invalid MIDI note for crash" },
        { "21.json", preset (good, notes.replace ("\"kick\":36", "\"kik\":36")), "Invalid MIDI note for kick" },
        { "22.json", preset ("\"id\":\"user.x\",\"name\":\"   \",\"revision\":1"), "A mapping name is required." },
        { "23.json", preset ("\"id\":\"user.\",\"name\":\"X\",\"revision\":1"),
          "User mappings must have a nonempty user. ID and cannot replace built-ins." },
        { "24.json", preset ("\"id\":\"builtin.mine\",\"name\":\"X\",\"revision\":1,\"builtIn\":false"),
          "User mappings must have a nonempty user. ID and cannot replace built-ins." },
        { "25.json", preset ("\"id\":\"builtin.general-midi\",\"name\":\"X\",\"revision\":1"),
          "User mappings must have a nonempty user. ID and cannot replace built-ins." },
        { "26.json", preset ("\"id\":\"User.x\",\"name\":\"X\",\"revision\":1"),
          "User mappings must have a nonempty user. ID and cannot replace built-ins." },
        { "27.json", "[1,2]", "Unsupported mapping schema." },
        { "28.json", juce::String::repeatedString ("[", 5000), "JSON text is nested too deeply." },
        { "29.json", preset ("\"id\":\"user.x\",\"name\":\"X\",\"revision\":99999999999999999999"), "JSON number is too long." },
        { "30.json", preset (good) + juce::String::repeatedString (" ", (int) maxPresetFileBytes), "The file is too large." },
        { "31.json", preset (good), "" }, // accepted
        { "32.json", preset (good), "Duplicate mapping ID: user.x" },
    };

    TempFolder folder;

    for (const auto& c : cases)
        folder.file (c.file).replaceWithText (c.text);

    // Written as raw bytes: FF and FE never occur in UTF-8, and the point is to get them into the
    // file unchanged.
    juce::MemoryBlock badUtf8 ("{\"schemaVersion\":1,\"preset\":\"\xff\xfe\"}", 34);
    folder.file ("33.json").replaceWithData (badUtf8.getData(), badUtf8.getSize());
    // An overlong form that JUCE's own check lets through.
    juce::MemoryBlock overlongUtf8 ("{\"schemaVersion\":1,\"preset\":\"\xc0\xbf\"}", 34);
    // C0 BF spells U+003F in two bytes where one is enough, which UTF-8 forbids.
    folder.file ("34.json").replaceWithData (overlongUtf8.getData(), overlongUtf8.getSize());

    MappingStore store (folder.get());
    const auto lines = juce::StringArray::fromLines (store.getLoadMessage());

    ASSERT_EQ (store.getState().userPresets.size(), 1u);
    EXPECT_EQ (store.getState().FileOf ("user.x"), folder.file ("31.json"));
    // 32 cases less the accepted 31.json, plus the two files with bad bytes, give 33 lines.
    ASSERT_EQ (lines.size(), (int) std::size (cases) + 1);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.file);
        const auto line = lines[i < 30 ? (int) i : (int) i - 1];

        if (juce::String (c.file) == "31.json")
            continue;

        // Only the start is pinned, because the rest is the parser's own wording.
        if (juce::String (c.file) == "01.json")
            EXPECT_TRUE (line.startsWith ("Ignored 01.json: 1:")) << line;
        else
            EXPECT_EQ (line, "Ignored " + juce::String (c.file) + ": " + c.message);
    }

    // Messages follow the order of the filenames, so 33.json and 34.json come last.
    EXPECT_EQ (lines[lines.size() - 2], "Ignored 33.json: The file is not UTF-8 text.");
    EXPECT_EQ (lines[lines.size() - 1], "Ignored 34.json: The file is not UTF-8 text.");
}

TEST (PresetFiles, OfTwoFilesWithOneIdTheFirstByCodePointWins)
{
    TempFolder folder;
    // Written first, yet it loses: "B" is code point 66 and "a" is 97, so B.json is read first. A
    // sort that ignores case would turn the result round.
    drumtest::writePresetFile (folder.file ("a.json"), userPreset ("user.same", "Lower"));
    drumtest::writePresetFile (folder.file ("B.json"), userPreset ("user.same", "Upper"));

    MappingStore store (folder.get());
    ASSERT_EQ (store.getState().userPresets.size(), 1u);
    EXPECT_EQ (store.getState().userPresets[0].name, "Upper");
    EXPECT_EQ (store.getLoadMessage(), "Ignored a.json: Duplicate mapping ID: user.same");
}

TEST (PresetFiles, FileNamesDifferingOnlyInCaseAreTwoPresetFiles)
{
    TempFolder folder;
    // Needs a file system that keeps the two names apart. Loading accepts names that differ only
    // in case, although ModifyUserPresets refuses a change that would lead to such a pair.
    drumtest::writePresetFile (folder.file ("Kit.json"), userPreset ("user.1", "Kit"));
    drumtest::writePresetFile (folder.file ("kit.json"), userPreset ("user.2", "kit"));

    MappingStore store (folder.get());
    ASSERT_EQ (store.getState().userPresets.size(), 2u);
    EXPECT_EQ (store.getState().FileOf ("user.1"), folder.file ("Kit.json"));
    EXPECT_EQ (store.getState().FileOf ("user.2"), folder.file ("kit.json"));
}

TEST (PresetFiles, OnlyJsonFilesDirectlyInTheFolderAreReadAndOldSettingsFilesAreSkippedSilently)
{
    TempFolder folder;
    // A folder whose own name ends in .json: it must neither be read as a file nor be searched for
    // more files.
    drumtest::writePresetFile (folder.file ("sub.json").getChildFile ("inner.json"), userPreset ("user.in", "In"));
    drumtest::writePresetFile (folder.file ("notes.txt"), userPreset ("user.txt", "Txt"));
    // The extension is matched with its case, so .JSON is passed over without a message.
    drumtest::writePresetFile (folder.file ("UPPER.JSON"), userPreset ("user.up", "Up"));
    // Holds userPresets and no preset member. 04.json above lacks a preset too but is reported, so
    // it is the old layout that keeps this one silent.
    folder.file ("old.json").replaceWithText ("{\"schemaVersion\":1,\"userPresets\":[],\"activeByProduct\":{}}");
    drumtest::writePresetFile (folder.file ("ok.json"), userPreset ("user.ok", "Ok"));

    MappingStore store (folder.get());
    ASSERT_EQ (store.getState().userPresets.size(), 1u);
    EXPECT_EQ (store.getState().userPresets[0].id, "user.ok");
    EXPECT_TRUE (store.getLoadMessage().isEmpty());
}

TEST (PresetFiles, AMissingFolderHasNoPresetsAndAFileInItsPlaceIsAnError)
{
    TempFolder folder;
    // A folder that doesn't exist yet is a normal start, with no presets and no message.
    MappingStore missing (folder.file ("none"));
    EXPECT_TRUE (missing.getState().userPresets.empty());
    EXPECT_TRUE (missing.getLoadMessage().isEmpty());

    folder.file ("plain").replaceWithText ("x");
    MappingStore notFolder (folder.file ("plain"));
    EXPECT_EQ (notFolder.getLoadMessage(), "Mapping folder is not a directory: " + folder.file ("plain").getFullPathName());
}

TEST (PresetFiles, LoadingReadsAtMostTheCappedNumberOfFiles)
{
    TempFolder folder;

    // Padding to five digits makes the name order equal the number order. Each "{}" parses but has
    // no schema version, so every file that is read leaves one line.
    for (int i = 0; i < maxPresetFilesRead + 3; ++i)
        folder.file (juce::String (i).paddedLeft ('0', 5) + ".json").replaceWithText ("{}");

    MappingStore store (folder.get());
    const auto lines = juce::StringArray::fromLines (store.getLoadMessage());
    // One line for each file read, plus the summary, which comes first. Reading even one file more
    // would show in this count.
    EXPECT_EQ (lines.size(), maxPresetFilesRead + 1);
    EXPECT_EQ (lines[0], "Ignored 3 mapping files after the first 1000.");
}

TEST (PresetFiles, FileNamesFromUntrustedNamesAreLegalAndStable)
{
    struct Case
    {
        juce::String name;
        // The base name only, without .json.
        juce::String file;
    };

    // Characters such as / and : and control characters are dropped, as are leading dots and
    // tildes and trailing dots and spaces; if nothing is left, the name is "Drum mapping". Windows
    // device names get an underscore before the first dot, but COM0 and Console are not device
    // names. Two limits apply, 128 characters and 250 bytes: an en dash takes 3 bytes, so 83 of
    // them make 249 and an 84th would not fit. "CON_." takes 5 bytes, which leaves room for 122
    // two-byte letters, 249 in all.
    const Case cases[] = {
        { "Rock", "Rock" },
        { "a/b:c", "abc" },
        { "///", "Drum mapping" },
        { "", "Drum mapping" },
        { "Tab\there\x01", "Tabhere" },
        { "Trailing. . ", "Trailing" },
        { "...", "Drum mapping" },
        { "~", "Drum mapping" },
        { "~root", "root" },
        { ".hidden", "hidden" },
        { "CON", "CON_" },
        { "con.kit", "con_.kit" },
        { "Lpt1", "Lpt1_" },
        { "COM0", "COM0" },
        { "Console", "Console" },
        { juce::String::repeatedString ("x", 200), juce::String::repeatedString ("x", 128) },
        { juce::String::repeatedString (juce::String::fromUTF8 ("\xE2\x80\x93"), 100),
          juce::String::repeatedString (juce::String::fromUTF8 ("\xE2\x80\x93"), 83) },
        // The mark of a device name fits inside the byte bound, not after it.
        { "CON." + juce::String::repeatedString (juce::String::fromUTF8 ("\xC3\xA9"), 124),
          "CON_." + juce::String::repeatedString (juce::String::fromUTF8 ("\xC3\xA9"), 122) },
        { "Lpt1." + juce::String::repeatedString (juce::String::fromUTF8 ("\xE2\x82\xAC"), 100),
          "Lpt1_." + juce::String::repeatedString (juce::String::fromUTF8 ("\xE2\x82\xAC"), 81) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (PresetFileBaseName (c.name), c.file);
        // 250 bytes and the 5 of ".json" make 255, the longest filename that common file systems
        // take.
        EXPECT_LE (PresetFileBaseName (c.name).getNumBytesAsUTF8(), 250u);
    }
}

// A 200 KB name took 10 s: every character was appended before the name was cut to its length.
TEST (PresetFiles, AFileNameCostsNoMoreThanItsKeptPartHoweverLongThePresetName)
{
    // Built before the counter starts, so its own allocations are not counted.
    const auto name = juce::String::repeatedString ("N", 200000);
    juce::String file;
    {
        testsupport::ScopedAllocationCounter counter;
        file = PresetFileBaseName (name);
        // The limit is below the 128 characters kept, so even one allocation for each kept
        // character would fail.
        EXPECT_LT (counter.count(), 100u);
    }
    EXPECT_EQ (file, juce::String::repeatedString ("N", maxFileNameCharacters));
}

TEST (PresetFiles, TemporarySiblingsAreHiddenUuidNamesInTheSameFolder)
{
    // Only a path to derive names from; the test creates no file there.
    const juce::File target ("/tmp/x/Rock.json");
    const auto a = MakeTempSibling (target);
    const auto b = MakeTempSibling (target);

    // In the same folder the temporary file can be moved onto its target without crossing to
    // another file system.
    EXPECT_EQ (a.getParentDirectory(), target.getParentDirectory());
    EXPECT_TRUE (a.getFileName().startsWith (".drum-midi-"));
    EXPECT_TRUE (a.getFileName().endsWith (".tmp"));
    // 11 for ".drum-midi-", 32 for the UUID's hex digits without dashes and 4 for ".tmp", an
    // ending the loader passes over.
    EXPECT_EQ (a.getFileName().length(), 11 + 32 + 4);
    EXPECT_NE (a, b);
}

// A number with a ten-digit exponent overflowed an int inside JUCE's number reading (undefined behaviour).
TEST (PresetFiles, ExponentsLongerThanFourDigitsAreRefusedBeforeTheJsonParserSeesThem)
{
    struct Case
    {
        const char* json;
        bool accepted;
    };
    // Up to four exponent digits pass, leading zeros included, so 7e+0042 is just short enough;
    // the sign doesn't count. The second row has an "e" inside a string, in true and false and as
    // a key: none of these starts an exponent, so the check has to know where strings begin and
    // end. In the last row a point without decimals must not hide the exponent.
    const Case cases[] {
        { R"({"a":1e308,"b":-2.5E-300,"c":7e+0042,"d":[1.0e5]})", true },
        { R"({"a":"4e4129101966 in a string","true":true,"e":false})", true },
        { R"({"a":4e41291})", false },
        { R"({"a":1.5E-12345})", false },
        { R"({"a":2.e+99999})", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        juce::var parsed;
        const auto result = ParseUntrustedJson (c.json, parsed);
        EXPECT_EQ (result.wasOk(), c.accepted) << result.getErrorMessage();
        if (! c.accepted)
        {
            // The same message as for the 20-digit revision in 29.json.
            EXPECT_EQ (result.getErrorMessage(), "JSON number is too long.");
        }
    }

    TempFolder folder;
    // Stops the test if the fixture can't be copied, as an empty folder would also give no
    // presets.
    ASSERT_TRUE (juce::File (CORVEL_SOURCE_DIR).getChildFile ("Tests/Fixtures/DrumPresets/drum-preset-json-exponent-int-overflow-ubsan.json")
                     .copyFileTo (folder.file ("Kit.json")));
    MappingStore store (folder.get());
    EXPECT_TRUE (store.getState().userPresets.empty());
    EXPECT_EQ (store.getLoadMessage().trim(), "Ignored Kit.json: JSON number is too long.");
}

// JUCE writes a character beyond U+FFFF as an escaped UTF-16 pair and its parser read the pair back as two
// surrogate halves, so "Drums \U0001F3B5" changed on its first reload.
TEST (PresetFiles, EscapedSurrogatePairsReadAsOneCharacterAndLoneHalvesAsReplacementCharacters)
{
    // UTF-8 for U+1F3B5 and for U+FFFD, the replacement character.
    const std::string note = "\xF0\x9F\x8E\xB5", bad = "\xEF\xBF\xBD";

    struct Case
    {
        const char* what;
        const char* escaped; // the JSON text between the quotes
        std::string expected;
    };
    // A pair is 0x10000 plus ten bits from each half: D83C gives 0x3C and DFB5 gives 0x3B5, so
    // 0x10000 + 0xF000 + 0x3B5 = 0x1F3B5. A half without its partner becomes one replacement
    // character, and what follows it is kept: the A after a lone high half must not be swallowed.
    // In the row with two backslashes the first escapes the second, so "ud83c" is plain text.
    const Case cases[] {
        { "a pair", R"(Drums \ud83c\udfb5)", "Drums " + note },
        { "a pair in capitals", R"(\uD83C\uDFB5\uD83C\uDFB5)", note + note },
        { "the highest code point", R"(\udbff\udfff)", "\xF4\x8F\xBF\xBF" },
        { "a high half at the end", R"(Drums \ud83c)", "Drums " + bad },
        { "a low half alone", R"(\udfb5x)", bad + "x" },
        { "halves in the wrong order", R"(\udfb5\ud83c)", bad + bad },
        { "a high half before a basic character", R"(\ud83c\u0041)", bad + "A" },
        { "the character itself", "Drums \xF0\x9F\x8E\xB5", "Drums " + note },
        { "an escaped backslash before u", R"(\\ud83c)", "\\ud83c" },
        { "basic-plane escapes", R"(\u00e9\u20ac)", "\xC3\xA9\xE2\x82\xAC" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // fromUTF8 matters for the row that holds the character itself; the others are plain
        // ASCII.
        const auto quoted = "\"" + juce::String::fromUTF8 (c.escaped) + "\"";
        juce::var parsed;
        // The same text stands at the top and inside a list in an object in a list, so the repair
        // has to reach every depth.
        ASSERT_TRUE (ParseUntrustedJson ("{\"name\": " + quoted + ", \"list\": [{\"deep\": [" + quoted + "]}]}", parsed).wasOk());
        EXPECT_EQ (parsed["name"].toString().toStdString(), c.expected);
        EXPECT_EQ (parsed["list"][0]["deep"][0].toString().toStdString(), c.expected);
    }
}
