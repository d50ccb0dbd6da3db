// Test helper: edits drum mapping presets in a folder from its own process.
//   DrumPresetWriter <folder> edit <tag> <rounds>  saves presets "<tag> 0".."<tag> 4" over and over, and every
//                                                  round adds 1 to the note of class <tag's slot> of "user.shared"
//   DrumPresetWriter <folder> flip <id>            renames and edits one preset until it is killed
// Exits 0 when every save succeeded. A save that found the folder busy (the other writer held it past the wait)
// saved nothing and is tried again, as a user would.

#include "DrumMidi/MappingStore.h"

#include <juce_events/juce_events.h>

namespace
{
constexpr int presetsPerWriter = 5;

constexpr int maxRetries = 10000;

bool isBusy (const juce::Result& result)
{
    return result.failed() && result.getErrorMessage().contains ("busy");
}

juce::Result saveEditOnce (DrumMidi::MappingStore& store, const std::string& name, int round)
{
    store.Reload();

    for (const auto& p : store.getState().userPresets)
    {
        if (p.name == name)
        {
            auto edited = p;
            edited.notes[0] = round % 128;
            std::string id;
            return store.SaveUserPreset (edited, id, &p, nullptr, false);
        }
    }

    auto fresh = DrumMidi::BuiltInPresets().front();
    fresh.name = name;
    std::string id;
    return store.SaveUserPreset (fresh, id, nullptr, nullptr, false);
}

juce::Result saveEdit (DrumMidi::MappingStore& store, const std::string& name, int round)
{
    for (int attempt = 0; attempt < maxRetries; ++attempt)
        if (const auto result = saveEditOnce (store, name, round); ! isBusy (result))
            return result;

    return juce::Result::fail ("too many retries");
}

/** Adds 1 to one note of the shared preset; a save that lost the race is read again and retried. */
juce::Result incrementShared (DrumMidi::MappingStore& store, size_t slot)
{
    for (int attempt = 0; attempt < maxRetries; ++attempt)
    {
        store.Reload();
        const auto shared = store.getState().FindMapping ("user.shared");

        if (! shared.has_value())
            return juce::Result::fail ("shared preset missing");

        auto edited = *shared;
        const auto baseline = *shared;
        edited.notes[slot] += 1;
        std::string id;
        const auto result = store.SaveUserPreset (edited, id, &baseline, nullptr, false);

        if (result.wasOk() || ! (isBusy (result) || result.getErrorMessage().contains ("changed elsewhere")))
            return result;
    }

    return juce::Result::fail ("too many retries");
}

int edit (DrumMidi::MappingStore& store, const juce::String& tag, int rounds)
{
    const auto slot = (size_t) (tag == "First" ? 7 : 8);

    for (int round = 0; round < rounds; ++round)
    {
        const auto name = (tag + " " + juce::String (round % presetsPerWriter)).toStdString();
        auto result = saveEdit (store, name, round);

        if (result.wasOk())
            result = incrementShared (store, slot);

        if (result.failed())
        {
            juce::Logger::writeToLog ("save failed: " + result.getErrorMessage());
            return 1;
        }
    }

    return 0;
}

int flip (DrumMidi::MappingStore& store, const std::string& id)
{
    for (int round = 0;; ++round)
    {
        store.Reload();
        const auto current = store.getState().FindMapping (id);

        if (! current.has_value())
            return 2;

        auto edited = *current;
        edited.name = (round % 2 == 0) ? "Alpha" : "Beta";
        edited.notes[1] = round % 128;
        edited.description = std::string ((size_t) (round % 7) * 100, 'd');
        std::string saved;

        if (store.SaveUserPreset (edited, saved, &*current, nullptr, false).failed())
            return 1;
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
        return 3;

    DrumMidi::MappingStore store (juce::File (juce::String::fromUTF8 (argv[1])));
    const juce::String mode (argv[2]);

    if (mode == "edit" && argc == 5)
        return edit (store, juce::String::fromUTF8 (argv[3]), juce::String (argv[4]).getIntValue());

    if (mode == "flip")
        return flip (store, argv[3]);

    return 3;
}
