#pragma once

#include <atomic>

/**
    A track's audio balance as a 2 by 2 mix. Linear: moving right fades the left channel out and folds half
    of it into the right one; at 0 both channels pass unchanged.
    setPan on the message thread, process on the audio thread; each gain is atomic on its own, so a block
    may see a change half applied.
*/
struct AudioPanMatrix
{
    /** Pan from -1 (left) to 1 (right), clamped; not-a-number counts as -1. */
    void setPan (float x) noexcept;

    /** In place over `count` samples of both channels; the gains are read once. */
    void process (float* left, float* right, int count) const noexcept;

    std::atomic<float> pan { 0.0f };
    std::atomic<float> leftFromLeft { 1.0f };
    std::atomic<float> leftFromRight { 0.0f };
    std::atomic<float> rightFromLeft { 0.0f };
    std::atomic<float> rightFromRight { 1.0f };
};
