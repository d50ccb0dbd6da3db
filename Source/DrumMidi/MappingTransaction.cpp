/*
 * Changes the user presets and their files as one transaction. ModifyUserPresets takes the folder
 * lock, loads the presets, lets the caller's function edit that copy, checks it and passes the old
 * and new versions to WritePresetFiles. That method first prepares a record for each changed or
 * deleted preset, with new text in a temporary file and old text in memory, and only then touches
 * the preset files, undoing its steps if one fails. SetState runs only after the files are
 * written.
 */
#include "DrumMidi/MappingStore.h"
#include "Platform/Files/MakeFolder.h"

#include "DrumMidi/PresetFiles.h"

namespace DrumMidi
{
namespace
{
    constexpr int changeLockTimeoutMs = 3000;

    /** One changed, moved, new or deleted preset file of a transaction. */
    struct PendingFileOperation
    {
        juce::File target;
        // Holds the new text until it replaces the target; null marks a deletion.
        std::unique_ptr<juce::TemporaryFile> temporary; // deletes its file when dropped
        juce::String previousText;
        bool targetExisted = false;
        juce::File oldFile;
        juce::String oldText;
        bool oldFileMoved = false;
    };

    /** A preset file's whole text, for comparison and undo; false when it cannot be read whole. */
    bool readFileText (const juce::File& file, juce::String& text)
    {
        return readBoundedText (file, maxPresetFileBytes, text).wasOk();
    }

    juce::String trimmedLowerName (const std::string& name) { return fromUtf8 (name).trim().toLowerCase(); }
} // namespace

bool MappingStore::RenameFile (const juce::File& from, const juce::File& to)
{
    return fileSystem->renameNoReplace (from, to);
}

// Writes through a temporary sibling, so the file never holds half of the text. The undo ignores
// the result and goes on, so a failure is logged here.
bool MappingStore::RestoreFileText (const juce::File& file, const juce::String& text)
{
    const auto temporary = MakeTempSibling (file);

    if (fileSystem->writeText (temporary, text) && fileSystem->replace (temporary, file))
        return true;

    temporary.deleteFile();
    juce::Logger::writeToLog ("Could not restore mapping file: " + file.getFullPathName());
    return false;
}

juce::Result MappingStore::ModifyUserPresets (std::function<juce::Result (State&)> change, const SaveConflict* conflict)
{
    if (const auto created = files::makeFolder (folder); created.failed())
        return created;

    // Held until the method returns, so load, change and write form one unit. It must come before
    // RemoveStaleTempFiles, which could otherwise delete a temporary file that another writer is
    // still using.
    const FolderLock::Scoped lock (folderLock, changeLockTimeoutMs);

    if (! lock.isEntered())
        return juce::Result::fail ("Drum mapping folder is busy; no changes saved.");

    RemoveStaleTempFiles (folder);

    State current;
    juce::StringArray warnings;

    if (const auto loaded = LoadUserPresets (current, warnings); loaded.failed())
        return loaded;

    const State before = current;
    std::map<std::string, juce::String> namesBefore;

    for (const auto& p : current.userPresets)
        namesBefore[p.id] = trimmedLowerName (p.name);

    if (const auto changed = change (current); changed.failed())
        return changed;

    for (const auto& p : current.userPresets)
    {
        // Only new or renamed presets are checked, so two presets already sharing a name do not
        // block an unrelated edit. Case and outer spaces do not count: "Kit " turned into "kit" is
        // no rename.
        if (const auto it = namesBefore.find (p.id); it != namesBefore.end() && it->second == trimmedLowerName (p.name))
            continue;

        const auto name = fromUtf8 (p.name);
        bool clash = false;

        for (const auto& b : BuiltInPresets())
            clash = clash || name.equalsIgnoreCase (fromUtf8 (b.name).trim());

        for (const auto& other : current.userPresets)
            clash = clash || (other.id != p.id && name.equalsIgnoreCase (fromUtf8 (other.name).trim()));

        if (clash)
            return juce::Result::fail ("Mapping names must be unique: " + name);
    }

    if (const auto valid = ValidateUserPresets (current); valid.failed())
        return valid;

    if (const auto written = WritePresetFiles (before, current, conflict); written.failed())
        return written;

    loadMessage = warnings.joinIntoString ("\n");
    SetState (std::move (current));
    return juce::Result::ok();
}

juce::Result MappingStore::WritePresetFiles (const State& before, State& after, const SaveConflict* conflict)
{
    std::vector<PendingFileOperation> records;

    for (const auto& q : after.userPresets)
    {
        if (const auto old = before.FindMapping (q.id); old.has_value() && MappingJsonLine (*old) == MappingJsonLine (q))
            continue;

        const auto target = FileForPreset (before, q);
        const auto known = before.FileOf (q.id);

        if (target.isDirectory())
            return juce::Result::fail ("A folder already exists at " + target.getFileName());

        // A file that is not this preset's own is replaced only with a confirmation for the same
        // file whose text still matches. If the file changed after that text was read, the save
        // fails and the change is kept.
        if (target.exists() && (known == juce::File() || known != target))
        {
            juce::String currentText;
            const bool confirmed = conflict != nullptr && conflict->file == target && readFileText (target, currentText)
                                   && conflict->text == currentText;

            if (! confirmed)
                return juce::Result::fail ("A mapping file already exists: " + target.getFileName()
                                           + ". Confirm overwrite before saving.");
        }

        // Catches two presets of one change that lead to the same file, which need not exist yet
        // for the check above to see.
        for (const auto& r : records)
            if (r.target == target)
                return juce::Result::fail ("Mapping filenames must be unique: " + target.getFileName());

        juce::String text;

        if (const auto bounded = PresetFileTextWithinBound (q, text); bounded.failed())
            return bounded;

        PendingFileOperation record;
        record.target = target;
        record.temporary = std::make_unique<juce::TemporaryFile> (target, MakeTempSibling (target));
        record.targetExisted = target.existsAsFile();

        const bool readable = (! record.targetExisted || readFileText (target, record.previousText));
        bool oldReadable = true;

        if (known != juce::File() && known != target)
        {
            record.oldFile = known;
            oldReadable = readFileText (known, record.oldText);
        }

        // Without the previous text nothing could be put back, so such a file is never touched.
        if (! readable || ! oldReadable || ! fileSystem->writeText (record.temporary->getFile(), text))
            return juce::Result::fail ("Cannot write mapping file: " + target.getFileName());

        records.push_back (std::move (record));
        // Set before the file is in place; after a failure the caller drops this state without
        // using it.
        after.files[q.id] = target;
    }

    for (const auto& p : before.userPresets)
    {
        if (after.FindMapping (p.id).has_value())
            continue;

        PendingFileOperation record;
        record.target = before.FileOf (p.id);
        record.targetExisted = true;

        if (! readFileText (record.target, record.previousText))
            return juce::Result::fail ("Cannot save mapping file: " + record.target.getFileName());

        records.push_back (std::move (record));
        after.files.erase (p.id);
    }

    // Everything is prepared by now. A return before this loop drops the temporaries with the
    // records and leaves the preset files as they were.
    for (size_t k = 0; k < records.size(); ++k)
    {
        auto& record = records[k];
        bool ok = true;

        if (record.oldFile != juce::File())
        {
            // A confirmed target is removed first because RenameFile refuses an existing name.
            // After the rename the target still holds the old text, which the next step replaces.
            ok = (! record.targetExisted || fileSystem->remove (record.target)) && RenameFile (record.oldFile, record.target);
            record.oldFileMoved = ok;
        }

        if (ok)
            ok = record.temporary != nullptr ? fileSystem->replace (record.temporary->getFile(), record.target)
                                             : fileSystem->remove (record.target);

        if (ok)
            continue;

        // Undo runs from the failed record back to the first: for k = 2 it visits 2, 1, 0. The
        // failed one is included because its target may already be removed or its old file moved.
        for (size_t j = k + 1; j-- > 0;)
        {
            auto& undo = records[j];

            // The file goes back to its old name before the target's previous text is restored. If
            // that fails, the steps below are skipped, as they would overwrite or delete the moved
            // file.
            if (undo.oldFileMoved)
            {
                if (! RenameFile (undo.target, undo.oldFile))
                {
                    juce::Logger::writeToLog ("Could not undo mapping rename: " + undo.target.getFullPathName());
                    continue;
                }

                RestoreFileText (undo.oldFile, undo.oldText);
            }

            if (undo.targetExisted)
                RestoreFileText (undo.target, undo.previousText);
            else
                fileSystem->remove (undo.target);
        }

        return juce::Result::fail ("Cannot save mapping file: " + record.target.getFileName());
    }

    return juce::Result::ok();
}
} // namespace DrumMidi
