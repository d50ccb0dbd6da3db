#pragma once

#include "FrameNames.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace testsupport
{
/** The recorded calls from `start` on (of `recorded`, the first ones kept in `first`) as text: each one's heading,
    `heading (entry)`, and its stack past the recording itself; then how many more there were. An entry has `frames`
    (taken by backtrace) and `numFrames`. */
template <typename Entries, typename Heading>
std::string describeRecordedStacks (const Entries& first, std::size_t start, std::size_t recorded, Heading heading)
{
    const auto end = std::min (recorded, first.size());
    std::vector<const void*> frames;
    for (std::size_t i = start; i < end; ++i)
        frames.insert (frames.end(), first[i].frames.begin(), first[i].frames.begin() + first[i].numFrames);
    const auto names = toolload::nameFrames (frames);

    std::string text;
    for (std::size_t i = start; i < end; ++i)
    {
        text += "\n" + heading (first[i]);
        // The frames past the recording itself.
        for (int f = 2; f < first[i].numFrames; ++f)
            text += "\n    " + names.at (first[i].frames[(size_t) f]);
    }
    if (recorded - start > end - start)
        text += "\n(and " + std::to_string (recorded - end) + " more)";
    return text;
}
} // namespace testsupport
