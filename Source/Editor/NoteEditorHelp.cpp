/*
 * Builds two pop-up menus for toolbar buttons: a scrollable help panel and a list of note editing
 * commands. For the panel, makeHelpText supplies the same styled text to HelpPopup::resized, which
 * measures it to size the scrolled content, and to HelpContent::paint, which draws it. The actions
 * menu is filled from a list of ids, whose names and state come through the toolbar's command
 * manager. Both menus are given the toolbar's look and feel before they are shown.
 */
#include "Editor/NoteEditorHelp.h"

#include "Editor/EditorCommands.h"
#include "UI/CorvelLookAndFeel.h"
#include "UI/CorvelToolbarComponent.h"
#include "UI/PopupMenus.h"

namespace noteeditorhelp
{
namespace
{
using LAF = CorvelLookAndFeel;
// The pop-up fills with the colour of text on the accent.
constexpr int panelColourId = LAF::textOnAccentColourId;

// A colour set on the component itself wins, then its look and feel; one set on a parent component
// is not consulted.
juce::Colour colourFor (const juce::Component& c, int colourId)
{
    return c.isColourSpecified (colourId) ? c.findColour (colourId) : c.getLookAndFeel().findColour (colourId);
}

// A channel of 0 becomes 67 and 200 becomes 215, while 255 stays; alpha is kept.
juce::Colour brighterKeyWord (juce::Colour accent)
{
    // Each channel moves towards white: 255 - (255 - c) / 1.35.
    auto channel = [] (juce::uint8 c) { return (juce::uint8) (255 - (int) ((255 - c) / 1.35f)); };
    return juce::Colour (channel (accent.getRed()), channel (accent.getGreen()), channel (accent.getBlue()), accent.getAlpha());
}

class HelpPopup final : public juce::PopupMenu::CustomComponent
{
public:
    // Passing false stops a click on the panel from triggering the menu item and closing the menu,
    // so the link and the scroll bar can be used.
    HelpPopup()
        : juce::PopupMenu::CustomComponent (false),
          link ("Open Corvel Documentation", EditorCommands::documentationUrl())
    {
        link.setTooltip ("Open the Corvel documentation in your web browser");
        link.setJustificationType (juce::Justification::centredLeft);
        addAndMakeVisible (link);
        // The content is a member of this class, so the viewport must not own it; with true it
        // would try to delete it.
        viewport.setViewedComponent (&content, false);
        viewport.setScrollBarsShown (true, false);
        addAndMakeVisible (viewport);
    }

    void getIdealSize (int& w, int& h) override
    {
        w = 400;
        h = 440;
    }

    void paint (juce::Graphics& g) override { g.fillAll (colourFor (*this, panelColourId)); }

    void resized() override
    {
        const int w = getWidth(), h = getHeight();
        const int header = juce::jmin (h, 36);
        link.setBounds (10, 4, juce::jmax (w - 20, 0), juce::jmax (header - 8, 0));
        viewport.setBounds (0, header, w, h - header);
        const int contentWidth = contentWidthFor (viewport.getMaximumVisibleWidth());
        // The viewport needs its bounds first: its visible width sets the width at which the text
        // wraps, and that in turn sets the content height.
        content.setSize (contentWidth, contentHeightFor (makeHelpText (*this), contentWidth));
    }

    struct HelpContent final : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.fillAll (colourFor (*this, panelColourId));
            // The margins, 10 pixels at each side and 8 above and below, must match the 20 and 16
            // in contentHeightFor, or the text could wrap differently from the measured layout and
            // be cut off.
            const int w = juce::jmax (getWidth() - 20, 0);
            juce::TextLayout layout;
            layout.createLayout (makeHelpText (*this), (float) w, 10000000.0f);
            layout.draw (g, juce::Rectangle<float> (10.0f, 8.0f, (float) w, (float) juce::jmax (getHeight() - 16, 0)));
        }
    };

    juce::HyperlinkButton link;
    HelpContent content;
    juce::Viewport viewport;
};
} // namespace

juce::AttributedString makeHelpText (const juce::Component& style)
{
    const auto label = colourFor (style, juce::Label::textColourId);
    const auto keyColour = brighterKeyWord (colourFor (style, LAF::accentColourId));
    juce::AttributedString text;
    text.setJustification (juce::Justification::topLeft);
    text.setWordWrap (juce::AttributedString::byWord);

    auto heading = [&] (const char* t, float size) { text.append (t, juce::Font (size, juce::Font::bold), label); };
    auto body = [&] (const char* t) { text.append (t, juce::Font (15.0f), label.withAlpha (0.92f)); };
    // The body text brings its own leading space and closing line break; nothing is added between
    // or after the two parts.
    auto key = [&] (const char* k, const char* t)
    {
        text.append (k, juce::Font (15.0f, juce::Font::bold), keyColour);
        body (t);
    };

    heading ("Note Editor Help\n", 16.0f); body ("\n");
    heading ("ARA: Time-stretched Audio\n", 16.0f);
    body ("Before analyzing tempo-matched loops or other time-stretched audio, bounce or render it to a new audio track "
          "at the project tempo, with the stretching applied to the new file. Then analyze the bounced track.\n");
    body ("\n");
    heading ("Mouse Tools\n", 16.0f);
    heading ("Smart Tool\n", 15.0f);
    key ("Click", " a note to select it.\n");
    key ("Shift-click", " adds or removes a note from the selection.\n");
    key ("Drag", " a note body to move it.\n");
    key ("Drag", " a note edge to resize it.\n");
    key ("Drag", " empty space to marquee-select notes.\n");
    key ("Alt-click", " empty space to add a note.\n");
    key ("Shift", " while dragging or adding temporarily disables snap.\n"); body ("\n");
    heading ("Split Tool\n", 15.0f);
    key ("Click", " a note to split it at the clicked position. Split stays active until you switch back to Smart.\n"); body ("\n");
    heading ("Delete Tool\n", 15.0f);
    key ("Click", " a note to delete it. Delete stays active until you switch back to Smart.\n"); body ("\n");
    heading ("Vertical Note Header\n", 15.0f);
    key ("Shift-click", " a note/row to select all MIDI notes in that row.\n"); body ("\n");
    heading ("Menus and Actions\n", 15.0f);
    key ("Right-click", " notes for editing actions.\n");
    key ("Actions", " includes velocity editing, quantize, join, chordify, legato, fixed length, and overlap cleanup.\n");
    body ("\n");
    return text;
}

int contentWidthFor (int viewportVisibleWidth)
{
    // 392 visible pixels give 390; anything below 350 gives 348.
    return juce::jmax (viewportVisibleWidth - 2, 348);
}

int contentHeightFor (const juce::AttributedString& text, int contentWidth)
{
    juce::TextLayout layout;
    layout.createLayout (text, (float) (contentWidth - 20), 10000000.0f);
    // A layout 512.3 high gives 513 + 16 = 529, while a short text still gets 400.
    return juce::jmax ((int) std::ceil (layout.getHeight()) + 16, 400);
}

const juce::Array<juce::CommandID>& actionsMenuCommands()
{
    // A 0 stands for a separator. The other ids are all in EditorCommands::allCommands too;
    // addCommandItem adds nothing for an id that the manager has not registered.
    static const juce::Array<juce::CommandID> ids { 0x302208, 0,
                                                    0x302201, 0x302202, 0x302200, 0,
                                                    0x302205, 0x302224, 0x302216, 0x302217, 0,
                                                    0x302207, 0x302211 };
    return ids;
}

std::unique_ptr<juce::PopupMenu::CustomComponent> makeHelpPopup()
{
    return std::make_unique<HelpPopup>();
}
} // namespace noteeditorhelp

namespace
{
juce::PopupMenu::Options belowButton (juce::Component& button)
{
    // Downwards is only a preference: JUCE may place the menu elsewhere when there is too little
    // room below.
    return juce::PopupMenu::Options().withTargetComponent (&button).withPreferredPopupDirection (
        juce::PopupMenu::Options::PopupDirection::downwards);
}
} // namespace

void showNoteEditorHelp (CorvelToolbarComponent& toolbar, juce::Component& button)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&toolbar.getLookAndFeel());
    // The item id must not be 0, the result a menu gives when it is dismissed without a choice.
    menu.addCustomItem (-1, noteeditorhelp::makeHelpPopup());
    PopupMenus::showReturningFocus (button, menu, belowButton (button));
}

void showNoteActionsMenu (CorvelToolbarComponent& toolbar, juce::Component& button)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&toolbar.getLookAndFeel());
    for (auto id : noteeditorhelp::actionsMenuCommands())
    {
        if (id == 0)
            menu.addSeparator();
        else
            menu.addCommandItem (&toolbar.getCommandManager(), id);
    }
    PopupMenus::showReturningFocus (button, menu, belowButton (button));
}
