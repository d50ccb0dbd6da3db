/*
 * Checks how plugin state is written to and read from two byte layouts that both carry the tree as
 * XML text. Form A is a four-byte magic, a little-endian length, the text and a zero byte; form B
 * is the text, a zero byte and then a separate binary stream. The helpers spell out expected bytes
 * by hand, so the writers are held to a fixed layout. The later tests give the readers damaged,
 * deeply nested and very long input.
 */
#include <gtest/gtest.h>
#include "Core/Identifiers.h"
#include "Core/StateChunk.h"
#include "Support/HangGuard.h"

namespace
{
// XML attributes come back as text, but juce::var compares "900" equal to the number 900, so
// isEquivalentTo still holds after a round trip.
juce::ValueTree sampleTree()
{
    juce::ValueTree tree (IDs::pluginState);
    juce::ValueTree ui (IDs::ui);
    ui.setProperty ("editorWidth", 900, nullptr);
    tree.appendChild (ui, nullptr);
    return tree;
}

std::vector<juce::uint8> bytesOf (const juce::MemoryBlock& b)
{
    auto* p = static_cast<const juce::uint8*> (b.getData());
    return { p, p + b.getSize() };
}

// The length is a parameter of its own, not taken from the text, so a test can make the two
// disagree.
std::vector<juce::uint8> formA (juce::int32 length, const std::string& text, bool withZero = true)
{
    std::vector<juce::uint8> out { 0x56, 0x43, 0x32, 0x21 };
    // Low byte first: 89 becomes 59 00 00 00 in hex. The unsigned cast keeps the two's complement
    // bits of a negative length, so -5 becomes FB FF FF FF.
    for (int i = 0; i < 4; ++i)
        out.push_back ((juce::uint8) (((juce::uint32) length >> (8 * i)) & 0xff));
    out.insert (out.end(), text.begin(), text.end());
    if (withZero)
        out.push_back (0);
    return out;
}

const std::string singleLineXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <pluginState><ui editorWidth=\"900\"/></pluginState>";
} // namespace

TEST (StateChunk, FormAIsMagicLengthSingleLineXmlAndZero)
{
    const auto block = StateChunk::writeFormA (sampleTree());
    EXPECT_EQ (bytesOf (block), formA ((juce::int32) singleLineXml.size(), singleLineXml));
    // Nine is 4 magic bytes, 4 length bytes and the closing zero; with 89 characters of text the
    // block has 98 bytes.
    EXPECT_EQ (block.getSize(), singleLineXml.size() + 9);
}

TEST (StateChunk, FormBTextIsJuceXmlWithCrLfAndAZeroByte)
{
    juce::MemoryBlock block;
    {
        // The stream may over-allocate the block and trims it to the bytes written when it is
        // destroyed, so this scope must end before the size is read.
        juce::MemoryOutputStream out (block, false);
        StateChunk::writeFormBText (sampleTree(), out);
        out.writeInt (7);
    }
    const std::string expectedText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<pluginState>\r\n  <ui editorWidth=\"900\"/>\r\n</pluginState>\r\n";
    auto expected = std::vector<juce::uint8> (expectedText.begin(), expectedText.end());
    expected.push_back (0);
    for (juce::uint8 b : { 7, 0, 0, 0 })
        expected.push_back (b);
    EXPECT_EQ (bytesOf (block), expected);

    const auto parsed = StateChunk::readFormB (block.getData(), block.getSize());
    EXPECT_TRUE (parsed.tree.isEquivalentTo (sampleTree()));
    EXPECT_EQ (parsed.streamSize, 4u);
    EXPECT_EQ (parsed.stream[0], 7);
}

TEST (StateChunk, FormADecisionsForShortForeignAndMismatchedChunks)
{
    struct Case { const char* name; std::vector<juce::uint8> bytes; bool isFormA; bool restores; };
    const auto good = formA ((juce::int32) singleLineXml.size(), singleLineXml);
    auto truncated = good;
    // Takes off the zero and the last 19 characters, so the text ends in editorWidth="9 while the
    // length field still gives the full size.
    truncated.resize (good.size() - 20);
    const Case cases[] {
        { "whole chunk", good, true, true },
        { "length beyond the data is cut to the data", formA (100000, singleLineXml), true, true },
        { "length larger than int range of the data", formA (std::numeric_limits<juce::int32>::max(), singleLineXml), true, true },
        { "zero length", formA (0, singleLineXml), true, false },
        { "negative length", formA (-5, singleLineXml), true, false },
        { "text cut mid-element", truncated, true, false },
        { "length shorter than the text", formA (10, singleLineXml), true, false },
        { "eight bytes only", formA (0, "", false), false, false },
        { "magic only", { 0x56, 0x43, 0x32, 0x21 }, false, false },
        { "foreign bytes", { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }, false, false },
        { "empty", {}, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Damaged chunks pass the form check if they have the magic and more than eight bytes;
        // only reading shows whether they restore. Reading a chunk that failed the check must give
        // an invalid tree.
        EXPECT_EQ (StateChunk::isFormA (c.bytes.data(), c.bytes.size()), c.isFormA);
        const auto tree = StateChunk::readFormA (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (tree.isValid(), c.restores);
        if (c.restores)
        {
            EXPECT_TRUE (tree.isEquivalentTo (sampleTree()));
        }
    }
}

TEST (StateChunk, FormBWithoutZeroByteIsAllTextAndNoStream)
{
    const std::string text = "<pluginState/>";
    const auto parsed = StateChunk::readFormB (text.data(), text.size());
    EXPECT_TRUE (parsed.tree.hasType (IDs::pluginState));
    EXPECT_EQ (parsed.streamSize, 0u);

    const auto garbled = StateChunk::readFormB ("\xff\xfe<<", 4);
    EXPECT_FALSE (garbled.tree.isValid());
}

// A chunk of deeply nested elements used to overflow the stack inside the XML parser.
TEST (StateChunk, DeeplyNestedTextIsDamagedInBothForms)
{
    // The tags balance, so it is the depth that must get this text turned down. It is 500,000 x (3
    // + 4) = 3,500,000 bytes long.
    std::string text;
    for (int i = 0; i < 500000; ++i)
        text += "<a>";
    for (int i = 0; i < 500000; ++i)
        text += "</a>";

    juce::MemoryBlock formA;
    formA.append ("VC2!", 4);
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size());
    formA.append (&length, 4);
    formA.append (text.data(), text.size());
    formA.append ("", 1);

    ASSERT_TRUE (StateChunk::isFormA (formA.getData(), formA.getSize()));
    EXPECT_FALSE (StateChunk::readFormA (formA.getData(), formA.getSize()).isValid());

    const auto formB = StateChunk::readFormB (text.data(), text.size());
    EXPECT_TRUE (formB.hasText);
    EXPECT_FALSE (formB.tree.isValid());
}

// A saved project whose one value is 184,320 "&lt;" entities took a minute to read, the host frozen meanwhile.
TEST (StateChunk, AValueOfHundredsOfThousandsOfEntitiesReadsWhole)
{
    juce::MemoryBlock chunk;
    ASSERT_TRUE (juce::File (CORVEL_SOURCE_DIR)
                     .getChildFile ("Tests/Fixtures/StateChunks/state-chunk-binary-xml-720KB-of-entities-minutes.bin")
                     .loadFileAsData (chunk));
    ASSERT_TRUE (StateChunk::isFormA (chunk.getData(), chunk.getSize()));

    juce::ValueTree tree;
    testsupport::runOrEndHungTest ("reading the state", [&] { tree = StateChunk::readFormA (chunk.getData(), chunk.getSize()); });
    ASSERT_TRUE (tree.hasType (IDs::pluginState));
    const auto name = tree.getProperty ("Name").toString();
    // Each four-character entity decodes to one "<", so 737,280 bytes of text give 184,320
    // characters.
    EXPECT_EQ (name.length(), 184320);
    EXPECT_TRUE (name.containsOnly ("<"));
}
