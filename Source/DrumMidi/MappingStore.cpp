/*
 * Reads the preset folder into memory and answers lookups by id from it. Reload fills a separate
 * State under the folder lock and adopts it through SetState only when the read succeeded, so a
 * busy or unreadable folder leaves the last presets in use. ResolveMapping and SelectMapping
 * reload before they look, and GetActiveMapping resolves the stored selection through
 * ResolveMapping. An unavailable id leads to the first built-in plus a warning, not to an error.
 */
#include "DrumMidi/MappingStore.h"

#include "DrumMidi/PresetFiles.h"
#include "Platform/Paths/PlatformPaths.h"

#include <algorithm>

namespace DrumMidi
{
namespace
{
    constexpr int readLockTimeoutMs = 100;
} // namespace

//==============================================================================
std::optional<Mapping> MappingStore::State::FindMapping (const std::string& id) const
{
    // Built-ins are searched first, so a user preset with the same id could not hide one.
    for (const auto& b : BuiltInPresets())
        if (b.id == id)
            return b;

    for (const auto& p : userPresets)
        if (p.id == id)
            return p;

    return std::nullopt;
}

// The pointer leads into the userPresets vector and is invalid once a preset is added or removed.
Mapping* MappingStore::State::FindUserPreset (const std::string& id)
{
    for (auto& p : userPresets)
        if (p.id == id)
            return &p;

    return nullptr;
}

juce::File MappingStore::State::FileOf (const std::string& id) const
{
    const auto it = files.find (id);
    return it != files.end() ? it->second : juce::File();
}

//==============================================================================
MappingStore::MappingStore (juce::File f, std::shared_ptr<PresetFileSystem> fs)
    : folder (std::move (f)),
      folderLock (folder),
      fileSystem (fs != nullptr ? std::move (fs) : std::make_shared<PresetFileSystem>())
{
    // A constructor cannot return the load message, so it stays available through
    // getLoadMessage().
    Reload();
}

MappingStore::~MappingStore() = default;

juce::Result MappingStore::LoadUserPresets (State& into, juce::StringArray& warnings) const
{
    into = {};

    // A folder that does not exist yet means no user presets, which is not an error.
    if (folder.getFullPathName().isEmpty() || ! folder.exists())
        return juce::Result::ok();

    if (! folder.isDirectory())
        return juce::Result::fail ("Mapping folder is not a directory: " + folder.getFullPathName());

    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.json");

    // File-name order, code point by code point: UTF-8 byte order is code point order.
    std::vector<std::pair<std::string, juce::File>> sorted;
    sorted.reserve ((size_t) files.size());

    for (const auto& f : files)
        if (f.getFileName().endsWith (".json")) // exact: "X.JSON" is not a preset file
            sorted.emplace_back (f.getFileName().toStdString(), f);

    // The order makes the cut below repeatable: the same files are dropped however the system
    // lists the folder.
    std::sort (sorted.begin(), sorted.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    if ((int) sorted.size() > maxPresetFilesRead)
    {
        warnings.add ("Ignored " + juce::String ((int) sorted.size() - maxPresetFilesRead)
                      + " mapping files after the first " + juce::String (maxPresetFilesRead) + ".");
        sorted.resize ((size_t) maxPresetFilesRead);
    }

    auto ids = builtInIds();

    for (const auto& entry : sorted)
    {
        const auto& file = entry.second;
        const auto ignore = [&warnings, &file] (const juce::String& message)
        { warnings.add ("Ignored " + file.getFileName() + ": " + message); };

        juce::String text;
        auto result = readBoundedText (file, maxPresetFileBytes, text);

        if (result.failed()) { ignore (result.getErrorMessage()); continue; }

        juce::var json;
        result = ParseUntrustedJson (text, json);

        if (result.failed()) { ignore (result.getErrorMessage()); continue; }

        if (! isSchemaVersionOne (json["schemaVersion"])) { ignore ("Unsupported mapping schema."); continue; }

        auto* object = json.getDynamicObject();

        // A file of this other shape is no preset and no damaged one either, so it is passed over
        // without a warning.
        if (object != nullptr && ! object->hasProperty ("preset") && json["userPresets"].isArray()
            && json["activeByProduct"].isObject())
            continue;

        auto preset = makeEmptyMapping();
        result = ParseMapping (json["preset"], preset);

        if (result.wasOk())
            result = ValidateNextUserPreset (preset, ids);

        if (result.failed()) { ignore (result.getErrorMessage()); continue; }

        // The file is recorded first, because preset.id cannot be relied on after the move.
        into.files[preset.id] = file;
        into.userPresets.push_back (std::move (preset));
    }

    return juce::Result::ok();
}

juce::File MappingStore::FileForPreset (const State& s, const Mapping& mapping) const
{
    // The recorded file holds only while the name is exactly the same. "Rock" kept in my.json
    // stays there, but renamed to "Jazz" it gets a file named after the new name.
    if (const auto known = s.FindMapping (mapping.id))
        if (! known->builtIn && known->name == mapping.name)
            if (const auto file = s.FileOf (mapping.id); file != juce::File())
                return file;

    return presetFileNamed (fromUtf8 (mapping.name));
}

juce::File MappingStore::presetFileNamed (const juce::String& name) const
{
    return folder.getChildFile (PresetFileBaseName (name) + presetFileExtension);
}

juce::String MappingStore::Reload()
{
    const FolderLock::Scoped lock (folderLock, readLockTimeoutMs);

    // On this path and on a failed load only the message changes; the presets read earlier stay.
    if (! lock.isEntered())
    {
        loadMessage = "Drum mapping folder is busy.";
        return loadMessage;
    }

    State fresh;
    juce::StringArray warnings;
    const auto result = LoadUserPresets (fresh, warnings);

    if (result.failed())
    {
        loadMessage = result.getErrorMessage();
        return loadMessage;
    }

    SetState (std::move (fresh));
    loadMessage = warnings.joinIntoString ("\n");
    return loadMessage;
}

void MappingStore::SetState (State&& newState)
{
    const auto text = juce::JSON::toString (UserPresetsToVar (newState), true);

    // Compares the presets as JSON text, so re-reading an unchanged folder notifies nobody.
    if (text != snapshotText)
    {
        snapshotText = text;
        // Listeners are called later from the message loop, by which time the new state below is
        // in place.
        sendChangeMessage();
    }

    state = std::move (newState);
}

Mapping MappingStore::ResolveMapping (const std::string& id, juce::StringArray* warnings)
{
    auto message = Reload();
    auto result = BuiltInPresets().front();

    // An empty id stands for General MIDI and gives no warning.
    if (const auto found = state.FindMapping (id.empty() ? std::string (generalMidiId) : id))
        result = *found;
    else
        message += " Selected drum mapping is unavailable; using General MIDI: " + fromUtf8 (id);

    if (message.isNotEmpty())
    {
        const auto trimmed = message.trim();

        if (warnings != nullptr)
            warnings->add (trimmed);

        // The caller gets the warning on each call, but the log only when it differs from the last
        // one.
        if (message != lastLoggedMessage)
            juce::Logger::writeToLog ("Drum MIDI mappings: " + trimmed);
    }

    lastLoggedMessage = message;
    return result;
}

Mapping MappingStore::GetActiveMapping (SelectionSettings& settings, juce::StringArray* warnings)
{
    const auto id = settings.getSelectedId();
    auto result = ResolveMapping (id, warnings);

    // The ids differ when the fallback was used; the stored selection is then left alone, so it
    // works again once its preset is back.
    if (result.id == id && settings.getSelectedName() != result.name)
    {
        const auto updated = settings.updateIfSelected (result);

        if (updated.failed() && warnings != nullptr)
            warnings->add (updated.getErrorMessage());

        // The selection may have moved to another mapping by now; the export or view should get
        // that one, so it is resolved once more.
        if (const auto now = settings.getSelectedId(); now != id)
            result = ResolveMapping (now, warnings);
    }

    return result;
}

juce::Result MappingStore::SelectMapping (SelectionSettings& settings, const std::string& id)
{
    Reload();

    const auto found = state.FindMapping (id);

    if (! found.has_value())
        return juce::Result::fail ("Unknown drum mapping.");

    const auto result = settings.select (*found);

    // The selection is not part of the text SetState compares, so a change of it has to be
    // announced here.
    if (result.wasOk())
        sendChangeMessage();

    return result;
}

//==============================================================================
JUCE_IMPLEMENT_SINGLETON (DefaultMappingStore)

juce::File DefaultMappingStore::defaultFolder()
{
    return paths::userApplicationDataFolder().getChildFile ("Halvorix").getChildFile ("DrumMidiMappings");
}

DefaultMappingStore::DefaultMappingStore()
    : store (defaultFolder())
{
}

DefaultMappingStore::~DefaultMappingStore()
{
    // Clears the static instance pointer, which would otherwise still refer to the deleted object
    // after shutdown.
    clearSingletonInstance();
}
} // namespace DrumMidi
