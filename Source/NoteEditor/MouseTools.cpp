#include "NoteEditor/MouseTools.h"

#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteLayer.h"

namespace
{
constexpr int iconCursorSize = 24;

const char* const splitCursorSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<path d="M16 2 L19 8 L19 26 L13 26 L13 8 Z" fill="#FFFFFF" stroke="#000000" stroke-width="1" stroke-linejoin="round"/>
<path d="M16 8 L16 24" fill="none" stroke="#000000" stroke-width="0.8"/>
<circle cx="16" cy="16" r="0.8" fill="#000000"/>
</svg>)";

const char* const deleteCursorSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<path d="M2 1L2 15 6 11.5 8.5 17 10.5 16 8 10.5 13 10.5z" fill="#FFFFFF" stroke="#000000" stroke-width="1" stroke-linejoin="round"/>
<circle cx="18" cy="18" r="4" fill="#FFFFFF"/>
<path d="M15.8 18h4.4" fill="none" stroke="#000000" stroke-width="1.5" stroke-linecap="round"/>
</svg>)";

/** An icon drawn centred into a small image as a cursor; the normal cursor when the icon cannot be parsed. */
juce::MouseCursor makeIconCursor (const char* svg, int hotX, int hotY)
{
    auto xml = juce::parseXML (juce::String (svg));
    auto drawable = xml != nullptr ? juce::Drawable::createFromSVG (*xml) : nullptr;
    if (drawable == nullptr)
        return juce::MouseCursor::NormalCursor;
    juce::Image image (juce::Image::ARGB, iconCursorSize, iconCursorSize, true);
    juce::Graphics g (image);
    drawable->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    return { image, hotX, hotY };
}

/** A click of the Split or Delete tool: the note under the pointer alone selected, then the edit, as an undo
    step of its own. */
template <typename Edit>
void clickNote (NoteLayer& layer, const juce::MouseEvent& e, Edit&& edit)
{
    const auto point = e.position.toDouble();
    layer.lastPressPoint = point;
    if (auto* note = layer.hitTest (point))
    {
        layer.getUndoManager().beginNewTransaction();
        layer.selectOnly (note);
        edit (point);
    }
}
} // namespace

bool SmartNoteMouseTool::mouseMove (NoteLayer& layer, const juce::MouseEvent& e) const { return layer.defaultMouseMove (e); }
bool SmartNoteMouseTool::mouseDown (NoteLayer& layer, const juce::MouseEvent& e) const { return layer.defaultMouseDown (e); }
bool SmartNoteMouseTool::mouseDrag (NoteLayer& layer, const juce::MouseEvent& e) const { return layer.defaultMouseDrag (e); }
bool SmartNoteMouseTool::mouseUp (NoteLayer& layer, const juce::MouseEvent& e) const { return layer.defaultMouseUp (e); }
bool SmartNoteMouseTool::keyPressed (NoteLayer& layer, const juce::KeyPress& key) const { return layer.defaultKeyPressed (key); }

//==============================================================================
bool SplitNoteMouseTool::mouseMove (NoteLayer& layer, const juce::MouseEvent&) const
{
    static const juce::MouseCursor cursor = makeIconCursor (splitCursorSvg, 16, 2);
    layer.setEditorCursor (cursor);
    return true;
}

bool SplitNoteMouseTool::mouseDown (NoteLayer& layer, const juce::MouseEvent& e) const
{
    if (e.mods.isRightButtonDown() && ! e.mods.isAltDown() && ! e.mods.isCommandDown())
        return layer.defaultMouseDown (e);
    if (! layer.isEditable() || layer.isDrumMode() || ! e.mods.isLeftButtonDown())
        return false;

    clickNote (layer, e, [&layer] (juce::Point<double> point) { layer.splitNote (point); });
    return true;
}

bool SplitNoteMouseTool::keyPressed (NoteLayer& layer, const juce::KeyPress& key) const { return layer.defaultKeyPressed (key); }

//==============================================================================
bool DeleteNoteMouseTool::mouseMove (NoteLayer& layer, const juce::MouseEvent&) const
{
    static const juce::MouseCursor cursor = makeIconCursor (deleteCursorSvg, 2, 1);
    layer.setEditorCursor (cursor);
    return true;
}

bool DeleteNoteMouseTool::mouseDown (NoteLayer& layer, const juce::MouseEvent& e) const
{
    if (e.mods.isRightButtonDown())
        return layer.defaultMouseDown (e);
    if (! layer.isEditable() || ! e.mods.isLeftButtonDown())
        return false;

    clickNote (layer, e, [&layer] (juce::Point<double>) { layer.deleteNotes (layer.getSelection()); });
    return true;
}

bool DeleteNoteMouseTool::keyPressed (NoteLayer& layer, const juce::KeyPress& key) const { return layer.defaultKeyPressed (key); }
