#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** A combo box of the toolbar. It never takes the keyboard focus, so the keys bound to the view (the arrows
    scroll and zoom) never change its choice; onMenuClosed runs each time its menu closes, with or without a
    choice, for the owner to give the focus back to the editor. Message thread only. */
class ToolbarComboBox final : public juce::ComboBox
{
public:
    ToolbarComboBox();

    void showPopup() override;

    std::function<void()> onMenuClosed;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToolbarComboBox)
};
