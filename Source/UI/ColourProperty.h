#pragma once

#include "UI/ColorPicker.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

/** The content of the colour pop-up: the editor's picker, writing every change to the value at once. */
class PopupColorPicker final : public juce::Component, private juce::ChangeListener, private juce::Value::Listener,
                               private juce::ComponentListener
{
public:
    PopupColorPicker (juce::Value& colour, juce::Colour defaultColour, bool canResetToDefault, ColorPicker* picker);
    ~PopupColorPicker() override;

    /** Writes c unless the value already reads as c; the default with a reset button empties the value. */
    void writeColour (juce::Colour c);

    void resized() override;

    /** Hands the picker back before its owner goes; the pop-up then shows nothing. */
    void releasePicker();

    std::function<void()> onDismiss;
    std::function<void()> onPicked;

    juce::TextButton resetButton { "Reset to Default" };

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void valueChanged (juce::Value&) override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    ColorPicker* picker;
    juce::Value colourValue;
    juce::Colour defaultColour;
};

/** The swatch of a colour row; a click opens the picker in a call-out box beside it. */
class ColorEditorComponent final : public juce::Component, private juce::Value::Listener
{
public:
    ColorEditorComponent (const juce::Value& colour, juce::Colour defaultColour, bool canResetToDefault,
                          std::unique_ptr<ColorPicker> picker);
    ~ColorEditorComponent() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    void showPopupIfNotActive();
    void showPopup();
    void hidePopup();

    juce::Colour getShownColour() const noexcept { return lastColour; }
    bool isPopupActive() const noexcept { return popupActive; }
    juce::CallOutBox* getCallOut() const { return callOut.getComponent(); }
    ColorPicker& getPicker() { return *picker; }

    juce::Value colourValue;

private:
    void valueChanged (juce::Value&) override;
    bool enabledWithParent() const;

    juce::Colour lastColour { 0 };
    juce::Colour defaultColour;
    bool canResetToDefault;
    std::unique_ptr<ColorPicker> picker;
    bool popupActive = false;
    juce::Component::SafePointer<juce::CallOutBox> callOut;
    juce::Component::SafePointer<PopupColorPicker> popup;

};

/** A settings row that shows and edits a colour kept as hex text. */
class ColourPropertyComponent final : public juce::PropertyComponent
{
public:
    ColourPropertyComponent (const juce::String& name, const juce::Value& colour, juce::Colour defaultColour,
                             std::unique_ptr<ColorPicker> picker);

    void resized() override;
    void refresh() override {}

    ColorEditorComponent colourEditor;
};
