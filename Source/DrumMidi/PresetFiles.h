#pragma once

#include "DrumMidi/MappingStore.h"
#include "Platform/Paths/FileNames.h"

#include <set>
#include <string>

namespace DrumMidi
{
/** Limits on text from outside (preset files, import files). */
constexpr juce::int64 maxPresetFileBytes = 64 * 1024;
constexpr juce::int64 maxImportFileBytes = 1024 * 1024;
constexpr int maxImportPresets = 256;
constexpr int maxPresetFilesRead = 1000;
constexpr int maxJsonDepth = 32;

/** Longest preset file name, in characters, before ".json". */
constexpr int maxFileNameCharacters = paths::maxFileNameCharacters;

/** What follows a preset's file base name, and what a base name that names a device on some systems gets. */
constexpr const char* presetFileExtension = ".json";
constexpr const char* reservedNameMark = "_";

/** Longest preset name, in UTF-8 bytes, that its file name holds whole: room for the extension and the mark. */
constexpr size_t maxWholeFileNameBytes = paths::maxFileNameBytes - std::char_traits<char>::length (presetFileExtension)
                                         - std::char_traits<char>::length (reservedNameMark);

/** The "preset" object of a preset file, members in file order (the built-in flag is never written). */
juce::var MappingToVar (const Mapping& mapping);

/** {"schemaVersion": 1, "preset": ...}: the object a preset file holds. */
juce::var PresetFileToVar (const Mapping& mapping);

/** The whole text of a preset file: multi-line JSON with CR LF line breaks. */
juce::String PresetFileText (const Mapping& mapping);

/** The whole text of a preset file into `text`; fails, naming the mapping, when that text is larger than the
    folder's reader takes (maxPresetFileBytes), so nothing is stored that would vanish at the next read. */
juce::Result PresetFileTextWithinBound (const Mapping& mapping, juce::String& text);

/** Single-line JSON of a mapping's preset object; equal texts mean equal stored presets. */
juce::String MappingJsonLine (const Mapping& mapping);

/** {"schemaVersion": 1, "userPresets": [...]} over a state's user presets (change detection only). */
juce::var UserPresetsToVar (const MappingStore::State& state);

/** Reads one preset object into a prepared record; the first failing check is the result. */
juce::Result ParseMapping (const juce::var& presetObject, Mapping& into);

juce::Result ValidateMapping (const Mapping& mapping);

/** Checks a state's user presets: valid, "user." ids of at least 6 bytes, not built-in, ids unique. */
juce::Result ValidateUserPresets (const MappingStore::State& state);

/** The check of ValidateUserPresets for one more preset; seenIds starts as builtInIds() and collects the ids. */
juce::Result ValidateNextUserPreset (const Mapping& preset, std::set<std::string>& seenIds);
std::set<std::string> builtInIds();

/** Parses JSON text that came from outside, refusing nesting deeper than maxJsonDepth, integers too long
    for 64 bits and exponents of more than four digits before the parser sees them. In the strings read, a
    character escaped as a UTF-16 surrogate pair is one character again and a lone half is U+FFFD. */
juce::Result ParseUntrustedJson (const juce::String& text, juce::var& result);

/** The file name (without ".json") for a preset name that may come from outside: paths::fileNameFromText
    ("Drum mapping" when nothing is left), never a reserved device name, and with ".json" within
    paths::maxFileNameBytes. */
juce::String PresetFileBaseName (const juce::String& presetName);

/** A new temporary file beside this one: ".drum-midi-" + 32 hex digits of a random UUID + ".tmp". */
juce::File MakeTempSibling (const juce::File& file);

/** Deletes the temporary files MakeTempSibling names in a folder (left by a writer that was killed).
    Call only while holding the folder's lock, which every writer of such files holds. */
void RemoveStaleTempFiles (const juce::File& folder);

/** True for a "schemaVersion" value that is the integer 1. */
bool isSchemaVersionOne (const juce::var& value);

/** Text of a string from a parsed JSON value, as UTF-8. */
std::string toUtf8 (const juce::String& s);
juce::String fromUtf8 (const std::string& s);
} // namespace DrumMidi
