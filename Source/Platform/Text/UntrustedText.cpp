/*
 * Walks bytes one UTF-8 sequence at a time, so that only well-formed text reaches a juce::String.
 * nextSequence judges the sequence at a position and tells its callers how far to step;
 * isValidUtf8 stops at the first bad one, while toValidUtf8 replaces it and goes on. The string
 * functions check first and build a repaired copy only when that check fails.
 */
#include "Platform/Text/UntrustedText.h"

#include <cstring>
#include <limits>

namespace corvel::text
{
namespace
{
    struct Sequence
    {
        size_t length; // bytes taken: the whole character, or the ill-formed part that becomes one U+FFFD
        bool valid;
    };

    // The sequence starting at bytes[0] (at least one byte available), after RFC 3629's table of
    // well-formed byte sequences.
    Sequence nextSequence (const unsigned char* bytes, size_t available) noexcept
    {
        const unsigned char lead = bytes[0];
        if (lead < 0x80)
            return { 1, true };

        size_t extra = 0;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            if (lead == 0xe0)
                low = 0xa0; // overlong below U+0800
            else if (lead == 0xed)
                high = 0x9f; // surrogate halves
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            if (lead == 0xf0)
                low = 0x90; // overlong below U+10000
            else if (lead == 0xf4)
                high = 0x8f; // above U+10FFFF
        }
        else
            return { 1, false }; // continuation byte, C0, C1 or F5..FF

        for (size_t i = 1; i <= extra; ++i)
        {
            // The input ends inside the character: i counts the bytes that were there, at least 1,
            // so the callers' loops move on.
            if (i >= available)
                return { i, false };
            // The lead narrows only the second byte's range; later bytes take 80..BF.
            const auto lo = i == 1 ? low : static_cast<unsigned char> (0x80);
            const auto hi = i == 1 ? high : static_cast<unsigned char> (0xbf);
            // The byte that does not fit is left for the next call, as it may start a character:
            // E2 82 41 gives length 2, and 41 is then read as 'A'.
            if (bytes[i] < lo || bytes[i] > hi)
                return { i, false };
        }
        return { extra + 1, true };
    }
} // namespace

bool isValidUtf8 (const char* bytes, size_t numBytes) noexcept
{
    if (bytes == nullptr)
        return numBytes == 0;

    const auto* b = reinterpret_cast<const unsigned char*> (bytes);
    for (size_t pos = 0; pos < numBytes;)
    {
        const auto s = nextSequence (b + pos, numBytes - pos);
        // nextSequence accepts a 0 byte as a one-byte character, so it is refused here.
        if (! s.valid || b[pos] == 0)
            return false;
        pos += s.length;
    }
    return true;
}

std::string toValidUtf8 (const char* bytes, size_t numBytes)
{
    std::string out;
    if (bytes == nullptr)
        return out;

    // Enough for valid input; repaired text can outgrow it, as one bad byte becomes three.
    out.reserve (numBytes);
    const auto* b = reinterpret_cast<const unsigned char*> (bytes);
    for (size_t pos = 0; pos < numBytes;)
    {
        const auto s = nextSequence (b + pos, numBytes - pos);
        if (! s.valid)
            out += "\xef\xbf\xbd"; // U+FFFD
        else if (b[pos] != 0)
            out.append (bytes + pos, s.length);
        pos += s.length;
    }
    return out;
}

juce::String stringFromUntrustedUtf8 (const char* bytes, size_t numBytes)
{
    if (bytes == nullptr || numBytes == 0)
        return {};

    if (isValidUtf8 (bytes, numBytes))
        return numBytes <= static_cast<size_t> (std::numeric_limits<int>::max())
                   ? juce::String::fromUTF8 (bytes, static_cast<int> (numBytes))
                   : juce::String();

    // Well-formed text that holds a 0 byte comes here too. The size is measured after the repair,
    // which can lengthen the text: 1,000,000,000 stray bytes become 3,000,000,000, more than an
    // int holds.
    const auto valid = toValidUtf8 (bytes, numBytes);
    return valid.size() <= static_cast<size_t> (std::numeric_limits<int>::max())
               ? juce::String::fromUTF8 (valid.data(), static_cast<int> (valid.size()))
               : juce::String();
}

juce::String stringFromUntrustedUtf8 (const char* text)
{
    return text != nullptr ? stringFromUntrustedUtf8 (text, std::strlen (text)) : juce::String();
}

juce::String stringFromUntrustedUtf8 (const std::string& bytes)
{
    return stringFromUntrustedUtf8 (bytes.data(), bytes.size());
}
} // namespace corvel::text
