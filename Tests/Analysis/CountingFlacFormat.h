#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <memory>

namespace analysistest
{
/** A stream that counts the bytes read through it, for the work a reader does. */
class CountingInputStream final : public juce::InputStream
{
public:
    CountingInputStream (juce::InputStream& s, juce::int64& count) : source (s), bytesRead (count) {}

    void own (juce::InputStream* s) { owned.reset (s); }

    juce::int64 getTotalLength() override { return source.getTotalLength(); }
    bool isExhausted() override { return source.isExhausted(); }
    juce::int64 getPosition() override { return source.getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source.setPosition (newPosition); }

    int read (void* dest, int maxBytes) override
    {
        const auto n = source.read (dest, maxBytes);
        bytesRead += std::max (0, n);
        return n;
    }

private:
    juce::InputStream& source;
    std::unique_ptr<juce::InputStream> owned;
    juce::int64& bytesRead;
};

/** JUCE's FLAC format whose readers count the bytes they read. */
class CountingFlacFormat final : public juce::FlacAudioFormat
{
public:
    explicit CountingFlacFormat (juce::int64& count) : bytesRead (count) {}

    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails) override
    {
        auto* counting = new CountingInputStream (*in, bytesRead);
        auto* reader = juce::FlacAudioFormat::createReaderFor (counting, true);
        if (reader != nullptr)
            counting->own (in);
        else if (deleteStreamIfOpeningFails)
            delete in;
        return reader;
    }

private:
    juce::int64& bytesRead;
};

/** Writes quiet noise as a mono 16-bit FLAC file at 44.1 kHz: about a byte a sample, in frames of a few kilobytes. */
inline bool writeQuietFlacNoise (const juce::File& file, int length, juce::int64 seed)
{
    juce::AudioBuffer<float> noise (1, length);
    juce::Random random (seed);
    for (int i = 0; i < length; ++i)
        noise.setSample (0, i, (random.nextFloat() - 0.5f) / 256.0f);
    juce::FlacAudioFormat flac;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (noise, 0, length);
}

/** Copies a FLAC file whose stream information is its first metadata block, stating no total in the copy (the low
    4 bits of byte 21 and bytes 22 to 25 cleared). */
inline bool copyStatingNoTotal (const juce::File& flac, const juce::File& copy)
{
    juce::MemoryBlock bytes;
    if (! flac.loadFileAsData (bytes) || bytes.getSize() < 26)
        return false;
    bytes[21] = static_cast<char> (bytes[21] & 0xf0);
    for (size_t i = 22; i < 26; ++i)
        bytes[i] = 0;
    return copy.replaceWithData (bytes.getData(), bytes.getSize());
}
} // namespace analysistest
