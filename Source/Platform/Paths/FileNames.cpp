#include "Platform/Paths/FileNames.h"

namespace paths
{
namespace
{
    bool isControlCharacter (juce::juce_wchar c) noexcept { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

    // The characters juce::File::createLegalFileName removes.
    bool isRefusedCharacter (juce::juce_wchar c) noexcept
    {
        return c != 0 && juce::CharPointer_ASCII ("\"#@,;:<>*^|?\\/").indexOf (c) >= 0;
    }

    // Surrogate halves (from UTF-16 text that was cut or malformed) and values above U+10FFFF have no UTF-8
    // form: a name holding one would not be valid UTF-8.
    bool isNotUnicodeScalar (juce::juce_wchar c) noexcept
    {
        return (c >= 0xd800 && c <= 0xdfff) || static_cast<juce::uint32> (c) > 0x10ffff;
    }

    size_t utf8Bytes (juce::juce_wchar c) noexcept
    {
        return juce::CharPointer_UTF8::getBytesRequiredFor (c);
    }

    /** Room left for whole characters, counted in characters and in UTF-8 bytes. */
    struct Room
    {
        int characters;
        size_t bytes;

        /** Takes the room for c; false, taking nothing, when it does not fit. */
        bool take (juce::juce_wchar c) noexcept
        {
            const auto n = utf8Bytes (c);
            if (characters <= 0 || n > bytes)
                return false;
            --characters;
            bytes -= n;
            return true;
        }
    };

    size_t bytesLeftBeside (const juce::String& appended, size_t maxBytes) noexcept
    {
        const auto appendedBytes = appended.getNumBytesAsUTF8();
        return appendedBytes < maxBytes ? maxBytes - appendedBytes : 0;
    }
} // namespace

bool isPlainFileName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.startsWithChar ('~')
        || name.getNumBytesAsUTF8() > maxFileNameBytes)
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p == '/' || *p == '\\' || isControlCharacter (*p) || isNotUnicodeScalar (*p))
            return false;

    return true;
}

juce::String fileNameFromText (const juce::String& text, const juce::String& extension, const juce::String& fallback)
{
    Room room { maxFileNameCharacters, bytesLeftBeside (extension, maxFileNameBytes) };

    // One pass that stops at the limits: a long text costs no more than its kept part.
    juce::Array<juce::juce_wchar> kept;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (isControlCharacter (c) || isRefusedCharacter (c) || isNotUnicodeScalar (c)
            || (kept.isEmpty() && (c == '~' || c == '.' || c == ' ')))
            continue;
        if (! room.take (c))
            break;
        kept.add (c);
    }

    // Trailing dots and spaces vanish on some file systems, so two names would share one file.
    while (! kept.isEmpty() && (kept.getLast() == '.' || kept.getLast() == ' '))
        kept.removeLast();

    if (kept.isEmpty())
        return fallback;

    kept.add (0);
    return juce::String (juce::CharPointer_UTF32 (kept.getRawDataPointer()));
}

juce::String withSuffixWithin (const juce::String& text, const juce::String& suffix, int maxCharacters, size_t maxBytes)
{
    Room room { maxCharacters - suffix.length(), bytesLeftBeside (suffix, maxBytes) };
    auto end = text.getCharPointer();
    while (! end.isEmpty() && room.take (*end))
        ++end;
    return juce::String (text.getCharPointer(), end) + suffix;
}

juce::File temporarySibling (const juce::File& file, const juce::String& prefix)
{
    return file.getSiblingFile (prefix + juce::Uuid().toString() + ".tmp");
}
} // namespace paths
