#pragma once

#include "UI/CorvelLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Headless drawing helpers for the UI tests. */
namespace uitest
{
/** Installs a Corvel look and feel as JUCE's default for one test, as the plug-in does. */
struct ScopedDefaultLookAndFeel
{
    ScopedDefaultLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (&laf); }
    ~ScopedDefaultLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    CorvelLookAndFeel laf;
};

/** An ARGB image of the size, cleared to transparent, painted by fn. */
template <typename Fn>
juce::Image render (int width, int height, Fn&& fn)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
    juce::Graphics g (image);
    fn (g);
    return image;
}

/** The component painted at the size (bounds set first). */
inline juce::Image renderComponent (juce::Component& c, int width, int height)
{
    c.setBounds (0, 0, width, height);
    return render (width, height, [&c] (juce::Graphics& g) { c.paintEntireComponent (g, false); });
}

/** What the component paints itself (its look and feel's drawing, without its children) at the size inside a
    margin of blank pixels, so that anything drawn outside its own bounds shows (its bounds in the image: the
    size at (margin, margin)). */
inline juce::Image renderOwnPaintInMargin (juce::Component& c, int width, int height, int margin)
{
    c.setBounds (0, 0, width, height);
    return render (width + 2 * margin, height + 2 * margin, [&c, margin] (juce::Graphics& g)
    {
        g.setOrigin (margin, margin);
        c.paint (g);
        c.paintOverChildren (g);
    });
}

/** True when no pixel outside area has any alpha. */
inline bool blankOutside (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! area.contains (x, y) && image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}

/** Writes the image as PNG into $CORVEL_UI_PNG_DIR when that is set, for looking at by eye. */
inline void maybeWritePng (const juce::Image& image, const juce::String& name)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("CORVEL_UI_PNG_DIR", {});
    if (dir.isEmpty())
        return;
    const auto file = juce::File (dir).getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

/** True when every channel of a and b is within tolerance. */
inline bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

/** True when some pixel of the image is within tolerance of the colour. */
inline bool containsColour (const juce::Image& image, juce::Colour colour, int tolerance)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (near (image.getPixelAt (x, y), colour, tolerance))
                return true;
    return false;
}

/** True when some pixel at least minAlpha opaque has the colour's RGB within tolerance (for thin strokes). */
inline bool containsStroke (const juce::Image& image, juce::Colour colour, int tolerance, int minAlpha)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (p.getAlpha() >= minAlpha && near (p.withAlpha ((juce::uint8) 255), colour.withAlpha ((juce::uint8) 255), tolerance))
                return true;
        }
    return false;
}

/** True when no pixel has any alpha. */
inline bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}

/** True when both images have the same pixels. */
inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

/** A property row with nothing in it, for drawing inside a property component. */
struct PlainPropertyRow : juce::PropertyComponent
{
    explicit PlainPropertyRow (const juce::String& name = "row") : PropertyComponent (name) {}
    void refresh() override {}
};

/** A display is needed for keyboard focus (run under xvfb-run with a window manager, as test.sh does). */
inline bool hasDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

/** Puts window on the desktop for its lifetime, so that its children can take keyboard focus. */
struct ScopedDesktopWindow
{
    explicit ScopedDesktopWindow (juce::Component& w) : window (w)
    {
        window.addToDesktop (0);
        window.setVisible (true);
        window.toFront (true);
    }
    ~ScopedDesktopWindow() { window.removeFromDesktop(); }

    /** Gives target the keyboard focus, pumping messages until it has it; false when it never does. */
    bool focus (juce::Component& target)
    {
        for (int i = 0; i < 50 && ! target.hasKeyboardFocus (false); ++i)
        {
            target.grabKeyboardFocus();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }
        return target.hasKeyboardFocus (false);
    }

    juce::Component& window;
};
} // namespace uitest
