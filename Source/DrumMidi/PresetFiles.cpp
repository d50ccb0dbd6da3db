/*
 * Turns presets into JSON text and back, checks them and makes their file names. Writing goes from
 * MappingToVar through PresetFileText to the size check; for reading, ParseUntrustedJson scans the
 * text before JUCE parses it, and ParseMapping then checks the fields of one preset.
 * ValidateMapping serves both parsing and the check of a changed state, so both keep to the same
 * rules. The names of temporary files and their clean-up share one pattern and must be changed
 * together.
 */
#include "DrumMidi/PresetFiles.h"

#include "Platform/Text/UntrustedText.h"

namespace DrumMidi
{
namespace
{
    constexpr int maxIntegerDigits = 18; // always fits a 64-bit integer
    constexpr int maxExponentDigits = 4; // beyond any double's range, far below an int's

    bool isInteger (const juce::var& v) { return v.isInt() || v.isInt64(); }

    // The type is tested first because the cast would turn 3.7 into 3 and let it pass.
    bool integerInRange (const juce::var& v, juce::int64 lowest, juce::int64 highest)
    {
        if (! isInteger (v))
            return false;

        const auto n = (juce::int64) v;
        return n >= lowest && n <= highest;
    }

    // Only the part before the first dot counts, in upper or lower case: "con.old" gives "CON" and
    // is reserved, as are "COM1" to "COM9", while "COM10" is not.
    bool isReservedDeviceName (const juce::String& baseName)
    {
        const auto stem = baseName.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();

        for (const char* reserved : { "CON", "PRN", "AUX", "NUL" })
            if (stem == reserved)
                return true;

        return stem.length() == 4 && (stem.startsWith ("COM") || stem.startsWith ("LPT"))
               && stem.getLastCharacter() >= '1' && stem.getLastCharacter() <= '9';
    }

    bool isSurrogate (juce::juce_wchar c) noexcept { return c >= 0xd800 && c <= 0xdfff; }

    // JUCE's parser reads each \u escape as its own character, so a character beyond U+FFFF that a writer
    // escaped as a UTF-16 pair (JUCE's own writer does) comes back as two surrogate halves, which are not text.
    // The halves of a pair are joined; a half without its partner becomes U+FFFD.
    juce::String joinedSurrogates (const juce::String& text)
    {
        // Text without surrogates is returned as the same string, sharing its storage;
        // joinSurrogatesOfStrings compares the pointers to see that nothing changed.
        auto p = text.getCharPointer();

        while (! p.isEmpty() && ! isSurrogate (*p))
            ++p;

        if (p.isEmpty())
            return text;

        juce::Array<juce::juce_wchar> characters;
        characters.ensureStorageAllocated (text.length() + 1);

        for (p = text.getCharPointer(); ! p.isEmpty();)
        {
            auto c = p.getAndAdvance();

            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. At the end of the
            // text *p is the terminating 0, so a high half in last place finds no partner.
            if (c >= 0xd800 && c <= 0xdbff && *p >= 0xdc00 && *p <= 0xdfff)
                c = 0x10000 + ((c - 0xd800) << 10) + (p.getAndAdvance() - 0xdc00);
            else if (isSurrogate (c))
                c = 0xfffd;

            characters.add (c);
        }

        // CharPointer_UTF32 reads up to a 0, for which the storage reserved above has one extra
        // element.
        characters.add (0);
        return juce::String (juce::CharPointer_UTF32 (characters.getRawDataPointer()));
    }

    // Walks arrays and objects and changes their values in place; property names stay as parsed.
    // The recursion is bounded by the depth check that ParseUntrustedJson makes before parsing.
    void joinSurrogatesOfStrings (juce::var& value)
    {
        if (value.isString())
        {
            const auto text = value.toString();
            const auto joined = joinedSurrogates (text);

            if (joined.getCharPointer() != text.getCharPointer())
                value = joined;
        }
        else if (auto* array = value.getArray())
        {
            for (auto& element : *array)
                joinSurrogatesOfStrings (element);
        }
        else if (auto* object = value.getDynamicObject())
        {
            auto& properties = object->getProperties();

            for (int i = 0; i < properties.size(); ++i)
                joinSurrogatesOfStrings (*properties.getVarPointerAt (i));
        }
    }
} // namespace

std::string toUtf8 (const juce::String& s) { return s.toStdString(); }
juce::String fromUtf8 (const std::string& s) { return corvel::text::stringFromUntrustedUtf8 (s); }

bool isSchemaVersionOne (const juce::var& value)
{
    return isInteger (value) && (juce::int64) value == 1;
}

juce::var MappingToVar (const Mapping& m)
{
    auto* preset = new juce::DynamicObject();
    preset->setProperty ("id", fromUtf8 (m.id));
    preset->setProperty ("name", fromUtf8 (m.name));
    preset->setProperty ("revision", m.revision);

    // An empty optional field is left out. ParseMapping reads a missing one as empty, so nothing
    // is lost on the way back.
    if (! m.sourcePresetId.empty())
        preset->setProperty ("sourcePresetId", fromUtf8 (m.sourcePresetId));

    if (! m.description.empty())
        preset->setProperty ("description", fromUtf8 (m.description));

    auto* notes = new juce::DynamicObject();

    // Keys are set in the order of drumClassKeys, so equal mappings give equal text in
    // MappingJsonLine.
    for (int i = 0; i < numDrumClasses; ++i)
        notes->setProperty (drumClassKeys[(size_t) i], m.notes[(size_t) i]);

    preset->setProperty ("notes", juce::var (notes));
    return juce::var (preset);
}

juce::var PresetFileToVar (const Mapping& m)
{
    auto* file = new juce::DynamicObject();
    file->setProperty ("schemaVersion", 1);
    file->setProperty ("preset", MappingToVar (m));
    return juce::var (file);
}

juce::String PresetFileText (const Mapping& m)
{
    return withCrLf (juce::JSON::toString (PresetFileToVar (m), false));
}

juce::Result PresetFileTextWithinBound (const Mapping& m, juce::String& text)
{
    // The text already has CR LF breaks, which writeText leaves unchanged, so the size measured
    // here is the size written.
    text = PresetFileText (m);

    if ((juce::int64) text.getNumBytesAsUTF8() <= maxPresetFileBytes)
        return juce::Result::ok();

    constexpr int shownNameCharacters = 40;
    const auto name = fromUtf8 (m.name);
    const auto shown = name.length() > shownNameCharacters ? name.substring (0, shownNameCharacters) + "..." : name;
    // Emptied so that a caller cannot go on with the refused text.
    text = {};
    return juce::Result::fail ("The mapping \"" + shown + "\" is too large to keep (a preset file holds at most "
                               + juce::String (maxPresetFileBytes / 1024) + " KB).");
}

juce::String MappingJsonLine (const Mapping& m)
{
    return juce::JSON::toString (MappingToVar (m), true);
}

juce::var UserPresetsToVar (const MappingStore::State& state)
{
    juce::Array<juce::var> presets;

    for (const auto& p : state.userPresets)
        presets.add (MappingToVar (p));

    auto* snapshot = new juce::DynamicObject();
    snapshot->setProperty ("schemaVersion", 1);
    snapshot->setProperty ("userPresets", presets);
    return juce::var (snapshot);
}

// Fields are filled in as they pass, so after a failure the record may be partly set and must not
// be used. The builtIn flag is not set here; it stays as the caller prepared it.
juce::Result ParseMapping (const juce::var& presetObject, Mapping& into)
{
    auto* object = presetObject.getDynamicObject();

    if (object == nullptr || ! object->getProperty ("id").isString() || ! object->getProperty ("name").isString())
        return juce::Result::fail ("Invalid mapping identity.");

    into.id = toUtf8 (object->getProperty ("id").toString());
    into.name = toUtf8 (object->getProperty ("name").toString());

    const auto revision = object->getProperty ("revision");

    if (! integerInRange (revision, 1, maxRevision))
        return juce::Result::fail ("Invalid mapping revision.");

    into.revision = (int) (juce::int64) revision;

    for (const char* key : { "sourcePresetId", "description" })
        if (object->hasProperty (key) && ! object->getProperty (key).isString())
            return juce::Result::fail ("Invalid mapping metadata.");

    // A missing property is a void value, whose text is empty.
    into.sourcePresetId = toUtf8 (object->getProperty ("sourcePresetId").toString());
    into.description = toUtf8 (object->getProperty ("description").toString());

    auto* notes = object->getProperty ("notes").getDynamicObject();

    // The count rules out extra keys and the loop below rules out missing ones, since a missing
    // key gives a void value that fails the integer test.
    if (notes == nullptr || notes->getProperties().size() != numDrumClasses)
        return juce::Result::fail ("A mapping must contain exactly nine drum classes.");

    for (int i = 0; i < numDrumClasses; ++i)
    {
        const auto* key = drumClassKeys[(size_t) i];
        const auto note = notes->getProperty (key);

        if (! integerInRange (note, 0, 127))
            return juce::Result::fail (juce::String ("Invalid MIDI note for ") + key);

        into.notes[(size_t) i] = (int) (juce::int64) note;
    }

    return ValidateMapping (into);
}

juce::Result ValidateMapping (const Mapping& m)
{
    if (fromUtf8 (m.name).trim().isEmpty())
        return juce::Result::fail ("A mapping name is required.");

    if (m.revision <= 0)
        return juce::Result::fail ("Mapping revision must be positive.");

    for (auto note : m.notes)
        if (note < 0 || note > 127)
            return juce::Result::fail ("MIDI notes must be integers from 0 to 127.");

    return juce::Result::ok();
}

std::set<std::string> builtInIds()
{
    std::set<std::string> ids;

    for (const auto& b : BuiltInPresets())
        ids.insert (b.id);

    return ids;
}

juce::Result ValidateNextUserPreset (const Mapping& p, std::set<std::string>& seenIds)
{
    const auto valid = ValidateMapping (p);

    if (valid.failed())
        return valid;

    // Calling rfind with position 0 tests for the prefix at the start only. Six bytes means at
    // least one byte after the five of "user.".
    if (p.id.rfind (userIdPrefix, 0) != 0 || p.id.size() < 6 || p.builtIn)
        return juce::Result::fail ("User mappings must have a nonempty user. ID and cannot replace built-ins.");

    // When the set was seeded from builtInIds(), this also refuses a user preset that takes a
    // built-in ID.
    if (! seenIds.insert (p.id).second)
        return juce::Result::fail ("Duplicate mapping ID: " + fromUtf8 (p.id));

    return juce::Result::ok();
}

juce::Result ValidateUserPresets (const MappingStore::State& state)
{
    auto ids = builtInIds();

    for (const auto& p : state.userPresets)
    {
        const auto valid = ValidateNextUserPreset (p, ids);

        if (valid.failed())
            return valid;
    }

    return juce::Result::ok();
}

juce::Result ParseUntrustedJson (const juce::String& text, juce::var& result)
{
    int depth = 0;
    int digits = 0;
    bool inExponent = false;
    juce::juce_wchar previous = 0;
    juce::juce_wchar quote = 0;
    bool escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        // Strings are skipped, so digits and brackets in a name do not count. A string ends only
        // at the kind of quote that opened it, and an escaped quote does not end it.
        if (quote != 0)
        {
            if (escaped)          escaped = false;
            else if (c == '\\')   escaped = true;
            else if (c == quote)  quote = 0;
            continue;
        }

        const bool isDigit = c >= '0' && c <= '9';

        // An exponent: 'e' or 'E' right after a digit or decimal point, then an optional sign and its digits.
        if ((c == 'e' || c == 'E') && (previous == '.' || (previous >= '0' && previous <= '9')))
            inExponent = true;
        else if (inExponent && ! isDigit && ! ((c == '+' || c == '-') && (previous == 'e' || previous == 'E')))
            inExponent = false;

        // Counts the current run of digits; any other character starts again at 0. In "1.5e-12"
        // the runs are 1, 1 and 2 digits long, the last held to four; outside an exponent the 19th
        // digit in a row is refused.
        digits = isDigit ? digits + 1 : 0;
        previous = c;

        if (digits > (inExponent ? maxExponentDigits : maxIntegerDigits))
            return juce::Result::fail ("JSON number is too long.");

        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '{' || c == '[')
        {
            // The 33rd bracket open at once fails here, before a recursive parser could go that
            // deep into the stack.
            if (++depth > maxJsonDepth)
                return juce::Result::fail ("JSON text is nested too deeply.");
        }
        else if (c == '}' || c == ']')
            --depth;
    }

    const auto parsed = juce::JSON::parse (text, result);

    if (parsed.wasOk())
        joinSurrogatesOfStrings (result);

    return parsed;
}

juce::String PresetFileBaseName (const juce::String& presetName)
{
    const juce::String fallback ("Drum mapping");
    auto name = paths::fileNameFromText (presetName, presetFileExtension, fallback);

    if (! isReservedDeviceName (name))
        return name;

    // The mark goes inside the file name's byte bound: the name is made again with room for it.
    name = paths::fileNameFromText (presetName, reservedNameMark + juce::String (presetFileExtension), fallback);

    if (! isReservedDeviceName (name))
        return name;

    // The mark goes before the first dot because that is the part isReservedDeviceName looks at:
    // "nul.old" becomes "nul_.old" and "con" becomes "con_".
    const auto dot = name.indexOfChar ('.');
    return dot < 0 ? name + reservedNameMark : name.substring (0, dot) + reservedNameMark + name.substring (dot);
}

juce::File MakeTempSibling (const juce::File& file)
{
    return paths::temporarySibling (file, ".drum-midi-");
}

void RemoveStaleTempFiles (const juce::File& folder)
{
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, ".drum-midi-*.tmp"))
    {
        const auto name = f.getFileName();
        const auto hex = name.fromFirstOccurrenceOf (".drum-midi-", false, false).upToLastOccurrenceOf (".tmp", false, false);

        // A wildcard match is not enough to delete a file: the middle must be the 32 lowercase hex
        // digits of a generated name, so ".drum-midi-notes.tmp" stays.
        if (hex.length() == 32 && hex.containsOnly ("0123456789abcdef") && ! f.isSymbolicLink())
            f.deleteFile();
    }
}
} // namespace DrumMidi
