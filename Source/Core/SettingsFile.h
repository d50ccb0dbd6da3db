#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The per-user settings file's values, kept in memory and written in JUCE's XML properties form: a
    "PROPERTIES" element with one "VALUE" element per key, its text in the "val" attribute. Values are plain
    text: one that looks like XML is written as attribute text like any other, never parsed.

    Only that form is read, through the bounded XML path. Anything else (JUCE's binary "PROP" or compressed
    "CPRP" properties, damaged or unsafe XML, another root element) is moved aside as "<name>.damaged" with
    one log line, and no values are read, so every key reads its default. A "VALUE" without a "val" attribute
    is skipped. */
class SettingsFile final : public juce::PropertySet
{
public:
    /** Reads the file now; an absent or empty file holds no values. */
    explicit SettingsFile (const juce::File& file);

    const juce::File& getFile() const noexcept { return file; }

    bool needsToBeSaved() const;
    void setNeedsToBeSaved (bool shouldBeSaved);
    /** How many times a value was set or removed since the file was read. */
    juce::uint64 getChangeCount() const;

    /** Writes every value (through a temporary file); false when the file could not be written. */
    bool save();

private:
    void propertyChanged() override;
    void load();

    juce::File file;
    bool needsWriting = false;
    juce::uint64 changes = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};
