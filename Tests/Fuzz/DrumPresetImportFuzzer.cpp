// Arbitrary bytes as a file the user imports into the drum mappings (as copies, what the import button does),
// into a folder that already holds a preset: no crash, leak, hang or oversized allocation, and what was
// imported reads back from the folder.
#include "DrumMidi/MappingStore.h"
#include "DrumMidi/PresetFileSystem.h"
#include "DrumMidi/PresetFiles.h"
#include "FuzzSupport.h"

namespace
{
constexpr const char* existingPreset =
    R"({"schemaVersion":1,"preset":{"id":"user.fuzzed","name":"Rock","revision":1,"notes":{"kick":36,"snare":38}}})";
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const fuzzsupport::CpuLimit cpu;
    auto& environment = fuzzsupport::Environment::get();
    const auto folder = environment.freshFolder ("presets");
    folder.getChildFile ("Rock.json").replaceWithText (existingPreset);
    const auto input = environment.freshHome.home.getChildFile ("import.json");
    fuzzsupport::writeInput (input, data, size);

    {
        DrumMidi::MappingStore store (folder);
        juce::String text;

        if (DrumMidi::readBoundedText (input, DrumMidi::maxImportFileBytes, text).wasOk())
        {
            std::vector<std::string> ids;

            if (store.ImportUserPresets (text, DrumMidi::MappingStore::ImportConflict::ImportAsCopy, ids).wasOk())
            {
                DrumMidi::MappingStore reread (folder);
                for (const auto& id : ids)
                    if (! reread.getState().FindMapping (id).has_value())
                        abort(); // an import that reported success must be on disk
            }
        }
    }

    testsupport::dispatchPendingMessages();
    return 0;
}
