#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The per-user settings file's values, kept in memory and written in JUCE's XML properties form: a
    "PROPERTIES" element with one "VALUE" element per key, its text in the "val" attribute. Values are plain
    text: one that looks like XML is written as attribute text like any other, never parsed.

    Only that form is read, through the bounded XML path. Anything else (JUCE's binary "PROP" or compressed
    "CPRP" properties, damaged or unsafe XML, another root element) read when an instance starts is moved aside
    as "<name>.damaged" with one log line, and no values are read, so every key reads its default. A "VALUE"
    without a "val" attribute is skipped.

    Another program may be writing the file in place: a file that changes while it is read, or that is damaged or
    empty when read again, is left where it is and reads as unsettled, with no values. */
class SettingsFile final : public juce::PropertySet
{
public:
    enum class Read
    {
        atStart, ///< an instance's first read: a damaged file is set aside
        again    ///< a read after a change on disk: a damaged or empty file is another program's unfinished write
    };

    /** Reads the file now; an absent file, or an empty one at start, holds no values. */
    explicit SettingsFile (const juce::File& file, Read read = Read::atStart);

    const juce::File& getFile() const noexcept { return file; }

    /** False when the file changed while it was read, or was damaged or empty when read again: no values were read,
        and they must not replace the settings in use. */
    bool isSettled() const noexcept { return settled; }

    bool needsToBeSaved() const;
    void setNeedsToBeSaved (bool shouldBeSaved);
    /** How many times a value was set or removed since the file was read. */
    juce::uint64 getChangeCount() const;

    /** Writes every value (through a temporary file); false when the file could not be written. */
    bool save();

private:
    void propertyChanged() override;
    void load (Read read);

    juce::File file;
    bool settled = true;
    bool needsWriting = false;
    juce::uint64 changes = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};
