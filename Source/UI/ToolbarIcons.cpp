/*
 * Holds the toolbar artwork as SVG text, renders the logo to PNG bytes, and turns either kind of
 * data into a pair of drawables. SVG text goes through ToolbarIconPair::fromSvg, which measures it
 * and hands it to the parsing constructor; binary data needs that constructor directly, with its
 * size. The logo is cached for the process, while each icon pair owns its own drawables.
 */
#include "UI/ToolbarIcons.h"
#include "UI/AboutWindow.h"

#include <cstring>

namespace ToolbarIcons
{
const char* const website = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<g fill="none" stroke="#ffffff" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">
<circle cx="12" cy="12" r="9"/><ellipse cx="12" cy="12" rx="4" ry="9"/><path d="M3 12H21"/></g></svg>)svg";

// The gear outline is scaled by 0.8 and shifted by 2.4 so that it stays centred: 12 x 0.8 + 2.4 =
// 12. The hub circle lies outside that transform, so its radius stays 3.
const char* const settings = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<g fill="none" stroke="#ffffff" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">
<path transform="translate(2.4 2.4) scale(0.8)" d="M19.78 10.13 L22.41 10.60 L22.41 13.40 L19.78 13.87 L18.82 16.18
L20.35 18.37 L18.37 20.35 L16.18 18.82 L13.87 19.78 L13.40 22.41 L10.60 22.41 L10.13 19.78 L7.82 18.82 L5.63 20.35
L3.65 18.37 L5.18 16.18 L4.22 13.87 L1.59 13.40 L1.59 10.60 L4.22 10.13 L5.18 7.82 L3.65 5.63 L5.63 3.65 L7.82 5.18
L10.13 4.22 L10.60 1.59 L13.40 1.59 L13.87 4.22 L16.18 5.18 L18.37 3.65 L20.35 5.63 L18.82 7.82Z"/>
<circle cx="12" cy="12" r="3"/></g></svg>)svg";

// The dot of the question mark is a line only 0.1 long; the round caps give it its visible size.
const char* const help = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<g fill="none" stroke="#ffffff" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">
<circle cx="12" cy="12" r="9"/><path d="M9.2 9.3a2.9 2.9 0 0 1 5.6 1c0 1.9-2.8 2.6-2.8 4"/><path d="M12 17.2v0.1"/></g></svg>)svg";

const char* const undo = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<g fill="none" stroke="#ffffff" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">
<path d="M9 14L4 9l5-5"/><path d="M4 9h10.5a5.5 5.5 0 0 1 0 11H11"/></g></svg>)svg";

// Mirrors the undo arrow about x = 12, so a change to one shape needs the matching change in the
// other: x = 4 there is x = 20 here.
const char* const redo = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<g fill="none" stroke="#ffffff" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">
<path d="M15 14l5-5-5-5"/><path d="M20 9H9.5a5.5 5.5 0 0 0 0 11H13"/></g></svg>)svg";

// One closed outline: an outer arc of radius 96 and an inner one of radius 64, both around (128,
// 128), make a band 32 wide that ends in the arrowhead.
const char* const loop = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
<path fill-rule="evenodd" d="M189.7 54.5 A96 96 0 1 0 211.1 176.0 L183.4 160.0 A64 64 0 1 1 169.1 79.0
L155.0 95.8 L202.2 98.0 L203.8 37.6 Z"/></svg>)svg";

const char* const reanalyze = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<circle cx="7" cy="18" r="3"/><circle cx="17.5" cy="16" r="3"/>
<path d="M8.6 18V5.5L20.6 3V16H19V6.4L10.2 8.3V18Z"/></svg>)svg";

const char* const smartTool = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<path fill="#ffffff" stroke="#ffffff" stroke-width="1" stroke-linejoin="round"
d="M6 3V19L10.2 14.8L13 21L15.4 19.9L12.6 13.8L18.5 13.5Z"/></svg>)svg";

const char* const splitTool = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<g fill="none" stroke="#ffffff" stroke-width="1.5" stroke-linecap="round">
<circle cx="6" cy="7" r="2.5"/><circle cx="6" cy="17" r="2.5"/><path d="M8.2 8.3L20 17"/><path d="M8.2 15.7L20 7"/></g></svg>)svg";

// The badge circle is filled dark and drawn after the note rectangle, so it covers the corner it
// overlaps. That fill is not white, so colouring that replaces white leaves it alone.
const char* const deleteTool = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<g stroke="#ffffff" stroke-width="1.5" stroke-linecap="round">
<rect x="2" y="7" width="14" height="6" rx="1" fill="none"/><circle cx="17" cy="15.5" r="4.5" fill="#2a2a2a"/>
<path d="M15.4 13.9L18.6 17.1M18.6 13.9L15.4 17.1" fill="none"/></g></svg>)svg";

const char* const legato = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<g stroke="#ffffff" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">
<rect x="2" y="14" width="7" height="4" fill="#ffffff"/><path d="M10 16H14M12.5 14.5L14 16L12.5 17.5" fill="none"/>
<rect x="15" y="6" width="7" height="4" fill="#ffffff"/></g></svg>)svg";

// The measuring line below runs from x = 4 to 20, the same span as the note above it.
const char* const fixedLength = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<g stroke="#ffffff" stroke-width="1.5" stroke-linecap="round">
<rect x="4" y="6" width="16" height="6" fill="#ffffff"/><path d="M4 17H20M4 15V19M20 15V19" fill="none"/></g></svg>)svg";

// Bars stand 4 units apart from x = 3. The last one, at x = 23 with a stroke 2 wide, just reaches
// the view box edge at 24, so a wider stroke would be clipped.
const char* const velocity = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
<g fill="none" stroke="#ffffff" stroke-width="2" stroke-linecap="round">
<path d="M3 20V12M7 20V6M11 20V14M15 20V8M19 20V16M23 20V10"/></g></svg>)svg";

// The static's initialiser runs on the first call only, and later calls return a reference to the
// same block, which stays valid until static destruction.
const juce::MemoryBlock& logoPng()
{
    // Drawn, scaled and encoded once per process (plain bytes: safe to keep until unload).
    static const juce::MemoryBlock png = []
    {
        const auto image = AboutWindow::createLogo().rescaled (logoWidth, logoHeight,
                                                               juce::Graphics::highResamplingQuality);
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }();
    return png;
}
} // namespace ToolbarIcons

// Leaves both drawables null when the data cannot be parsed, so callers must check before drawing.
ToolbarIconPair::ToolbarIconPair (const void* data, size_t size)
    : normal (juce::Drawable::createFromImageData (data, size))
{
    if (normal == nullptr)
        return;
    // The alpha is set on a separate copy because setting it on the normal drawable would fade the
    // off state too.
    toggledOn = normal->createCopy();
    toggledOn->setAlpha (toggledOnAlpha);
}

// The length comes from strlen, so the text must be null-terminated. A null pointer gives an empty
// pair instead of reaching strlen, which must not be given null.
ToolbarIconPair ToolbarIconPair::fromSvg (const char* svgText)
{
    return svgText == nullptr ? ToolbarIconPair() : ToolbarIconPair (svgText, std::strlen (svgText));
}
