#pragma once

#include <juce_graphics/juce_graphics.h>

/** Images whose pixels lie on pages of the plug-in's own (see ReusedPages.h), given back to the system when the last
    image holding them goes. A spectrogram's picture is up to a hundred MB, which the C library would otherwise keep in
    the heap of whichever thread freed it. Drawn, read and written as software images are. */
class PicturePagesImageType final : public juce::ImageType
{
public:
    juce::ImagePixelData::Ptr create (juce::Image::PixelFormat format, int width, int height, bool clearImage) const override;
    int getTypeID() const override;
};
