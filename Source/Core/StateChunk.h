#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The framing of the processor's state chunk. Form A: magic 0x21324356, int32 length, the tree's XML on one
    line, a 0 byte (JUCE's binary XML). Form B: the tree's XML text (CR LF lines), a 0 byte, then the
    song-model stream up to the end. */
namespace StateChunk
{
constexpr juce::uint32 formAMagic = 0x21324356;

/** Form A of a tree (empty block when the tree yields no XML). */
juce::MemoryBlock writeFormA (const juce::ValueTree& tree);

/** The text part of form B, with its 0 byte (nothing when the tree yields no XML). */
void writeFormBText (const juce::ValueTree& tree, juce::OutputStream& out);

/** True when the chunk is form A (more than 8 bytes and the magic number). */
bool isFormA (const void* data, size_t size);

/** Form A's tree: empty (invalid tree) when the length field is 0 or negative or the text does not parse.
    The length is cut to the bytes that are there. */
juce::ValueTree readFormA (const void* data, size_t size);

struct FormB
{
    bool hasText = false;           ///< some bytes before the first 0 byte (or the end)
    juce::ValueTree tree;           ///< invalid when the text does not parse
    const juce::uint8* stream = nullptr; ///< the byte after the 0 byte
    size_t streamSize = 0;
};

FormB readFormB (const void* data, size_t size);
} // namespace StateChunk
