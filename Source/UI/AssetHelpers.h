#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

/** Helpers for the plug-in's drawables: SVG recolouring and the drop-down chevron. Message thread. */
namespace AssetHelpers
{
/** Calls fn for every drawable of d's tree, children (in child order) before their parent; d last.
    An empty fn throws std::bad_function_call. */
void VisitDrawables (juce::Drawable& d, const std::function<void (juce::Drawable&)>& fn);

/** Gives every plain-colour fill and stroke fill of the paths in d's tree the colour (its alpha included).
    Gradient and image fills and non-path drawables stay as they are; an unchanged path is not repainted. */
void ApplyColour (juce::Drawable& d, juce::Colour colour);

/** Strokes a downward chevron 8 x 4 px centred in area with the context's current colour. */
void DrawDropDownArrow (juce::Graphics& g, juce::Rectangle<float> area);

/** Parses UTF-8 SVG text; nullptr when it is not a drawable. */
std::unique_ptr<juce::Drawable> ParseSvg (const char* svgText);
} // namespace AssetHelpers
