/*
 * Checks how editor settings are turned from stored text and properties into usable values, and
 * what replaces them when they are missing or malformed. The functions are called directly with
 * tables of inputs, covering time ranges, snap choices and window sizes, plus the wording of one
 * prompt. No state is shared between the tests.
 */
#include "Editor/EditorUiState.h"

#include <gtest/gtest.h>

TEST (EditorUiState, RangesReadBackWithMissingFieldsAsZeroAndNeverReversed)
{
    struct Case { const char* text; double start, end; };
    // An end below the start is raised to it: "3|" has a missing end of 0 and reads as 3 to 3, and
    // "9|2" as 9 to 9. With "inf|5" the result is 0 to 0, not 0 to 5, so a start that is not
    // finite discards the valid end too.
    const Case cases[] {
        { "1.5|7.25", 1.5, 7.25 },
        { "3|", 3, 3 },
        { "", 0, 0 },
        { "4", 4, 4 },
        { "9|2", 9, 9 },
        { "-2|5", -2, 5 },
        { "abc|def", 0, 0 },
        { "inf|5", 0, 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto r = EditorUiState::parseRangeValue (juce::var (c.text));
        EXPECT_DOUBLE_EQ (r.getStart(), c.start);
        EXPECT_DOUBLE_EQ (r.getEnd(), c.end);
    }

    // Both numbers are exact in binary, so the round trip through text can be compared without
    // rounding loss.
    const auto written = EditorUiState::formatRange (0.125, 12.5);
    const auto back = EditorUiState::parseRangeValue (written);
    EXPECT_DOUBLE_EQ (back.getStart(), 0.125);
    EXPECT_DOUBLE_EQ (back.getEnd(), 12.5);
}

TEST (EditorUiState, SnapSettingsParseAndBadLengthsFallBackToTheDefault)
{
    struct Case { const char* text; bool parsed; int id; const char* name; double length; bool flag; };
    // Four fields are required: id, name, length in quarter notes and a flag. Three or five fields
    // give no choice. With four fields but a length that is zero, negative, NaN or text, the id
    // and name are replaced along with the length: "7|1/8|0|0" becomes id 5, "1/16", 0.25.
    const Case cases[] {
        { "5|1/16|0.25|0", true, 5, "1/16", 0.25, false },
        { "3|1/4|1|0", true, 3, "1/4", 1.0, false },
        { "9|Bar|4|1", true, 9, "Bar", 4.0, true },
        { "1|None|1|0", true, 1, "None", 1.0, false },
        { "7|1/8|0|0", true, 5, "1/16", 0.25, false },
        { "7|1/8|-0.5|0", true, 5, "1/16", 0.25, false },
        { "7|1/8|nan|0", true, 5, "1/16", 0.25, false },
        { "7|1/8|x|0", true, 5, "1/16", 0.25, false },
        { "5|1/16|0.25", false, 0, "", 0, false },
        { "5|1/16|0.25|0|9", false, 0, "", 0, false },
        { "", false, 0, "", 0, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto choice = EditorUiState::snapChoiceFromSettings (c.text);
        // Must stop the test on a mismatch, since the lines below dereference the optional.
        ASSERT_EQ (choice.has_value(), c.parsed);
        if (! c.parsed)
            continue;
        EXPECT_EQ (choice->itemId, c.id);
        EXPECT_EQ (choice->name, c.name);
        ASSERT_TRUE (choice->quarterNotes.has_value());
        EXPECT_DOUBLE_EQ (*choice->quarterNotes, c.length);
        EXPECT_EQ (choice->divisionTwo, c.flag);
    }
}

TEST (EditorUiState, StoredWindowSizesAreKeptInsideTheResizeLimits)
{
    struct Case { const char* name; juce::var width, height; int expectedWidth, expectedHeight; };
    // Sizes are limited to 300 x 233 at the least and 4000 x 3000 at the most, each side on its
    // own. Numbers stored as text are converted.
    const Case cases[] {
        { "fresh tree", {}, {}, 1024, 600 },
        { "stored", 800, 500, 800, 500 },
        { "too small", 10, -5, 300, 233 },
        { "too large", 100000, 9000, 4000, 3000 },
        { "text", "900", "650", 900, 650 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::ValueTree ui ("ui");
        // A void value leaves the property unset, which is how the fresh tree reaches the default
        // of 1024 x 600.
        if (! c.width.isVoid())
            ui.setProperty (EditorUiState::editorWidth, c.width, nullptr);
        if (! c.height.isVoid())
            ui.setProperty (EditorUiState::editorHeight, c.height, nullptr);
        const auto size = EditorUiState::storedEditorSize (ui);
        EXPECT_EQ (size.getWidth(), c.expectedWidth);
        EXPECT_EQ (size.getHeight(), c.expectedHeight);
    }
}

TEST (EditorUiState, ReanalyzePromptTitleNamesTheTrackInAraModeOnly)
{
    // With the flag set, the name appears in quotes on a second line; without it, the name passed
    // in is ignored.
    EXPECT_EQ (EditorUiState::reanalyzePromptTitle (true, "Bass"),
               "Are you sure you want to generate new Notes for:\n    'Bass' ? ");
    EXPECT_EQ (EditorUiState::reanalyzePromptTitle (false, "Bass"),
               "Are you sure you want to generate new Notes for this track?");
}
