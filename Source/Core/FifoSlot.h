#pragma once

/** The ring index of the one slot that a single-element juce::AbstractFifo read or write scope
    (fifo.read (1) or fifo.write (1)) grants, or -1 when it grants none: the ring is full for a write or
    empty for a read. The scope commits the slot when it goes out of scope, after the caller used it. */
template <typename FifoScope>
int singleFifoSlot (const FifoScope& scope) noexcept
{
    if (scope.blockSize1 > 0)
        return scope.startIndex1;
    if (scope.blockSize2 > 0)
        return scope.startIndex2;
    return -1;
}
