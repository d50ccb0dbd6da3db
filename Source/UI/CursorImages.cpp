#include "UI/CursorImages.h"

namespace CursorImages
{
namespace
{
juce::Image blank()
{
    return juce::Image (juce::Image::ARGB, size, size, true);
}
} // namespace

juce::Image pencil()
{
    auto image = blank();
    juce::Graphics g (image);

    // The pencil lies along the diagonal from its tip (lower left) to its end (upper right).
    const auto tip = pencilHotSpot.toFloat();
    const juce::Point<float> end (27.0f, 4.0f);
    const auto axis = (end - tip) / tip.getDistanceFrom (end);
    const juce::Point<float> across (-axis.y, axis.x);
    const float halfWidth = 3.5f;
    const auto at = [&] (float along, float side) { return tip + axis * along + across * side; };

    juce::Path body;
    body.startNewSubPath (tip);
    body.lineTo (at (7.0f, halfWidth));
    body.lineTo (at (27.0f, halfWidth));
    body.lineTo (at (30.0f, 0.0f));
    body.lineTo (at (27.0f, -halfWidth));
    body.lineTo (at (7.0f, -halfWidth));
    body.closeSubPath();
    g.setColour (juce::Colours::white);
    g.fillPath (body);

    juce::Path lead;
    lead.startNewSubPath (tip);
    lead.lineTo (at (3.0f, 1.5f));
    lead.lineTo (at (3.0f, -1.5f));
    lead.closeSubPath();
    g.setColour (juce::Colours::black);
    g.fillPath (lead);
    g.strokePath (body, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved));
    g.drawLine ({ at (7.0f, halfWidth), at (7.0f, -halfWidth) }, 1.0f);
    g.drawLine ({ at (23.0f, halfWidth), at (23.0f, -halfWidth) }, 1.0f);
    return image;
}

juce::Image zoom()
{
    auto image = blank();
    juce::Graphics g (image);

    const auto c = zoomHotSpot.toFloat();
    const float radius = 8.0f;
    g.setColour (juce::Colours::black);
    g.drawLine (c.x + 6.0f, c.y + 6.0f, 29.0f, 29.0f, 4.5f);
    g.setColour (juce::Colours::white);
    g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (c));
    g.setColour (juce::Colours::black);
    g.drawEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (c), 2.0f);
    g.fillRect (juce::Rectangle<float> (9.0f, 1.6f).withCentre (c));
    g.fillRect (juce::Rectangle<float> (1.6f, 9.0f).withCentre (c));
    return image;
}

juce::MouseCursor pencilCursor()
{
    return juce::MouseCursor (pencil(), pencilHotSpot.x, pencilHotSpot.y);
}

juce::MouseCursor zoomCursor()
{
    return juce::MouseCursor (zoom(), zoomHotSpot.x, zoomHotSpot.y);
}
} // namespace CursorImages
