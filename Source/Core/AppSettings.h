#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>
#include "Core/SettingsFile.h"
#include "Platform/Compat/OrderedListenerList.h"
#include "Platform/Files/FolderWatcher.h"

#include <atomic>
#include <memory>
#include <utility>

/** Typed access to the per-user settings file "Halvorix/Corvel/Corvel.settings.xml" below the user's
    application-data folder, shared by every instance. Reads use the in-memory copy, every write is saved at
    once, and a change of the file on disk (by any instance or program) is read again on the thread that watches
    the folder, then taken in and told to the listeners on the message thread. The first read is made by the
    constructor: what an instance does from then on (a capture's folder, the algorithm) needs the user's values; a
    file that changed while it was read then is read again once the folder is watched, and a damaged one once it has
    stopped changing (set aside only if still damaged then). Only the XML form the plug-in writes is read (see
    SettingsFile). A read again that cannot read the file (gone, not a regular file, not readable) leaves the settings
    in use, and the next save writes them. Message thread only. */
class AppSettings : private files::FolderWatcher::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void settingsChanged() = 0;
    };

    AppSettings();
    ~AppSettings() override;

    static juce::PropertiesFile::Options makeSettingsFileOptions();
    /** The settings file: the options' folder and name below the application-data folder. */
    static juce::File getSettingsFile();

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    juce::String GetAlgoName() const;
    void SetAlgoName (const juce::String& name);
    juce::String GetMidiNoteColor() const;
    juce::String GetWaveformColor() const;
    /** The two colour settings as colours (see colourFromSetting). */
    juce::Colour GetMidiNoteColour() const;
    juce::Colour GetWaveformColour() const;
    /** A colour setting's text as hex ARGB; blank text gives the default colour. */
    static juce::Colour colourFromSetting (const juce::String& text);
    juce::String GetSnapSettings() const;
    int GetMouseWheelAction() const;
    bool GetReverseMouseWheel() const;
    juce::File GetCaptureFolder() const;
    void SetCaptureFolder (const juce::String& fullPath);
    juce::File GetDocumentsFolder();
    /** Remembers the folder for this session only (not written to the settings file). */
    void SetDocumentsFolder (const juce::File& folder);
    juce::String GetDrumMidiMappingId() const;
    juce::String GetDrumMidiMappingName() const;
    juce::Result SetDrumMidiMapping (const juce::String& id, const juce::String& name);
    juce::Result RefreshDrumMidiMappingIfSelected (const juce::String& id, const juce::String& name);

    /** Writes the settings file now, also when nothing changed; false when it could not be written. */
    bool Save();

    /** The common write: set and save at once (a failed save is not reported). */
    void SetValue (const juce::String& key, const juce::var& value);

    /** The open file, for callers that read a key with getBoolValue and their own default. */
    SettingsFile& getPropertiesFile() { return *propertiesFile; }

    /** Re-reads the file now and tells the listeners (what a change on disk does, with the read on the watching
        thread). A file that is not settled (see SettingsFile) leaves the settings in use. */
    void reload();

    /** What a change of the file on disk does: reads it on the watching thread and takes it in on this one, unless a
        value was set here meanwhile (that value was saved after what the read saw) or the file is not settled: one
        another program is still writing, or one that cannot be read, leaves the settings in use, and its next change
        is read again. */
    void readAgain();

    /** True once the settings folder is watched (the watching thread made and read it). */
    bool isWatching() const { return watching; }
    /** True once the watching thread has made and read the settings folder, or failed to. */
    bool isWatchSettled() const { return watchSettled; }

    static constexpr const char* defaultAlgoName = "general";
    static constexpr const char* defaultColour = "fff80ef0";
    static constexpr const char* defaultSnapSettings = "5|1/16|0.25|0";
    static constexpr int defaultMouseWheelAction = 1;
    static constexpr const char* defaultDrumMappingId = "builtin.general-midi";
    static constexpr const char* defaultDrumMappingName = "General MIDI";

private:
    void folderWatched (const juce::File& folder, const juce::Result& result) override;
    void fileChanged (const juce::File& file, files::FileSystemEvent event) override;
    void takeIn (std::unique_ptr<SettingsFile> fresh);
    /** For a damaged file at start: reads it again on the watching thread once it has stopped changing, takes it in
        when it is whole, sets it aside when it is still damaged. */
    void readOnceStill();
    /** Takes in on the message thread what a read on the watching thread found, unless a value was set here or
        another read was taken in since `changesBefore`. */
    static void offer (juce::WeakReference<AppSettings> weak, std::unique_ptr<SettingsFile> fresh,
                       std::pair<juce::uint64, juce::uint64> changesBefore);
    bool saveNow();
    /** Which file object is open and how often its values were set: what a read must still find to be taken in. */
    std::pair<juce::uint64, juce::uint64> localChanges() const;

    std::unique_ptr<SettingsFile> propertiesFile;
    juce::String documentsFolder;
    compat::OrderedListenerList<Listener> listeners;
    files::FolderWatcher watcher;
    bool watching = false, watchSettled = false;
    juce::uint64 takenIn = 0;
    /** Whether the damaged file found at start still waits to be read again once still (see readOnceStill). */
    std::shared_ptr<std::atomic<bool>> damagedPending = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_WEAK_REFERENCEABLE (AppSettings)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppSettings)
};
