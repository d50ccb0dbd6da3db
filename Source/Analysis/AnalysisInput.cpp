#include "Analysis/AnalysisInput.h"

#include "Analysis/CorvelAnalysisCallbacks.h"
#include "Platform/Files/RegularFileInput.h"
#include "Platform/System/ThreadNames.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <speex/speex_resampler.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <tuple>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
constexpr juce::int64 readBlockSamples = 8192;
// Samples across all channels that one read may hold; a file may declare up to 65535 channels.
constexpr juce::int64 readBudgetSamples = juce::int64 { 1 } << 20;
constexpr int resamplerQuality = 4;

// Chunks of a WAV or AIFF header walked; real files have a handful. Chunks past these are hidden from the reader.
constexpr int maxHeaderChunks = 4096;
// The most channels a file may declare.
constexpr juce::uint32 maxFileChannels = 65535;
// Sample rates an audio file may declare: telephone audio up to the fastest rate audio interfaces run at. Every
// file is converted to the analysis rates (up to 48 kHz), so a lower rate would multiply the file's samples:
// a few hundred bytes at 2 Hz would become hundreds of millions.
constexpr double minFileSampleRate = 8000.0, maxFileSampleRate = 768000.0;
// JUCE's WAV and AIFF readers copy whole frames through a 5760-byte buffer: a larger frame never advances.
constexpr juce::int64 maxPcmFrameBytes = 480 * 3 * 4;
// JUCE names the channels of an extensible WAV beyond its speaker mask from 128 upwards in an enumeration that
// ends at 255: no more channels than that in such a file.
constexpr int maxExtensibleWavChannels = 128;

bool isChunkId (const char* id, const char* name) { return std::memcmp (id, name, 4) == 0; }

/** What the header walk of a WAV (RIFF, RF64, BW64) or AIFF/AIFC file found. */
struct PcmLayout
{
    bool isPcmContainer = false;
    juce::int64 dataStart = -1;                // byte offset of the sample data; -1 when there is none
    std::vector<juce::int64> hiddenChunkIds;   // offsets of chunk ids the reader must not interpret
    bool bw64 = false;                         // BW64 shares RF64's layout: the reader is shown "RF64"
    juce::int64 visibleBytes = 0;              // bytes the reader may see
    int extensibleChannels = 0;                // the most channels a WAVE_FORMAT_EXTENSIBLE format chunk declares
};

/** Walks the chunks of a WAV or AIFF file as JUCE's readers do. Every chunk but the format, version and sample
    data chunks is marked hidden: the readers' metadata parsers (sampler loops, cue points, iXML, text lists)
    trust lengths and text from the file, and nothing here uses metadata. */
PcmLayout walkPcmChunks (juce::InputStream& in)
{
    PcmLayout layout;
    const auto fileSize = in.getTotalLength();
    layout.visibleBytes = fileSize;

    char riff[4] = {}, form[4] = {};
    if (! in.setPosition (0) || in.read (riff, 4) != 4 || ! in.setPosition (8) || in.read (form, 4) != 4)
        return layout;

    layout.bw64 = isChunkId (riff, "BW64");
    const bool rf64 = isChunkId (riff, "RF64") || layout.bw64;
    const bool wav = (isChunkId (riff, "RIFF") || rf64) && isChunkId (form, "WAVE");
    const bool aiff = isChunkId (riff, "FORM") && (isChunkId (form, "AIFF") || isChunkId (form, "AIFC"));
    if (! wav && ! aiff)
        return layout;

    layout.isPcmContainer = true;
    juce::int64 rf64DataLength = 0;
    juce::int64 pos = 12;
    int chunks = 0;

    for (; pos + 8 <= fileSize; ++chunks)
    {
        if (chunks == maxHeaderChunks)
        {
            layout.visibleBytes = pos;
            break;
        }

        char id[4] = {};
        if (! in.setPosition (pos) || in.read (id, 4) != 4)
            break;
        auto size = static_cast<juce::int64> (static_cast<juce::uint32> (wav ? in.readInt() : in.readIntBigEndian()));

        if (wav && rf64 && pos == 12 && isChunkId (id, "ds64") && size >= 28)
        {
            in.skipNextBytes (8); // the RIFF size
            rf64DataLength = std::max<juce::int64> (0, in.readInt64());
        }
        else if (wav && isChunkId (id, "data"))
        {
            if (layout.dataStart < 0)
                layout.dataStart = pos + 8;
            if (rf64 && rf64DataLength > 0)
                size = rf64DataLength;
        }
        else if (aiff && isChunkId (id, "SSND"))
        {
            if (layout.dataStart < 0)
                layout.dataStart = pos + 16 + static_cast<juce::uint32> (in.readIntBigEndian()); // after offset and block size
        }
        else if (wav && isChunkId (id, "fmt "))
        {
            const auto formatTag = static_cast<juce::uint16> (in.readShort());
            const auto channels = static_cast<juce::uint16> (in.readShort());
            if (formatTag == 0xfffe)
                layout.extensibleChannels = std::max<int> (layout.extensibleChannels, channels);
        }
        else if (! isChunkId (id, wav ? "fmt " : "COMM") && ! (aiff && isChunkId (id, "FVER")))
        {
            layout.hiddenChunkIds.push_back (pos);
        }

        // A chunk may claim more than the file holds (an RF64 data length up to 2^63): the walk ends with it.
        if (size > fileSize - pos - 8)
            break;
        pos += 8 + size + (size & 1);
    }
    return layout;
}

/** The file as the reader sees it: the ids of hidden chunks read as "JUNK" (which every reader skips), a BW64
    file's first id as "RF64" (JUCE reads only RIFF and RF64), and nothing past visibleBytes. */
class MaskedChunkStream final : public juce::InputStream
{
public:
    MaskedChunkStream (std::unique_ptr<juce::InputStream> in, const PcmLayout& layout)
        : source (std::move (in)), hiddenIds (layout.hiddenChunkIds), visibleBytes (layout.visibleBytes),
          firstId (layout.bw64 ? "RF64" : nullptr)
    {
    }

    juce::int64 getTotalLength() override { return visibleBytes; }
    bool isExhausted() override { return source->getPosition() >= visibleBytes || source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source->setPosition (std::clamp<juce::int64> (newPosition, 0, visibleBytes)); }

    int read (void* dest, int maxBytes) override
    {
        const auto start = source->getPosition();
        const auto wanted = static_cast<int> (std::clamp<juce::int64> (visibleBytes - start, 0, std::max (maxBytes, 0)));
        const auto got = wanted > 0 ? source->read (dest, wanted) : 0;
        if (got <= 0)
            return got;

        auto* bytes = static_cast<char*> (dest);
        const auto end = start + got;
        const auto replaceId = [&] (juce::int64 offset, const char* id)
        {
            for (int k = 0; k < 4; ++k)
                if (const auto at = offset + k; at >= start && at < end)
                    bytes[at - start] = id[k];
        };
        if (firstId != nullptr)
            replaceId (0, firstId);
        for (auto it = std::lower_bound (hiddenIds.begin(), hiddenIds.end(), start - 3); it != hiddenIds.end() && *it < end; ++it)
            replaceId (*it, "JUNK");
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<juce::int64> hiddenIds;
    juce::int64 visibleBytes;
    const char* firstId;
};

/** An Ogg page's checksum: CRC-32 (polynomial 0x04c11db7, most significant bit first, starting at 0) over the
    whole page with its own checksum field read as zeros. */
juce::uint32 oggPageChecksum (const unsigned char* page, size_t bytes)
{
    static const auto table = []
    {
        std::array<juce::uint32, 256> t {};
        for (juce::uint32 i = 0; i < 256; ++i)
        {
            auto r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();

    juce::uint32 crc = 0;
    for (size_t i = 0; i < bytes; ++i)
    {
        const juce::uint32 byte = (i >= 22 && i < 26) ? 0 : page[i];
        crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xff];
    }
    return crc;
}

/** Upper bound of the sample frames an Ogg Vorbis file's packets can decode to. libogg passes over a page whose
    checksum does not match and looks for the next capture pattern one byte further on. A packet decodes to at
    most half the long block its stream's identification header declares; the packets of a good page that end
    there (at a lacing value below 255) and hold a byte are counted with that, and those of a stream whose
    identification header never came in a good page, which the decoder cannot read, not at all. */
juce::int64 oggFramesBound (juce::InputStream& raw)
{
    constexpr int headerBytes = 27;
    juce::BufferedInputStream in (raw, 1 << 16);
    const auto total = in.getTotalLength();
    std::vector<unsigned char> page (headerBytes + 255 + 255 * 255);
    std::map<juce::uint32, juce::int64> packetSamples; // by the stream's serial number
    juce::int64 frames = 0;

    for (juce::int64 pos = 0; pos + headerBytes <= total;)
    {
        auto* header = page.data();
        if (! in.setPosition (pos) || in.read (header, headerBytes) != headerBytes)
            break;
        if (std::memcmp (header, "OggS", 4) != 0)
        {
            ++pos; // the decoder resynchronises at the next capture pattern
            continue;
        }

        const int segments = header[26];
        const auto* lacing = header + headerBytes;
        if (in.read (page.data() + headerBytes, segments) != segments)
            break;
        int bodyBytes = 0;
        for (int i = 0; i < segments; ++i)
            bodyBytes += lacing[i];
        const auto* body = lacing + segments;
        if (in.read (page.data() + headerBytes + segments, bodyBytes) != bodyBytes)
            break;
        const auto pageBytes = static_cast<size_t> (headerBytes + segments + bodyBytes);
        if (oggPageChecksum (page.data(), pageBytes) != juce::ByteOrder::littleEndianInt (header + 22))
        {
            ++pos;
            continue;
        }

        const auto serial = juce::ByteOrder::littleEndianInt (header + 14);
        // The identification header opens a stream's first page: its block sizes are two exponents in one byte.
        const bool firstPage = (header[5] & 0x02) != 0;
        if (firstPage && bodyBytes >= 30 && std::memcmp (body, "\x01vorbis", 7) == 0 && (body[29] & 1) != 0)
        {
            const int shortBlock = body[28] & 0x0f, longBlock = body[28] >> 4;
            if (shortBlock >= 6 && shortBlock <= longBlock && longBlock <= 13)
                packetSamples[serial] = (juce::int64 { 1 } << longBlock) / 2;
        }
        if (const auto it = packetSamples.find (serial); it != packetSamples.end())
        {
            // An empty packet decodes to nothing; one continued from the page before is not empty.
            int packetBytes = (header[5] & 0x01) != 0 ? 1 : 0;
            for (int i = 0; i < segments; ++i)
            {
                packetBytes += lacing[i];
                if (lacing[i] < 255)
                {
                    frames += packetBytes > 0 ? it->second : 0;
                    packetBytes = 0;
                }
            }
        }

        pos += static_cast<juce::int64> (pageBytes);
    }
    return frames;
}

/** What a FLAC frame header says of its frame. */
struct FlacFrameHeader
{
    juce::int64 blockSize = 0;  ///< samples per channel; 0 when no frame header starts there
    juce::int64 number = 0;     ///< the frame's number, or its first sample's when numbersSamples
    bool numbersSamples = false; ///< a variable block size stream numbers its frames by sample
};

/** The FLAC frame header at `header`, if one starts there: a sync code, a UTF-8 coded number, the block size
    and rate bytes its codes call for, and a matching checksum (CRC-8). */
FlacFrameHeader readFlacFrameHeader (const unsigned char* header, size_t available)
{
    if (available < 6 || header[0] != 0xff || (header[1] & 0xfe) != 0xf8)
        return {};

    // Sync (2 bytes), block size and rate codes, channels and sample size, then the number.
    size_t length = 4;
    const unsigned char lead = header[4];
    size_t numberBytes = 1;
    juce::int64 number = lead;
    if (lead >= 0x80)
    {
        if (lead < 0xc0 || lead == 0xff)
            return {};
        while (numberBytes < 7 && (lead & (0x80 >> numberBytes)) != 0)
            ++numberBytes;
        if (length + numberBytes > available)
            return {};
        number = lead & (0x7f >> numberBytes);
        for (size_t i = 1; i < numberBytes; ++i)
        {
            const auto next = header[length + i];
            if ((next & 0xc0) != 0x80)
                return {};
            number = number << 6 | (next & 0x3f);
        }
    }
    length += numberBytes;

    const int sizeCode = header[2] >> 4, rateCode = header[2] & 0x0f;
    const size_t sizeBytes = sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0;
    const size_t rateBytes = rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
    if (sizeCode == 0 || length + sizeBytes + rateBytes + 1 > available)
        return {};

    juce::int64 blockSize = 0;
    if (sizeCode == 1)
        blockSize = 192;
    else if (sizeCode <= 5)
        blockSize = juce::int64 { 576 } << (sizeCode - 2);
    else if (sizeCode == 6)
        blockSize = header[length] + 1;
    else if (sizeCode == 7)
        blockSize = (header[length] << 8 | header[length + 1]) + 1;
    else
        blockSize = juce::int64 { 256 } << (sizeCode - 8);
    length += sizeBytes + rateBytes;

    unsigned int crc = 0;
    for (size_t i = 0; i < length; ++i)
    {
        crc ^= header[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
    }
    if (crc != header[length])
        return {};
    return { blockSize, number, (header[1] & 1) != 0 };
}

/** Where libFLAC's stream starts: just after the "fLaC" marker its decoder finds, or -1 when it finds none.
    The decoder reads byte by byte: "ID3" starts an ID3v2 tag, skipped by the (synchsafe) size its header states,
    after which the marker must follow at once; a frame sync code (0xff then 0xf8 or 0xf9) ends the search with
    no stream information, so the file opens as nothing. A marker anywhere else, inside a tag say, is passed over. */
juce::int64 flacStreamStart (juce::InputStream& raw)
{
    static constexpr unsigned char marker[] = { 'f', 'L', 'a', 'C' }, tag[] = { 'I', 'D', '3' };
    constexpr int blockBytes = 1 << 16;
    std::vector<unsigned char> buffer (static_cast<size_t> (blockBytes));
    juce::int64 bufferStart = 0;
    int filled = 0, next = 0;

    // The next byte of the file, or -1 at its end.
    const auto readByte = [&]() -> int
    {
        if (next == filled)
        {
            bufferStart += filled;
            next = 0;
            filled = std::max (raw.read (buffer.data(), blockBytes), 0);
            if (filled == 0)
                return -1;
        }
        return buffer[static_cast<size_t> (next++)];
    };

    if (! raw.setPosition (0))
        return -1;

    size_t markerMatched = 0, tagMatched = 0;
    bool syncByteKept = false;
    while (markerMatched < sizeof (marker))
    {
        int x = 0xff;
        if (syncByteKept)
            syncByteKept = false;
        else if ((x = readByte()) < 0)
            return -1;

        if (x == marker[markerMatched])
        {
            ++markerMatched;
            tagMatched = 0;
            continue;
        }
        if (tagMatched == sizeof (tag))
            return -1; // a tag not followed by the marker
        if (x == tag[tagMatched])
        {
            markerMatched = 0;
            if (++tagMatched == sizeof (tag))
            {
                // Version and flags, then four bytes of seven bits each.
                juce::int64 size = 0;
                for (int i = 0; i < 7; ++i)
                {
                    const int b = readByte();
                    if (b < 0)
                        return -1;
                    if (i >= 3)
                        size = size << 7 | (b & 0x7f);
                }
                const auto after = bufferStart + next + size;
                if (after > raw.getTotalLength() || ! raw.setPosition (after))
                    return -1;
                bufferStart = after;
                filled = next = 0;
            }
            continue;
        }
        tagMatched = 0;
        if (x == 0xff)
        {
            const int second = readByte();
            if (second < 0 || (second >> 1) == 0x7c)
                return -1; // frames with no stream information before them
            syncByteKept = second == 0xff;
        }
        markerMatched = 0;
    }
    return bufferStart + next;
}

/** Where a FLAC file's frames may start: after the last metadata block of the stream libFLAC reads. -1 when there
    is no stream or its blocks run past the end of the file. */
juce::int64 flacFramesStart (juce::InputStream& raw)
{
    auto pos = flacStreamStart (raw);
    if (pos < 0)
        return -1;

    const auto total = raw.getTotalLength();
    juce::BufferedInputStream in (raw, 1 << 16);
    // Each block: a byte of last-block flag and type, then a 24-bit length.
    for (;;)
    {
        unsigned char header[4] = {};
        if (! in.setPosition (pos) || in.read (header, 4) != 4)
            return -1;
        pos += 4 + (static_cast<juce::int64> (header[1]) << 16 | header[2] << 8 | header[3]);
        if (pos > total)
            return -1;
        if ((header[0] & 0x80) != 0)
            return pos;
    }
}

/** Upper bound of the sample frames a FLAC file's frames can decode to. The decoder outputs only frames whose
    header it can read, each with the block size that header names, and the reader puts each at the sample its
    number names, silence filling in for frames whose header is damaged: the sum over every place after the
    metadata where such a header starts, or the end of the frame numbered furthest out when that lies further,
    but never more than twice the sum (a damaged stretch counts for at most as much as what can be read). The
    file's bytes alone could not bound it: the densest frames (one constant value per channel) hold 65536
    samples in about a dozen bytes, so a 1 KB file could claim hours. `shouldStop` is polled before each block of
    the file read; 0 when it asks to stop. */
juce::int64 flacFramesBound (juce::InputStream& in, const std::function<bool()>& shouldStop)
{
    // The longest header: 4 bytes, a 7-byte number, 2 bytes of block size, 2 of rate and the CRC-8.
    constexpr size_t maxHeaderBytes = 16, blockBytes = 1 << 16;
    const auto start = flacFramesStart (in);
    if (start < 0)
        return 0;

    std::vector<unsigned char> buffer (blockBytes + maxHeaderBytes);
    juce::int64 frames = 0;
    size_t kept = 0;
    // The furthest end of a frame numbered by sample; the largest frame number of a fixed block size stream, that
    // frame's size and the largest size there (a fixed stream's frames start at their number times that size).
    juce::int64 furthestSampleEnd = 0, lastFrameNumber = -1, lastFrameSize = 0, fixedSize = 0;

    in.setPosition (start);
    for (;;)
    {
        if (shouldStop && shouldStop())
            return 0;
        const int got = in.read (buffer.data() + kept, static_cast<int> (blockBytes));
        const bool atEnd = got <= 0;
        const size_t filled = kept + static_cast<size_t> (std::max (got, 0));
        // Headers that may run past the bytes read so far are looked at with the next block.
        const size_t limit = atEnd ? filled : filled - std::min (filled, maxHeaderBytes - 1);

        for (size_t i = 0; i < limit; ++i)
        {
            const auto* found = static_cast<const unsigned char*> (std::memchr (buffer.data() + i, 0xff, limit - i));
            if (found == nullptr)
                break;
            i = static_cast<size_t> (found - buffer.data());
            const auto header = readFlacFrameHeader (found, std::min (maxHeaderBytes, filled - i));
            if (header.blockSize == 0)
                continue;
            frames += header.blockSize;
            if (header.numbersSamples)
                furthestSampleEnd = std::max (furthestSampleEnd, header.number + header.blockSize);
            else
            {
                fixedSize = std::max (fixedSize, header.blockSize);
                if (header.number >= lastFrameNumber)
                    std::tie (lastFrameNumber, lastFrameSize) = std::make_pair (header.number, header.blockSize);
            }
        }
        if (atEnd)
            break;
        std::memmove (buffer.data(), buffer.data() + limit, filled - limit);
        kept = filled - limit;
    }
    const auto furthestEnd = std::max (furthestSampleEnd, lastFrameNumber * fixedSize + lastFrameSize);
    return std::clamp (furthestEnd, frames, 2 * frames);
}

/** A reader whose shape (channels, rate, bits, length) is fixed when the file is opened: a decoder that meets
    new stream parameters in the middle of a read (a second FLAC STREAMINFO, a chained Ogg stream) can no longer
    change the channel count its callers sized their buffers for. */
class FixedShapeReader final : public juce::AudioFormatReader
{
public:
    FixedShapeReader (std::unique_ptr<juce::AudioFormatReader> inner, juce::int64 length)
        : AudioFormatReader (nullptr, inner->getFormatName()), source (std::move (inner))
    {
        sampleRate = source->sampleRate;
        bitsPerSample = source->bitsPerSample;
        lengthInSamples = length;
        numChannels = source->numChannels;
        usesFloatingPointData = source->usesFloatingPointData;
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;
        return source->readSamples (destSamples, std::min (numDestChannels, static_cast<int> (numChannels)),
                                    startOffsetInDestBuffer, startSampleInFile, numSamples);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> source;
};

/** A file's bytes as a reader's decoder sees them while it is opened: they end once the open is asked to stop, so
    that a decoder looking through them (a FLAC decoder searching for a frame that decodes) gives up at once. */
class StoppableInputStream final : public juce::InputStream
{
public:
    StoppableInputStream (std::unique_ptr<juce::InputStream> in, const std::function<bool()>& stop)
        : source (std::move (in)), shouldStop (stop)
    {
    }

    /** Called once opened: from then on the bytes are the file's whatever the stop says. */
    void opened() { shouldStop = nullptr; }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return stopped || source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

    int read (void* dest, int maxBytes) override
    {
        if (! stopped && shouldStop && shouldStop())
            stopped = true;
        return stopped ? 0 : source->read (dest, maxBytes);
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::function<bool()> shouldStop;
    bool stopped = false;
};

/** Whether a file's first bytes are those a format's files start with: a WAV (RIFF, RF64, BW64) or AIFF/AIFC
    header, the FLAC marker or an ID3v2 tag (which libFLAC skips), an Ogg page. Nothing for another format. */
std::optional<bool> startsAsFormat (const juce::AudioFormat& format, const char (&head)[12])
{
    const auto name = format.getFormatName();
    const bool wavForm = isChunkId (head + 8, "WAVE");
    const bool aiffForm = isChunkId (head + 8, "AIFF") || isChunkId (head + 8, "AIFC");
    if (name.startsWith ("WAV"))
        return (isChunkId (head, "RIFF") || isChunkId (head, "RF64") || isChunkId (head, "BW64")) && wavForm;
    if (name.startsWith ("AIFF"))
        return isChunkId (head, "FORM") && aiffForm;
    if (name.startsWith ("FLAC"))
        return isChunkId (head, "fLaC") || std::memcmp (head, "ID3", 3) == 0;
    if (name.startsWith ("Ogg"))
        return isChunkId (head, "OggS");
    return std::nullopt;
}

/** Why a reader's header cannot be trusted, or empty when it can. */
juce::String findHeaderFault (const juce::AudioFormatReader& reader, bool isPcmContainer)
{
    if (reader.numChannels < 1 || reader.numChannels > maxFileChannels)
        return "channel count " + juce::String (reader.numChannels);
    if (! (reader.sampleRate >= minFileSampleRate && reader.sampleRate <= maxFileSampleRate))
        return "sample rate " + juce::String (reader.sampleRate);
    if (isPcmContainer)
    {
        const auto bits = reader.bitsPerSample;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return "sample size " + juce::String (bits) + " bits";
        // The readers take only 32-bit floats as floats: other sizes would reach the analysis as bit patterns.
        if (reader.usesFloatingPointData && bits != 32)
            return "floating-point samples of " + juce::String (bits) + " bits";
        if (static_cast<juce::int64> (reader.numChannels) * (bits / 8) > maxPcmFrameBytes)
            return juce::String (reader.numChannels) + " channels of " + juce::String (bits) + " bits";
    }
    return {};
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> openAudioFileReader (juce::AudioFormatManager& formats, const juce::File& file,
                                                               const std::function<bool()>& shouldStop)
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    PcmLayout layout;
    juce::int64 compressedBound = -1;
    juce::int64 fileSize = 0;
    bool flac = false;

    // A format reads the files whose first bytes are its own, whatever their name, so that any extension of a
    // format (.aifc, .bwf, .oga) or none at all finds its reader, and a name alone makes no file readable. A
    // format whose first bytes are not known here reads the files named with its extensions.
    char head[12] = {};
    {
        auto in = files::openRegularFileForReading (file);
        if (in == nullptr)
            return nullptr;
        in->read (head, sizeof (head));
    }

    for (auto* format : formats)
    {
        const auto ownBytes = startsAsFormat (*format, head);
        if (! ownBytes.value_or (format->canHandleFile (file)))
            continue;
        if (shouldStop && shouldStop())
            return nullptr;
        auto in = files::openRegularFileForReading (file);
        if (in == nullptr)
            return nullptr;
        fileSize = in->getTotalLength();

        layout = walkPcmChunks (*in);
        flac = format->getFormatName().startsWith ("FLAC");
        if (format->getFormatName().startsWith ("Ogg"))
            compressedBound = oggFramesBound (*in);
        else if (flac)
            compressedBound = flacFramesBound (*in, shouldStop);
        in->setPosition (0);

        if (layout.extensibleChannels > maxExtensibleWavChannels)
        {
            juce::Logger::writeToLog ("Audio file has an unusable header (" + juce::String (layout.extensibleChannels)
                                      + " channels in an extensible format), not read: " + file.getFullPathName());
            return nullptr;
        }

        std::unique_ptr<juce::InputStream> stream;
        if (layout.isPcmContainer)
            stream = std::make_unique<MaskedChunkStream> (std::move (in), layout);
        else
            stream = std::move (in);

        auto stoppable = std::make_unique<StoppableInputStream> (std::move (stream), shouldStop);
        auto* opening = stoppable.get();
        reader.reset (format->createReaderFor (stoppable.release(), true));
        if (shouldStop && shouldStop())
            return nullptr;
        if (reader != nullptr)
        {
            opening->opened();
            break;
        }
    }
    if (reader == nullptr)
        return nullptr;

    if (const auto fault = findHeaderFault (*reader, layout.isPcmContainer); fault.isNotEmpty())
    {
        juce::Logger::writeToLog ("Audio file has an unusable header (" + fault + "), not read: " + file.getFullPathName());
        return nullptr;
    }

    // A FLAC stream may state no total (0): it holds what its frames can decode to.
    if (flac && reader->lengthInSamples == 0)
        reader->lengthInSamples = std::max<juce::int64> (0, compressedBound);

    juce::int64 held = -1;
    if (layout.isPcmContainer)
        held = layout.dataStart < 0 ? 0 : std::max<juce::int64> (0, fileSize - layout.dataStart)
                                              / (static_cast<juce::int64> (reader->numChannels) * (reader->bitsPerSample / 8));
    else if (compressedBound >= 0)
        held = compressedBound;

    auto length = std::max<juce::int64> (0, reader->lengthInSamples);
    if (held >= 0 && held < length)
    {
        juce::Logger::writeToLog ("Audio file holds fewer samples than its header claims (" + juce::String (held)
                                  + " of " + juce::String (length) + "), reading what it holds: "
                                  + file.getFullPathName());
        length = held;
    }
    return std::make_unique<FixedShapeReader> (std::move (reader), length);
}

bool openCaptureClipReaders (juce::AudioFormatManager* formats, const std::vector<juce::String>& paths,
                             std::vector<std::unique_ptr<juce::AudioFormatReader>>& readers,
                             const std::function<bool()>& shouldStop)
{
    readers.clear();
    for (const auto& path : paths)
    {
        const juce::File file (path);
        auto reader = formats != nullptr ? openAudioFileReader (*formats, file, shouldStop) : nullptr;
        if (shouldStop && shouldStop())
        {
            readers.clear();
            return false;
        }

        // A damaged header can claim any format: no channels, no length or a rate below 1 Hz is no audio.
        const bool usable = reader != nullptr && reader->numChannels > 0 && reader->lengthInSamples >= 0
                            && std::isfinite (reader->sampleRate) && reader->sampleRate >= 1.0;
        if (! usable)
        {
            readers.clear();
            juce::Logger::writeToLog ("Capture audio file could not be read: '" + file.getFileName() + "'");
            return false;
        }
        readers.push_back (std::move (reader));
    }
    return true;
}

bool readMonoAudio (CorvelAnalysisCallbacks& callbacks, juce::int64 startSample, juce::int64 numSamples,
                    int numChannels, std::vector<float>& signal)
{
    // Grown block by block: filling a long signal ahead of the reads would hold a cancel up for seconds.
    signal.clear();
    signal.reserve (static_cast<size_t> (std::max<juce::int64> (numSamples, 0)));
    if (numSamples <= 0)
        return true;

    const auto channels = static_cast<size_t> (std::max (numChannels, 1));
    const auto blockSamples = std::clamp (readBudgetSamples / static_cast<juce::int64> (channels), juce::int64 { 1 }, readBlockSamples);
    const auto block = static_cast<size_t> (blockSamples);
    std::vector<float> scratch (channels * block, 0.0f);
    std::vector<float*> pointers (channels);
    for (size_t c = 0; c < channels; ++c)
        pointers[c] = scratch.data() + c * block;

    for (juce::int64 offset = 0; offset < numSamples;)
    {
        const auto blockLength = std::min (blockSamples, numSamples - offset);
        if (callbacks.isCancelled())
            return false;
        if (! callbacks.readAudio (startSample + offset, blockLength, pointers.data()))
        {
            if (! callbacks.isCancelled())
                signal.resize (static_cast<size_t> (numSamples), 0.0f);
            return false;
        }

        signal.resize (static_cast<size_t> (offset + blockLength));
        float* out = signal.data() + offset;
        // Outside input: a value that is not finite, or a sum that is not, counts as silence.
        for (juce::int64 i = 0; i < blockLength; ++i)
        {
            float sum = 0.0f;
            for (size_t c = 0; c < channels; ++c)
                if (const float v = pointers[c][i]; std::isfinite (v))
                    sum += v;
            out[i] = std::isfinite (sum) ? sum : 0.0f;
        }
        offset += blockLength;
    }
    return true;
}

namespace
{
std::atomic<int> analysisThreads { 0 };

// Output samples per parallel segment (about ten seconds at 16 kHz); rounded to the converter's period.
constexpr size_t segmentTarget = 160000;
// Input samples fed before a segment's first output, so its converter history equals a whole-signal run.
constexpr size_t prerollInput = 2048;
} // namespace

void setAnalysisThreads (int threads) { analysisThreads = std::max (threads, 0); }

int getAnalysisThreads()
{
    const int wanted = analysisThreads.load();
    return wanted > 0 ? wanted : std::max (1, static_cast<int> (std::thread::hardware_concurrency()));
}

bool lowerThreadToAnalysisPriority()
{
    // On Linux the nice value belongs to the thread named by its id, not to the whole process.
    const auto thread = static_cast<id_t> (::syscall (SYS_gettid));
    errno = 0;
    const int current = ::getpriority (PRIO_PROCESS, thread);
    if (errno == 0 && current >= analysisThreadNice)
        return true;
    return ::setpriority (PRIO_PROCESS, thread, analysisThreadNice) == 0;
}

namespace
{
thread_local AnalysisThreadGroup* currentGroup = nullptr;

long currentThreadId() { return static_cast<long> (::syscall (SYS_gettid)); }

bool setThreadNice (long thread, int nice)
{
    return ::setpriority (PRIO_PROCESS, static_cast<id_t> (thread), nice) == 0;
}
} // namespace

std::shared_ptr<AnalysisThreadGroup> AnalysisThreadGroup::make()
{
    std::shared_ptr<AnalysisThreadGroup> group (new AnalysisThreadGroup());
    group->self = group;
    return group;
}

std::shared_ptr<AnalysisThreadGroup> AnalysisThreadGroup::current()
{
    return currentGroup != nullptr ? currentGroup->self.lock() : nullptr;
}

AnalysisThreadGroup::Member::Member (std::shared_ptr<AnalysisThreadGroup> g) : group (std::move (g)), previous (currentGroup)
{
    if (group == nullptr)
        return;
    thread = currentThreadId();
    currentGroup = group.get();
    // System calls outside the lock: a member runs at the analysis priority, and whoever waits for the lock would
    // wait for a starved thread.
    errno = 0;
    int own = ::getpriority (PRIO_PROCESS, static_cast<id_t> (thread));
    if (errno != 0)
        own = 0;
    bool raised = false;
    int normalNice = 0;
    {
        std::lock_guard<std::mutex> lock (group->mutex);
        if (! group->normalKnown)
        {
            // The first member is the worker, at the priority of the thread that started it.
            group->normalNice = own;
            group->normalKnown = true;
        }
        group->threads.push_back (thread);
        raised = group->raised;
        normalNice = group->normalNice;
    }
    // A helper inherits the priority of the thread that started it, which may be either. A raise made while this
    // thread lowered itself may have come before the lowering: it is looked at again afterwards.
    if (! raised)
    {
        lowerThreadToAnalysisPriority();
        std::lock_guard<std::mutex> lock (group->mutex);
        raised = group->raised;
    }
    if (raised)
        setThreadNice (thread, normalNice);
}

AnalysisThreadGroup::Member::~Member()
{
    if (group == nullptr)
        return;
    currentGroup = previous;
    // Left under the lock: a raise never names a thread id that may already belong to another thread.
    std::lock_guard<std::mutex> lock (group->mutex);
    auto& list = group->threads;
    list.erase (std::remove (list.begin(), list.end(), thread), list.end());
}

void AnalysisThreadGroup::raise()
{
    static std::atomic<bool> refusalLogged { false };
    bool refused = false;
    {
        // The system calls are made under the lock (see ~Member); the members hold it only for a few instructions.
        std::lock_guard<std::mutex> lock (mutex);
        if (raised)
            return;
        raised = true;
        for (const auto thread : threads)
            refused = ! setThreadNice (thread, normalNice) || refused;
    }
    if (refused && ! refusalLogged.exchange (true))
        juce::Logger::writeToLog ("Stopped analyses keep their low priority: the system does not let them be raised");
}

bool AnalysisThreadGroup::isRaised() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return raised;
}

void runParallel (size_t count, const std::function<void (size_t)>& fn)
{
    const auto threads = std::min (count, static_cast<size_t> (getAnalysisThreads()));
    std::atomic<size_t> next { 0 };
    std::mutex errorMutex;
    std::exception_ptr error;
    auto work = [&]
    {
        // An exception (say, out of memory) must not end a helper thread: it is passed to the caller.
        try
        {
            for (size_t i = next++; i < count; i = next++)
                fn (i);
        }
        catch (...)
        {
            next = count;
            std::lock_guard<std::mutex> lock (errorMutex);
            if (error == nullptr)
                error = std::current_exception();
        }
    };
    // The helpers work for the caller's worker: a stop raises them with it.
    auto group = AnalysisThreadGroup::current();
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
    {
        try
        {
            helpers.emplace_back ([&work, group]
                                  {
                                      systeminfo::nameCurrentThread (systeminfo::threadnames::analysisHelper);
                                      AnalysisThreadGroup::Member member (group);
                                      work();
                                  });
        }
        catch (const std::system_error&)
        {
            break; // fewer threads: the work still gets done
        }
    }
    work();
    for (auto& h : helpers)
        h.join();
    if (error != nullptr)
        std::rethrow_exception (error);
}

bool resampleRational (const float* in, size_t inLength, float* out, size_t outLength, uint32_t num, uint32_t den,
                       bool alignStart, const std::function<bool()>& shouldStop)
{
    if (num == 0 || den == 0)
        return false;
    const auto divisor = std::gcd (num, den);
    num /= divisor;
    den /= divisor;
    if (inLength == 0 || outLength == 0)
        return true;

    const size_t segment = std::max<size_t> (1, segmentTarget / den) * den;
    const size_t preroll = ((prerollInput + num - 1) / num) * den; // outputs, a multiple of den
    const size_t segments = (outLength + segment - 1) / segment;
    std::atomic<bool> failed { false };

    runParallel (segments, [&] (size_t k)
    {
        if (failed)
            return;
        const size_t first = k * segment;
        const size_t last = std::min (outLength, first + segment);
        const size_t lead = std::min (first, preroll);
        const size_t outStart = first - lead;
        // outStart is a multiple of den, so the input position is exact and the converter's phase is 0.
        size_t inPos = static_cast<size_t> (static_cast<unsigned long long> (outStart / den) * num);

        int error = 0;
        SpeexResamplerState* state = speex_resampler_init_frac (1, num, den, num, den, resamplerQuality, &error);
        if (state == nullptr)
        {
            failed = true;
            return;
        }
        if (alignStart)
            speex_resampler_skip_zeros (state);

        std::vector<float> buffer (last - outStart, 0.0f);
        size_t outPos = 0;
        constexpr size_t piece = 1 << 16;
        while (inPos < inLength && outPos < buffer.size())
        {
            if (shouldStop && shouldStop())
            {
                failed = true;
                break;
            }
            auto inCount = static_cast<spx_uint32_t> (std::min (piece, inLength - inPos));
            auto outCount = static_cast<spx_uint32_t> (buffer.size() - outPos);
            if (speex_resampler_process_float (state, 0, in + inPos, &inCount, buffer.data() + outPos, &outCount) != RESAMPLER_ERR_SUCCESS
                || (inCount == 0 && outCount == 0))
                break;
            inPos += inCount;
            outPos += outCount;
        }
        if (alignStart && ! failed)
        {
            // Flush the converter's delay with silence so the end of the signal is not lost.
            const std::vector<float> zeros (4096, 0.0f);
            while (outPos < buffer.size())
            {
                auto inCount = static_cast<spx_uint32_t> (zeros.size());
                auto outCount = static_cast<spx_uint32_t> (buffer.size() - outPos);
                if (speex_resampler_process_float (state, 0, zeros.data(), &inCount, buffer.data() + outPos, &outCount) != RESAMPLER_ERR_SUCCESS
                    || outCount == 0)
                    break;
                outPos += outCount;
            }
        }
        speex_resampler_destroy (state);
        std::copy (buffer.begin() + static_cast<std::ptrdiff_t> (lead), buffer.end(), out + first);
    });
    return ! failed;
}

bool assignZerosInPieces (std::vector<float>& v, size_t size, const std::function<bool()>& shouldStop)
{
    v.clear();
    v.reserve (size);
    return forEachSignalPiece (size, shouldStop, [&v] (size_t, size_t end) { v.resize (end, 0.0f); });
}

bool resampleAudio (double fromRate, double toRate, const std::vector<float>& in, std::vector<float>& out,
                    int leadIn, const std::function<bool()>& shouldStop)
{
    const auto lead = static_cast<size_t> (std::max (leadIn, 0));
    const auto from = static_cast<spx_uint32_t> (fromRate > 0.0 && std::isfinite (fromRate) ? std::min (fromRate, 4.0e9) : 0.0);
    const auto to = static_cast<spx_uint32_t> (toRate > 0.0 && std::isfinite (toRate) ? std::min (toRate, 4.0e9) : 0.0);
    if (from == 0 || to == 0)
    {
        out.assign (lead, 0.0f);
        return false;
    }

    const auto converted = static_cast<size_t> (std::llround (static_cast<double> (in.size()) * toRate / fromRate));
    if (! assignZerosInPieces (out, lead + converted, shouldStop))
    {
        out.assign (lead, 0.0f);
        return false;
    }
    return resampleRational (in.data(), in.size(), out.data() + lead, converted, from, to, false, shouldStop);
}

std::vector<double> makeLogFrequencyAxis (int rowsPerSemitone, double baseHz, int semitones)
{
    const long long n = static_cast<long long> (rowsPerSemitone) * semitones;
    if (rowsPerSemitone <= 0 || semitones <= 0 || n <= 0 || ! (baseHz > 0.0))
        return {};

    std::vector<double> axis (static_cast<size_t> (n));
    const double step = 1.0 / (rowsPerSemitone * 12.0);
    for (size_t i = 0; i < axis.size(); ++i)
        axis[i] = std::pow (2.0, step * static_cast<double> (i)) * baseHz;
    return axis;
}
