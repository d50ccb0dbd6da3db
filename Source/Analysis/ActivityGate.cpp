/*
 * Silences the quiet blocks of a signal, measuring first and writing last. One pass takes the mean
 * square of each block, a state machine with separate opening and closing levels turns these into
 * a flag per block, and short gaps between flagged blocks are filled. The flags must be final
 * before the zeroing, which cannot be undone, and the fades then read the same flags.
 */
#include "Analysis/ActivityGate.h"

#include <algorithm>
#include <vector>

namespace
{
// An RMS of 0.005 in single precision, squared.
constexpr double attackMeanSquare = 2.4999998882412923e-05;
constexpr double maxReleaseRms = 0.004999999888241291;
// Blocks between two stop checks of a pass over the samples.
constexpr size_t blocksPerStopCheck = 1024;
} // namespace

bool applyActivityGate (float* samples, int64_t numSamples, int64_t blockSize, float /*level*/,
                        const ActivityGateParameters& parameters, const std::function<bool()>& shouldStop)
{
    if (samples == nullptr || numSamples <= 0 || blockSize <= 0)
        return true;
    // Block 0 is polled too, so a stop already asked for leaves the samples untouched. The flag
    // and fade passes are not polled.
    auto stopAt = [&shouldStop] (size_t b) { return b % blocksPerStopCheck == 0 && shouldStop && shouldStop(); };

    // Rounds up, so the last block may be short: 1000 samples in blocks of 256 give 4 blocks, the
    // last of 232.
    const int64_t numBlocks = (numSamples + blockSize - 1) / blockSize;
    const auto blocks = static_cast<size_t> (numBlocks);
    auto blockStart = [&] (size_t b) { return static_cast<int64_t> (b) * blockSize; };
    auto blockLength = [&] (size_t b) { return std::min (blockSize, numSamples - blockStart (b)); };

    std::vector<double> meanSquare (blocks, 0.0);
    for (size_t b = 0; b < blocks; ++b)
    {
        if (stopAt (b))
            return false;
        const float* x = samples + blockStart (b);
        const int64_t m = blockLength (b);
        double sum = 0.0;
        for (int64_t i = 0; i < m; ++i)
            sum += static_cast<double> (x[i]) * static_cast<double> (x[i]);
        meanSquare[b] = sum / static_cast<double> (m);
    }

    const double releaseRms = std::min (std::max (static_cast<double> (parameters.releaseScale) * maxReleaseRms, 0.0), maxReleaseRms);
    const double releaseMeanSquare = releaseRms * releaseRms;
    const int attackBlocks = std::max (parameters.attackBlocks, 1);
    const int preRollBlocks = std::max (parameters.preRollBlocks, 0);
    const int holdBlocks = std::max (parameters.holdBlocks, 1);

    std::vector<bool> active (blocks, false);
    bool open = false;
    int run = 0, hold = 0;
    size_t runStart = 0;
    for (size_t b = 0; b < blocks; ++b)
    {
        if (open)
        {
            active[b] = true;
            // Strictly above, so that digital silence still closes the gate at a release level of
            // 0. With holdBlocks 3, two quiet blocks count up and the third closes the gate,
            // itself still active.
            if (meanSquare[b] > releaseMeanSquare)
                hold = 0;
            else if (hold + 1 < holdBlocks)
                ++hold;
            else
            {
                open = false;
                hold = 0;
            }
            continue;
        }

        if (meanSquare[b] >= attackMeanSquare)
        {
            if (run == 0)
                runStart = b;
            if (++run >= attackBlocks)
            {
                // With attackBlocks 2 and preRollBlocks 1, loud blocks 5 and 6 mark 4 to 6 active.
                // The comparison keeps the unsigned subtraction from wrapping near the start.
                const size_t first = runStart > static_cast<size_t> (preRollBlocks) ? runStart - static_cast<size_t> (preRollBlocks) : 0;
                for (size_t k = first; k <= b; ++k)
                    active[k] = true;
                open = true;
                run = 0;
                hold = 0;
            }
        }
        else
            run = 0;
    }

    if (parameters.maxGapBlocks > 1)
    {
        size_t b = 0;
        while (b < blocks)
        {
            if (active[b]) { ++b; continue; }
            size_t end = b;
            while (end < blocks && ! active[end])
                ++end;
            // Gaps at either end of the signal stay inactive. With maxGapBlocks 3, inner gaps of 1
            // or 2 blocks are filled.
            const bool inside = b > 0 && end < blocks;
            if (inside && end - b < static_cast<size_t> (parameters.maxGapBlocks))
                std::fill (active.begin() + static_cast<std::ptrdiff_t> (b), active.begin() + static_cast<std::ptrdiff_t> (end), true);
            b = end;
        }
    }

    for (size_t b = 0; b < blocks; ++b)
        if (stopAt (b))
            return false;
        else if (! active[b])
            std::fill (samples + blockStart (b), samples + blockStart (b) + blockLength (b), 0.0f);

    // The half-block limit keeps a fade-in and a fade-out within one block from overlapping.
    const int64_t fade = std::min (blockSize / 2, static_cast<int64_t> (parameters.fadeSamples));
    if (fade <= 0)
        return true;

    for (size_t b = 0; b < blocks; ++b)
    {
        if (! active[b])
            continue;
        float* x = samples + blockStart (b);
        const int64_t m = blockLength (b);
        const int64_t length = std::min (fade, m);
        // One more than the length keeps each gain between 0 and 1: a length of 3 gives 0.25, 0.5
        // and 0.75.
        const float denominator = static_cast<float> (length + 1);
        if (b > 0 && ! active[b - 1])
            for (int64_t k = 0; k < length; ++k)
                x[k] *= static_cast<float> (k + 1) / denominator;
        if (b + 1 < blocks && ! active[b + 1])
            for (int64_t k = 0; k < length; ++k)
                x[m - 1 - k] *= static_cast<float> (k + 1) / denominator;
    }
    return true;
}
