#include "Core/AppSettings.h"
#include "Platform/Paths/PlatformPaths.h"

namespace
{
    constexpr int coalesceMs = 100;
    constexpr int saveDelayMs = 3000;

    std::unique_ptr<SettingsFile> openSettings()
    {
        return std::make_unique<SettingsFile> (AppSettings::getSettingsFile());
    }
} // namespace

juce::PropertiesFile::Options AppSettings::makeSettingsFileOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Corvel";
    o.filenameSuffix = "settings.xml";
    o.folderName = juce::String ("Halvorix/") + "Corvel";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = saveDelayMs;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

juce::File AppSettings::getSettingsFile()
{
    // JUCE's own default on Linux is below the home folder itself; the settings belong in the
    // application-data folder on every platform.
    const auto o = makeSettingsFileOptions();
    return paths::userApplicationDataFolder()
        .getChildFile (o.folderName)
        .getChildFile (o.applicationName + "." + o.filenameSuffix);
}

AppSettings::AppSettings()
    : propertiesFile (openSettings())
{
    const auto folder = getSettingsFile().getParentDirectory();
    const auto created = folder.createDirectory();

    if (created.failed())
    {
        juce::Logger::writeToLog ("Cannot create settings directory: " + folder.getFullPathName() + ": "
                                  + created.getErrorMessage());
    }
    else
    {
        watching = watcher.addFolder (folder);
    }

    watcher.coalesceEvents (coalesceMs);
    watcher.addListener (this);
}

AppSettings::~AppSettings()
{
    watcher.removeListener (this);
    watcher.removeAllFolders();

    if (propertiesFile->needsToBeSaved())
        propertiesFile->save();
}

juce::String AppSettings::GetAlgoName() const
{
    const auto name = propertiesFile->getValue ("AlgoName", defaultAlgoName);
    return name == "drums" ? juce::String ("general") : name;
}

void AppSettings::SetAlgoName (const juce::String& name) { SetValue ("AlgoName", name); }
juce::String AppSettings::GetMidiNoteColor() const { return propertiesFile->getValue ("MidiNoteColor", defaultColour); }
juce::String AppSettings::GetWaveformColor() const { return propertiesFile->getValue ("WaveformColor", defaultColour); }
juce::Colour AppSettings::GetMidiNoteColour() const { return colourFromSetting (GetMidiNoteColor()); }
juce::Colour AppSettings::GetWaveformColour() const { return colourFromSetting (GetWaveformColor()); }

juce::Colour AppSettings::colourFromSetting (const juce::String& text)
{
    const auto trimmed = text.trim();
    return juce::Colour ((juce::uint32) (trimmed.isEmpty() ? juce::String (defaultColour) : trimmed).getHexValue64());
}
juce::String AppSettings::GetSnapSettings() const { return propertiesFile->getValue ("SnapSettings", defaultSnapSettings); }
int AppSettings::GetMouseWheelAction() const { return propertiesFile->getIntValue ("MouseWheelAction", defaultMouseWheelAction); }
bool AppSettings::GetReverseMouseWheel() const { return propertiesFile->getBoolValue ("ReverseMouseWheel", false); }

juce::File AppSettings::GetCaptureFolder() const
{
    const auto stored = propertiesFile->getValue ("CaptureFolder", {});

    if (stored.isEmpty() || ! juce::File::isAbsolutePath (stored))
        return paths::userMusicFolder().getChildFile ("Corvel_Captures");

    return juce::File (stored);
}

void AppSettings::SetCaptureFolder (const juce::String& fullPath) { SetValue ("CaptureFolder", fullPath); }

juce::File AppSettings::GetDocumentsFolder()
{
    if (documentsFolder.isEmpty())
        documentsFolder = paths::userDocumentsFolder().getFullPathName();

    return documentsFolder.isEmpty() ? juce::File() : juce::File (documentsFolder);
}

void AppSettings::SetDocumentsFolder (const juce::File& folder)
{
    documentsFolder = folder.getFullPathName();
}

juce::String AppSettings::GetDrumMidiMappingId() const { return propertiesFile->getValue ("DrumMidiMappingId", defaultDrumMappingId); }
juce::String AppSettings::GetDrumMidiMappingName() const { return propertiesFile->getValue ("DrumMidiMappingName", defaultDrumMappingName); }

bool AppSettings::saveNow()
{
    const juce::ScopedLock sl (propertiesFile->getLock());
    return ! propertiesFile->needsToBeSaved() || propertiesFile->save();
}

bool AppSettings::Save()
{
    const juce::ScopedLock sl (propertiesFile->getLock());
    return propertiesFile->save();
}

void AppSettings::SetValue (const juce::String& key, const juce::var& value)
{
    propertiesFile->setValue (key, value);
    saveNow();
}

juce::Result AppSettings::SetDrumMidiMapping (const juce::String& id, const juce::String& name)
{
    const auto oldId = GetDrumMidiMappingId();
    const auto oldName = GetDrumMidiMappingName();
    const bool hadOldId = propertiesFile->containsKey ("DrumMidiMappingId");
    const bool hadOldName = propertiesFile->containsKey ("DrumMidiMappingName");
    bool neededSaving = false;
    {
        const juce::ScopedLock sl (propertiesFile->getLock());
        neededSaving = propertiesFile->needsToBeSaved();
    }

    propertiesFile->setValue ("DrumMidiMappingId", id);
    propertiesFile->setValue ("DrumMidiMappingName", name);

    if (saveNow())
        return juce::Result::ok();

    // Put back what was there; a key that was absent stays absent so that it keeps reading its default.
    if (hadOldId) propertiesFile->setValue ("DrumMidiMappingId", oldId);
    else          propertiesFile->removeValue ("DrumMidiMappingId");
    if (hadOldName) propertiesFile->setValue ("DrumMidiMappingName", oldName);
    else            propertiesFile->removeValue ("DrumMidiMappingName");

    {
        const juce::ScopedLock sl (propertiesFile->getLock());
        propertiesFile->setNeedsToBeSaved (neededSaving);
    }

    return juce::Result::fail ("Cannot save the selected drum mapping to application settings.");
}

juce::Result AppSettings::RefreshDrumMidiMappingIfSelected (const juce::String& id, const juce::String& name)
{
    if (GetDrumMidiMappingId() == id)
        return SetDrumMidiMapping (id, name);

    return juce::Result::ok();
}

void AppSettings::reload()
{
    auto fresh = openSettings();
    propertiesFile = std::move (fresh);
    listeners.call ([] (Listener& l) { l.settingsChanged(); });
}

void AppSettings::fileChanged (const juce::File& file, files::FileSystemEvent)
{
    if (file.getFullPathName() == getSettingsFile().getFullPathName())
        reload();
}
