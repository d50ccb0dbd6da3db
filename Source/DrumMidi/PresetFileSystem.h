#pragma once

#include <juce_core/juce_core.h>

namespace DrumMidi
{
/** The file operations that change the mapping folder. The store performs every write through one of these,
    so tests can make any step fail. Each returns true on success. */
class PresetFileSystem
{
public:
    virtual ~PresetFileSystem() = default;

    /** Writes the text as UTF-8 without byte-order mark, every line break as CR LF, replacing the file's content. */
    virtual bool writeText (const juce::File& file, const juce::String& text);

    /** Atomically moves a temporary file over its target (replacing the target). */
    virtual bool replace (const juce::File& temporary, const juce::File& target);

    /** Renames a file; fails, changing nothing, when something already exists at the new name. */
    virtual bool renameNoReplace (const juce::File& from, const juce::File& to);

    /** Deletes a file; true when it no longer exists. */
    virtual bool remove (const juce::File& file);
};

/** Text with every line break (CR LF, CR or LF) as CR LF. */
juce::String withCrLf (const juce::String& text);

/** Reads a whole file as UTF-8 text, refusing it before reading when it is larger than maxBytes. A leading
    byte-order mark is skipped; invalid UTF-8 and 0 bytes are refused. */
juce::Result readBoundedText (const juce::File& file, juce::int64 maxBytes, juce::String& text);
} // namespace DrumMidi
