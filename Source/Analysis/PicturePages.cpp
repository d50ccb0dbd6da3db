/*
 * Supplies the pixel store behind PicturePagesImageType: create makes a reference-counted
 * PagesPixelData, which takes one block from reusedpages and gives it back when the last reference
 * goes. JUCE's software renderer and direct bitmap access both work on that block. Access that may
 * write announces a change first.
 */
#include "Analysis/PicturePages.h"

#include "Analysis/ReusedPages.h"

#include <cstring>

namespace
{
class PagesPixelData final : public juce::ImagePixelData
{
public:
    // Rows are padded to a multiple of four bytes: RGB at width 5 gives (15 + 3) & ~3 = 16. A zero
    // width or height counts as 1.
    PagesPixelData (juce::Image::PixelFormat formatToUse, int w, int h, bool clearImage)
        : juce::ImagePixelData (formatToUse, w, h),
          pixelStride (formatToUse == juce::Image::RGB ? 3 : (formatToUse == juce::Image::ARGB ? 4 : 1)),
          lineStride ((pixelStride * juce::jmax (1, w) + 3) & ~3),
          bytes (static_cast<std::size_t> (lineStride) * static_cast<std::size_t> (juce::jmax (1, h))),
          pixels (static_cast<juce::uint8*> (reusedpages::allocate (bytes)))
    {
        if (clearImage)
            std::memset (pixels, 0, bytes);
    }

    // The size must match the allocation: release works out from it how many pages to drop.
    ~PagesPixelData() override { reusedpages::release (pixels, bytes); }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        const auto offset = static_cast<std::size_t> (x) * static_cast<std::size_t> (pixelStride)
                            + static_cast<std::size_t> (y) * static_cast<std::size_t> (lineStride);
        bitmap.data = pixels + offset;
        // Runs from pixel (x, y) to the block's end, not just the requested area.
        bitmap.size = bytes - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = lineStride;
        bitmap.pixelStride = pixelStride;
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    juce::ImagePixelData::Ptr clone() override
    {
        // Equal format and size give equal strides, so one memcpy fills the whole block and
        // clearing is skipped.
        auto* copy = new PagesPixelData (pixelFormat, width, height, false);
        std::memcpy (copy->pixels, pixels, bytes);
        return *copy;
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<PicturePagesImageType>(); }

private:
    // Declaration order matters: lineStride needs pixelStride, bytes needs lineStride, and pixels
    // needs bytes.
    const int pixelStride, lineStride;
    const std::size_t bytes;
    juce::uint8* const pixels;

    JUCE_DECLARE_NON_COPYABLE (PagesPixelData)
};
} // namespace

juce::ImagePixelData::Ptr PicturePagesImageType::create (juce::Image::PixelFormat format, int width, int height, bool clearImage) const
{
    return *new PagesPixelData (format, width, height, clearImage);
}

int PicturePagesImageType::getTypeID() const
{
    return 0x43707067; // none of JUCE's own types
}
