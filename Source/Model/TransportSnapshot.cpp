/*
 * Completes the transport position a host reports for a block, filling gaps from the previous
 * snapshot, the sample position or defaults. resolve settles seconds, tempo, metre and ppq in that
 * order, then the bar start and finally the bar number, which is counted from the bar start.
 * validFlags marks values that can be used, hostFlags those the host itself supplied. Between
 * calls the builder keeps the last completed snapshot, a tempo reference point and the offset to
 * the host's bar count, until restart drops them.
 */
#include "Model/TransportSnapshot.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Tries the host's bar start, then bars counted on from the previous snapshot, then a grid from
// ppq 0. The metre and ppqPosition of s must be set before the call.
void resolveLastBarStart (const TransportSnapshot* previous, bool hostMetreSeen, bool hostHasLastBarStart,
                          double hostLastBarStart, TransportSnapshot& s) noexcept
{
    constexpr double eps = barStartTolerance;
    const double L = barLengthInQuarters (s.numerator, s.denominator);
    const double ppq = s.ppqPosition;
    s.validFlags |= TransportSnapshot::lastBarStartBit;

    if (hostHasLastBarStart && std::isfinite (hostLastBarStart))
    {
        const double d = ppq - hostLastBarStart;
        // Until the host has given a metre, L rests on an assumed one and can't be used to doubt
        // the host's value. After that the position must lie inside the bar: with L = 4 and ppq 9,
        // a bar start of 8 passes and one of 4 is refused.
        if (! hostMetreSeen || (d >= -eps && d < L + eps))
        {
            s.ppqOfLastBarStart = hostLastBarStart;
            s.hostFlags |= TransportSnapshot::lastBarStartBit;
            return;
        }
    }

    if (previous != nullptr && (previous->validFlags & TransportSnapshot::lastBarStartBit) != 0)
    {
        double e = previous->ppqOfLastBarStart;
        const bool sameMetre = previous->numerator == s.numerator && previous->denominator == s.denominator;
        const double prevLength = barLengthInQuarters (previous->numerator, previous->denominator);
        // The previous bar start is no base for a position before it. After a change of metre it
        // serves only once the old bar is complete, because the new bars are counted from that
        // bar's end.
        if (ppq >= e - eps && (sameMetre || ppq >= e + prevLength - eps))
        {
            if (! sameMetre)
                e += prevLength;
            // With e = 8, L = 4 and ppq 17, two whole bars have passed and the result is 16. The
            // tolerance lets a position a hair before a bar line count as on it.
            s.ppqOfLastBarStart = e + std::max (std::floor ((ppq - e + eps) / L), 0.0) * L;
            return;
        }
    }

    // floor rounds towards earlier bars below zero too: ppq -1 with L = 4 gives -4.
    s.ppqOfLastBarStart = std::floor ((ppq + eps) / L) * L;
}

namespace
{
    constexpr double defaultBpm = 120.0;
    constexpr double barEpsilon = barStartTolerance;

    // A bar number `bars` after `bar`, kept inside int32: positions can be anywhere.
    int32_t barNumberAfter (int32_t bar, double bars) noexcept
    {
        const double n = static_cast<double> (bar) + bars;
        if (std::isnan (n))
            return bar;
        // The limits are tested before the cast, since converting a double outside the range of
        // int32 is undefined.
        if (n <= static_cast<double> (std::numeric_limits<int32_t>::min()))
            return std::numeric_limits<int32_t>::min();
        if (n >= static_cast<double> (std::numeric_limits<int32_t>::max()))
            return std::numeric_limits<int32_t>::max();
        return static_cast<int32_t> (n);
    }

    bool has (const TransportSnapshot& s, int32_t bit) noexcept { return (s.validFlags & bit) != 0; }
}

// With bars of 4 quarters, a start at 8 is bar 3 and a start at -4 is bar 0.
double barNumberAtBarStart (double ppqOfBarStart, double barLengthQuarters) noexcept
{
    return std::floor ((ppqOfBarStart + barEpsilon) / barLengthQuarters) + 1.0;
}

void TransportSnapshotBuilder::restart (double newSampleRate, double newStartSeconds) noexcept
{
    sampleRate = newSampleRate;
    startSeconds = newStartSeconds;
    hasLast = false;
    tempoValid = false;
    barOffsetValid = false;
    hostMetreSeen = false;
}

// On false, out and last stay as they were, but the tempo reference may already have moved. So a
// first block with ppq and no tempo fails, yet lets the next one derive the tempo.
bool TransportSnapshotBuilder::resolve (const HostTransportFields& f, int64_t sampleOffset, TransportSnapshot& out) noexcept
{
    TransportSnapshot s;
    s.bpm = defaultBpm;
    s.numerator = 4;
    s.denominator = 4;
    // This points into last, so last may be overwritten only after every step that reads the
    // previous block.
    const TransportSnapshot* previous = hasLast ? &last : nullptr;

    if (f.hasSamples)
    {
        s.samples = f.samples;
        s.validFlags |= TransportSnapshot::samplesBit;
        s.hostFlags |= TransportSnapshot::samplesBit;
    }

    // Host seconds come first, then the host's sample position, then the capture's own clock: a
    // start of 10 s and an offset of 24000 samples at 48000 Hz give 10.5 s.
    if (f.hasSeconds && std::isfinite (f.seconds))
    {
        s.seconds = f.seconds;
        s.hostFlags |= TransportSnapshot::secondsBit;
    }
    else if (f.hasSamples && sampleRate > 0.0)
        s.seconds = static_cast<double> (f.samples) / sampleRate;
    else if (sampleRate > 0.0 && std::isfinite (startSeconds))
        s.seconds = startSeconds + static_cast<double> (sampleOffset) / sampleRate;
    else
        return false;
    s.validFlags |= TransportSnapshot::secondsBit;

    const bool hostPpq = f.hasPpq && std::isfinite (f.ppqPosition);

    if (f.hasBpm && std::isfinite (f.bpm) && f.bpm > 0.0)
    {
        s.bpm = f.bpm;
        s.validFlags |= TransportSnapshot::bpmBit;
        s.hostFlags |= TransportSnapshot::bpmBit;
    }
    else
    {
        bool derived = false;
        if (hostPpq && tempoValid && s.seconds > tempoSeconds && f.ppqPosition > tempoPpq)
        {
            // Tempo from the ppq travelled since the last block that had a host ppq.
            const double bpm = (f.ppqPosition - tempoPpq) * 60.0 / (s.seconds - tempoSeconds);
            // Two quarters in one second give 120. A result outside 1 to 1000, as a jump in
            // position can produce, is dropped in favour of the previous tempo.
            if (std::isfinite (bpm) && bpm > 1.0 && bpm < 1000.0)
            {
                s.bpm = bpm;
                s.validFlags |= TransportSnapshot::bpmBit;
                derived = true;
            }
        }
        if (! derived && previous != nullptr && has (*previous, TransportSnapshot::bpmBit))
        {
            s.bpm = previous->bpm;
            s.validFlags |= TransportSnapshot::bpmBit;
        }
    }

    if (f.hasMetre && f.numerator > 0 && f.denominator > 0)
    {
        s.numerator = f.numerator;
        s.denominator = f.denominator;
        s.hostFlags |= TransportSnapshot::metreBit;
        hostMetreSeen = true;
    }
    else if (previous != nullptr && has (*previous, TransportSnapshot::metreBit))
    {
        s.numerator = previous->numerator;
        s.denominator = previous->denominator;
    }
    // The metre counts as valid even when it is the 4/4 default; only hostFlags tells the
    // difference.
    s.validFlags |= TransportSnapshot::metreBit;

    if (hostPpq)
    {
        s.ppqPosition = f.ppqPosition;
        s.validFlags |= TransportSnapshot::ppqBit;
        s.hostFlags |= TransportSnapshot::ppqBit;
        // The reference moves only after the tempo step above has used the old one; moved earlier,
        // the distance travelled would be zero.
        tempoSeconds = s.seconds;
        tempoPpq = f.ppqPosition;
        tempoValid = true;
    }
    else if (previous != nullptr && has (*previous, TransportSnapshot::ppqBit) && s.seconds >= previous->seconds)
    {
        // From ppq 8 at 4 s, a block at 4.5 s and 120 bpm lands on 9. When time has run backwards,
        // ppq stays unset and the block fails below.
        s.ppqPosition = previous->ppqPosition + (s.seconds - previous->seconds) * s.bpm / 60.0;
        s.validFlags |= TransportSnapshot::ppqBit;
    }

    // The default tempo never sets bpmBit, so a block whose tempo is neither given, derived nor
    // inherited ends here.
    if (! has (s, TransportSnapshot::bpmBit) || ! has (s, TransportSnapshot::ppqBit))
        return false;

    resolveLastBarStart (previous, hostMetreSeen, f.hasLastBarStart, f.ppqOfLastBarStart, s);
    resolveBarNumber (f, s);

    last = s;
    hasLast = true;
    out = s;
    return true;
}

// Counts bars on from the last snapshot, or from ppq 0 when there is none or the bar start moved
// back, then lets the host's own count override the result.
void TransportSnapshotBuilder::resolveBarNumber (const HostTransportFields& f, TransportSnapshot& s) noexcept
{
    const double L = barLengthInQuarters (s.numerator, s.denominator);
    bool counted = false;

    if (hasLast && has (last, TransportSnapshot::lastBarStartBit) && has (last, TransportSnapshot::barNumberBit))
    {
        const double diff = s.ppqOfLastBarStart - last.ppqOfLastBarStart;
        if (std::abs (diff) <= barEpsilon)
        {
            s.barNumber = last.barNumber;
            counted = true;
        }
        else if (diff > 0.0)
        {
            // A bar start that moved forward counts as at least one bar; 8 quarters with L = 4
            // make two.
            if (last.numerator == s.numerator && last.denominator == s.denominator)
                s.barNumber = barNumberAfter (last.barNumber, std::max (std::nearbyint (diff / L), 1.0));
            else
            {
                // The old bar counts as one and only the rest is measured in the new length: from
                // a 4-quarter bar at 8 to a start at 18 with L = 3, the gap of 6 gives three bars
                // in all.
                const double gap = s.ppqOfLastBarStart - (last.ppqOfLastBarStart + barLengthInQuarters (last.numerator, last.denominator));
                s.barNumber = barNumberAfter (last.barNumber, 1.0 + std::max (std::nearbyint (gap / L), 0.0));
            }
            counted = true;
        }
    }

    // Bar 1 starts at ppq 0; the bars before it are 0, -1, ... as hosts number them.
    if (! counted)
        s.barNumber = barNumberAfter (0, barNumberAtBarStart (s.ppqOfLastBarStart, L));

    // Before zero hosts differ (some clamp their count there), so only a bar at or after zero ties the
    // host's count to ours.
    if (f.hasBarCount && s.ppqOfLastBarStart >= -barEpsilon)
    {
        if (! barOffsetValid)
        {
            // The first host count of a capture ties it to the counted bar; the host's own numbering is
            // followed from then on.
            if (! __builtin_sub_overflow (static_cast<int64_t> (s.barNumber), f.barCount, &barOffset))
                barOffsetValid = true;
        }

        // If bar 5 was tied to a host count of 4, the offset is 1 and a later count of 7 gives bar
        // 8. A sum that overflows or falls outside 1 to the int32 maximum leaves the counted
        // number in place.
        int64_t fromHost = 0;
        if (barOffsetValid && ! __builtin_add_overflow (barOffset, f.barCount, &fromHost)
            && fromHost >= 1 && fromHost <= std::numeric_limits<int32_t>::max())
        {
            s.barNumber = static_cast<int32_t> (fromHost);
            s.hostFlags |= TransportSnapshot::barNumberBit;
        }
    }

    s.validFlags |= TransportSnapshot::barNumberBit;
}
