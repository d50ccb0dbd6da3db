#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The note editor's image cursors, drawn in code (32 x 32 RGBA) or from small icons; the one source of them.
    Message thread. */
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

/** The Split tool's cursor: a blade drawn from an icon into 24 x 24 pixels, hot spot (16, 2). */
juce::MouseCursor splitCursor();
/** The Delete tool's cursor: an arrow with a minus badge drawn into 24 x 24 pixels, hot spot (2, 1). */
juce::MouseCursor deleteCursor();

/** Each call makes new cursors: keep them in the object that uses them (never in statics, which would
    outlive the windowing system at unload). The icon cursors are the normal cursor when an icon cannot be
    parsed. */
} // namespace CursorImages
