#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class NoteLayer;

/** A mouse tool of the note layer. Tools hold no state: the layer keeps the gesture. */
class IMouseTool
{
public:
    virtual ~IMouseTool() = default;
    virtual int getId() const = 0;
    virtual bool mouseMove (NoteLayer& layer, const juce::MouseEvent& e) const = 0;
    virtual bool mouseDown (NoteLayer& layer, const juce::MouseEvent& e) const = 0;
    virtual bool mouseDrag (NoteLayer& layer, const juce::MouseEvent& e) const = 0;
    virtual bool mouseUp (NoteLayer& layer, const juce::MouseEvent& e) const = 0;
    virtual bool keyPressed (NoteLayer& layer, const juce::KeyPress& key) const = 0;
};

/** Select, lasso, move, resize, add and change velocity: the layer's default behaviour. */
class SmartNoteMouseTool final : public IMouseTool
{
public:
    int getId() const override { return 0; }
    bool mouseMove (NoteLayer& layer, const juce::MouseEvent& e) const override;
    bool mouseDown (NoteLayer& layer, const juce::MouseEvent& e) const override;
    bool mouseDrag (NoteLayer& layer, const juce::MouseEvent& e) const override;
    bool mouseUp (NoteLayer& layer, const juce::MouseEvent& e) const override;
    bool keyPressed (NoteLayer& layer, const juce::KeyPress& key) const override;
};

/** A click splits the note under the pointer. */
class SplitNoteMouseTool final : public IMouseTool
{
public:
    int getId() const override { return 1; }
    bool mouseMove (NoteLayer& layer, const juce::MouseEvent& e) const override;
    bool mouseDown (NoteLayer& layer, const juce::MouseEvent& e) const override;
    bool mouseDrag (NoteLayer&, const juce::MouseEvent&) const override { return true; }
    bool mouseUp (NoteLayer&, const juce::MouseEvent&) const override { return true; }
    bool keyPressed (NoteLayer& layer, const juce::KeyPress& key) const override;
};

/** A click deletes the note under the pointer. */
class DeleteNoteMouseTool final : public IMouseTool
{
public:
    int getId() const override { return 2; }
    bool mouseMove (NoteLayer& layer, const juce::MouseEvent& e) const override;
    bool mouseDown (NoteLayer& layer, const juce::MouseEvent& e) const override;
    bool mouseDrag (NoteLayer&, const juce::MouseEvent&) const override { return true; }
    bool mouseUp (NoteLayer&, const juce::MouseEvent&) const override { return true; }
    bool keyPressed (NoteLayer& layer, const juce::KeyPress& key) const override;
};
