#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace corvel::text
{
/** True when the bytes are well-formed UTF-8 and hold no 0 byte: no overlong form, no surrogate half, nothing
    above U+10FFFF and no sequence cut short. JUCE's own check lets overlong forms through. */
bool isValidUtf8 (const char* bytes, size_t numBytes) noexcept;

/** The bytes made valid UTF-8: every ill-formed sequence (its longest prefix that could have started a valid
    one, or a single byte) becomes U+FFFD, and 0 bytes are dropped. Valid input comes back unchanged. */
std::string toValidUtf8 (const char* bytes, size_t numBytes);

/** The one way text from outside (a host, a stored project, a file) becomes a juce::String: JUCE 7.0.5 measures
    and copies malformed UTF-8 differently and writes past its buffer, so the bytes go through toValidUtf8
    first. Text longer than a juce::String can index gives an empty string. */
juce::String stringFromUntrustedUtf8 (const char* bytes, size_t numBytes);

/** The same for a 0-terminated text (a host's name or persistent ID); null gives an empty string. */
juce::String stringFromUntrustedUtf8 (const char* text);

/** The same for the bytes of a std::string. */
juce::String stringFromUntrustedUtf8 (const std::string& bytes);
} // namespace corvel::text
