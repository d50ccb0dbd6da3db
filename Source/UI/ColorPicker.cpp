/*
 * Lets the user pick a colour through linked views that share one state in the picker: the ARGB
 * colour and, beside it, its hue, saturation and brightness. Sliders, hex text and swatches set
 * the colour and derive the three floats from it; drags in the square or on the hue strip set the
 * floats and derive the colour. Both paths end in update(), which passes the state to the parts
 * made so far and broadcasts the change. ShowComponents() makes most parts when they are first
 * shown, while resized() makes the swatches.
 */
#include "UI/ColorPicker.h"

namespace
{
constexpr int sliderRowHeight = 22;
constexpr int swatchRowHeight = 22;
constexpr int swatchesPerRow = 8;

juce::Colour contrastingText (juce::Colour c)
{
    // A translucent colour is judged as it looks over white, so at alpha 0 the text contrasts with
    // white whatever the RGB digits are.
    return juce::Colours::white.overlaidWith (c).contrasting (1.0f);
}
} // namespace

namespace ColourText
{
juce::Colour read (const juce::String& text)
{
    // The text is one 32-bit ARGB number and short text fills the low digits: "FF8000" gives
    // 0x00FF8000, which has alpha 0.
    return juce::Colour ((juce::uint32) text.getHexValue32());
}

juce::String write (juce::Colour c)
{
    return c.toDisplayString (true);
}
} // namespace ColourText

void fillCheckerboard (juce::Graphics& g, juce::Rectangle<float> area, float cell, juce::Colour colour)
{
    g.fillCheckerBoard (area, cell, cell, juce::Colour (0xffdddddd).overlaidWith (colour),
                        juce::Colours::white.overlaidWith (colour));
}

//==============================================================================
ColourComponentSlider::ColourComponentSlider (const juce::String& name) : juce::Slider (name)
{
    setRange (0.0, 255.0, 1.0);
}

juce::String ColourComponentSlider::getTextFromValue (double value)
{
    return juce::String::toHexString ((int) value).toUpperCase().paddedLeft ('0', 2);
}

double ColourComponentSlider::getValueFromText (const juce::String& text)
{
    return (double) text.getHexValue32();
}

//==============================================================================
ColorPicker::ColorPicker (int initialFlags, int gap, int gapAroundColourSpace)
    : edgeGap (gap), spaceGap (gapAroundColourSpace)
{
    customColourButton.onClick = [this]
    {
        // These flags hold neither the alpha channel nor the button, so both go with the click. A
        // hosting PopupColorPicker without a reset row follows the new size.
        ShowComponents (showColourAtTop | showSliders | showColourSpace | showSwatches);
        setSize (300, 400);
    };
    // Virtual calls made during construction reach the base versions, so this first layout sees no
    // swatches; those of a derived picker come with a later resized().
    ShowComponents (initialFlags);
}

// Defined outside the class body because the unique_ptr members need the complete part classes to
// delete them.
ColorPicker::~ColorPicker() = default;

juce::Colour ColorPicker::opaqueUnlessAlpha (juce::Colour c) const
{
    return (flags & showAlphaChannel) != 0 ? c : c.withAlpha ((juce::uint8) 255);
}

juce::Colour ColorPicker::getCurrentColour() const
{
    // ShowComponents() can hide the alpha channel without rewriting the stored colour, so the
    // alpha is filtered on reading.
    return opaqueUnlessAlpha (colour);
}

void ColorPicker::updateHsb()
{
    colour.getHSB (hue, saturation, brightness);
}

void ColorPicker::ShowComponents (int newFlags)
{
    updateHsb();
    // The mask leaves out editableColour and swatchPicks, which have no component to show or hide.
    const int changed = flags ^ (newFlags & 0xbb);

    if ((changed & showColourAtTop) != 0)
    {
        if ((flags & showColourAtTop) == 0 && previewComponent == nullptr)
        {
            // Whether the text can be edited is settled here, when the strip is first made; a
            // later call with another editableColour flag does not change it.
            previewComponent = std::make_unique<ColorPreviewComp> (*this, (newFlags & editableColour) != 0);
            addChildComponent (*previewComponent);
        }
        if (previewComponent != nullptr)
            previewComponent->setVisible ((newFlags & showColourAtTop) != 0);
    }

    if ((changed & showSliders) != 0)
    {
        if ((flags & showSliders) == 0 && sliders[0] == nullptr)
        {
            const char* names[] = { "red", "green", "blue", "alpha" };
            for (size_t i = 0; i < 4; ++i)
            {
                sliders[i] = std::make_unique<ColourComponentSlider> (juce::translate (names[i]));
                sliders[i]->onValueChange = [this] { setColourFromSliders(); };
                addChildComponent (*sliders[i]);
                sliders[i]->setVisible (i < 3);
            }
        }
        if (sliders[0] != nullptr)
        {
            for (auto& s : sliders)
                s->setVisible ((newFlags & showSliders) != 0);
            sliders[3]->setVisible ((newFlags & showAlphaChannel) != 0);
        }
    }

    if ((changed & showColourSpace) != 0)
    {
        if ((flags & showColourSpace) == 0 && colourSpace == nullptr)
        {
            colourSpace = std::make_unique<ColorSpaceView> (*this, spaceGap);
            hueSelector = std::make_unique<HuePickerComp> (*this, spaceGap);
            addChildComponent (*colourSpace);
            addChildComponent (*hueSelector);
        }
        if (colourSpace != nullptr)
        {
            colourSpace->setVisible ((newFlags & showColourSpace) != 0);
            hueSelector->setVisible ((newFlags & showColourSpace) != 0);
        }
    }

    if ((newFlags & showCustomButton) != 0 && (flags & showCustomButton) == 0)
        addAndMakeVisible (customColourButton);
    customColourButton.setVisible ((newFlags & showCustomButton) != 0);

    // Stored only now: the tests above compare old flags with new, while update() and resized()
    // read the new ones.
    flags = newFlags;
    update (juce::dontSendNotification);
    resized();
}

void ColorPicker::setCurrentColour (juce::Colour c)
{
    // Also ends the echo from update(): it sets the sliders, whose callbacks arrive later with
    // this same colour and stop here. Going on would run updateHsb() and lose a hue that the
    // colour alone cannot hold.
    if (c == colour)
        return;
    colour = opaqueUnlessAlpha (c);
    updateHsb();
    update (juce::sendNotification);
}

void ColorPicker::setColourFromSliders()
{
    if (sliders[0] == nullptr)
        return;
    const auto component = [this] (int i) { return (juce::uint8) (int) sliders[(size_t) i]->getValue(); };
    setCurrentColour (juce::Colour (component (0), component (1), component (2), component (3)));
}

void ColorPicker::setColourFromHsb()
{
    // The old alpha is kept, as square and strip do not set it. The three floats stay as dragged:
    // at saturation 0 the colour is grey, and deriving the hue again would give 0 and throw the
    // hue marker to the top.
    colour = opaqueUnlessAlpha (juce::Colour (hue, saturation, brightness, colour.getFloatAlpha()));
    update (juce::sendNotification);
}

void ColorPicker::update (juce::NotificationType notification)
{
    if (sliders[0] != nullptr)
    {
        // With sendNotification the sliders report back asynchronously, after all four are set, so
        // setColourFromSliders() then reads a complete colour.
        sliders[0]->setValue ((int) colour.getRed(), notification);
        sliders[1]->setValue ((int) colour.getGreen(), notification);
        sliders[2]->setValue ((int) colour.getBlue(), notification);
        sliders[3]->setValue ((int) colour.getAlpha(), notification);
    }

    if (colourSpace != nullptr)
    {
        // The square remakes its image only for a new hue but places its marker on every call. The
        // strip's resized() is called just to move its marker.
        colourSpace->updateIfNeeded();
        hueSelector->resized();
    }

    if (previewComponent != nullptr)
        previewComponent->updateColour();

    if (notification != juce::dontSendNotification)
        sendChangeMessage();
}

void ColorPicker::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ColourSelector::backgroundColourId));
    if ((flags & showSliders) == 0 || sliders[0] == nullptr)
        return;

    g.setColour (findColour (juce::ColourSelector::labelTextColourId));
    g.setFont (11.0f);
    for (auto& s : sliders)
        if (s->isVisible())
            g.drawText (s->getName() + ":", 0, s->getY(), s->getX() - 8, s->getHeight(),
                        juce::Justification::centredRight, false);
}

void ColorPicker::resized()
{
    const int w = getWidth(), h = getHeight(), g = edgeGap;
    const int n = getNumSwatches();
    const int sliderCount = 3 + ((flags & showAlphaChannel) != 0 ? 1 : 0);
    const int rows = (n + swatchesPerRow - 1) / swatchesPerRow;

    // The other parts reserve their space first and the square takes the rest. With settingsFlags
    // at 300 x 400, gap 4 and no swatches, the sliders get min (120, 92) = 92 and the top min (80,
    // 38) = 38, so the square is 400 - 4 - 38 - 92 = 266 high.
    const int swatchSpace = (flags & showSwatches) != 0 && n > 0 ? rows * swatchRowHeight + g : 0;
    const int buttonSpace = (flags & showCustomButton) != 0 ? g + 24 : 0;
    const int sliderSpace = (flags & showSliders) != 0 ? juce::jmin (juce::roundToInt (0.3 * h), sliderCount * sliderRowHeight + g) : 0;
    const int topSpace = (flags & showColourAtTop) != 0 ? juce::jmin (juce::roundToInt (0.2 * h), 2 * g + 30) : g;

    if (previewComponent != nullptr)
        previewComponent->setBounds (g, g, w - 2 * g, topSpace - 2 * g);

    int y = topSpace;
    if ((flags & showColourSpace) != 0 && colourSpace != nullptr)
    {
        // In the same example the square is 300 - 45 - 4 - 4 = 247 wide and the hue strip runs
        // from x = 255 for 41 px.
        const int spaceW = w - juce::jmin (juce::roundToInt (0.15 * w), 50) - g - 4;
        colourSpace->setBounds (g, topSpace, spaceW, h - g - topSpace - sliderSpace - swatchSpace - buttonSpace);
        const int hueX = colourSpace->getRight() + 4;
        hueSelector->setBounds (hueX, topSpace, w - g - hueX, colourSpace->getHeight());
        // Counted up from the bottom: the sliders start at 304 and four of 23 px end at 396, one
        // gap above the edge.
        y = h - g - sliderSpace - swatchSpace - buttonSpace;
    }

    if ((flags & showSliders) != 0 && sliders[0] != nullptr)
    {
        const int sliderHeight = juce::jmax (4, sliderSpace / sliderCount);
        for (auto& s : sliders)
        {
            s->setBounds (juce::roundToInt (0.2 * w), y, juce::roundToInt (0.72 * w), sliderHeight - 2);
            y += sliderHeight;
        }
    }

    if (n == 0 || (flags & showSwatches) == 0)
        return;

    const int cell = (w - 8) / swatchesPerRow;
    y += g;
    // Rebuilt only when the count changes. Swatches look up their colour by index when painting,
    // so a new colour needs just a repaint, while a tooltip keeps the name read here.
    if (swatchComponents.size() != n)
    {
        swatchComponents.clear();
        for (int i = 0; i < n; ++i)
        {
            auto* swatch = swatchComponents.add (new SwatchComponent (*this, i));
            swatch->setTooltip (getSwatchName (i));
            addAndMakeVisible (swatch);
        }
    }
    int x = 4, rowY = y + 2;
    for (int i = 0; i < n; ++i)
    {
        swatchComponents[i]->setBounds (x + 2, rowY, cell - 4, 18);
        if ((i + 1) % swatchesPerRow == 0)
        {
            x = 4;
            rowY += swatchRowHeight;
        }
        else
            x += cell;
    }

    // y already includes one gap, so this uses up the reserved space: g + rows * 22 for the
    // swatches, then g + 24 for the button.
    if ((flags & showCustomButton) != 0)
        customColourButton.setBounds (4, g + rows * swatchRowHeight + y, w - 2 * g - 4, 24);
}

//==============================================================================
ColorPicker::ColorPreviewComp::ColorPreviewComp (ColorPicker& o, bool editable) : owner (o)
{
    colourLabel.setFont (labelFont);
    colourLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (colourLabel);

    if (! editable)
        return;
    colourLabel.setEditable (true, true, false);
    colourLabel.onEditorShow = [this]
    {
        if (auto* editor = colourLabel.getCurrentTextEditor())
            editor->setInputRestrictions ((owner.flags & showAlphaChannel) != 0 ? 8 : 6, "1234567890ABCDEFabcdef");
    };
    colourLabel.onTextChange = [this] // after the editor closed with new text
    {
        const auto typed = ColourText::read (colourLabel.getText());
        if (typed != currentColour && typed != owner.colour)
        {
            // Six typed digits read as alpha 0, so with the alpha channel hidden "FF8000" becomes
            // 0xFFFF8000 here.
            owner.colour = owner.opaqueUnlessAlpha (typed);
            owner.updateHsb();
            owner.update (juce::sendNotification);
        }
    };
}

void ColorPicker::ColorPreviewComp::updateColour()
{
    const auto c = owner.getCurrentColour();
    if (c == currentColour)
        return;
    currentColour = c;
    const auto text = contrastingText (c);
    colourLabel.setColour (juce::Label::textColourId, text);
    colourLabel.setColour (juce::Label::textWhenEditingColourId, text);
    colourLabel.setText (c.toDisplayString ((owner.flags & showAlphaChannel) != 0), juce::dontSendNotification);
    labelWidth = (int) std::ceil (labelFont.getStringWidthFloat (colourLabel.getText()));
    resized();
    repaint();
}

void ColorPicker::ColorPreviewComp::paint (juce::Graphics& g)
{
    fillCheckerboard (g, getLocalBounds().toFloat(), 10.0f, currentColour);
}

void ColorPicker::ColorPreviewComp::resized()
{
    colourLabel.setSize (labelWidth + 10, (int) labelFont.getHeight() + 10);
    colourLabel.setCentrePosition (getLocalBounds().getCentre());
}

//==============================================================================
ColorPicker::ColorSpaceView::ColorSpaceView (ColorPicker& o, int e) : owner (o), edge (e)
{
    addAndMakeVisible (marker);
    // Presses on the marker must reach the square beneath, or no drag could start where the marker
    // stands.
    marker.setInterceptsMouseClicks (false, false);
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
}

void ColorPicker::ColorSpaceView::paint (juce::Graphics& g)
{
    if (cachedImage.isNull())
    {
        // Half size means a quarter of the pixels to set, and drawing stretches the result: a 247
        // x 266 component gets a 123 x 133 image. The minimum of 1 avoids an empty image.
        const int w = juce::jmax (1, getWidth() / 2), h = juce::jmax (1, getHeight() / 2);
        cachedImage = juce::Image (juce::Image::RGB, w, h, false);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                cachedImage.setPixelAt (x, y, juce::Colour (owner.hue, (float) x / (float) w, 1.0f - (float) y / (float) h, 1.0f));
        ++imagesMade;
    }
    g.setOpacity (1.0f);
    g.drawImageTransformed (cachedImage,
                            juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                                .getTransformToFit (cachedImage.getBounds().toFloat(),
                                                    getLocalBounds().reduced (edge).toFloat()),
                            false);
}

void ColorPicker::ColorSpaceView::mouseDown (const juce::MouseEvent& e)
{
    mouseDrag (e);
}

void ColorPicker::ColorSpaceView::mouseDrag (const juce::MouseEvent& e)
{
    // Only the part inside the edge counts. Width 247 with edge 7 leaves 233, so x = 7 is
    // saturation 0, x = 240 is 1 and positions beyond are clamped. The minimum of 1 avoids a
    // division by zero.
    const auto w = (float) juce::jmax (1, getWidth() - 2 * edge), h = (float) juce::jmax (1, getHeight() - 2 * edge);
    const float s = juce::jlimit (0.0f, 1.0f, ((float) e.x - (float) edge) / w);
    const float v = 1.0f - juce::jlimit (0.0f, 1.0f, ((float) e.y - (float) edge) / h);
    if (s == owner.saturation && v == owner.brightness)
        return;
    owner.saturation = s;
    owner.brightness = v;
    owner.setColourFromHsb();
}

void ColorPicker::ColorSpaceView::updateIfNeeded()
{
    // lastHue starts at -1, outside the hue's 0 .. 1, so the first call counts as a change.
    if (lastHue != owner.hue)
    {
        lastHue = owner.hue;
        cachedImage = {};
        repaint();
    }
    placeMarker();
}

void ColorPicker::ColorSpaceView::resized()
{
    cachedImage = {};
    placeMarker();
}

void ColorPicker::ColorSpaceView::placeMarker()
{
    // Inverts the mapping of mouseDrag(). With edge 7 the marker is 14 px wide, so at saturation 0
    // its centre is at x = 7 and its box starts at 0, uncut.
    const int m = juce::jmax (14, 2 * edge);
    marker.setSize (m, m);
    marker.setCentrePosition (edge + (int) (owner.saturation * (float) juce::jmax (0, getWidth() - 2 * edge)),
                              edge + (int) ((1.0f - owner.brightness) * (float) juce::jmax (0, getHeight() - 2 * edge)));
}

void ColorPicker::ColorSpaceView::Marker::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour::greyLevel (26.0f / 255.0f));
    g.drawEllipse (getLocalBounds().reduced (1).toFloat(), 1.0f);
    g.setColour (juce::Colour::greyLevel (230.0f / 255.0f));
    g.drawEllipse (getLocalBounds().reduced (2).toFloat(), 1.0f);
}

//==============================================================================
ColorPicker::HuePickerComp::HuePickerComp (ColorPicker& o, int e) : owner (o), edge (e)
{
    addAndMakeVisible (marker);
    marker.setInterceptsMouseClicks (false, false);
}

void ColorPicker::HuePickerComp::paint (juce::Graphics& g)
{
    juce::ColourGradient gradient;
    gradient.isRadial = false;
    gradient.point1 = { 0.0f, (float) edge };
    gradient.point2 = { 0.0f, (float) getHeight() };
    // A gradient blends straight between neighbouring stops, and hue 0 and hue 1 are both red, so
    // close stops are needed to pass through the hues between.
    for (float i = 0.0f; i <= 1.0f; i += 0.02f)
        gradient.addColour (i, juce::Colour (i, 1.0f, 1.0f, 1.0f));
    g.setGradientFill (gradient);
    g.fillRect (getLocalBounds().reduced (edge));
}

void ColorPicker::HuePickerComp::mouseDown (const juce::MouseEvent& e)
{
    mouseDrag (e);
}

void ColorPicker::HuePickerComp::mouseDrag (const juce::MouseEvent& e)
{
    const auto h = (float) juce::jmax (1, getHeight() - 2 * edge);
    const float newHue = juce::jlimit (0.0f, 1.0f, ((float) e.y - (float) edge) / h);
    if (newHue == owner.hue)
        return;
    // Hue 1 is the same red as hue 0. Keeping the dragged value, not one derived from the colour,
    // lets the marker stay at the bottom.
    owner.hue = newHue;
    owner.setColourFromHsb();
}

void ColorPicker::HuePickerComp::resized()
{
    marker.setBounds (0, 0, getWidth(), juce::jmax (14, 2 * edge));
    marker.setCentrePosition (getWidth() / 2, edge + (int) (owner.hue * (float) juce::jmax (0, getHeight() - 2 * edge)));
}

void ColorPicker::HuePickerComp::Marker::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    juce::Path p;
    p.addTriangle (1.0f, 1.0f, w * 0.3f, h * 0.5f, 1.0f, h - 1.0f);
    p.addTriangle (w - 1.0f, 1.0f, w * 0.7f, h * 0.5f, w - 1.0f, h - 1.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 191));
    g.fillPath (p);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 191));
    g.strokePath (p, juce::PathStrokeType (1.2f));
}

//==============================================================================
ColorPicker::SwatchComponent::SwatchComponent (ColorPicker& o, int i) : juce::Button ("cp"), owner (o), index (i) {}

void ColorPicker::SwatchComponent::paintButton (juce::Graphics& g, bool, bool)
{
    fillCheckerboard (g, getLocalBounds().toFloat(), 6.0f, owner.getSwatchColour (index));
}

void ColorPicker::SwatchComponent::makeCurrent()
{
    owner.setCurrentColour (owner.getSwatchColour (index));
}

void ColorPicker::SwatchComponent::mouseDown (const juce::MouseEvent& e)
{
    // In this mode a press of any mouse button picks, so the menu below is not reached.
    if ((owner.flags & swatchPicks) != 0)
    {
        makeCurrent();
        if (owner.onSwatchPicked)
            owner.onSwatchPicked (&owner);
        return;
    }
    if (! e.mods.isRightButtonDown())
    {
        makeCurrent();
        return;
    }

    juce::PopupMenu menu;
    menu.addItem (1, juce::translate ("Use this swatch as the current colour"));
    menu.addSeparator();
    menu.addItem (2, juce::translate ("Set this swatch to the current colour"));
    // The menu answers later, when resized() may have rebuilt the swatches or the picker may be
    // gone.
    juce::Component::SafePointer<SwatchComponent> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this), [safe] (int result)
    {
        if (safe == nullptr)
            return;
        auto& picker = safe->owner;
        if (result == 1)
            safe->makeCurrent();
        else if (result == 2 && picker.getCurrentColour() != picker.getSwatchColour (safe->index))
        {
            // The base setSwatchColour() does nothing; a derived picker stores the colour, and the
            // repaint asks for it again.
            picker.setSwatchColour (safe->index, picker.getCurrentColour());
            safe->repaint();
        }
    });
}

void ColorPicker::SwatchComponent::mouseDoubleClick (const juce::MouseEvent&)
{
    // With swatchPicks off, a single press only sets the colour and the double click reports the
    // pick.
    makeCurrent();
    if (owner.onSwatchPicked)
        owner.onSwatchPicked (&owner);
}
