#pragma once

#include "UnreachableDisplay.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace toolload
{
/** A fresh HOME of the tool's own for one run, so that settings, logs and captures stay out of the user's, and a
    display no X server answers (no window is opened: without DISPLAY JUCE would try ":0.0"). Made before JUCE
    starts; the folder is deleted with this. */
class RunHome
{
public:
    explicit RunHome (const char* tool) : folder (juce::File::createTempFile (tool))
    {
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        setenv ("DISPLAY", unreachableDisplay().toRawUTF8(), 1);
    }

    ~RunHome() { folder.deleteRecursively(); }

    const juce::File folder;

private:
    RunHome (const RunHome&) = delete;
    RunHome& operator= (const RunHome&) = delete;
};
} // namespace toolload
