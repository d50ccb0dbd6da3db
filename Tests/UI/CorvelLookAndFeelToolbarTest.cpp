/*
 * Checks how CorvelLookAndFeel draws toolbars, scroll bars, progress bars and resizer bars by
 * painting into images and reading single pixels. The drawing methods are called directly, so
 * hover and pressed states are plain arguments and no mouse or window is needed. Other state, such
 * as enabled or toggled, is read from the component passed along and has to be set before the
 * drawing. Sizes too small to hold the shape are drawn as well, to show that the methods cope with
 * them.
 */
#include "UI/CorvelLookAndFeel.h"
#include "UiRenderSupport.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
// Written as literals and not looked up in the look and feel, so a changed palette fails here
// instead of shifting the expected values with it.
const Colour accent (0xffceaf5a), toolbarButton (0xff232629), outline (0xff42484c);

// The smallest item a toolbar accepts. It draws nothing itself, which leaves the look and feel as
// the source of what is seen.
struct PlainItem : ToolbarItemComponent
{
    explicit PlainItem (int id) : ToolbarItemComponent (id, "item", false) {}
    bool getToolbarItemSizes (int, bool, int& preferred, int& min, int& max) override
    {
        // Equal preferred, minimum and maximum sizes keep the toolbar from stretching items. Four
        // of them take 240 of the 600 pixels used below, so none falls into the overflow menu.
        preferred = min = max = 60;
        return true;
    }
    void paintButtonArea (Graphics&, int, int, bool, bool) override {}
    void contentAreaChanged (const Rectangle<int>&) override {}
};

// Offers two ids that get a separator, 5 and 7, and two that do not, 3 and 6, so one toolbar shows
// both outcomes.
struct PlainFactory : ToolbarItemFactory
{
    void getAllToolbarItemIds (Array<int>& ids) override { ids.addArray ({ 3, 5, 6, 7 }); }
    void getDefaultItemSet (Array<int>& ids) override { getAllToolbarItemIds (ids); }
    // The toolbar takes ownership of the returned item, hence the plain new.
    ToolbarItemComponent* createItem (int id) override { return new PlainItem (id); }
};

// The image takes the item's size, so the item's bounds must be set before the call. Hover and
// pressed come in as arguments, toggled and enabled through the item.
Image buttonBackground (CorvelLookAndFeel& laf, ToolbarItemComponent& item, bool over, bool down)
{
    return uitest::render (item.getWidth(), item.getHeight(), [&] (Graphics& g)
    {
        laf.paintToolbarButtonBackground (g, item.getWidth(), item.getHeight(), over, down, item);
    });
}
} // namespace

TEST (CorvelLookAndFeelToolbar, ButtonHighlightsLeaveTwelvePixelsAboveAndBelowAndFollowTheState)
{
    struct Case
    {
        const char* what;
        int id;
        bool on, enabled, over, down;
        // Share of the accent mixed into the button colour. For 0.22 the red part goes from 35
        // towards 206 and lands near 72.
        float amount; // < 0: nothing drawn
    };
    // The rows also fix which state wins: pressed beats hovered, and a disabled item under the
    // mouse gets 0.05 and not the 0.09 of hover. Id 1 stays bare in each state tried.
    const Case cases[] = {
        { "idle", 3, false, true, false, false, -1.0f },
        { "hovered", 3, false, true, true, false, 0.09f },
        { "down", 3, false, true, true, true, 0.16f },
        { "on", 3, true, true, false, false, 0.22f },
        { "disabled and hovered", 3, false, false, true, false, 0.05f },
        { "logo hovered", 1, false, true, true, true, -1.0f },
        { "logo on", 1, true, true, false, false, -1.0f },
    };
    CorvelLookAndFeel laf;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlainItem item (c.id);
        item.setLookAndFeel (&laf);
        item.setToggleState (c.on, dontSendNotification);
        item.setEnabled (c.enabled);
        // At height 56 the highlight covers rows 12 to 43. Rows 10 and 45 are read as outside,
        // since the ring may reach one row beyond the edge.
        item.setBounds (0, 0, 40, 56);
        const auto image = buttonBackground (laf, item, c.over, c.down);
        if (c.amount < 0.0f)
        {
            EXPECT_TRUE (uitest::isBlank (image));
        }
        else
        {
            EXPECT_EQ (image.getPixelAt (20, 10).getAlpha(), 0);
            EXPECT_EQ (image.getPixelAt (20, 45).getAlpha(), 0);
            EXPECT_TRUE (uitest::near (image.getPixelAt (20, 30), toolbarButton.interpolatedWith (accent, c.amount), 1));
            // The ring is centred on the highlight's edge, so half of it lies on row 11.
            const bool ringed = c.on && c.enabled;
            EXPECT_EQ (image.getPixelAt (20, 11).getAlpha() > 0, ringed);
            if (ringed)
            {
                // The ring covers this row only partly, so alpha is set to full and just the
                // colour is compared. The wide tolerance of 8 allows for the rounding in a pixel
                // of low alpha.
                EXPECT_TRUE (uitest::near (image.getPixelAt (20, 11).withAlpha ((uint8) 255), accent, 8));
            }
        }
        item.setLookAndFeel (nullptr);
    }
}

// Separators are part of the toolbar's background, which finds their places from the items'
// positions.
TEST (CorvelLookAndFeelToolbar, SeparatorsStandAtTheLeftOfTheAlgorithmAndSnapItems)
{
    CorvelLookAndFeel laf;
    PlainFactory factory;
    Toolbar toolbar;
    toolbar.setLookAndFeel (&laf);
    toolbar.addDefaultItems (factory);
    // Setting the bounds lays out the items, so it must come before the painting and before getX
    // is read.
    toolbar.setBounds (0, 0, 600, 56);
    ASSERT_EQ (toolbar.getNumItems(), 4);

    const auto image = uitest::render (600, 56, [&] (Graphics& g) { laf.paintToolbarBackground (g, 600, 56, toolbar); });
    for (int i = 0; i < toolbar.getNumItems(); ++i)
    {
        auto* item = toolbar.getItemComponent (i);
        const int x = item->getX() + 1;
        const bool separated = item->getItemId() == 5 || item->getItemId() == 7;
        SCOPED_TRACE (item->getItemId());
        // Rows 12 and 43 are the ends of the line and rows 11 and 44 lie just outside it: 56 less
        // 12 at either end leaves 32 rows.
        EXPECT_EQ (image.getPixelAt (x, 12).getAlpha() > 0, separated);
        EXPECT_EQ (image.getPixelAt (x, 43).getAlpha() > 0, separated);
        EXPECT_EQ (image.getPixelAt (x, 11).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (x, 44).getAlpha(), 0);
        if (separated)
        {
            EXPECT_TRUE (uitest::near (image.getPixelAt (x, 30), outline.withAlpha (0.45f), 2));
        }
    }
    // At height 24 the two margins of 12 use up all the rows, so no line may be left.
    EXPECT_TRUE (uitest::isBlank (uitest::render (600, 24, [&] (Graphics& g)
    {
        laf.paintToolbarBackground (g, 600, 24, toolbar);
    })));
    toolbar.setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelToolbar, OverflowButtonIsNamedMoreToolsAndDrawsThreeDots)
{
    CorvelLookAndFeel laf;
    Toolbar toolbar;
    // The method hands over a plain pointer that the caller must delete, so it goes straight into
    // a unique_ptr.
    std::unique_ptr<Button> more (laf.createToolbarMissingItemsButton (toolbar));
    EXPECT_EQ (more->getName(), "More tools");
    EXPECT_EQ (more->getTooltip(), "More tools");
    more->setLookAndFeel (&laf);
    // The 4 by 4 image is drawn without being read; it is there to run the drawing with hardly any
    // room.
    for (const auto& size : { Point<int> (30, 40), Point<int> (4, 4) })
    {
        const auto image = uitest::renderComponent (*more, size.x, size.y);
        if (size.x == 30)
        {
            // box (4, 6): dots at x 9..11, 14..16, 19..21, y 19..21
            EXPECT_GT (image.getPixelAt (15, 20).getAlpha(), 100);
            EXPECT_GT (image.getPixelAt (10, 20).getAlpha(), 100);
            EXPECT_EQ (image.getPixelAt (12, 20).getAlpha(), 0);
        }
    }
    more->setLookAndFeel (nullptr);
}

// The thumb starts at row 50 and is 60 long, so row 80 is well away from both rounded ends and
// shows the plain fill.
TEST (CorvelLookAndFeelToolbar, ScrollBarThumbIsAPillInsetByOnePixel)
{
    CorvelLookAndFeel laf;
    ScrollBar bar (true);
    bar.setLookAndFeel (&laf);
    bar.setBounds (0, 0, 10, 200);
    EXPECT_EQ (laf.getDefaultScrollbarWidth(), 8);

    auto draw = [&] (bool over, bool down)
    {
        return uitest::render (10, 200, [&] (Graphics& g)
        {
            laf.drawScrollbar (g, bar, 0, 0, 10, 200, true, 50, 60, over, down);
        });
    };
    const auto image = draw (false, false);
    uitest::maybeWritePng (image, "scrollbar");
    const Colour thumb (0xff7d6e44);
    // Columns 0 and 9 stay empty and 1 to 8 are filled, which is the inset of one pixel in a bar
    // 10 wide.
    EXPECT_EQ (image.getPixelAt (0, 80).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (9, 80).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (1, 80), thumb);
    EXPECT_EQ (image.getPixelAt (8, 80), thumb);
    EXPECT_LT (image.getPixelAt (1, 52).getAlpha(), 200); // rounded end
    // Even in the middle column the pill has not begun at row 51, although the thumb is said to
    // start at row 50.
    EXPECT_EQ (image.getPixelAt (5, 51).getAlpha(), 0);
    EXPECT_EQ (draw (true, false).getPixelAt (5, 80), thumb.brighter (0.1f));
    EXPECT_EQ (draw (true, true).getPixelAt (5, 80), thumb.brighter (0.18f));

    bar.setEnabled (false);
    // Disabled is read from the bar, not passed in. It multiplies alpha by 0.4, so 255 becomes
    // 102.
    EXPECT_EQ (draw (false, false).getPixelAt (5, 80).getAlpha(), thumb.withMultipliedAlpha (0.4f).getAlpha());
    // A bar 2 wide loses one column on either side to the inset, which leaves nothing to draw.
    EXPECT_TRUE (uitest::isBlank (uitest::render (2, 3, [&] (Graphics& g)
    {
        laf.drawScrollbar (g, bar, 0, 0, 2, 3, true, 0, 3, false, false);
    })));
    bar.setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelToolbar, ProgressBarFillsItsShareAndStripesWhenIndeterminate)
{
    CorvelLookAndFeel laf;
    double progress = 0.0;
    // ProgressBar keeps a reference to the variable, so progress must be declared first and
    // outlive it. The value drawn is the one given to the lambda.
    ProgressBar bar (progress);
    bar.setLookAndFeel (&laf);
    bar.setBounds (0, 0, 200, 20);

    auto draw = [&] (double p, const String& text)
    {
        return uitest::render (200, 20, [&] (Graphics& g) { laf.drawProgressBar (g, bar, 200, 20, p, text); });
    };
    const auto half = draw (0.5, {});
    uitest::maybeWritePng (half, "progress-half");
    EXPECT_EQ (half.getPixelAt (50, 10), accent);
    // Half of 200 is 100, so column 99 is the last one filled. Column 100 is left unread, and 101
    // must be background.
    EXPECT_EQ (half.getPixelAt (99, 10), accent);
    EXPECT_EQ (half.getPixelAt (101, 10), Colour (0xff232629));
    EXPECT_EQ (half.getPixelAt (0, 0), accent); // square ends over the rounded background

    // A value outside 0 to 1 means that the progress is unknown, and stripes take the place of a
    // filled share.
    const auto stripes = draw (1.5, {});
    uitest::maybeWritePng (stripes, "progress-stripes");
    int accentPixels = 0, backgroundPixels = 0;
    for (int x = 10; x < 190; ++x)
    {
        accentPixels += stripes.getPixelAt (x, 10) == accent ? 1 : 0;
        backgroundPixels += stripes.getPixelAt (x, 10) == Colour (0xff232629) ? 1 : 0;
    }
    // Of the 180 columns scanned, more than 40 must match each colour exactly. Blended pixels at
    // the stripe edges count for neither.
    EXPECT_GT (accentPixels, 40);
    EXPECT_GT (backgroundPixels, 40);

    EXPECT_FALSE (uitest::samePixels (draw (0.5, "50%"), half));

    // The text of an analysis that waits, over a bar with nothing filled, was mid grey on the dark background.
    const auto waiting = draw (0.0, "Waiting for earlier analyses to finish");
    uitest::maybeWritePng (waiting, "progress-waiting-text");
    // With nothing filled, the background has a brightness of about 0.15, so a value above 0.75
    // can come from the text alone.
    float brightest = 0.0f;
    for (int y = 0; y < waiting.getHeight(); ++y)
        for (int x = 0; x < waiting.getWidth(); ++x)
            brightest = jmax (brightest, waiting.getPixelAt (x, y).getPerceivedBrightness());
    EXPECT_GT (brightest, 0.75f) << "the waiting text is not legible against the bar";
    for (const auto& size : { Point<int> (3, 2), Point<int> (0, 0) })
        uitest::render (size.x, size.y, [&] (Graphics& g) { laf.drawProgressBar (g, bar, size.x, size.y, -1.0, "x"); });
    bar.setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelToolbar, ResizerBarShowsTheAccentOnlyUnderTheMouse)
{
    CorvelLookAndFeel laf;
    auto draw = [&] (bool vertical, bool over)
    {
        return uitest::render (10, 40, [&] (Graphics& g) { laf.drawStretchableLayoutResizerBar (g, 10, 40, vertical, over, false); });
    };
    const Colour panel (0xff232629);
    // Expected colour of the band: the darkened accent at half alpha over the panel, which takes
    // red from 35 to about 91.
    const auto hover = panel.overlaidWith (accent.darker (0.4f).withAlpha (0.5f));
    EXPECT_EQ (draw (true, false).getPixelAt (5, 20), panel);
    EXPECT_TRUE (uitest::near (draw (true, true).getPixelAt (5, 20), hover, 1));
    // Off centre the panel colour remains even under the mouse. The band runs down the middle
    // column when vertical and along the middle row otherwise, so the pixel at 5, 20 lies on it
    // both ways.
    EXPECT_EQ (draw (true, true).getPixelAt (1, 20), panel);
    EXPECT_EQ (draw (false, true).getPixelAt (5, 1), panel);
    EXPECT_TRUE (uitest::near (draw (false, true).getPixelAt (5, 20), hover, 1));
}
