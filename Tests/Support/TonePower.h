#pragma once

#include <cmath>

namespace testsupport
{
/** Power of one frequency over `n` samples (Goertzel), normalised by the length: a sine of amplitude a at
    that frequency gives about a * a / 4. */
inline double powerAt (const float* x, int n, double hz, double rate)
{
    const double w = 2.0 * M_PI * hz / rate, c = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / ((double) n * n);
}
} // namespace testsupport
