#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
/** The Corvel.vst3 bundle of this build tree, or a default juce::File when it was not built. */
inline juce::File findBuiltPlugin()
{
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (CORVEL_BINARY_DIR).getChildFile ("Corvel_artefacts"),
                                                            true, "Corvel.vst3", juce::File::findDirectories))
        return entry.getFile();

    return {};
}
} // namespace testsupport
