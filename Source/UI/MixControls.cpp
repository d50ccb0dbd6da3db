/*
 * Draws a vertical gain fader, a pan slider, a knob, a question-mark help button and a source for
 * dragging MIDI out. The two sliders keep the value handling of juce::Slider and replace its
 * painting: each turns its value into a pixel position, limits it to the track and draws track,
 * fill and cap in that order, sharing drawCapBody. Their fill colours are fetched in
 * lookAndFeelChanged and reused by paint. The help button makes a window that measures its text on
 * construction and opens it in a call-out box.
 */
#include "UI/MixControls.h"
#include "UI/CorvelLookAndFeel.h"

#include <cmath>

namespace
{
bool enabledUpwards (const juce::Component& c)
{
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (! p->isEnabled())
            return false;
    return true;
}

/** Drop shadow, gradient body, outline: the cap of both sliders. */
void drawCapBody (juce::Graphics& g, juce::Rectangle<float> body, float shadowDx, float shadowDy, float corner,
                  juce::Colour thumb)
{
    const auto centreX = body.getCentreX();
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillRoundedRectangle (body.translated (shadowDx, shadowDy), corner);
    g.setGradientFill (juce::ColourGradient (thumb.brighter (0.18f), centreX, body.getY(), thumb.darker (0.22f), centreX,
                                             body.getBottom(), false));
    g.fillRoundedRectangle (body, corner);
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.drawRoundedRectangle (body, corner, 1.2f);
}
} // namespace

//==============================================================================
juce::NormalisableRange<double> VolumeFader::logarithmicRange (float min, float max, float k)
{
    // For p from 0 to 1 the value is min + span * (2^(k * p) - 1) / (2^k - 1). With 0 to 2 and k =
    // 2, half the travel gives 2 * (2 - 1) / 3 = 0.67, and value 1 sits at log2 (2.5) / 2 = 0.66
    // of the travel, so low values get more room.
    const float span = max - min;
    const float steps = std::exp2 (k) - 1.0f;
    return juce::NormalisableRange<double> (
        (double) min, (double) max,
        [min, span, steps, k] (double, double, double p)
        { return (double) (min + span * (std::exp2 (k * (float) p) - 1.0f) / steps); },
        [min, span, steps, k] (double, double, double v)
        {
            // The inverse divides by both, so either being zero gives position 0.
            if (span == 0.0f || k == 0.0f)
                return 0.0;
            return (double) (std::log2 (1.0f + steps * ((float) v - min) / span) / k);
        });
}

const juce::NormalisableRange<double>& VolumeFader::gainRange()
{
    static const auto range = logarithmicRange (0.0f, 2.0f, 2.0f);
    return range;
}

float VolumeFader::capPosition (float sliderPos, float height)
{
    // Limits the position to the track that paint() draws, 8 from the top and 24 from the bottom:
    // a height of 200 allows 8 to 176.
    if (sliderPos < 8.0f)
        return 8.0f;
    return sliderPos > height - 24.0f ? height - 24.0f : sliderPos;
}

float VolumeFader::capTop (float p, juce::Rectangle<float> track)
{
    // The cap is 14 high, so p - 7 centres it on p. It may pass each track end by 2.1: on a track
    // from 8 to 176 its top stays between 5.9 and 164.1.
    const float t = p - 7.0f;
    if (t < track.getY() - 2.1f)
        return track.getY() - 2.1f;
    return juce::jmin (t, track.getBottom() - 11.9f);
}

VolumeFader::VolumeFader (const juce::String&)
{
    setNormalisableRange (gainRange());
    setSliderStyle (LinearVertical);
    setTextBoxStyle (TextBoxBelow, false, 50, 20);
    setDoubleClickReturnValue (true, 1.0);
}

void VolumeFader::lookAndFeelChanged()
{
    juce::Slider::lookAndFeelChanged();
    const auto c = findColour (juce::Slider::rotarySliderFillColourId);
    fillColour = c.brighter (0.2f);
    fillShadeColour = c.darker (1.9f);
    repaint();
}

void VolumeFader::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // Centres the 6 wide track in the 8 wide strip that drawThumb gets: a width of 40 gives x0 =
    // 17 and a centre of 20.
    const float x0 = (w - 8.0f) / 2.0f + 1.0f;
    const juce::Rectangle<float> track (x0, 8.0f, 6.0f, h - 32.0f);
    g.setColour (outlineColour);
    g.fillRoundedRectangle (track, 3.0f);

    const float p = capPosition ((float) getPositionOfValue (getValue()), h);
    // The gradient starts at the value, so the fill shows the whole run from bright to dark
    // however short it is.
    g.setGradientFill (juce::ColourGradient (fillColour, x0 + 3.0f, p, fillShadeColour, x0 + 3.0f, h - 24.0f, false));
    g.fillRoundedRectangle ({ x0, p, 6.0f, h - 24.0f - p }, 3.0f);

    g.setColour (fillColour.withAlpha (0.3f));
    g.drawLine (x0 + 3.0f, 10.0f, x0 + 3.0f, h - 26.0f, 1.0f);

    drawThumb (g, { (w - 8.0f) / 2.0f, 0.0f, 8.0f, h }, track, p);
}

void VolumeFader::drawThumb (juce::Graphics& g, juce::Rectangle<float> strip, juce::Rectangle<float> track, float p)
{
    const float t = capTop (p, track);
    // The 8 wide strip from paint() would give only 4.16, so the minimum of 24 applies.
    const float cw = juce::jmax (strip.getWidth() * 0.52f, 24.0f);
    const float cx = strip.getCentreX();
    const juce::Rectangle<float> body (cx - cw / 2.0f, t, cw, 14.0f);
    drawCapBody (g, body, 1.0f, 1.4f, 3.5f, thumbColour);

    const float gw = juce::jmax (cw * 0.64f, 0.0f);
    g.setColour (juce::Colours::black.withAlpha (0.4f));
    g.fillRoundedRectangle ({ cx - gw / 2.0f, t + 6.7f, gw, 2.0f }, 2.0f);
    g.setColour (fillColour.withAlpha (0.2f));
    g.fillRoundedRectangle ({ cx - gw / 2.0f, t + 6.0f, gw, 2.0f }, 2.0f);
}

double VolumeFader::getValueFromText (const juce::String& text)
{
    // Text that does not start with a number reads as 0, the bottom of the range.
    return text.getDoubleValue();
}

juce::String VolumeFader::getTextFromValue (double value)
{
    return juce::String (value, 2);
}

//==============================================================================
PanSlider::PanSlider()
{
    setRange (-1.0, 1.0, 0.0001);
    setDoubleClickReturnValue (true, 0.0);
    setTextBoxStyle (NoTextBox, false, 0, 0);
}

float PanSlider::valueToX (double value, juce::Rectangle<float> track) const
{
    const auto range = getRange();
    const double length = range.getLength();
    // A value outside the range is clipped to it, and an empty range maps to the left edge. On a
    // track from 2 to 102, value 0.5 has the proportion 0.75 and lands at 77.
    const double proportion = length > 0.0 ? (range.clipValue (value) - range.getStart()) / length : 0.0;
    return track.getX() + track.getWidth() * (float) proportion;
}

void PanSlider::lookAndFeelChanged()
{
    juce::Slider::lookAndFeelChanged();
    fillColour = findColour (juce::Slider::rotarySliderFillColourId);
    repaint();
}

void PanSlider::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const float ty = juce::jmax (h - 4.0f, 0.0f) / 2.0f - 1.5f;
    const float tw = juce::jmax (w - 4.0f, 0.0f);
    const juce::Rectangle<float> track (2.0f, ty, tw, 7.0f);
    const float cy = ty + 3.5f;
    g.setColour (outlineColour);
    g.fillRoundedRectangle (track, 3.5f);

    const double value = getValue();
    const float xc = juce::jlimit (2.0f, juce::jmax (2.0f, tw + 2.0f), valueToX (0.0, track));
    const float xv = juce::jlimit (2.0f, juce::jmax (2.0f, tw + 2.0f), valueToX (value, track));

    // At the centre the two gradient points would coincide and the fill would be empty, so it is
    // left out. Otherwise it grows from the centre to either side, brightest at the value.
    if (std::abs (value) > 1e-9)
    {
        const float left = juce::jmin (xc, xv), right = juce::jmax (xc, xv);
        g.setGradientFill (juce::ColourGradient (fillColour.darker (0.9f), xc, cy, fillColour.brighter (0.2f), xv, cy, false));
        g.fillRect (juce::Rectangle<float> (left, ty, right - left, 7.0f));
    }

    g.setColour (fillColour.brighter (0.2f).withAlpha (0.2f));
    g.drawLine (7.0f, cy, tw - 3.0f, cy, 1.0f);

    // The centre mark reaches 4 above and below the track; it lies over the fill but under the
    // cap.
    g.setColour (juce::Colours::white.withAlpha (0.4f));
    g.drawLine (xc, ty - 4.0f, xc, ty + 11.0f, 1.2f);

    drawThumb (g, xv, track, cy);
}

void PanSlider::drawThumb (juce::Graphics& g, float xv, juce::Rectangle<float> track, float a)
{
    // Keeps the 10 wide cap inside the track: at full right on a track from 2 to 102, 97 becomes
    // 92, so near the ends the cap is not centred on xv.
    const float left = juce::jmin (juce::jmax (xv - 5.0f, track.getX()), track.getRight() - 10.0f);
    drawCapBody (g, { left, a - 10.0f, 10.0f, 20.0f }, 1.0f, 1.4f, 1.5f, thumbColour);

    g.setColour (juce::Colours::black.withAlpha (0.4f));
    g.fillRect (juce::Rectangle<float> (left + 4.7f, a - 5.0f, 2.0f, 10.0f));
    g.setColour (fillColour.brighter (0.2f).withAlpha (0.3f));
    g.fillRect (juce::Rectangle<float> (left + 4.0f, a - 5.0f, 2.0f, 10.0f));
}

//==============================================================================
void RotaryKnob::paint (juce::Graphics& g)
{
    const auto style = getSliderStyle();
    if (style == IncDecButtons)
        return;

    auto& lf = getLookAndFeel();
    const auto b = lf.getSliderLayout (*this).sliderBounds;
    if (isRotary())
    {
        const auto rotary = getRotaryParameters();
        // Rotary styles take the value as a proportion from 0 to 1; the linear ones below take
        // pixel positions.
        lf.drawRotarySlider (g, b.getX(), b.getY(), b.getWidth(), b.getHeight(),
                             (float) valueToProportionOfLength (getValue()), rotary.startAngleRadians,
                             rotary.endAngleRadians, *this);
        return;
    }

    // Sliders with two or three values have their own minimum and maximum thumbs; for one value
    // the ends of the range are passed instead.
    const bool twoOrThree = isTwoValue() || isThreeValue();
    const auto pos = [this] (double v) { return (float) getPositionOfValue (v); };
    lf.drawLinearSlider (g, b.getX(), b.getY(), b.getWidth(), b.getHeight(), pos (getValue()),
                         pos (twoOrThree ? getMinValue() : getMinimum()), pos (twoOrThree ? getMaxValue() : getMaximum()),
                         style, *this);
}

//==============================================================================
InfoButton::InfoButton (const juce::String& info) : juce::Button ({})
{
    setInfoText (info);
}

void InfoButton::setInfoText (const juce::String& newText)
{
    // Empty text changes nothing, so the last text stays.
    if (newText.isNotEmpty())
        infoText = newText;
}

std::unique_ptr<juce::Component> InfoButton::createInfoWindow() const
{
    // The callback wins over infoText and is asked each time a window is made, so its text can
    // differ between openings.
    if (getAttributedText)
        return std::make_unique<InfoWindow> (getAttributedText());
    return std::make_unique<InfoWindow> (infoText);
}

void InfoButton::showInfo()
{
    // The call-out box takes ownership of the window. Without a parent it opens on the desktop,
    // hence the area in screen coordinates.
    juce::CallOutBox::launchAsynchronously (createInfoWindow(), getScreenBounds(), nullptr);
}

void InfoButton::mouseEnter (const juce::MouseEvent& e)
{
    juce::Button::mouseEnter (e);
    if (showOnHover)
        showInfo();
    else
        repaint();
}

void InfoButton::clicked()
{
    // With showOnHover the box already opened when the mouse entered, so a click must not open a
    // second one.
    if (! showOnHover)
        showInfo();
}

void InfoButton::paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    const auto w = getWidth(), h = getHeight();
    const juce::Rectangle<float> circle (2.0f, 2.0f, (float) juce::jmax (w - 4, 0), (float) juce::jmax (h - 4, 0));
    const auto c = findColour (CorvelLookAndFeel::accentColourId);

    juce::Colour stroke;
    if (isButtonDown)
        stroke = c;
    else if (isMouseOver)
    {
        g.setColour (c.darker (0.6f));
        g.fillEllipse (circle);
        stroke = c.brighter (0.4f);
    }
    else
        stroke = c.withAlpha (0.7f);

    g.setColour (stroke);
    g.drawEllipse (circle, 1.0f);
    g.drawText ("?", juce::Rectangle<int> (4, 4, juce::jmax (w - 8, 0), juce::jmax (h - 8, 0)), juce::Justification::centred);
}

InfoButton::InfoWindow::InfoWindow (const juce::AttributedString& attributed) : usesLayout (true)
{
    // Wraps at 400 wide, with a height too large to cut off lines. The added 10 leaves a margin of
    // 5 on each side, where paint() starts drawing.
    layout.createLayout (attributed, 400.0f, 1.0e7f);
    setSize ((int) std::ceil (layout.getWidth()) + 10, (int) std::ceil (layout.getHeight()) + 10);
}

InfoButton::InfoWindow::InfoWindow (const juce::String& plainText) : text (plainText)
{
    juce::GlyphArrangement glyphs;
    // Font size and origin (5, 20) must match paint(), because the window size comes from this
    // layout. A text box of 300 by 40 gives 320 by 56, and paint() then wraps at 310, wide enough
    // for the measured lines.
    glyphs.addJustifiedText (juce::Font (15.0f), text, 5.0f, 20.0f, 400.0f, juce::Justification::left);
    const auto box = glyphs.getBoundingBox (0, -1, true);
    setSize ((int) box.getWidth() + 20, (int) box.getHeight() + 16);
}

void InfoButton::InfoWindow::paint (juce::Graphics& g)
{
    const auto w = juce::jmax (getWidth() - 10, 0), h = juce::jmax (getHeight() - 10, 0);
    if (usesLayout)
    {
        layout.draw (g, juce::Rectangle<int> (5, 5, w, h).toFloat());
        return;
    }
    g.setColour (findColour (CorvelLookAndFeel::popupTextColourId));
    g.setFont (15.0f);
    g.drawMultiLineText (text, 5, 20, w, juce::Justification::left);
}

//==============================================================================
bool MidiDragSourceControl::enabledWithParents() const
{
    return enabledUpwards (*this);
}

juce::Colour MidiDragSourceControl::fillColour()
{
    if (enabledWithParents())
        return findColour (CorvelLookAndFeel::accentColourId);
    // Drawn as the disabled buttons beside it are, so that it never reads as a live control.
    const auto base = findColour (CorvelLookAndFeel::controlBackgroundColourId);
    // With a Corvel look and feel, the grey derives from the fill its buttons would get; with
    // another one, from the plain base colour.
    if (auto* laf = dynamic_cast<CorvelLookAndFeel*> (&getLookAndFeel()))
        return CorvelLookAndFeel::getDisabledButtonGrey (laf->getButtonFillColour (false, false, false, base, {}));
    return CorvelLookAndFeel::getDisabledButtonGrey (base);
}

juce::Colour MidiDragSourceControl::textColour()
{
    return enabledWithParents() ? juce::Colours::black
                                : CorvelLookAndFeel::getDisabledTextColour (findColour (juce::TextButton::textColourOffId));
}

void MidiDragSourceControl::paint (juce::Graphics& g)
{
    g.setColour (fillColour());
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (textColour());
    g.drawText (getText().isEmpty() ? juce::String ("Drag MIDI") : getText(), getLocalBounds(),
                juce::Justification::centred, true);
}

void MidiDragSourceControl::mouseEnter (const juce::MouseEvent&)
{
    if (enabledWithParents())
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void MidiDragSourceControl::mouseExit (const juce::MouseEvent&)
{
    if (! enabledWithParents())
        return;
    auto* parent = getParentComponent();
    // Takes the parent's cursor again, so that the hand from mouseEnter does not stay.
    setMouseCursor (parent != nullptr ? parent->getMouseCursor() : juce::MouseCursor::NormalCursor);
}

void MidiDragSourceControl::mouseDown (const juce::MouseEvent&)
{
    if (! enabledWithParents() || ! getFileToDrag)
        return;
    // Asked on each press, before the mouse moves, since the drag needs the path of a file.
    const auto path = getFileToDrag();
    if (path.isEmpty()) // the export failed: nothing to hand the host
        return;
    // The false tells the target not to move the file, only to copy it.
    juce::DragAndDropContainer::performExternalDragDropOfFiles ({ path }, false, nullptr, nullptr);
}
