#include "Platform/Xml/UntrustedXml.h"
#include "Platform/Text/UntrustedText.h"

#include <cstring>
#include <string_view>
#include <unordered_set>

namespace corvel::xml
{
namespace
{
    size_t textLength (const char* chars, size_t numBytes)
    {
        const auto* end = static_cast<const char*> (std::memchr (chars, 0, numBytes));
        return end != nullptr ? static_cast<size_t> (end - chars) : numBytes;
    }

    // One of the five named entities or a short decimal or hexadecimal character reference, ended by ';'.
    bool isWellFormedEntity (const char* chars, size_t available)
    {
        for (const char* named : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
        {
            const auto n = std::strlen (named);
            if (available >= n && std::memcmp (chars, named, n) == 0)
                return true;
        }

        if (available < 4 || chars[1] != '#')
            return false;

        const bool hex = chars[2] == 'x' || chars[2] == 'X';
        size_t pos = hex ? 3 : 2;
        const size_t firstDigit = pos;
        const size_t maxDigits = hex ? 6 : 7;

        while (pos < available && pos - firstDigit < maxDigits
               && (hex ? juce::CharacterFunctions::isLetterOrDigit (chars[pos]) && juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (chars[pos])) >= 0
                       : juce::CharacterFunctions::isDigit (chars[pos])))
            ++pos;

        return pos > firstDigit && pos < available && chars[pos] == ';';
    }

    // A byte of an element or attribute name as JUCE's parser reads them (any byte of a multi-byte character).
    bool isNameByte (char c)
    {
        const auto b = static_cast<unsigned char> (c);
        return b >= 0x80 || juce::CharacterFunctions::isLetterOrDigit (static_cast<juce::juce_wchar> (b)) || c == '_' || c == '-'
               || c == ':' || c == '.';
    }

    bool startsWithDeclaration (const char* chars, size_t length)
    {
        constexpr char declaration[] = "<?xml";
        return length >= sizeof (declaration) - 1 && std::memcmp (chars, declaration, sizeof (declaration) - 1) == 0;
    }
} // namespace

bool isSafeToParse (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || numBytes > maxUntrustedXmlBytes)
        return false;

    const auto* chars = static_cast<const char*> (data);
    auto length = textLength (chars, numBytes);

    // Strictly valid: JUCE decodes overlong forms (C0 BF is '?'), which would hide markup from the checks below.
    if (! corvel::text::isValidUtf8 (chars, length))
        return false;

    size_t pos = 0;

    // Skip a UTF-8 byte-order mark and one leading declaration.
    if (length >= 3 && static_cast<unsigned char> (chars[0]) == 0xef && static_cast<unsigned char> (chars[1]) == 0xbb
        && static_cast<unsigned char> (chars[2]) == 0xbf)
        pos = 3;

    while (pos < length && juce::CharacterFunctions::isWhitespace (static_cast<juce::juce_wchar> (chars[pos])))
        ++pos;

    if (startsWithDeclaration (chars + pos, length - pos))
    {
        pos += 2;
        bool closed = false;
        for (; pos + 1 < length; ++pos)
        {
            if (chars[pos] == '?' && chars[pos + 1] == '>')
            {
                pos += 2;
                closed = true;
                break;
            }
        }
        if (! closed)
            return false;
    }

    // Element nesting: an open tag not ended by "/>" goes one level deeper, a closing tag one back.
    // Quoted attribute values may hold '>' and '/'.
    int depth = 0;
    bool inTag = false, closingTag = false;
    char quote = 0;
    std::unordered_set<std::string_view> names;
    size_t nameStart = 0;
    bool inName = false;

    for (; pos < length; ++pos)
    {
        const char c = chars[pos];

        // Names: runs of name bytes inside a tag, outside quoted values.
        if (inTag && quote == 0 && isNameByte (c))
        {
            if (! inName)
                nameStart = pos;
            inName = true;
        }
        else if (inName)
        {
            inName = false;
            names.emplace (chars + nameStart, pos - nameStart);
            if (names.size() > maxUntrustedXmlNames)
                return false;
        }

        // Anywhere, even inside a tag or a quoted value: JUCE's writer escapes every '<' in text and values.
        if (c == '<' && (inTag || (pos + 1 < length && (chars[pos + 1] == '?' || chars[pos + 1] == '!'))))
            return false;

        if (inTag)
        {
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                inTag = false;
                if (closingTag)
                    --depth;
                else if (chars[pos - 1] != '/' && ++depth > maxUntrustedXmlDepth)
                    return false;
            }
        }
        else if (c == '<')
        {
            inTag = true;
            closingTag = pos + 1 < length && chars[pos + 1] == '/';
        }

        if (c == '&' && ! isWellFormedEntity (chars + pos, length - pos))
            return false;
    }

    return true;
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* data, size_t numBytes)
{
    if (! isSafeToParse (data, numBytes))
        return nullptr;

    const auto* chars = static_cast<const char*> (data);
    const auto length = textLength (chars, numBytes);
    return juce::parseXML (corvel::text::stringFromUntrustedUtf8 (chars, length));
}
} // namespace corvel::xml
