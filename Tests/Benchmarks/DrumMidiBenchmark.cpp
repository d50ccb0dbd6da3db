// Drum mapping presets: re-reading a folder of 200 user presets (every resolution does this) and one save
// through the change transaction with nobody else holding the folder's lock.
#include <benchmark/benchmark.h>
#include "DrumMidi/MappingStore.h"
#include "DrumMidi/PresetFiles.h"

namespace
{
constexpr int userPresetCount = 200;

// Owns a temporary folder with one JSON file per preset and deletes it on destruction. Declare it
// before the store that reads it, so the folder outlives the store.
struct PresetFolder
{
    juce::File folder = juce::File::createTempFile ("bench-drum-mappings");

    PresetFolder()
    {
        folder.createDirectory();

        for (int i = 0; i < userPresetCount; ++i)
        {
            auto m = DrumMidi::makeEmptyMapping();
            m.id = DrumMidi::makeNewUserId();
            m.name = "Kit " + std::to_string (i);
            m.description = "A user kit";
            // The modulo keeps the value within 0 to 127 although there are 200 presets: preset
            // 130 gets 2.
            m.notes[0] = i % 128;
            folder.getChildFile (juce::String (m.name) + ".json").replaceWithText (DrumMidi::PresetFileText (m));
        }
    }

    ~PresetFolder() { folder.deleteRecursively(); }
};
} // namespace

static void BM_DrumMappingStoreReload200Presets (benchmark::State& state)
{
    PresetFolder presets;
    DrumMidi::MappingStore store (presets.folder);

    for (auto _ : state)
        benchmark::DoNotOptimize (store.Reload());

    // Read after the loop, so it shows how many presets the reloads really found.
    state.counters["presets"] = (double) store.getState().userPresets.size();
}
BENCHMARK (BM_DrumMappingStoreReload200Presets)->Unit (benchmark::kMillisecond);

static void BM_DrumMappingSaveUncontended (benchmark::State& state)
{
    PresetFolder presets;
    DrumMidi::MappingStore store (presets.folder);
    int round = 0;

    for (auto _ : state)
    {
        // A copy, not a reference: the store's state stays untouched, and the unedited second copy
        // serves as the baseline that the save is given.
        auto edited = store.getState().userPresets.front();
        const auto baseline = edited;
        // The increment comes before the modulo, so rounds 1, 2 and 128 give 1, 2 and 0, and
        // consecutive rounds save different values.
        edited.notes[1] = ++round % 128;
        std::string id;

        if (store.SaveUserPreset (edited, id, &baseline, nullptr, false).failed())
            state.SkipWithError ("save failed");
    }
}
BENCHMARK (BM_DrumMappingSaveUncontended)->Unit (benchmark::kMillisecond);
