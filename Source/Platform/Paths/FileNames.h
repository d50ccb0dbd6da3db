#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** File names made from, or read as, text that a user or a host gave. */
namespace paths
{
/** Longest file name the file systems hold, in UTF-8 bytes. */
constexpr size_t maxFileNameBytes = 255;

/** Longest name fileNameFromText makes, in characters (as juce::File::createLegalFileName). */
constexpr int maxFileNameCharacters = 128;

/** True for a name that can only name a file directly inside a folder: not empty, not "." or "..", not
    starting with '~' (juce::File reads that as a home folder), no '/' or '\\', no control character, no code
    point that UTF-8 cannot hold and at most maxFileNameBytes of UTF-8. */
bool isPlainFileName (const juce::String& name);

/** A file name (without `extension`, which the caller appends) for a user's or a host's text: control
    characters, characters some file systems refuse ("#@,;:<>*^|?\\/ and '"') and code points that UTF-8 cannot
    hold (surrogate halves, above U+10FFFF) removed, no leading '~', '.' or space, no trailing dot or space, at
    most maxFileNameCharacters characters and, with the extension (everything the caller appends), at most
    maxFileNameBytes of UTF-8 (never cut within a character); `fallback` when nothing is left. A name that
    already keeps these rules comes back unchanged. Linear in the text's length. */
juce::String fileNameFromText (const juce::String& text, const juce::String& extension, const juce::String& fallback);

/** The longest start of `text`, in whole characters, that leaves room for `suffix` within maxCharacters
    characters and maxBytes bytes of UTF-8, followed by the whole suffix. */
juce::String withSuffixWithin (const juce::String& text, const juce::String& suffix, int maxCharacters, size_t maxBytes);

/** A new name beside `file` for writing it through a temporary file: prefix + 32 hex digits of a random UUID +
    ".tmp". Its length does not depend on the target's name, so a target of the longest name can be written
    (juce::TemporaryFile's own name adds to the target's). */
juce::File temporarySibling (const juce::File& file, const juce::String& prefix);
} // namespace paths
