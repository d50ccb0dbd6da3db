/*
 * Pins down what CorvelLookAndFeel hands to the user interface: its registered colours, its answer
 * for ids it does not know, and the typefaces and default instance that several users share. The
 * colours are compared with a table of literals, so a value changed in the look and feel fails
 * here until its row is changed too. One test runs in a process of its own, since its count
 * depends on being the first to make a typeface. The last test releases its keepers in a fixed
 * order, because JUCE's default look and feel is state of the whole process.
 */
#include "Core/PluginProcessor.h"
#include "Support/FontFileScans.h"
#include "Support/HangBound.h"
#include "Support/MessagePump.h"
#include "UI/CorvelLookAndFeel.h"
#include "UI/DefaultLookAndFeel.h"
#include "UI/PropertyGroup.h"

#include <gtest/gtest.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

using namespace juce;

namespace
{
// One row of the table. The name serves the failure message alone, while id and argb are what the
// test compares.
struct GoldenColour
{
    const char* name;
    // Corvel's own ids stand in the table as plain numbers and JUCE's come from its enums, so
    // renumbering Corvel's enum does not move these rows along with it.
    int id;
    // Alpha is the top byte, then red, green and blue. 0xbfceaf5a is therefore the accent at
    // 191/255, about 75 percent, 0x4cceaf5a is the same colour at about 30 percent, and 0x00000000
    // draws nothing.
    uint32 argb;
};

// Every colour the look and feel registers, written out by hand.
const GoldenColour goldenColours[] = {
    { "windowBackground", 0x2340000, 0xff191b1d },
    { "panelBackground", 0x2340001, 0xff232629 },
    { "controlBackground", 0x2340002, 0xff292d30 },
    { "primaryText", 0x2340003, 0xffe7e9e8 },
    { "accent", 0x2340004, 0xffceaf5a },
    { "textOnAccent", 0x2340005, 0xff191b1d },
    { "fieldBackground", 0x2340006, 0xff303438 },
    { "fieldText", 0x2340007, 0xffe7e9e8 },
    { "secondaryText", 0x2340008, 0xffa2aaa9 },
    { "focusOutline", 0x2340009, 0xffceaf5a },
    { "toolbarButtonBackground", 0x234000a, 0xff232629 },
    { "icon", 0x234000b, 0xffd5dad8 },
    { "menuBackground", 0x234000c, 0xff292d30 },
    { "menuText", 0x234000d, 0xffe7e9e8 },
    { "bubbleBackground", 0x234000e, 0xff303438 },
    { "popupText", 0x234000f, 0xffe7e9e8 },
    { "spareDark", 0x2340010, 0xff191b1d },
    { "spareAccent", 0x2340011, 0xffceaf5a },
    { "playhead", 0x2340012, 0xffceaf5a },
    { "loopLabelBackground", 0x2340013, 0xff191b1d },
    { "loopLabelText", 0x2340014, 0xffceaf5a },
    { "rulerBackground", 0x2340015, 0xff232629 },
    { "rulerSecondary", 0x2340016, 0xffa2aaa9 },
    { "outline", 0x2340017, 0xff42484c },
    { "spareAccent2", 0x2340018, 0xffceaf5a },
    { "barLine", 0x2340019, 0xff879296 },

    { "loopRange", 0x2310004, 0xffceaf5a },
    { "loopMarker", 0x2310005, 0xffffd700 },
    { "loopShade", 0x2310008, 0x66484848 },

    { "keyboard mouseOver", MidiKeyboardComponent::mouseOverKeyOverlayColourId, 0xffd097f7 },
    { "keyboard keyDown", MidiKeyboardComponent::keyDownOverlayColourId, 0xffbd73ef },

    { "SidePanel background", SidePanel::backgroundColour, 0xff292d30 },
    { "SidePanel titleText", SidePanel::titleTextColour, 0xffe7e9e8 },
    { "SidePanel shadow", SidePanel::shadowBaseColour, 0x00000000 },
    { "SidePanel dismissNormal", SidePanel::dismissButtonNormalColour, 0xffc0c2c1 },
    { "SidePanel dismissOver", SidePanel::dismissButtonOverColour, 0xffa5a6a5 },
    { "SidePanel dismissDown", SidePanel::dismissButtonDownColour, 0xff909191 },
    { "ResizableWindow background", ResizableWindow::backgroundColourId, 0xff191b1d },
    { "DocumentWindow text", DocumentWindow::textColourId, 0xffe7e9e8 },
    { "Label text", Label::textColourId, 0xffe7e9e8 },
    { "Label textWhenEditing", Label::textWhenEditingColourId, 0xffe7e9e8 },
    { "HyperlinkButton text", HyperlinkButton::textColourId, 0xffceaf5a },
    { "TextEditor background", TextEditor::backgroundColourId, 0xff303438 },
    { "TextEditor text", TextEditor::textColourId, 0xffe7e9e8 },
    { "TextEditor outline", TextEditor::outlineColourId, 0x00000000 },
    { "TextEditor focusedOutline", TextEditor::focusedOutlineColourId, 0xffceaf5a },
    { "TextEditor highlight", TextEditor::highlightColourId, 0xbfceaf5a },
    { "TextEditor highlightedText", TextEditor::highlightedTextColourId, 0xff191b1d },
    { "Caret", CaretComponent::caretColourId, 0xffceaf5a },
    { "TextButton button", TextButton::buttonColourId, 0xff303438 },
    { "TextButton buttonOn", TextButton::buttonOnColourId, 0xffceaf5a },
    { "TextButton textOn", TextButton::textColourOnId, 0xff191b1d },
    { "TextButton textOff", TextButton::textColourOffId, 0xffe7e9e8 },
    { "ToggleButton text", ToggleButton::textColourId, 0xffe7e9e8 },
    { "ToggleButton tickDisabled", ToggleButton::tickDisabledColourId, 0xff808080 },
    { "ToggleButton tick", ToggleButton::tickColourId, 0xffceaf5a },
    { "ComboBox background", ComboBox::backgroundColourId, 0xff303438 },
    { "ComboBox text", ComboBox::textColourId, 0xffd5dad8 },
    { "ComboBox outline", ComboBox::outlineColourId, 0x00000000 },
    { "ComboBox focusedOutline", ComboBox::focusedOutlineColourId, 0xffceaf5a },
    { "ComboBox button", ComboBox::buttonColourId, 0xffceaf5a },
    { "ComboBox arrow", ComboBox::arrowColourId, 0xffe7e9e8 },
    { "Slider background", Slider::backgroundColourId, 0xff191b1d },
    { "Slider thumb", Slider::thumbColourId, 0xffd6bc75 },
    { "Slider track", Slider::trackColourId, 0xff89743c },
    { "Slider rotaryFill", Slider::rotarySliderFillColourId, 0xffceaf5a },
    { "Slider rotaryOutline", Slider::rotarySliderOutlineColourId, 0xff42484c },
    { "Slider textBoxText", Slider::textBoxTextColourId, 0xffe7e9e8 },
    { "Slider textBoxHighlight", Slider::textBoxHighlightColourId, 0xbfceaf5a },
    { "Slider textBoxBackground", Slider::textBoxBackgroundColourId, 0xff303438 },
    { "Slider textBoxOutline", Slider::textBoxOutlineColourId, 0x00000000 },
    { "PopupMenu background", PopupMenu::backgroundColourId, 0xff292d30 },
    { "PopupMenu text", PopupMenu::textColourId, 0xffe7e9e8 },
    { "PopupMenu headerText", PopupMenu::headerTextColourId, 0xffe7e9e8 },
    { "PopupMenu highlightedBackground", PopupMenu::highlightedBackgroundColourId, 0xbfceaf5a },
    { "PopupMenu highlightedText", PopupMenu::highlightedTextColourId, 0xff191b1d },
    { "GroupComponent outline", GroupComponent::outlineColourId, 0xffceaf5a },
    { "GroupComponent text", GroupComponent::textColourId, 0xffceaf5a },
    { "Tooltip background", TooltipWindow::backgroundColourId, 0xffffffff },
    { "Tooltip text", TooltipWindow::textColourId, 0xff24282a },
    { "Tooltip outline", TooltipWindow::outlineColourId, 0xff42484c },
    { "Bubble background", BubbleComponent::backgroundColourId, 0xff303438 },
    { "Bubble outline", BubbleComponent::outlineColourId, 0xff42484c },
    { "PropertyComponent background", PropertyComponent::backgroundColourId, 0xff232629 },
    { "PropertyComponent labelText", PropertyComponent::labelTextColourId, 0xffe7e9e8 },
    { "TextProperty background", TextPropertyComponent::backgroundColourId, 0xff232629 },
    { "TextProperty text", TextPropertyComponent::textColourId, 0xffe7e9e8 },
    { "TextProperty outline", TextPropertyComponent::outlineColourId, 0x00000000 },
    { "BooleanProperty background", BooleanPropertyComponent::backgroundColourId, 0xff232629 },
    { "BooleanProperty outline", BooleanPropertyComponent::outlineColourId, 0x00000000 },
    { "TreeView background", TreeView::backgroundColourId, 0xff303438 },
    { "TreeView lines", TreeView::linesColourId, 0xff191b1d },
    { "TreeView dragAndDrop", TreeView::dragAndDropIndicatorColourId, 0xffceaf5a },
    { "TreeView selected", TreeView::selectedItemBackgroundColourId, 0x4cceaf5a },
    { "TreeView odd", TreeView::oddItemsColourId, 0xff303438 },
    { "TreeView even", TreeView::evenItemsColourId, 0xff303438 },
    { "ListBox background", ListBox::backgroundColourId, 0xff303438 },
    { "ListBox text", ListBox::textColourId, 0xffe7e9e8 },
    { "ListBox outline", ListBox::outlineColourId, 0x00000000 },
    { "ScrollBar background", ScrollBar::backgroundColourId, 0xff191b1d },
    { "ScrollBar thumb", ScrollBar::thumbColourId, 0xff7d6e44 },
    { "ScrollBar track", ScrollBar::trackColourId, 0xff89743c },
    { "TabbedComponent background", TabbedComponent::backgroundColourId, 0xff232629 },
    { "TabbedComponent outline", TabbedComponent::outlineColourId, 0x00000000 },
    { "DirectoryContents text", DirectoryContentsDisplayComponent::textColourId, 0xffe7e9e8 },
    { "DirectoryContents highlight", DirectoryContentsDisplayComponent::highlightColourId, 0xbfceaf5a },
    { "DirectoryContents highlightedText", DirectoryContentsDisplayComponent::highlightedTextColourId, 0xff191b1d },
    { "ProgressBar background", ProgressBar::backgroundColourId, 0xff232629 },
    { "ProgressBar foreground", ProgressBar::foregroundColourId, 0xffceaf5a },
    { "KeyMappingEditor background", KeyMappingEditorComponent::backgroundColourId, 0xff303438 },
    { "KeyMappingEditor text", KeyMappingEditorComponent::textColourId, 0xffe7e9e8 },
    { "AlertWindow background", AlertWindow::backgroundColourId, 0xff232629 },
    { "AlertWindow text", AlertWindow::textColourId, 0xffe7e9e8 },
    { "AlertWindow outline", AlertWindow::outlineColourId, 0xff42484c },
    { "FileBrowser pathBoxBackground", FileBrowserComponent::currentPathBoxBackgroundColourId, 0xff303438 },
    { "FileBrowser filenameBoxBackground", FileBrowserComponent::filenameBoxBackgroundColourId, 0xff303438 },
    { "FileBrowser pathBoxText", FileBrowserComponent::currentPathBoxTextColourId, 0xffe7e9e8 },
    { "FileBrowser filenameBoxText", FileBrowserComponent::filenameBoxTextColourId, 0xffe7e9e8 },
    { "FileBrowser pathBoxArrow", FileBrowserComponent::currentPathBoxArrowColourId, 0xffceaf5a },
    { "Lasso fill", LassoComponent<int>::lassoFillColourId, 0x4cceaf5a },
};
} // namespace

// Walks the table, not the look and feel, so a colour that is newly registered is checked only
// once it has a row there.
TEST (CorvelLookAndFeel, EveryRegisteredColourHasItsGoldenValue)
{
    CorvelLookAndFeel laf;
    for (const auto& c : goldenColours)
    {
        // The loop goes on after a failure, and the trace adds the row's name to each message,
        // which would otherwise show just numbers.
        SCOPED_TRACE (c.name);
        // findColour gives a colour for unregistered ids as well, so this check tells a missing
        // registration from a wrong value.
        EXPECT_TRUE (laf.isColourSpecified (c.id));
        // Comparing hex strings makes a failure print values such as "ffceaf5a", in the form used
        // by the table, instead of large decimal numbers. Both sides go through the same cast to
        // int, which keeps the bits as they are.
        EXPECT_EQ (String::toHexString ((int) laf.findColour (c.id).getARGB()),
                   String::toHexString ((int) c.argb));
    }
}

// Checks both ends of the enum against paletteSize. The table's palette rows run from 0x2340000 to
// 0x2340019, which is 25 steps and so 26 ids; an id inserted between the ends needs paletteSize
// raised by one as well.
TEST (CorvelLookAndFeel, PaletteIsTwentySixConsecutiveIdsInTheEnum)
{
    EXPECT_EQ (CorvelLookAndFeel::windowBackgroundColourId, CorvelLookAndFeel::firstPaletteColourId);
    // The last id is first + size - 1, because the first id itself counts as one of the 26.
    EXPECT_EQ (CorvelLookAndFeel::barLineColourId,
               CorvelLookAndFeel::firstPaletteColourId + CorvelLookAndFeel::paletteSize - 1);
}

TEST (CorvelLookAndFeel, UnknownIdsGiveOpaqueBlack)
{
    CorvelLookAndFeel laf;
    // The ids sit at the edges of what is registered: one past the last palette row, one before
    // the first, one in the gap between 0x2310005 and 0x2310008, and the largest int. An
    // off-by-one in a range check would show at the first two.
    for (int id : { 0x234001a, 0x233ffff, 0x2310006, 0x7fffffff })
    {
        SCOPED_TRACE (id);
        EXPECT_FALSE (laf.isColourSpecified (id));
        // The fallback has full alpha, so a forgotten registration shows up as black on screen and
        // not as something invisible.
        EXPECT_EQ (laf.findColour (id).getARGB(), 0xff000000u);
    }
}

// Lookup starts at the component and falls back to its look and feel. The test sees the fallback
// first, then the override, then that the override stayed with the component.
TEST (CorvelLookAndFeel, ColourSetOnComponentWinsOverPaletteButNotForTheLookAndFeelItself)
{
    CorvelLookAndFeel laf;
    Component comp;
    // The component does not own the look and feel. laf is declared first and so outlives comp,
    // and the link is undone at the end before either is destroyed.
    comp.setLookAndFeel (&laf);
    EXPECT_EQ (comp.findColour (CorvelLookAndFeel::accentColourId).getARGB(), 0xffceaf5au);

    comp.setColour (CorvelLookAndFeel::accentColourId, Colour (0xff102030));
    EXPECT_EQ (comp.findColour (CorvelLookAndFeel::accentColourId).getARGB(), 0xff102030u);
    // The look and feel may serve many components, so a colour set on one of them must not leak
    // into it.
    EXPECT_EQ (laf.findColour (CorvelLookAndFeel::accentColourId).getARGB(), 0xffceaf5au);
    comp.setLookAndFeel (nullptr);
}

// Compares pointers, so equal means the very same typeface object and not just the same font.
TEST (CorvelLookAndFeel, LookAndFeelsAliveTogetherShareTheEmbeddedTypefacesAndALaterOneStillHasThem)
{
    {
        // Both objects live in this inner block, so they are gone before the later one is made.
        // The test accepts typefaces that were kept as well as ones that were loaded again.
        CorvelLookAndFeel a;
        CorvelLabelPropertyComponent::LabelLookAndFeel row;
        // An ASSERT is needed here, since two null pointers would satisfy the equality checks that
        // follow.
        ASSERT_NE (a.mediumTypeface, nullptr);
        ASSERT_NE (a.condensedTypeface, nullptr);
        EXPECT_EQ (a.mediumTypeface, row.mediumTypeface);
        EXPECT_EQ (a.condensedTypeface, row.condensedTypeface);
        // Guards against both members being filled from the same font data, which the null and
        // sharing checks would let through.
        EXPECT_NE (a.mediumTypeface, a.condensedTypeface);
    }
    CorvelLookAndFeel later;
    ASSERT_NE (later.mediumTypeface, nullptr);
    ASSERT_NE (later.condensedTypeface, nullptr);
    // A pointer that is not null does not prove that glyphs can be read. Six letters at height 14
    // must measure more than 10 pixels, which a typeface without usable glyphs would not reach.
    EXPECT_GT (Font (later.mediumTypeface).withHeight (14.0f).getStringWidthFloat ("Corvel"), 10.0f);
}

// The first window of a process opened every font file of the system (JUCE on Linux scans them all as soon as any
// typeface is made, also one made from font data in memory) on the host's thread: Corvel draws with its own fonts.
TEST (CorvelLookAndFeel, TheFirstWindowOfAProcessOpensNoFontFileOfTheSystem)
{
    // A process of its own: the scan is made once for a process, by whatever made the first typeface there.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The threadsafe style starts the test program afresh for the child, so typefaces made by
    // earlier tests do not count. Painting the whole editor into an image makes it draw its text
    // without a window on screen. The inner block destroys editor, processor and home before the
    // count is read. The cap of 100 matters because an exit status keeps only its low 8 bits on
    // Linux: 256 files would read as 0 and pass. _Exit skips static destructors, so they cannot
    // alter the result.
    EXPECT_EXIT (
        {
            testsupport::endChildWithinBound();
            {
                testsupport::ScopedConfigHome home;
                CorvelPluginProcessor processor;
                std::unique_ptr<AudioProcessorEditor> editor (processor.createEditor());
                editor->setSize (1000, 640);
                Image image (Image::ARGB, editor->getWidth(), editor->getHeight(), true);
                Graphics g (image);
                editor->paintEntireComponent (g, true);
                editor.reset();
            }
            // The exit status tells how many were opened (at most 100).
            std::_Exit (jmin (testsupport::fontFilesOpened(), 100));
        },
        ::testing::ExitedWithCode (0), "");
}

// Needs no other keeper alive in the process, as the default would then stay in place after the
// second reset.
TEST (DefaultLookAndFeel, SharesOneInstanceWhileKeptAndResetsJuceDefaultWhenTheLastKeeperGoes)
{
    auto first = DefaultLookAndFeel::getShared();
    auto second = DefaultLookAndFeel::getShared();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first, second);
    EXPECT_EQ (&LookAndFeel::getDefaultLookAndFeel(), first.get());

    // Dropping one of two keepers must change nothing, whichever of them came first.
    first.reset();
    EXPECT_EQ (&LookAndFeel::getDefaultLookAndFeel(), second.get());
    second.reset();
    // The shared instance has no keeper left by now, so there is no pointer to compare with. The
    // cast asks instead whether the default is still of Corvel's type.
    EXPECT_EQ (dynamic_cast<CorvelLookAndFeel*> (&LookAndFeel::getDefaultLookAndFeel()), nullptr);

    // Asking again after the last release must install a default again, as happens when a user
    // closes everything and opens it once more.
    auto again = DefaultLookAndFeel::getShared();
    EXPECT_EQ (&LookAndFeel::getDefaultLookAndFeel(), again.get());
}
