#include "Model/TransportSnapshot.h"

#include <algorithm>
#include <cmath>

void resolveLastBarStart (const TransportSnapshot* previous, bool hostMetreSeen, bool hostHasLastBarStart,
                          double hostLastBarStart, TransportSnapshot& s) noexcept
{
    constexpr double eps = 1e-7;
    const double L = barLengthInQuarters (s.numerator, s.denominator);
    const double ppq = s.ppqPosition;
    s.validFlags |= TransportSnapshot::lastBarStartBit;

    if (hostHasLastBarStart && std::isfinite (hostLastBarStart))
    {
        const double d = ppq - hostLastBarStart;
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
        if (ppq >= e - eps && (sameMetre || ppq >= e + prevLength - eps))
        {
            if (! sameMetre)
                e += prevLength;
            s.ppqOfLastBarStart = e + std::max (std::floor ((ppq - e + eps) / L), 0.0) * L;
            return;
        }
    }

    s.ppqOfLastBarStart = std::floor ((ppq + eps) / L) * L;
}
