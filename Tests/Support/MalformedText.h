#pragma once

#include "Platform/Text/UntrustedText.h"

#include <string>
#include <vector>

namespace testsupport
{
/** Host text that is not valid UTF-8, and what it reads as: each malformed part one U+FFFD. */
struct MalformedText
{
    const char* what;
    std::string text, mended;
};

inline const std::string replacementCharacter = "\xef\xbf\xbd";

/** The malformed texts every place where host text enters must mend. */
inline std::vector<MalformedText> malformedHostTexts()
{
    const auto& bad = replacementCharacter;
    return {
        { "a four-byte lead at the end", "Drums \xf0", "Drums " + bad },
        { "a three-byte sequence cut short", "Keys \xe2\x82" "x", "Keys " + bad + "x" },
        { "an overlong slash", "a\xc0\xaf" "b", "a" + bad + bad + "b" },
        { "surrogate halves", "Vox \xed\xa0\x80", "Vox " + bad + bad + bad },
        { "lone continuation bytes", "\x80\xbf", bad + bad },
        { "above U+10FFFF", "x\xf4\x90\x80\x80", "x" + bad + bad + bad + bad },
        // Text that JUCE measures up to the broken sequence but copies whole: a buffer overrun, not just a wrong name.
        { "a four-byte lead before a long name", "Drums \xf0" + std::string (300, 'x'), "Drums " + bad + std::string (300, 'x') },
    };
}

inline bool isValidUtf8 (const std::string& text) { return corvel::text::isValidUtf8 (text.data(), text.size()); }
} // namespace testsupport
