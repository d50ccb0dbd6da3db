/*
 * Checks the property rows of a settings page: how a group owns, stacks and sizes its rows and
 * their information buttons, and how the folder, view and section label rows behave on their own.
 * The group tests fill a PropertyListBuilder, hand it over with setProperties and, where positions
 * matter, call updateSize with the area on offer. The other tests drive a row directly through its
 * component callbacks, without a window or real mouse events.
 */
#include "UI/PropertyGroup.h"
#include "Core/AppSettings.h"
#include "UiRenderSupport.h"
#include "Support/MessagePump.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
// The smallest concrete PropertyComponent: refresh is pure virtual in the base, and without child
// controls only the name, height and tooltip can influence a layout.
struct Row : PropertyComponent
{
    explicit Row (const String& name, int height = 25) : PropertyComponent (name, height) {}
    void refresh() override {}
};
} // namespace

TEST (PropertyGroup, RowsWithATooltipGetAnInformationButtonBesideThem)
{
    PropertyGroupComponent group ("General Settings");
    PropertyListBuilder rows;
    // The group takes the rows over in setProperties and deletes them later, so these raw pointers
    // only serve for comparison and must not be deleted here.
    auto* described = new Row ("Described");
    auto* plain = new Row ("Plain");
    rows.add (described, "Explains it.");
    rows.add (plain);
    group.setProperties (rows);

    ASSERT_EQ (group.getRows().size(), 2);
    ASSERT_EQ (group.getInfoButtons().size(), 1);
    EXPECT_EQ (group.getInfoButtons()[0]->attachedComponent, described);
    EXPECT_EQ (group.getInfoButtons()[0]->infoText, "Explains it.");
    EXPECT_EQ (described->getTooltip(), "Explains it.") << "the row keeps its tooltip";

    // A SafePointer turns null when its component is deleted, so it can show the deletion where a
    // raw pointer would dangle.
    Component::SafePointer<Component> oldRow (plain);
    PropertyListBuilder fresh;
    fresh.add (new Row ("Only"));
    group.setProperties (fresh);
    EXPECT_EQ (oldRow, nullptr) << "old rows are deleted";
    EXPECT_TRUE (group.getInfoButtons().isEmpty());
    // The new row is the one child left, so the old information button has gone from the component
    // as well as from the list.
    EXPECT_EQ (group.getNumChildComponents(), 1);
}

// The row names are measured in the default look and feel's typeface, which earlier tests of the process may have
// left otherwise: the test sets its own.
TEST (PropertyGroup, LayoutStacksRowsUnderTheTitleAndGrowsLongNamesFromTheSecondLayout)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    PropertyGroupComponent group ("General Settings");
    PropertyListBuilder rows;
    auto* shortRow = new Row ("Short");
    auto* longRow = new Row (String::repeatedString ("Very long row name ", 6));
    rows.add (shortRow, "tip");
    rows.add (longRow);
    group.setProperties (rows);

    // With a width of 500 a row runs from x 40 to 490, which leaves 450. Each row takes its 25
    // pixels plus a gap of 10, so the second starts at top + 35 and the content ends at top + 70.
    const int contentHeight = group.updateSize ({ 5, 7, 500, 100 });
    const int top = shortRow->getY();
    EXPECT_GT (top, 10) << "the title paragraph comes first";
    EXPECT_EQ (shortRow->getBounds(), Rectangle<int> (40, top, 450, 25));
    EXPECT_EQ (longRow->getBounds(), Rectangle<int> (40, top + 35, 450, 25)) << "first layout: the row had no width yet";
    EXPECT_EQ (contentHeight, top + 70);
    EXPECT_EQ (group.getBounds(), Rectangle<int> (5, 7, 500, jmax (100, contentHeight)));
    auto* info = group.getInfoButtons()[0];
    // The button is centred on the row's height: 25 / 2 is 12 in whole numbers, less half of the
    // button's 16, so it starts 4 pixels below the row's top.
    EXPECT_EQ (info->getBounds(), Rectangle<int> (8, top + 12 - 8, 16, 16));

    group.updateSize ({ 0, 0, 500, 900 });
    // Each full 200 pixels of name adds another 25 to the height. A name 450 pixels wide would
    // give 450 / 200 + 1 = 3 lines, so 75 pixels.
    const int nameWidth = (int) std::ceil (Font (14.0f, Font::bold).getStringWidthFloat (longRow->getName()));
    EXPECT_EQ (longRow->getHeight(), (nameWidth / 200 + 1) * 25);
    EXPECT_GT (longRow->getHeight(), 25);
    EXPECT_EQ (group.getHeight(), 900) << "the bounds' height is a minimum";
}

TEST (PropertyGroup, ChoiceRowsKeepTheirControlsAtThePreferredHeight)
{
    Value choice (1);
    PropertyGroupComponent group ("G");
    PropertyListBuilder rows;
    auto* row = new ChoicePropertyComponent (choice, "Mouse Wheel Action", { "Zoom", "Scroll" }, { 0, 1 });
    rows.add (row, "tip");
    group.setProperties (rows);
    group.updateSize ({ 0, 0, 400, 200 });
    // Names can make a row grow only from the second layout on, so the controls are checked after
    // that one.
    group.updateSize ({ 0, 0, 400, 200 });
    // Without this the loop below would pass on a row that has no controls at all.
    ASSERT_GT (row->getNumChildComponents(), 0);
    for (auto* child : row->getChildren())
        EXPECT_EQ (child->getHeight(), 25);
}

TEST (PropertyGroup, FolderRowTakesDroppedFilesAsFolders)
{
    testsupport::TempFolder temp;
    const auto sub = temp.folder.getChildFile ("sub");
    sub.createDirectory();
    const auto file = sub.getChildFile ("take.wav");
    file.replaceWithText ("x");

    struct Case
    {
        const char* what;
        StringArray dropped;
        File expected;
    };
    // The last case goes up exactly one level: neither "gone/deeper" nor "gone" exists, and the
    // result is still "gone", not the nearest folder that does.
    const Case cases[] = {
        { "a file gives its folder", { file.getFullPathName() }, sub },
        { "a folder is taken as it is", { sub.getFullPathName() }, sub },
        { "several: the first counts", { sub.getFullPathName(), file.getFullPathName() }, sub },
        { "a missing path gives its parent", { temp.path ("gone/deeper") }, temp.folder.getChildFile ("gone") },
    };
    for (const auto& c : cases)
    {
        // Starts at a path that no case expects, so a drop that is ignored cannot pass.
        Value path ("/start");
        FilePathPropertyComponent row (path, "Capture Audio Path", true);
        row.setBounds (0, 0, 300, 25);
        row.fileDragEnter (c.dropped, 5, 5);
        EXPECT_TRUE (row.isHighlighted());
        row.filesDropped (c.dropped, 5, 5);
        EXPECT_FALSE (row.isHighlighted());
        EXPECT_EQ (path.toString(), c.expected.getFullPathName()) << c.what;
    }

    Value path ("/start");
    FilePathPropertyComponent row (path, "p", true);
    row.setBounds (0, 0, 300, 25);
    // The button takes the last 20 of the 300 pixels, and a gap of 5 leaves 275 for the text.
    EXPECT_EQ (row.browseButton.getBounds(), Rectangle<int> (280, 0, 20, 25));
    EXPECT_EQ (row.text.getBounds(), Rectangle<int> (0, 0, 275, 25));
    EXPECT_EQ (row.browseButton.getName(), "Text");
}

TEST (PropertyGroup, ViewButtonShowsTheStoredCaptureFolderOnlyWhenItExists)
{
    testsupport::ScopedConfigHome home;
    testsupport::TempFolder temp;
    AppSettings settings;
    const struct { String stored; bool revealed; } cases[] = {
        { temp.folder.getFullPathName(), true },
        { temp.path ("missing"), false },
    };
    for (const auto& c : cases)
    {
        settings.SetCaptureFolder (c.stored);
        ViewCaptureFolderComponent row (&settings);
        EXPECT_EQ (row.getButtonText(), "View...");
        Array<File> shown;
        // Replaces the step that would show the folder to the user, so the test can record the
        // call.
        row.reveal = [&shown] (const File& f) { shown.add (f); };
        row.buttonClicked();
        EXPECT_EQ (shown, c.revealed ? Array<File> (File (c.stored)) : Array<File>()) << c.stored;
    }
}

TEST (PropertyGroup, SectionLabelShowsItsTextInTheAccentWithoutARowName)
{
    uitest::ScopedDefaultLookAndFeel scoped;
    const auto accent = scoped.laf.findColour (CorvelLookAndFeel::accentColourId);
    const auto panel = scoped.laf.findColour (CorvelLookAndFeel::panelBackgroundColourId);
    for (const auto size : { Point<int> (300, 25), Point<int> (500, 40) })
    {
        CorvelLabelPropertyComponent row (&scoped.laf, "Colors", Font (16.0f, Font::bold), Justification::centredLeft);
        EXPECT_EQ (row.label.findColour (Label::textColourId), accent);
        const auto image = uitest::renderComponent (row, size.x, size.y);
        uitest::maybeWritePng (image, "section-label-" + String (size.x));
        EXPECT_TRUE (uitest::near (image.getPixelAt (size.x - 3, 2), panel, 2)) << size.x;
        EXPECT_TRUE (uitest::containsStroke (image, accent, 20, 200)) << size.x;
        // The text sits at the left, where a row name would be drawn otherwise; nothing at the right half.
        EXPECT_TRUE (uitest::samePixels (image.getClippedImage ({ size.x / 2, 0, size.x / 2, size.y }),
                                         uitest::render (size.x / 2, size.y, [panel] (Graphics& g) { g.fillAll (panel); })));
    }
}
