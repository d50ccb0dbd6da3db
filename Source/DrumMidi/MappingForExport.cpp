/*
 * Fetches the active mapping for an export and passes the store's warnings to a presenter, unless
 * the text repeats that of the previous call.
 */
#include "DrumMidi/MappingForExport.h"

#include "DrumMidi/PresetFiles.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace DrumMidi
{
Mapping mappingForExport (MappingStore& store, SelectionSettings& settings, const WarningPresenter& present)
{
    static juce::String lastWarning;

    juce::StringArray warnings;
    auto mapping = store.GetActiveMapping (settings, &warnings);
    const auto text = warnings.joinIntoString (" ");

    if (text.isNotEmpty() && text != lastWarning && present)
        present (text + "\n\nThis export uses \"" + fromUtf8 (mapping.name) + "\".");

    // Also set when the text is empty, so a warning that comes back after a call without one is
    // shown again.
    lastWarning = text;
    return mapping;
}

Mapping mappingForExport (MappingStore& store, SelectionSettings& settings)
{
    return mappingForExport (store, settings, [] (const juce::String& message)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Drum Mapping", message);
    });
}
} // namespace DrumMidi
