/*
 * Saves edited mappings and imports mapping files as user presets. Both SaveUserPreset and
 * ImportUserPresets hand a lambda to ModifyUserPresets; the lambda alters only the State it is
 * given, and ids reach the caller only after the whole call succeeded. Overwriting takes two
 * steps: FindExistingFile reports the file in the way, and changeForSave accepts that report back
 * as a SaveConflict only while it still matches. An import parses and checks every preset before
 * the transaction, then settles ids, names and revisions inside it.
 */
#include "DrumMidi/MappingStore.h"

#include "DrumMidi/PresetFiles.h"

#include <map>
#include <set>

namespace DrumMidi
{
namespace
{
    // Copy numbers run from 2 up to and including this one; after that chooseCopyName gives up.
    constexpr int lastCopyNumber = 10000;

    bool namesEqualIgnoringCase (const std::string& a, const std::string& b)
    {
        return fromUtf8 (a).equalsIgnoreCase (fromUtf8 (b));
    }

    juce::String textOf (const juce::File& file)
    {
        juce::String text;
        readBoundedText (file, maxPresetFileBytes, text);
        return text;
    }
} // namespace

std::optional<MappingStore::SaveConflict> MappingStore::FindExistingFile (const State& s, const Mapping& mapping,
                                                                          bool asCopy) const
{
    // A copy has no file of its own, so even the file of the preset it was made from counts as a
    // conflict.
    const auto known = asCopy ? juce::File() : s.FileOf (mapping.id);
    const auto file = FileForPreset (s, mapping);

    // Saving a preset back to its recorded file is no conflict; any other file already at the
    // destination is.
    if (file.exists() && (known == juce::File() || known != file))
        return SaveConflict { file, textOf (file) };

    const auto own = s.FindMapping (mapping.id);

    // The file check misses a preset of the same name kept under another file name, for example
    // "Rock" stored in my.json. A user preset saved in place under its old name (case aside) skips
    // this search, so a namesake that is already there does not block its saves.
    if (asCopy || ! own.has_value() || own->builtIn || ! namesEqualIgnoringCase (own->name, mapping.name))
    {
        for (const auto& p : s.userPresets)
        {
            if (! asCopy && p.id == mapping.id)
                continue;

            if (namesEqualIgnoringCase (p.name, mapping.name))
            {
                const auto owned = s.FileOf (p.id);
                return SaveConflict { owned, textOf (owned) };
            }
        }
    }

    return std::nullopt;
}

// Checks the source, then the conflict, then picks the entry to overwrite, and only then changes
// the state. The mapping is edited in place, so its id, revision and builtIn flag are final only
// on success.
juce::Result MappingStore::changeForSave (State& s, Mapping& mapping, const Mapping* baseline,
                                          const SaveConflict* conflict, bool asCopy, std::string& savedId) const
{
    // Trimmed first, because the name comparisons and the file name below depend on it.
    mapping.name = toUtf8 (fromUtf8 (mapping.name).trim());

    const auto source = s.FindMapping (mapping.id);

    if (! source.has_value() || source->builtIn != mapping.builtIn)
        return juce::Result::fail ("The source preset is unavailable. Revert before saving.");

    // The revision reveals a save made elsewhere; comparing the JSON lines also reveals a file
    // whose content changed under the same revision. Without a baseline only the revision counts,
    // and built-ins need neither test.
    if (! mapping.builtIn
        && (mapping.revision != source->revision || (baseline != nullptr && MappingJsonLine (*baseline) != MappingJsonLine (*source))))
        return juce::Result::fail ("This preset changed elsewhere. Revert to load it before saving.");

    const auto existing = FindExistingFile (s, mapping, asCopy);

    if (existing.has_value() && conflict == nullptr)
        return juce::Result::fail ("A mapping already exists: " + existing->file.getFileName()
                                   + ". Confirm overwrite before saving.");

    // The confirmation covers one file with one text. If either differs now, the user agreed to
    // lose something else and has to be asked again.
    if (existing.has_value() && (conflict->file != existing->file || conflict->text != existing->text))
        return juce::Result::fail ("The destination mapping changed. Save again to confirm the current file.");

    if (! existing.has_value() && conflict != nullptr)
        return juce::Result::fail ("The destination mapping changed. Save again before overwriting.");

    Mapping* target = nullptr;

    // Finds the preset that owns the conflicting file. The target stays null if no loaded preset
    // does, as with a file the loader ignored, and the mapping is then added as a new preset.
    if (existing.has_value())
        for (auto& p : s.userPresets)
            if (target == nullptr && s.FileOf (p.id) == existing->file)
                target = &p;

    // Must run before the id is replaced below, while it still names the origin. A copy confirmed
    // over its own source is left out, as it would otherwise name itself as its source.
    if (mapping.builtIn || (asCopy && (target == nullptr || target->id != mapping.id)))
        mapping.sourcePresetId = mapping.id;

    // The overwritten preset keeps its id and its revision count: over a target at revision 7, the
    // result is stored as 8.
    if (target != nullptr)
    {
        mapping.id = target->id;
        mapping.revision = target->revision;
    }
    else if (! mapping.builtIn && ! asCopy)
    {
        target = s.FindUserPreset (mapping.id);
    }

    // Nothing to overwrite: a saved built-in or a copy becomes a user preset with a new id,
    // starting at revision 1.
    if (target == nullptr)
    {
        mapping.id = makeNewUserId();
        mapping.builtIn = false;
        mapping.revision = 1;
        s.userPresets.push_back (mapping);
    }
    else
    {
        // Tested before the increment, so a stored revision cannot pass the limit.
        if (mapping.revision == maxRevision)
            return juce::Result::fail ("Mapping revision limit reached.");

        mapping.builtIn = false;
        mapping.revision += 1;
        *target = mapping;
    }

    savedId = mapping.id;
    return juce::Result::ok();
}

juce::Result MappingStore::SaveUserPreset (Mapping mapping, std::string& savedId, const Mapping* baseline,
                                           const SaveConflict* conflict, bool asCopy)
{
    // Filled inside the transaction and handed over only on success, so a failed save leaves the
    // caller's savedId as it was.
    std::string stored;
    const auto result = ModifyUserPresets (
        [&] (State& s)
        {
            auto edited = mapping; // a retry inside one call always starts from the caller's mapping
            return changeForSave (s, edited, baseline, conflict, asCopy, stored);
        },
        conflict);

    if (result.wasOk())
        savedId = stored;

    return result;
}

struct MappingStore::CopyNames
{
    std::set<juce::String> names, files;     // names in upper case; full paths as the file system compares them
    std::map<juce::String, int> nextNumber;  // per original name: the lowest copy number that may be free

    static juce::String nameKey (const std::string& name) { return fromUtf8 (name).toUpperCase(); }
    static juce::String fileKey (const juce::File& file)
    {
        return juce::File::areFileNamesCaseSensitive() ? file.getFullPathName() : file.getFullPathName().toUpperCase();
    }

    // The path set covers copies added earlier in the same import, whose files are not on disk
    // yet; exists() covers files that belong to no loaded preset.
    bool isTaken (const Mapping& m, const juce::File& file) const
    {
        return names.count (nameKey (m.name)) > 0 || files.count (fileKey (file)) > 0 || file.exists();
    }

    void add (const Mapping& m, const juce::File& file)
    {
        names.insert (nameKey (m.name));
        files.insert (fileKey (file));
    }
};

MappingStore::CopyNames MappingStore::gatherCopyNames (const State& s) const
{
    CopyNames taken;

    // Built-ins add only their names; the state records files for user presets alone.
    for (const auto& b : BuiltInPresets())
        taken.names.insert (CopyNames::nameKey (b.name));

    for (const auto& p : s.userPresets)
        taken.add (p, FileForPreset (s, p));

    return taken;
}

bool MappingStore::IsCopyNameTaken (const State& s, const Mapping& mapping) const
{
    return gatherCopyNames (s).isTaken (mapping, FileForPreset (s, mapping));
}

// The names IsCopyNameTaken allows, with the taken names gathered once for a whole import.
bool MappingStore::chooseCopyName (CopyNames& taken, Mapping& m) const
{
    // Each suffix is put on the original name, so the third "Rock" becomes "Rock (3)" and not
    // "Rock (2) (3)".
    const auto original = fromUtf8 (m.name);

    if (! taken.isTaken (m, presetFileNamed (original)))
        return true;

    // Looked up before m.name changes, since the original name is the key. The counter lives on in
    // taken: with "Rock" and "Rock (2)" in use the first copy gets 3, and the next "Rock" starts
    // looking at 3 instead of 2.
    auto& next = taken.nextNumber.try_emplace (CopyNames::nameKey (m.name), 2).first->second;

    for (; next <= lastCopyNumber; ++next)
    {
        const auto suffix = " (" + juce::String (next) + ")";
        // Cut so that the file name keeps the suffix too: otherwise every number names the same file.
        const auto name = paths::withSuffixWithin (original, suffix, maxFileNameCharacters, maxWholeFileNameBytes);
        m.name = toUtf8 (name);

        if (! taken.isTaken (m, presetFileNamed (name)))
            return true;
    }

    return false;
}

juce::Result MappingStore::ImportUserPresets (const juce::String& jsonText, ImportConflict mode,
                                              std::vector<std::string>& importedIds)
{
    if ((juce::int64) jsonText.getNumBytesAsUTF8() > maxImportFileBytes)
        return juce::Result::fail ("The import file is too large.");

    juce::var json;

    if (const auto parsed = ParseUntrustedJson (jsonText, json); parsed.failed())
        return parsed;

    if (! isSchemaVersionOne (json["schemaVersion"]))
        return juce::Result::fail ("Unsupported mapping import schema.");

    juce::Array<juce::var> objects;
    auto* object = json.getDynamicObject();

    // A "preset" property wins over a "presets" list. JSON of another shape leaves objects empty
    // and is refused just below.
    if (object != nullptr && object->hasProperty ("preset"))
        objects.add (json["preset"]);
    else if (const auto* list = json["presets"].getArray())
        objects = *list;

    if (objects.isEmpty())
        return juce::Result::fail ("No mapping presets to import.");

    if (objects.size() > maxImportPresets)
        return juce::Result::fail ("Too many mapping presets to import (at most " + juce::String (maxImportPresets) + ").");

    std::vector<Mapping> presets;

    for (const auto& v : objects)
    {
        auto m = makeEmptyMapping();

        if (const auto read = ParseMapping (v, m); read.failed())
            return read;

        // rfind from position 0 matches only at the start, so this tests for the user id prefix.
        if (m.id.rfind (userIdPrefix, 0) != 0)
            return juce::Result::fail ("Imports cannot override built-in IDs.");

        // Refused before any work on it: a preset that could not be stored whole.
        juce::String text;

        if (const auto bounded = PresetFileTextWithinBound (m, text); bounded.failed())
            return bounded;

        m.name = toUtf8 (fromUtf8 (m.name).trim());
        presets.push_back (std::move (m));
    }

    std::vector<std::string> collected;
    const auto result = ModifyUserPresets (
        [&] (State& s)
        {
            // The change may run more than once; ids from an earlier attempt must not remain in
            // the list.
            collected.clear();
            auto taken = gatherCopyNames (s);

            // Taken by value, so the new ids and names given here do not alter the parsed list
            // that a retry starts from.
            for (auto m : presets)
            {
                // Searched anew for each preset, so an id that occurs twice in one file meets its
                // own first entry: Reject then fails, and Replace overwrites it.
                auto* existing = s.FindUserPreset (m.id);

                if (mode == ImportConflict::ImportAsCopy)
                {
                    m.id = makeNewUserId();
                    m.revision = 1;

                    if (! chooseCopyName (taken, m))
                        return juce::Result::fail ("Cannot find an available copy name. Rename the mapping before importing.");

                    s.userPresets.push_back (m);
                    // Registers the copy at once, so a later preset of the same name in this
                    // import gets another number.
                    taken.add (m, FileForPreset (s, m));
                }
                else if (existing == nullptr)
                {
                    s.userPresets.push_back (m);
                }
                else if (mode == ImportConflict::Reject)
                {
                    return juce::Result::fail ("Mapping ID already exists: " + fromUtf8 (m.id));
                }
                else
                {
                    if (existing->revision == maxRevision)
                        return juce::Result::fail ("Mapping revision limit reached.");

                    // Counts on from the stored revision and ignores the imported one: stored 4
                    // and imported 9 give 5. An editor still holding revision 4 is then refused by
                    // changeForSave.
                    m.revision = existing->revision + 1;
                    *existing = m;
                }

                collected.push_back (m.id);
            }

            return juce::Result::ok();
        },
        nullptr);

    if (result.wasOk())
        importedIds = collected;

    return result;
}
} // namespace DrumMidi
