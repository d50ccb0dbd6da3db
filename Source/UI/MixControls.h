#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** A vertical gain fader: linear gain 0 .. 2 on a logarithmic travel, unity on double-click. */
class VolumeFader final : public juce::Slider
{
public:
    explicit VolumeFader (const juce::String& name = {});

    /** A range from min to max whose travel follows 2^(k p): p -> min + (max - min)(2^(k p) - 1) / (2^k - 1). */
    static juce::NormalisableRange<double> logarithmicRange (float min, float max, float k);
    /** The one range every fader uses: 0 .. 2 with k = 2. */
    static const juce::NormalisableRange<double>& gainRange();

    /** The cap's top for a cap position p within a track (clamped so the cap stays on the track). */
    static float capTop (float p, juce::Rectangle<float> track);
    /** Where the cap and the fill start for the slider position JUCE reports, kept on the track. */
    static float capPosition (float sliderPos, float height);

    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override;
    double getValueFromText (const juce::String&) override;
    juce::String getTextFromValue (double) override;

    juce::Colour outlineColour { 0xff3d3d3d };
    juce::Colour fillColour { 0xff8a8a8a };
    juce::Colour fillShadeColour { 0xff3a3a3a };
    juce::Colour thumbColour { 0xff2e2e2e };

private:
    void drawThumb (juce::Graphics&, juce::Rectangle<float> strip, juce::Rectangle<float> track, float p);
};

/** A horizontal pan slider from -1 to 1, centre on double-click; the fill grows from the centre. */
class PanSlider final : public juce::Slider
{
public:
    PanSlider();

    /** x of a value on the track: proportion of the (clamped) value within the range. */
    float valueToX (double value, juce::Rectangle<float> track) const;

    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override;

    juce::Colour outlineColour { 0xff3d3d3d };
    juce::Colour fillColour { 0xffff7a18 };
    juce::Colour thumbColour { 0xff2e2e2e };

private:
    void drawThumb (juce::Graphics&, float xv, juce::Rectangle<float> track, float cy);
};

/** A slider drawn only by the look and feel's rotary or linear drawing, without JUCE's outline. */
class RotaryKnob final : public juce::Slider
{
public:
    using juce::Slider::Slider;
    void paint (juce::Graphics&) override;
};

/** A round "?" button that explains something in a call-out box. */
class InfoButton final : public juce::Button
{
public:
    explicit InfoButton (const juce::String& text = {});

    /** Stores the text; an empty text is ignored. */
    void setInfoText (const juce::String& text);
    /** Opens a new explanation window in a call-out box pointing at the button. */
    void showInfo();

    /** The window showInfo opens (styled text when getAttributedText is set). */
    std::unique_ptr<juce::Component> createInfoWindow() const;

    void mouseEnter (const juce::MouseEvent&) override;
    using juce::Button::clicked;
    void clicked() override;
    void paintButton (juce::Graphics&, bool isMouseOver, bool isButtonDown) override;

    /** The content of the explanation window. */
    class InfoWindow final : public juce::Component
    {
    public:
        explicit InfoWindow (const juce::AttributedString& attributed);
        explicit InfoWindow (const juce::String& plainText);
        void paint (juce::Graphics&) override;

        juce::String text;
        juce::TextLayout layout;
        bool usesLayout = false;
    };

    std::function<juce::AttributedString()> getAttributedText;
    bool showOnHover = false;
    juce::String infoText;
    juce::Component* attachedComponent = nullptr;
};

/** The area from which the track's notes are dragged into the host as a MIDI file. */
class MidiDragSourceControl final : public juce::Label
{
public:
    using juce::Label::Label;

    /** The fill: accent, or while the control or a parent is disabled the grey of a disabled button. */
    juce::Colour fillColour();
    /** The text: black on the accent, or a disabled button's dimmed text. */
    juce::Colour textColour();

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Full path of the file to drag; the owner writes the file. */
    std::function<juce::String()> getFileToDrag;

private:
    bool enabledWithParents() const;
};
