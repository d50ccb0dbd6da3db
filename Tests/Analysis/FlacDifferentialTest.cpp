// FLAC streams encoded by libFLAC's own encoder, read through openAudioFileReader (the path every analysis reads
// through) and compared sample for sample with libFLAC's own decode of the same bytes.
#include "Analysis/AnalysisInput.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
/** Encoder settings and the audio given to them: stretches of one level (silence, not always at 0) around tones. */
struct EncodedCase
{
    const char* name;
    unsigned rate, channels, bits, blockSize;
    int level;               // the value held where the audio is silent
    bool statesTotal = true; // false: the stream information gives no total (as a stream written without seeking)
    int compression = 5;
};

/** The audio: level for 2.5 blocks, a tone for one, the level for 2.5 blocks, a tone for half a block. Channel c's
    tone is a little higher than channel c - 1's. */
std::vector<std::vector<FLAC__int32>> caseAudio (const EncodedCase& c)
{
    const auto block = static_cast<size_t> (c.blockSize);
    const size_t length = block * 13 / 2 + 17;
    const double peak = std::ldexp (0.4, static_cast<int> (c.bits) - 1);
    std::vector<std::vector<FLAC__int32>> audio (c.channels, std::vector<FLAC__int32> (length, c.level));
    const auto tone = [&] (size_t from, size_t count)
    {
        for (size_t ch = 0; ch < audio.size(); ++ch)
            for (size_t i = from; i < std::min (length, from + count); ++i)
                audio[ch][i] = static_cast<FLAC__int32> (std::lround (peak * std::sin (0.03 * (1.0 + 0.1 * (double) ch) * (double) i)));
    };
    tone (block * 5 / 2, block);
    tone (block * 6, block / 2);
    return audio;
}

/** The stream libFLAC's encoder makes of the audio. */
std::vector<char> encode (const EncodedCase& c, const std::vector<std::vector<FLAC__int32>>& audio)
{
    struct Sink
    {
        std::vector<char> bytes;
        size_t position = 0;
    } sink;

    const auto write = [] (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t, void* data)
    {
        auto& s = *static_cast<Sink*> (data);
        if (s.bytes.size() < s.position + bytes)
            s.bytes.resize (s.position + bytes);
        std::memcpy (s.bytes.data() + s.position, buffer, bytes);
        s.position += bytes;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    const auto seek = [] (const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data)
    {
        static_cast<Sink*> (data)->position = static_cast<size_t> (offset);
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    };
    const auto tell = [] (const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data)
    {
        *offset = static_cast<Sink*> (data)->position;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    };

    auto* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels (encoder, c.channels);
    FLAC__stream_encoder_set_bits_per_sample (encoder, c.bits);
    FLAC__stream_encoder_set_sample_rate (encoder, c.rate);
    FLAC__stream_encoder_set_compression_level (encoder, static_cast<uint32_t> (c.compression));
    FLAC__stream_encoder_set_blocksize (encoder, c.blockSize);
    FLAC__stream_encoder_set_streamable_subset (encoder, false);
    // Without seeking back, the encoder cannot write the total into the stream information when it ends.
    const auto status = c.statesTotal ? FLAC__stream_encoder_init_stream (encoder, write, seek, tell, nullptr, &sink)
                                      : FLAC__stream_encoder_init_stream (encoder, write, nullptr, nullptr, nullptr, &sink);
    EXPECT_EQ (status, FLAC__STREAM_ENCODER_INIT_STATUS_OK);

    std::vector<const FLAC__int32*> channels;
    for (const auto& channel : audio)
        channels.push_back (channel.data());
    EXPECT_TRUE (FLAC__stream_encoder_process (encoder, channels.data(), static_cast<uint32_t> (audio[0].size())));
    EXPECT_TRUE (FLAC__stream_encoder_finish (encoder));
    FLAC__stream_encoder_delete (encoder);
    return sink.bytes;
}

/** libFLAC's own decode of a stream, front to back: every channel's samples. */
std::vector<std::vector<FLAC__int32>> decode (const std::vector<char>& bytes)
{
    struct Source
    {
        const std::vector<char>& bytes;
        size_t position = 0;
        std::vector<std::vector<FLAC__int32>> channels;
    } source { bytes, 0, {} };

    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* count, void* data)
    {
        auto& s = *static_cast<Source*> (data);
        *count = std::min (*count, s.bytes.size() - s.position);
        std::memcpy (buffer, s.bytes.data() + s.position, *count);
        s.position += *count;
        return *count > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    };
    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* data)
    {
        auto& s = *static_cast<Source*> (data);
        s.channels.resize (frame->header.channels);
        for (size_t ch = 0; ch < s.channels.size(); ++ch)
            s.channels[ch].insert (s.channels[ch].end(), buffer[ch], buffer[ch] + frame->header.blocksize);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void*)
    {
        ADD_FAILURE() << "libFLAC: " << FLAC__StreamDecoderErrorStatusString[status];
    };

    auto* decoder = FLAC__stream_decoder_new();
    EXPECT_EQ (FLAC__stream_decoder_init_stream (decoder, read, nullptr, nullptr, nullptr, nullptr, write, nullptr, error, &source),
               FLAC__STREAM_DECODER_INIT_STATUS_OK);
    EXPECT_TRUE (FLAC__stream_decoder_process_until_end_of_stream (decoder));
    FLAC__stream_decoder_delete (decoder);
    return source.channels;
}

/** The samples of every channel from `start` on, as the reader gives them (integers, most significant bits). */
std::vector<std::vector<int>> readSamples (juce::AudioFormatReader& reader, juce::int64 start, int count)
{
    std::vector<std::vector<int>> channels (reader.numChannels, std::vector<int> (static_cast<size_t> (count), 0x5a5a5a5a));
    std::vector<int*> pointers;
    for (auto& channel : channels)
        pointers.push_back (channel.data());
    EXPECT_TRUE (reader.read (pointers.data(), static_cast<int> (pointers.size()), start, count, false));
    return channels;
}

/** Compares the reader's samples from `start` with libFLAC's; the first difference fails. */
void expectLibFlacSamples (const std::vector<std::vector<int>>& read, const std::vector<std::vector<FLAC__int32>>& expected,
                           juce::int64 start, unsigned bits)
{
    ASSERT_EQ (read.size(), expected.size());
    for (size_t ch = 0; ch < read.size(); ++ch)
        for (size_t i = 0; i < read[ch].size(); ++i)
        {
            const auto want = static_cast<int> (static_cast<uint32_t> (expected[ch][static_cast<size_t> (start) + i]) << (32 - bits));
            ASSERT_EQ (read[ch][i], want) << "channel " << ch << ", sample " << start + (juce::int64) i;
        }
}
} // namespace

TEST (FlacDifferential, EveryValidStreamReadsSampleForSampleAsLibFlacDecodesIt)
{
    // Ordinary encoders' streams: silence held at -1 (sox) in frames of about a dozen bytes, silence at 0 in blocks
    // of 8192 and more (ffmpeg's default at 88.2 kHz and above), the largest blocks a stream may have, any channels,
    // bits and rate, and a stream that states no total. Their frames were once cut to what their bytes "could hold".
    const EncodedCase cases[] {
        { "44.1 kHz mono 16 bits, blocks of 4096, silence at -1", 44100, 1, 16, 4096, -1 },
        { "44.1 kHz stereo 16 bits, blocks of 4608, silence at -1, fastest", 44100, 2, 16, 4608, -1, true, 0 },
        { "96 kHz mono 16 bits, blocks of 8192, silence at 0", 96000, 1, 16, 8192, 0 },
        { "44.1 kHz stereo 16 bits, blocks of 16384, silence at 0", 44100, 2, 16, 16384, 0 },
        { "192 kHz stereo 24 bits, blocks of 16384, silence at -1", 192000, 2, 24, 16384, -1 },
        { "48 kHz mono 24 bits, blocks of 65535, silence at 3", 48000, 1, 24, 65535, 3 },
        { "44.1 kHz mono 16 bits, blocks of 65535, silence at 0, no total", 44100, 1, 16, 65535, 0, false },
        { "22.05 kHz 5 channels 16 bits, blocks of 1152, silence at -1, no total", 22050, 5, 16, 1152, -1, false },
        { "88.2 kHz 8 channels 24 bits, blocks of 8192, silence at -2", 88200, 8, 24, 8192, -2 },
        { "8 kHz 3 channels 16 bits, blocks of 192, silence at 1", 8000, 3, 16, 192, 1 },
    };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = encode (c, caseAudio (c));
        const auto expected = decode (bytes);
        ASSERT_EQ (expected.size(), c.channels);
        const auto length = static_cast<juce::int64> (expected[0].size());
        ASSERT_EQ (length, static_cast<juce::int64> (caseAudio (c)[0].size()));

        const juce::TemporaryFile temp (".flac");
        ASSERT_TRUE (temp.getFile().replaceWithData (bytes.data(), bytes.size()));
        auto reader = openAudioFileReader (formats, temp.getFile());
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, length);

        // Front to back, then reads that jump to places inside frames, backwards and forwards.
        expectLibFlacSamples (readSamples (*reader, 0, static_cast<int> (length)), expected, 0, c.bits);
        for (const auto start : { length - 1000, length / 3 + 7, (juce::int64) c.blockSize * 5 / 2 - 3, juce::int64 { 1 } })
            expectLibFlacSamples (readSamples (*reader, start, static_cast<int> (std::min<juce::int64> (1000, length - start))),
                                  expected, start, c.bits);
        if (HasFatalFailure())
            return;
    }
}
