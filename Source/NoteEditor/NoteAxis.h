#pragma once

#include <array>
#include <vector>

/** The vertical note axis of the note editor: 792 units numbered from the top, 88 pitched rows of 9 units
    (pitch 108 at the top, 21 at the bottom) or, in the compact drum view, 9 rows of 88 units. */
namespace NoteAxis
{
constexpr int totalUnits = 792;
constexpr int pitchedRows = 88;
constexpr int unitsPerPitch = 9;
constexpr int highestPitch = 108;
constexpr int lowestPitch = 21;
constexpr int compactRows = 9;
constexpr int unitsPerCompactRow = totalUnits / compactRows;
/** Returned by the pitch lookups for a place outside the rows. */
constexpr int noPitch = -99;

/** The MIDI notes of the compact drum rows from the top: crash, ride, open hi-hat, closed hi-hat,
    high tom, mid tom, low tom, snare, kick. */
constexpr std::array<int, compactRows> DrumRowTable { 49, 51, 46, 42, 50, 47, 43, 38, 36 };

/** Index of the pitch in DrumRowTable, -1 when it has no compact row. */
int drumRowOf (int pitch) noexcept;

/** Frequency of the lowest unit of the axis, Hz. */
constexpr double unitPitchBaseHz = 26.803001750866855;

/** The MIDI pitch of each of the 792 units, top first, from the axis' log-frequency grid. */
std::vector<int> makeUnitPitch();
} // namespace NoteAxis
