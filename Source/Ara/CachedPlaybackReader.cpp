/*
 * Presents a playback cache as a JUCE reader of 32-bit float audio. Each read goes through a cache
 * snapshot, either one held across several reads or one taken for that read alone. A read that the
 * snapshot can't serve yields silence and returns false.
 */
#include "Ara/CachedPlaybackReader.h"

#include <algorithm>

namespace corvel::ara
{
// The cache is kept by pointer and must outlive the reads. A negative channel count becomes zero.
CachedPlaybackReader::CachedPlaybackReader (PlaybackCache& c, double rate, int channels, juce::int64 length)
    : juce::AudioFormatReader (nullptr, "ARA resident playback"), cache (&c)
{
    sampleRate = rate;
    numChannels = static_cast<unsigned int> (std::max (channels, 0));
    lengthInSamples = length;
    bitsPerSample = 32;
    usesFloatingPointData = true;
}

CachedPlaybackReader::~CachedPlaybackReader()
{
    releaseHeldSnapshot();
}

void CachedPlaybackReader::holdSnapshot() noexcept
{
    // Lets go of an earlier hold first, so that each acquired snapshot is released once.
    releaseHeldSnapshot();
    heldHandle = acquireCacheSnapshot (*cache);
    holdsSnapshot = true;
    allReadsComplete = true;
}

void CachedPlaybackReader::releaseHeldSnapshot() noexcept
{
    // The flag makes repeated calls harmless, including the one from the destructor.
    if (holdsSnapshot)
        releaseCacheSnapshot (heldHandle);

    holdsSnapshot = false;
}

bool CachedPlaybackReader::readWithHandle (const CacheSnapshotHandle& handle, float* const* dest, int numDest, int offset,
                                           juce::int64 start, int numSamples) noexcept
{
    const int channels = static_cast<int> (numChannels);

    // In strict mode the whole range must be staged. The maximum keeps its end from falling before
    // its start: start 100 with -5 samples gives an empty range at 100.
    if (handle.snapshot != nullptr && handle.snapshot->hasFormat (sampleRate, channels)
        && (! strict || isRangeStaged (handle, sampleRate, channels, lengthInSamples, start, std::max (start, start + numSamples))))
        return readCacheSamples (handle, dest, numDest, offset, start, numSamples, 0);

    for (int ch = 0; ch < numDest; ++ch)
        if (dest[ch] != nullptr)
            std::fill_n (dest[ch] + offset, std::max (numSamples, 0), 0.0f);

    return false;
}

bool CachedPlaybackReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                        juce::int64 startSampleInFile, int numSamples)
{
    // JUCE passes float buffers as int pointers when usesFloatingPointData is set.
    auto* const* dest = reinterpret_cast<float* const*> (destChannels);

    if (holdsSnapshot)
    {
        const bool ok = readWithHandle (heldHandle, dest, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
        // One failed read keeps this false until the next holdSnapshot.
        allReadsComplete = allReadsComplete && ok;
        return ok;
    }

    auto handle = acquireCacheSnapshot (*cache);
    const bool ok = readWithHandle (handle, dest, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
    releaseCacheSnapshot (handle);
    return ok;
}
} // namespace corvel::ara
