/*
 * Turns a pan position into four gains, which the mixing loop then applies to each stereo sample
 * pair.
 */
#include "Playback/AudioPanMatrix.h"

#include <cmath>

void AudioPanMatrix::setPan (float x) noexcept
{
    // NaN is tested first: it fails both comparisons, so the clamp alone would pass it into the
    // gains.
    const float p = std::isnan (x) ? -1.0f : (x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x));
    pan.store (p);
    if (p > 0.0f)
    {
        // At p = 0.5, left keeps 0.5 of itself; right becomes 0.25 left plus 0.75 right.
        leftFromLeft.store (1.0f - p);
        leftFromRight.store (0.0f);
        rightFromLeft.store (p / 2.0f);
        rightFromRight.store (1.0f - p / 2.0f);
    }
    else
    {
        leftFromLeft.store (1.0f + p / 2.0f);
        leftFromRight.store (-p / 2.0f);
        rightFromLeft.store (0.0f);
        rightFromRight.store (1.0f + p);
    }
}

void AudioPanMatrix::process (float* left, float* right, int count) const noexcept
{
    const float ll = leftFromLeft.load(), lr = leftFromRight.load();
    const float rl = rightFromLeft.load(), rr = rightFromRight.load();
    for (int i = 0; i < count; ++i)
    {
        // Both inputs are copied first, because the right output needs the left sample from before
        // it is overwritten.
        const float l = left[i], r = right[i];
        left[i] = l * ll + r * lr;
        right[i] = l * rl + r * rr;
    }
}
