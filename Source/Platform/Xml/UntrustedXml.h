#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace corvel::xml
{
/** The largest XML text parseUntrustedXml accepts. */
constexpr size_t maxUntrustedXmlBytes = 64u * 1024u * 1024u;

/** The deepest element nesting parseUntrustedXml accepts (JUCE's parser recurses once per level). */
constexpr int maxUntrustedXmlDepth = 256;

/** Parses XML text that came from outside (a host's state chunk, a file), or returns nullptr.

    JUCE 7.0.5's parser reads past the end of malformed UTF-8 and can loop forever on a processing
    instruction or declaration inside element content, so the bytes are checked first: at most
    maxUntrustedXmlBytes, valid UTF-8 up to the first 0 byte (or the end), no "<!" at all, no "<?"
    except one leading XML declaration, every '&' a complete named or numeric entity, and elements nested at
    most maxUntrustedXmlDepth deep (the parser recurses once per level and would overflow the stack). JUCE's own
    writer never produces anything these checks refuse.
*/
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* data, size_t numBytes);

/** True when the bytes pass the checks above (without parsing). */
bool isSafeToParse (const void* data, size_t numBytes);
} // namespace corvel::xml
