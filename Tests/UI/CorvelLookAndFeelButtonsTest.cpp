/*
 * Renders buttons with the look and feel and checks sampled pixels against expected fills,
 * corners, outlines and captions. Most tests call drawButtonBackground through one helper, which
 * passes the hover and down states as arguments, so neither a mouse nor a window is needed. Styles
 * are chosen by the button's name or by properties set on it, and the tests set these before
 * drawing. Tests that involve captions or ticks render the whole component instead. The focus test
 * puts a real window on screen and is skipped where there is no display.
 */
#include "UI/CorvelLookAndFeel.h"
#include "UI/StyleNames.h"
#include "UiRenderSupport.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
const Colour control (0xff292d30), accent (0xffceaf5a), panel (0xff232629);

/** The colour the background gradient has at pixel row y of a button h px high with this fill. */
Colour gradientAt (Colour fill, bool down, int y, int h)
{
    // Pixel row y has its centre at y + 0.5 and the gradient starts at 0.5, so t is y / (h - 1): 0
    // in the top row, 1 in the bottom row, and 15 / 29, about 0.52, for row 15 of 30. h must be
    // greater than 1.
    const float t = ((float) y + 0.5f - 0.5f) / (float) (h - 1);
    // Pressing changes the top colour from brighter to slightly darker, while the bottom colour is
    // the same in both states.
    return (down ? fill.darker (0.04f) : fill.brighter (0.1f)).interpolatedWith (fill.darker (0.025f), t);
}

Image background (CorvelLookAndFeel& laf, Button& b, bool highlighted, bool down)
{
    return uitest::render (b.getWidth(), b.getHeight(), [&] (Graphics& g)
    {
        // Red stands in for the button's background colour. The expected fills are made without
        // it, so any red showing through would fail the comparisons.
        laf.drawButtonBackground (g, b, Colours::red, highlighted, down);
    });
}
} // namespace

TEST (CorvelLookAndFeelButtons, FillColourFollowsStateStyleAndEnablement)
{
    struct Case
    {
        const char* what;
        const char* name;
        bool toggled, enabled, highlighted, down;
        Colour fill; // transparent: nothing drawn
    };
    // Hover and down lay 10% and 18% of the accent over the control colour. For "off and
    // disabled", the blend towards the panel colour has a brightness of about 0.18 (45 / 255), so
    // the limit lifts it to 0.2.
    const Case cases[] = {
        { "off", "", false, true, false, false, control },
        { "hovered", "", false, true, true, false, control.overlaidWith (accent.withAlpha (0.10f)) },
        { "down", "", false, true, true, true, control.overlaidWith (accent.withAlpha (0.18f)) },
        { "on", "", true, true, false, false, accent },
        { "on and disabled keeps a grey level", "", true, false, false, false, Colour::greyLevel (0.7f) },
        { "off and disabled", "", false, false, false, false,
          Colour::greyLevel (jlimit (0.2f, 0.7f, control.interpolatedWith (panel, 0.45f).getBrightness())) },
        { "text style off", "Text", false, true, false, false, Colours::transparentBlack },
        { "text style on", "Text", true, true, false, false, Colours::transparentBlack },
        { "text style hovered", "Text", false, true, true, false, control.overlaidWith (accent.withAlpha (0.10f)) },
    };

    CorvelLookAndFeel laf;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TextButton b ("x");
        // The constructor argument sets both name and caption. The style is read from the name, so
        // it is replaced here while the caption stays "x".
        b.setName (c.name);
        b.setLookAndFeel (&laf);
        b.setToggleState (c.toggled, dontSendNotification);
        b.setEnabled (c.enabled);
        b.setBounds (0, 0, 100, 30);
        const auto image = background (laf, b, c.highlighted, c.down);
        const auto centre = image.getPixelAt (50, 15);
        // A transparent expectation means the whole image must be blank. Otherwise the centre
        // pixel is compared with the gradient at its row, not with the plain fill.
        if (c.fill.isTransparent())
            EXPECT_TRUE (uitest::isBlank (image));
        else
            EXPECT_TRUE (uitest::near (centre, gradientAt (c.fill, c.down, 15, 30), 3))
                << centre.toDisplayString (true) << " vs " << c.fill.toDisplayString (true);
        b.setLookAndFeel (nullptr);
    }
}

TEST (CorvelLookAndFeelButtons, TextStyleShowsNoGreyOutlineWhileFilledButtonsDo)
{
    CorvelLookAndFeel laf;
    TextButton text ("x"), filled ("x");
    text.setName (StyleNames::textButton);
    for (auto* b : { &text, &filled })
    {
        b->setLookAndFeel (&laf);
        b->setBounds (0, 0, 100, 30);
    }
    // The top row is half covered by the fill; the outline raises its alpha.
    const int textTop = background (laf, text, true, false).getPixelAt (50, 0).getAlpha();
    const int filledTop = background (laf, filled, true, false).getPixelAt (50, 0).getAlpha();
    EXPECT_LT (textTop, 150);
    EXPECT_GT (filledTop, 170);
    for (auto* b : { &text, &filled })
        b->setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelButtons, CompactAutoFitHasSmallCornersAndAnAccentOutline)
{
    CorvelLookAndFeel laf;
    TextButton compact ("A"), normal ("A");
    compact.getProperties().set (StyleNames::compactAutoFit, true);
    for (auto* b : { &compact, &normal })
    {
        b->setLookAndFeel (&laf);
        b->setBounds (0, 0, 24, 24);
    }
    const auto compactImage = background (laf, compact, false, false);
    const auto normalImage = background (laf, normal, false, false);
    uitest::maybeWritePng (compactImage, "button-compact");
    // The smaller the corner radius, the more of pixel (1, 1) is covered, so a higher alpha means
    // a tighter corner.
    EXPECT_GT (compactImage.getPixelAt (1, 1).getAlpha(), normalImage.getPixelAt (1, 1).getAlpha());
    const auto edge = compactImage.getPixelAt (12, 0);
    // The accent has 116 more red than blue (206 against 90), while the control colour has
    // slightly less red than blue, so a lead of 40 can come only from the accent.
    EXPECT_GT (edge.getRed(), edge.getBlue() + 40); // accent-tinted, not grey
    for (auto* b : { &compact, &normal })
        b->setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelButtons, ButtonsInsidePropertyComponentsHaveSquareCorners)
{
    CorvelLookAndFeel laf;
    uitest::PlainPropertyRow row;
    TextButton inside ("x"), outside ("x");
    // Just one button becomes a child of the row. The other has the same size and settings, so the
    // parent alone accounts for the difference in the corners.
    row.addAndMakeVisible (inside);
    for (auto* b : { &inside, &outside })
    {
        b->setLookAndFeel (&laf);
        b->setBounds (0, 0, 60, 24);
    }
    EXPECT_GT (background (laf, inside, false, false).getPixelAt (0, 0).getAlpha(), 100);
    EXPECT_LT (background (laf, outside, false, false).getPixelAt (0, 0).getAlpha(), 20);
    for (auto* b : { &inside, &outside })
        b->setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelButtons, ConnectedEdgesAreSquare)
{
    CorvelLookAndFeel laf;
    TextButton b ("x");
    b.setLookAndFeel (&laf);
    b.setBounds (0, 0, 60, 24);
    // Joins the left side alone, so the left corner fills its pixel while the right one, in column
    // 59, stays rounded.
    b.setConnectedEdges (Button::ConnectedOnLeft);
    const auto image = background (laf, b, false, false);
    EXPECT_GT (image.getPixelAt (0, 0).getAlpha(), 100);
    EXPECT_LT (image.getPixelAt (59, 0).getAlpha(), 20);
    b.setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelButtons, CaptionIsUpperCasedUnlessTheNameSaysKeepCase)
{
    CorvelLookAndFeel laf;
    auto draw = [&laf] (const String& name, const String& text)
    {
        TextButton b (text);
        b.setName (name);
        b.setLookAndFeel (&laf);
        // Paints the whole button, since the caption is not part of the background helper's
        // output.
        auto image = uitest::renderComponent (b, 80, 26);
        b.setLookAndFeel (nullptr);
        return image;
    };
    // Name and size are the same within each pair, so the images can differ only through the case
    // of the caption.
    EXPECT_TRUE (uitest::samePixels (draw ("ok", "Ok"), draw ("ok", "OK")));
    // The marker sits in the middle of a longer name, so it has to be found as a part of the name
    // and not by comparing the whole.
    EXPECT_FALSE (uitest::samePixels (draw ("hdr-noUp-x", "Ok"), draw ("hdr-noUp-x", "OK")));
}

TEST (CorvelLookAndFeelButtons, TextButtonFontsFollowTheStyleProperties)
{
    struct Case
    {
        const char* what;
        const char* property;
        int height;
        bool arial;
        float fontHeight;
    };
    // At a height of 20 both the secondary and the default style give 12 px. At 40 they stop at 15
    // and 16, while the compact style gives 10 px.
    const Case cases[] = {
        { "compact", "compactAutoFit", 40, true, 10.0f },
        { "secondary, low", "secondaryAction", 20, true, 12.0f },
        { "secondary, capped", "secondaryAction", 40, true, 15.0f },
        { "default, low", nullptr, 20, false, 12.0f },
        { "default, capped", nullptr, 40, false, 16.0f },
    };
    CorvelLookAndFeel laf;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TextButton b;
        if (c.property != nullptr)
            b.getProperties().set (c.property, true);
        const auto font = laf.getTextButtonFont (b, c.height);
        EXPECT_FLOAT_EQ (font.getHeight(), c.fontHeight);
        if (c.arial)
            EXPECT_EQ (font.getTypefaceName(), "Arial");
        else
            EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.01f);
    }
}

TEST (CorvelLookAndFeelButtons, ToggleButtonsDrawAtTwoSizesWithTheAccentTickOnlyWhenOnAndEnabled)
{
    CorvelLookAndFeel laf;
    // The 9 by 6 size checks just that drawing copes with too little room. The colour is looked
    // for at the larger size, where there is space for the tick.
    for (const auto& size : { Point<int> (140, 24), Point<int> (9, 6) })
        for (bool radio : { false, true })
            for (bool on : { false, true })
                for (bool enabled : { true, false })
                {
                    ToggleButton t ("Reverse wheel");
                    t.setLookAndFeel (&laf);
                    // A non-zero group id is what makes the look and feel draw a radio button. 0
                    // means no group, so a check box.
                    t.setRadioGroupId (radio ? 7 : 0);
                    t.setToggleState (on, dontSendNotification);
                    t.setEnabled (enabled);
                    const auto image = uitest::renderComponent (t, size.x, size.y);
                    if (size.x > 100)
                    {
                        SCOPED_TRACE (String (radio ? "radio" : "check") + (on ? " on" : " off")
                                      + (enabled ? " enabled" : " disabled"));
                        // Comparing the two booleans tests both directions: the accent must be
                        // there when on and enabled, and must be missing in the other three
                        // states.
                        EXPECT_EQ (uitest::containsColour (image, accent, 2), on && enabled);
                        uitest::maybeWritePng (image, String ("toggle-") + (radio ? "radio" : "check")
                                                          + (on ? "-on" : "-off") + (enabled ? "" : "-disabled"));
                    }
                    t.setLookAndFeel (nullptr);
                }
}

TEST (CorvelLookAndFeelButtons, TextButtonsRenderAtTwoSizes)
{
    // At a usable size every style shows its caption in the text colour inside the button; squeezed to a few
    // pixels a button still draws nothing outside its bounds.
    constexpr int margin = 8;
    CorvelLookAndFeel laf;
    const auto caption = laf.findColour (TextButton::textColourOffId);
    for (const auto& size : { Point<int> (120, 30), Point<int> (3, 2) })
        for (const char* name : { "", "Text", "OnDlg", "x-noUp-" })
        {
            SCOPED_TRACE (String (size.x) + " px, name \"" + name + "\"");
            TextButton b ("Cancel");
            b.setName (name);
            b.setLookAndFeel (&laf);
            // The button is drawn 8 px in from each edge of a larger image, so anything painted
            // past its bounds lands on pixels that blankOutside can examine.
            const auto image = uitest::renderOwnPaintInMargin (b, size.x, size.y, margin);
            const Rectangle<int> bounds (margin, margin, size.x, size.y);
            EXPECT_TRUE (uitest::blankOutside (image, bounds));
            if (size.x > 100)
            {
                // Trimming 10 px at the sides and 6 px at top and bottom leaves the inner 100 by
                // 18 px, away from the outline, so the match comes from the caption.
                EXPECT_TRUE (uitest::containsColour (image.getClippedImage (bounds.reduced (10, 6)), caption, 8));
                if (String (name).isEmpty())
                    uitest::maybeWritePng (image, "button-cancel");
            }
            b.setLookAndFeel (nullptr);
        }
}

TEST (CorvelLookAndFeelOnScreen, DialogButtonShowsTheFocusOutlineOnlyWhileFocused)
{
    // Keyboard focus needs a window on a real desktop, so this cannot run from a rendered image
    // alone.
    if (! uitest::hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";

    CorvelLookAndFeel laf;
    Component window;
    // Set on the parent alone, because child components without a look and feel of their own use
    // their parent's.
    window.setLookAndFeel (&laf);
    TextButton ok ("Ok"), other ("Other");
    ok.setName (StyleNames::dialogButton);
    window.addAndMakeVisible (ok);
    window.addAndMakeVisible (other);
    ok.setBounds (0, 0, 100, 30);
    other.setBounds (0, 40, 100, 30);
    window.setBounds (100, 100, 200, 80);
    // Declared last so that it is destroyed first, while the window and its buttons still exist.
    uitest::ScopedDesktopWindow onScreen (window);
    ASSERT_TRUE (onScreen.focus (ok));
    // The helper passes neither hover nor down, so the accent in the top row can come only from
    // the button's own focus state.
    const auto focused = background (laf, ok, false, false).getPixelAt (50, 0);
    EXPECT_TRUE (uitest::near (focused, Colour (0xffceaf5a), 3)) << focused.toDisplayString (true);

    // Focus moves to the second button, so the first one loses it while the window stays active,
    // and the same pixel must lose the accent.
    ASSERT_TRUE (onScreen.focus (other));
    const auto unfocused = background (laf, ok, false, false).getPixelAt (50, 0);
    EXPECT_FALSE (uitest::near (unfocused, Colour (0xffceaf5a), 20)) << unfocused.toDisplayString (true);

    window.setLookAndFeel (nullptr);
}
