/*
 * Fills a combo box from a fixed table of grid lengths and reports the picked one as a Choice. The
 * constructor turns rows into choices and menu items that share an id; a menu change looks that id
 * up and calls onChange. Choices also convert to and from a "|"-separated text.
 */
#include "UI/SnapGridSelector.h"

namespace
{
struct GridRow
{
    const char* name;
    std::optional<double> quarterNotes;
    bool separatorAfter;
};

const GridRow gridRows[] = {
    { "None", std::nullopt, true },
    { "1/2", 2.0, false },
    { "1/4", 1.0, false },
    { "1/8", 0.5, false },
    { "1/16", 0.25, false },
    { "1/32", 0.125, false },
    { "1/64", 0.0625, true },
    { "1/2T", 4.0 / 3.0, false },
    { "1/4T", 2.0 / 3.0, false },
    { "1/8T", 1.0 / 3.0, false },
    { "1/16T", 1.0 / 6.0, false },
    { "1/32T", 1.0 / 12.0, false },
    { "1/64T", 1.0 / 24.0, false },
};
} // namespace

juce::String SnapGridSelector::Choice::toSettingText() const
{
    const auto length = quarterNotes.has_value() ? juce::String (*quarterNotes) : juce::String ("1");
    // The "1/8" row gives "4|1/8|0.5|0".
    return juce::String (itemId) + "|" + name + "|" + length + "|" + (divisionTwo ? "1" : "0");
}

std::optional<SnapGridSelector::Choice> SnapGridSelector::Choice::fromSettingText (const juce::String& text)
{
    juce::StringArray fields;
    fields.addTokens (text, "|", {});
    if (fields.size() != 4)
        return std::nullopt;

    Choice c;
    c.itemId = fields[0].getIntValue();
    c.name = fields[1];
    c.quarterNotes = fields[2].getDoubleValue();
    c.divisionTwo = fields[3].getIntValue() != 0;
    return c;
}

SnapGridSelector::SnapGridSelector()
{
    int nextId = 1;
    for (const auto& row : gridRows)
    {
        Choice c;
        c.itemId = nextId++;
        c.name = row.name;
        c.quarterNotes = row.quarterNotes;
        choices.push_back (c);
        if (c.name.isNotEmpty())
            comboBox.addItem (c.name, c.itemId);
        if (row.separatorAfter)
            comboBox.addSeparator();
    }

    comboBox.onChange = [this]
    {
        if (! onChange)
            return;
        const auto selected = comboBox.getSelectedId();
        for (const auto& c : choices)
            if (c.itemId == selected)
            {
                onChange (Choice (c));
                return;
            }
        // An id that matches no row, such as 0 for no selection, reports a default choice without
        // a length.
        onChange (Choice {});
    };

    // The notification is asynchronous, so an onChange assigned right after construction still
    // hears of this default.
    selectByName ("1/8");

    comboBox.setTooltip ("Change the snapping grid used when editing notes");
    addAndMakeVisible (comboBox);
}

void SnapGridSelector::selectByName (const juce::String& name)
{
    for (const auto& c : choices)
        if (c.name == name)
            comboBox.setSelectedId (c.itemId, juce::sendNotificationAsync);
}

void SnapGridSelector::resized() { comboBox.setBounds (getLocalBounds()); }
