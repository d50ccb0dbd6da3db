/*
 * Renders the spectrogram of an audio file as a PNG, building the file format by hand around
 * JUCE's zlib compressor. The analysis gives a single-channel image whose values act as opacities;
 * each row becomes RGB through a lookup table, is compressed, and is cut into chunks on its way to
 * the output. The order of writes is fixed: signature, header, compressed rows, the last partial
 * chunk, end marker. Write failures come back as false and end as a failed result.
 */
#include "TranscribeSpectrogram.h"

#include "ToolAnalysis.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace
{
// Takes and returns the raw register, so a result can be passed back in as crc to go on over a
// second block; the caller does the final inversion.
std::uint32_t crc32Of (const std::uint8_t* data, size_t size, std::uint32_t crc = 0xffffffffu)
{
    static const auto table = []
    {
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t n = 0; n < 256; ++n)
        {
            // Eight shifts of the byte n through the reflected polynomial: 128 reaches 1 after
            // seven of them, and the eighth makes t[128] 0xedb88320.
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xffu] ^ (crc >> 8);
    return crc;
}

/** A PNG chunk: length, type, data and the CRC of type and data. */
bool writeChunk (juce::OutputStream& out, const char* type, const std::uint8_t* data, size_t size)
{
    // PNG numbers are big-endian, and the length counts the data alone: 262144 bytes give 00 04 00
    // 00.
    std::uint8_t head[8] = { (std::uint8_t) (size >> 24), (std::uint8_t) (size >> 16), (std::uint8_t) (size >> 8), (std::uint8_t) size,
                             (std::uint8_t) type[0], (std::uint8_t) type[1], (std::uint8_t) type[2], (std::uint8_t) type[3] };
    const auto crc = crc32Of (data, size, crc32Of (head + 4, 4)) ^ 0xffffffffu;
    const std::uint8_t tail[4] = { (std::uint8_t) (crc >> 24), (std::uint8_t) (crc >> 16), (std::uint8_t) (crc >> 8), (std::uint8_t) crc };
    return out.write (head, 8) && (size == 0 || out.write (data, size)) && out.write (tail, 4);
}

/** The compressed image data, written out as IDAT chunks of at most 256 KiB as it comes. */
class ImageDataChunks final : public juce::OutputStream
{
public:
    explicit ImageDataChunks (juce::OutputStream& destination) : out (destination) { pending.reserve (chunkBytes); }

    void flush() override { emit(); }
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return written; }

    bool write (const void* data, size_t size) override
    {
        const auto* bytes = static_cast<const std::uint8_t*> (data);
        for (size_t done = 0; done < size;)
        {
            // Takes no more than the room left: 300000 bytes into an empty buffer emit one chunk
            // of 262144 and leave 37856 pending.
            const auto n = std::min (size - done, chunkBytes - pending.size());
            pending.insert (pending.end(), bytes + done, bytes + done + n);
            done += n;
            if (pending.size() == chunkBytes)
                emit();
        }
        written += (juce::int64) size;
        return ok;
    }

    bool succeeded() const { return ok; }

private:
    static constexpr size_t chunkBytes = size_t { 1 } << 18;

    void emit()
    {
        // A failure sticks: later chunks are still tried, but ok never returns to true.
        if (! pending.empty())
            ok = writeChunk (out, "IDAT", pending.data(), pending.size()) && ok;
        pending.clear();
    }

    juce::OutputStream& out;
    std::vector<std::uint8_t> pending;
    juce::int64 written = 0;
    bool ok = true;
};

/** The picture as the layer colour over black, an 8-bit RGB PNG written a row at a time: no copy of the whole image
    is made. Each opacity gives the colour a premultiplied pixel of that opacity over black gives. */
bool writePicturePng (const juce::Image& picture, juce::Colour colour, juce::OutputStream& out)
{
    const int width = picture.getWidth(), height = picture.getHeight();
    if (picture.getFormat() != juce::Image::SingleChannel || width <= 0 || height <= 0)
        return false;

    // Each opacity is blended once here, so the pixel loop only looks colours up.
    std::array<juce::PixelRGB, 256> shades {};
    for (int a = 0; a < 256; ++a)
    {
        juce::PixelRGB black;
        black.setARGB (255, 0, 0, 0);
        black.blend (colour.withAlpha ((juce::uint8) a).getPixelARGB());
        shades[(size_t) a] = black;
    }

    static const std::uint8_t signature[8] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    const auto be = [] (std::uint8_t* p, std::uint32_t v)
    {
        p[0] = (std::uint8_t) (v >> 24);
        p[1] = (std::uint8_t) (v >> 16);
        p[2] = (std::uint8_t) (v >> 8);
        p[3] = (std::uint8_t) v;
    };
    // The last three bytes stay 0: deflate, the standard filter set, no interlacing.
    std::uint8_t header[13] = {};
    be (header, (std::uint32_t) width);
    be (header + 4, (std::uint32_t) height);
    header[8] = 8; // bits a channel
    header[9] = 2; // RGB
    if (! out.write (signature, sizeof (signature)) || ! writeChunk (out, "IHDR", header, sizeof (header)))
        return false;

    ImageDataChunks chunks (out);
    {
        // Declared after chunks and in its own block, because the compressor may still write to
        // chunks as it is destroyed, even on the early return.
        juce::GZIPCompressorOutputStream zlib (chunks, 6);
        const juce::Image::BitmapData bits (picture, juce::Image::BitmapData::readOnly);
        std::vector<std::uint8_t> row (1 + 3 * (size_t) width); // filter byte 0: the row as it is
        for (int y = 0; y < height; ++y)
        {
            const auto* alpha = bits.getLinePointer (y);
            for (int x = 0; x < width; ++x)
            {
                const auto& p = shades[alpha[(size_t) x * (size_t) bits.pixelStride]];
                row[1 + 3 * (size_t) x] = p.getRed();
                row[2 + 3 * (size_t) x] = p.getGreen();
                row[3 + 3 * (size_t) x] = p.getBlue();
            }
            if (! zlib.write (row.data(), row.size()))
                return false;
        }
        // Ends the zlib stream; without its tail the image data would be incomplete.
        zlib.flush();
    }
    // Pushes out the partial chunk, which has to precede both the check and IEND.
    chunks.flush();
    return chunks.succeeded() && writeChunk (out, "IEND", nullptr, 0);
}
} // namespace

juce::Result writeTranscribeSpectrogram (const juce::File& audioFile, const juce::File& pngFile)
{
    auto layer = toolanalysis::analyseSpectrogram (audioFile, "corvel-transcribe", 0xff40ff80u);
    auto image = layer != nullptr ? layer->getImage() : nullptr;
    // Returns before the old picture is deleted, so it survives this failure.
    if (image == nullptr)
        return juce::Result::fail ("audio too short for a spectrogram (less than 512 samples at 48 kHz)");

    // The layer colour over black, one row per band (highest note on top), one column per 512 samples.
    pngFile.deleteFile();
    // JUCE opens an existing file at its end, hence the delete first.
    juce::FileOutputStream stream (pngFile);
    if (! stream.openedOk() || ! writePicturePng (*image, juce::Colour (layer->getColour()), stream))
        return juce::Result::fail ("cannot write " + pngFile.getFullPathName());
    // The stream buffers its writes, so a full disk may show only after this flush.
    stream.flush();
    if (stream.getStatus().failed())
        return juce::Result::fail ("cannot write " + pngFile.getFullPathName());
    return juce::Result::ok();
}
