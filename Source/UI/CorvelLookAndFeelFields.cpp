/*
 * Styles and paints labels, combo boxes and text editors for a JUCE look-and-feel, with a separate
 * look for labels and combo boxes inside a toolbar. Those are recognised by their ancestors at
 * each call, so where a component sits decides how it looks. Combo text passes through two stages:
 * positioning gives the inner label its bounds and font, and label painting then asks for a font
 * again. Combo boxes and short text editors share one outline routine, which also shows keyboard
 * focus.
 */
#include "UI/CorvelLookAndFeel.h"

#include "UI/AssetHelpers.h"

namespace
{
constexpr float toolbarLabelHeight = 13.0f;
constexpr float toolbarComboHeight = 14.0f;
constexpr float comboCornerRadius = 5.0f;
constexpr int comboArrowWidth = 30;
constexpr int tallEditorHeight = 24;

// Searches the ancestors at any depth but not the component itself, so a label inside a combo box
// inside a toolbar counts too.
bool isInToolbar (const juce::Component& c)
{
    return c.findParentComponentOfClass<juce::Toolbar>() != nullptr;
}
} // namespace

juce::Font CorvelLookAndFeel::getLabelFont (juce::Label& label)
{
    if (! isInToolbar (label))
        return label.getFont();
    // Must give the same font as getComboBoxFont does for a toolbar combo, because drawLabel uses
    // this result and not the font that positionComboBoxText stored.
    if (label.findParentComponentOfClass<juce::ComboBox>() != nullptr)
        return juce::Font (mediumTypeface).withHeight (toolbarComboHeight);
    return juce::Font (arialFamily, "Regular", toolbarLabelHeight);
}

void CorvelLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    using namespace juce;
    const float alpha = label.isEnabled() ? 1.0f : 0.5f;

    // While the label is edited, its editor child shows the text, so painting it here as well
    // would show it twice.
    if (! label.isBeingEdited())
    {
        const auto font = getLabelFont (label);
        g.setFont (font);
        g.setColour (label.findColour (Label::textColourId).withMultipliedAlpha (alpha));
        const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());

        if (isInToolbar (label))
        {
            if (label.findParentComponentOfClass<ComboBox>() == nullptr)
                g.setColour (label.findColour (secondaryTextColourId).withMultipliedAlpha (alpha));
            g.drawText (label.getText(), textArea, label.getJustificationType(), true);
        }
        else
        {
            // Allows as many whole lines as the height holds, and at least one: an area 40 high
            // with a 15 high font gives 2.67, cut to 2 lines.
            g.drawFittedText (label.getText(), textArea, label.getJustificationType(),
                              jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                              label.getMinimumHorizontalScale());
        }
        g.setColour (label.findColour (Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds(), 1);
}

juce::Font CorvelLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    if (isInToolbar (box))
        return juce::Font (mediumTypeface).withHeight (toolbarComboHeight);
    // The cap takes over just below a box height of 19: 16 gives 13.6, while 24 would give 20.4
    // and is held at 16.
    return juce::Font (juce::jmin ((float) box.getHeight() * 0.85f, 16.0f));
}

void CorvelLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Tied to the arrow rectangle in drawComboBox: in a box 100 wide the label spans 1 to 71 and
    // the arrow 74 to 96, so change both together.
    label.setBounds (1, 1, box.getWidth() - comboArrowWidth, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

void CorvelLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int,
                                      int, juce::ComboBox& box)
{
    using namespace juce;
    const float radius = box.findParentComponentOfClass<ChoicePropertyComponent>() != nullptr ? 0.0f
                                                                                              : comboCornerRadius;
    const bool enabled = box.isEnabled();
    // Passing true counts the children, since the inner label covers most of the box and would
    // otherwise take the hover away.
    const bool mouseOver = box.isMouseOver (true);
    const auto accent = box.findColour (accentColourId);

    if (isInToolbar (box))
    {
        const Rectangle<float> r (0.5f, 0.5f, (float) jmax (0, width - 1), (float) jmax (0, height - 1));
        const auto base = box.findColour (windowBackgroundColourId);
        g.setGradientFill (ColourGradient (base.darker (0.08f), 0.5f, 0.5f, base.brighter (0.04f), 0.5f,
                                           (float) height - 0.5f, false));
        g.fillRoundedRectangle (r, radius);
        if (mouseOver || isButtonDown)
        {
            g.setColour (accent.withAlpha (isButtonDown ? 0.14f : 0.07f));
            g.fillRoundedRectangle (r, radius);
        }
        g.setColour (box.findColour (outlineColourId));
        g.drawRoundedRectangle (r, radius, 1.0f);
    }
    else
    {
        g.setColour (getButtonFillColour (enabled, isButtonDown, mouseOver,
                                          box.findColour (ComboBox::backgroundColourId), accent));
        g.fillRoundedRectangle (Rectangle<float> ((float) width, (float) height), radius);
    }

    drawFieldOutline (g, { 0, 0, width, height }, radius, box);

    g.setColour (box.findColour (ComboBox::arrowColourId).withMultipliedAlpha (enabled ? 0.9f : 0.3f));
    AssetHelpers::DrawDropDownArrow (g, Rectangle<int> (width - 26, 0, 22, height).toFloat());
}

void CorvelLookAndFeel::drawFieldOutline (juce::Graphics& g, juce::Rectangle<int> area, float cornerSize,
                                          juce::Component& c)
{
    using namespace juce;
    g.setColour (c.isEnabled() && c.hasKeyboardFocus (false) ? c.findColour (focusOutlineColourId)
                                                              : c.findColour (ComboBox::outlineColourId));
    // The half-pixel offset keeps a 1 pixel stroke on whole pixels: for a width of 100 the centre
    // line runs from 0.5 to 99.5 and the stroke fills 0 to 100.
    g.drawRoundedRectangle ((float) area.getX() + 0.5f, (float) area.getY() + 0.5f,
                            (float) jmax (0, area.getWidth() - 1), (float) jmax (0, area.getHeight() - 1),
                            cornerSize, 1.0f);
}

void CorvelLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    using namespace juce;
    g.setColour (editor.findColour (TextEditor::backgroundColourId));
    g.fillRect (0, 0, width, height);

    if (! editor.isEnabled() || editor.isReadOnly())
        return;

    if (height > tallEditorHeight)
    {
        if (editor.hasKeyboardFocus (true))
        {
            g.setColour (editor.findColour (focusOutlineColourId));
            g.fillRect (0, height - 2, width, 2);
        }
        else
        {
            g.setColour (editor.findColour (fieldBackgroundColourId).brighter (0.1f));
            g.fillRect (0, height - 1, width, 1);
        }
        return;
    }

    drawFieldOutline (g, { 0, 0, width, height }, 0.0f, editor);
}

// Stays empty: fillTextEditorBackground already draws the frame, and the base class would add
// another on top of the text.
void CorvelLookAndFeel::drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&)
{
}
