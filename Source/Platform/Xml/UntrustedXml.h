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

/** The most distinct element and attribute names parseUntrustedXml accepts: JUCE keeps every name in one sorted
    pool, and each new name moves the pool's later entries, so the time grows with the square of their count. */
constexpr size_t maxUntrustedXmlNames = 4096;

/** Parses XML text that came from outside (a host's state chunk, a file), or returns nullptr.

    JUCE 7.0.5's parser reads past the end of malformed UTF-8 and can loop forever on a processing
    instruction or declaration inside element content, so the bytes are checked first: at most
    maxUntrustedXmlBytes, valid UTF-8 up to the first 0 byte (or the end), no "<!" at all, no "<?"
    except one leading XML declaration, every '&' a complete named or numeric entity, elements nested at most
    maxUntrustedXmlDepth deep (the parser recurses once per level and would overflow the stack) and at most
    maxUntrustedXmlNames distinct names. JUCE's own writer never produces anything these checks refuse, and the
    plug-in's own files use a few dozen names.
*/
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* data, size_t numBytes);

/** True when the bytes pass the checks above (without parsing). */
bool isSafeToParse (const void* data, size_t numBytes);
} // namespace corvel::xml
