/*
 * Covers how MappingStore loads its folder, resolves ids, keeps the selection up to date and
 * reports problems. Tests change files behind the store's back and then ask it for a mapping,
 * which makes it read the folder again. Warnings reach the caller's list and the log, while
 * listeners hear of changes through messages that the tests dispatch by hand. The last tests cover
 * the lock name, the default folder, the selection kept in the application settings and the
 * process-wide instance.
 */
#include "DrumMidiTestSupport.h"
#include "Support/MessagePump.h"
#include "Support/NamedPipe.h"

#include "Core/AppSettings.h"

#include <thread>

using namespace DrumMidi;
using drumtest::TempFolder;
using drumtest::userPreset;

namespace
{
/** Holds a folder's lock from another thread until released. */
class LockHolder
{
public:
    // The lock is taken and released on the same thread. The constructor waits up to 2 seconds for
    // the signal while the lock attempt may take 1 second, so entered normally has its final value
    // when the constructor returns.
    explicit LockHolder (const juce::File& folder)
        : thread ([this, folder]
                  {
                      FolderLock lock (folder);
                      entered = lock.enter (1000);
                      ready.signal();
                      // Waits without a time limit, so the lock is held until the destructor runs,
                      // however long the test takes.
                      release.wait (-1);
                      if (entered)
                          lock.exit();
                  })
    {
        ready.wait (2000);
    }

    ~LockHolder()
    {
        // The signal must come before the join, or the thread would wait for it for ever and the
        // join would never return.
        release.signal();
        thread.join();
    }

    // Set by the thread before it signals ready, so it may be read once the constructor's wait has
    // succeeded. Tests must check it, since the lock may not have been obtained.
    bool entered = false;

private:
    juce::WaitableEvent ready, release;
    // Must stay the last member. Members are initialised in the order of their declaration, and
    // the thread uses the two events and entered as soon as it starts.
    std::thread thread;
};
} // namespace

TEST (MappingStore, ResolvingFindsBuiltInsAndUserPresetsAndFallsBackToGeneralMidi)
{
    TempFolder folder;
    drumtest::writePresetFile (folder.file ("Mine.json"), userPreset ("user.mine", "Mine", 24));
    MappingStore store (folder.get());
    juce::StringArray warnings;

    EXPECT_EQ (store.ResolveMapping ("builtin.bfd3", &warnings).name, "BFD3");
    EXPECT_EQ (store.ResolveMapping ("user.mine", &warnings).notes[0], 24);
    // An empty id means that nothing is selected, which gives General MIDI without a warning. An
    // id that is set but unknown gives the same mapping with one.
    EXPECT_EQ (store.ResolveMapping ("", &warnings).id, generalMidiId);
    EXPECT_TRUE (warnings.isEmpty());

    const auto fallback = store.ResolveMapping ("user.gone", &warnings);
    EXPECT_EQ (fallback.id, generalMidiId);
    EXPECT_EQ (warnings, juce::StringArray ("Selected drum mapping is unavailable; using General MIDI: user.gone"));
}

TEST (MappingStore, AWarningIsLoggedOnceUntilTheMessageChanges)
{
    TempFolder folder;
    MappingStore store (folder.get());
    drumtest::LogCapture log;
    juce::StringArray warnings;

    for (int i = 0; i < 3; ++i)
        store.ResolveMapping ("user.gone", &warnings);

    // The caller's list receives the warning on every call, three times here, while the log takes
    // it only the first time.
    EXPECT_EQ (warnings.size(), 3);
    EXPECT_EQ (log.lines, juce::StringArray ("Drum MIDI mappings: Selected drum mapping is unavailable; using General MIDI: user.gone"));

    store.ResolveMapping (generalMidiId, nullptr); // a clean pass
    store.ResolveMapping ("user.gone", nullptr);
    EXPECT_EQ (log.lines.size(), 2);
}

TEST (MappingStore, LoadWarningsComeBeforeTheUnavailableWarning)
{
    TempFolder folder;
    folder.file ("bad.json").replaceWithText ("{\"schemaVersion\":9}");
    MappingStore store (folder.get());
    juce::StringArray warnings;

    store.ResolveMapping ("user.gone", &warnings);
    // Both problems are joined into a single entry, with the load warning first.
    EXPECT_EQ (warnings, juce::StringArray ("Ignored bad.json: Unsupported mapping schema. Selected drum mapping is unavailable; "
                                            "using General MIDI: user.gone"));
}

TEST (MappingStore, ChangesOnDiskAreNoticedAndOnlyRealChangesWakeListeners)
{
    TempFolder folder;
    MappingStore store (folder.get());
    drumtest::ChangeCounter counter;
    store.addChangeListener (&counter);

    // Nothing changed on disk, so reading the folder again must not notify anyone.
    store.Reload();
    store.Reload();
    // Change messages are delivered asynchronously, so the count means nothing until the pending
    // ones have been dispatched.
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (counter.count, 0);

    drumtest::writePresetFile (folder.file ("New.json"), userPreset ("user.new", "New"));
    // There is no Reload here: resolving an id reads the folder itself and finds the new file.
    EXPECT_EQ (store.ResolveMapping ("user.new", nullptr).name, "New");
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (counter.count, 1);

    // The counter is declared after the store and so is destroyed first. Left registered, it would
    // be a dangling pointer in the store.
    store.removeChangeListener (&counter);
}

TEST (MappingStore, AnotherProcessRenamingTheSelectedPresetUpdatesTheStoredName)
{
    TempFolder folder;
    drumtest::writePresetFile (folder.file ("Old.json"), userPreset ("user.sel", "Old"));
    MappingStore store (folder.get());
    drumtest::MemorySelection selection { "user.sel", "Old" };
    auto settings = selection.bind();

    // The renamed preset keeps its id, and the id is what the selection follows. The stored name
    // is just a copy that has to be refreshed.
    folder.file ("Old.json").deleteFile();
    drumtest::writePresetFile (folder.file ("Renamed.json"), userPreset ("user.sel", "Renamed"));

    EXPECT_EQ (store.GetActiveMapping (settings, nullptr).name, "Renamed");
    EXPECT_EQ (selection.name, "Renamed");
    EXPECT_EQ (selection.writes, 1);

    // The stored name now matches, so a second call must not write the settings again.
    store.GetActiveMapping (settings, nullptr);
    EXPECT_EQ (selection.writes, 1);
}

TEST (MappingStore, AFailedNameRefreshIsAWarningAndTheMappingIsStillUsed)
{
    TempFolder folder;
    drumtest::writePresetFile (folder.file ("A.json"), userPreset ("user.a", "A"));
    MappingStore store (folder.get());
    // The stored name differs from the preset's "A", which forces the refresh that failWrites then
    // makes fail.
    drumtest::MemorySelection selection { "user.a", "stale" };
    selection.failWrites = true;
    auto settings = selection.bind();
    juce::StringArray warnings;

    EXPECT_EQ (store.GetActiveMapping (settings, &warnings).id, "user.a");
    EXPECT_EQ (warnings, juce::StringArray ("Cannot save the selected drum mapping to application settings."));
}

TEST (MappingStore, SelectingStoresTheFreshNameAndAlwaysTellsListeners)
{
    TempFolder folder;
    drumtest::writePresetFile (folder.file ("A.json"), userPreset ("user.a", "A"));
    MappingStore store (folder.get());
    drumtest::ChangeCounter counter;
    store.addChangeListener (&counter);
    drumtest::MemorySelection selection { generalMidiId, "General MIDI" };
    auto settings = selection.bind();

    // Written after the store has loaded the folder, so the new name can reach the selection only
    // if SelectMapping reads the folder again.
    drumtest::writePresetFile (folder.file ("A.json"), userPreset ("user.a", "A renamed"));
    EXPECT_TRUE (store.SelectMapping (settings, "user.a").wasOk());
    EXPECT_EQ (selection.id, "user.a");
    EXPECT_EQ (selection.name, "A renamed");

    testsupport::dispatchPendingMessages();
    // The number of messages from the first selection is not fixed here, because the file changed
    // as well. Only the increase from the second one is checked: one more, although the same
    // preset was already selected.
    const auto afterFirst = counter.count;
    EXPECT_TRUE (store.SelectMapping (settings, "user.a").wasOk());
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (counter.count, afterFirst + 1);

    EXPECT_EQ (store.SelectMapping (settings, "user.none").getErrorMessage(), "Unknown drum mapping.");
    store.removeChangeListener (&counter);
}

TEST (MappingStore, ABusyFolderKeepsThePreviousStateAndSaysSo)
{
    TempFolder folder;
    drumtest::writePresetFile (folder.file ("A.json"), userPreset ("user.a", "A"));
    MappingStore store (folder.get());
    juce::StringArray warnings;

    LockHolder holder (folder.get());
    ASSERT_TRUE (holder.entered);
    // The file is gone, but the store cannot get the lock to find out. It answers from its last
    // state and adds a warning instead of falling back to General MIDI.
    folder.file ("A.json").deleteFile();

    EXPECT_EQ (store.ResolveMapping ("user.a", &warnings).name, "A");
    EXPECT_EQ (warnings, juce::StringArray ("Drum mapping folder is busy."));
}

TEST (MappingStore, ANamedPipeAmongThePresetsIsSkippedWithoutBlockingTheReload)
{
    // Reading the pipe once waited for a writer for ever, holding the folder lock.
    TempFolder folder;
    drumtest::writePresetFile (folder.file ("Mine.json"), userPreset ("user.mine", "Mine", 24));
    // The pipe has to exist before the store does, since the constructor already reads the folder.
    testsupport::NamedPipe pipe (folder.file ("Pipe.json"));
    ASSERT_TRUE (pipe.created);

    testsupport::PipeReaderRelease release (pipe.file);
    MappingStore store (folder.get());
    juce::StringArray warnings;
    EXPECT_EQ (store.ResolveMapping ("user.mine", &warnings).notes[0], 24);
    EXPECT_TRUE (release.finish()) << "the reload waited for a writer";
    EXPECT_EQ (warnings, juce::StringArray ("Ignored Pipe.json: Cannot read the file."));
}

TEST (MappingStore, TheLockNameIsTheFolderPathHashInHex)
{
    const juce::File folder ("/some/where/DrumMidiMappings");
    // The hash is signed and may be negative. Read as unsigned it gives plain hex digits, so the
    // lock name never contains a minus sign.
    const auto hash = (juce::uint64) folder.getFullPathName().hashCode64();
    EXPECT_EQ (FolderLock::nameFor (folder), "Halvorix.DrumMidiMappings." + juce::String::toHexString (hash));
    EXPECT_FALSE (FolderLock::nameFor (folder).containsChar ('-'));
}

TEST (MappingStore, TheDefaultStoreLivesInTheApplicationDataFolder)
{
    EXPECT_TRUE (DefaultMappingStore::defaultFolder().getFullPathName().endsWith ("/Halvorix/DrumMidiMappings"));
}

TEST (MappingStore, TheSelectionIsKeptInTheUserSettings)
{
    // Comes before AppSettings, so that the settings are read from and written to the temporary
    // home.
    testsupport::ScopedConfigHome home;
    AppSettings appSettings;
    TempFolder folder;
    // The literal is split after the dash because a hex escape takes every hex digit that follows
    // it, and the 80 would otherwise become part of the escape.
    drumtest::writePresetFile (folder.file ("Abbey.json"), userPreset ("user.a", "Abbey Road 50s\xE2\x80\x93" "80s copy"));
    MappingStore store (folder.get());
    auto settings = SettingsFor (appSettings);

    EXPECT_EQ (settings.getSelectedId(), generalMidiId);
    EXPECT_EQ (settings.getSelectedName(), "General MIDI");

    ASSERT_TRUE (store.SelectMapping (settings, "user.a").wasOk());
    // A second settings object has to read what was stored, so this checks that the selection was
    // saved and not just kept in memory.
    AppSettings reread;
    EXPECT_EQ (reread.GetDrumMidiMappingId(), "user.a");
    EXPECT_EQ (reread.GetDrumMidiMappingName().toStdString(), "Abbey Road 50s\xE2\x80\x93" "80s copy");

    // A preset other than the selected one is ignored, and that counts as success. Only a matching
    // id updates the stored name.
    EXPECT_TRUE (settings.updateIfSelected (userPreset ("user.other", "Other")).wasOk());
    EXPECT_EQ (settings.getSelectedId(), "user.a");
    EXPECT_TRUE (settings.updateIfSelected (userPreset ("user.a", "Renamed")).wasOk());
    EXPECT_EQ (settings.getSelectedName(), "Renamed");
}

TEST (MappingStore, TheProcessWideStoreIsCreatedOnceOnTheUserFolder)
{
    // An earlier test of this process (a MIDI export) may have made the store on its own home: start without one,
    // and leave none behind whatever fails.
    struct NoStore
    {
        NoStore() { DefaultMappingStore::deleteInstance(); }
        ~NoStore() { DefaultMappingStore::deleteInstance(); }
    } noStore;
    // Must come before getInstance, because the store takes its folder from the home that is in
    // force when it is created.
    testsupport::ScopedConfigHome home;
    auto* first = DefaultMappingStore::getInstance();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (DefaultMappingStore::getInstance(), first);
    EXPECT_EQ (first->store.getFolder(), home.get().getChildFile ("Halvorix/DrumMidiMappings"));
    EXPECT_TRUE (first->store.getState().userPresets.empty());
    DefaultMappingStore::deleteInstance();
    // getInstance would create a new store here, so only the variant that does not create one can
    // show that it is gone.
    EXPECT_EQ (DefaultMappingStore::getInstanceWithoutCreating(), nullptr);
}
