/*
 * Runs byte sequences through three text functions and checks them against one another.
 * toValidUtf8 must give the expected repair, isValidUtf8 must accept the input exactly when the
 * repair changed nothing, and stringFromUntrustedUtf8 must give the same text as a JUCE string.
 * One table drives these checks; a second test passes null pointers.
 */
#include "Platform/Text/UntrustedText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    // U+FFFD in UTF-8, three bytes long.
    const std::string replacement = "\xef\xbf\xbd";

    std::string repeat (const std::string& s, int n)
    {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    }
} // namespace

TEST (UntrustedText, MalformedSequencesBecomeReplacementCharacters)
{
    struct Case
    {
        const char* name;
        std::string in;
        std::string expected;
    };

    // A sequence that began well and was cut short gives one replacement, while a byte that cannot
    // follow its lead makes each byte count alone: E2 82 before 'c' gives one, but E0 80 BC gives
    // three, since 80 may not follow E0. Some literals are split before a letter because a hex
    // escape would take in a following b or c as another digit.
    const Case cases[] = {
        { "overlong '?' (two bytes)", "a\xc0\xbf" "b", "a" + repeat (replacement, 2) + "b" },
        { "overlong '/' (two bytes)", "\xc1\xaf", repeat (replacement, 2) },
        { "overlong '<' (three bytes)", "\xe0\x80\xbc", repeat (replacement, 3) },
        { "overlong U+FFFF (four bytes)", "\xf0\x8f\xbf\xbf", repeat (replacement, 4) },
        { "surrogate half", "x\xed\xa0\x80y", "x" + repeat (replacement, 3) + "y" },
        { "low surrogate half", "\xed\xbf\xbf", repeat (replacement, 3) },
        { "truncated two-byte sequence at the end", "ab\xc3", "ab" + replacement },
        { "truncated three-byte sequence before ASCII", "\xe2\x82" "c", replacement + "c" },
        { "truncated four-byte sequence", "\xf0\x9f\x98", replacement },
        { "four-byte lead with nothing after it", "\xf0", replacement },
        { "lone continuation bytes", "\x80\xbf", repeat (replacement, 2) },
        { "above U+10FFFF (F4 90)", "\xf4\x90\x80\x80", repeat (replacement, 4) },
        { "lead byte F5", "\xf5\x80", repeat (replacement, 2) },
        { "bytes FE and FF", "\xfe\xff", repeat (replacement, 2) },
        { "embedded 0 is dropped", std::string ("ab\0cd", 5), "abcd" },
        { "valid text is unchanged", "C Ionion \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9", "C Ionion \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9" },
        { "highest code point is valid", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf" },
        { "empty", "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto valid = corvel::text::toValidUtf8 (c.in.data(), c.in.size());
        EXPECT_EQ (valid, c.expected);
        // Validity and repair must agree: input counts as valid only if repair is the identity.
        // The case with a 0 byte is therefore invalid too, as the repair drops that byte.
        EXPECT_EQ (corvel::text::isValidUtf8 (c.in.data(), c.in.size()), c.in == c.expected);
        EXPECT_TRUE (corvel::text::isValidUtf8 (valid.data(), valid.size()));

        const auto s = corvel::text::stringFromUntrustedUtf8 (c.in.data(), c.in.size());
        EXPECT_EQ (s.toStdString(), c.expected);
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (s.toRawUTF8(), static_cast<int> (s.getNumBytesAsUTF8())));
    }
}

TEST (UntrustedText, NullInputGivesEmptyText)
{
    EXPECT_TRUE (corvel::text::isValidUtf8 (nullptr, 0));
    // Null is valid only as an empty range; with a length it is refused, not read.
    EXPECT_FALSE (corvel::text::isValidUtf8 (nullptr, 3));
    EXPECT_TRUE (corvel::text::toValidUtf8 (nullptr, 3).empty());
    EXPECT_TRUE (corvel::text::stringFromUntrustedUtf8 (nullptr, 3).isEmpty());
}
