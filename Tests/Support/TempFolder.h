#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
/** A fresh temporary folder, removed with everything in it when the object goes. */
struct TempFolder
{
    explicit TempFolder (const juce::String& prefix = "corvel-test") : folder (juce::File::createTempFile (prefix))
    {
        folder.createDirectory();
    }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::String path (const juce::String& relative) const { return folder.getChildFile (relative).getFullPathName(); }

    juce::File folder;
};
} // namespace testsupport
