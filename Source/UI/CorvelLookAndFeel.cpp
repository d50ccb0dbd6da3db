/*
 * Fills the look and feel with its colours and supplies its typefaces and alert icons.
 * Construction registers the palette, computes the component colours from it, then takes two
 * embedded faces from a holder that live instances share and count under a mutex. Later font
 * lookups are answered from the references kept in the object, and the destructor gives these up
 * before lowering the count. Derived colours are stored as copies, so they follow the palette only
 * when the whole scheme is applied again.
 */
#include "UI/CorvelLookAndFeel.h"

#include "UI/AssetHelpers.h"
#include "Core/PaletteColours.h"
#include <CorvelFontData.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <mutex>

namespace
{
// setPaletteColours walks the ids and the argb table with one index, so a longer palette on this
// side would read past the table. The check covers start and count only; the order of the entries
// has to be kept in step by hand.
static_assert (CorvelLookAndFeel::firstPaletteColourId == corvel::palette::firstColourId
               && CorvelLookAndFeel::paletteSize == corvel::palette::size);

// Accent opacity behind highlighted text and rows; 0.75 gives an alpha byte of 191, so a quarter
// of the background still shows through.
constexpr float highlightAlpha = 0.75f;
// Used for the selected tree row and the lasso fill, where 70 per cent of what lies beneath stays
// visible.
constexpr float selectionAlpha = 0.3f;

// Alert icons on a 24 x 24 view box; no fill colours of their own (black until recoloured).
constexpr const char* warningIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 24 24">)"
    R"(<path fill-rule="evenodd" d="M12 2.2 L23 21.2 H1 Z M12 5.8 L4.1 19.4 H19.9 Z )"
    R"(M10.9 8.8 H13.1 L12.6 14.8 H11.4 Z M10.9 16 H13.1 V18.2 H10.9 Z"/></svg>)";

// The circles of radius 10.5 and 8.5 in the first path leave a ring 2 units wide under the
// even-odd rule. The second path and the rect draw the mark inside it.
constexpr const char* questionIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 24 24">)"
    R"(<path fill-rule="evenodd" d="M12 1.5 A10.5 10.5 0 1 0 12 22.5 A10.5 10.5 0 1 0 12 1.5 Z )"
    R"(M12 3.5 A8.5 8.5 0 1 1 12 20.5 A8.5 8.5 0 1 1 12 3.5 Z"/>)"
    R"(<path d="M8.5 9.5 A3.5 3.5 0 1 1 12 13 L12 11 A1.5 1.5 0 1 0 10.5 9.5 Z M11 12 H13 V15 H11 Z"/>)"
    R"(<rect x="11" y="16.5" width="2" height="2"/></svg>)";

/** The embedded faces, parsed once and shared by every look and feel alive; the last one to go drops them, so
    that none is left for static destruction at unload. */
struct SharedTypefaces
{
    // Guards the count and both pointers together; otherwise one instance could copy a face while
    // another clears it.
    std::mutex lock;
    // Live instances that have run loadTypefaces: the step from 0 to 1 loads the faces, the step
    // from 1 to 0 releases them.
    int users = 0;
    juce::Typeface::Ptr medium, condensed;
};

// The local static is built on the first call, which C++ makes thread safe, so the mutex is needed
// only for the contents.
SharedTypefaces& sharedTypefaces()
{
    static SharedTypefaces shared;
    return shared;
}
} // namespace

// The LookAndFeel_V4 constructor has already registered JUCE's own scheme, so the colours set here
// replace those entries.
CorvelLookAndFeel::CorvelLookAndFeel()
{
    applyColourScheme();
    loadTypefaces();
}

CorvelLookAndFeel::~CorvelLookAndFeel()
{
    // The references held here go first, so that when the count reaches zero the shared holder is
    // not kept company by this object's members. Any other holder still keeps its face alive
    // through the reference count.
    defaultTypeface = nullptr;
    mediumTypeface = nullptr;
    condensedTypeface = nullptr;

    auto& shared = sharedTypefaces();
    const std::lock_guard<std::mutex> hold (shared.lock);
    if (--shared.users == 0)
        shared.medium = shared.condensed = nullptr;
}

// Call it once per instance: each call raises the user count, while the destructor lowers it by
// only one, so a second call would keep the faces loaded for good.
void CorvelLookAndFeel::loadTypefaces()
{
    auto& shared = sharedTypefaces();
    {
        const std::lock_guard<std::mutex> hold (shared.lock);
        // The post-increment tests the old count: the first instance sees 0 and parses the fonts,
        // a second sees 1 and goes straight to copying the pointers.
        if (shared.users++ == 0)
        {
            shared.medium = juce::Typeface::createSystemTypefaceFor (CorvelFontData::RobotoMedium_ttf,
                                                                     (size_t) CorvelFontData::RobotoMedium_ttfSize);
            shared.condensed = juce::Typeface::createSystemTypefaceFor (
                CorvelFontData::RobotoCondensedRegular_ttf, (size_t) CorvelFontData::RobotoCondensedRegular_ttfSize);
        }
        // Copied while the lock is still held, so a destructor on another thread cannot clear the
        // holder between the count and the copy.
        mediumTypeface = shared.medium;
        condensedTypeface = shared.condensed;
    }
    defaultTypeface = mediumTypeface;
    // Makes JUCE's default sans-serif font resolve to the medium face too, so text that names no
    // family matches text that asks for "Arial".
    setDefaultSansSerifTypeface (mediumTypeface);
}

// Only the family name is compared, so "Arial" in any style, bold included, gets the medium face.
// If that face could not be created, the pointer is null and JUCE's lookup answers instead.
juce::Typeface::Ptr CorvelLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    if (font.getTypefaceName() == arialFamily && mediumTypeface != nullptr)
        return mediumTypeface;
    return LookAndFeel_V4::getTypefaceForFont (font);
}

// Parses the SVG anew on each call and passes ownership to the caller, who may therefore recolour
// the result without affecting other icons.
std::unique_ptr<juce::Drawable> CorvelLookAndFeel::createAlertIcon (juce::AlertWindow::AlertIconType type)
{
    switch (type)
    {
        case juce::AlertWindow::WarningIcon:  return AssetHelpers::ParseSvg (warningIconSvg);
        case juce::AlertWindow::QuestionIcon:
        case juce::AlertWindow::InfoIcon:     return AssetHelpers::ParseSvg (questionIconSvg);
        case juce::AlertWindow::NoIcon:
        default:                              return nullptr;
    }
}

// The table's order must match ColourIds: index 4 sets 0x2340004, accentColourId, and the last
// index, 25, sets 0x2340019, barLineColourId.
void CorvelLookAndFeel::setPaletteColours()
{
    for (int i = 0; i < paletteSize; ++i)
        setColour (firstPaletteColourId + i, juce::Colour (corvel::palette::argb[i]));
}

void CorvelLookAndFeel::applyColourScheme()
{
    using namespace juce;
    // Looking up an unregistered id asserts in debug builds and yields black, so every lookup
    // below depends on this call. It also resets any palette id changed since the last run.
    setPaletteColours();

    auto p = [this] (int id) { return findColour (id); };

    // The two keyboard overlays are fixed values, so editing the palette does not change them.
    setColour (MidiKeyboardComponent::mouseOverKeyOverlayColourId, Colour (0xffd097f7));
    setColour (MidiKeyboardComponent::keyDownOverlayColourId, Colour (0xffbd73ef));

    setColour (loopRangeColourId, p (spareAccentColourId));
    setColour (loopMarkerColourId, Colour (0xffffd700));
    // Brightening black by 0.4 gives a grey of about 72 per channel, laid on at 40 per cent
    // opacity.
    setColour (loopShadeColourId, Colours::black.brighter (0.4f).withAlpha (0.4f));

    // Given to outline and shadow ids below, so that drawing with them leaves no visible mark.
    const auto transparent = Colour (0x00000000);
    const auto accent = p (accentColourId);
    const auto accentHighlight = accent.withAlpha (highlightAlpha);

    setColour (SidePanel::backgroundColour, p (controlBackgroundColourId));
    setColour (SidePanel::titleTextColour, p (primaryTextColourId));
    setColour (SidePanel::shadowBaseColour, transparent);
    // darker divides each channel by 1 plus the amount, so a channel of 240 becomes 200 normally,
    // 171 under the mouse and 150 when pressed.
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

    // drawButtonBackground ignores the colour JUCE passes in and reads palette ids from the
    // button, so changing this id or buttonOnColourId does not alter its fill.
    setColour (TextButton::buttonColourId, p (fieldBackgroundColourId));
    setColour (TextButton::buttonOnColourId, accent);
    setColour (TextButton::textColourOnId, p (textOnAccentColourId));
    setColour (TextButton::textColourOffId, p (primaryTextColourId));

    // Reads back the Label colour set above, so it must stay after that line.
    setColour (ToggleButton::textColourId, findColour (Label::textColourId));
    // drawToggleButton outlines its box in this colour in the enabled state as well.
    setColour (ToggleButton::tickDisabledColourId, Colour::greyLevel (0.5f));
    // drawToggleButton takes its tick from accentColourId, so changing this id alone does not
    // recolour that tick.
    setColour (ToggleButton::tickColourId, accent);

    setColour (ComboBox::backgroundColourId, p (fieldBackgroundColourId));
    setColour (ComboBox::textColourId, p (iconColourId));
    setColour (ComboBox::outlineColourId, transparent);
    setColour (ComboBox::focusedOutlineColourId, p (focusOutlineColourId));
    setColour (ComboBox::buttonColourId, accent);
    setColour (ComboBox::arrowColourId, p (primaryTextColourId));

    // These three shades are shared with the scroll bar below. brighter shrinks the distance to
    // 255 by the factor 1.2, so a channel of 135 becomes 155; darker by 0.5 turns 150 into 100.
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

    // Fixed dark text on white, independent of the palette; change the two together to keep the
    // contrast.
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
    // Odd and even rows share the tree's background colour, so no striping appears.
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

    // Copies the TextEditor colours, which must already be registered at this point.
    setColour (FileBrowserComponent::currentPathBoxBackgroundColourId, findColour (TextEditor::backgroundColourId));
    setColour (FileBrowserComponent::filenameBoxBackgroundColourId, findColour (TextEditor::backgroundColourId));
    setColour (FileBrowserComponent::currentPathBoxTextColourId, findColour (TextEditor::textColourId));
    setColour (FileBrowserComponent::filenameBoxTextColourId, findColour (TextEditor::textColourId));
    setColour (FileBrowserComponent::currentPathBoxArrowColourId, accent);

    // The id's value does not depend on the template argument, so this covers lassos over other
    // item types too.
    setColour (LassoComponent<int>::lassoFillColourId, accent.withAlpha (selectionAlpha));
}
