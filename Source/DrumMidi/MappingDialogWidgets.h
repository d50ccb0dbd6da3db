#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace DrumMidi
{
/** A dialog button that draws itself: primary (property "mappingPrimary") in the accent colour, text style
    (component name "Text") with a background only while the mouse is over it, 0.45 alpha when disabled. */
class MappingDialogButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    /** Marks the button primary; owners call it again from their lookAndFeelChanged. */
    void setPrimary();

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    /** The fill a button draws with (before the disabled alpha). */
    juce::Colour fillColour (bool highlighted, bool down);
};

/** A label that draws only its text (up to two lines), at half alpha when disabled. */
class MappingDialogLabel : public juce::Label
{
public:
    MappingDialogLabel() : juce::Label ({}, {}) {}

    /** Sets the text (no notification) and a plain default font of this height; ignores the mouse. */
    void configure (const juce::String& text, float fontHeight);

    void paint (juce::Graphics& g) override;
};

/** A question box that closes when this holder is destroyed or shows the next question. The callback gets the
    clicked button's result and is not called when the box was closed without an answer. */
class ScopedQuestion
{
public:
    ~ScopedQuestion() { close(); }

    void show (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
               const juce::String& firstButton, const juce::String& secondButton, juce::Component* associated,
               std::function<void (int)> callback);

    void close();
    bool isOpen() const { return window != nullptr && window->isCurrentlyModal(); }
    juce::AlertWindow* getWindow() const { return window.get(); }

private:
    std::unique_ptr<juce::AlertWindow> window;
};

/** The accent colour of a component's look and feel. */
juce::Colour accentColour (juce::Component& c);
} // namespace DrumMidi
