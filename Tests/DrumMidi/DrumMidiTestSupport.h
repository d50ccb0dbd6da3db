#pragma once

#include "DrumMidi/MappingStore.h"
#include "DrumMidi/PresetFiles.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

namespace drumtest
{
/** A fresh empty folder, removed with everything in it afterwards. */
class TempFolder
{
public:
    TempFolder() : folder (juce::File::createTempFile ("drum-mappings")) { folder.createDirectory(); }
    ~TempFolder()
    {
        folder.deleteRecursively();

        // The lock file of this folder's lock (juce::InterProcessLock keeps it in /var/tmp or /tmp).
        for (const char* temp : { "/var/tmp", "/tmp" })
            juce::File (temp).getChildFile (DrumMidi::FolderLock::nameFor (folder)).deleteFile();
    }

    const juce::File& get() const { return folder; }
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    /** Every file of the folder (hidden ones too) by name, with its bytes as text. */
    std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> files;

        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        {
            juce::MemoryBlock data;
            f.loadFileAsData (data);
            files[f.getFileName().toStdString()] = data.toString().toStdString();
        }

        return files;
    }

private:
    juce::File folder;
};

/** A valid user preset. */
inline DrumMidi::Mapping userPreset (const std::string& id, const std::string& name, int kick = 36)
{
    auto m = DrumMidi::makeEmptyMapping();
    m.id = id;
    m.name = name;
    m.notes[0] = kick;
    return m;
}

/** Writes a preset file as the store writes it. */
inline void writePresetFile (const juce::File& file, const DrumMidi::Mapping& m)
{
    file.replaceWithText (DrumMidi::PresetFileText (m));
}

/** Selection settings kept in memory, counting how often they were written. */
struct MemorySelection
{
    std::string id;
    std::string name;
    int writes = 0;
    bool failWrites = false;

    DrumMidi::SelectionSettings bind()
    {
        DrumMidi::SelectionSettings s;
        s.getSelectedId = [this] { return id; };
        s.getSelectedName = [this] { return name; };
        s.select = [this] (const DrumMidi::Mapping& m) { return store (m); };
        s.updateIfSelected = [this] (const DrumMidi::Mapping& m) { return m.id == id ? store (m) : juce::Result::ok(); };
        return s;
    }

private:
    juce::Result store (const DrumMidi::Mapping& m)
    {
        if (failWrites)
            return juce::Result::fail ("Cannot save the selected drum mapping to application settings.");

        id = m.id;
        name = m.name;
        ++writes;
        return juce::Result::ok();
    }
};

/** The shared log capture, counting lines by how they begin. */
struct LogCapture : testsupport::LogCapture
{
    int count (const juce::String& start)
    {
        int n = 0;

        for (const auto& l : snapshot())
            n += l.startsWith (start) ? 1 : 0;

        return n;
    }
};

/** Counts the change messages a broadcaster delivers. */
struct ChangeCounter : juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};
} // namespace drumtest
