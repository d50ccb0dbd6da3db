/*
 * Draws and lays out the window, menu, tab, property, group and file browser parts of the
 * interface for JUCE, which calls these overrides when it paints or positions the widgets. Most
 * methods work only from the size and component passed in and keep nothing between calls.
 * Measuring and drawing are split in places: the menu item width uses the font that later draws
 * the item, and the property label takes its space from the content position method. Change such
 * pairs together, or text will no longer fit the room reserved for it.
 */
#include "UI/CorvelLookAndFeel.h"

namespace
{
constexpr int smallTabHeight = 24;
constexpr int maxTabWidth = 200, loneTabWidth = 120;
constexpr int maxPropertyLabelWidth = 190;
constexpr float groupTitleHeight = 15.0f;
} // namespace

void CorvelLookAndFeel::drawResizableWindowBorder (juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border,
                                                   juce::ResizableWindow& window)
{
    using namespace juce;
    // A native title bar means the system draws the frame, and an empty border leaves no area to
    // paint.
    if (window.isUsingNativeTitleBar() || border.isEmpty())
        return;

    Graphics::ScopedSaveState state (g);
    // Cutting the inner area out of the clip lets the fill below cover the whole window while
    // touching only the frame. The saved state brings the old clip back on return.
    g.excludeClipRegion (border.subtractedFrom (Rectangle<int> (w, h)));
    g.setColour (window.findColour (controlBackgroundColourId));
    g.fillAll();
    g.setColour (window.findColour (accentColourId));
    g.drawRect (0, 0, w, h, 1);
}

void CorvelLookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                    int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                                    bool drawTitleTextOnLeft)
{
    using namespace juce;
    if (w == 0 || h == 0)
        return;

    g.setColour (window.findColour (controlBackgroundColourId));
    g.fillAll();

    // The font follows the bar height, so a bar of 30 pixels gives 18 point text.
    const Font font ((float) h * 0.6f);
    g.setFont (font);

    const bool hasIcon = icon != nullptr && icon->isValid();
    // The icon keeps 5 pixels free above and below. A bar lower than 10 pixels gives height 0
    // instead of a negative size.
    const int iconHeight = hasIcon ? jmax (0, h - 10) : 0;
    const int iconColumn = hasIcon ? iconHeight + 6 : 0;

    const int textWidth = jmin (titleSpaceW, (int) std::ceil (font.getStringWidthFloat (window.getName())) + iconColumn);
    // The title is centred on the whole window, not on the title space, and then held inside that
    // space. With w 400, textWidth 100, titleSpaceX 20 and titleSpaceW 200, the centre position
    // 150 is pulled back to 120. If centring would start left of the title space, the text begins
    // at titleSpaceX.
    int textX = drawTitleTextOnLeft || (w - textWidth) / 2 < titleSpaceX
                    ? titleSpaceX
                    : jmin ((w - textWidth) / 2, titleSpaceX + titleSpaceW - textWidth);

    if (hasIcon)
    {
        g.drawImageWithin (*icon, textX, (h - iconHeight) / 2, iconHeight, iconHeight,
                           RectanglePlacement::centred, false);
        textX += iconColumn;
    }

    auto colour = window.findColour (DocumentWindow::textColourId);
    // An inactive window shows its title at 70 percent of the normal opacity.
    if (! window.isActiveWindow())
        colour = colour.withMultipliedAlpha (0.7f);
    g.setColour (colour);
    g.drawText (window.getName(), textX, 0, textWidth, h, Justification::centredLeft, true);
}

void CorvelLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // No component is passed in, so both colours come from the look-and-feel itself and cannot be
    // overridden for a single menu.
    g.fillAll (findColour (juce::PopupMenu::backgroundColourId));
    g.setColour (findColour (outlineColourId));
    g.drawRect (0, 0, width, height, 1);
}

void CorvelLookAndFeel::drawMenuBarBackground (juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    g.setColour (findColour (panelBackgroundColourId).brighter (0.03f));
    g.fillRect (0, 0, width, height);
}

int CorvelLookAndFeel::getMenuBarItemWidth (juce::MenuBarComponent& menuBar, int itemIndex, const juce::String& itemText)
{
    const auto font = getMenuBarFont (menuBar, itemIndex, itemText);
    // The side padding grows with the bar: a text 40.2 wide in a bar 24 high gives 41 + 24 + 6 =
    // 71. Rounding up keeps the last letter from being squeezed.
    return (int) std::ceil (font.getStringWidthFloat (itemText)) + menuBar.getHeight() + 6;
}

void CorvelLookAndFeel::drawMenuBarItem (juce::Graphics& g, int width, int height, int itemIndex,
                                         const juce::String& itemText, bool isMouseOverItem, bool isMenuOpen, bool,
                                         juce::MenuBarComponent& menuBar)
{
    using namespace juce;
    // The disabled case is tested first, so a disabled bar shows no highlight under the mouse.
    if (! menuBar.isEnabled())
    {
        g.setColour (menuBar.findColour (TextButton::textColourOffId).withMultipliedAlpha (0.5f));
    }
    else if (isMenuOpen || isMouseOverItem)
    {
        const auto on = menuBar.findColour (TextButton::buttonOnColourId);
        g.fillAll (on);
        // The text colour is derived from the highlight, so it stays readable whatever colour the
        // theme picks.
        g.setColour (on.contrasting());
    }
    else
    {
        g.setColour (menuBar.findColour (TextButton::textColourOffId));
    }

    g.setFont (getMenuBarFont (menuBar, itemIndex, itemText));
    g.drawFittedText (itemText, 0, 0, width, height, Justification::centred, 1);
}

int CorvelLookAndFeel::getTabButtonBestWidth (juce::TabBarButton& button, int)
{
    // Tabs share the bar width equally up to the cap: 900 pixels give 150 each for 6 tabs, but 200
    // rather than 300 for 3. The inner jmax avoids a division by zero while the bar has no tabs.
    if (auto* bar = button.findParentComponentOfClass<juce::TabbedButtonBar>())
        return juce::jmin (maxTabWidth, bar->getWidth() / juce::jmax (1, bar->getNumTabs()));
    // A button outside a tab bar has no width to share, so it gets a fixed one.
    return loneTabWidth;
}

void CorvelLookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    using namespace juce;
    const auto activeArea = button.getActiveArea();
    const bool front = button.isFrontTab();
    const bool enabled = button.isEnabled();

    auto textColour = findColour (accentColourId);
    // Tabs behind the front one are faded: 0.3 when disabled, 0.8 at rest and full strength under
    // the mouse. The front tab keeps the full accent colour even when disabled.
    if (! front)
        textColour = textColour.withMultipliedAlpha (! enabled ? 0.3f : ((isMouseOver || isMouseDown) ? 1.0f : 0.8f));

    g.setColour (getButtonFillColour (enabled, isMouseDown, isMouseOver, button.findColour (controlBackgroundColourId),
                                      button.findColour (accentColourId)));
    g.fillRect (activeArea);

    const int w = button.getWidth(), h = button.getHeight();
    // The front tab is marked by a line at its bottom edge, 1 pixel thick up to a height of 24 and
    // 3 pixels thick above that.
    if (front)
    {
        g.setColour (findColour (focusOutlineColourId));
        g.fillRect (0, h - 1, w, 1);
        if (h > smallTabHeight)
        {
            g.fillRect (0, h - 2, w, 1);
            g.fillRect (0, h - 3, w, 1);
        }
    }

    // Low tabs use a fixed 16 point font. Taller ones scale with the height, so 40 pixels give 20
    // points, and only these underline the text to show keyboard focus.
    Font font (16.0f);
    if (h <= smallTabHeight)
        font.setTypefaceStyle ("Regular");
    else
        font = Font ((float) h * 0.5f, button.hasKeyboardFocus (false) ? Font::underlined : Font::plain);

    AttributedString text;
    text.setJustification (Justification::centred);
    text.append (button.getButtonText().trim(), font, textColour);
    TextLayout layout;
    layout.createLayout (text, (float) activeArea.getWidth());
    layout.draw (g, button.getTextArea().toFloat());
}

juce::Rectangle<int> CorvelLookAndFeel::getPropertyComponentContentPosition (juce::PropertyComponent& component)
{
    // The label gets half the width but at most 190 pixels: a 300 wide row splits 150 and 150, a
    // 600 wide row 190 and 410.
    const int textWidth = juce::jmin (component.getWidth() / 2, maxPropertyLabelWidth);
    // The content stops one pixel short of the bottom, which leaves a line of background between
    // stacked rows.
    return { textWidth, 0, component.getWidth() - textWidth, component.getHeight() - 1 };
}

void CorvelLookAndFeel::drawPropertyComponentBackground (juce::Graphics& g, int width, int height,
                                                         juce::PropertyComponent& component)
{
    g.setColour (component.findColour (juce::PropertyComponent::backgroundColourId));
    g.fillRect (0, 0, width, height);
}

void CorvelLookAndFeel::drawPropertyComponentLabel (juce::Graphics& g, int width, int height,
                                                    juce::PropertyComponent& component)
{
    using namespace juce;
    g.setColour (component.findColour (PropertyComponent::labelTextColourId)
                     .withMultipliedAlpha (component.isEnabled() ? 1.0f : 0.6f));
    // The font stops growing at a row height of 24, which gives 15.6 points, so tall rows do not
    // get oversized labels.
    g.setFont ((float) jmin (height, 24) * 0.65f);

    const auto content = getPropertyComponentContentPosition (component);
    // The indent is a tenth of the width and reaches its limit of 10 at 100 pixels, so narrow rows
    // lose less room.
    const int indent = jmin (width / 10, 10);
    g.drawFittedText (component.getName(), indent, content.getY(), content.getX() - 5, content.getHeight(),
                      Justification::centredLeft, 2);
}

void CorvelLookAndFeel::drawGroupComponentOutline (juce::Graphics& g, int width, int height, const juce::String& text,
                                                   const juce::Justification& position, juce::GroupComponent& group)
{
    using namespace juce;
    const Font font (groupTitleHeight);
    // The top line sits 3 pixels above the text baseline, so it runs through the title rather than
    // over it. All later coordinates are relative to x and y.
    const float x = 3.0f, y = font.getAscent() - 3.0f;
    // Clamping to zero keeps a very small component from giving negative sizes to the path.
    const float w = jmax (0.0f, (float) width - 6.0f), h = jmax (0.0f, (float) height - y - 3.0f);

    // b is the diameter of the corner arcs and c the distance from the corner at which the
    // straight edges end. They are normally 4 and 5, and shrink in small boxes so opposite corners
    // cannot overlap: with w 6 and enough height, both become 3.
    float b = jmin (h / 2.0f, 4.0f), c = jmin (h / 2.0f, 5.0f);
    if (w / 2.0f < 5.0f)
    {
        c = jmin (w / 2.0f, h / 2.0f);
        if (w / 2.0f < 4.0f)
            b = c;
    }

    // The gap for the title is the text width plus 8, limited by what the box leaves. An empty
    // title gives a gap of 0, so the outline has no break.
    const float textW = text.isEmpty() ? 0.0f
                                       : jmin (jmax (0.0f, w - b - 8.0f),
                                               std::ceil (font.getStringWidthFloat (text)) + 8.0f);
    // Left is the default position. With w 194, b 4, c 5 and textW 58, the title starts at 9 on
    // the left, 71 when centred and 127 on the right.
    float textX = c + 4.0f;
    if (position.testFlags (Justification::horizontallyCentred))
        textX = (w - b - textW) / 2.0f + c;
    else if (position.testFlags (Justification::right))
        textX = w - c - textW - 4.0f;

    const float half = b / 2.0f;
    constexpr float pi = MathConstants<float>::pi;
    Path p;
    // The path starts at the right end of the title, runs clockwise round the box and stops at the
    // left end. It is deliberately not closed, because closing it would draw a line through the
    // title.
    p.startNewSubPath (x + textX + textW, y);
    p.lineTo (x + w - c, y);
    p.addCentredArc (x + w - half, y + half, half, half, 0.0f, 0.0f, pi * 0.5f);
    p.lineTo (x + w, y + h - c);
    p.addCentredArc (x + w - half, y + h - half, half, half, 0.0f, pi * 0.5f, pi);
    p.lineTo (x + c, y + h);
    p.addCentredArc (x + half, y + h - half, half, half, 0.0f, pi, pi * 1.5f);
    p.lineTo (x, y + c);
    p.addCentredArc (x + half, y + half, half, half, 0.0f, pi * 1.5f, pi * 2.0f);
    p.lineTo (x + textX, y);

    g.setColour (group.findColour (Label::textColourId).withMultipliedAlpha (group.isEnabled() ? 1.0f : 0.5f));
    g.strokePath (p, PathStrokeType (2.0f));

    g.setFont (font);
    g.drawText (text, roundToInt (x + textX), 0, (int) textW, (int) groupTitleHeight, Justification::centred, true);
}

void CorvelLookAndFeel::drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File&,
                                            const juce::String& filename, juce::Image* icon,
                                            const juce::String& fileSizeDescription,
                                            const juce::String& fileTimeDescription, bool isDirectory,
                                            bool isItemSelected, int, juce::DirectoryContentsDisplayComponent& dcc)
{
    using namespace juce;
    // The list interface is not itself a Component, so the cast is needed to read colours set on
    // the list. If it fails, the look-and-feel colours are used.
    auto* list = dynamic_cast<Component*> (&dcc);
    auto colourOf = [this, list] (int id) { return list != nullptr ? list->findColour (id) : findColour (id); };

    const auto highlight = colourOf (DirectoryContentsDisplayComponent::highlightColourId);
    if (isItemSelected)
        g.fillAll (highlight);

    constexpr int nameX = 32;
    g.setColour (isItemSelected ? highlight.contrasting (1.0f) : Colours::black);
    const auto iconArea = Rectangle<float> (2.0f, 2.0f, (float) nameX - 4.0f, (float) height - 4.0f);
    // Icons are shrunk to fit the 28 pixel wide box but not enlarged, so small ones stay sharp.
    const auto placement = RectanglePlacement::centred | RectanglePlacement::onlyReduceInSize;
    if (icon != nullptr && icon->isValid())
        g.drawImageWithin (*icon, 2, 2, nameX - 4, height - 4, placement, false);
    else if (auto* d = isDirectory ? getDefaultFolderImage() : getDefaultDocumentFileImage())
        d->drawWithin (g, iconArea, placement, 1.0f);

    g.setColour (colourOf (isItemSelected ? DirectoryContentsDisplayComponent::highlightedTextColourId
                                          : DirectoryContentsDisplayComponent::textColourId));
    g.setFont ((float) height * 0.7f);

    // Size and date columns appear only for files in rows wider than 450. At 600 pixels the name
    // ends at 420, the size takes 420 to 472 and the date 480 to 592.
    if (width > 450 && ! isDirectory)
    {
        const int sizeX = roundToInt ((float) width * 0.7f), dateX = roundToInt ((float) width * 0.8f);
        g.drawFittedText (filename, nameX, 0, sizeX - nameX, height, Justification::centredLeft, 1);
        g.setFont ((float) height * 0.5f);
        g.setColour (Colours::darkgrey);
        g.drawFittedText (fileSizeDescription, sizeX, 0, dateX - sizeX - 8, height, Justification::centredRight, 1);
        g.drawFittedText (fileTimeDescription, dateX, 0, width - 8 - dateX, height, Justification::centredRight, 1);
    }
    else
    {
        g.drawFittedText (filename, nameX, 0, width - nameX, height, Justification::centredLeft, 1);
    }
}

void CorvelLookAndFeel::layoutFileBrowserComponent (juce::FileBrowserComponent& browser,
                                                    juce::DirectoryContentsDisplayComponent* list,
                                                    juce::FilePreviewComponent* preview, juce::ComboBox* pathBox,
                                                    juce::TextEditor* filenameBox, juce::Button* upButton)
{
    using namespace juce;
    // The save row of 30 holds a gap of 4, the 22 pixel name box and 4 pixels left at the bottom.
    constexpr int rowHeight = 22, gap = 4, saveRow = 30;
    int w = browser.getWidth();
    const int h = browser.getHeight();

    if (preview != nullptr)
    {
        // The preview takes the right third at full height, and everything after this uses the
        // reduced w. For 600 pixels it covers 400 to 600 and w becomes 396, so this block must run
        // first.
        preview->setBounds (w - w / 3, 0, w / 3, h);
        w -= w / 3 + gap;
    }

    // The path box leaves 39 pixels: 35 for the up button and 4 between them.
    if (pathBox != nullptr)
        pathBox->setBounds (0, 0, w - 39, rowHeight);
    if (upButton != nullptr)
        upButton->setBounds (w - 35, 0, 35, rowHeight);

    const bool saving = browser.isSaveMode();
    const int listTop = rowHeight + gap;
    const int listHeight = h - listTop - (saving ? saveRow : 0);
    // The cast gives null for a null list as well as for one that is not a Component, so both are
    // skipped.
    if (auto* listComponent = dynamic_cast<Component*> (list))
        listComponent->setBounds (0, listTop, w, listHeight);

    // The first 50 pixels of the save row stay free beside the name box.
    if (saving && filenameBox != nullptr)
        filenameBox->setBounds (50, listTop + listHeight + gap, w - 50, rowHeight);
}
