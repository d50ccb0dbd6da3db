/*
 * Checks sizes, colours, layout and selection of the toolbar items without opening a window.
 * Drawing tests paint an item through renderComponent onto an image that starts transparent, so
 * alpha tells drawn pixels from untouched ones. Where palette colours matter, a
 * ScopedDefaultLookAndFeel is installed before the items are made, while palette reads the
 * expected colours from an instance of its own. Expected pixel positions are worked out from
 * insets, gaps and paddings.
 */
#include "UI/ToolbarItems.h"
#include "UI/CorvelLookAndFeel.h"
#include "UiRenderSupport.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
// Builds a look and feel for the one lookup, so the expected colour does not depend on which
// default is installed. The colour is returned by value and outlives it.
Colour palette (int id)
{
    CorvelLookAndFeel laf;
    return laf.findColour (id);
}

Image paintItem (ToolbarItemComponent& item, int width, int height)
{
    return uitest::renderComponent (item, width, height);
}
} // namespace

TEST (ToolbarItems, DimmingScalesRedGreenAndBlueToFiveSeventhsTruncatedAndKeepsAlpha)
{
    // Each channel becomes c * 5 / 7 with the fraction cut off: ff is 255, giving 182.14 and so
    // b6. In the third row 01 gives 0.71 and ends as 00, where rounding would give 01; its alpha
    // 80 stays.
    const struct { uint32 in, out; } cases[] = {
        { 0xffffffff, 0xffb6b6b6 },
        { 0xffceaf5a, 0xff937d40 },
        { 0x80070e01, 0x80050a00 },
        { 0x00000000, 0x00000000 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (dimToFiveSevenths (Colour (c.in)).getARGB(), c.out) << String::toHexString ((int) c.in);
}

TEST (ToolbarItems, TextButtonUsesItsColourAndDimsItWhileAClickToggleIsOff)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    const auto accent = palette (CorvelLookAndFeel::accentColourId);
    const auto icon = palette (CorvelLookAndFeel::iconColourId);
    // Dimming needs both a click toggle and the off state. A button that does not toggle keeps its
    // full colour although its state is off too.
    const struct { bool toggles, on, accentText; Colour expected; } cases[] = {
        { true, false, true, dimToFiveSevenths (accent) },
        { true, true, true, accent },
        { false, false, true, accent },
        { false, false, false, icon },
        { true, false, false, dimToFiveSevenths (icon) },
    };
    for (const auto& c : cases)
    {
        TextToolbarButton button (4, "DAW", c.toggles, "tip", 36, c.accentText);
        button.setToggleState (c.on, dontSendNotification);
        EXPECT_EQ (button.textColour(), c.expected) << c.toggles << c.on << c.accentText;
        int preferred = 0, minimum = 0, maximum = 0;
        EXPECT_TRUE (button.getToolbarItemSizes (30, true, preferred, minimum, maximum));
        EXPECT_EQ (preferred, 36);
        EXPECT_EQ (maximum, 36);
    }
}

TEST (ToolbarItems, CaptureButtonGreysItsTextInADisabledToolbarButKeepsTheDotColour)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    const auto icon = palette (CorvelLookAndFeel::iconColourId);
    // Mean of the three channels as a fraction, 765 being 3 * 255. With channels of 200 each it is
    // 0.784, and darker (0.3) divides by 1.3, leaving about 153.
    const auto level = (float) (icon.getRed() + icon.getGreen() + icon.getBlue()) / 765.0f;
    const auto grey = Colour::greyLevel (level).darker (0.3f);

    for (const int height : { 30, 40 })
        for (const bool on : { false, true })
            for (const bool enabled : { true, false })
            {
                // Disabling the parent is enough, as a JUCE component counts as enabled only while
                // its parents are; the parent plays the disabled toolbar.
                Component parent;
                CaptureAudioToolbarButton button;
                parent.addAndMakeVisible (button);
                parent.setEnabled (enabled);
                button.setToggleState (on, dontSendNotification);
                const auto image = paintItem (button, 120, height);
                uitest::maybeWritePng (image, "capture-" + String ((int) on) + String ((int) enabled));

                const auto dot = on ? Colours::red.brighter (0.3f) : Colours::darkred.darker (0.2f);
                // The content area is inset by 8% of the smaller side.
                const int indent = jmin (roundToInt (120 * 0.08), roundToInt (height * 0.08));
                // For height 30 the inset is min (10, 2) = 2, so the dot is sampled at x 15; for
                // height 40 it is 3 and x 16. The expected colour follows the toggle state, not
                // enabled.
                EXPECT_TRUE (uitest::near (image.getPixelAt (indent + 13, height / 2), dot, 2)) << on << enabled << height;
                EXPECT_EQ (uitest::containsStroke (image, icon, 6, 250), enabled) << on << enabled;
                if (! on) // the on-state highlight behind the text can come near the grey
                {
                    EXPECT_EQ (uitest::containsStroke (image, grey, 6, 250), ! enabled) << enabled;
                }
            }
}

TEST (ToolbarItems, TrackListMapsEachEntryToItsKeyAndEndsWithNone)
{
    struct Case
    {
        const char* what;
        std::vector<String> keys, labels;
        String current;
        StringArray texts;  // entries in order
        int selectedId;
        int chooseId;        // entry the user picks
        String reported;
    };
    // An entry's id is its key's index plus one, which lets a pick be mapped back to its key. An
    // empty label drops the entry but still uses up its id: A and C get 1 and 3. A missing label
    // falls back to the key. The None entry takes the id after the last key, 3 for two keys and 1
    // for no keys.
    const Case cases[] = {
        { "labels shorter than keys", { "k1", "k2", "k3" }, { "Bass" }, "k2", { "Bass", "k2", "k3", "<None>" }, 2, 3, "k3" },
        { "an empty label leaves a gap in the ids", { "k1", "k2", "k3" }, { "A", "", "C" }, "k1", { "A", "C", "<None>" }, 1, 3, "k3" },
        { "no current match selects <None>", { "k1", "k2" }, { "A", "B" }, "gone", { "A", "B", "<None>" }, 3, 3, "<None>" },
        { "the last matching key wins", { "k1", "k1" }, {}, "k1", { "k1", "k1", "<None>" }, 2, 1, "k1" },
        { "no tracks at all", {}, {}, "", { "<None>" }, 1, 1, "<None>" },
    };
    for (const auto& c : cases)
    {
        TrackSelectorToolbarItem item;
        StringArray reported;
        item.onTrackSelected = [&reported] (const String& key) { reported.add (key); };
        item.setTracks (c.keys, c.current, c.labels);

        StringArray texts;
        for (int i = 0; i < item.comboBox.getNumItems(); ++i)
            texts.add (item.comboBox.getItemText (i));
        EXPECT_EQ (texts, c.texts) << c.what;
        EXPECT_EQ (item.comboBox.getSelectedId(), c.selectedId) << c.what;
        EXPECT_TRUE (reported.isEmpty()) << c.what;

        // Clears the selection silently first, since JUCE sends no change when the id is already
        // selected, and two cases pick the entry that setTracks preselected. The synchronous
        // notification then reports within the call, with no message loop.
        item.comboBox.setSelectedId (0, dontSendNotification);
        item.comboBox.setSelectedId (c.chooseId, sendNotificationSync);
        EXPECT_EQ (reported, StringArray (c.reported)) << c.what;
    }
}

TEST (ToolbarItems, ComboItemsSeparatorAndGroupsRefuseAVerticalToolbar)
{
    TrackSelectorToolbarItem track;
    LabeledComboToolbarItem algo (5, "Algo:", 40);
    SnapToComboToolbarItem snap ("Snap:");
    ButtonHeightToolbarSeparator separator;
    ToolbarButtonGroup group (25);
    TextToolbarButton text (4, "DAW", true, {}, 36, true);
    ButtonToolbarItemComponent icon (9, "label", nullptr, nullptr, 18);

    // A preferred size of -1 marks a refusal: getToolbarItemSizes must return false and the sizes
    // are not looked at. The empty group still measures 12, its 6 pixels of padding on either
    // side.
    const struct { ToolbarItemComponent* item; bool vertical; int preferred, minimum, maximum; } cases[] = {
        { &track, false, 300, 150, 300 },  { &track, true, -1, -1, -1 },
        { &algo, false, 200, 80, 300 },    { &algo, true, -1, -1, -1 },
        { &snap, false, 140, 130, 150 },   { &snap, true, -1, -1, -1 },
        { &separator, false, 12, 12, 12 }, { &separator, true, -1, -1, -1 },
        { &group, false, 12, 12, 12 },     { &group, true, -1, -1, -1 },
        { &text, true, 36, 36, 36 },       { &icon, true, 18, 18, 18 },
    };
    for (const auto& c : cases)
    {
        int preferred = -1, minimum = -1, maximum = -1;
        EXPECT_EQ (c.item->getToolbarItemSizes (34, c.vertical, preferred, minimum, maximum), c.preferred >= 0)
            << c.item->getItemId() << c.vertical;
        if (c.preferred >= 0)
        {
            EXPECT_EQ (preferred, c.preferred) << c.item->getItemId();
            EXPECT_EQ (minimum, c.minimum) << c.item->getItemId();
            EXPECT_EQ (maximum, c.maximum) << c.item->getItemId();
        }
    }
}

TEST (ToolbarItems, GroupPlacesButtonsWithGapsAndDrawsADividerBeforeEachWideGap)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    // The flag asks for a gap of 14 pixels before the button in place of the normal 4. With 6 of
    // padding at each end, 6 + 32 + 4 = 42, 42 + 32 + 14 = 88, and so on to 176 + 70 + 6 = 252.
    const struct { int width; bool wide; } slots[] = { { 32, false }, { 32, false }, { 22, true },
                                                       { 22, false }, { 22, false }, { 70, true } };
    for (const int height : { 34, 44 })
    {
        ToolbarButtonGroup group (26);
        group.addButton (nullptr, 50, true); // ignored
        for (const auto& s : slots)
            group.addButton (new TextToolbarButton (30, {}, false, {}, s.width, false), s.width, s.wide);

        int preferred = 0, minimum = 0, maximum = 0;
        ASSERT_TRUE (group.getToolbarItemSizes (height, false, preferred, minimum, maximum));
        EXPECT_EQ (preferred, 252);

        const auto image = paintItem (group, preferred, height);
        uitest::maybeWritePng (image, "group-" + String (height));
        const int xs[] = { 6, 42, 88, 114, 140, 176 };
        for (size_t i = 0; i < std::size (xs); ++i)
            EXPECT_EQ (group.buttons[i]->getX(), xs[i]) << i;

        // Dividers stand out of the box's fill and stop short of its edges (the box itself: its own test).
        const int midY = height / 2, boxTop = (height - 30) / 2;
        // x 78 lies in the wide gap but beside the divider, which runs through the middle at 74 +
        // 7 = 81. The second wide gap starts at 162, hence 169.
        const auto boxFill = image.getPixelAt (78, midY);
        ASSERT_GT (boxFill.getAlpha(), 0) << "the gap at x 74 to 88 shows the box";
        for (const int dividerX : { 81, 169 })
        {
            const auto divider = image.getPixelAt (dividerX, midY);
            EXPECT_GT (divider.getAlpha(), boxFill.getAlpha() + 30) << dividerX << " at height " << height;
        }
        EXPECT_EQ (image.getPixelAt (81, boxTop + 3), image.getPixelAt (78, boxTop + 3));
    }
}

TEST (ToolbarItems, GroupDrawsItsRoundedBoxFilledAndOutlined)
{
    // Regression: the box was never drawn, JUCE painting only inside a content area the group never set.
    uitest::ScopedDefaultLookAndFeel scoped;
    const auto icon = palette (CorvelLookAndFeel::iconColourId);
    const auto outline = palette (CorvelLookAndFeel::outlineColourId);
    for (const int height : { 34, 44 })
    {
        SCOPED_TRACE (height);
        ToolbarButtonGroup group (25);
        group.addButton (new TextToolbarButton (30, {}, false, {}, 32, false), 32, false);
        group.addButton (new TextToolbarButton (31, {}, false, {}, 32, false), 32, true);
        // Two paddings of 6, two buttons of 32 and one wide gap: 90. Its middle, 45, falls in that
        // gap, clear of both buttons, and is where the top and bottom lines are sampled.
        const int width = 12 + 32 + 14 + 32;
        const auto image = paintItem (group, width, height);
        uitest::maybeWritePng (image, "group-box-" + String (height));

        const int top = (height - 30) / 2, midY = height / 2;
        // x 3 is inside the left padding, between the outline and the first button at 6. An alpha
        // of 0.035 * 255 = 8.9 rounds to the expected 9.
        const auto fill = image.getPixelAt (3, midY);
        EXPECT_NEAR (fill.getAlpha(), 9, 2) << "the fill is the icon colour at 0.035";
        // At alpha 9 a premultiplied channel keeps only about 5 bits.
        EXPECT_TRUE (uitest::near (fill.withAlpha ((uint8) 255), icon.withAlpha ((uint8) 255), 32))
            << fill.toDisplayString (true) << " against " << icon.toDisplayString (true);

        for (const int x : { 0, width - 1 })
        {
            // near compares alpha too, so both colours are made opaque first; the line's strength
            // is judged separately by its alpha.
            const auto p = image.getPixelAt (x, midY);
            EXPECT_GE (p.getAlpha(), 60) << "side outline at x " << x;
            EXPECT_TRUE (uitest::near (p.withAlpha ((uint8) 255), outline.withAlpha ((uint8) 255), 24))
                << x << ": " << p.toDisplayString (true);
        }
        // The top and bottom lines lie on whole-pixel edges, so each is shared by two rows.
        for (const int y : { top, top + 30 })
        {
            const auto above = image.getPixelAt (width / 2, y - 1), below = image.getPixelAt (width / 2, y);
            EXPECT_GE (above.getAlpha() + below.getAlpha(), 60) << "outline at y " << y;
            EXPECT_TRUE (uitest::near (above.withAlpha ((uint8) 255), outline.withAlpha ((uint8) 255), 24))
                << y << ": " << above.toDisplayString (true);
        }
        if (top >= 2)
        {
            EXPECT_EQ (image.getPixelAt (width / 2, top - 2).getAlpha(), 0) << "nothing above the box";
        }
    }
}

TEST (ToolbarItems, SeparatorDrawsAOnePixelLineAtMostSeventeenHigh)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    const auto icon = palette (CorvelLookAndFeel::iconColourId);
    // One height on either side of the 17 limit. At 12 the inset is 1 and the line fills the
    // content, 10 pixels from y 1; at 40 the content is 38, so the line is cut to 17 and starts at
    // 1 + 21 / 2 = 11.
    for (const int height : { 12, 40 })
    {
        ButtonHeightToolbarSeparator separator;
        const auto image = paintItem (separator, 12, height);
        // Content area: inset by 8% of the smaller side, so x 1 .. 11.
        const auto inset = jmin (roundToInt (12 * 0.08), roundToInt (height * 0.08));
        const int contentH = height - 2 * inset;
        const int lineH = jmin (contentH, 17);
        const int x = inset + (12 - 2 * inset) / 2;
        const int top = inset + (contentH - lineH) / 2;
        EXPECT_TRUE (uitest::near (image.getPixelAt (x, top + lineH / 2), icon.withAlpha (0.25f), 3)) << height;
        EXPECT_EQ (image.getPixelAt (x, top - 1).getAlpha(), 0) << height;
        EXPECT_EQ (image.getPixelAt (x + 1, top + lineH / 2).getAlpha(), 0) << height;
    }
}

TEST (ToolbarItems, ShortTextButtonDrawsTheMenuChevronOnlyWithTheArrowFlag)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    for (const bool arrow : { false, true })
    {
        ButtonToolbarItemComponent item (23, "Actions", nullptr, nullptr, 66);
        // Without the arrow a two-letter text is used, short enough to stay out of the strip
        // checked below, which must then be blank.
        item.shortText = arrow ? "Actions" : "Qs";
        item.hasMenuArrow = arrow;
        item.iconHeight = 22;
        const auto image = paintItem (item, 66, 34);
        uitest::maybeWritePng (image, String ("short-text-") + (arrow ? "arrow" : "plain"));
        // Read after painting, because paintItem sets the bounds. 8% of 34 rounds to 3 at each
        // side, leaving 60 of 66, and the icon height 22 is centred at (34 - 22) / 2 = 6. The
        // strip then covers x 47 to 62.
        const auto box = item.getIconBox();
        EXPECT_EQ (box, Rectangle<int> (3, 6, 60, 22));
        // The chevron's strip is the last 16 px of the box.
        const auto strip = image.getClippedImage (box.withLeft (box.getRight() - 16));
        EXPECT_EQ (uitest::isBlank (strip), ! arrow);
    }
}
