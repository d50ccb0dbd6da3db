/*
 * Draws the titled header cells and their chevron button, and runs the header's context menu. A
 * right click on the header lets menuFiller fill a new menu, and the choice later reaches
 * menuResult. The header keeps a plain pointer to its content and reads it on each right click, so
 * the content must outlive the header or at least its mouse input.
 */
#include "Editor/TrackHeader.h"

#include "Editor/ViewColours.h"
#include "UI/CorvelLookAndFeel.h"
#include "UI/PopupMenus.h"
#include "UI/StyleNames.h"

namespace
{
constexpr float chevronThickness = 0.1f;
constexpr int titleInset = 5;
constexpr float headerLineAlpha = 0.65f;
} // namespace

//==============================================================================
ContextMenuButton::ContextMenuButton() : juce::DrawableButton (StyleNames::textButton, juce::DrawableButton::ImageOnButtonBackground)
{
    setEdgeIndent (3);
    setTooltip ("Display the context menu");
    setWantsKeyboardFocus (false);
    setSize (defaultWidth, defaultHeight);
    updateChevron();
}

void ContextMenuButton::lookAndFeelChanged()
{
    juce::DrawableButton::lookAndFeelChanged();
    updateChevron();
}

void ContextMenuButton::updateChevron()
{
    // Two strokes in a unit square meeting at the bottom centre.
    juce::Path outline;
    outline.addLineSegment ({ 0.1f, 0.3f, 0.5f, 0.8f }, chevronThickness);
    outline.addLineSegment ({ 0.9f, 0.3f, 0.5f, 0.8f }, chevronThickness);
    chevron.setPath (outline);
    // The colour is fixed in the drawable when it is set, which is why lookAndFeelChanged builds
    // the chevron again.
    chevron.setFill (corvel::viewcolours::scaleRgb (getLookAndFeel().findColour (juce::TextButton::textColourOffId),
                                                    corvel::viewcolours::edgeShade));
    // DrawableButton keeps its own copy of the image, so a change to chevron shows only after this
    // call.
    setImages (&chevron);
}

//==============================================================================
TrackHeader::TrackHeader (const juce::String& titleText, juce::Component* contentComponent)
    : content (contentComponent)
{
    title.setName (titleText);
    title.setText (titleText, juce::dontSendNotification);
    title.setFont (juce::Font (16.0f, juce::Font::plain).withTypefaceStyle ("Regular"));
    title.setJustificationType (juce::Justification::centredLeft);
    title.setEditable (false);
    // Clicks on the title pass through to the header; otherwise the label would swallow the right
    // click that opens the menu.
    title.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (title);
}

TrackHeader::~TrackHeader() = default;

void TrackHeader::resized()
{
    // The limit keeps the title's width from going negative: a header 3 wide gets an inset of 3
    // and a title of width 0.
    const auto inset = juce::jmin (getWidth(), titleInset);
    title.setBounds (inset, 0, getWidth() - inset, getHeight());

    // A header 100 wide puts the 16 wide button at x = 82, leaving 2 pixels on its right.
    if (contextMenuButton.isVisible())
        contextMenuButton.setTopLeftPosition (getWidth() - contextMenuButton.getWidth() - 2, 1);
}

void TrackHeader::paint (juce::Graphics& g)
{
    const auto top = findColour (CorvelLookAndFeel::controlBackgroundColourId);
    const auto bounds = getLocalBounds().toFloat();
    g.setGradientFill (juce::ColourGradient::vertical (top, bounds.getY(),
                                                       corvel::viewcolours::scaleRgb (top, corvel::viewcolours::gradientFootShade),
                                                       bounds.getBottom()));
    g.fillRect (bounds);

    g.setColour (findColour (CorvelLookAndFeel::outlineColourId).withAlpha (headerLineAlpha));
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
    g.fillRect (getWidth() - 1, 0, 1, getHeight());
}

void TrackHeader::mouseDown (const juce::MouseEvent& e)
{
    // This tests the right button itself, so a Ctrl-click on macOS does not open the menu.
    if (! isEnabled() || ! e.mods.isRightButtonDown() || content == nullptr || ! content->isEnabled() || ! menuFiller)
        return;

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menuFiller (menu);
    PopupMenus::showReturningFocus (*this, menu, juce::PopupMenu::Options().withMousePosition(),
                                    [safeThis = juce::Component::SafePointer<TrackHeader> (this)] (int result)
                                    {
                                        // The answer can arrive after the header has been deleted,
                                        // hence the SafePointer. menuResult is checked at this
                                        // point because it may have been changed while the menu
                                        // was open.
                                        if (safeThis != nullptr && safeThis->menuResult)
                                            safeThis->menuResult (result);
                                    });
}
