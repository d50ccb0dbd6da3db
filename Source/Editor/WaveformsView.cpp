/*
 * Paints a grey container with a hint text while it has no children, stacks its children as rows
 * from the top, and hands wheel and magnify gestures to another component if one is set and
 * enabled.
 */
#include "Editor/WaveformsView.h"

namespace
{
constexpr float emptyTextHeight = 20.0f;
constexpr juce::uint32 background = 0xff555555;
} // namespace

void WaveformsView::stack (const std::vector<juce::Component*>& components, int x, int top, int width, int available,
                           int height)
{
    int y = top;
    for (auto* c : components)
    {
        // Rows that do not fit are cut, not squeezed: with 100 pixels available and a height of
        // 80, the first gets 80, the second 20 and a third 0.
        const auto h = juce::jmax (0, juce::jmin (available, height));
        c->setBounds (x, y, width, h);
        y += h;
        available -= h;
    }
}

void WaveformsView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (background));
    if (getNumChildComponents() == 0)
    {
        g.setColour (juce::Colours::white);
        g.setFont (emptyTextHeight);
        g.drawFittedText (emptyText, getLocalBounds(), juce::Justification::centred, 1);
    }
}

void WaveformsView::resized()
{
    stack ({ getChildren().begin(), getChildren().end() }, 0, 0, getWidth(), getHeight(), rowHeight);
}

void WaveformsView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The event's position is relative to this component, so it is converted to the target's
    // coordinates before it is passed on.
    if (wheelTarget != nullptr && wheelTarget->isEnabled())
        wheelTarget->mouseWheelMove (e.getEventRelativeTo (wheelTarget), wheel);
    else
        juce::Component::mouseWheelMove (e, wheel);
}

void WaveformsView::mouseMagnify (const juce::MouseEvent& e, float scale)
{
    if (wheelTarget != nullptr && wheelTarget->isEnabled())
        wheelTarget->mouseMagnify (e.getEventRelativeTo (wheelTarget), scale);
    else
        juce::Component::mouseMagnify (e, scale);
}
