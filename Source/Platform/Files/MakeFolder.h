#pragma once

#include <juce_core/juce_core.h>

namespace files
{
/** Makes the folder and any missing parents. Another thread or process making the same folders at the same
    time is not a failure (juce::File::createDirectory fails when a folder appears between its check and its
    mkdir): only a folder that is still not a folder afterwards is. Any thread. */
juce::Result makeFolder (const juce::File& folder);
} // namespace files
