/*
 * Checks the pencil and zoom cursor images pixel by pixel: size, transparency, white body, and
 * something dark at the point where the cursor clicks. Were the drawing and its hot spot to drift
 * apart, clicks would land beside what the user sees.
 */
#include "UI/CursorImages.h"
#include "UiRenderSupport.h"

#include <gtest/gtest.h>

using namespace juce;

TEST (CursorImages, PencilTipAndLensCentreSitOnTheirHotSpots)
{
    struct Case
    {
        const char* what;
        Image image;
        Point<int> hotSpot;
        Colour atHotSpot;
        Point<int> emptyCorner;
    };
    const Case cases[] = {
        { "pencil", CursorImages::pencil(), CursorImages::pencilHotSpot, Colours::black, { 30, 30 } },
        { "zoom", CursorImages::zoom(), CursorImages::zoomHotSpot, Colours::black, { 30, 1 } },
    };
    for (const auto& c : cases)
    {
        uitest::maybeWritePng (c.image, String ("cursor-") + c.what);
        EXPECT_EQ (c.image.getWidth(), 32) << c.what;
        EXPECT_EQ (c.image.getHeight(), 32) << c.what;
        EXPECT_TRUE (c.image.hasAlphaChannel()) << c.what;
        // Something opaque and dark touches the hot spot, so the click point is visible.
        bool dark = false;
        // One dark pixel among the nine is enough, which allows for smoothed edges.
        // Image::getPixelAt returns a transparent colour outside the image, so a hot spot on the
        // border can be tested too.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
            {
                const auto p = c.image.getPixelAt (c.hotSpot.x + dx, c.hotSpot.y + dy);
                dark = dark || (p.getAlpha() > 200 && p.getBrightness() < 0.3f);
            }
        EXPECT_TRUE (dark) << c.what;
        EXPECT_EQ (c.image.getPixelAt (c.emptyCorner.x, c.emptyCorner.y).getAlpha(), 0) << c.what;
        EXPECT_TRUE (uitest::containsColour (c.image, Colours::white, 10)) << c.what << " has a white body";
    }
    // The lens is white around its plus sign; the handle reaches the lower right.
    const auto zoom = CursorImages::zoom();
    EXPECT_TRUE (uitest::near (zoom.getPixelAt (8, 8), Colours::white, 10));
    EXPECT_GT (zoom.getPixelAt (27, 27).getAlpha(), 200);
    // A default MouseCursor is the normal arrow, so being unequal shows that a cursor of its own
    // was made.
    EXPECT_NE (CursorImages::zoomCursor(), MouseCursor());
    EXPECT_NE (CursorImages::pencilCursor(), MouseCursor());
}
