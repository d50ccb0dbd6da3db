// FLAC streams encoded by libFLAC's own encoder, read through openAudioFileReader (the path every analysis reads
// through) and compared sample for sample with libFLAC's own decode of the same bytes.
#include "Analysis/AnalysisInput.h"

#include "Analysis/CountingFlacFormat.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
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

/** libFLAC's own decode of a stream, front to back: every channel's samples. An error of the decoder fails the test
    unless bytes it passes over are expected (a second stream's header between two joined ones). */
std::vector<std::vector<FLAC__int32>> decode (const std::vector<char>& bytes, bool skippedBytesExpected = false)
{
    struct Source
    {
        const std::vector<char>& bytes;
        size_t position = 0;
        std::vector<std::vector<FLAC__int32>> channels;
        bool skippedBytesExpected = false;
    } source { bytes, 0, {}, skippedBytesExpected };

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
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        if (! static_cast<Source*> (data)->skippedBytesExpected)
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

namespace
{
/** A 16-bit mono FLAC stream of fixed blocks, every frame holding one value throughout (a CONSTANT subframe: an
    encoder's silence held at a level), as a few bytes each: "fLaC", the stream information stating `statedTotal`
    (0: none), then one frame per entry of `numbers` (its header's frame number) holding `blockSize` samples. */
std::vector<char> levelFrames (unsigned rate, unsigned blockSize, const std::vector<uint32_t>& numbers,
                               juce::int64 statedTotal, int value)
{
    std::vector<unsigned char> out { 'f', 'L', 'a', 'C', 0x80, 0, 0, 34 };
    const auto put = [&] (uint64_t bits, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back (static_cast<unsigned char> (bits >> (8 * i)));
    };
    put (blockSize, 2);
    put (blockSize, 2);
    put (0, 6); // frame sizes unknown
    put ((uint64_t) rate << 44 | (uint64_t) 15 << 36 | (uint64_t) statedTotal, 8); // one channel, 16 bits
    put (0, 16); // no MD5

    for (const auto number : numbers)
    {
        const auto frameStart = out.size();
        put (0xfff8, 2);       // fixed blocks
        out.push_back (0x70);  // the block size in 16 bits after the number; the rate from the stream information
        out.push_back (0x08);  // one channel, 16 bits
        // The number in UTF-8's form (up to 31 bits).
        if (number < 0x80)
            out.push_back (static_cast<unsigned char> (number));
        else
        {
            int continuation = 1;
            while (continuation < 5 && number >= (1u << (5 * continuation + 6)))
                ++continuation;
            out.push_back (static_cast<unsigned char> ((0xff00 >> (continuation + 1)) | (number >> (6 * continuation))));
            for (int i = continuation - 1; i >= 0; --i)
                out.push_back (static_cast<unsigned char> (0x80 | ((number >> (6 * i)) & 0x3f)));
        }
        put (blockSize - 1, 2);
        unsigned crc8 = 0;
        for (auto i = frameStart; i < out.size(); ++i)
        {
            crc8 ^= out[i];
            for (int bit = 0; bit < 8; ++bit)
                crc8 = (crc8 & 0x80) != 0 ? ((crc8 << 1) ^ 0x07) & 0xff : (crc8 << 1) & 0xff;
        }
        out.push_back (static_cast<unsigned char> (crc8));
        out.push_back (0x00); // a CONSTANT subframe
        put (static_cast<uint16_t> (value), 2);
        unsigned crc16 = 0;
        for (auto i = frameStart; i < out.size(); ++i)
        {
            crc16 ^= (unsigned) out[i] << 8;
            for (int bit = 0; bit < 8; ++bit)
                crc16 = (crc16 & 0x8000) != 0 ? ((crc16 << 1) ^ 0x8005) & 0xffff : (crc16 << 1) & 0xffff;
        }
        put (crc16, 2);
    }
    return { out.begin(), out.end() };
}

std::vector<uint32_t> numbersFrom (uint32_t first, size_t count)
{
    std::vector<uint32_t> numbers (count);
    for (size_t i = 0; i < count; ++i)
        numbers[i] = first + static_cast<uint32_t> (i);
    return numbers;
}

struct OpenedStream
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 bytesRead = 0;
    juce::StringArray log;
};

/** Opens the bytes through openAudioFileReader, counting what its FLAC reader reads. */
OpenedStream openStream (const std::vector<char>& bytes)
{
    OpenedStream opened;
    const juce::TemporaryFile temp (".flac");
    EXPECT_TRUE (temp.getFile().replaceWithData (bytes.data(), bytes.size()));
    juce::AudioFormatManager formats;
    formats.registerFormat (new analysistest::CountingFlacFormat (opened.bytesRead), true);
    testsupport::LogCapture log;
    opened.reader = openAudioFileReader (formats, temp.getFile());
    opened.log = log.lines;
    return opened;
}
} // namespace

TEST (FlacLength, AStreamOfLevelFramesReadsWholeAsLibFlacDecodesIt)
{
    // Frames of 65535 samples of one level other than 0 in 13 bytes each: they were cut to 52 samples, and a
    // stream of them made of whole confirmed frames with a gap in their numbers was sized from the bytes.
    for (const bool statesTotal : { true, false })
    {
        SCOPED_TRACE (statesTotal ? "stated total" : "no total");
        const auto numbers = numbersFrom (0, 40);
        const auto bytes = levelFrames (8000, 65535, numbers, statesTotal ? 40 * 65535 : 0, -1);
        const auto expected = decode (bytes);
        ASSERT_EQ (expected.size(), 1u);
        ASSERT_EQ (expected[0].size(), 40u * 65535u);
        auto opened = openStream (bytes);
        ASSERT_NE (opened.reader, nullptr);
        ASSERT_EQ (opened.reader->lengthInSamples, 40 * 65535);
        for (const juce::int64 start : { 0, 20 * 65535 - 9, 40 * 65535 - 8192 })
            expectLibFlacSamples (readSamples (*opened.reader, start, 8192), expected, start, 16);
    }
}

TEST (FlacLength, AGapOpensOnlyWhereTheNextFrameConfirmsItAndIsAsLongAsTheNumbersSay)
{
    // Frames 0-9, then 30-39 (ten frames dropped: the next frame confirms the jump), then one frame numbered 90
    // that the next does not confirm (a damaged number), then 41-44.
    auto numbers = numbersFrom (0, 10);
    for (const auto& more : { numbersFrom (30, 10), std::vector<uint32_t> { 90 }, numbersFrom (41, 4) })
        numbers.insert (numbers.end(), more.begin(), more.end());
    auto opened = openStream (levelFrames (8000, 4096, numbers, 0, 1000));
    ASSERT_NE (opened.reader, nullptr);
    EXPECT_EQ (opened.reader->lengthInSamples, 45 * 4096);
    const auto read = readSamples (*opened.reader, 0, 45 * 4096);
    for (int i = 0; i < 45 * 4096; i += 512)
        ASSERT_EQ (read[0][(size_t) i], (i >= 10 * 4096 && i < 30 * 4096) ? 0 : 1000 << 16) << i;
}

TEST (FlacLength, AStreamWhoseFirstFramesAreDamagedKeepsItsTimingAndACopiedStreamStartsAtItsFirstFrame)
{
    // Frames of 4096 samples of one level. A stream copied from the middle of another (its first frame numbered 5,
    // right after the stream information) starts at that frame, as libFLAC reads it, whatever total it states. One
    // whose first five frames' headers are damaged started at the first frame that decoded too, so everything in it
    // came 5 frames early: it keeps frame 5 at its place, behind silence, when that place lies within the stated
    // total (or, stating none, the longest audio analysed); a number past the stated total places nothing.
    constexpr int block = 4096;
    const struct
    {
        const char* what;
        uint32_t first;
        juce::int64 statedTotal;
        bool damagedStart; // the headers of frames 0-4 fail their checksum
        juce::int64 silent;    // samples of silence before the first frame
        juce::int64 length;
    } cases[] = {
        { "copied, stating the whole's total", 5, 25 * block, false, 0, 20 * block },
        { "copied, stating no total", 5, 0, false, 0, 20 * block },
        { "first frames damaged", 0, 25 * block, true, 5 * block, 25 * block },
        { "first frames damaged, no total", 0, 0, true, 5 * block, 25 * block },
        { "first frames damaged, the next numbered past the total", 100, 25 * block, true, 0, 20 * block },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto numbers = c.damagedStart ? numbersFrom (0, 5) : std::vector<uint32_t> {};
        const auto rest = numbersFrom (c.first == 0 ? 5 : c.first, 20);
        numbers.insert (numbers.end(), rest.begin(), rest.end());
        auto bytes = levelFrames (8000, block, numbers, c.statedTotal, 1000);
        // Each frame of a number below 128 takes 13 bytes after the 42 of the marker and the stream information;
        // its header checksum is its eighth byte.
        if (c.damagedStart)
            for (size_t frame = 0; frame < 5; ++frame)
                bytes[42 + 13 * frame + 7] = static_cast<char> (bytes[42 + 13 * frame + 7] ^ 0x5a);

        auto opened = openStream (bytes);
        ASSERT_NE (opened.reader, nullptr);
        ASSERT_EQ (opened.reader->lengthInSamples, c.length);
        const auto read = readSamples (*opened.reader, 0, static_cast<int> (c.length));
        for (juce::int64 i = 0; i < c.length; i += 256)
            ASSERT_EQ (read[0][(size_t) i], i < c.silent ? 0 : 1000 << 16) << i;
        if (! c.damagedStart)
            expectLibFlacSamples (read, decode (bytes), 0, 16);
    }
}

TEST (FlacLength, AudioLongerThanTheLongestAnalysedIsRefusedBeforeItsFramesAreDecodedWhole)
{
    // Frames of 65535 samples at 8 kHz: forty times the longest audio analysed in about 260 KB. A stated total past
    // the longest audio analysed is refused before any frame is decoded; with none, the frames are placed until they
    // pass it. Either way far less than the file is read (its first bufferful), and one line says why.
    const auto longest = maxAudioFileSamples (8000);
    const auto frames = static_cast<size_t> (longest / 65535 * 40);
    for (const bool statesTotal : { true, false })
    {
        SCOPED_TRACE (statesTotal ? "stated total" : "no total");
        const auto bytes = levelFrames (8000, 65535, numbersFrom (0, frames), statesTotal ? (juce::int64) frames * 65535 : 0, 7);
        ASSERT_GT (bytes.size(), size_t { 200000 });
        auto opened = openStream (bytes);
        EXPECT_EQ (opened.reader, nullptr);
        EXPECT_LT (opened.bytesRead, (juce::int64) bytes.size() / 2);
        ASSERT_EQ (opened.log.size(), 1);
        EXPECT_TRUE (opened.log[0].contains ("too long")) << opened.log[0];
    }

    // At 192 kHz, 20 minutes hold more sample frames than 60 minutes at 48 kHz.
    for (const bool statesTotal : { true, false })
    {
        const auto count = static_cast<size_t> (20 * 60 * 192000 / 65535);
        auto highRate = openStream (levelFrames (192000, 65535, numbersFrom (0, count), statesTotal ? (juce::int64) count * 65535 : 0, 7));
        EXPECT_EQ (highRate.reader, nullptr);
        ASSERT_EQ (highRate.log.size(), 1);
        EXPECT_TRUE (highRate.log[0].contains ("too long")) << highRate.log[0];
    }

    // A rate outside those analysed is refused for the header alone.
    const auto bytes = levelFrames (1048575, 65535, numbersFrom (0, frames), 0, 7);
    auto badRate = openStream (bytes);
    EXPECT_EQ (badRate.reader, nullptr);
    EXPECT_LT (badRate.bytesRead, (juce::int64) bytes.size() / 2);
    ASSERT_EQ (badRate.log.size(), 1);
    EXPECT_TRUE (badRate.log[0].contains ("sample rate")) << badRate.log[0];

    // Up to the longest, the whole audio opens.
    const auto fitting = static_cast<size_t> (longest / 65535);
    auto opened = openStream (levelFrames (8000, 65535, numbersFrom (0, fitting), 0, 7));
    ASSERT_NE (opened.reader, nullptr);
    EXPECT_EQ (opened.reader->lengthInSamples, (juce::int64) fitting * 65535);
    EXPECT_TRUE (opened.log.isEmpty()) << opened.log.joinIntoString ("\n");
}

namespace
{
/** The stream with its stream information's total set to `total` (0: none stated). */
std::vector<char> withStatedTotal (std::vector<char> bytes, juce::int64 total)
{
    // The total's 36 bits end the stream information's 18th byte, after the marker and the block's 4-byte header.
    bytes[21] = static_cast<char> ((static_cast<unsigned char> (bytes[21]) & 0xf0) | ((total >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t> (22 + i)] = static_cast<char> (total >> (8 * (3 - i)));
    return bytes;
}

/** The stream's frames: what follows its marker and metadata blocks (what ffmpeg's concat copies of a stream). */
std::vector<char> framesOf (const std::vector<char>& bytes)
{
    size_t at = 4;
    for (bool last = false; ! last && at + 4 <= bytes.size();)
    {
        const auto header = reinterpret_cast<const unsigned char*> (bytes.data() + at);
        last = (header[0] & 0x80) != 0;
        at += 4 + (static_cast<size_t> (header[1]) << 16 | static_cast<size_t> (header[2]) << 8 | header[3]);
    }
    return { bytes.begin() + static_cast<std::ptrdiff_t> (std::min (at, bytes.size())), bytes.end() };
}

std::vector<char> joined (std::vector<char> first, const std::vector<char>& second)
{
    first.insert (first.end(), second.begin(), second.end());
    return first;
}
} // namespace

TEST (FlacLength, FramesPastTheStatedTotalAreReadToTheLastOneThatDecodesWithOneLogLine)
{
    // Two streams joined keep the first one's stream information: byte for byte (cat), the second's header between
    // them, or its frames alone after the first's (ffmpeg's concat with -c copy). libFLAC decodes every frame; the
    // reader stopped at the first stream's total. So did it for a total patched to half the frames, or to 1. Where the
    // frames and the stated total disagree, one log line says so; a stream stating no total has nothing to disagree with.
    const EncodedCase firstCase { "first", 44100, 2, 16, 4096, 0 };
    const EncodedCase secondCase { "second", 44100, 2, 16, 4096, -3 };
    const auto first = encode (firstCase, caseAudio (firstCase));
    auto secondAudio = caseAudio (secondCase);
    for (auto& channel : secondAudio)
        std::reverse (channel.begin(), channel.end());
    const auto second = encode (secondCase, secondAudio);
    const auto firstLength = static_cast<juce::int64> (caseAudio (firstCase)[0].size());

    const struct
    {
        const char* what;
        std::vector<char> bytes;
        const char* logged; // what the one log line says, or none
    } cases[] = {
        { "joined byte for byte", joined (first, second), "more samples than its header claims" },
        { "joined as ffmpeg's concat copies", joined (first, framesOf (second)), "more samples than its header claims" },
        { "a total patched to half the frames", withStatedTotal (first, firstLength / 2), "more samples than its header claims" },
        { "a total of 1", withStatedTotal (first, 1), "more samples than its header claims" },
        { "joined, stating no total", withStatedTotal (joined (first, second), 0), nullptr },
        { "the tail cut, stating the whole", { first.begin(), first.end() - 700 }, "fewer samples than its header claims" },
        { "whole", first, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto expected = decode (c.bytes, true);
        ASSERT_EQ (expected.size(), 2u);
        const auto length = static_cast<juce::int64> (expected[0].size());
        ASSERT_GT (length, 0);

        auto opened = openStream (c.bytes);
        ASSERT_NE (opened.reader, nullptr);
        ASSERT_EQ (opened.reader->lengthInSamples, length);
        expectLibFlacSamples (readSamples (*opened.reader, 0, static_cast<int> (length)), expected, 0, 16);
        expectLibFlacSamples (readSamples (*opened.reader, length - 5000, 5000), expected, length - 5000, 16);
        if (c.logged == nullptr)
            EXPECT_TRUE (opened.log.isEmpty()) << opened.log.joinIntoString ("\n");
        else
        {
            ASSERT_EQ (opened.log.size(), 1) << opened.log.joinIntoString ("\n");
            EXPECT_TRUE (opened.log[0].contains (c.logged)) << opened.log[0];
        }
        if (HasFatalFailure())
            return;
    }

    // A 26-minute stream joined with a short one: every frame of both is read, within the longest audio analysed.
    constexpr unsigned block = 65535;
    const size_t longFrames = 26 * 60 * 48000 / block + 1;
    const auto longStream = levelFrames (48000, block, numbersFrom (0, longFrames), (juce::int64) longFrames * block, 7);
    const auto shortStream = levelFrames (48000, block, numbersFrom (0, 10), 10 * block, 9);
    auto opened = openStream (joined (longStream, shortStream));
    ASSERT_NE (opened.reader, nullptr);
    const auto joinedAt = (juce::int64) longFrames * block;
    ASSERT_EQ (opened.reader->lengthInSamples, joinedAt + 10 * block);
    EXPECT_EQ (readSamples (*opened.reader, joinedAt - 1, 1)[0][0], 7 << 16);
    EXPECT_EQ (readSamples (*opened.reader, joinedAt, 1)[0][0], 9 << 16);
    EXPECT_EQ (readSamples (*opened.reader, joinedAt + 10 * block - 1, 1)[0][0], 9 << 16);
    ASSERT_EQ (opened.log.size(), 1);
    EXPECT_TRUE (opened.log[0].contains ("more samples than its header claims")) << opened.log[0];
}

TEST (FlacDifferential, RealEncodersFilesAndAStreamCopiedFromTheMiddleReadAsLibFlacDecodesThem)
{
    // sox at 44.1 kHz holding silence at -1, ffmpeg's defaults at 96 kHz (blocks of 8192) and ffmpeg with blocks of
    // 16384: each lost seconds of audio. A stream copied from 2.5 s on (ffmpeg -ss 2.5 -c copy), whose first frame
    // is numbered 26, got silence before its first frame; libFLAC starts it at that frame.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const char* name : { "audio-flac-valid-sox-melody-silence-at-minus-1-half-the-file-lost-notes-at-0.06-1.16-2.32-3.40-not-1-3-5-7-exit-0.flac",
                              "audio-flac-valid-ffmpeg-default-96kHz-8192-sample-silent-frames-cut-notes-0.3-1.2s-early-exit-0.flac",
                              "audio-flac-valid-ffmpeg-16384-block-44kHz-silence-cut-notes-0.5-1.7s-early.flac",
                              "audio-flac-ffmpeg-stream-copy-from-2.5s-first-frame-26-silence-inserted-notes-0.18s-late.flac" })
    {
        SCOPED_TRACE (name);
        const auto file = juce::File (CORVEL_SOURCE_DIR).getChildFile ("Tests/Fixtures/AudioFiles").getChildFile (name);
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));
        const auto expected = decode ({ static_cast<const char*> (block.getData()), static_cast<const char*> (block.getData()) + block.getSize() });
        ASSERT_FALSE (expected.empty());
        const auto length = static_cast<juce::int64> (expected[0].size());

        auto reader = openAudioFileReader (formats, file);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, length);
        expectLibFlacSamples (readSamples (*reader, 0, static_cast<int> (length)), expected, 0, reader->bitsPerSample);
        if (HasFatalFailure())
            return;
    }
}
