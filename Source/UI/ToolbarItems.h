#pragma once

#include "UI/SnapGridSelector.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <vector>

/** Toolbar colour helper: red, green and blue scaled to 5/7 and truncated, alpha kept (icons that are off). */
juce::Colour dimToFiveSevenths (juce::Colour c);

/** A text-only toolbar button of a fixed width. */
class TextToolbarButton : public juce::ToolbarButton
{
public:
    TextToolbarButton (int itemId, const juce::String& text, bool clickTogglesState, const juce::String& tooltip,
                       int width, bool useAccentColour);

    bool getToolbarItemSizes (int toolbarThickness, bool isVertical, int& preferred, int& minimum, int& maximum) override;
    void paintButtonArea (juce::Graphics&, int width, int height, bool isMouseOver, bool isMouseDown) override;

    /** The text colour: accent or icon colour, dimmed while a click-toggling button is off. */
    juce::Colour textColour();

    int itemWidth;
    bool useAccentColour;
};

/** The capture toggle: a red dot and "Capture Audio" / "Stop Capture". */
class CaptureAudioToolbarButton final : public TextToolbarButton
{
public:
    CaptureAudioToolbarButton();
    void paintButtonArea (juce::Graphics&, int width, int height, bool isMouseOver, bool isMouseDown) override;

    static constexpr int itemId = 2;
};

/** An icon or short-text button, usually bound to a command. Icons sit in an iconWidth x iconHeight box. */
class ButtonToolbarItemComponent : public juce::ToolbarButton
{
public:
    ButtonToolbarItemComponent (int itemId, const juce::String& text, std::unique_ptr<juce::Drawable> normalImage,
                                std::unique_ptr<juce::Drawable> toggledOnImage, int size);

    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void resized() override;
    void buttonStateChanged() override;
    void enablementChanged() override;
    bool getToolbarItemSizes (int toolbarThickness, bool isVertical, int& preferred, int& minimum, int& maximum) override;
    void paintButton (juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void paintButtonArea (juce::Graphics&, int width, int height, bool isMouseOver, bool isMouseDown) override;

    /** The box the icon or short text is drawn in, within the item. */
    juce::Rectangle<int> getIconBox() const noexcept { return iconBox; }
    juce::Drawable* getNormalImage() const noexcept { return normalImage; }
    juce::Drawable* getToggledOnImage() const noexcept { return toggledOnImage; }

    juce::String shortText;
    bool hasMenuArrow = false;
    juce::Colour iconColour { juce::Colours::white };
    bool darkenNormalImage = false;
    bool recolourIcons = false;
    int iconWidth, iconHeight;

private:
    ButtonToolbarItemComponent (int itemId, const juce::String& text, juce::Drawable* normal, juce::Drawable* toggledOn,
                                std::unique_ptr<juce::Drawable>&& ownedNormal,
                                std::unique_ptr<juce::Drawable>&& ownedToggledOn, int size);
    void fitIcons();

    juce::Drawable* normalImage = nullptr;
    juce::Drawable* toggledOnImage = nullptr;
    juce::Rectangle<int> iconBox;
};

/** A label and a combo box side by side. */
class LabeledComboToolbarItem : public juce::ToolbarItemComponent
{
public:
    LabeledComboToolbarItem (int itemId, const juce::String& labelText, int labelWidth);

    void resized() override;
    bool getToolbarItemSizes (int toolbarThickness, bool isVertical, int& preferred, int& minimum, int& maximum) override;
    void contentAreaChanged (const juce::Rectangle<int>&) override;
    void paintButtonArea (juce::Graphics&, int, int, bool, bool) override {}

    juce::Label label;
    ToolbarComboBox comboBox;
    int labelWidth;
    int minimumSize = 80, preferredSize = 200, maximumSize = 300;
};

/** The "Track:" chooser; the last entry is "<None>". */
class TrackSelectorToolbarItem final : public LabeledComboToolbarItem, private juce::ComboBox::Listener
{
public:
    TrackSelectorToolbarItem();
    ~TrackSelectorToolbarItem() override;

    /** Refills the entries: labels[i] when present, else the key; an empty text skips its id. Selects the
        last entry whose key is currentKey, else "<None>"; notifies nobody. */
    void setTracks (const std::vector<juce::String>& trackKeys, const juce::String& currentKey,
                    const std::vector<juce::String>& labels);

    static constexpr int itemId = 3;
    static constexpr const char* noTrackKey = "<None>";

    std::function<void (const juce::String& trackKey)> onTrackSelected;
    std::vector<juce::String> trackIds;

private:
    void comboBoxChanged (juce::ComboBox*) override;
};

/** The "Snap:" item holding the snap-grid selector. */
class SnapToComboToolbarItem final : public juce::ToolbarItemComponent
{
public:
    explicit SnapToComboToolbarItem (const juce::String& labelText);

    void resized() override;
    bool getToolbarItemSizes (int toolbarThickness, bool isVertical, int& preferred, int& minimum, int& maximum) override;
    void contentAreaChanged (const juce::Rectangle<int>&) override;
    void paintButtonArea (juce::Graphics&, int, int, bool, bool) override {}

    static constexpr int itemId = 7;

    juce::Label label;
    SnapGridSelector selector;
    int minimumSize = 80, preferredSize = 115, maximumSize = 115;
};

/** A thin vertical line, button high. */
class ButtonHeightToolbarSeparator final : public juce::ToolbarItemComponent
{
public:
    ButtonHeightToolbarSeparator();

    bool getToolbarItemSizes (int toolbarThickness, bool isVertical, int& preferred, int& minimum, int& maximum) override;
    void paintButtonArea (juce::Graphics&, int width, int height, bool isMouseOver, bool isMouseDown) override;
    void contentAreaChanged (const juce::Rectangle<int>&) override {}

    static constexpr int itemId = 27;
    static constexpr int width = 12;
};

/** Several buttons in one rounded box; a wide gap puts a divider before its button. */
class ToolbarButtonGroup final : public juce::ToolbarItemComponent
{
public:
    explicit ToolbarButtonGroup (int itemId);

    /** Takes ownership; a null button is ignored. */
    void addButton (juce::ToolbarItemComponent* button, int width, bool wideGap);

    /** The gap in front of button index: 0 for the first, else wide or narrow. */
    int gapBefore (int index) const;

    void paintOverChildren (juce::Graphics&) override;
    /** The content area is the whole item: the box is drawn over all of it. */
    void paintButton (juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void resized() override;
    bool getToolbarItemSizes (int toolbarThickness, bool isVertical, int& preferred, int& minimum, int& maximum) override;
    void paintButtonArea (juce::Graphics&, int width, int height, bool isMouseOver, bool isMouseDown) override;
    void contentAreaChanged (const juce::Rectangle<int>&) override;

    static constexpr int narrowGap = 4;
    static constexpr int wideGap = 14;
    static constexpr int sidePadding = 6;
    static constexpr float boxHeight = 30.0f;

    std::vector<std::unique_ptr<juce::ToolbarItemComponent>> buttons;
    juce::Array<int> widths;
    juce::Array<bool> gapFlags;
};
