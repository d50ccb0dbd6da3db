/*
 * Looks up compact drum rows and builds the table from axis units to MIDI pitches.
 */
#include "NoteEditor/NoteAxis.h"

#include "Analysis/AnalysisInput.h"

#include <algorithm>
#include <cmath>

namespace NoteAxis
{
int drumRowOf (int pitch) noexcept
{
    for (int i = 0; i < compactRows; ++i)
        if (DrumRowTable[(size_t) i] == pitch)
            return i;
    return -1;
}

std::vector<int> makeUnitPitch()
{
    auto freqs = makeLogFrequencyAxis (unitsPerPitch, unitPitchBaseHz, pitchedRows);
    // The axis starts at its lowest frequency, but units are numbered from the top.
    std::reverse (freqs.begin(), freqs.end());

    // log2 (440) = 8.78136 in the single-precision form of the pitch formula.
    std::vector<int> pitches;
    pitches.reserve (freqs.size());
    // The lowest unit, 26.803 Hz, comes to about 20.56 and rounds to 21.
    for (auto f : freqs)
        pitches.push_back ((int) std::round (12.0f * (std::log2 ((float) f) - 8.78136f) + 69.0f));
    return pitches;
}
} // namespace NoteAxis
