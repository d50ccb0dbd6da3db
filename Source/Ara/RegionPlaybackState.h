#pragma once

#include "Ara/CachedPlaybackReader.h"
#include "Playback/SpeexResamplingSource.h"

#include <memory>
#include <vector>

namespace corvel::ara
{
/** The resident playback chain of one playback region: a cached reader, a reader source over it and, when
    the source rate differs from the host rate, a resampler. Positions the chain sample-exactly for each
    block and, in real-time playback, fades around missing pages and crossfades where staged content was
    replaced. Audio thread only (under the document read lock); sized in prepareRegionState. */
class RegionPlaybackState final : public SpeexResamplingSource::CacheTarget
{
public:
    RegionPlaybackState (PlaybackCache& cache, double sourceRate, int channels, juce::int64 length, double hostRate);
    ~RegionPlaybackState() override;

    void prepareRegionState (int maximumBlockSize, double hostSampleRate);
    /** Once per block before the read: the block's first playback sample inside the region, its source
        sample and the region's source offset (host samples). */
    void positionRegionRead (juce::int64 sourcePosition, juce::int64 playbackPosition, juce::int64 offset) noexcept;
    /** Renders info's range; true when every needed page was present. Releases the held snapshot. */
    bool readRegionBlock (const juce::AudioSourceChannelInfo& info) noexcept;
    bool fillRegionFromCache (int channel, float* destination, juce::int64 firstSourceSample, int count) override;
    void releaseCacheSnapshot() noexcept { reader.releaseHeldSnapshot(); }

    /** Whether the reader was made for this source format. */
    bool matchesSource (double rate, int channels, juce::int64 length) const noexcept;
    /** Takes over another state's concealment (a region split where the other ended); false when the sizes differ. */
    bool takeOverConcealment (const RegionPlaybackState& other) noexcept;
    /** The resampler's input range for count outputs from the reader source's read position (or after a seek). */
    std::pair<juce::int64, juce::int64> getInputRange (int count, std::optional<juce::int64> seekOutput) const noexcept;

    CachedPlaybackReader& getReader() noexcept { return reader; }
    bool isDirect() const noexcept { return direct; }
    bool isPositionValid() const noexcept { return positionValid; }
    juce::int64 getNextPlaybackPosition() const noexcept { return nextPlaybackPosition; }
    juce::int64 getSourceOffset() const noexcept { return sourceOffset; }
    float getGain() const noexcept { return static_cast<float> (gain); }

    juce::int64 lastBlockCounter = 0;

private:
    void resetConcealment() noexcept;
    void applyAvailabilityGain (const juce::AudioSourceChannelInfo& info, double x) noexcept;
    void crossfadeReplacedPages (const juce::AudioSourceChannelInfo& info, double x) noexcept;
    juce::int64 contentVersionOf (juce::int64 page) const noexcept;

    CachedPlaybackReader& reader;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    std::unique_ptr<SpeexResamplingSource> resampler;

    juce::int64 nextPlaybackPosition = 0;
    juce::int64 sourceOffset = 0;
    double hostSampleRate = 0.0;
    std::vector<juce::int64> previousPageVersions, currentPageVersions;
    std::vector<int> changePoints;
    std::vector<float> lastOutput, heldValues;
    juce::int64 previousFirstPage = 0;
    juce::int64 previousSnapshotCounter = 0;
    int previousPageCount = 0;
    int halfFilterSpan = 0;
    int crossfadePosition = -1;
    bool crossfadeInitialised = false;
    double gain = 1.0;
    int fadeLength = 16;
    bool direct = true;
    bool positionValid = false;
    bool gainRampActive = false;

    JUCE_DECLARE_NON_COPYABLE (RegionPlaybackState)
};
} // namespace corvel::ara
