/*
 * Checks the track header's layout, its painted background, the conditions that keep its context
 * menu closed, and the small button that belongs to it. Layout is read back from child bounds
 * after setBounds, painting is sampled at single pixels of a rendered image, and the menu is
 * observed through a counting menuFiller. Mouse presses are made by hand and passed straight to
 * mouseDown.
 */
#include "Editor/TrackHeader.h"
#include "UI/DefaultLookAndFeel.h"
#include "UI/UiRenderSupport.h"
#include "NoteEditor/UiTestHelpers.h"

#include <gtest/gtest.h>

TEST (TrackHeader, TheTitleFillsTheCellAfterASmallInsetAndTheMenuButtonSitsTopRight)
{
    auto lookAndFeel = DefaultLookAndFeel::getShared();
    // Declared before the header, which is given a pointer to it, so it outlives the header.
    juce::Component content;
    TrackHeader header ("Bars", &content);
    EXPECT_EQ (header.getTitleLabel().getText(), "Bars");
    EXPECT_EQ (header.getTitleLabel().getName(), "Bars");
    EXPECT_FALSE (header.getTitleLabel().isEditableOnSingleClick() || header.getTitleLabel().isEditableOnDoubleClick());
    // The header creates the menu button but does not add it as a child; the test does that itself
    // further down.
    EXPECT_EQ (header.getContextMenuButton().getParentComponent(), nullptr);

    struct Case { int w, h; juce::Rectangle<int> label; };
    // The inset is 5 pixels, so 200 wide leaves 195 for the label. It shrinks with the cell: at
    // width 3 the label starts at 3 with width 0 and never gets a negative one.
    const Case cases[] { { 200, 34, { 5, 0, 195, 34 } }, { 3, 10, { 3, 0, 0, 10 } }, { 0, 0, { 0, 0, 0, 0 } } };
    for (const auto& c : cases)
    {
        header.setBounds (0, 0, c.w, c.h);
        EXPECT_EQ (header.getTitleLabel().getBounds(), c.label) << c.w << " x " << c.h;
    }

    // The last case left the header at 0 x 0, so the next setBounds is a real size change and lays
    // out the newly added button.
    header.addAndMakeVisible (header.getContextMenuButton());
    header.setBounds (0, 0, 200, 34);
    // 200 - 16 - 2 = 182: the button keeps two pixels free on the right and one at the top.
    EXPECT_EQ (header.getContextMenuButton().getBounds(), juce::Rectangle<int> (182, 1, 16, 12));
}

TEST (TrackHeader, PaintsAShadedGradientWithItsBottomAndRightEdgeLines)
{
    auto lookAndFeel = DefaultLookAndFeel::getShared();
    TrackHeader header ("Bars", nullptr);
    // Hidden so that no text can cover the sampled pixels.
    header.getTitleLabel().setVisible (false);
    const auto image = uitest::renderComponent (header, 100, 40);
    uitest::maybeWritePng (image, "track-header");

    const auto top = lookAndFeel->findColour (CorvelLookAndFeel::controlBackgroundColourId);
    // The foot colour is the top colour with each channel scaled down and full alpha; a channel of
    // 0.5 becomes about 0.385.
    const auto foot = juce::Colour::fromFloatRGBA (top.getFloatRed() * 0.7692308f, top.getFloatGreen() * 0.7692308f,
                                                   top.getFloatBlue() * 0.7692308f, 1.0f);
    const auto line = lookAndFeel->findColour (CorvelLookAndFeel::outlineColourId).withAlpha (0.65f);

    EXPECT_TRUE (uitest::near (image.getPixelAt (40, 0), top, 2)) << image.getPixelAt (40, 0).toDisplayString (true);
    // Row 38 is the last one above the bottom line, so it should have nearly reached the foot
    // colour.
    EXPECT_TRUE (uitest::near (image.getPixelAt (40, 38), foot, 3)) << image.getPixelAt (40, 38).toDisplayString (true);
    // The edge lines are translucent, so the expected colour is the line laid over the gradient at
    // that spot: over the foot at the bottom, over the top colour in the right corner.
    EXPECT_TRUE (uitest::near (image.getPixelAt (40, 39), foot.overlaidWith (line), 3));
    EXPECT_TRUE (uitest::near (image.getPixelAt (99, 0), top.overlaidWith (line), 3));
    // One column further in there is no line, which pins its width to a single pixel.
    EXPECT_FALSE (uitest::near (image.getPixelAt (98, 0), top.overlaidWith (line), 1));
}

TEST (TrackHeader, NoContextMenuWithoutRightClickEnabledContentOrFiller)
{
    auto lookAndFeel = DefaultLookAndFeel::getShared();
    struct Case { const char* label; bool rightButton, hasContent, contentEnabled, headerEnabled, hasFiller; };
    // Each row breaks exactly one condition and keeps the other four, so a failure names the check
    // that was lost.
    const Case cases[] {
        { "left click", false, true, true, true, true },
        { "no content", true, false, true, true, true },
        { "content disabled", true, true, false, true, true },
        { "header disabled", true, true, true, false, true },
        { "no filler", true, true, true, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        juce::Component content;
        content.setEnabled (c.contentEnabled);
        TrackHeader header ("Bars", c.hasContent ? &content : nullptr);
        header.setEnabled (c.headerEnabled);
        header.setBounds (0, 0, 100, 30);
        int filled = 0;
        // Without a filler the count cannot rise, so that row shows just that mouseDown copes with
        // an unset one.
        if (c.hasFiller)
            header.menuFiller = [&] (juce::PopupMenu&) { ++filled; };

        const auto mods = c.rightButton ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier;
        header.mouseDown (uitest::mouseEventAt (header, { 10.0f, 10.0f }, juce::ModifierKeys (mods), { 10.0f, 10.0f }));
        EXPECT_EQ (filled, 0);
    }
}

TEST (ContextMenuButton, IsASmallUnfocusableChevronInTheDimmedTextColour)
{
    auto lookAndFeel = DefaultLookAndFeel::getShared();
    ContextMenuButton button;
    EXPECT_EQ (button.getName(), "Text");
    EXPECT_EQ (button.getTooltip(), "Display the context menu");
    EXPECT_FALSE (button.getWantsKeyboardFocus());
    EXPECT_EQ (button.getWidth(), 16);
    EXPECT_EQ (button.getHeight(), 12);

    const auto text = lookAndFeel->findColour (juce::TextButton::textColourOffId);
    // Only red, green and blue are scaled; the alpha of the text colour is kept.
    const auto dimmed = juce::Colour::fromFloatRGBA (text.getFloatRed() * 0.71428573f, text.getFloatGreen() * 0.71428573f,
                                                     text.getFloatBlue() * 0.71428573f, text.getFloatAlpha());
    auto* image = button.getNormalImage();
    ASSERT_NE (image, nullptr);
    // The cast is checked before use, since the fill and the outline can be read from a
    // DrawablePath but not from a plain Drawable.
    auto* path = dynamic_cast<const juce::DrawablePath*> (image);
    ASSERT_NE (path, nullptr);
    EXPECT_EQ (path->getFill().colour, dimmed);
    // The path is in its own small units, not pixels: it must span at least 0.1 to 0.9 across and
    // 0.3 to 0.8 down.
    EXPECT_TRUE (path->getPath().getBounds().contains ({ 0.1f, 0.3f, 0.8f, 0.5f }));   // the two strokes' span
}
