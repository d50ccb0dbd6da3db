#pragma once

#include <juce_core/juce_core.h>

namespace files
{
/** Writes `size` bytes as the whole of `file` (made or cut to nothing first) and syncs it to the disk. Every write's
    result is checked, so a short write on a full disk is a failure rather than a file cut short; so are a failed
    sync and a size that is not `size` afterwards. The failure says why. Any thread; it writes the disk. */
juce::Result writeWholeFile (const juce::File& file, const void* data, size_t size);
} // namespace files
