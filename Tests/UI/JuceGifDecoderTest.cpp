// JUCE's GIF decoder (patched in cmake/juce-patches) on the GIF of its own dragging-hand cursor, which the
// note editor's loop marker shows.
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{
// JUCE's dragging-hand cursor image (juce_linux_XWindowSystem.cpp): 16 x 16, two colours and a transparent index.
const std::vector<unsigned char> dragHandGif {
    71,73,70,56,57,97,16,0,16,0,145,2,0,0,0,0,255,255,255,0,0,0,0,0,0,33,249,4,1,0,0,2,0,44,0,0,0,0,16,0,16,0,
    0,2,52,148,47,0,200,185,16,130,90,12,74,139,107,84,123,39,132,117,151,116,132,146,248,60,209,138,98,22,203,
    114,34,236,37,52,77,217, 247,154,191,119,110,240,193,128,193,95,163,56,60,234,98,135,2,0,59
};

/** Where the image data starts: after the header, palette, extension, descriptor and code size byte. */
constexpr size_t imageDataOffset = 44;

int countOpaque (const juce::Image& image)
{
    int opaque = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            opaque += image.getPixelAt (x, y).getAlpha() != 0 ? 1 : 0;
    return opaque;
}
} // namespace

TEST (JuceGifDecoder, DecodesTheDraggingHandCursorAndStopsWhereTruncatedDataEnds)
{
    const auto whole = juce::ImageFileFormat::loadFrom (dragHandGif.data(), dragHandGif.size());
    ASSERT_TRUE (whole.isValid());
    EXPECT_EQ (whole.getWidth(), 16);
    EXPECT_EQ (whole.getHeight(), 16);
    EXPECT_TRUE (whole.hasAlphaChannel());
    const auto handPixels = countOpaque (whole);
    // A white palm with a black outline on a transparent ground.
    EXPECT_GT (handPixels, 100);
    EXPECT_LT (handPixels, 16 * 16);
    EXPECT_EQ (whole.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (whole.getPixelAt (8, 10), juce::Colours::white);
    EXPECT_EQ (whole.getPixelAt (0, 7), juce::Colours::black);

    struct Case
    {
        const char* what;
        size_t length;
    };
    const Case cases[] {
        { "cut before the first data block", imageDataOffset },
        { "cut inside the data block", imageDataOffset + 20 },
        { "cut before the end block", dragHandGif.size() - 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto cut = juce::ImageFileFormat::loadFrom (dragHandGif.data(), c.length);
        if (! cut.isValid())
            continue;
        // Nothing past the data it holds: no pixel that the whole image leaves transparent is painted.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if (whole.getPixelAt (x, y).getAlpha() == 0)
                {
                    ASSERT_EQ (cut.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
                }
    }
}
