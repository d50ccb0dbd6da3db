#pragma once

#include "Ara/PlaybackCache.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace corvel::ara
{
/** Reads an audio source's staged cache as an audio format reader; never talks to the host. Zeros wherever
    the cache cannot supply samples. Its owner (a region's playback state) holds one snapshot per block
    through the public fields. */
class CachedPlaybackReader final : public juce::AudioFormatReader
{
public:
    CachedPlaybackReader (PlaybackCache& cache, double sampleRate, int numChannels, juce::int64 lengthInSamples);
    ~CachedPlaybackReader() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** Releases a held snapshot and takes a fresh one for the next block. */
    void holdSnapshot() noexcept;
    void releaseHeldSnapshot() noexcept;

    PlaybackCache* cache;
    CacheSnapshotHandle heldHandle;
    bool holdsSnapshot = false;
    bool allReadsComplete = true;
    /** Reads must find their range staged under the current generation (offline rendering). */
    bool strict = false;

private:
    bool readWithHandle (const CacheSnapshotHandle& handle, float* const* dest, int numDest, int offset,
                         juce::int64 start, int numSamples) noexcept;

    JUCE_DECLARE_NON_COPYABLE (CachedPlaybackReader)
};
} // namespace corvel::ara
