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

    size_t utf8Bytes (juce::juce_wchar c) noexcept
    {
        return juce::CharPointer_UTF8::getBytesRequiredFor (c);
    }
} // namespace

bool isPlainFileName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.startsWithChar ('~')
        || name.getNumBytesAsUTF8() > maxFileNameBytes)
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p == '/' || *p == '\\' || isControlCharacter (*p))
            return false;

    return true;
}

juce::String fileNameFromText (const juce::String& text, const juce::String& extension, const juce::String& fallback)
{
    const auto extensionBytes = extension.getNumBytesAsUTF8();
    const size_t maxBytes = extensionBytes < maxFileNameBytes ? maxFileNameBytes - extensionBytes : 0;

    // One pass that stops at the limits: a long text costs no more than its kept part.
    juce::Array<juce::juce_wchar> kept;
    size_t bytes = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty() && kept.size() < maxFileNameCharacters; ++p)
    {
        const auto c = *p;
        if (isControlCharacter (c) || isRefusedCharacter (c) || (kept.isEmpty() && (c == '~' || c == '.' || c == ' ')))
            continue;
        if (bytes + utf8Bytes (c) > maxBytes)
            break;
        bytes += utf8Bytes (c);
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
juce::File temporarySibling (const juce::File& file, const juce::String& prefix)
{
    return file.getSiblingFile (prefix + juce::Uuid().toString() + ".tmp");
}
} // namespace paths
