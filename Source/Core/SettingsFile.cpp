#include "Core/SettingsFile.h"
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

SettingsFile::SettingsFile (const juce::File& f)
    : juce::PropertySet (false), file (f)
{
    load();
}

void SettingsFile::load()
{
    if (! file.existsAsFile())
        return;

    const auto size = file.getSize();
    juce::MemoryBlock data;

    if (size < 0 || (juce::uint64) size > corvel::xml::maxUntrustedXmlBytes || ! file.loadFileAsData (data))
    {
        setAside (file);
        return;
    }

    if (data.isEmpty())
        return;

    const auto doc = corvel::xml::parseUntrustedXml (data.getData(), data.getSize());

    if (doc == nullptr || ! doc->hasTagName (fileTag))
    {
        setAside (file);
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

void SettingsFile::propertyChanged()
{
    setNeedsToBeSaved (true);
}

bool SettingsFile::save()
{
    const juce::ScopedLock sl (getLock());

    if (file == juce::File() || file.isDirectory() || ! file.getParentDirectory().createDirectory())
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
