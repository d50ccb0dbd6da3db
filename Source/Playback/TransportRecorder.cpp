/*
 * Turns the host's per-block position into a list of transport changes. push resolves the fields
 * through the builder, skips what matches the last pushed snapshot and writes the rest to the
 * ring; drain appends them to the captured list. The builder carries state from block to block, so
 * reset and beginPlaying restart it.
 */
#include "Playback/TransportRecorder.h"

#include "Core/FifoSlot.h"

#include <cmath>

HostTransportFields hostTransportFields (const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    // Each flag is set only beside its value, so a host reporting 0 differs from one reporting
    // nothing.
    HostTransportFields f;

    if (const auto v = position.getTimeInSeconds())
    {
        f.hasSeconds = true;
        f.seconds = *v;
    }
    if (const auto v = position.getTimeInSamples())
    {
        f.hasSamples = true;
        f.samples = *v;
    }
    if (const auto v = position.getPpqPosition())
    {
        f.hasPpq = true;
        f.ppqPosition = *v;
    }
    if (const auto v = position.getPpqPositionOfLastBarStart())
    {
        f.hasLastBarStart = true;
        f.ppqOfLastBarStart = *v;
    }
    if (const auto v = position.getBpm())
    {
        f.hasBpm = true;
        f.bpm = *v;
    }
    if (const auto v = position.getTimeSignature())
    {
        f.hasMetre = true;
        f.numerator = v->numerator;
        f.denominator = v->denominator;
    }
    if (const auto v = position.getBarCount())
    {
        f.hasBarCount = true;
        f.barCount = *v;
    }
    return f;
}

TransportRecorder::TransportRecorder()
{
    captured.reserve (ringSize);
}

void TransportRecorder::reset (double sampleRate, bool keepCaptured) noexcept
{
    // With no last snapshot to compare, the next one resolved is pushed even if its values are
    // unchanged.
    hasLastPushed = false;
    fifo.reset();
    if (! keepCaptured)
        captured.clear();
    builder.restart (sampleRate, 0.0);
}

void TransportRecorder::beginPlaying (double sampleRate, double startSeconds) noexcept
{
    builder.restart (sampleRate, startSeconds);
}

bool TransportRecorder::sameAsLastPushed (const TransportSnapshot& s) const noexcept
{
    constexpr double bpmTolerance = 0.01;
    constexpr double barTolerance = 1e-6;

    if (! hasLastPushed)
        return false;
    // Compared with the last pushed tempo, not the last block's: 120 to 120.005 is skipped, but a
    // slow ramp is recorded once it adds up to more than 0.01. Without the tempo bit the tempo is
    // not compared.
    if ((s.hostFlags & TransportSnapshot::bpmBit) != 0 && std::abs (s.bpm - lastPushed.bpm) > bpmTolerance)
        return false;
    return s.numerator == lastPushed.numerator && s.denominator == lastPushed.denominator
           && std::abs (s.ppqOfLastBarStart - lastPushed.ppqOfLastBarStart) <= barTolerance
           && s.barNumber == lastPushed.barNumber;
}

void TransportRecorder::push (const juce::AudioPlayHead::PositionInfo& position, int64_t sampleOffset) noexcept
{
    TransportSnapshot s;
    if (! builder.resolve (hostTransportFields (position), sampleOffset, s) || sameAsLastPushed (s))
        return;

    // The scope publishes the slot when it is destroyed on return, after the entry is written, so
    // the reader never sees it half filled.
    const auto scope = fifo.write (1);
    const int slot = singleFifoSlot (scope);
    if (slot < 0)
        return;

    ring[(size_t) slot] = s;
    // Remembered only once the ring has taken it: a snapshot dropped above still differs from
    // lastPushed, so the next block tries again.
    lastPushed = s;
    hasLastPushed = true;
}

void TransportRecorder::drain()
{
    while (fifo.getNumReady() > 0)
    {
        // The waiting entries may wrap: five from index 198 come as 198 and 199, then 0 to 2.
        const auto scope = fifo.read (fifo.getNumReady());
        for (int i = 0; i < scope.blockSize1; ++i)
            captured.push_back (ring[(size_t) (scope.startIndex1 + i)]);
        for (int i = 0; i < scope.blockSize2; ++i)
            captured.push_back (ring[(size_t) (scope.startIndex2 + i)]);
    }
}
