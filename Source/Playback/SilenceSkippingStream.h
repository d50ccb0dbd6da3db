#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/**
    An output stream in front of a seekable one that does not write silence at its end: bytes of zero
    appended at the end only move the end on, and the stream below is seeked past them before the next
    write (a file system then leaves a hole, which costs the disk nothing). flush and the destructor write
    the last byte of such a tail, so the stream below always ends where this one does once they return.
    Where the stream below cannot seek past its end, the zeros are written after all.

    One thread at a time (the capture writer's).
*/
class SilenceSkippingStream final : public juce::OutputStream
{
public:
    explicit SilenceSkippingStream (std::unique_ptr<juce::OutputStream> streamBelow);
    ~SilenceSkippingStream() override;

    bool write (const void* data, size_t numBytes) override;
    bool writeRepeatedByte (juce::uint8 byte, size_t numTimesToRepeat) override;
    /** Writes what is gathered and the skipped tail's last byte, then flushes the stream below. */
    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }

    juce::OutputStream& getStreamBelow() noexcept { return *below; }

    /** Collects the writes from here on (zeros included) until sendGathered. */
    void gather();
    /** Writes the skipped tail's last byte, then what was gathered in one write; whether all of it reached the
        stream below. The destructor sends what is still gathered. */
    bool sendGathered();

private:
    bool appendsZeros (const void* data, size_t numBytes) const noexcept;
    bool moveBelowTo (juce::int64 target);
    bool fillTail();
    bool writeBelow (juce::int64 at, const void* data, size_t numBytes);
    bool sendRun();

    std::unique_ptr<juce::OutputStream> below;
    juce::int64 position = 0;  // where the next write goes
    juce::int64 end = 0;       // this stream's length, skipped zeros included
    juce::int64 belowEnd = 0;  // how far the stream below has been written
    bool gathering = false;
    juce::int64 gatheredAt = 0;  // where the gathered bytes go
    juce::MemoryBlock gathered;
    bool gatherFailed = false;   // a run gathered earlier (before a jump) did not reach the stream below

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SilenceSkippingStream)
};
