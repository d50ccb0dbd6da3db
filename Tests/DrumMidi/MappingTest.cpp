/*
 * Holds the built-in drum presets, the class keys and the generated user ids to literal expected
 * values, and sends one non-ASCII preset name through a JUCE settings file. The expected table is
 * written out here in full, so a change to a built-in has to be made in both places. The tests
 * share no fixture, but two of them rely on BuiltInPresets() handing out one and the same list:
 * the first compares addresses on one thread, the other across eight.
 */
#include "DrumMidi/Mapping.h"

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

#include <regex>
#include <set>
#include <thread>

using DrumMidi::BuiltInPresets;

TEST (Mapping, BuiltInPresetsAreTheEightFixedEntriesInDisplayOrder)
{
    struct Row
    {
        const char* id;
        const char* name;
        // Index 0 is the kick and index 8 the ride, in the order of drumClassKeys: the General
        // MIDI row puts the kick on 36 and the ride on 51.
        std::array<int, 9> notes;
        const char* description;
    };

    // The sixth name is split after \x93 because a hex escape takes in every hex digit that
    // follows and would swallow the 80.
    const Row golden[] = {
        { "builtin.general-midi", "General MIDI", { 36, 38, 42, 46, 43, 47, 50, 49, 51 }, "Original nine-class GM mapping." },
        { "builtin.bfd3", "BFD3", { 24, 26, 30, 34, 31, 35, 38, 72, 60 },
          "BFD3: closed/open hi-hat tip, Floor/Mid/High Tom hits, Crash 1 hit and Ride 1 bow." },
        { "builtin.superior-drummer-3", "Superior Drummer 3", { 36, 38, 42, 46, 43, 47, 48, 49, 51 },
          "Toontrack standard mapping: Floor Tom 1, Rack Toms 2/1, Cymbal 2 crash and ride bow tip. Library-specific or e-drum remaps may differ." },
        { "builtin.addictive-drums-2", "Addictive Drums 2", { 36, 38, 49, 57, 65, 69, 71, 77, 60 },
          "AD2 Standard keymap, sticks: closed hi-hat 1 tip, open D, Tom 4/2/1 open hits, Cymbal 1 hit and Ride 1 tip. Not the GM input preset." },
        { "builtin.ezdrummer-3", "EZdrummer 3", { 36, 38, 42, 46, 43, 47, 48, 49, 51 },
          "EZdrummer 3 standard mapping: closed tip/open edge 2 hi-hat, Floor Tom 1, Rack Toms 2/1, Crash 2 and ride bow tip. Custom input maps may differ." },
        { "builtin.abbey-road-50s-80s", "Abbey Road 50s\xE2\x80\x93" "80s", { 36, 38, 42, 78, 41, 45, 47, 55, 51 },
          "Native Instruments Abbey Road Drum VSTi 50s, 60s, 70s and 80s; closed hi-hat, primary crash and ride bow." },
        { "builtin.ssd55", "SSD5.5", { 36, 38, 42, 71, 41, 47, 48, 55, 51 },
          "Qualified acoustic kits; electronic templates without all nine classes are excluded." },
        { "builtin.modo-drum", "MODO DRUM", { 36, 38, 42, 46, 43, 47, 50, 49, 51 }, "" },
    };

    const auto& presets = BuiltInPresets();
    // Has to stop the test on a mismatch, since the loop indexes golden by the size of presets.
    ASSERT_EQ (presets.size(), std::size (golden));

    for (size_t i = 0; i < presets.size(); ++i)
    {
        SCOPED_TRACE (golden[i].id);
        EXPECT_EQ (presets[i].id, golden[i].id);
        EXPECT_EQ (presets[i].name, golden[i].name);
        EXPECT_EQ (presets[i].notes, golden[i].notes);
        EXPECT_EQ (presets[i].description, golden[i].description);
        EXPECT_TRUE (presets[i].builtIn);
        EXPECT_EQ (presets[i].revision, 1);
        EXPECT_TRUE (presets[i].sourcePresetId.empty());
    }

    EXPECT_EQ (presets.front().notes, DrumMidi::generalMidiNotes);
    EXPECT_EQ (&BuiltInPresets(), &presets);
}

TEST (Mapping, ClassKeysFollowTheFixedClassOrder)
{
    const std::array<std::string, 9> keys { "kick", "snare", "closed_hi_hat", "open_hi_hat", "low_tom",
                                            "mid_tom", "high_tom", "crash", "ride" };

    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ (DrumMidi::drumClassKeys[i], keys[i]);
}

TEST (Mapping, BuiltInPresetsFromManyThreadsAreOneList)
{
    std::vector<const std::vector<DrumMidi::Mapping>*> seen (8);
    std::vector<std::thread> threads;

    // Each thread writes only its own element of a vector that already has its full size, so no
    // lock is needed.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i] { seen[i] = &BuiltInPresets(); });

    for (auto& t : threads)
        t.join();

    for (auto* p : seen)
        EXPECT_EQ (p, &BuiltInPresets());
}

TEST (Mapping, NewUserIdsAreUserPrefixAndThirtyTwoLowerCaseHexDigitsOfAVersionFourUuid)
{
    // 12 + 1 + 3 + 1 + 15 makes 32 digits; the 13th is the version, 4, and the 17th the variant, 8
    // to b.
    const std::regex shape ("user\\.[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    std::set<std::string> ids;

    for (int i = 0; i < 200; ++i)
    {
        const auto id = DrumMidi::makeNewUserId();
        EXPECT_TRUE (std::regex_match (id, shape)) << id;
        ids.insert (id);
    }

    // The set drops duplicates, so 200 entries mean that no id came twice.
    EXPECT_EQ (ids.size(), 200u);
}

TEST (Mapping, TheEnDashNameSurvivesTheSettingsFileAsUtf8)
{
    const auto& abbey = BuiltInPresets()[5];
    juce::TemporaryFile temp (".settings");
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;

    {
        // The block closes the first PropertiesFile, so the second one has to get the name from
        // disk.
        juce::PropertiesFile settings (temp.getFile(), options);
        settings.setValue ("DrumMidiMappingName", juce::String::fromUTF8 (abbey.name.c_str()));
        ASSERT_TRUE (settings.save());
    }

    juce::PropertiesFile reread (temp.getFile(), options);
    EXPECT_EQ (reread.getValue ("DrumMidiMappingName").toStdString(), abbey.name);
}
