#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace uitest
{
/** A mouse event on a component at a position, with the press at `down`. */
inline juce::MouseEvent mouseEventAt (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods,
                                      juce::Point<float> down)
{
    return { juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
             juce::Time::getCurrentTime(), down, juce::Time::getCurrentTime(), 1, false };
}

/** A left-button drag on a component from one point to another through their middle, with Shift held (no snap);
    unless released, the button stays down at `to` (a drag still running). */
inline void dragWithoutSnap (juce::Component& c, juce::Point<float> from, juce::Point<float> to, bool released = true)
{
    const auto noSnap = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    const auto event = [&] (juce::Point<float> at) { return mouseEventAt (c, at, noSnap, from); };
    c.mouseDown (event (from));
    c.mouseDrag (event ((from + to) / 2.0f));
    c.mouseDrag (event (to));
    if (released)
        c.mouseUp (event (to));
}

/** Writes a picture to look at (replacing the file). */
inline void savePng (const juce::Image& image, const juce::String& path)
{
    juce::File file (path);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace uitest
