#pragma once

#include <juce_core/juce_core.h>

/** One captured clip of a capture-mode track. Always held by std::shared_ptr. */
struct AudioClip
{
    juce::String fileName;     ///< the WAV file's name inside the capture folder, no directories
    double startSeconds = 0.0; ///< where the clip starts on the host timeline
    double endSeconds = 0.0;   ///< start plus the recorded length
};
