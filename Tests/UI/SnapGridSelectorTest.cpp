/*
 * Pins down the grid selector from outside: its table of choices, the combo box built from it, the
 * reports it makes when the selection changes, and the text form of a choice. Reports reach
 * onChange through the message loop, so a test that expects one pumps messages before reading what
 * RecordingSelector collected. To restore a setting, fromSettingText yields a choice or nothing,
 * and the choice's name goes to selectByName.
 */
#include "UI/SnapGridSelector.h"
#include "Support/MessagePump.h"

#include <gtest/gtest.h>

using Choice = SnapGridSelector::Choice;

namespace
{
/** A selector whose reported choices are collected. */
struct RecordingSelector
{
    // The callback is in place before messages are pumped, so the selector's initial report is
    // collected too. It captures this, so the object has to stay where it was built.
    RecordingSelector()
    {
        selector.onChange = [this] (const Choice& c) { reported.push_back (c); };
    }

    SnapGridSelector selector;
    std::vector<Choice> reported;
};
} // namespace

TEST (SnapGridSelector, OffersThirteenGridsInItemOrderWithSeparatorsAfterNoneAnd64th)
{
    struct Row
    {
        int itemId;
        const char* name;
        std::optional<double> quarterNotes;
    };
    // Lengths count quarter notes: 1/n lasts 4/n, and a triplet two thirds of that, so 1/8T is 0.5
    // * 2/3 = 1/3. Ids run one ahead of the array index.
    const Row expected[] = {
        { 1, "None", std::nullopt }, { 2, "1/2", 2.0 },           { 3, "1/4", 1.0 },
        { 4, "1/8", 0.5 },           { 5, "1/16", 0.25 },         { 6, "1/32", 0.125 },
        { 7, "1/64", 0.0625 },       { 8, "1/2T", 4.0 / 3.0 },    { 9, "1/4T", 2.0 / 3.0 },
        { 10, "1/8T", 1.0 / 3.0 },   { 11, "1/16T", 1.0 / 6.0 },  { 12, "1/32T", 1.0 / 12.0 },
        { 13, "1/64T", 1.0 / 24.0 },
    };

    SnapGridSelector selector;
    const auto& choices = selector.getChoices();
    ASSERT_EQ (choices.size(), std::size (expected));
    for (size_t i = 0; i < choices.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (choices[i].itemId, expected[i].itemId);
        EXPECT_EQ (choices[i].name, expected[i].name);
        EXPECT_EQ (choices[i].quarterNotes, expected[i].quarterNotes); // exact: the nearest doubles
        EXPECT_FALSE (choices[i].divisionTwo);
        // JUCE leaves separators out of this index, so 1 is still 1/2 although a separator sits
        // between it and None in the menu.
        EXPECT_EQ (selector.comboBox.getItemText ((int) i), expected[i].name);
        EXPECT_EQ (selector.comboBox.getItemId ((int) i), expected[i].itemId);
    }
    EXPECT_DOUBLE_EQ (*choices[7].quarterNotes, 1.3333333333333333);

    // Separators show up as extra entries in the root menu, right after "None" and "1/64".
    auto* menu = selector.comboBox.getRootMenu();
    juce::StringArray order;
    for (juce::PopupMenu::MenuItemIterator it (*menu); it.next();)
        order.add (it.getItem().isSeparator ? "-" : it.getItem().text);
    EXPECT_EQ (order.joinIntoString (","), "None,-,1/2,1/4,1/8,1/16,1/32,1/64,-,1/2T,1/4T,1/8T,1/16T,1/32T,1/64T");
    EXPECT_EQ (selector.comboBox.getTooltip(), "Change the snapping grid used when editing notes");
}

TEST (SnapGridSelector, NewSelectorShowsAnEighthAndReportsItOnceTheMessageLoopRuns)
{
    // The text is set at once but the report waits for the message loop, which gives the owner
    // time to assign onChange after construction.
    RecordingSelector r;
    EXPECT_EQ (r.selector.comboBox.getText(), "1/8");
    EXPECT_TRUE (r.reported.empty());

    testsupport::dispatchPendingMessages();
    ASSERT_EQ (r.reported.size(), 1u);
    EXPECT_EQ (r.reported[0].itemId, 4);
    EXPECT_EQ (r.reported[0].name, "1/8");
    EXPECT_EQ (r.reported[0].quarterNotes, 0.5);
}

TEST (SnapGridSelector, SelectByNameReportsTheTableChoiceAndIgnoresUnknownNames)
{
    struct Case
    {
        const char* name;
        int reportedId; // 0: nothing reported, selection stays at 1/8
    };
    const Case cases[] = {
        { "None", 1 }, { "1/16", 5 }, { "1/64T", 13 }, { "1/2T", 8 },
        { "1/3", 0 },  { "none", 0 }, { "", 0 },      { "1/16 ", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RecordingSelector r;
        // Delivers and discards the initial 1/8 report, so that what is collected afterwards comes
        // from selectByName. For 1/16 that is one report with id 5; a different case or a trailing
        // space matches nothing.
        testsupport::dispatchPendingMessages();
        r.reported.clear();

        r.selector.selectByName (c.name);
        testsupport::dispatchPendingMessages();
        if (c.reportedId == 0)
        {
            EXPECT_TRUE (r.reported.empty());
            EXPECT_EQ (r.selector.comboBox.getText(), "1/8");
            continue;
        }
        ASSERT_EQ (r.reported.size(), 1u);
        EXPECT_EQ (r.reported[0].itemId, c.reportedId);
        EXPECT_EQ (r.reported[0].name, c.name);
        EXPECT_EQ (r.selector.comboBox.getSelectedId(), c.reportedId);
    }
}

TEST (SnapGridSelector, ASelectionBeforeTheMessageLoopRunsReplacesTheInitialEighth)
{
    // Both selections fall before the first dispatch and merge into one report, which carries the
    // later one: id 12, with no earlier report of 4.
    RecordingSelector r;
    r.selector.selectByName ("1/32T");
    testsupport::dispatchPendingMessages();
    ASSERT_EQ (r.reported.size(), 1u);
    EXPECT_EQ (r.reported[0].itemId, 12);
    EXPECT_EQ (r.reported[0].quarterNotes, 1.0 / 12.0);
}

TEST (SnapGridSelector, ChoicesWriteTheirSettingTextWithSixSignificantDigits)
{
    SnapGridSelector selector;
    const auto& choices = selector.getChoices();
    // The index is 0-based while the text starts with the item id, so index 4 writes 5. Leading
    // zeros don't count as digits: 1/24 becomes 0.0416667. A missing length is written as 1, as
    // for None.
    const std::pair<int, const char*> cases[] = {
        { 0, "1|None|1|0" },       { 4, "5|1/16|0.25|0" },  { 6, "7|1/64|0.0625|0" },
        { 7, "8|1/2T|1.33333|0" }, { 1, "2|1/2|2|0" },      { 12, "13|1/64T|0.0416667|0" },
    };
    for (const auto& [index, text] : cases)
        EXPECT_EQ (choices[(size_t) index].toSettingText(), text);

    Choice flagged { 3, "1/4", 1.0, true };
    EXPECT_EQ (flagged.toSettingText(), "3|1/4|1|1");
    EXPECT_EQ (Choice {}.toSettingText(), "0||1|0");
}

TEST (SnapGridSelector, SettingTextNeedsExactlyFourFields)
{
    const auto def = Choice::fromSettingText ("5|1/16|0.25|0");
    ASSERT_TRUE (def.has_value());
    EXPECT_EQ (def->itemId, 5);
    EXPECT_EQ (def->name, "1/16");
    EXPECT_EQ (def->quarterNotes, 0.25);
    EXPECT_FALSE (def->divisionTwo);

    // "None" reads back with a present length of 1; any non-zero flag is set.
    const auto none = Choice::fromSettingText ("1|None|1|7");
    ASSERT_TRUE (none.has_value());
    // A missing length does not survive the round trip: None returns with the length of a 1/4, so
    // its name and id have to tell the two apart.
    EXPECT_EQ (none->quarterNotes, 1.0);
    EXPECT_TRUE (none->divisionTwo);

    for (const char* bad : { "", "5", "5|1/16|0.25", "5|1/16|0.25|0|x", "garbage" })
    {
        SCOPED_TRACE (bad);
        EXPECT_FALSE (Choice::fromSettingText (bad).has_value());
    }
}

TEST (SnapGridSelector, AStoredTextWithTheWrongFieldCountLeavesTheEighthSelected)
{
    RecordingSelector r;
    // Three fields give no choice, so selectByName is not called and the one report is the initial
    // selection.
    if (const auto stored = Choice::fromSettingText ("5|1/16|0.25"))
        r.selector.selectByName (stored->name);
    testsupport::dispatchPendingMessages();
    ASSERT_EQ (r.reported.size(), 1u);
    EXPECT_EQ (r.reported[0].name, "1/8");
}

TEST (SnapGridSelector, TheComboBoxFillsTheSelector)
{
    SnapGridSelector selector;
    selector.setBounds (10, 20, 120, 26);
    // The child's bounds are relative to the selector, so the offset 10, 20 drops out.
    EXPECT_EQ (selector.comboBox.getBounds(), juce::Rectangle<int> (0, 0, 120, 26));
}
