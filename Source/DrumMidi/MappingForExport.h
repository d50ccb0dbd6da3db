#pragma once

#include "DrumMidi/MappingStore.h"

namespace DrumMidi
{
/** Shows a warning text to the user. */
using WarningPresenter = std::function<void (const juce::String& message)>;

/** The mapping a MIDI export uses: the stored selection, or the store's fallback. The store's warnings are shown
    (with the name of the mapping really used) only when they differ from those of the previous call, in an
    asynchronous "Drum Mapping" warning box. Message thread only; never fails. */
Mapping mappingForExport (MappingStore& store, SelectionSettings& settings);

/** The same, showing the warning through the given presenter. */
Mapping mappingForExport (MappingStore& store, SelectionSettings& settings, const WarningPresenter& present);
} // namespace DrumMidi
