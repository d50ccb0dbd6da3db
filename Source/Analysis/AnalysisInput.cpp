#include "Analysis/AnalysisInput.h"

#include "Analysis/CorvelAnalysisCallbacks.h"
#include "Analysis/HelperThreads.h"
#include "Analysis/SignalBuffers.h"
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
    int extensibleChannels = 0;                // the channels a WAVE_FORMAT_EXTENSIBLE format chunk declares
};

/** Walks the chunks of a WAV or AIFF file as JUCE's readers do. Every chunk but the first format and sample data
    chunks and the version chunk is marked hidden: the readers' metadata parsers (sampler loops, cue points, iXML,
    text lists) trust lengths and text from the file, and nothing here uses metadata. */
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
    bool formatSeen = false, dataSeen = false;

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
        else if (isChunkId (id, wav ? "data" : "SSND") || isChunkId (id, wav ? "fmt " : "COMM"))
        {
            // The first format and sample data chunks describe the samples: later ones are hidden, so that the
            // reader, which keeps the last it meets, reads the samples with the format they came with.
            const bool data = isChunkId (id, wav ? "data" : "SSND");
            auto& seen = data ? dataSeen : formatSeen;
            if (seen)
                layout.hiddenChunkIds.push_back (pos);
            else if (data && wav)
                layout.dataStart = pos + 8;
            else if (data)
                layout.dataStart = pos + 16 + static_cast<juce::uint32> (in.readIntBigEndian()); // after offset and block size
            else if (wav)
            {
                const auto formatTag = static_cast<juce::uint16> (in.readShort());
                const auto channels = static_cast<juce::uint16> (in.readShort());
                if (formatTag == 0xfffe)
                    layout.extensibleChannels = channels;
            }
            seen = true;
            if (data && wav && rf64 && rf64DataLength > 0)
                size = rf64DataLength;
        }
        else if (! (aiff && isChunkId (id, "FVER")))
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

/** A file's bytes as a reader's decoder sees them: while it is opened they end once the open is asked to stop, so
    that a decoder looking through them (a FLAC decoder searching for a frame that decodes) gives up at once; once
    opened, a read that ends before the length the file had at opening marks the file as cut short (it shrank
    while it was read: the stream's length stays as it was at opening). */
class StoppableInputStream final : public juce::InputStream
{
public:
    StoppableInputStream (std::unique_ptr<juce::InputStream> in, const std::function<bool()>& stop)
        : source (std::move (in)), shouldStop (stop)
    {
    }

    /** Called once opened: from then on the bytes are the file's whatever the stop says. */
    void opened()
    {
        shouldStop = nullptr;
        isOpen = true;
    }

    /** Whether a read since opening found the file shorter than it was then. */
    bool wasCutShort() const { return cutShort; }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return stopped || source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

    int read (void* dest, int maxBytes) override
    {
        if (! stopped && shouldStop && shouldStop())
            stopped = true;
        if (stopped)
            return 0;
        const auto got = source->read (dest, maxBytes);
        if (isOpen && got < maxBytes && source->getPosition() < source->getTotalLength())
            cutShort = true;
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::function<bool()> shouldStop;
    bool stopped = false, isOpen = false, cutShort = false;
};

/** A reader whose shape (channels, rate, bits, length) is fixed when the file is opened: a decoder that meets
    new stream parameters in the middle of a read (a second FLAC STREAMINFO, a chained Ogg stream) can no longer
    change the channel count its callers sized their buffers for. */
class FixedShapeReader final : public juce::AudioFormatReader
{
public:
    FixedShapeReader (std::unique_ptr<juce::AudioFormatReader> inner, juce::int64 length, const StoppableInputStream& bytes)
        : AudioFormatReader (nullptr, inner->getFormatName()), source (std::move (inner)), file (bytes)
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
        // Samples of a file cut short after opening are not read: the decoder gives silence in their place.
        return source->readSamples (destSamples, std::min (numDestChannels, static_cast<int> (numChannels)),
                                    startOffsetInDestBuffer, startSampleInFile, numSamples)
               && ! file.wasCutShort();
    }

private:
    std::unique_ptr<juce::AudioFormatReader> source;
    const StoppableInputStream& file; // owned by source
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
                                                               const std::function<bool()>& shouldStop,
                                                               AudioFileRefusal* refusal)
{
    using Kind = AudioFileRefusal::Kind;
    if (refusal != nullptr)
        *refusal = {};
    // No reader, and why: a refusal of what the file holds in one log line, unless the caller takes the reason.
    const auto noReader = [&] (Kind kind, const juce::String& why = {})
    {
        const auto message = why.isNotEmpty() ? why + ": " + file.getFullPathName() : juce::String();
        if (refusal == nullptr && (kind == Kind::refused || kind == Kind::tooLong))
            juce::Logger::writeToLog (message);
        if (refusal != nullptr)
            *refusal = { kind, juce::Result::fail (message) };
        return std::unique_ptr<juce::AudioFormatReader>();
    };

    std::unique_ptr<juce::AudioFormatReader> reader;
    StoppableInputStream* bytes = nullptr; // owned by reader
    PcmLayout layout;
    juce::int64 compressedBound = -1;
    juce::int64 fileSize = 0;

    // A format reads the files whose first bytes are its own, whatever their name, so that any extension of a
    // format (.aifc, .bwf, .oga) or none at all finds its reader, and a name alone makes no file readable. A
    // format whose first bytes are not known here reads the files named with its extensions.
    char head[12] = {};
    {
        auto in = files::openRegularFileForReading (file);
        if (in == nullptr)
            return noReader (Kind::notOpened, "Audio file cannot be opened");
        in->read (head, sizeof (head));
    }

    for (auto* format : formats)
    {
        const auto ownBytes = startsAsFormat (*format, head);
        if (! ownBytes.value_or (format->canHandleFile (file)))
            continue;
        if (shouldStop && shouldStop())
            return noReader (Kind::stopped);
        auto in = files::openRegularFileForReading (file);
        if (in == nullptr)
            return noReader (Kind::notOpened, "Audio file cannot be opened");
        fileSize = in->getTotalLength();

        layout = walkPcmChunks (*in);
        if (format->getFormatName().startsWith ("Ogg"))
            compressedBound = oggFramesBound (*in);
        in->setPosition (0);

        if (layout.extensibleChannels > maxExtensibleWavChannels)
            return noReader (Kind::refused, "Audio file has an unusable header (" + juce::String (layout.extensibleChannels)
                                                + " channels in an extensible format), not read");

        std::unique_ptr<juce::InputStream> stream;
        if (layout.isPcmContainer)
            stream = std::make_unique<MaskedChunkStream> (std::move (in), layout);
        else
            stream = std::move (in);

        auto stoppable = std::make_unique<StoppableInputStream> (std::move (stream), shouldStop);
        auto* opening = stoppable.get();
        reader.reset (format->createReaderFor (stoppable.release(), true));
        if (shouldStop && shouldStop())
            return noReader (Kind::stopped);
        if (reader != nullptr)
        {
            bytes = opening;
            break;
        }
    }
    if (reader == nullptr)
        return noReader (Kind::noFormat, "Audio file is in no format read here, not read");

    if (const auto fault = findHeaderFault (*reader, layout.isPcmContainer); fault.isNotEmpty())
        return noReader (Kind::refused, "Audio file has an unusable header (" + fault + "), not read");

    const auto maxSamples = maxAudioFileSamples (reader->sampleRate);
    const auto refuseLength = [&] (juce::int64 samples)
    {
        const auto seconds = [&] (juce::int64 n) { return juce::String (static_cast<double> (n) / reader->sampleRate, 1); };
        return noReader (Kind::tooLong, "Audio file is too long to analyse (over " + seconds (maxSamples) + " s at its rate: "
                                            + seconds (samples) + " s or more), not read");
    };

    // The FLAC reader places its frames only now that its header has passed, and no further than the longest audio
    // analysed. A stated total refuses nothing by itself: frames that pass the longest do. The frames are read to
    // the last that decodes, whatever total is stated (streams joined after the first one's own).
    juce::int64 held = -1;
    const bool isFlac = reader->getFormatName().startsWith ("FLAC");
    if (isFlac)
    {
        held = juce::FlacAudioFormat::placeFrames (*reader, maxSamples);
        if (shouldStop && shouldStop())
            return noReader (Kind::stopped);
        if (held == 0)
            return noReader (Kind::refused, "Audio file holds no frame that decodes, not read");
        if (held > maxSamples)
            return refuseLength (held);
        if (reader->lengthInSamples > 0 && held > reader->lengthInSamples)
            juce::Logger::writeToLog ("Audio file holds more samples than its header claims (" + juce::String (held)
                                      + " of " + juce::String (reader->lengthInSamples) + "), reading what it holds: "
                                      + file.getFullPathName());
        if (held > reader->lengthInSamples)
            reader->lengthInSamples = held;
    }
    else if (layout.isPcmContainer)
        held = layout.dataStart < 0 ? 0 : std::max<juce::int64> (0, fileSize - layout.dataStart)
                                              / (static_cast<juce::int64> (reader->numChannels) * (reader->bitsPerSample / 8));
    else if (compressedBound >= 0)
        held = compressedBound;

    const auto stated = std::max<juce::int64> (0, reader->lengthInSamples);
    const bool cut = held >= 0 && held < stated;
    const auto length = cut ? held : stated;
    // Only FLAC's bytes do not bound its audio: a WAV, AIFF or Ogg file costs in proportion to its size.
    if (isFlac && length > maxSamples)
        return refuseLength (length);
    if (cut)
        juce::Logger::writeToLog ("Audio file holds fewer samples than its header claims (" + juce::String (held)
                                  + " of " + juce::String (stated) + "), reading what it holds: "
                                  + file.getFullPathName());
    bytes->opened();
    return std::make_unique<FixedShapeReader> (std::move (reader), length, *bytes);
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

template <typename Signal>
bool readMonoAudio (CorvelAnalysisCallbacks& callbacks, juce::int64 startSample, juce::int64 numSamples,
                    int numChannels, Signal& signal)
{
    // Grown block by block: filling a long signal ahead of the reads would hold a cancel up for seconds.
    signal.clear();
    signal.reserve (static_cast<size_t> (std::max<juce::int64> (numSamples, 0)));
    if (numSamples <= 0)
        return true;

    const auto channels = static_cast<size_t> (std::max (numChannels, 1));
    const auto blockSamples = std::clamp (readBudgetSamples / static_cast<juce::int64> (channels), juce::int64 { 1 }, readBlockSamples);
    const auto block = static_cast<size_t> (blockSamples);
    signalbuffers::Lease<float> scratchLease (channels * block);
    auto& scratch = *scratchLease;
    scratch.assign (channels * block, 0.0f);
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
    bool groupRaised = false;
    int groupNormalNice = 0;
    {
        std::lock_guard<std::mutex> lock (group->mutex);
        if (! group->normalKnown)
        {
            // The first member is the worker, at the priority of the thread that started it.
            group->normalNice = own;
            group->normalKnown = true;
        }
        group->threads.push_back (thread);
        groupRaised = group->raised;
        groupNormalNice = group->normalNice;
    }
    // A helper inherits the priority of the thread that started it, which may be either. A raise made while this
    // thread lowered itself may have come before the lowering: it is looked at again afterwards.
    if (! groupRaised)
    {
        lowerThreadToAnalysisPriority();
        std::lock_guard<std::mutex> lock (group->mutex);
        groupRaised = group->raised;
    }
    if (groupRaised)
        setThreadNice (thread, groupNormalNice);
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
    {
        // The helpers work for the caller's worker: a stop raises them with it.
        helperthreads::Offer offer (threads > 1 ? threads - 1 : 0, [&work, group = AnalysisThreadGroup::current()]
                                    {
                                        AnalysisThreadGroup::Member member (group);
                                        work();
                                    });
        work();
    } // returns once the helpers that took part are done
    if (error != nullptr)
        std::rethrow_exception (error);
}

namespace
{
// Inputs the converter is handed at a time.
constexpr size_t conversionPiece = size_t { 1 } << 16;

/** How resampleRational cuts its outputs into segments; every segment starts at a multiple of den outputs. */
struct SegmentPlan
{
    uint32_t num = 0, den = 0;
    size_t outLength = 0, segment = 0, preroll = 0, segments = 0;

    SegmentPlan (size_t outputs, uint32_t n, uint32_t d) : outLength (outputs)
    {
        const auto divisor = std::gcd (n, d);
        num = n / divisor;
        den = d / divisor;
        segment = std::max<size_t> (1, segmentTarget / den) * den;
        preroll = ((prerollInput + num - 1) / num) * den; // outputs, a multiple of den
        segments = (outLength + segment - 1) / segment;
    }

    /** The first input segment k's converter reads (its pre-roll included). */
    size_t firstInput (size_t k) const
    {
        const size_t first = k * segment;
        return static_cast<size_t> (static_cast<unsigned long long> ((first - std::min (first, preroll)) / den) * num);
    }

    /** The input that ends the outputs of the segments before k (rounded up). */
    size_t inputBefore (size_t k) const
    {
        const auto last = static_cast<unsigned long long> (std::min (outLength, k * segment));
        return static_cast<size_t> ((last * num + den - 1) / den);
    }
};

/** Converts segment k of `plan` from the inputs [inBase, inEnd) of the signal, which are at `in`: the signal's end, or
    any end at or after the input that ends the segment's outputs (the converter delays its outputs rather than looking
    ahead, and gives the same outputs however its input is cut into pieces). */
bool convertSegment (const SegmentPlan& plan, size_t k, const float* in, size_t inBase, size_t inEnd, float* out,
                     bool alignStart, const std::function<bool()>& shouldStop)
{
    const size_t first = k * plan.segment;
    const size_t last = std::min (plan.outLength, first + plan.segment);
    const size_t lead = std::min (first, plan.preroll);
    // The input position is exact, and the converter's phase is 0.
    size_t inPos = plan.firstInput (k);
    jassert (inPos >= inBase);

    int error = 0;
    SpeexResamplerState* state = speex_resampler_init_frac (1, plan.num, plan.den, plan.num, plan.den, resamplerQuality, &error);
    if (state == nullptr)
        return false;
    if (alignStart)
        speex_resampler_skip_zeros (state);

    bool stopped = false;
    // The pre-roll's outputs only prime the converter: they go to a scratch of their own, the rest straight out.
    std::vector<float> prerollOut (lead);
    const size_t total = last - (first - lead);
    size_t outPos = 0;
    // Converts what it can of `inCount` inputs into the next outputs (both counts set to those done).
    const auto convert = [&] (const float* input, spx_uint32_t& inCount, spx_uint32_t& outCount)
    {
        const bool priming = outPos < lead;
        float* const to = priming ? prerollOut.data() + outPos : out + first + (outPos - lead);
        outCount = static_cast<spx_uint32_t> ((priming ? lead : total) - outPos);
        if (speex_resampler_process_float (state, 0, input, &inCount, to, &outCount) != RESAMPLER_ERR_SUCCESS)
            return false;
        outPos += outCount;
        return true;
    };
    while (inPos < inEnd && outPos < total)
    {
        if (shouldStop && shouldStop())
        {
            stopped = true;
            break;
        }
        auto inCount = static_cast<spx_uint32_t> (std::min (conversionPiece, inEnd - inPos));
        spx_uint32_t outCount = 0;
        if (! convert (in + (inPos - inBase), inCount, outCount) || (inCount == 0 && outCount == 0))
            break;
        inPos += inCount;
    }
    if (alignStart && ! stopped)
    {
        // Flush the converter's delay with silence so the end of the signal is not lost.
        const std::vector<float> zeros (4096, 0.0f);
        while (outPos < total)
        {
            auto inCount = static_cast<spx_uint32_t> (zeros.size());
            spx_uint32_t outCount = 0;
            if (! convert (zeros.data(), inCount, outCount) || outCount == 0)
                break;
        }
    }
    speex_resampler_destroy (state);
    // What the converter did not reach is silence.
    std::fill (out + first + (std::max (outPos, lead) - lead), out + last, 0.0f);
    return ! stopped;
}

/** The speexdsp rate of a sample rate: its integer part, 0 when unusable. */
spx_uint32_t converterRate (double rate)
{
    return static_cast<spx_uint32_t> (rate > 0.0 && std::isfinite (rate) ? std::min (rate, 4.0e9) : 0.0);
}
} // namespace

bool resampleRational (const float* in, size_t inLength, float* out, size_t outLength, uint32_t num, uint32_t den,
                       bool alignStart, const std::function<bool()>& shouldStop)
{
    if (num == 0 || den == 0)
        return false;
    if (inLength == 0 || outLength == 0)
        return true;

    const SegmentPlan plan (outLength, num, den);
    std::atomic<bool> failed { false };
    runParallel (plan.segments, [&] (size_t k)
    {
        if (! failed && ! convertSegment (plan, k, in, 0, inLength, out, alignStart, shouldStop))
            failed = true;
    });
    return ! failed;
}

template <typename In, typename Out>
bool resampleAudio (double fromRate, double toRate, const In& in, Out& out,
                    int leadIn, const std::function<bool()>& shouldStop)
{
    const auto lead = static_cast<size_t> (std::max (leadIn, 0));
    const auto from = converterRate (fromRate), to = converterRate (toRate);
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

template <typename Out>
bool readAndResampleMonoAudio (CorvelAnalysisCallbacks& callbacks, juce::int64 startSample, juce::int64 numSamples,
                               int numChannels, double fromRate, double toRate, int leadIn, Out& out,
                               const std::function<bool()>& shouldStop, const std::function<void (bool converting)>& onStep,
                               float* peak)
{
    const auto lead = static_cast<size_t> (std::max (leadIn, 0));
    const auto inLength = static_cast<size_t> (std::max<juce::int64> (numSamples, 0));
    const bool copies = fromRate == toRate;
    const auto from = converterRate (fromRate), to = converterRate (toRate);
    const auto step = [&onStep] (bool converting)
    {
        if (onStep)
            onStep (converting);
    };
    step (false);
    const auto converted = copies ? inLength : static_cast<size_t> (std::llround (static_cast<double> (inLength) * toRate / fromRate));
    if ((! copies && (from == 0 || to == 0)) || ! assignZerosInPieces (out, lead + converted, shouldStop))
    {
        out.assign (lead, 0.0f);
        return false;
    }
    if (inLength == 0 || converted == 0)
        return true;

    // The windows: input [begin, end) read at once, and the segments [k0, k1) converted from it.
    const SegmentPlan plan (converted, copies ? 1 : from, copies ? 1 : to);
    const size_t segmentInputs = std::max<size_t> (1, plan.inputBefore (1));
    const size_t perWindow = copies ? std::max<size_t> (1, readWindowSamples / plan.segment)
                                    : std::max<size_t> (1, readWindowSamples / segmentInputs);
    const auto windowFor = [&] (size_t k0, size_t k1)
    {
        if (copies)
            return std::make_pair (k0 * plan.segment, std::min (inLength, k1 * plan.segment));
        return std::make_pair (plan.firstInput (k0), std::min (inLength, plan.inputBefore (k1)));
    };
    size_t largest = 0;
    for (size_t k0 = 0; k0 < plan.segments; k0 += perWindow)
    {
        const auto [begin, end] = windowFor (k0, std::min (plan.segments, k0 + perWindow));
        largest = std::max (largest, end - begin);
    }

    signalbuffers::Lease<float> windowLease (largest);
    auto& window = *windowLease;
    for (size_t k0 = 0; k0 < plan.segments; k0 += perWindow)
    {
        const size_t k1 = std::min (plan.segments, k0 + perWindow);
        const auto bounds = windowFor (k0, k1);
        const size_t begin = bounds.first, end = bounds.second; // named apart: the lambda below captures them
        if (k0 > 0)
            step (false);
        if (! readMonoAudio (callbacks, startSample + static_cast<juce::int64> (begin), static_cast<juce::int64> (end - begin),
                             numChannels, window))
            return false;
        if (peak != nullptr)
            for (const float v : window)
                *peak = std::max (*peak, std::abs (v));
        step (true);
        if (shouldStop && shouldStop())
            return false;
        if (copies)
        {
            std::copy (window.begin(), window.end(), out.begin() + static_cast<std::ptrdiff_t> (lead + begin));
            continue;
        }
        std::atomic<bool> failed { false };
        runParallel (k1 - k0, [&] (size_t i)
        {
            if (! failed && ! convertSegment (plan, k0 + i, window.data(), begin, end, out.data() + lead, false, shouldStop))
                failed = true;
        });
        if (failed)
            return false;
    }
    return true;
}

using PlainSignal = std::vector<float>;
using HeldSignal = signalbuffers::Buffer<float>;
template bool readMonoAudio (CorvelAnalysisCallbacks&, juce::int64, juce::int64, int, PlainSignal&);
template bool readMonoAudio (CorvelAnalysisCallbacks&, juce::int64, juce::int64, int, HeldSignal&);
template bool resampleAudio (double, double, const PlainSignal&, PlainSignal&, int, const std::function<bool()>&);
template bool resampleAudio (double, double, const PlainSignal&, HeldSignal&, int, const std::function<bool()>&);
template bool resampleAudio (double, double, const HeldSignal&, PlainSignal&, int, const std::function<bool()>&);
template bool resampleAudio (double, double, const HeldSignal&, HeldSignal&, int, const std::function<bool()>&);
template bool readAndResampleMonoAudio (CorvelAnalysisCallbacks&, juce::int64, juce::int64, int, double, double, int, PlainSignal&,
                                        const std::function<bool()>&, const std::function<void (bool)>&, float*);
template bool readAndResampleMonoAudio (CorvelAnalysisCallbacks&, juce::int64, juce::int64, int, double, double, int, HeldSignal&,
                                        const std::function<bool()>&, const std::function<void (bool)>&, float*);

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
