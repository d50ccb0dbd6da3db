#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/**
    The zoom part of a view's scroll bar: a zoom slider (0..1) and, on the vertical bar, a fit button.
    The owner sets the slider without notification, binds the fit button to a command and hears slider
    moves through onZoom. Message thread only.
*/
class ViewScrollbarWithZoom : public juce::Component
{
public:
    explicit ViewScrollbarWithZoom (bool isVertical);
    ~ViewScrollbarWithZoom() override;

    /** Sets the zoom slider without telling onZoom. */
    void setZoomValue (double zoom);
    double getZoomValue() const { return zoomSlider.getValue(); }

    /** Makes the fit button (vertical bar only) invoke a command of the manager. */
    void bindFitButton (juce::ApplicationCommandManager& manager, juce::CommandID command);

    /** Called when the user moves the zoom slider. */
    std::function<void()> onZoom;

    juce::Slider& getZoomSlider() noexcept { return zoomSlider; }
    juce::Button* getFitButton() noexcept { return fitButton.get(); }

    void resized() override;

private:
    bool vertical;
    juce::Slider zoomSlider;
    std::unique_ptr<juce::TextButton> fitButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ViewScrollbarWithZoom)
};
