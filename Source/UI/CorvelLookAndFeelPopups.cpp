/*
 * Builds and paints the floating parts of the interface: alert windows, call-out boxes, bubbles
 * and tooltips. An alert is first made by the JUCE base class, then resized and laid out again,
 * and painted later around an icon column that exists only when there is an icon. Tooltips are
 * laid out twice by one shared routine, once to size the window and once to draw, so both passes
 * break lines alike. The margins of those two passes depend on each other.
 */
#include "UI/CorvelLookAndFeel.h"

#include "UI/AssetHelpers.h"
#include "UI/StyleNames.h"

namespace
{
constexpr int alertMinWidth = 400, alertMaxWidth = 800, alertMinHeight = 200;
constexpr int alertButtonShift = 20;
constexpr int alertIconColumn = 90;
constexpr float tooltipMaxWidth = 400.0f;
constexpr float tooltipFontHeight = 13.0f;
} // namespace

juce::AlertWindow* CorvelLookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message,
                                                         const juce::String& button1, const juce::String& button2,
                                                         const juce::String& button3,
                                                         juce::MessageBoxIconType iconType, int numButtons,
                                                         juce::Component* associatedComponent)
{
    using namespace juce;
    auto* alert = LookAndFeel_V2::createAlertWindow (title, message, button1, button2, button3, iconType, numButtons,
                                                     associatedComponent);
    alert->setAlwaysOnTop (true);

    const auto old = alert->getBounds();
    const int w = jlimit (alertMinWidth, alertMaxWidth, old.getWidth());
    const int h = jmax (alertMinHeight, old.getHeight());
    // Grows or shrinks around the centre: a window 300 wide becomes 400 and its left edge moves by
    // (300 - 400) / 2 = -50.
    alert->setBounds (old.getX() + (old.getWidth() - w) / 2, old.getY() + (old.getHeight() - h) / 2, w, h);

    // Lays the text out again for the new size.
    alert->setMessage ({});
    // setMessage does nothing when the text is unchanged, so without the empty call before it this
    // one would not trigger a new layout.
    alert->setMessage (message);

    for (auto* child : alert->getChildren())
        if (auto* button = dynamic_cast<TextButton*> (child))
        {
            // Has to come after the new layout, which places the buttons itself and would undo the
            // shift.
            button->setTopLeftPosition (button->getX() + alertButtonShift, button->getY());
            button->getProperties().set (StyleNames::hasFocus, true);
        }
    return alert;
}

void CorvelLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                      juce::TextLayout& textLayout)
{
    using namespace juce;
    const float w = (float) jmax (0, alert.getWidth() - 2), h = (float) jmax (0, alert.getHeight() - 2);
    Path shape;
    shape.addRoundedRectangle (alert.getLocalBounds().toFloat(), 3.0f);

    const auto background = alert.findColour (AlertWindow::backgroundColourId);
    g.setGradientFill (ColourGradient (background.brighter (0.1f), 0.5f * w, 0.0f, background.darker (0.05f),
                                       0.55f * w, h, false));
    g.fillPath (shape);

    const auto accent = alert.findColour (accentColourId);
    g.setColour (accent);
    g.strokePath (shape, PathStrokeType (2.0f));

    int iconColumn = 0;
    if (auto icon = createAlertIcon (alert.getAlertType()))
    {
        AssetHelpers::ApplyColour (*icon, accent);
        icon->drawWithin (g, { 10.0f, 10.0f, 80.0f, 80.0f }, RectanglePlacement::stretchToFit, 1.0f);
        iconColumn = alertIconColumn;
    }

    g.setColour (alert.findColour (AlertWindow::textColourId));
    // The right edge is the same with or without an icon: for a window 400 wide, w is 398, and the
    // text runs from 111 to 378 or from 21 to 378. The height leaves the button row free.
    textLayout.draw (g, { (float) iconColumn + 21.0f, 20.0f, w - (float) iconColumn - 41.0f,
                          h - (float) getAlertWindowButtonHeight() - 20.0f });
}

int CorvelLookAndFeel::getAlertWindowButtonHeight()
{
    return 30;
}

juce::Font CorvelLookAndFeel::getAlertWindowTitleFont()
{
    return juce::Font (20.0f, juce::Font::bold);
}

juce::Font CorvelLookAndFeel::getAlertWindowMessageFont()
{
    return juce::Font (18.0f);
}

juce::Font CorvelLookAndFeel::getAlertWindowFont()
{
    return juce::Font (18.0f);
}

void CorvelLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path,
                                                  juce::Image& cachedImage)
{
    using namespace juce;
    // Blurring the shadow is costly, so the result is kept in the caller's image and made again
    // only once that image is null.
    if (cachedImage.isNull())
    {
        cachedImage = Image (Image::ARGB, jmax (1, box.getWidth()), jmax (1, box.getHeight()), true);
        Graphics shadowGraphics (cachedImage);
        DropShadow (Colours::black.withAlpha (0.7f), 8, { 0, 2 }).drawForPath (shadowGraphics, path);
    }

    // drawImageAt uses the opacity of the current colour, so an opaque one is set first to show
    // the shadow at full strength.
    g.setColour (Colours::black);
    g.drawImageAt (cachedImage, 0, 0);

    g.setColour (findColour (bubbleBackgroundColourId));
    g.fillPath (path);
    g.setColour (findColour (accentColourId));
    g.strokePath (path, PathStrokeType (2.0f));
}

void CorvelLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent& bubble, const juce::Point<float>& tip,
                                    const juce::Rectangle<float>& body)
{
    using namespace juce;
    Path p;
    // The union stretches the allowed area to hold the tip even when it lies outside the body. The
    // arrow base shrinks with small bodies: 100 by 30 gives the smallest of 15, 20 and 6, so 6.
    p.addBubble (body.reduced (0.5f), body.getUnion (Rectangle<float> (tip.x, tip.y, 1.0f, 1.0f)), tip, 5.0f,
                 jmin (15.0f, body.getWidth() * 0.2f, body.getHeight() * 0.2f));
    g.setColour (bubble.findColour (BubbleComponent::backgroundColourId));
    g.fillPath (p);
    g.setColour (bubble.findColour (BubbleComponent::outlineColourId));
    g.strokePath (p, PathStrokeType (1.0f));
}

juce::TextLayout CorvelLookAndFeel::layoutTooltipText (const juce::String& text, juce::Colour colour) const
{
    using namespace juce;
    AttributedString s;
    s.setJustification (Justification::centred);
    s.append (text, Font (arialFamily, "Regular", tooltipFontHeight), colour);
    TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, tooltipMaxWidth);
    return layout;
}

juce::Rectangle<int> CorvelLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                          juce::Rectangle<int> parentArea)
{
    using namespace juce;
    const auto layout = layoutTooltipText (tipText, Colours::black);
    // drawTooltip takes back less than is added here: a layout 100 wide gives a window of 124 and
    // a text area of 104. The 4 spare pixels absorb the fraction lost in the cast.
    const int w = (int) (layout.getWidth() + 24.0f), h = (int) (layout.getHeight() + 16.0f);
    // The tip goes to the side of the cursor that faces the centre: in a parent from 0 to 1000, x
    // = 900 and w = 124 give 764, while x = 100 gives 124.
    const int x = screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24;
    const int y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6;
    return Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void CorvelLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    using namespace juce;
    Path shape;
    shape.addRoundedRectangle (2.0f, 2.0f, (float) jmax (0, width - 4), (float) jmax (0, height - 4), 5.0f);
    DropShadow (Colours::black.withAlpha (0.3f), 3, { 0, 1 }).drawForPath (g, shape);

    g.setColour (findColour (TooltipWindow::backgroundColourId));
    g.fillPath (shape);
    g.setColour (findColour (outlineColourId).withAlpha (0.6f));
    g.strokePath (shape, PathStrokeType (1.0f));

    layoutTooltipText (text, findColour (TooltipWindow::textColourId))
        .draw (g, { 10.0f, 6.0f, (float) jmax (0, width - 4 - 16), (float) jmax (0, height - 4 - 8) });
}
