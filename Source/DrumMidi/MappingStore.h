#pragma once

#include "DrumMidi/FolderLock.h"
#include "DrumMidi/Mapping.h"
#include "DrumMidi/PresetFileSystem.h"
#include "Platform/Text/UntrustedText.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace DrumMidi
{
/** The four callbacks that bind the store's selection to where the user's selection is kept. */
struct SelectionSettings
{
    std::function<std::string()> getSelectedId;
    std::function<std::string()> getSelectedName;
    std::function<juce::Result (const Mapping&)> select;
    std::function<juce::Result (const Mapping&)> updateIfSelected;
};

/** Binds the selection to a settings object with the drum-mapping accessors of AppSettings. The callbacks hold
    the settings by reference, so the settings must outlive them. */
template <typename Settings>
SelectionSettings SettingsFor (Settings& settings)
{
    SelectionSettings s;
    s.getSelectedId = [&settings] { return settings.GetDrumMidiMappingId().toStdString(); };
    s.getSelectedName = [&settings] { return settings.GetDrumMidiMappingName().toStdString(); };
    s.select = [&settings] (const Mapping& m)
    { return settings.SetDrumMidiMapping (corvel::text::stringFromUntrustedUtf8 (m.id), corvel::text::stringFromUntrustedUtf8 (m.name)); };
    s.updateIfSelected = [&settings] (const Mapping& m)
    {
        return settings.RefreshDrumMidiMappingIfSelected (corvel::text::stringFromUntrustedUtf8 (m.id),
                                                          corvel::text::stringFromUntrustedUtf8 (m.name));
    };
    return s;
}

/** The built-in and user drum mappings of one folder, shared by every process through the folder's named lock.
    The in-memory state is re-read before every answer that matters; listeners hear (asynchronously) when the
    user presets or the selection change. Message thread only; failures are juce::Result with a user message. */
class MappingStore : public juce::ChangeBroadcaster
{
public:
    /** The user presets as read from (or written to) the folder. */
    struct State
    {
        std::vector<Mapping> userPresets;
        std::map<std::string, juce::File> files;

        /** A copy of the built-in with this id, else of the user preset with it, else none (ids compare byte
            for byte). */
        std::optional<Mapping> FindMapping (const std::string& id) const;

        /** The user preset with this id (built-ins not searched), or null; for changing this state in place. */
        Mapping* FindUserPreset (const std::string& id);

        /** The file recorded for this id, or an empty file. */
        juce::File FileOf (const std::string& id) const;
    };

    /** An existing preset file a save would overwrite, with its whole text as shown to the user. */
    struct SaveConflict
    {
        juce::File file;
        juce::String text;
    };

    enum class ImportConflict
    {
        Reject = 0,
        Replace = 1,
        ImportAsCopy = 2
    };

    /** Reads the folder once. fileSystem performs every write (tests inject failures through it). */
    explicit MappingStore (juce::File folder, std::shared_ptr<PresetFileSystem> fileSystem = {});
    ~MappingStore() override;

    const juce::File& getFolder() const { return folder; }
    /** A copy of the presets as last read: a later read never changes what a caller holds. */
    State getState() const { return state; }
    const juce::String& getLoadMessage() const { return loadMessage; }
    const juce::String& getLockName() const { return folderLock.getName(); }

    /** Re-reads the folder under the lock (100 ms); returns the load message (empty when clean). */
    juce::String Reload();

    /** Adopts a state; a change message goes out when the user presets differ from the last adopted ones. */
    void SetState (State&& newState);

    /** The mapping with this id after a fresh read (General MIDI for an empty id), or General MIDI with a warning. */
    Mapping ResolveMapping (const std::string& id, juce::StringArray* warnings);

    /** Resolves the stored selection and refreshes its stored name. */
    Mapping GetActiveMapping (SelectionSettings& settings, juce::StringArray* warnings);

    /** Makes the known mapping with this id the stored selection. */
    juce::Result SelectMapping (SelectionSettings& settings, const std::string& id);

    /** Reads the store's folder into an empty state; damaged files become warnings. */
    juce::Result LoadUserPresets (State& into, juce::StringArray& warnings) const;

    /** The file that holds, or would hold, this mapping. */
    juce::File FileForPreset (const State& state, const Mapping& mapping) const;

    /** The change transaction: lock (3000 ms), fresh read, change, checks, atomic writes with undo, adoption. */
    juce::Result ModifyUserPresets (std::function<juce::Result (State&)> change, const SaveConflict* conflict);

    /** Writes the difference between two states to the folder and completes after.files (lock held). */
    juce::Result WritePresetFiles (const State& before, State& after, const SaveConflict* conflict);

    /** Rewrites a file with this text (CR LF line breaks) through a temporary sibling; logs a failure. */
    bool RestoreFileText (const juce::File& file, const juce::String& text);

    /** Renames a file; never replaces an existing one. */
    bool RenameFile (const juce::File& from, const juce::File& to);

    /** Saves an edited mapping as a user preset (in place, as a copy, or over a confirmed conflict). */
    juce::Result SaveUserPreset (Mapping mapping, std::string& savedId, const Mapping* baseline,
                                 const SaveConflict* conflict, bool asCopy);

    /** The existing preset file that saving this mapping would overwrite, with its text. */
    std::optional<SaveConflict> FindExistingFile (const State& state, const Mapping& mapping, bool asCopy) const;

    /** Imports every preset of an import file's text; nothing is stored when any preset fails. */
    juce::Result ImportUserPresets (const juce::String& jsonText, ImportConflict mode, std::vector<std::string>& importedIds);

    /** Whether a copy with this name would collide with a preset, a built-in or a file. */
    bool IsCopyNameTaken (const State& state, const Mapping& mapping) const;

private:
    juce::Result changeForSave (State& s, Mapping& mapping, const Mapping* baseline, const SaveConflict* conflict,
                                bool asCopy, std::string& savedId) const;
    /** The names and files that new copies must avoid, gathered once for a whole import. */
    struct CopyNames;
    CopyNames gatherCopyNames (const State& s) const;
    bool chooseCopyName (CopyNames& taken, Mapping& m) const;
    /** The file a preset of this name is stored in when no file is known for it. */
    juce::File presetFileNamed (const juce::String& name) const;

    juce::File folder;
    FolderLock folderLock;
    State state;
    juce::String loadMessage;
    juce::String snapshotText;
    juce::String lastLoggedMessage;
    std::shared_ptr<PresetFileSystem> fileSystem;

    JUCE_DECLARE_NON_COPYABLE (MappingStore)
};

/** The process-wide store on the user's mapping folder. getInstance() returns null to a caller that asks while
    the store is being created; callers check it. */
class DefaultMappingStore : public juce::DeletedAtShutdown
{
public:
    DefaultMappingStore();
    ~DefaultMappingStore() override;

    /** The user's mapping folder: Halvorix/DrumMidiMappings below the application-data folder. */
    static juce::File defaultFolder();

    MappingStore store;

    JUCE_DECLARE_SINGLETON (DefaultMappingStore, false)
};
} // namespace DrumMidi
