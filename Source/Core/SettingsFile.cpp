#include "Core/SettingsFile.h"
#include "Platform/Files/FolderWatcher.h"
#include "Platform/Files/MakeFolder.h"
#include "Platform/Files/RegularFileInput.h"
#include "Platform/Xml/UntrustedXml.h"

namespace
{
    const juce::String fileTag ("PROPERTIES"), valueTag ("VALUE"), nameAttribute ("name"), valueAttribute ("val");

    void setAside (const juce::File& file)
    {
        juce::Logger::writeToLog ("WARNING Settings file is damaged, using defaults: " + file.getFullPathName());

        if (! file.moveFileTo (file.getSiblingFile (file.getFileName() + ".damaged")))
            file.deleteFile();
    }
} // namespace

SettingsFile::SettingsFile (const juce::File& f, Read read)
    : juce::PropertySet (false), file (f)
{
    load (read);
}

void SettingsFile::load (Read read)
{
    if (! file.existsAsFile())
        return;

    // An unreadable file, or one that is not a regular file (reading a FIFO would wait for ever), reads as
    // empty and is left where it is; saving replaces it.
    const auto before = files::stampOf (file);
    const auto in = files::openRegularFileForReading (file);
    if (in == nullptr)
        return;

    // The file may grow after it was opened: never read past the limit.
    const auto limit = (ssize_t) corvel::xml::maxUntrustedXmlBytes;
    juce::MemoryBlock data;
    const bool tooLong = (juce::uint64) in->getTotalLength() > corvel::xml::maxUntrustedXmlBytes
                         || in->readIntoMemoryBlock (data, limit + 1) > (size_t) limit;

    // Another program is writing it: what was read is not the file, and it is read again once it settles.
    const auto after = files::stampOf (file);
    if (! before || before != after)
    {
        settled = false;
        return;
    }

    const auto doc = tooLong || data.isEmpty() ? nullptr : corvel::xml::parseUntrustedXml (data.getData(), data.getSize());

    if (doc == nullptr || ! doc->hasTagName (fileTag))
    {
        // Corvel never writes an empty or damaged file: read again, either is most likely another program's write
        // not yet finished. It stays for that program, and the settings in use stay.
        if (read == Read::again)
        {
            juce::Logger::writeToLog ("Settings file is incomplete or damaged, keeping the settings in use: "
                                      + file.getFullPathName());
            settled = false;
        }
        else if (! data.isEmpty() || tooLong)
        {
            setAside (file);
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

    if (file == juce::File() || file.isDirectory() || files::makeFolder (file.getParentDirectory()).failed())
        return false;

    juce::XmlElement doc (fileTag);
    const auto& values = getAllProperties();

    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc.createNewChildElement (valueTag);
        e->setAttribute (nameAttribute, values.getAllKeys()[i]);
        e->setAttribute (valueAttribute, values.getAllValues()[i]);
    }

    if (! doc.writeTo (file, {}))
        return false;

    needsWriting = false;
    return true;
}
