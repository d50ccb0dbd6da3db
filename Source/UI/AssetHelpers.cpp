/*
 * Walks, recolours and parses JUCE drawables and strokes the drop-down chevron; ApplyColour() does
 * its work through VisitDrawables().
 */
#include "UI/AssetHelpers.h"

#include <cstring>

namespace AssetHelpers
{
void VisitDrawables (juce::Drawable& d, const std::function<void (juce::Drawable&)>& fn)
{
    // fn runs while the parent's child list is being walked, so it must not add, remove or reorder
    // drawables in the tree.
    if (auto* composite = dynamic_cast<juce::DrawableComposite*> (&d))
        for (auto* child : composite->getChildren())
            if (auto* drawable = dynamic_cast<juce::Drawable*> (child))
                VisitDrawables (*drawable, fn);

    fn (d);
}

void ApplyColour (juce::Drawable& d, juce::Colour colour)
{
    VisitDrawables (d, [colour] (juce::Drawable& visited)
    {
        auto* path = dynamic_cast<juce::DrawablePath*> (&visited);
        if (path == nullptr)
            return;

        // setFill and setStrokeFill repaint only when the fill differs.
        if (path->getFill().isColour() && path->getFill().colour != colour)
            path->setFill (colour);
        if (path->getStrokeFill().isColour() && path->getStrokeFill().colour != colour)
            path->setStrokeFill (colour);
    });
}

void DrawDropDownArrow (juce::Graphics& g, juce::Rectangle<float> area)
{
    // With nothing to be seen, building and stroking the path would be wasted.
    if (g.isClipEmpty())
        return;

    constexpr float halfWidth = 4.0f, halfHeight = 2.0f, thickness = 1.5f;
    const auto c = area.getCentre();
    juce::Path chevron;
    // An area centred on (10, 10) gives the points (6, 8), (10, 12) and (14, 8).
    chevron.startNewSubPath (c.x - halfWidth, c.y - halfHeight);
    chevron.lineTo (c.x, c.y + halfHeight);
    chevron.lineTo (c.x + halfWidth, c.y - halfHeight);
    g.strokePath (chevron, juce::PathStrokeType (thickness, juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::rounded));
}

std::unique_ptr<juce::Drawable> ParseSvg (const char* svgText)
{
    // strlen() is undefined for null; other text must be zero-terminated.
    if (svgText == nullptr)
        return nullptr;
    return juce::Drawable::createFromImageData (svgText, std::strlen (svgText));
}
} // namespace AssetHelpers
