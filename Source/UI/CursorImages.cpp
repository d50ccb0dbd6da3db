/*
 * Paints the note editor's pointers into ARGB images and wraps them as mouse cursors. The pencil
 * and the magnifying glass are drawn as shapes on a transparent square from blank(), each placed
 * by the same hot spot constant that its cursor function passes on, so picture and click point
 * move together. The split and delete cursors go through iconCursor instead, which parses an SVG
 * string and renders it at a smaller size. Nothing is cached: each call draws again.
 */
#include "UI/CursorImages.h"

namespace CursorImages
{
namespace
{
juce::Image blank()
{
    // The last argument clears the pixels, so whatever the caller does not paint stays
    // transparent.
    return juce::Image (juce::Image::ARGB, size, size, true);
}

constexpr int iconCursorSize = 24;

const char* const splitIconSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<path d="M16 2 L19 8 L19 26 L13 26 L13 8 Z" fill="#FFFFFF" stroke="#000000" stroke-width="1" stroke-linejoin="round"/>
<path d="M16 8 L16 24" fill="none" stroke="#000000" stroke-width="0.8"/>
<circle cx="16" cy="16" r="0.8" fill="#000000"/>
</svg>)";

const char* const deleteIconSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<path d="M2 1L2 15 6 11.5 8.5 17 10.5 16 8 10.5 13 10.5z" fill="#FFFFFF" stroke="#000000" stroke-width="1" stroke-linejoin="round"/>
<circle cx="18" cy="18" r="4" fill="#FFFFFF"/>
<path d="M15.8 18h4.4" fill="none" stroke="#000000" stroke-width="1.5" stroke-linecap="round"/>
</svg>)";

/** An icon drawn centred into a small image as a cursor; the normal cursor when the icon cannot be parsed. */
juce::MouseCursor iconCursor (const char* svg, int hotX, int hotY)
{
    auto xml = juce::parseXML (juce::String (svg));
    auto drawable = xml != nullptr ? juce::Drawable::createFromSVG (*xml) : nullptr;
    // One test covers both failures: text that is not XML and XML that gives no drawable.
    if (drawable == nullptr)
        return juce::MouseCursor::NormalCursor;
    juce::Image image (juce::Image::ARGB, iconCursorSize, iconCursorSize, true);
    {
        // The inner scope ends the graphics context before the image goes to the cursor, so that
        // all drawing has reached the pixels.
        juce::Graphics g (image);
        drawable->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }
    return { image, hotX, hotY };
}
} // namespace

juce::Image pencil()
{
    auto image = blank();
    juce::Graphics g (image);

    // The pencil lies along the diagonal from its tip (lower left) to its end (upper right).
    const auto tip = pencilHotSpot.toFloat();
    const juce::Point<float> end (27.0f, 4.0f);
    // Unit vector from tip towards end, about (0.707, -0.707); across is the same turned by a
    // quarter, so at() takes pixels along and beside the pencil. at (30, 0) gives about (25.2,
    // 5.8): end sets only the direction, and the body stops short of it.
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
    // The handle comes first: it starts about 8.5 pixels from the centre, under the rim, which
    // reaches to 9, so the two join without a gap.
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

juce::MouseCursor splitCursor()
{
    return iconCursor (splitIconSvg, 16, 2);
}

juce::MouseCursor deleteCursor()
{
    return iconCursor (deleteIconSvg, 2, 1);
}
} // namespace CursorImages
