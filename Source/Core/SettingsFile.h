#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include "Platform/Files/FolderWatcher.h"

#include <optional>

/** The per-user settings file's values, kept in memory and written in JUCE's XML properties form: a
    "PROPERTIES" element with one "VALUE" element per key, its text in the "val" attribute. Values are plain
    text: one that looks like XML is written as attribute text like any other, never parsed.

    Only that form is read, through the bounded XML path, and only up to maxBytes. Anything else (JUCE's binary
    "PROP" or compressed "CPRP" properties, damaged or unsafe XML, another root element, a larger file) is damaged:
    no values are read, so every key reads its default, and the file is left where it is. setAsideIfUnchanged moves
    it aside as "<name>.damaged" with one log line; so does the first save after a read at start found it damaged. A
    "VALUE" without a "val" attribute is skipped.

    Another program may be writing the file in place: a file that changes while it is read, or that is damaged,
    empty, missing or unreadable when read again, reads as unsettled, with no values. A read that ends once the
    process's exit has begun is dropped unparsed, unsettled.

    A settings file that is a symbolic link (or a chain of up to 40) is saved through it: its target gets the values
    and the links stay. A save is refused, with a log line, where the links loop or run longer, or end at what is not
    a regular file; a damaged file a link names is neither set aside nor written over while it is unchanged. */
class SettingsFile final : public juce::PropertySet
{
public:
    enum class Read
    {
        atStart, ///< an instance's first read: a missing, unreadable or empty file holds no values
        again    ///< a read after a change on disk: a file that cannot be read whole gives nothing to take in
    };

    /** The largest file read, and written: far above what the settings hold (paths, names, colours: a few
        kilobytes), and small enough to read at once where an instance is made. */
    static constexpr juce::int64 maxBytes = 2 * 1024 * 1024;

    /** Reads the file now. */
    explicit SettingsFile (const juce::File& file, Read read = Read::atStart);

    const juce::File& getFile() const noexcept { return file; }

    /** False when the file changed while it was read, or read again could not be read whole, or the exit began:
        no values were read, and they must not replace the settings in use. */
    bool isSettled() const noexcept { return settled; }
    /** True when the file changed while it was read. */
    bool wasChanging() const noexcept { return changing; }
    /** True when the file, unchanged while it was read, is damaged or larger than maxBytes: no values were read. */
    bool isDamaged() const noexcept { return damaged.has_value(); }

    /** For a damaged file: moves it aside as "<name>.damaged" (one log line) unless it has changed since it was
        read; true when it was moved. Any thread; it reads the disk. */
    bool setAsideIfUnchanged();

    bool needsToBeSaved() const;
    void setNeedsToBeSaved (bool shouldBeSaved);
    /** How many times a value was set or removed since the file was read. */
    juce::uint64 getChangeCount() const;

    /** Writes every value (through a temporary file written whole and synced, and through a symbolic link to the
        file it names), with the line ends the file was read with; a damaged file read at start that is still there
        is set aside first. A file another instance saved since this one read or saved it keeps its values but for
        the keys set or removed here. False, the file as it was, when it could not be written whole, or the values
        would make it larger than maxBytes, or the links are refused (logged). */
    bool save();

private:
    void propertyChanged() override;
    void load (Read read);

    juce::File file;
    bool settled = true, changing = false;
    std::optional<files::FileStamp> damaged;
    /** The values as last read or saved, and the file's stamp then: what a save tells this instance's changes by. */
    juce::StringPairArray saved { false };
    std::optional<files::FileStamp> known;
    bool lineFeedsOnly = false;
    bool needsWriting = false;
    juce::uint64 changes = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};
