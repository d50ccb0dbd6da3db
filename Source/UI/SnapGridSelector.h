#pragma once

#include "UI/ToolbarComboBox.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <optional>
#include <vector>

/** The combo box that picks the grid note edits snap to. Message thread only. */
class SnapGridSelector final : public juce::Component
{
public:
    /** One snapping grid. */
    struct Choice
    {
        int itemId = 0;
        juce::String name;
        /** Grid length in quarter notes; absent turns snapping off. */
        std::optional<double> quarterNotes;
        /** Makes the song model use its division code 2 instead of looking the length up. */
        bool divisionTwo = false;

        /** The text kept in the SnapSettings setting: "id|name|length|flag". */
        juce::String toSettingText() const;

        /** Parses a SnapSettings text; nothing unless it has exactly four fields. The length is always
            present in the result. */
        static std::optional<Choice> fromSettingText (const juce::String& text);
    };

    SnapGridSelector();

    /** Selects every choice named exactly name, notifying asynchronously; unknown names change nothing. */
    void selectByName (const juce::String& name);

    /** The offered choices in item order. */
    const std::vector<Choice>& getChoices() const noexcept { return choices; }

    void resized() override;

    std::function<void (const Choice&)> onChange;
    ToolbarComboBox comboBox;

private:
    std::vector<Choice> choices;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SnapGridSelector)
};
