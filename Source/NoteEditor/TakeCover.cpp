/*
 * Works out which parts of overlapping clip windows stay uncovered by newer ones, and tests notes
 * and times against those parts. Times are plain seconds on one timeline, and no state is kept
 * between calls.
 */
#include "NoteEditor/TakeCover.h"

namespace takecover
{
std::vector<Stretches> ofWindows (const std::vector<juce::Range<double>>& windows)
{
    std::vector<Stretches> out (windows.size());
    for (size_t i = 0; i < windows.size(); ++i)
    {
        Stretches left;
        if (! windows[i].isEmpty())
            left.push_back (windows[i]);
        // Each newer window is cut out of what the earlier cuts left. A window 0 to 10 under a
        // newer 3 to 5 leaves 0 to 3 and 5 to 10; one wholly covered ends with an empty list.
        for (size_t newer = i + 1; newer < windows.size(); ++newer)
        {
            const auto& over = windows[newer];
            if (over.isEmpty())
                continue;
            Stretches next;
            for (const auto& s : left)
            {
                // Windows that merely touch do not cut each other.
                if (over.getEnd() <= s.getStart() || over.getStart() >= s.getEnd())
                {
                    next.push_back (s);
                    continue;
                }
                if (s.getStart() < over.getStart())
                    next.push_back ({ s.getStart(), over.getStart() });
                if (over.getEnd() < s.getEnd())
                    next.push_back ({ over.getEnd(), s.getEnd() });
            }
            left = std::move (next);
        }
        out[i] = std::move (left);
    }
    return out;
}

bool reaches (juce::Range<double> stretch, double start, double end) noexcept
{
    // The same test as a clip window's: the note overlaps the stretch.
    return stretch.getStart() < end && stretch.getEnd() > start;
}

bool reaches (const Stretches& stretches, double start, double end) noexcept
{
    for (const auto& s : stretches)
        if (reaches (s, start, end))
            return true;
    return false;
}

// The end is excluded, so a time on the border of two adjoining clips belongs to the later one
// only.
bool holds (const Stretches& stretches, double time) noexcept
{
    for (const auto& s : stretches)
        if (s.getStart() <= time && time < s.getEnd())
            return true;
    return false;
}
} // namespace takecover
