#include "Core/AppSettings.h"
#include "Platform/Paths/PlatformPaths.h"
#include "Platform/System/MessageGate.h"

namespace
{
    constexpr int coalesceMs = 100;
    constexpr int saveDelayMs = 3000;
    /** How long a damaged file must stay unchanged before it is taken for damaged rather than another program's write
        that pauses. */
    constexpr double stillForMs = 2000.0;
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
    : propertiesFile (std::make_unique<SettingsFile> (getSettingsFile()))
{
    watcher.coalesceEvents (coalesceMs);
    watcher.addListener (this);
    watcher.addFolder (propertiesFile->getFile().getParentDirectory(), true);

    if (propertiesFile->isDamaged())
        readOnceStill();
}

AppSettings::~AppSettings()
{
    damagedPending->store (false);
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
    return ! propertiesFile->needsToBeSaved() || Save();
}

bool AppSettings::Save()
{
    const juce::ScopedLock sl (propertiesFile->getLock());
    // A save sets a damaged file found at start aside: nothing is left to wait for.
    damagedPending->store (false);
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
    if (auto fresh = std::make_unique<SettingsFile> (propertiesFile->getFile(), SettingsFile::Read::again); fresh->isSettled())
        takeIn (std::move (fresh));
}

void AppSettings::takeIn (std::unique_ptr<SettingsFile> fresh)
{
    damagedPending->store (false);
    ++takenIn;
    propertiesFile = std::move (fresh);
    listeners.call ([] (Listener& l) { l.settingsChanged(); });
}

void AppSettings::folderWatched (const juce::File& folder, const juce::Result& result)
{
    watchSettled = true;
    watching = result.wasOk();

    if (result.failed())
        juce::Logger::writeToLog ("Cannot create settings directory: " + folder.getFullPathName() + ": "
                                  + result.getErrorMessage());

    // The first read met a file another program was writing: read it now that changes after this are heard.
    if (! propertiesFile->isSettled())
        readAgain();
}

void AppSettings::fileChanged (const juce::File& file, files::FileSystemEvent)
{
    // The file this instance read (finding the application-data folder again reads the disk).
    if (file.getFullPathName() == propertiesFile->getFile().getFullPathName())
        readAgain();
}

void AppSettings::readAgain()
{
    // What is read is taken in only if nothing was set here since the read began: a read made before a local change
    // would otherwise undo it until the next read.
    const auto settingsFile = propertiesFile->getFile();
    const auto changesBefore = localChanges();

    // Read where the folder is watched: a slow or stuck disk holds that thread, never this one.
    files::FolderWatcher::runOnWatchThread ([weak = juce::WeakReference<AppSettings> (this), settingsFile, changesBefore]
                                            {
                                                auto fresh = std::make_unique<SettingsFile> (settingsFile, SettingsFile::Read::again);
                                                // A file another program is writing, or that cannot be read, leaves the
                                                // settings in use.
                                                if (fresh->isSettled())
                                                    offer (weak, std::move (fresh), changesBefore);
                                            });
}

void AppSettings::readOnceStill()
{
    const auto settingsFile = propertiesFile->getFile();
    const auto changesBefore = localChanges();

    // A damaged file at start may be another program's write that pauses: it is read again once it has stayed
    // unchanged for a while, and set aside only if it is still damaged then.
    files::FolderWatcher::pollOnWatchThread (
        [weak = juce::WeakReference<AppSettings> (this), pending = damagedPending, settingsFile, changesBefore,
         last = std::optional<files::FileStamp>(), since = 0.0]() mutable
        {
            if (! pending->load())
                return true;

            const auto now = juce::Time::getMillisecondCounterHiRes();
            const auto stamp = files::stampOf (settingsFile);
            if (! stamp)
                return true;
            if (stamp != last)
            {
                last = stamp;
                since = now;
                return false;
            }
            if (now - since < stillForMs)
                return false;

            auto fresh = std::make_unique<SettingsFile> (settingsFile, SettingsFile::Read::again);
            if (fresh->wasChanging())
            {
                last.reset();
                return false;
            }
            if (fresh->isDamaged())
                fresh->setAsideIfUnchanged();
            else if (fresh->isSettled())
                offer (weak, std::move (fresh), changesBefore);
            return true;
        });
}

void AppSettings::offer (juce::WeakReference<AppSettings> weak, std::unique_ptr<SettingsFile> fresh,
                         std::pair<juce::uint64, juce::uint64> changesBefore)
{
    // Not once the message manager's shutdown has begun: the read is dropped there.
    systeminfo::messagegate::callAsync ([weak, fresh = std::make_shared<std::unique_ptr<SettingsFile>> (std::move (fresh)), changesBefore]
                                        {
                                            if (auto* self = weak.get())
                                                if (self->localChanges() == changesBefore)
                                                    self->takeIn (std::move (*fresh));
                                        });
}

std::pair<juce::uint64, juce::uint64> AppSettings::localChanges() const
{
    return { takenIn, propertiesFile->getChangeCount() };
}
