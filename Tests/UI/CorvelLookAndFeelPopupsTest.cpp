/*
 * Checks the look and the geometry of alert windows, tooltips, bubbles and call-out boxes. Alert
 * windows are compared with those of a stock JUCE look-and-feel, so the expected sizes and button
 * positions are derived from JUCE's own layout and not fixed in the tests. The other popups are
 * drawn straight into images or asked for their bounds, which needs no display; tests that create
 * an alert window skip themselves without one.
 */
#include "UI/CorvelLookAndFeel.h"
#include "UI/StyleNames.h"
#include "UiRenderSupport.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
const Colour accent (0xffceaf5a);

std::unique_ptr<AlertWindow> makeAlert (LookAndFeel& laf, const String& message, MessageBoxIconType icon)
{
    // createAlertWindow hands over a raw pointer that the caller has to delete, so it is wrapped
    // at once. The 3 is the number of buttons, matching the three captions.
    return std::unique_ptr<AlertWindow> (laf.createAlertWindow ("Corvel", message, "Yes", "No", "Cancel", icon, 3,
                                                                nullptr));
}

std::vector<TextButton*> buttonsOf (AlertWindow& alert)
{
    // Collected in child order, so index i means the same button in two alerts built from the same
    // captions. The alert still owns the buttons; the pointers are good only while it lives.
    std::vector<TextButton*> buttons;
    for (auto* child : alert.getChildren())
        if (auto* b = dynamic_cast<TextButton*> (child))
            buttons.push_back (b);
    return buttons;
}

/** The leftmost column right of fromX that holds a pixel of the colour (text core), or -1. */
int leftmostColumnWith (const Image& image, int fromX, Colour colour)
{
    // Columns form the outer loop, so the first match is the leftmost one whatever its row.
    for (int x = fromX; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (uitest::near (image.getPixelAt (x, y), colour, 30))
                return x;
    return -1;
}
} // namespace

// Alert windows ask juce::Desktop for its displays: these tests need a display (xvfb-run).
TEST (CorvelLookAndFeelOnScreen, AlertWindowsGrowAroundTheirCentreAndEveryButtonTakesTheDialogStyle)
{
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";

    CorvelLookAndFeel laf;
    // The baseline: the same message laid out by JUCE itself, against which the growth is
    // measured.
    LookAndFeel_V2 plain;
    // The short message should bring the 400 px minimum width into play, while the long one, 80
    // repeats of 21 characters, tests a window full of wrapped text.
    for (const auto& message : { String ("Short."), String::repeatedString ("A long line of text. ", 80) })
    {
        auto ours = makeAlert (laf, message, MessageBoxIconType::QuestionIcon);
        auto juces = makeAlert (plain, message, MessageBoxIconType::QuestionIcon);
        const auto before = juces->getBounds();
        const auto after = ours->getBounds();
        SCOPED_TRACE (before.toString() + " -> " + after.toString());

        EXPECT_TRUE (ours->isAlwaysOnTop());
        // At least 400 px; the re-layout of the text never makes it narrower than its text needs.
        EXPECT_EQ (after.getWidth(), jmax (400, before.getWidth()));
        EXPECT_GE (after.getHeight(), 200);
        // Growing by an odd number of pixels cannot be split evenly, so the centre may move by
        // one.
        EXPECT_LE (std::abs (after.getCentreX() - before.getCentreX()), 1);

        const auto buttons = buttonsOf (*ours), juceButtons = buttonsOf (*juces);
        // Ends the test on a wrong count, before the loop uses the list as its index range.
        ASSERT_EQ (buttons.size(), 3u);
        for (size_t i = 0; i < buttons.size(); ++i)
        {
            EXPECT_TRUE (StyleNames::hasFlag (*buttons[i], StyleNames::hasFocus));
            // Button positions are relative to the window, so growth on both sides moves them
            // right by half of it. If the width goes from 300 to 400, the shift is 50, and with
            // the extra 20 a button has to sit 70 px right of where JUCE puts it.
            const int centredShift = (after.getWidth() - before.getWidth()) / 2;
            EXPECT_NEAR (buttons[i]->getX(), juceButtons[i]->getX() + centredShift + 20, 1);
        }
    }
}

TEST (CorvelLookAndFeelOnScreen, AlertTextStartsRightOfTheIconColumn)
{
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";

    CorvelLookAndFeel laf;
    auto drawAlert = [&laf] (MessageBoxIconType icon)
    {
        auto alert = makeAlert (laf, "Move the capture files?", icon);
        alert->setLookAndFeel (&laf);
        // A fixed size replaces the one computed on creation, so the pixel positions checked below
        // do not depend on the message.
        alert->setSize (420, 220);
        AttributedString s;
        // The text layout is made here with one white word, so the leftmost white column found
        // later marks where the text area begins.
        s.append ("Move", Font (18.0f), Colours::white);
        TextLayout layout;
        layout.createLayout (s, 300.0f);
        auto image = uitest::render (420, 220, [&] (Graphics& g) { laf.drawAlertBox (g, *alert, {}, layout); });
        alert->setLookAndFeel (nullptr);
        return image;
    };
    const auto withIcon = drawAlert (MessageBoxIconType::WarningIcon);
    const auto without = drawAlert (MessageBoxIconType::NoIcon);
    uitest::maybeWritePng (withIcon, "alert-box");

    EXPECT_TRUE (uitest::containsColour (withIcon.getClippedImage ({ 10, 10, 80, 80 }), accent, 2));
    // The tolerance is wider than in the check above, which makes this one stricter: even a pixel
    // roughly like the accent counts as an icon.
    EXPECT_FALSE (uitest::containsColour (without.getClippedImage ({ 10, 10, 80, 80 }), accent, 20));
    // The search starts beyond the icon square, which ends at x = 90, so nothing in the icon can
    // pass for text. Without an icon it starts at 5, just past the left outline.
    const int textWithIcon = leftmostColumnWith (withIcon, 95, Colours::white);
    const int textWithout = leftmostColumnWith (without, 5, Colours::white);
    // The text begins within 111 to 115 beside an icon and within 21 to 25 without one, a column
    // of 90 px. If no white is found the helper gives -1, which fails the lower limits.
    EXPECT_GE (textWithIcon, 111);
    EXPECT_LT (textWithIcon, 116);
    EXPECT_GE (textWithout, 21);
    EXPECT_LT (textWithout, 26);
    EXPECT_TRUE (uitest::near (withIcon.getPixelAt (210, 0), accent, 30)); // the outline
}

// Only getters are called and no alert window is created, so this test runs without a display.
TEST (CorvelLookAndFeelPopups, AlertFontsAndButtonHeight)
{
    CorvelLookAndFeel laf;
    EXPECT_EQ (laf.getAlertWindowButtonHeight(), 30);
    EXPECT_FLOAT_EQ (laf.getAlertWindowTitleFont().getHeight(), 20.0f);
    EXPECT_TRUE (laf.getAlertWindowTitleFont().isBold());
    EXPECT_FLOAT_EQ (laf.getAlertWindowMessageFont().getHeight(), 18.0f);
    EXPECT_FLOAT_EQ (laf.getAlertWindowFont().getHeight(), 18.0f);
}

TEST (CorvelLookAndFeelPopups, TooltipsOpenAwayFromTheNearerScreenEdges)
{
    CorvelLookAndFeel laf;
    const Rectangle<int> screen (0, 0, 1000, 800);
    const auto layout = laf.layoutTooltipText ("Snap to grid", Colours::black);
    // The expected size comes from the same text layout plus 24 px across and 16 px down, so the
    // test holds whatever the width of the installed font.
    const int w = (int) (layout.getWidth() + 24.0f), h = (int) (layout.getHeight() + 16.0f);

    // Near the top left the tip opens right of and below the mouse, at 100 + 24 and 100 + 6. Past
    // the middle it flips: its right edge ends 12 px left of the mouse, or its bottom edge 6 px
    // above it.
    EXPECT_EQ (laf.getTooltipBounds ("Snap to grid", { 100, 100 }, screen), Rectangle<int> (124, 106, w, h));
    EXPECT_EQ (laf.getTooltipBounds ("Snap to grid", { 800, 100 }, screen), Rectangle<int> (800 - w - 12, 106, w, h));
    EXPECT_EQ (laf.getTooltipBounds ("Snap to grid", { 100, 700 }, screen), Rectangle<int> (124, 700 - h - 6, w, h));
    EXPECT_TRUE (screen.contains (laf.getTooltipBounds ("Snap to grid", { 999, 799 }, screen)));

    const auto longLayout = laf.layoutTooltipText (String::repeatedString ("wide ", 200), Colours::black);
    // The long text has to wrap at 400 px instead of making one endless line.
    EXPECT_LE (longLayout.getWidth(), 400.0f);
    EXPECT_GT (longLayout.getNumLines(), 1);
}

TEST (CorvelLookAndFeelPopups, TooltipBubbleAndCallOutRenderAtTwoSizes)
{
    CorvelLookAndFeel laf;
    // The 3 by 2 size has no pixel checks; the drawing calls just have to get through a space
    // smaller than their usual margins.
    for (const auto& size : { Point<int> (180, 40), Point<int> (3, 2) })
    {
        const auto tip = uitest::render (size.x, size.y, [&] (Graphics& g) { laf.drawTooltip (g, "Loop", size.x, size.y); });
        if (size.x > 100)
        {
            uitest::maybeWritePng (tip, "tooltip");
            EXPECT_EQ (tip.getPixelAt (20, 20), Colours::white);
        }

        // BubbleComponent is abstract, so this supplies the least it needs; the content size plays
        // no part because the body is passed in directly.
        struct Bubble : BubbleComponent
        {
            void getContentSize (int& w, int& h) override { w = h = 10; }
            void paintContent (Graphics&, int, int) override {}
        } bubble;
        bubble.setLookAndFeel (&laf);
        // The inset shrinks with the height so that the body never turns inside out: 180 by 40
        // gives 172 by 32 with an inset of 4, and 3 by 2 gives 2 by 1 with an inset of 0.5.
        const auto body = Rectangle<float> ((float) size.x, (float) size.y).reduced (jmin (4.0f, (float) size.y / 4.0f));
        const auto bubbleImage = uitest::render (size.x, size.y, [&] (Graphics& g)
        {
            laf.drawBubble (g, bubble, { body.getCentreX(), 0.0f }, body);
        });
        if (size.x > 100)
        {
            EXPECT_TRUE (uitest::near (bubbleImage.getPixelAt (90, 20), Colour (0xff303438), 1));
        }
        bubble.setLookAndFeel (nullptr);
    }
}

TEST (CorvelLookAndFeelPopups, CallOutShadowIsBuiltOnceAndReused)
{
    CorvelLookAndFeel laf;
    Component parent, content;
    parent.setSize (600, 600);
    content.setSize (100, 60);
    // Given a parent, the call-out box becomes its child instead of opening a desktop window,
    // which is why no display is needed. It keeps a reference to the content, so the content is
    // declared first.
    CallOutBox box (content, { 300, 300, 10, 10 }, &parent);
    box.setBounds (0, 0, 160, 120);
    Path shape;
    shape.addRoundedRectangle (20.0f, 20.0f, 120.0f, 80.0f, 5.0f);

    // Starts as a null image. The first draw fills it, and the same variable is passed again so
    // that the second draw can find it.
    Image cached;
    const auto first = uitest::render (160, 120, [&] (Graphics& g) { laf.drawCallOutBoxBackground (box, g, shape, cached); });
    ASSERT_TRUE (cached.isValid());
    // Only the address of the pixel memory is kept, for comparison. A shadow built anew would
    // normally live in other memory, even if it looked the same.
    const auto* pixels = Image::BitmapData (cached, Image::BitmapData::readOnly).data;
    const auto second = uitest::render (160, 120, [&] (Graphics& g) { laf.drawCallOutBoxBackground (box, g, shape, cached); });
    EXPECT_EQ (Image::BitmapData (cached, Image::BitmapData::readOnly).data, pixels);
    EXPECT_TRUE (uitest::samePixels (first, second));
    uitest::maybeWritePng (first, "callout");

    // The shape covers x 20 to 140 and y 20 to 100: (80, 60) is its centre, (80, 20) lies on its
    // top edge, where the smoothed outline needs a wide tolerance, and (80, 105) is 5 px below it.
    EXPECT_EQ (first.getPixelAt (80, 60), Colour (0xff303438));
    EXPECT_TRUE (uitest::near (first.getPixelAt (80, 20), accent, 40));
    EXPECT_GT (first.getPixelAt (80, 105).getAlpha(), 0); // the shadow below
}
