#include "Editor/ViewScrollbarWithZoom.h"

namespace
{
constexpr int sliderExtent = 80; // pixels along the bar taken by the zoom slider
constexpr int fitButtonExtent = 18;
} // namespace

ViewScrollbarWithZoom::ViewScrollbarWithZoom (bool isVertical)
    : vertical (isVertical),
      zoomSlider (isVertical ? juce::Slider::LinearVertical : juce::Slider::LinearHorizontal, juce::Slider::NoTextBox)
{
    zoomSlider.setRange (0.0, 1.0);
    zoomSlider.setValue (1.0, juce::dontSendNotification);
    zoomSlider.onValueChange = [this]
    {
        if (onZoom)
            onZoom();
    };
    addAndMakeVisible (zoomSlider);

    if (vertical)
    {
        fitButton = std::make_unique<juce::TextButton> ("Fit");
        addAndMakeVisible (*fitButton);
    }
}

ViewScrollbarWithZoom::~ViewScrollbarWithZoom() = default;

void ViewScrollbarWithZoom::setZoomValue (double zoom)
{
    zoomSlider.setValue (zoom, juce::dontSendNotification);
}

void ViewScrollbarWithZoom::bindFitButton (juce::ApplicationCommandManager& manager, juce::CommandID command)
{
    if (fitButton != nullptr)
        fitButton->setCommandToTrigger (&manager, command, true);
}

void ViewScrollbarWithZoom::resized()
{
    auto area = getLocalBounds();
    if (vertical)
    {
        if (fitButton != nullptr)
            fitButton->setBounds (area.removeFromBottom (fitButtonExtent));
        zoomSlider.setBounds (area.removeFromBottom (sliderExtent));
    }
    else
    {
        zoomSlider.setBounds (area.removeFromRight (sliderExtent));
    }
}
