/*
 * Checks the layout rules and the drawing that CorvelLookAndFeel supplies for windows, tabs,
 * groups, menus, property rows and file browsers. Layout methods are called with known sizes and
 * their numbers compared, while drawing methods paint into an image whose pixels are then read.
 * Components get the look and feel before drawing and give it up at the end of the test, as they
 * do not own it. Where a loop includes tiny or empty sizes, those are drawn without being read, to
 * show that the methods get through them.
 */
#include "UI/CorvelLookAndFeel.h"
#include "UiRenderSupport.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
// Literals once more, so the expected pixels do not follow a change of the palette.
const Colour accent (0xffceaf5a), control (0xff292d30), primaryText (0xffe7e9e8);

// FilePreviewComponent leaves this method abstract, so a subclass is needed to have an object at
// all. Just its bounds matter here.
struct Preview : FilePreviewComponent
{
    void selectedFileChanged (const File&) override {}
};
} // namespace

TEST (CorvelLookAndFeelWindows, PropertyLabelsTakeHalfTheRowUpTo190Pixels)
{
    CorvelLookAndFeel laf;
    uitest::PlainPropertyRow row ("Capture folder");
    // The label takes the smaller of half the width and 190: 600 gives 190, 300 gives 150, and 1
    // gives 0 because the division is in whole numbers.
    for (const auto& [width, labelWidth] : { std::pair<int, int> { 600, 190 }, { 300, 150 }, { 1, 0 } })
    {
        row.setSize (width, 25);
        // The content is 24 high in a row of 25, which leaves the bottom pixel free between rows.
        EXPECT_EQ (laf.getPropertyComponentContentPosition (row), Rectangle<int> (labelWidth, 0, width - labelWidth, 24));
    }

    row.setLookAndFeel (&laf);
    for (const auto& size : { Point<int> (400, 25), Point<int> (4, 3) })
    {
        const auto image = uitest::renderComponent (row, size.x, size.y);
        if (size.x > 100)
        {
            uitest::maybeWritePng (image, "property-row");
            // In a row 400 wide the label ends at column 190, so column 300 lies in the content
            // part.
            EXPECT_EQ (image.getPixelAt (300, 12), Colour (0xff232629));
        }
    }
    row.setLookAndFeel (nullptr);
}

// The width of a tab is the bar's width divided by the number of its tabs, at most 200, so the bar
// needs its bounds before anything is asked.
TEST (CorvelLookAndFeelWindows, TabsShareTheBarUpTo200PixelsAndLoneTabsGet120)
{
    CorvelLookAndFeel laf;
    TabbedButtonBar bar (TabbedButtonBar::TabsAtTop);
    bar.setLookAndFeel (&laf);
    bar.setBounds (0, 0, 500, 30);
    bar.addTab ("General", Colours::transparentBlack, -1);
    // One tab could have all 500 pixels and is held to 200. With four tabs, 500 / 4 = 125 is under
    // the limit and used as it is.
    EXPECT_EQ (laf.getTabButtonBestWidth (*bar.getTabButton (0), 30), 200);
    for (auto name : { "Audio", "MIDI", "About" })
        bar.addTab (name, Colours::transparentBlack, -1);
    EXPECT_EQ (laf.getTabButtonBestWidth (*bar.getTabButton (0), 30), 125);

    // This button names the bar as its owner but was never added to it, so it takes the fixed
    // width and not a share.
    TabBarButton lone ("Lone", bar);
    EXPECT_EQ (laf.getTabButtonBestWidth (lone, 30), 120);
    bar.setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelWindows, FrontTabIsUnderlinedOnceWhenLowAndThreeTimesWhenTall)
{
    CorvelLookAndFeel laf;
    TabbedButtonBar bar (TabbedButtonBar::TabsAtTop);
    bar.setLookAndFeel (&laf);
    bar.addTab ("General", Colours::transparentBlack, -1);
    bar.addTab ("Audio", Colours::transparentBlack, -1);
    bar.setCurrentTabIndex (0);

    // The heights lie on both sides of the limit of 24: 20 gets the single line and 30 the taller
    // form. At 6 the tabs are drawn and the checks skipped.
    for (int height : { 20, 30, 6 })
    {
        SCOPED_TRACE (height);
        // Laying out the bar sets the widths of its buttons, so it must come before they are read.
        // Two tabs share 240 pixels, 120 each.
        bar.setBounds (0, 0, 240, height);
        auto* front = bar.getTabButton (0);
        auto* back = bar.getTabButton (1);
        const auto frontImage = uitest::render (front->getWidth(), height, [&] (Graphics& g) { laf.drawTabButton (*front, g, false, false); });
        const auto backImage = uitest::render (back->getWidth(), height, [&] (Graphics& g) { laf.drawTabButton (*back, g, false, false); });
        if (height < 10)
            continue;
        uitest::maybeWritePng (frontImage, "tab-front-" + String (height));
        const int x = front->getWidth() / 2;
        EXPECT_EQ (frontImage.getPixelAt (x, height - 1), accent);
        // The third row from the bottom tells the two forms apart, as the lowest row has the
        // accent in both.
        EXPECT_EQ (frontImage.getPixelAt (x, height - 3) == accent, height > 24);
        EXPECT_NE (backImage.getPixelAt (x, height - 1), accent);
        EXPECT_TRUE (uitest::containsStroke (frontImage, accent, 10, 200)); // the caption
    }
    bar.setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelWindows, GroupWithoutTextDrawsAClosedOutline)
{
    CorvelLookAndFeel laf;
    GroupComponent group ("g", {});
    group.setLookAndFeel (&laf);
    for (const auto& size : { Point<int> (200, 100), Point<int> (7, 5), Point<int> (0, 0) })
    {
        const auto image = uitest::renderComponent (group, size.x, size.y);
        if (size.x < 100)
            continue;
        uitest::maybeWritePng (image, "group");
        // The height of the top line depends on the font's ascent, so it is worked out from the
        // same font size and not written as a fixed row.
        const int top = roundToInt (Font (15.0f).getAscent() - 3.0f);
        // Reads the top line at the left, in the middle and at the right, so a gap left for a
        // title that is empty would be found. The line may fall between two pixels, hence the
        // tolerance of 30.
        for (int x : { 20, 100, 180 })
            EXPECT_TRUE (uitest::near (image.getPixelAt (x, top), primaryText, 30)) << x;
        EXPECT_TRUE (uitest::near (image.getPixelAt (3, 60), primaryText, 30));
        EXPECT_TRUE (uitest::near (image.getPixelAt (100, 97), primaryText, 30));
    }

    group.setText ("Colours");
    const auto titled = uitest::renderComponent (group, 200, 100);
    const int top = roundToInt (Font (15.0f).getAscent() - 3.0f);
    // With a title the line need not be whole, so just column 180 is read, far to the right of the
    // short text.
    EXPECT_TRUE (uitest::near (titled.getPixelAt (180, top), primaryText, 30));
    group.setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelWindows, BorderIsDrawnOnlyWithoutTheNativeTitleBar)
{
    CorvelLookAndFeel laf;
    // The last argument keeps the window off the desktop, so the test opens nothing on screen.
    DocumentWindow window ("Settings", Colours::black, DocumentWindow::closeButton, false);
    window.setLookAndFeel (&laf);
    // The border depends on the state of the window, so the same drawing is run again after the
    // title bar setting has changed.
    auto draw = [&]
    {
        return uitest::render (200, 100, [&] (Graphics& g)
        {
            laf.drawResizableWindowBorder (g, 200, 100, BorderSize<int> (4), window);
        });
    };
    const auto drawn = draw();
    // Across the border of 4 pixels, column 0 is the accent line and column 2 the fill. The middle
    // must stay clear, since the window's content belongs there.
    EXPECT_EQ (drawn.getPixelAt (0, 50), accent);
    EXPECT_EQ (drawn.getPixelAt (2, 50), control);
    EXPECT_EQ (drawn.getPixelAt (100, 50).getAlpha(), 0);
    // A border of no thickness must not leave even the accent line behind.
    EXPECT_TRUE (uitest::isBlank (uitest::render (200, 100, [&] (Graphics& g)
    {
        laf.drawResizableWindowBorder (g, 200, 100, BorderSize<int> (0), window);
    })));

    // With a native title bar the system draws the frame, so a second one from the look and feel
    // would be too much.
    window.setUsingNativeTitleBar (true);
    EXPECT_TRUE (uitest::isBlank (draw()));
    window.setLookAndFeel (nullptr);
}

// The window is never put on the desktop, so it cannot be the active one, and the fainter title is
// what gets drawn.
TEST (CorvelLookAndFeelWindows, TitleBarOfAnInactiveWindowDrawsItsTitleFainter)
{
    CorvelLookAndFeel laf;
    DocumentWindow window ("Settings", Colours::black, DocumentWindow::closeButton, false);
    window.setLookAndFeel (&laf);
    Image icon (Image::ARGB, 16, 16, true);
    // A solid red appears nowhere else in the title bar, so finding it means that the icon was
    // drawn.
    icon.clear (icon.getBounds(), Colours::red);

    for (const auto& size : { Point<int> (300, 26), Point<int> (3, 2) })
        for (auto* withIcon : { (Image*) nullptr, &icon })
        {
            const auto image = uitest::render (size.x, size.y, [&] (Graphics& g)
            {
                // The space for the title starts at 10 and is 40 less than the width. For a width
                // of 3 that gives -37, so the method has to get through a negative width.
                laf.drawDocumentWindowTitleBar (window, g, size.x, size.y, 10, size.x - 40, withIcon, false);
            });
            if (size.x < 100)
                continue;
            uitest::maybeWritePng (image, withIcon != nullptr ? "title-icon" : "title");
            EXPECT_EQ (image.getPixelAt (1, 1), control);
            EXPECT_EQ (uitest::containsColour (image, Colours::red, 2), withIcon != nullptr);
            // Inactive: the title's core is the text colour at 0.7 over the bar.
            EXPECT_TRUE (uitest::containsColour (image, control.overlaidWith (primaryText.withAlpha (0.7f)), 3));
            // The faded text takes red from 41 to about 174 and not to the full 231. Finding the
            // full text colour would mean that the title was drawn as if the window were active.
            EXPECT_FALSE (uitest::containsColour (image, primaryText, 3));
        }
    window.setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelWindows, MenusDrawTheirFrameAndHighlightTheOpenItem)
{
    CorvelLookAndFeel laf;
    const auto menu = uitest::render (100, 60, [&] (Graphics& g) { laf.drawPopupMenuBackground (g, 100, 60); });
    EXPECT_EQ (menu.getPixelAt (0, 30), Colour (0xff42484c));
    EXPECT_EQ (menu.getPixelAt (50, 30), Colour (0xff292d30));

    MenuBarComponent bar;
    bar.setLookAndFeel (&laf);
    bar.setSize (300, 24);
    // The text width is rounded up before 30 is added: a text 20.3 wide counts as 21 and makes an
    // item of 51.
    EXPECT_EQ (laf.getMenuBarItemWidth (bar, 0, "File"),
               (int) std::ceil (laf.getMenuBarFont (bar, 0, "File").getStringWidthFloat ("File")) + 24 + 6);

    auto item = [&] (bool open)
    {
        // The mouse is over the bar but not over the item, so the highlight can come only from the
        // open menu.
        return uitest::render (60, 24, [&] (Graphics& g) { laf.drawMenuBarItem (g, 60, 24, 0, "File", false, open, true, bar); });
    };
    EXPECT_EQ (item (true).getPixelAt (2, 2), accent);
    // The open item has black text on the accent, and the closed one leaves its corner clear so
    // that the bar's background shows through.
    EXPECT_TRUE (uitest::containsColour (item (true), Colours::black, 2));
    EXPECT_EQ (item (false).getPixelAt (2, 2).getAlpha(), 0);
    const auto background = uitest::render (300, 24, [&] (Graphics& g) { laf.drawMenuBarBackground (g, 300, 24, false, bar); });
    EXPECT_EQ (background.getPixelAt (5, 5), Colour (0xff232629).brighter (0.03f));
    bar.setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelWindows, SelectedFileRowsFillWithTheHighlight)
{
    CorvelLookAndFeel laf;
    // The thread is never started, so no folder is scanned. List refers to contents and contents
    // to the thread, so this order of declaration destroys them from the user back to the used.
    TimeSliceThread thread ("file list");
    DirectoryContentsList contents (nullptr, thread);
    FileListComponent list (contents);
    list.setLookAndFeel (&laf);

    // Covers a wide, a narrow and a tiny row, selected or not, as file and as folder, 12 drawings
    // in all. The pixel check is for the wide file rows.
    for (const auto& size : { Point<int> (500, 24), Point<int> (200, 24), Point<int> (3, 2) })
        for (bool selected : { true, false })
            for (bool folder : { true, false })
            {
                const auto image = uitest::render (size.x, size.y, [&] (Graphics& g)
                {
                    laf.drawFileBrowserRow (g, size.x, size.y, File(), "take1.wav", nullptr, "1 MB", "today", folder,
                                            selected, 0, list);
                });
                if (size.x == 500 && ! folder)
                {
                    // Column 496 in row 1 is at the far right and near the top, away from the
                    // text. The highlight keeps its own alpha, as the row is painted on a clear
                    // image.
                    EXPECT_TRUE (uitest::near (image.getPixelAt (496, 1),
                                               selected ? Colour (0xbfceaf5a) : Colours::transparentBlack, 1));
                    if (selected)
                        uitest::maybeWritePng (image, "file-row");
                }
            }
    list.setLookAndFeel (nullptr);
}

TEST (CorvelLookAndFeelWindows, FileBrowserLayoutLeavesRoomForThePreviewAndTheSaveRow)
{
    CorvelLookAndFeel laf;
    FileBrowserComponent browser (FileBrowserComponent::saveMode | FileBrowserComponent::canSelectFiles,
                                  File::getSpecialLocation (File::tempDirectory), nullptr, nullptr);
    browser.setLookAndFeel (&laf);
    browser.setSize (900, 400);

    // The controls are plain local objects and not children of the browser; the layout method just
    // sets their bounds. It is given no file list and has to accept the null pointer.
    Preview preview;
    ComboBox pathBox;
    TextEditor filename;
    TextButton up;
    laf.layoutFileBrowserComponent (browser, nullptr, &preview, &pathBox, &filename, &up);
    // The preview takes 300 of the 900 pixels, a third, over the full height. The rest is laid out
    // in the remaining 600.
    EXPECT_EQ (preview.getBounds(), Rectangle<int> (600, 0, 300, 400));
    // The path box ends at 557, then come a gap of 4 and the button of 35, which ends at 596, 4
    // short of the preview.
    EXPECT_EQ (pathBox.getBounds(), Rectangle<int> (0, 0, 557, 22));
    EXPECT_EQ (up.getBounds(), Rectangle<int> (561, 0, 35, 22));
    // The name box ends at 50 + 546 = 596 as well, in line with the button above, and at row 374 +
    // 22 = 396, 4 above the bottom edge.
    EXPECT_EQ (filename.getBounds(), Rectangle<int> (50, 374, 546, 22));
    browser.setLookAndFeel (nullptr);
}
