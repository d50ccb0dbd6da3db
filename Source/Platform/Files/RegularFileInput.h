#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace files
{
/** Opens a file from outside (audio, presets, settings) for reading, but only when it is a regular file (a
    symbolic link to one counts). A FIFO, socket or device would make a plain open or read wait for a writer
    for ever: such a file is never opened in blocking mode and never read. The file is opened without
    blocking and checked on the open descriptor, so it cannot be swapped for something else between the check
    and the read. Null, with one log line, when the path is not a regular file; null without a line when it
    does not exist or cannot be opened. The stream's length is the size when it was opened; a read that gets nothing (the file
    holds less than that) leaves the stream exhausted until the next setPosition. Any thread. */
std::unique_ptr<juce::InputStream> openRegularFileForReading (const juce::File& file);
} // namespace files
