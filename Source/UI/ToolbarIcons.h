#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

/** The toolbar's icon artwork. SVG icons use a 24 x 24 view box (the loop a 256 x 256 canvas) and draw in
    white so that colouring can replace white; the loop and re-analyze icons carry no colour of their own. */
namespace ToolbarIcons
{
extern const char* const website;
extern const char* const settings;
extern const char* const help;
extern const char* const undo;
extern const char* const redo;
extern const char* const loop;
extern const char* const reanalyze;
extern const char* const smartTool;
extern const char* const splitTool;
extern const char* const deleteTool;
extern const char* const legato;
extern const char* const fixedLength;
extern const char* const velocity;

/** The product logo as PNG bytes, 97 x 48 pixels (the About window's artwork scaled down), made on first use. */
const juce::MemoryBlock& logoPng();

constexpr int logoWidth = 97;
constexpr int logoHeight = 48;
} // namespace ToolbarIcons

/** One icon as a normal image and a copy at alpha 0.85 used while the button is on. Either may be null
    when the image data cannot be parsed. */
struct ToolbarIconPair
{
    ToolbarIconPair() = default;
    /** Parses image data (SVG text or PNG bytes). */
    ToolbarIconPair (const void* data, size_t size);
    /** Parses SVG text. */
    static ToolbarIconPair fromSvg (const char* svgText);

    ToolbarIconPair (ToolbarIconPair&&) noexcept = default;
    ToolbarIconPair& operator= (ToolbarIconPair&&) noexcept = default;

    static constexpr float toggledOnAlpha = 0.85f;

    std::unique_ptr<juce::Drawable> normal;
    std::unique_ptr<juce::Drawable> toggledOn;
};
