#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The container of a workspace's waveform rows, stacked 80 pixels high; says what to do while it has none.
    Wheel and magnify gestures go to the note editor while it is enabled. Message thread only. */
class WaveformsView : public juce::Component
{
public:
    static constexpr int rowHeight = 80;

    explicit WaveformsView (const juce::String& textWhileEmpty) : emptyText (textWhileEmpty) {}

    /** Stacks the components from top down, each width wide and at most rowHeight high, in the available
        height; sizes never fall below zero. */
    static void stack (const std::vector<juce::Component*>& components, int x, int top, int width, int available,
                       int rowHeight);

    const juce::String& getEmptyText() const noexcept { return emptyText; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** Rows added or removed are stacked again at once. */
    void childrenChanged() override { resized(); }
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseMagnify (const juce::MouseEvent& e, float scale) override;

    /** Gets the wheel and magnify gestures while it is enabled (the note editor). */
    juce::Component* wheelTarget = nullptr;

private:
    juce::String emptyText;
};
