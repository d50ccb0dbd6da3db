/*
 * Works out which parts of overlapping time windows stay on top when later windows lie over
 * earlier ones, and cuts notes to those parts. ofTrack gathers a track's takes and their windows
 * in clip order, ofWindows cuts the windows against one another, and shownPart and holds answer
 * questions about the resulting stretches. Nothing is kept between calls.
 */
#include "Model/TakeCover.h"

#include <algorithm>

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
        // Only later windows cut this one, so input order decides which wins: with 0..10 followed
        // by 4..6, the older keeps 0..4 and 6..10, the newer all of 4..6.
        for (size_t newer = i + 1; newer < windows.size(); ++newer)
        {
            const auto& over = windows[newer];
            if (over.isEmpty())
                continue;
            Stretches next;
            for (const auto& s : left)
            {
                if (over.getEnd() <= s.getStart() || over.getStart() >= s.getEnd())
                {
                    next.push_back (s);
                    continue;
                }
                // Both tests can hold, which splits the stretch in two; when neither does, it is
                // wholly covered and vanishes. Pushing the left piece first keeps time order.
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

juce::Range<double> shownPart (const Stretches& onTop, double takeStart, double start, double end) noexcept
{
    // The note begins to show where it starts, or where its take does; it shows only when its take lies on top
    // there, and as far as that stretch reaches.
    const double from = std::max (start, takeStart);
    // Stretches are half-open, so a time at which one ends can only belong to the next.
    for (const auto& s : onTop)
        if (s.getStart() <= from && from < s.getEnd())
        {
            const double to = std::min (end, s.getEnd());
            return from < to ? juce::Range<double> (from, to) : juce::Range<double>();
        }
    return {};
}

std::vector<Take> ofTrack (PitchModel& pitchModel, const juce::String& trackKey,
                           const std::vector<juce::String>& hiddenClips)
{
    std::vector<Take> takes;
    std::vector<juce::Range<double>> windows;
    for (const auto& clipKey : pitchModel.GetClipKeys (trackKey))
        if (auto results = pitchModel.GetLayerResults (clipKey);
            results != nullptr && results->notes != nullptr
            && std::find (hiddenClips.begin(), hiddenClips.end(), clipKey) == hiddenClips.end())
        {
            // A region that ends before it starts becomes an empty window: its take stays listed
            // but covers nothing.
            windows.push_back ({ results->regionStart, std::max (results->regionStart, results->regionEnd) });
            // Takes and windows grow together, so index i means the same take in both when the
            // cover is handed out below.
            takes.push_back ({ clipKey, std::move (results), {} });
        }
    auto cover = ofWindows (windows);
    for (size_t i = 0; i < takes.size(); ++i)
        takes[i].onTop = std::move (cover[i]);
    return takes;
}

bool holds (const Stretches& stretches, double time) noexcept
{
    for (const auto& s : stretches)
        if (s.getStart() <= time && time < s.getEnd())
            return true;
    return false;
}
} // namespace takecover
