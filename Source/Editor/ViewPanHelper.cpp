/*
 * Turns a mouse drag into a shift of the view model's visible time range. A press stores where the
 * range starts, each drag event works out the new range from that stored start, and the release
 * ends both the pan and the counted press. Working from the press rather than from the previous
 * event keeps rounding errors from building up.
 */
#include "Editor/ViewPanHelper.h"

namespace
{
bool startsPan (const juce::ModifierKeys& m)
{
    return (m.isShiftDown() && m.isCtrlDown() && ! m.isAltDown()) || m.isMiddleButtonDown();
}
} // namespace

bool ViewPanHelper::mouseMove (const juce::MouseEvent& e)
{
    const bool pan = startsPan (e.mods);
    owner.setMouseCursor (pan ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
    return pan;
}

void ViewPanHelper::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isAnyMouseButtonDown())
        heldPress.press();

    if (e.mods.isLeftButtonDown() && startsPan (e.mods))
    {
        startAtPress = viewModel.getVisibleStart();
        panning = true;
    }
}

bool ViewPanHelper::mouseDrag (const juce::MouseEvent& e)
{
    if (! panning)
        return false;

    const auto width = owner.getWidth();
    const auto length = viewModel.getVisibleLength();
    const auto moved = e.position.x - std::round (e.mouseDownPosition.x);
    auto start = startAtPress - (width > 0 ? moved * length / width : 0.0);
    auto end = start + juce::jmax (0.0, length);

    // Clamping keeps the length: with a total of 60 s and a 10 s window, 51 to 61 becomes 50 to
    // 60. The start is checked last, so a window longer than the total begins at 0.
    if (end > viewModel.getTotalEnd())
    {
        start -= end - viewModel.getTotalEnd();
        end = viewModel.getTotalEnd();
    }
    if (start < 0.0)
    {
        end -= start;
        start = 0.0;
    }

    if (start != viewModel.getVisibleStart() || end != viewModel.getVisibleEnd())
        viewModel.setVisibleRange (start, end);
    return panning;
}

bool ViewPanHelper::mouseUp (const juce::MouseEvent&)
{
    heldPress.release();

    if (! panning)
        return false;
    owner.setMouseCursor (juce::MouseCursor::NormalCursor);
    panning = false;
    return true;
}
