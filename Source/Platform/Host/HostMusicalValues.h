#pragma once

#include <cmath>
#include <cstdint>

/** The rules for the musical values a host hands over (a transport's tempo and metre in capture mode, a musical
    context's tempo entries and bar signatures in ARA mode): one place, so both modes check them alike. */
namespace hostmusic
{
constexpr double defaultBpm = 120.0;

// A tempo faster than a MIDI tempo event can carry (under 1 microsecond per quarter) is no host's tempo.
constexpr double maxBpm = 60000000.0;

/** The bpm, or 120 when it is not a usable tempo (not finite, not above 0, too fast), so a damaged value cannot
    make billions of beats. */
inline double bpmOrDefault (double bpm) noexcept { return std::isfinite (bpm) && bpm > 0.0 && bpm <= maxBpm ? bpm : defaultBpm; }

// Metre parts beyond what a MIDI file can carry count as invalid, so a damaged value cannot make a bar of
// billions of beats (nor a denominator no time-signature event can hold).
constexpr int32_t maxMetrePart = 255;

/** A numerator or denominator, or 4 when it is not above 0 or beyond maxMetrePart. */
inline int32_t metrePartOr4 (int32_t v) noexcept { return v > 0 && v <= maxMetrePart ? v : 4; }

// Positions (seconds or quarters) further out than this lie beyond any project: about 30 years, or a billion
// quarters.
constexpr double maxPosition = 1.0e9;

/** Whether a position is a number within maxPosition of zero. */
inline bool isUsablePosition (double v) noexcept { return std::isfinite (v) && std::abs (v) <= maxPosition; }
} // namespace hostmusic
