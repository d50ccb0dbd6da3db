#pragma once

#include <vector>

namespace araglue
{
class ARAMusicalContext;
}

/** One segment of the cached ARA tempo map. */
struct AraTempoSegment
{
    double startSeconds = 0.0;
    double startBeat = 0.0;   ///< quarter notes from the first segment
    double bpm = 120.0;
};

/** Tempo segments read from one musical context; the quantiser converts through it. */
struct AraTempoMap
{
    std::vector<AraTempoSegment> segments;
    araglue::ARAMusicalContext* context = nullptr;

    /** Re-reads the context's tempo entries. */
    void Rebuild();

    double timeToBeats (double seconds) const;
    double beatsToTime (double beats) const;
};
