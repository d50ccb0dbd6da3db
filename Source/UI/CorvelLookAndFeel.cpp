#include "UI/CorvelLookAndFeel.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

namespace
{
// Index i holds the colour of id firstPaletteColourId + i.
constexpr juce::uint32 paletteArgb[CorvelLookAndFeel::paletteSize] = {
    0xff191b1d, 0xff232629, 0xff292d30, 0xffe7e9e8, 0xffceaf5a, 0xff191b1d, 0xff303438,
    0xffe7e9e8, 0xffa2aaa9, 0xffceaf5a, 0xff232629, 0xffd5dad8, 0xff292d30, 0xffe7e9e8,
    0xff303438, 0xffe7e9e8, 0xff191b1d, 0xffceaf5a, 0xffceaf5a, 0xff191b1d, 0xffceaf5a,
    0xff232629, 0xffa2aaa9, 0xff42484c, 0xffceaf5a, 0xff879296
};

constexpr float highlightAlpha = 0.75f;
constexpr float selectionAlpha = 0.3f;
} // namespace

CorvelLookAndFeel::CorvelLookAndFeel()
{
    applyColourScheme();
}

CorvelLookAndFeel::~CorvelLookAndFeel() = default;

void CorvelLookAndFeel::setPaletteColours()
{
    for (int i = 0; i < paletteSize; ++i)
        setColour (firstPaletteColourId + i, juce::Colour (paletteArgb[i]));
}

void CorvelLookAndFeel::applyColourScheme()
{
    using namespace juce;
    setPaletteColours();

    auto p = [this] (int id) { return findColour (id); };

    setColour (MidiKeyboardComponent::mouseOverKeyOverlayColourId, Colour (0xffd097f7));
    setColour (MidiKeyboardComponent::keyDownOverlayColourId, Colour (0xffbd73ef));

    setColour (loopRangeColourId, p (spareAccentColourId));
    setColour (loopMarkerColourId, Colour (0xffffd700));
    setColour (loopShadeColourId, Colours::black.brighter (0.4f).withAlpha (0.4f));

    const auto transparent = Colour (0x00000000);
    const auto accent = p (accentColourId);
    const auto accentHighlight = accent.withAlpha (highlightAlpha);

    setColour (SidePanel::backgroundColour, p (controlBackgroundColourId));
    setColour (SidePanel::titleTextColour, p (primaryTextColourId));
    setColour (SidePanel::shadowBaseColour, transparent);
    setColour (SidePanel::dismissButtonNormalColour, p (primaryTextColourId).darker (0.2f));
    setColour (SidePanel::dismissButtonOverColour, p (primaryTextColourId).darker (0.4f));
    setColour (SidePanel::dismissButtonDownColour, p (primaryTextColourId).darker (0.6f));

    setColour (ResizableWindow::backgroundColourId, p (windowBackgroundColourId));
    setColour (DocumentWindow::textColourId, p (primaryTextColourId));

    setColour (Label::textColourId, p (primaryTextColourId));
    setColour (Label::textWhenEditingColourId, p (primaryTextColourId));
    setColour (HyperlinkButton::textColourId, accent);

    setColour (TextEditor::backgroundColourId, p (fieldBackgroundColourId));
    setColour (TextEditor::textColourId, p (fieldTextColourId));
    setColour (TextEditor::outlineColourId, transparent);
    setColour (TextEditor::focusedOutlineColourId, p (focusOutlineColourId));
    setColour (TextEditor::highlightColourId, accentHighlight);
    setColour (TextEditor::highlightedTextColourId, p (textOnAccentColourId));
    setColour (CaretComponent::caretColourId, accent);

    setColour (TextButton::buttonColourId, p (fieldBackgroundColourId));
    setColour (TextButton::buttonOnColourId, accent);
    setColour (TextButton::textColourOnId, p (textOnAccentColourId));
    setColour (TextButton::textColourOffId, p (primaryTextColourId));

    setColour (ToggleButton::textColourId, findColour (Label::textColourId));
    setColour (ToggleButton::tickDisabledColourId, Colour::greyLevel (0.5f));
    setColour (ToggleButton::tickColourId, accent);

    setColour (ComboBox::backgroundColourId, p (fieldBackgroundColourId));
    setColour (ComboBox::textColourId, p (iconColourId));
    setColour (ComboBox::outlineColourId, transparent);
    setColour (ComboBox::focusedOutlineColourId, p (focusOutlineColourId));
    setColour (ComboBox::buttonColourId, accent);
    setColour (ComboBox::arrowColourId, p (primaryTextColourId));

    const auto sliderThumb = accent.brighter (0.2f);
    const auto sliderTrack = accent.darker (0.5f);
    const auto sunkenBackground = p (panelBackgroundColourId).darker (0.4f);
    setColour (Slider::backgroundColourId, sunkenBackground);
    setColour (Slider::thumbColourId, sliderThumb);
    setColour (Slider::trackColourId, sliderTrack);
    setColour (Slider::rotarySliderFillColourId, accent);
    setColour (Slider::rotarySliderOutlineColourId, p (outlineColourId));
    setColour (Slider::textBoxTextColourId, p (fieldTextColourId));
    setColour (Slider::textBoxHighlightColourId, accentHighlight);
    setColour (Slider::textBoxBackgroundColourId, p (fieldBackgroundColourId));
    setColour (Slider::textBoxOutlineColourId, transparent);

    setColour (PopupMenu::backgroundColourId, p (menuBackgroundColourId));
    setColour (PopupMenu::textColourId, p (menuTextColourId));
    setColour (PopupMenu::headerTextColourId, p (menuTextColourId));
    setColour (PopupMenu::highlightedBackgroundColourId, accentHighlight);
    setColour (PopupMenu::highlightedTextColourId, p (textOnAccentColourId));

    setColour (GroupComponent::outlineColourId, p (focusOutlineColourId));
    setColour (GroupComponent::textColourId, p (focusOutlineColourId));

    setColour (TooltipWindow::backgroundColourId, Colour (0xffffffff));
    setColour (TooltipWindow::textColourId, Colour (0xff24282a));
    setColour (TooltipWindow::outlineColourId, p (outlineColourId));

    setColour (BubbleComponent::backgroundColourId, p (bubbleBackgroundColourId));
    setColour (BubbleComponent::outlineColourId, p (outlineColourId));

    setColour (PropertyComponent::backgroundColourId, p (panelBackgroundColourId));
    setColour (PropertyComponent::labelTextColourId, p (fieldTextColourId));
    setColour (TextPropertyComponent::backgroundColourId, p (panelBackgroundColourId));
    setColour (TextPropertyComponent::textColourId, p (fieldTextColourId));
    setColour (TextPropertyComponent::outlineColourId, transparent);
    setColour (BooleanPropertyComponent::backgroundColourId, p (panelBackgroundColourId));
    setColour (BooleanPropertyComponent::outlineColourId, transparent);

    setColour (TreeView::backgroundColourId, p (fieldBackgroundColourId));
    setColour (TreeView::linesColourId, p (textOnAccentColourId));
    setColour (TreeView::dragAndDropIndicatorColourId, accent);
    setColour (TreeView::selectedItemBackgroundColourId, accent.withAlpha (selectionAlpha));
    setColour (TreeView::oddItemsColourId, p (fieldBackgroundColourId));
    setColour (TreeView::evenItemsColourId, p (fieldBackgroundColourId));

    setColour (ListBox::backgroundColourId, p (fieldBackgroundColourId));
    setColour (ListBox::textColourId, p (fieldTextColourId));
    setColour (ListBox::outlineColourId, transparent);

    setColour (ScrollBar::backgroundColourId, sunkenBackground);
    setColour (ScrollBar::thumbColourId, sliderThumb.darker (0.7f));
    setColour (ScrollBar::trackColourId, sliderTrack);

    setColour (TabbedComponent::backgroundColourId, p (panelBackgroundColourId));
    setColour (TabbedComponent::outlineColourId, transparent);

    setColour (DirectoryContentsDisplayComponent::textColourId, p (fieldTextColourId));
    setColour (DirectoryContentsDisplayComponent::highlightColourId, accentHighlight);
    setColour (DirectoryContentsDisplayComponent::highlightedTextColourId, p (textOnAccentColourId));

    setColour (ProgressBar::backgroundColourId, p (panelBackgroundColourId));
    setColour (ProgressBar::foregroundColourId, accent);

    setColour (KeyMappingEditorComponent::backgroundColourId, p (fieldBackgroundColourId));
    setColour (KeyMappingEditorComponent::textColourId, p (fieldTextColourId));

    setColour (AlertWindow::backgroundColourId, p (panelBackgroundColourId));
    setColour (AlertWindow::textColourId, p (fieldTextColourId));
    setColour (AlertWindow::outlineColourId, p (outlineColourId));

    setColour (FileBrowserComponent::currentPathBoxBackgroundColourId, findColour (TextEditor::backgroundColourId));
    setColour (FileBrowserComponent::filenameBoxBackgroundColourId, findColour (TextEditor::backgroundColourId));
    setColour (FileBrowserComponent::currentPathBoxTextColourId, findColour (TextEditor::textColourId));
    setColour (FileBrowserComponent::filenameBoxTextColourId, findColour (TextEditor::textColourId));
    setColour (FileBrowserComponent::currentPathBoxArrowColourId, accent);

    setColour (LassoComponent<int>::lassoFillColourId, accent.withAlpha (selectionAlpha));
}
