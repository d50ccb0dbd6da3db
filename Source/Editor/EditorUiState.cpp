/*
 * Converts the editor's UI state between its stored form and usable values, and words the
 * re-analysis prompt. Values read back are checked or clamped here, so callers get a finite,
 * ordered range and a window size within the limits. The functions keep no state and can be called
 * in any order.
 */
#include "Editor/EditorUiState.h"

#include "Core/AppSettings.h"

#include <cmath>

namespace EditorUiState
{
juce::String formatRange (double start, double end)
{
    return juce::String (start) + "|" + juce::String (end);
}

juce::Range<double> parseRangeValue (const juce::var& value)
{
    juce::StringArray fields;
    fields.addTokens (value.toString(), "|", {});
    const auto start = fields.size() > 0 ? fields[0].getDoubleValue() : 0.0;
    const auto end = fields.size() > 1 ? fields[1].getDoubleValue() : 0.0;
    if (! std::isfinite (start) || ! std::isfinite (end))
        return {};
    // "2.5|7" reads as 2.5 to 7, "7|3" as 7 to 7, and "4" as 4 to 4.
    return { start, juce::jmax (end, start) };
}

juce::Rectangle<int> storedEditorSize (const juce::ValueTree& ui)
{
    const int w = ui.getProperty (editorWidth, defaultWidth);
    const int h = ui.getProperty (editorHeight, defaultHeight);
    // A stored 5000 by 100 becomes 4000 by 233.
    return { juce::jlimit (minWidth, maxWidth, w), juce::jlimit (minHeight, maxHeight, h) };
}

std::optional<SnapGridSelector::Choice> snapChoiceFromSettings (const juce::String& text)
{
    auto choice = SnapGridSelector::Choice::fromSettingText (text);
    if (! choice.has_value())
        return std::nullopt;

    // A choice without a length counts as 0 and so takes the default below.
    const auto length = choice->quarterNotes.value_or (0.0);
    if (! std::isfinite (length) || length <= 0.0)
        return SnapGridSelector::Choice::fromSettingText (AppSettings::defaultSnapSettings);
    return choice;
}

juce::String reanalyzePromptTitle (bool araMode, const juce::String& trackName)
{
    const juce::String fixed = "Are you sure you want to generate new Notes for";
    if (araMode)
        return fixed + ":\n    '" + trackName + "' ? ";
    return fixed + " this track?";
}
} // namespace EditorUiState
