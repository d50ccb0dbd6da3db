#include "Playback/SilenceSkippingStream.h"

#include <algorithm>

SilenceSkippingStream::SilenceSkippingStream (std::unique_ptr<juce::OutputStream> streamBelow)
    : below (std::move (streamBelow))
{
    jassert (below != nullptr);
    position = end = belowEnd = below->getPosition();
}

SilenceSkippingStream::~SilenceSkippingStream()
{
    sendRun();
    fillTail();
}

bool SilenceSkippingStream::appendsZeros (const void* data, size_t numBytes) const noexcept
{
    if (position != end || numBytes == 0)
        return false;
    const auto* bytes = static_cast<const juce::uint8*> (data);
    return std::all_of (bytes, bytes + numBytes, [] (juce::uint8 b) { return b == 0; });
}

bool SilenceSkippingStream::moveBelowTo (juce::int64 target)
{
    if (below->getPosition() == target)
        return true;
    if (target <= belowEnd)
        return below->setPosition (target);
    if (below->setPosition (target))
        return true;
    // No seeking past its end: the skipped zeros are written after all.
    return below->setPosition (belowEnd) && below->writeRepeatedByte (0, static_cast<size_t> (target - belowEnd));
}

bool SilenceSkippingStream::writeBelow (juce::int64 at, const void* data, size_t numBytes)
{
    if (! moveBelowTo (at) || ! below->write (data, numBytes))
        return false;
    belowEnd = std::max (belowEnd, at + static_cast<juce::int64> (numBytes));
    return true;
}

bool SilenceSkippingStream::sendRun()
{
    if (gathered.isEmpty())
        return true;
    const bool ok = writeBelow (gatheredAt, gathered.getData(), gathered.getSize());
    gathered.reset();
    return ok;
}

bool SilenceSkippingStream::write (const void* data, size_t numBytes)
{
    if (gathering)
    {
        // A write somewhere else ends the run gathered so far.
        if (! gathered.isEmpty() && position != gatheredAt + static_cast<juce::int64> (gathered.getSize()))
            gatherFailed = ! sendRun() || gatherFailed;
        if (gathered.isEmpty())
            gatheredAt = position;
        gathered.append (data, numBytes);
        position += static_cast<juce::int64> (numBytes);
        end = std::max (end, position);
        return true;
    }
    if (appendsZeros (data, numBytes))
    {
        position = end = end + static_cast<juce::int64> (numBytes);
        return true;
    }
    if (! writeBelow (position, data, numBytes))
        return false;
    position += static_cast<juce::int64> (numBytes);
    end = std::max (end, position);
    return true;
}

void SilenceSkippingStream::gather()
{
    gathering = true;
    gatherFailed = false;
}

bool SilenceSkippingStream::sendGathered()
{
    gathering = false;
    const bool sent = sendRun() && ! gatherFailed;
    gatherFailed = false;
    return fillTail() && sent;
}

bool SilenceSkippingStream::writeRepeatedByte (juce::uint8 byte, size_t numTimesToRepeat)
{
    if (byte == 0 && position == end && ! gathering)
    {
        position = end = end + static_cast<juce::int64> (numTimesToRepeat);
        return true;
    }
    return juce::OutputStream::writeRepeatedByte (byte, numTimesToRepeat);
}

bool SilenceSkippingStream::fillTail()
{
    if (belowEnd >= end)
        return true;
    // The last byte gives the stream below its full length; the bytes before it are a hole of zeros.
    const auto restore = position;
    position = end - 1;
    const char zero = 0;
    const bool ok = moveBelowTo (position) && below->write (&zero, 1);
    if (ok)
        belowEnd = end;
    position = restore;
    return ok;
}

void SilenceSkippingStream::flush()
{
    gatherFailed = ! sendRun() || gatherFailed;
    fillTail();
    below->flush();
}

bool SilenceSkippingStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0)
        return false;
    position = newPosition;
    end = std::max (end, position);
    return true;
}
