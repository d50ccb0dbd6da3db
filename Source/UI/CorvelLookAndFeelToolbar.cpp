/*
 * Paints the toolbar's separators, buttons, labels and overflow button, and also scroll bars,
 * progress bars and the bars that resize panels. Separators and button highlights share one
 * vertical inset, so they end at the same heights. State comes in as arguments or is read from the
 * component, except that the striped progress bar also reads the clock. Sizes that an inset could
 * push below zero are held at 0 or stop the drawing.
 */
#include "UI/CorvelLookAndFeel.h"

#include "UI/CorvelToolbarComponent.h"

namespace
{
// Items with a separator at their left edge: the algorithm and snap-grid combos.
constexpr int separatedToolbarItemIds[] = { CorvelToolbarFactory::algorithmItemId, CorvelToolbarFactory::snapGridItemId };
// Toolbar highlights and separators leave this much room above and below.
constexpr int toolbarInset = 12;
constexpr float toolbarCorner = 4.0f;
constexpr float separatorAlpha = 0.45f;
constexpr float textContrastOnEmptyBar = 0.8f;

/** The button that holds the toolbar items that do not fit. */
class OverflowButton final : public juce::Button
{
public:
    OverflowButton() : Button ("More tools") { setTooltip ("More tools"); }

    void paintButton (juce::Graphics& g, bool isMouseOver, bool isDown) override
    {
        using namespace juce;
        constexpr int boxWidth = 22, boxHeight = 28;
        const Rectangle<float> box ((float) ((getWidth() - boxWidth) / 2), (float) ((getHeight() - boxHeight) / 2),
                                    (float) boxWidth, (float) boxHeight);
        if (isMouseOver || isDown)
        {
            g.setColour (findColour (CorvelLookAndFeel::accentColourId).withAlpha (isDown ? 0.18f : 0.09f));
            g.fillRoundedRectangle (box, 5.0f);
        }

        g.setColour (findColour (CorvelLookAndFeel::primaryTextColourId).withAlpha (isEnabled() ? 0.85f : 0.4f));
        for (int i = -1; i <= 1; ++i)
            g.fillEllipse (box.getX() + 11.0f + 5.0f * (float) i - 1.0f, box.getY() + 13.0f, 2.0f, 2.0f);
    }
};
} // namespace

void CorvelLookAndFeel::paintToolbarBackground (juce::Graphics& g, int, int height, juce::Toolbar& toolbar)
{
    // Heights of 24 or less leave no room between the insets. At 60, the separators run from 12 to
    // 48.
    if (height - toolbarInset <= toolbarInset)
        return;

    for (int id : separatedToolbarItemIds)
        for (int i = 0; i < toolbar.getNumItems(); ++i)
            if (auto* item = toolbar.getItemComponent (i); item != nullptr && item->getItemId() == id)
            {
                g.setColour (toolbar.findColour (outlineColourId).withAlpha (separatorAlpha));
                g.fillRect (item->getX() + 1, toolbarInset, 1, height - 2 * toolbarInset);
                // Leaves only the inner loop: each id gets one separator, at its first item, and
                // the search goes on with the next id.
                break;
            }
}

juce::Button* CorvelLookAndFeel::createToolbarMissingItemsButton (juce::Toolbar&)
{
    // The toolbar takes ownership of the button.
    return new OverflowButton();
}

void CorvelLookAndFeel::paintToolbarButtonBackground (juce::Graphics& g, int width, int height, bool isMouseOver,
                                                      bool isMouseDown, juce::ToolbarItemComponent& item)
{
    using namespace juce;
    const bool on = item.getToggleState();
    if (item.getItemId() == CorvelToolbarFactory::logoItem || (! on && ! isMouseOver && ! isMouseDown))
        return;

    // A toggled item keeps 0.22 even while pressed, and being disabled overrides each of these
    // with 0.05.
    float amount = on ? 0.22f : (isMouseDown ? 0.16f : 0.09f);
    if (! item.isEnabled())
        amount = 0.05f;

    const Rectangle<float> r (0.5f, (float) toolbarInset, (float) jmax (0, width - 1),
                              (float) jmax (0, height - 2 * toolbarInset));
    const auto accent = item.findColour (accentColourId);
    g.setColour (item.findColour (toolbarButtonBackgroundColourId).interpolatedWith (accent, amount));
    g.fillRoundedRectangle (r, toolbarCorner);

    if (on && item.isEnabled())
    {
        g.setColour (accent.withAlpha (0.75f));
        g.drawRoundedRectangle (r, toolbarCorner, 1.0f);
    }
}

void CorvelLookAndFeel::paintToolbarButtonLabel (juce::Graphics& g, int x, int y, int width, int height,
                                                 const juce::String& text, juce::ToolbarItemComponent& item)
{
    using namespace juce;
    g.setColour (item.findColour (secondaryTextColourId).withMultipliedAlpha (item.isEnabled() ? 0.6f : 0.4f));
    const auto font = g.getCurrentFont().withHeight (jmin ((float) height * 0.85f, 14.0f));
    g.setFont (font);
    // The inner minimum of 1 prevents a division by zero when the font height is below 1: a height
    // of 1 gives 0.85, cut to 0. A height of 30 gives a 14 high font and 2 lines.
    g.drawFittedText (text, x, y, width, height, Justification::centred,
                      jmax (1, height / jmax (1, (int) font.getHeight())));
}

void CorvelLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width,
                                       int height, bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                       bool isMouseOver, bool isMouseDown)
{
    using namespace juce;
    auto colour = scrollbar.findColour (ScrollBar::thumbColourId);
    if (isMouseDown)
        colour = colour.brighter (0.18f);
    else if (isMouseOver)
        colour = colour.brighter (0.1f);
    if (! scrollbar.isEnabled())
        colour = colour.withMultipliedAlpha (0.4f);

    // Two pixels come off each end and one off each side: a thumb from 10 with size 40 is drawn
    // from 12, 36 long. A size of 4 or less leaves nothing to paint.
    const auto thumb = isScrollbarVertical
                           ? Rectangle<int> (x + 1, thumbStartPosition + 2, jmax (0, width - 2), jmax (0, thumbSize - 4))
                           : Rectangle<int> (thumbStartPosition + 2, y + 1, jmax (0, thumbSize - 4), jmax (0, height - 2));
    if (thumb.isEmpty())
        return;

    g.setColour (colour);
    g.fillRoundedRectangle (thumb.toFloat(), (float) jmin (thumb.getWidth(), thumb.getHeight()) / 2.0f);
}

int CorvelLookAndFeel::getDefaultScrollbarWidth()
{
    return 8;
}

void CorvelLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                         double progress, const juce::String& textToShow)
{
    using namespace juce;
    const auto background = bar.findColour (ProgressBar::backgroundColourId);
    const auto foreground = bar.findColour (ProgressBar::foregroundColourId);
    const auto barArea = bar.getLocalBounds().toFloat();
    const float corner = barArea.getHeight() * 0.5f;

    g.setColour (background);
    g.fillRoundedRectangle (barArea, corner);

    // Progress outside 0 to 1 stands for an unknown amount and gets stripes instead of a fill. A
    // bar 200 wide at 0.25 is filled for 50.
    if (progress >= 0.0 && progress <= 1.0)
    {
        g.setColour (foreground);
        g.fillRect (Rectangle<float> ((float) (progress * barArea.getWidth()), barArea.getHeight()));
    }
    else if (width > 0 && height > 0)
    {
        // Moving stripes; the caller repaints to animate them.
        const int period = 2 * height;
        // The stripes move left by 1 pixel every 15 ms and wrap after one period, so the jump
        // cannot be seen: a height of 20 gives a period of 40 and a cycle of 600 ms. The check on
        // the height keeps the period above 0, which the remainder and the loop step need.
        const int offset = (int) ((Time::getMillisecondCounter() / 15) % (uint32) period);
        Path stripes;
        for (float sx = (float) -offset; sx < (float) (width + period); sx += (float) period)
            stripes.addQuadrilateral (sx, 0.0f, sx + (float) height, 0.0f, sx, (float) height,
                                      sx - (float) height, (float) height);

        // The pattern holds the whole rounded bar on a transparent ground. Filling the stripes
        // with it, not with a plain colour, keeps them inside the rounded ends.
        Image pattern (Image::ARGB, width, height, true);
        {
            Graphics pg (pattern);
            pg.setColour (foreground);
            pg.fillRoundedRectangle (barArea, corner);
        }
        g.setTiledImageFill (pattern, 0, 0, 1.0f);
        g.fillPath (stripes);
    }

    if (textToShow.isNotEmpty())
    {
        // Over a bar with nothing filled (an analysis that waits) the text contrasts with the background alone.
        const bool nothingFilled = progress >= 0.0 && progress * barArea.getWidth() < 1.0;
        // With a width of 200, 0.004 fills 0.8 of a pixel and counts as empty, while 0.01 fills 2
        // and does not. Negative progress draws stripes, so it takes the colour that contrasts
        // with both.
        g.setColour (nothingFilled ? background.contrasting (textContrastOnEmptyBar)
                                   : Colour::contrasting (background, foreground));
        g.setFont ((float) height * 0.6f);
        g.drawText (textToShow, 0, 0, width, height, Justification::centred, true);
    }
}

void CorvelLookAndFeel::drawStretchableLayoutResizerBar (juce::Graphics& g, int w, int h, bool isVerticalBar,
                                                         bool isMouseOver, bool isMouseDragging)
{
    using namespace juce;
    g.setColour (findColour (panelBackgroundColourId));
    g.fillRect (0, 0, w, h);

    if (isMouseOver || isMouseDragging)
    {
        constexpr int inset = 3;
        g.setColour (findColour (accentColourId).darker (0.4f).withAlpha (0.5f));
        // The inset applies across the bar's thickness: one 10 thick shows a strip of 4 along its
        // full length, and one of 6 or less shows none.
        g.fillRect (isVerticalBar ? Rectangle<int> (inset, 0, jmax (0, w - 2 * inset), h)
                                  : Rectangle<int> (0, inset, w, jmax (0, h - 2 * inset)));
    }
}
