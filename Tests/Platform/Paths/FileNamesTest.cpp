/*
 * Checks how free text becomes a file name. fileNameFromText drops what a name may not hold, cuts
 * the rest to length and uses the given fallback when nothing is left; isPlainFileName says
 * whether a name stays directly inside a folder. The tests play the two against each other: names
 * built from the case tables, with their extension added, must also pass as plain. The tables
 * cover separators, dots and tildes, length in bytes and in characters, and code points that UTF-8
 * cannot hold.
 */
#include <gtest/gtest.h>
#include "Platform/Paths/FileNames.h"
#include "Platform/Text/UntrustedText.h"
#include "Support/TempFolder.h"

#include <vector>

namespace
{
// The unit is given as UTF-8 bytes, so it can be one character of several bytes: "\xc3\xa9" taken
// 128 times is 128 characters but 256 bytes.
juce::String repeated (const char* utf8, int times)
{
    return juce::String::repeatedString (juce::String::fromUTF8 (utf8), times);
}

/** True when the name cut no character: every character survives a round trip through UTF-8. */
bool wholeCharacters (const juce::String& name)
{
    // U+FFFD is the character decoders put in place of broken bytes, so finding it would also mean
    // that a character was cut.
    return juce::String::fromUTF8 (name.toRawUTF8(), (int) name.getNumBytesAsUTF8()) == name
           && ! name.containsChar (0xfffd);
}

/** Text of the given code points, as JUCE makes it from UTF-16 or UTF-32 host text that holds any values. */
juce::String codePoints (std::vector<juce::juce_wchar> points)
{
    // The string is read up to a zero, so one is added at the end; points is a copy, which leaves
    // the caller's list alone.
    points.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (points.data()));
}

bool isValidUtf8 (const juce::String& s)
{
    return corvel::text::isValidUtf8 (s.toRawUTF8(), s.getNumBytesAsUTF8());
}
} // namespace

TEST (FileNames, TextFromAUserOrAHostBecomesANameThatStaysInItsFolder)
{
    struct Case
    {
        const char* what;
        juce::String text, expected;
    };
    // Refused characters go wherever they stand, but tildes only at the front. Stripping the front
    // has to go on until no dot, tilde or space is left there: "~.~. x" loses five characters and
    // gives "x", where one pass for each kind would stop too early.
    const Case cases[] {
        { "a fine name is kept", "Bass (take 2) ~ v1", "Bass (take 2) ~ v1" },
        { "leading spaces", "  Kit", "Kit" },
        { "a leading tilde would be a home folder", "~Bass", "Bass" },
        { "a lone tilde", "~", "Fallback" },
        { "another user's home", "~root", "root" },
        { "tildes and dots in turn", "~.~. x", "x" },
        { "climbing out", "../../x", "x" },
        { "a separator", "a/b", "ab" },
        { "a backslash", "a\\b", "ab" },
        { "the parent folder", "..", "Fallback" },
        { "this folder", ".", "Fallback" },
        { "a hidden name", ".hidden", "hidden" },
        { "control characters", juce::String ("a\tb\nc") + juce::String::charToString (0x7f) + "d", "abcd" },
        { "trailing dots and spaces", "Kit. . ", "Kit" },
        { "characters some file systems refuse", "a:b*c?d\"e<f>g|h", "abcdefgh" },
        { "nothing left", "\x01\x02", "Fallback" },
        { "empty", "", "Fallback" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The extension is passed so that room can be kept for it, but the name comes back without
        // it and the caller adds it.
        const auto name = paths::fileNameFromText (c.text, ".midi", "Fallback");
        EXPECT_EQ (name, c.expected);
        EXPECT_TRUE (paths::isPlainFileName (name + ".midi"));
    }
}

// 128 two-byte characters and ".midi" made a 261-byte name that no file could have.
TEST (FileNames, LongNamesFitTheFileSystemWithTheirExtensionAndKeepWholeCharacters)
{
    testsupport::TempFolder temp;
    struct Case
    {
        const char* what;
        juce::String text;
        const char* extension;
    };
    // The widths differ so that a cut at a fixed byte can land inside a character; the mixed text
    // repeats one byte and then four.
    const Case cases[] {
        { "two-byte characters", repeated ("\xc3\xa9", 128), ".midi" },
        { "three-byte characters", repeated ("\xe2\x82\xac", 200), ".json" },
        { "four-byte characters", repeated ("\xf0\x9f\x8e\xb5", 100), ".midi" },
        { "mixed widths", repeated ("a\xf0\x9f\x8e\xb5", 80), ".midi" },
        { "a very long text", repeated ("N", 200000), ".json" },
        { "a long text of refused characters first", repeated ("\x01", 100000) + "Kit", ".json" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto name = paths::fileNameFromText (c.text, c.extension, "Fallback") + c.extension;
        EXPECT_LE (name.getNumBytesAsUTF8(), paths::maxFileNameBytes);
        // The byte limit covers name and extension together, the character limit only the name
        // before its extension.
        EXPECT_LE (name.length(), paths::maxFileNameCharacters + juce::String (c.extension).length());
        EXPECT_TRUE (wholeCharacters (name));
        EXPECT_TRUE (paths::isPlainFileName (name));
        const auto file = temp.folder.getChildFile (name);
        EXPECT_EQ (file.getParentDirectory(), temp.folder);
        // Making the file asks the real file system whether it takes the name, whatever the limits
        // above say.
        EXPECT_TRUE (file.create().wasOk()) << name;
    }
    // Refused characters must not use up the length: if the text were cut before it was cleaned,
    // nothing of "Kit" would be left and the fallback would come out.
    EXPECT_EQ (paths::fileNameFromText (repeated ("\x01", 100000) + "Kit", ".json", "Fallback"), "Kit");
}

TEST (FileNames, OnlyNamesOfAFileDirectlyInsideAFolderArePlain)
{
    // Of names made of dots alone only "." and ".." have a special meaning, so "..." is plain, and
    // a tilde matters only at the front.
    const juce::String plain[] { "Corvel_3_Mar_2026_9-05-07pm.wav", "take ~ 2.wav", ".hidden.wav", "...", "a..b" };
    for (const auto& name : plain)
        EXPECT_TRUE (paths::isPlainFileName (name)) << name;

    const juce::String refused[] { "", ".", "..", "~", "~root", "~/x.wav", "a/b", "a\\b", "/etc/passwd",
                                   juce::String ("a\x01") + "b", juce::String ("a\nb"),
                                   juce::String::repeatedString ("x", 256) };
    for (const auto& name : refused)
        EXPECT_FALSE (paths::isPlainFileName (name)) << name;
}

// Surrogate halves from UTF-16 host text were kept and gave file names that are not valid UTF-8.
TEST (FileNames, CodePointsThatUtf8CannotHoldNeverReachAFileName)
{
    // UTF-16 writes this character as the pair 0xd83c 0xdfb5, the same two halves that the cases
    // below use singly or in the wrong order.
    const juce::juce_wchar note = 0x1f3b5;
    struct Case
    {
        const char* what;
        juce::String text, expected;
    };
    const Case cases[] {
        { "a high half", codePoints ({ 'K', 'i', 't', 0xd83c }), "Kit" },
        { "a low half first", codePoints ({ 0xdfb5, 'K', 'i', 't' }), "Kit" },
        { "halves in the wrong order", codePoints ({ 'a', 0xdfb5, 0xd83c, 'b' }), "ab" },
        { "nothing but halves", codePoints ({ 0xd800, 0xdfff }), "Fallback" },
        { "above U+10FFFF", codePoints ({ 'a', 0x110000, 'b' }), "ab" },
        { "a pair joined by JUCE is one character and stays", codePoints ({ 'a', note }), codePoints ({ 'a', note }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto name = paths::fileNameFromText (c.text, ".json", "Fallback");
        EXPECT_EQ (name, c.expected);
        EXPECT_TRUE (isValidUtf8 (name + ".json"));
        EXPECT_TRUE (paths::isPlainFileName (name + ".json"));
        // Only the joined pair equals its expected name, so it is the one text here that must be
        // plain before any cleaning.
        EXPECT_EQ (paths::isPlainFileName (c.text), c.text == c.expected) << "a text with such code points names no file";
    }
}
