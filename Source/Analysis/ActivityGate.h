#pragma once

#include <cstdint>
#include <functional>

/** Levels and timing of the activity gate, in blocks of one analysis hop. */
struct ActivityGateParameters
{
    float releaseScale = 0.5f;  ///< release RMS = 0.005 x releaseScale, clamped to 0..0.005
    int32_t attackBlocks = 2;   ///< consecutive blocks at the attack level that open the gate
    int32_t preRollBlocks = 1;  ///< blocks before the loud run that open with it
    int32_t holdBlocks = 3;     ///< quiet blocks kept before the gate closes
    int32_t maxGapBlocks = 3;   ///< inactive gaps shorter than this between active blocks are filled
    int32_t fadeSamples = 128;  ///< fades at the edges of active stretches, at most half a block
};

/** Zeroes the inactive blocks of a mono signal in place and fades the edges of the active stretches.
    `level` is not read. Runs on the caller's thread; allocates one double per block. `shouldStop` is polled
    between stretches of blocks of the passes over the samples; false, the signal partly gated, when it asked
    to stop. */
bool applyActivityGate (float* samples, int64_t numSamples, int64_t blockSize, float level,
                        const ActivityGateParameters& parameters, const std::function<bool()>& shouldStop = {});
