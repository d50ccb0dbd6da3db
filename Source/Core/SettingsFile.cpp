#include "Core/SettingsFile.h"
#include "Platform/Files/MakeFolder.h"
#include "Platform/Files/RegularFileInput.h"
#include "Platform/Files/WholeFileOutput.h"
#include "Platform/System/ProcessExit.h"
#include "Platform/Xml/UntrustedXml.h"

#include <algorithm>
#include <mutex>
#include <sys/stat.h>

namespace
{
    const juce::String fileTag ("PROPERTIES"), valueTag ("VALUE"), nameAttribute ("name"), valueAttribute ("val");
    const juce::String sizeLimitText ("larger than " + juce::String (SettingsFile::maxBytes / (1024 * 1024)) + " MB");

    static_assert (SettingsFile::maxBytes <= (juce::int64) corvel::xml::maxUntrustedXmlBytes);

    /** Held while the file is moved aside or written, by any instance and thread: a file is moved aside only while it
        is still the one read, never one written meanwhile. */
    std::mutex& fileMoves()
    {
        static auto* made = new std::mutex(); // never destroyed: a thread of the plug-in may save as the process exits
        return *made;
    }

    /** As many links as the system follows in one path: a chain that can be read can be saved through. */
    constexpr int maxLinks = 40;

    /** The file a chain of symbolic links ends at (the path itself when it is no link); none for a loop or a longer
        chain. */
    std::optional<juce::File> throughLinks (const juce::File& file)
    {
        auto target = file;
        for (int i = 0; i < maxLinks && target.isSymbolicLink(); ++i)
            target = target.getLinkedTarget();
        return target.isSymbolicLink() ? std::nullopt : std::optional<juce::File> (target);
    }

    /** Whether something that is not a regular file (a device, FIFO, socket or folder) is at the path itself. */
    bool isOtherThanARegularFile (const juce::File& file)
    {
        struct stat info {};
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode);
    }

    /** Reads the stream whole into `data`, never past the limit; false when it holds more. */
    bool readWithinLimit (juce::InputStream& in, juce::MemoryBlock& data)
    {
        return in.getTotalLength() <= SettingsFile::maxBytes
               && (juce::int64) in.readIntoMemoryBlock (data, SettingsFile::maxBytes + 1) <= SettingsFile::maxBytes;
    }

    /** The values of a whole, well-formed settings text; none for anything else. */
    std::optional<juce::StringPairArray> valuesOf (const juce::MemoryBlock& data)
    {
        const auto doc = data.isEmpty() ? nullptr : corvel::xml::parseUntrustedXml (data.getData(), data.getSize());
        if (doc == nullptr || ! doc->hasTagName (fileTag))
            return std::nullopt;

        juce::StringPairArray values (false);
        for (auto* e : doc->getChildWithTagNameIterator (valueTag))
        {
            const auto name = e->getStringAttribute (nameAttribute);

            if (name.isNotEmpty() && e->hasAttribute (valueAttribute))
                values.set (name, e->getStringAttribute (valueAttribute));
        }
        return values;
    }
} // namespace

SettingsFile::SettingsFile (const juce::File& f, Read read)
    : juce::PropertySet (false), file (f)
{
    load (read);
}

void SettingsFile::load (Read read)
{
    // Read again, a file that is not there or cannot be read is no news of the settings: the ones in use stay. At
    // start, it holds no values.
    const auto unreadable = [this, read]
    {
        if (read == Read::again)
        {
            juce::Logger::writeToLog ("Settings file cannot be read, keeping the settings in use: " + file.getFullPathName());
            settled = false;
        }
    };

    if (! file.existsAsFile())
    {
        if (read == Read::atStart && ! throughLinks (file))
            juce::Logger::writeToLog ("WARNING Settings file is a loop of symbolic links or a chain too long, using defaults: "
                                      + file.getFullPathName());
        return unreadable();
    }

    // Not a regular file (reading a FIFO would wait for ever) is not opened.
    const auto before = files::stampOf (file);
    const auto in = files::openRegularFileForReading (file);
    if (in == nullptr)
        return unreadable();

    // The file may grow after it was opened: never read past the limit.
    juce::MemoryBlock data;
    const bool tooLong = ! readWithinLimit (*in, data);

    // What parsing and logging use may be gone once the exit has begun.
    if (systeminfo::processexit::hasBegun())
    {
        settled = false;
        return;
    }

    // Another program is writing it: what was read is not the file, and it is read again once it settles.
    const auto after = files::stampOf (file);
    if (! before || before != after)
    {
        settled = false;
        changing = true;
        return;
    }

    const auto values = tooLong ? std::nullopt : valuesOf (data);

    if (! values)
    {
        if (! data.isEmpty() || tooLong)
            damaged = after;

        const auto what = tooLong ? sizeLimitText : juce::String ("damaged");
        // Corvel never writes an empty or damaged file: read again, either is most likely another program's write
        // not yet finished. It stays for that program, and the settings in use stay.
        if (read == Read::again)
        {
            juce::Logger::writeToLog ("Settings file is " + (tooLong ? what : juce::String ("incomplete or damaged"))
                                      + ", keeping the settings in use: " + file.getFullPathName());
            settled = false;
        }
        else if (damaged)
        {
            juce::Logger::writeToLog ("WARNING Settings file is " + what + ", using defaults: " + file.getFullPathName());
        }
        return;
    }

    getAllProperties() = *values;
    saved = *values;
    known = after;
    // Saved again with the line ends it was read with, so that a file that was read is never too large to save.
    const auto* text = static_cast<const char*> (data.getData());
    const auto end = text + data.getSize();
    static constexpr char crLf[] = { '\r', '\n' };
    lineFeedsOnly = std::find (text, end, '\n') != end && std::search (text, end, crLf, crLf + 2) == end;
}

bool SettingsFile::setAsideIfUnchanged()
{
    const std::lock_guard<std::mutex> moving (fileMoves());
    if (! damaged || files::stampOf (file) != damaged)
        return false;

    // What a link names may be anyone's file: nothing is moved through one.
    if (file.isSymbolicLink())
    {
        juce::Logger::writeToLog ("Settings file is damaged and a symbolic link, left as it is: " + file.getFullPathName());
        return false;
    }

    damaged.reset();
    const auto aside = file.getSiblingFile (file.getFileName() + ".damaged");
    juce::Logger::writeToLog ("Settings file set aside: " + aside.getFullPathName());

    if (file.moveFileTo (aside))
        return true;
    file.deleteFile();
    return false;
}

bool SettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock sl (getLock());
    return needsWriting;
}

void SettingsFile::setNeedsToBeSaved (bool shouldBeSaved)
{
    const juce::ScopedLock sl (getLock());
    needsWriting = shouldBeSaved;
}

juce::uint64 SettingsFile::getChangeCount() const
{
    const juce::ScopedLock sl (getLock());
    return changes;
}

void SettingsFile::propertyChanged()
{
    const juce::ScopedLock sl (getLock());
    needsWriting = true;
    ++changes;
}

bool SettingsFile::save()
{
    const juce::ScopedLock sl (getLock());

    const auto target = throughLinks (file);
    if (file == juce::File() || ! target)
    {
        juce::Logger::writeToLog ("WARNING Settings not saved, the file is a loop of symbolic links or a chain too long: "
                                  + file.getFullPathName());
        return false;
    }
    // Only a regular file is written through a link: never a device, FIFO or folder it names.
    if (*target != file && isOtherThanARegularFile (*target))
    {
        juce::Logger::writeToLog ("WARNING Settings not saved, the file links to what is not a regular file: "
                                  + file.getFullPathName() + " -> " + target->getFullPathName());
        return false;
    }
    if (target->isDirectory() || (*target == file && files::makeFolder (file.getParentDirectory()).failed()))
        return false;

    // The damaged file found at start stays for the user, aside, rather than be written over; one a link names is
    // neither moved nor written over while it is unchanged.
    setAsideIfUnchanged();
    if (damaged && files::stampOf (file) == damaged)
    {
        juce::Logger::writeToLog ("WARNING Settings not saved, the file the link names is damaged and kept as it is: "
                                  + file.getFullPathName());
        return false;
    }
    damaged.reset();

    const std::lock_guard<std::mutex> moving (fileMoves());

    // A file written since this one read or saved it (another instance's save) keeps its values but for the keys
    // changed here.
    auto values = getAllProperties();
    if (const auto now = files::stampOf (file); now && now != known && ! isOtherThanARegularFile (*target))
    {
        const auto in = files::openRegularFileForReading (file);
        juce::MemoryBlock data;
        if (auto onDisk = in != nullptr && readWithinLimit (*in, data) ? valuesOf (data) : std::nullopt)
        {
            for (const auto& key : saved.getAllKeys())
                if (! values.containsKey (key))
                    onDisk->remove (juce::StringRef (key));
            for (const auto& key : values.getAllKeys())
                if (! saved.containsKey (key) || saved[key] != values[key])
                    onDisk->set (key, values[key]);
            values = *onDisk;
        }
    }

    juce::XmlElement doc (fileTag);

    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc.createNewChildElement (valueTag);
        e->setAttribute (nameAttribute, values.getAllKeys()[i]);
        e->setAttribute (valueAttribute, values.getAllValues()[i]);
    }

    // Never a file that would not be read back.
    juce::MemoryOutputStream text;
    juce::XmlElement::TextFormat format;
    format.newLineChars = lineFeedsOnly ? "\n" : "\r\n";
    doc.writeTo (text, format);
    if ((juce::int64) text.getDataSize() > maxBytes)
    {
        juce::Logger::writeToLog ("WARNING Settings not saved, they would be " + sizeLimitText + ": " + file.getFullPathName());
        return false;
    }

    // The settings file is replaced only by one written whole: on a full disk the old one stays.
    juce::TemporaryFile temporary (*target);
    if (const auto written = files::writeWholeFile (temporary.getFile(), text.getData(), text.getDataSize()); written.failed())
    {
        juce::Logger::writeToLog ("WARNING Settings not saved: " + written.getErrorMessage());
        return false;
    }
    if (! temporary.overwriteTargetFileWithTemporary())
        return false;

    getAllProperties() = values;
    saved = values;
    known = files::stampOf (file);
    needsWriting = false;
    return true;
}
