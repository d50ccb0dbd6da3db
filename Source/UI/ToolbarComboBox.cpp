/*
 * Opens the combo box's menu itself so that the owner hears when it closes. showPopup ticks the
 * current choice in a copy of the menu and shows it asynchronously; the callback stores a pick
 * before it runs onMenuClosed.
 */
#include "UI/ToolbarComboBox.h"

ToolbarComboBox::ToolbarComboBox()
{
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

void ToolbarComboBox::showPopup()
{
    // The base shows the same menu but says nothing when it closes.
    auto menu = *getRootMenu();
    const auto selectedId = getSelectedId();
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (auto& item = it.getItem(); item.itemID != 0)
            item.isTicked = item.itemID == selectedId;
    if (menu.getNumItems() == 0)
        menu.addItem (1, getTextWhenNoChoicesAvailable(), false, false);

    juce::Label* text = nullptr;
    for (auto* child : getChildren())
        if (auto* textLabel = dynamic_cast<juce::Label*> (child))
            text = textLabel;
    auto& lf = getLookAndFeel();
    menu.setLookAndFeel (&lf);
    const auto options = text != nullptr ? lf.getOptionsForComboBoxPopupMenu (*this, *text)
                                         : juce::PopupMenu::Options().withTargetComponent (this);

    // The box can be deleted while the menu is open, so the callback checks this pointer first.
    juce::Component::SafePointer<ToolbarComboBox> safe (this);
    menu.showMenuAsync (options.withDeletionCheck (*this), [safe] (int result)
    {
        auto* box = safe.getComponent();
        if (box == nullptr)
            return;
        // Resets the base's popup-active state, also when the menu was dismissed with result 0.
        box->hidePopup();
        if (result != 0)
            box->setSelectedId (result);
        if (box->onMenuClosed)
            box->onMenuClosed();
    });
}
