#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The note editor's image cursors, drawn in code (32 x 32 RGBA). Message thread. */
namespace CursorImages
{
/** A pencil whose tip is at pencilHotSpot. */
juce::Image pencil();
/** A magnifying glass: black rim, white lens with a black plus centred on zoomHotSpot, handle to the lower right. */
juce::Image zoom();

constexpr int size = 32;
inline const juce::Point<int> pencilHotSpot { 4, 27 };
inline const juce::Point<int> zoomHotSpot { 12, 12 };

/** The cursors made from the images above with their hot spots. */
juce::MouseCursor pencilCursor();
juce::MouseCursor zoomCursor();
} // namespace CursorImages
