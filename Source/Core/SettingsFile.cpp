#include "Core/SettingsFile.h"
#include "Platform/Files/MakeFolder.h"
#include "Platform/Files/RegularFileInput.h"
#include "Platform/System/ProcessExit.h"
#include "Platform/Xml/UntrustedXml.h"

#include <mutex>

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

    /** The file a save writes: the one a chain of symbolic links ends at (a loop ends nowhere: the path itself). */
    juce::File throughLinks (const juce::File& file)
    {
        auto target = file;
        for (int i = 0; i < 32 && target.isSymbolicLink(); ++i)
            target = target.getLinkedTarget();
        return target.isSymbolicLink() ? file : target;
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
        return unreadable();

    // Not a regular file (reading a FIFO would wait for ever) is not opened.
    const auto before = files::stampOf (file);
    const auto in = files::openRegularFileForReading (file);
    if (in == nullptr)
        return unreadable();

    // The file may grow after it was opened: never read past the limit.
    juce::MemoryBlock data;
    const bool tooLong = in->getTotalLength() > maxBytes || (juce::int64) in->readIntoMemoryBlock (data, maxBytes + 1) > maxBytes;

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

    const auto doc = tooLong || data.isEmpty() ? nullptr : corvel::xml::parseUntrustedXml (data.getData(), data.getSize());

    if (doc == nullptr || ! doc->hasTagName (fileTag))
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

    auto& values = getAllProperties();

    for (auto* e : doc->getChildWithTagNameIterator (valueTag))
    {
        const auto name = e->getStringAttribute (nameAttribute);

        if (name.isNotEmpty() && e->hasAttribute (valueAttribute))
            values.set (name, e->getStringAttribute (valueAttribute));
    }
}

bool SettingsFile::setAsideIfUnchanged()
{
    const std::lock_guard<std::mutex> moving (fileMoves());
    if (! damaged || files::stampOf (file) != damaged)
        return false;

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

    // The damaged file found at start stays for the user, aside, rather than be written over.
    setAsideIfUnchanged();
    damaged.reset();

    const auto target = throughLinks (file);
    if (file == juce::File() || target.isDirectory() || files::makeFolder (target.getParentDirectory()).failed())
        return false;

    juce::XmlElement doc (fileTag);
    const auto& values = getAllProperties();

    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc.createNewChildElement (valueTag);
        e->setAttribute (nameAttribute, values.getAllKeys()[i]);
        e->setAttribute (valueAttribute, values.getAllValues()[i]);
    }

    // Never a file that would not be read back.
    juce::MemoryOutputStream text;
    doc.writeTo (text, {});
    if ((juce::int64) text.getDataSize() > maxBytes)
    {
        juce::Logger::writeToLog ("WARNING Settings not saved, they would be " + sizeLimitText + ": " + file.getFullPathName());
        return false;
    }

    const std::lock_guard<std::mutex> moving (fileMoves());
    juce::TemporaryFile temporary (target);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || ! out.write (text.getData(), text.getDataSize()))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    if (! temporary.overwriteTargetFileWithTemporary())
        return false;

    needsWriting = false;
    return true;
}
