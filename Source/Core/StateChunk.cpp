/*
 * Packs a value tree into the two forms of the state chunk and reads either form back. Both
 * readers work out where the XML text ends and hand that range to parseTree, which gives an
 * invalid tree for damaged text. readFormB does not look for the magic number, so a caller has to
 * ask isFormA first.
 */
#include "Core/StateChunk.h"
#include "Platform/Text/UntrustedText.h"
#include "Platform/Xml/UntrustedXml.h"
#include <cstring>

namespace StateChunk
{
namespace
{
    // A document that parses only in part (cut short, unmatched tags) counts as damaged.
    juce::ValueTree parseTree (const char* bytes, size_t numBytes)
    {
        auto xml = corvel::xml::parseUntrustedXml (bytes, numBytes);

        if (xml == nullptr)
            return {};

        // The parser accepts a document cut inside its closing tag; a whole one ends with it.
        const auto end = corvel::text::stringFromUntrustedUtf8 (bytes, numBytes).trimEnd();
        // A root with children or text must end with its full closing tag; an empty one may close
        // itself, so there a final angle bracket is enough.
        const bool hasContent = xml->getNumChildElements() > 0 || xml->getAllSubText().isNotEmpty();
        if (hasContent ? ! end.endsWith ("</" + xml->getTagName() + ">") : ! end.endsWith (">"))
            return {};

        return juce::ValueTree::fromXml (*xml);
    }
} // namespace

juce::MemoryBlock writeFormA (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;

    if (auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, block);

    return block;
}

void writeFormBText (const juce::ValueTree& tree, juce::OutputStream& out)
{
    if (auto xml = tree.createXml())
    {
        out << xml->toString();
        out.writeByte (0);
    }
}

bool isFormA (const void* data, size_t size)
{
    if (data == nullptr || size <= 8)
        return false;

    return juce::ByteOrder::littleEndianInt (data) == formAMagic;
}

juce::ValueTree readFormA (const void* data, size_t size)
{
    if (! isFormA (data, size))
        return {};

    const auto* bytes = static_cast<const char*> (data);
    // Read as signed, so a field of FFFFFFFF becomes -1 and is refused below, not taken as a huge
    // length.
    const auto length = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length <= 0)
        return {};

    // isFormA has ensured more than 8 bytes, so this cannot wrap. For a length of 100 in a 58-byte
    // chunk, count becomes 50.
    const auto available = size - 8;
    const auto count = juce::jmin ((size_t) length, available);

    // The text ends at its 0 byte, if one lies inside the counted range.
    const auto* end = static_cast<const char*> (std::memchr (bytes + 8, 0, count));
    const auto textLength = end != nullptr ? (size_t) (end - (bytes + 8)) : count;

    return parseTree (bytes + 8, textLength);
}

FormB readFormB (const void* data, size_t size)
{
    FormB result;

    if (data == nullptr || size == 0)
        return result;

    const auto* bytes = static_cast<const juce::uint8*> (data);
    const auto* zero = static_cast<const juce::uint8*> (std::memchr (bytes, 0, size));
    const auto textLength = zero != nullptr ? (size_t) (zero - bytes) : size;

    result.hasText = textLength > 0;

    result.tree = parseTree (reinterpret_cast<const char*> (bytes), textLength);

    if (zero != nullptr)
    {
        // Points into the caller's data, which must outlive the result. With 100 bytes and the 0
        // byte at offset 60, the stream has 39 bytes.
        result.stream = zero + 1;
        result.streamSize = size - textLength - 1;
    }

    return result;
}
} // namespace StateChunk
