/*
 * Builds the items of a JUCE toolbar: text buttons, icon buttons, labelled choosers, a separator
 * and a boxed group of buttons. The toolbar asks an item for its widths through
 * getToolbarItemSizes(), then sizes it, and resized() places the children or the icon box that the
 * paint methods draw in. Choosers, separator and group refuse a vertical toolbar through one
 * shared helper, while the text and icon buttons give the same width either way. Colours are
 * looked up while painting, except in icon drawables, which hold their own colours and are
 * rewritten when the look and feel or the parent changes.
 */
#include "UI/ToolbarItems.h"
#include "UI/AssetHelpers.h"
#include "UI/CorvelLookAndFeel.h"

namespace
{
using LAF = CorvelLookAndFeel;

juce::Font arialRegular (float height)
{
    return juce::Font (LAF::arialFamily, "Regular", height);
}

/** Alpha fraction applied as withAlpha does: byte rounded from fraction x 255. */
juce::Colour scaledAlpha (juce::Colour c, float factor)
{
    // The cap at 255 keeps a factor above 1 from wrapping round in the byte cast. An opaque colour
    // with factor 0.34 gives 86.7, so alpha 87.
    return c.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (c.getAlpha() * factor)));
}

// The walk starts at the component itself, so a disabled button counts as well as a disabled
// ancestor.
bool anyParentDisabled (const juce::Component& c)
{
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (! p->isEnabled())
            return true;
    return false;
}

/** Combo items sit centred on the content area, 2 px narrower and at most 22 high. */
void centreInContentArea (juce::Component& box, const juce::Rectangle<int>& area)
{
    // The size has to be set first, because setCentrePosition() works out the top left corner from
    // the current size. An area of 100 x 28 gives a box of 98 x 22.
    box.setSize (area.getWidth() - 2, juce::jmin (area.getHeight() - 2, 22));
    box.setCentrePosition (area.getCentre());
}

// Measures with the font the look and feel will draw the label in, and rounds up so that a
// fraction of a pixel does not cut the text short.
int labelTextWidth (juce::Label& label)
{
    return (int) std::ceil (label.getLookAndFeel().getLabelFont (label).getStringWidthFloat (label.getText()));
}

/** The size answer of the items that refuse a vertical toolbar. */
bool horizontalSizes (bool isVertical, int preferredSize, int minimumSize, int maximumSize, int& preferred,
                      int& minimum, int& maximum)
{
    // On refusal the three outputs stay untouched, so a caller must test the result before reading
    // them.
    if (isVertical)
        return false;
    preferred = preferredSize;
    minimum = minimumSize;
    maximum = maximumSize;
    return true;
}

void setUpToolbarLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredRight);
    // A scale of 1 stops JUCE from squeezing the text to fit, so the label has to be laid out wide
    // enough, which is why the layouts measure it.
    label.setMinimumHorizontalScale (1.0f);
}
} // namespace

// Each channel is truncated, not rounded: 255 becomes 182 and 100 becomes 71. lookAndFeelChanged()
// searches drawables for colours made here, and replaceColour() needs an exact match, so a change
// in rounding would leave darkened icons in their old colour.
juce::Colour dimToFiveSevenths (juce::Colour c)
{
    constexpr float factor = 5.0f / 7.0f;
    const auto scale = [] (juce::uint8 v) { return (juce::uint8) (int) ((float) v * factor); };
    return juce::Colour (scale (c.getRed()), scale (c.getGreen()), scale (c.getBlue()), c.getAlpha());
}

//==============================================================================
TextToolbarButton::TextToolbarButton (int id, const juce::String& buttonText, bool togglesState,
                                      const juce::String& tooltip, int width, bool accent)
    : ToolbarButton (id, buttonText, nullptr, nullptr), itemWidth (width), useAccentColour (accent)
{
    setClickingTogglesState (togglesState);
    setTooltip (tooltip);
}

// The three sizes are equal, so the toolbar has no room to stretch or shrink the button.
bool TextToolbarButton::getToolbarItemSizes (int, bool, int& preferred, int& minimum, int& maximum)
{
    preferred = minimum = maximum = itemWidth;
    return true;
}

// Only a button that toggles on click is dimmed while off; a plain push button keeps its full
// colour although its toggle state is off too.
juce::Colour TextToolbarButton::textColour()
{
    auto colour = findColour (useAccentColour ? LAF::accentColourId : LAF::iconColourId);
    if (getClickingTogglesState() && ! getToggleState())
        colour = dimToFiveSevenths (colour);
    return colour;
}

void TextToolbarButton::paintButtonArea (juce::Graphics& g, int width, int height, bool, bool)
{
    g.setColour (textColour());
    g.setFont (arialRegular (14.0f));
    g.drawText (getButtonText(), 0, 0, width, height, juce::Justification::centred, true);
}

//==============================================================================
CaptureAudioToolbarButton::CaptureAudioToolbarButton()
    : TextToolbarButton (itemId, "Capture Audio", true, "Click to record audio for processing", 120, false)
{
}

// Draws its own caption and colours instead of using textColour(), so the caption is not dimmed
// while capture is off; the dot and the wording show the state.
void CaptureAudioToolbarButton::paintButtonArea (juce::Graphics& g, int width, int height, bool, bool)
{
    const bool on = getToggleState();
    g.setColour (on ? juce::Colours::red.brighter (0.3f) : juce::Colours::darkred.darker (0.2f));
    // The dot spans x 8 to 18 and the caption starts at 26. A height of 28 puts the top of the dot
    // at 9.
    g.fillEllipse (8.0f, (float) ((height - 10) / 2), 10.0f, 10.0f);

    auto textColour = getLookAndFeel().findColour (LAF::iconColourId);
    if (anyParentDisabled (*this))
    {
        // The mean of the three channels as a fraction of 1 (765 is 3 x 255) turns the colour grey
        // before it is darkened. White gives level 1 and ends at about 196 per channel.
        const auto level = (float) (textColour.getRed() + textColour.getGreen() + textColour.getBlue()) / 765.0f;
        textColour = juce::Colour::greyLevel (level).darker (0.3f);
    }
    g.setColour (textColour);
    g.setFont (arialRegular (14.0f));
    g.drawFittedText (on ? "Stop Capture" : "Capture Audio", 26, 0, width - 30, height,
                      juce::Justification::centredLeft, 1);
}

//==============================================================================
ButtonToolbarItemComponent::ButtonToolbarItemComponent (int id, const juce::String& buttonText,
                                                        std::unique_ptr<juce::Drawable> normal,
                                                        std::unique_ptr<juce::Drawable> toggledOn, int size)
    : ButtonToolbarItemComponent (id, buttonText, normal.get(), toggledOn.get(), std::move (normal),
                                  std::move (toggledOn), size)
{
}

// Takes the owning pointers by rvalue reference so that nothing is moved until the base class is
// initialised. The raw pointers passed alongside are therefore read while the owners still hold
// the drawables, whatever order the arguments are evaluated in. ToolbarButton owns the drawables
// afterwards; the raw pointers must not be deleted here.
ButtonToolbarItemComponent::ButtonToolbarItemComponent (int id, const juce::String& buttonText, juce::Drawable* normal,
                                                        juce::Drawable* toggledOn,
                                                        std::unique_ptr<juce::Drawable>&& ownedNormal,
                                                        std::unique_ptr<juce::Drawable>&& ownedToggledOn, int size)
    : ToolbarButton (id, buttonText, std::move (ownedNormal), std::move (ownedToggledOn)),
      iconWidth (size), iconHeight (size), normalImage (normal), toggledOnImage (toggledOn)
{
}

// A new parent can bring a different look and feel, and with it another accent colour, so the
// icons are recoloured here as well.
void ButtonToolbarItemComponent::parentHierarchyChanged()
{
    ToolbarButton::parentHierarchyChanged();
    lookAndFeelChanged();
}

// Swaps the old accent colour for the new one inside the drawables. iconColour must name the
// colour the images hold at this moment, white unless it was set otherwise, or replaceColour()
// finds nothing to replace.
void ButtonToolbarItemComponent::lookAndFeelChanged()
{
    if (! recolourIcons)
        return;

    const auto newColour = findColour (LAF::accentColourId);
    if (normalImage != nullptr)
    {
        // With darkenNormalImage set, the normal image must already hold the dimmed form of
        // iconColour, so both the searched and the new colour are dimmed.
        if (darkenNormalImage)
            normalImage->replaceColour (dimToFiveSevenths (iconColour), dimToFiveSevenths (newColour));
        else
            normalImage->replaceColour (iconColour, newColour);
    }
    if (toggledOnImage != nullptr)
        toggledOnImage->replaceColour (iconColour, newColour);
    // Updated only after both images are done, since both searches need the old colour. The next
    // change then searches for the colour just written.
    iconColour = newColour;
    repaint();
}

void ButtonToolbarItemComponent::resized()
{
    // The base call comes first because it recomputes the content area read below.
    ToolbarButton::resized();

    const auto area = getContentArea();
    const int w = juce::jmin (iconWidth, area.getWidth());
    const int h = juce::jmin (iconHeight, area.getHeight());
    // Centres the box in the content area. A 20 px icon in a 40 x 28 area at (4, 2) lands at (14,
    // 6); an area smaller than the icon shrinks the box instead.
    iconBox = { area.getX() + (area.getWidth() - w) / 2, area.getY() + (area.getHeight() - h) / 2, w, h };
    fitIcons();
    repaint();
}

// The base class may switch images here and fit the new one to the whole content area, so the icon
// box fit has to be applied again afterwards.
void ButtonToolbarItemComponent::buttonStateChanged()
{
    ToolbarButton::buttonStateChanged();
    fitIcons();
}

void ButtonToolbarItemComponent::enablementChanged()
{
    ToolbarButton::enablementChanged();
    fitIcons();
}

void ButtonToolbarItemComponent::fitIcons()
{
    if (iconBox.getWidth() <= 0 || iconBox.getHeight() <= 0)
        return;

    // Both images are fitted, not just the one showing, so either is ready when the toggle state
    // changes.
    for (auto* image : { normalImage, toggledOnImage })
    {
        if (image == nullptr)
            continue;
        // These bounds ignore the transform already set, so repeated fitting does not add up. An
        // image without extent has no scale to compute and gets the identity transform.
        const auto b = image->getDrawableBounds();
        if (b.getWidth() > 0 && b.getHeight() > 0)
            image->setTransformToFit (iconBox.toFloat(), juce::RectanglePlacement::centred);
        else
            image->setTransform ({});
    }
}

bool ButtonToolbarItemComponent::getToolbarItemSizes (int, bool, int& preferred, int& minimum, int& maximum)
{
    preferred = minimum = maximum = iconWidth;
    return true;
}

// Paints the background over the whole item, then hands paintButtonArea() a coordinate system that
// starts at the corner of the icon box.
void ButtonToolbarItemComponent::paintButton (juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    getLookAndFeel().paintToolbarButtonBackground (g, getWidth(), getHeight(), isMouseOver, isMouseDown, *this);

    if (iconBox.isEmpty())
        return;
    juce::Graphics::ScopedSaveState state (g);
    // Clipping has to come before the origin moves, because iconBox is in item coordinates and
    // would otherwise be shifted twice.
    g.reduceClipRegion (iconBox);
    g.setOrigin (iconBox.getPosition());
    paintButtonArea (g, iconBox.getWidth(), iconBox.getHeight(), isMouseOver, isMouseDown);
}

// Draws only the short text and arrow; the icons are child components and paint themselves.
void ButtonToolbarItemComponent::paintButtonArea (juce::Graphics& g, int width, int height, bool, bool)
{
    if (shortText.isEmpty())
        return;

    const auto base = findColour (hasMenuArrow ? LAF::iconColourId : LAF::accentColourId);
    // The two factors multiply: accent text has alpha 217 when enabled and 87 when disabled, menu
    // text 255 and 102, given an opaque base colour.
    g.setColour (scaledAlpha (base, (hasMenuArrow ? 1.0f : 0.85f) * (isEnabled() ? 1.0f : 0.4f)));
    g.setFont (arialRegular (hasMenuArrow ? 14.0f : 18.0f));

    auto textArea = juce::Rectangle<int> (0, 0, width, height);
    if (hasMenuArrow)
    {
        // The arrow takes up to 16 px from the right and the text is centred in the rest, so a
        // width of 40 leaves 24 for text.
        const int m = juce::jmin (width, 16);
        AssetHelpers::DrawDropDownArrow (g, textArea.removeFromRight (m).toFloat());
    }
    g.drawText (shortText, textArea, juce::Justification::centred, hasMenuArrow);
}

//==============================================================================
LabeledComboToolbarItem::LabeledComboToolbarItem (int id, const juce::String& labelText, int minLabelWidth)
    : ToolbarItemComponent (id, labelText, false), labelWidth (minLabelWidth)
{
    setUpToolbarLabel (label, labelText);
    comboBox.setEditableText (false);
    comboBox.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (label);
    addAndMakeVisible (comboBox);
    // Setting the size runs resized(), which measures the label, so the text must be in place by
    // now.
    setSize (220, 28);
}

// Gives the label its text width plus 12, but at least labelWidth, and the combo box what is left.
// At 220 x 28 with a 40 px text, the label gets 52 px from x 6 and the combo box 156 px from x 58,
// leaving 6 px on the right. The base resized() is not called, as it would call
// contentAreaChanged() and replace these bounds.
void LabeledComboToolbarItem::resized()
{
    const int a = juce::jmax (getWidth() - 12, 0);
    const int d = juce::jmin (a, juce::jmax (labelWidth, labelTextWidth (label) + 12));
    const int b = juce::jmax (getHeight() - 4, 0);
    label.setBounds (6, 2, d, b);
    comboBox.setBounds (d + 6, b / 2 - 12, a - d, 28);
}

bool LabeledComboToolbarItem::getToolbarItemSizes (int, bool isVertical, int& preferred, int& minimum, int& maximum)
{
    return horizontalSizes (isVertical, preferredSize, minimumSize, maximumSize, preferred, minimum, maximum);
}

void LabeledComboToolbarItem::contentAreaChanged (const juce::Rectangle<int>& area)
{
    centreInContentArea (comboBox, area);
}

//==============================================================================
TrackSelectorToolbarItem::TrackSelectorToolbarItem() : LabeledComboToolbarItem (itemId, "Track:", 50)
{
    preferredSize = 300;
    minimumSize = 150;
    maximumSize = 300;
    comboBox.addListener (this);
}

TrackSelectorToolbarItem::~TrackSelectorToolbarItem()
{
    // The combo box belongs to the base class and outlives this listener, so it must not keep a
    // pointer to it.
    comboBox.removeListener (this);
}

void TrackSelectorToolbarItem::setTracks (const std::vector<juce::String>& trackKeys, const juce::String& currentKey,
                                          const std::vector<juce::String>& labels)
{
    comboBox.clear (juce::dontSendNotification);
    trackIds = trackKeys;
    // The extra entry gives id n + 1 a key of its own, so trackIds[id - 1] holds for the last
    // entry too.
    trackIds.emplace_back (noTrackKey);

    const int n = (int) trackKeys.size();
    int selected = 0;
    // Ids start at 1 because a ComboBox uses 0 for no selection. Keys {a, b} with labels {Vox}
    // give Vox = 1, b = 2 and the no-track entry = 3. A skipped text still uses up its id, which
    // keeps the later ids in line with trackIds.
    for (int i = 1; i <= n; ++i)
    {
        const auto& key = trackKeys[(size_t) i - 1];
        const auto itemText = (size_t) i - 1 < labels.size() ? labels[(size_t) i - 1] : key;
        if (itemText.isNotEmpty())
            comboBox.addItem (itemText, i);
        if (key == currentKey)
            selected = i;
    }
    comboBox.addItem (noTrackKey, n + 1);
    comboBox.setSelectedId (selected != 0 ? selected : n + 1, juce::dontSendNotification);
}

void TrackSelectorToolbarItem::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &comboBox)
        return;
    // With nothing selected the id is 0 and the index -1, which the range check drops. Picking the
    // last entry passes noTrackKey to the callback, not an empty string.
    const int idx = comboBox.getSelectedId() - 1;
    if (onTrackSelected && idx >= 0 && idx < (int) trackIds.size())
        onTrackSelected (trackIds[(size_t) idx]);
}

//==============================================================================
SnapToComboToolbarItem::SnapToComboToolbarItem (const juce::String& labelText)
    : ToolbarItemComponent (itemId, labelText, false)
{
    setUpToolbarLabel (label, labelText);
    addAndMakeVisible (label);
    addAndMakeVisible (selector);
    setSize (150, 28);
    // These replace the defaults in the class; resized(), already run by setSize(), does not read
    // them.
    minimumSize = 130;
    preferredSize = 140;
    maximumSize = 150;
}

// The label stops 4 px short of its share, leaving a gap before the selector. At 150 x 28 with a
// 36 px text, the label covers x 6 to 54 and the selector 58 to 144.
void SnapToComboToolbarItem::resized()
{
    const int a = juce::jmax (getWidth() - 12, 0);
    const int d = juce::jmin (a, labelTextWidth (label) + 16);
    const int b = juce::jmax (getHeight() - 4, 0);
    label.setBounds (6, 2, juce::jmax (d - 4, 0), b);
    selector.setBounds (d + 6, b / 2 - 12, a - d, 28);
}

bool SnapToComboToolbarItem::getToolbarItemSizes (int, bool isVertical, int& preferred, int& minimum, int& maximum)
{
    return horizontalSizes (isVertical, preferredSize, minimumSize, maximumSize, preferred, minimum, maximum);
}

void SnapToComboToolbarItem::contentAreaChanged (const juce::Rectangle<int>& area)
{
    centreInContentArea (selector, area);
}

//==============================================================================
ButtonHeightToolbarSeparator::ButtonHeightToolbarSeparator() : ToolbarItemComponent (itemId, {}, false) {}

bool ButtonHeightToolbarSeparator::getToolbarItemSizes (int, bool isVertical, int& preferred, int& minimum, int& maximum)
{
    return horizontalSizes (isVertical, width, width, width, preferred, minimum, maximum);
}

void ButtonHeightToolbarSeparator::paintButtonArea (juce::Graphics& g, int w, int height, bool, bool)
{
    // The line is at most 17 px high and centred: a height of 28 puts its top at 5.
    const int lineHeight = juce::jmin (height, 17);
    if (lineHeight <= 0)
        return;
    g.setColour (findColour (LAF::iconColourId).withAlpha (0.25f));
    g.fillRect (w / 2, (height - lineHeight) / 2, 1, lineHeight);
}

//==============================================================================
ToolbarButtonGroup::ToolbarButtonGroup (int id) : ToolbarItemComponent (id, {}, false) {}

// buttons, widths and gapFlags are parallel lists, so they must grow together and in the same
// order. Adding a button does not lay the group out again; it gets its bounds at the next
// resized().
void ToolbarButtonGroup::addButton (juce::ToolbarItemComponent* button, int width, bool wide)
{
    if (button == nullptr)
        return;
    buttons.emplace_back (button);
    widths.add (width);
    gapFlags.add (wide);
    addAndMakeVisible (button);
}

// The flag stored for the first button has no effect, since nothing stands before it.
int ToolbarButtonGroup::gapBefore (int index) const
{
    if (index <= 0)
        return 0;
    return gapFlags[index] ? wideGap : narrowGap;
}

void ToolbarButtonGroup::paintButton (juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    // JUCE's own paints only inside its indented content area, which resized() does not use.
    paintButtonArea (g, getWidth(), getHeight(), isMouseOver, isMouseDown);
}

// Passes the full bounds on instead of calling the base class, so that the buttons line up with
// the box and dividers, which are also placed in whole-item coordinates.
void ToolbarButtonGroup::resized()
{
    contentAreaChanged (getLocalBounds());
}

// Places the buttons from left to right. Widths 30 and 40 with a wide gap put them at x 6 to 36
// and 50 to 90.
void ToolbarButtonGroup::contentAreaChanged (const juce::Rectangle<int>& area)
{
    int x = area.getX() + sidePadding;
    for (int i = 0; i < (int) buttons.size(); ++i)
    {
        buttons[(size_t) i]->setBounds (x + gapBefore (i), area.getY(), widths[i], area.getHeight());
        x += gapBefore (i) + widths[i];
    }
}

bool ToolbarButtonGroup::getToolbarItemSizes (int, bool isVertical, int& preferred, int& minimum, int& maximum)
{
    // Must add up the same paddings, gaps and widths as contentAreaChanged(): 12 + 30 + 14 + 40 =
    // 96 for that example, 6 px past the last button.
    int total = 2 * sidePadding;
    for (int i = 0; i < (int) buttons.size(); ++i)
        total += gapBefore (i) + widths[i];
    return horizontalSizes (isVertical, total, total, total, preferred, minimum, maximum);
}

void ToolbarButtonGroup::paintButtonArea (juce::Graphics& g, int width, int height, bool, bool)
{
    // The half pixel inset lets the 1 px outline fall on whole pixels instead of blurring across
    // two.
    const juce::Rectangle<float> box (0.5f, ((float) height - boxHeight) * 0.5f, (float) width - 1.0f, boxHeight);
    g.setColour (findColour (LAF::iconColourId).withAlpha (0.035f));
    g.fillRoundedRectangle (box, 5.0f);
    g.setColour (findColour (LAF::outlineColourId).withAlpha (0.3f));
    g.drawRoundedRectangle (box, 5.0f, 1.0f);
}

// Repeats the walk of contentAreaChanged() to find the gaps, so the two must change together. With
// a first button ending at x 36, a 14 px gap puts its divider at 43. Vertically it is 20 px long,
// 5 px inside the box at either end.
void ToolbarButtonGroup::paintOverChildren (juce::Graphics& g)
{
    g.setColour (findColour (LAF::iconColourId).withAlpha (0.2f));
    int x = sidePadding;
    for (int i = 0; i < (int) buttons.size(); ++i)
    {
        if (i > 0 && gapFlags[i])
            g.fillRect (juce::roundToInt ((float) x + (float) gapBefore (i) / 2.0f), (getHeight() - 30) / 2 + 5, 1, 20);
        x += gapBefore (i) + widths[i];
    }
}
