#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <functional>
#include <memory>

/** Colours kept as hex text (settings, colour rows). */
namespace ColourText
{
/** Hex text read into ARGB: non-hex characters are skipped and the last eight digits count; no digits
    give transparent black. */
juce::Colour read (const juce::String& text);
/** Eight upper-case hex digits AARRGGBB. */
juce::String write (juce::Colour c);
} // namespace ColourText

/** A 0 .. 255 slider that shows and reads its value as hex. */
class ColourComponentSlider final : public juce::Slider
{
public:
    explicit ColourComponentSlider (const juce::String& name);
    juce::String getTextFromValue (double value) override;
    double getValueFromText (const juce::String& text) override;
};

/** Picks a colour: preview strip with hex text, saturation-brightness square with hue strip, component
    sliders, optional swatches and "Custom Color..." button. Every colour change is broadcast
    asynchronously. Message thread only. */
class ColorPicker : public juce::Component, public juce::ChangeBroadcaster
{
public:
    enum Flags
    {
        showAlphaChannel = 1,
        showColourAtTop = 2,
        editableColour = 4,
        showSliders = 8,
        showColourSpace = 16,
        showSwatches = 32,
        swatchPicks = 64,
        showCustomButton = 128
    };

    /** The flags the settings page's pickers use: alpha, colour at top, sliders and colour space. */
    static constexpr int settingsFlags = showAlphaChannel | showColourAtTop | showSliders | showColourSpace;

    ColorPicker (int flags, int edgeGap = 4, int gapAroundColourSpace = 7);
    ~ColorPicker() override;

    void ShowComponents (int newFlags);
    void setCurrentColour (juce::Colour c);
    /** Opaque unless the alpha channel is shown. */
    juce::Colour getCurrentColour() const;
    int getFlags() const noexcept { return flags; }
    int getEdgeGap() const noexcept { return edgeGap; }

    virtual int getNumSwatches() const { return 0; }
    virtual juce::Colour getSwatchColour (int) const { return juce::Colours::black; }
    virtual void setSwatchColour (int, const juce::Colour&) {}
    virtual juce::String getSwatchName (int) const { return {}; }

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void (ColorPicker*)> onSwatchPicked;

    class ColorPreviewComp;
    class ColorSpaceView;
    class HuePickerComp;
    class SwatchComponent;

    /** Parts, null until first shown. */
    ColourComponentSlider* getSlider (int index) const { return sliders[(size_t) index].get(); }
    ColorSpaceView* getColourSpace() const { return colourSpace.get(); }
    HuePickerComp* getHueSelector() const { return hueSelector.get(); }
    ColorPreviewComp* getPreview() const { return previewComponent.get(); }
    juce::TextButton& getCustomColourButton() { return customColourButton; }

    float getHue() const noexcept { return hue; }
    float getSaturation() const noexcept { return saturation; }
    float getBrightness() const noexcept { return brightness; }

private:
    friend class ColorPreviewComp;
    friend class ColorSpaceView;
    friend class HuePickerComp;
    friend class SwatchComponent;

    void setColourFromSliders();
    void setColourFromHsb();
    void updateHsb();
    void update (juce::NotificationType);
    juce::Colour opaqueUnlessAlpha (juce::Colour c) const;

    juce::Colour colour { juce::Colours::white };
    float hue = 0.0f, saturation = 0.0f, brightness = 1.0f;
    int flags = 0;
    int edgeGap = 4;
    int spaceGap = 7;
    std::unique_ptr<ColourComponentSlider> sliders[4];
    std::unique_ptr<ColorSpaceView> colourSpace;
    std::unique_ptr<HuePickerComp> hueSelector;
    std::unique_ptr<ColorPreviewComp> previewComponent;
    juce::OwnedArray<SwatchComponent> swatchComponents;
    juce::TextButton customColourButton { "Custom Color..." };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorPicker)
};

/** The strip at the top: a checkerboard in the colour with its hex text. */
class ColorPicker::ColorPreviewComp final : public juce::Component
{
public:
    ColorPreviewComp (ColorPicker& owner, bool editable);
    void updateColour();
    void paint (juce::Graphics&) override;
    void resized() override;

    ColorPicker& owner;
    juce::Colour currentColour { 0 };
    juce::Font labelFont { 14.0f, juce::Font::bold };
    int labelWidth = 0;
    juce::Label colourLabel;
};

/** The saturation (x) and brightness (y) square of the current hue. */
class ColorPicker::ColorSpaceView final : public juce::Component
{
public:
    ColorSpaceView (ColorPicker& owner, int edge);
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void resized() override;
    void updateIfNeeded();
    void placeMarker();

    /** How often the square's image was made (it is remade only for a new hue or size). */
    int imagesMade = 0;
    juce::Component& getMarker() { return marker; }

private:
    struct Marker final : juce::Component
    {
        void paint (juce::Graphics&) override;
    };

    ColorPicker& owner;
    const int edge;
    float lastHue = -1.0f;
    juce::Image cachedImage;
    Marker marker;
};

/** The vertical hue strip. */
class ColorPicker::HuePickerComp final : public juce::Component
{
public:
    HuePickerComp (ColorPicker& owner, int edge);
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void resized() override;
    juce::Component& getMarker() { return marker; }

private:
    struct Marker final : juce::Component
    {
        void paint (juce::Graphics&) override;
    };

    ColorPicker& owner;
    const int edge;
    Marker marker;
};

/** One swatch button of the grid. */
class ColorPicker::SwatchComponent final : public juce::Button
{
public:
    SwatchComponent (ColorPicker& owner, int index);
    void paintButton (juce::Graphics&, bool, bool) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

private:
    void makeCurrent();
    ColorPicker& owner;
    const int index;
};

/** A checkerboard of square cells in (light grey over colour) and (white over colour). */
void fillCheckerboard (juce::Graphics& g, juce::Rectangle<float> area, float cell, juce::Colour colour);
