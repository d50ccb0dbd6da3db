/*
 * Routes the note layer's mouse and key events according to the tool in use. The smart tool hands
 * everything to the layer's default handlers; the split and delete tools act on a left press and
 * leave key presses to those defaults. Their clicks go through clickNote, which sets the selection
 * first because the layer's split and delete work on selected notes.
 */
#include "NoteEditor/MouseTools.h"

#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteLayer.h"

namespace
{
/** A click of the Split or Delete tool: the note under the pointer alone selected, then the edit. It begins no
    undo step: the edit joins the last one, so successive clicks and the edit before them undo together. */
template <typename Edit>
void clickNote (NoteLayer& layer, const juce::MouseEvent& e, Edit&& edit)
{
    const auto point = e.position.toDouble();
    layer.rememberPress (point);
    // A press that hits no note leaves both the selection and the notes as they were.
    if (auto* note = layer.hitTest (point))
    {
        // Must precede the edit: splitNote takes the first selected note, and the delete tool
        // passes the whole selection.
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
    layer.setEditorCursor (layer.getSplitCursor());
    return true;
}

bool SplitNoteMouseTool::mouseDown (NoteLayer& layer, const juce::MouseEvent& e) const
{
    // With Alt or Command held, a right press is not passed on and falls through to the
    // left-button test.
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
    layer.setEditorCursor (layer.getDeleteCursor());
    return true;
}

bool DeleteNoteMouseTool::mouseDown (NoteLayer& layer, const juce::MouseEvent& e) const
{
    if (e.mods.isRightButtonDown())
        return layer.defaultMouseDown (e);
    // Unlike the split tool there is no drum-mode test, so drum notes can be deleted by a click.
    if (! layer.isEditable() || ! e.mods.isLeftButtonDown())
        return false;

    // The selection is read inside the lambda, after clickNote has reduced it to the note that was
    // hit.
    clickNote (layer, e, [&layer] (juce::Point<double>) { layer.deleteNotes (layer.getSelection()); });
    return true;
}

bool DeleteNoteMouseTool::keyPressed (NoteLayer& layer, const juce::KeyPress& key) const { return layer.defaultKeyPressed (key); }
