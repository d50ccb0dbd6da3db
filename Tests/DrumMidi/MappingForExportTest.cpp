/*
 * Checks which mapping a MIDI export receives from mappingForExport and when the user is warned. A
 * selection that can be found is used silently, and one that cannot is replaced by General MIDI
 * with a warning. Each test binds an in-memory selection to the settings and collects the
 * presenter's messages in a list.
 */
#include "DrumMidiTestSupport.h"

#include "DrumMidi/MappingForExport.h"

using namespace DrumMidi;
using drumtest::TempFolder;

TEST (MappingForExport, TheSameWarningIsShownOnceUntilAnExportWithoutWarnings)
{
    TempFolder folder;
    MappingStore store (folder.get());
    drumtest::MemorySelection selection { "user.gone", "Gone" };
    // The settings read through to the selection, so changing its id and name later switches the
    // preset without binding again.
    auto settings = selection.bind();
    juce::StringArray shown;
    const WarningPresenter present = [&shown] (const juce::String& m) { shown.add (m); };

    // The memory of the warning last shown is the process's: an export without warnings (an earlier test's, or this
    // one's) clears it, so the test starts from one.
    selection.id = "builtin.bfd3";
    selection.name = "BFD3";
    EXPECT_EQ (mappingForExport (store, settings, present).name, "BFD3");
    ASSERT_TRUE (shown.isEmpty());
    selection.id = "user.gone";
    selection.name = "Gone";

    EXPECT_EQ (mappingForExport (store, settings, present).id, generalMidiId);
    // The fallback is the same as in the call before, but the repeated warning is held back and
    // the list stays at one entry.
    EXPECT_EQ (mappingForExport (store, settings, present).id, generalMidiId);
    ASSERT_EQ (shown.size(), 1);
    EXPECT_EQ (shown[0], "Selected drum mapping is unavailable; using General MIDI: user.gone\n\n"
                         "This export uses \"General MIDI\".");

    selection.id = "builtin.bfd3";
    selection.name = "BFD3";
    EXPECT_EQ (mappingForExport (store, settings, present).name, "BFD3");

    selection.id = "user.gone";
    // The BFD3 export in between had no warning, so the same text counts as new and the list grows
    // from one to two.
    mappingForExport (store, settings, present);
    EXPECT_EQ (shown.size(), 2);
}

TEST (MappingForExport, TheSelectedUserPresetIsUsedWithoutAWarning)
{
    TempFolder folder;
    drumtest::writePresetFile (folder.file ("Mine.json"), drumtest::userPreset ("user.mine", "Mine", 30));
    MappingStore store (folder.get());
    drumtest::MemorySelection selection { "user.mine", "Mine" };
    auto settings = selection.bind();
    juce::StringArray shown;

    const auto mapping = mappingForExport (store, settings, [&shown] (const juce::String& m) { shown.add (m); });
    EXPECT_EQ (mapping.notes[0], 30);
    EXPECT_TRUE (shown.isEmpty());
}
