// Arbitrary bytes as a preset file found in the drum-mapping folder: the store reads the folder, and whatever
// presets it keeps must write back to text that reads again as the same preset. No crash, leak, hang or oversized allocation.
#include "DrumMidi/MappingStore.h"
#include "DrumMidi/PresetFiles.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const fuzzsupport::CpuLimit cpu;
    auto& environment = fuzzsupport::Environment::get();
    const auto folder = environment.freshFolder ("presets");
    fuzzsupport::writeInput (folder.getChildFile ("Fuzzed.json"), data, size);

    {
        DrumMidi::MappingStore store (folder);
        const auto presets = store.getState().userPresets; // ResolveMapping reads the folder again

        for (const auto& preset : presets)
        {
            juce::var reread;
            if (DrumMidi::ParseUntrustedJson (DrumMidi::PresetFileText (preset), reread).failed())
                abort(); // the store's own text must read again

            auto again = DrumMidi::makeEmptyMapping();
            if (DrumMidi::ParseMapping (reread["preset"], again).failed() || again.name != preset.name
                || again.description != preset.description || again.sourcePresetId != preset.sourcePresetId)
                abort(); // and give the same texts back
            (void) DrumMidi::MappingJsonLine (preset);
            (void) store.ResolveMapping (preset.id, nullptr);
        }
    }

    testsupport::dispatchPendingMessages();
    return 0;
}
