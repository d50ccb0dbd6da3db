#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

/** Staged samples of one ARA audio source: pages of 65536 samples per channel, published as immutable page
    tables through two slots so that the audio thread reads them without a lock. Writers (preparation steps,
    clears) hold the job mutex, then the publication mutex for the swap only; a writer waits for the old
    slot's readers before it frees anything the old table referenced. */
namespace corvel::ara
{
constexpr juce::int64 cachePageLength = 65536;
/** Samples staged beyond each side of a region. */
constexpr juce::int64 stagingMargin = 4096;

/** The 3 ms fade and ramp length at a rate: clamp(round(rate * 0.003), 16, 4096) samples. */
int rampLengthForRate (double sampleRate) noexcept;

/** floor(value / cachePageLength), also for negative values. */
juce::int64 pageOf (juce::int64 sample) noexcept;

struct CacheSnapshotHandle;

struct CachePage
{
    explicit CachePage (int channels) : samples (channels, static_cast<int> (cachePageLength)) {}
    juce::AudioBuffer<float> samples;
};

struct PageEntry
{
    CachePage* page = nullptr;
    juce::int64 stagedGeneration = 0;
    juce::int64 contentVersion = 0;
    /** 0 when the page filled an empty entry, else the publication counter + 1 at the replacement. */
    juce::int64 replacementCounter = 0;
};

/** Never modified after publication. */
struct PlaybackCacheSnapshot
{
    juce::int64 firstPage = 0;
    std::vector<PageEntry> pages;
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 length = 0;

    /** The entry of a page index, or null outside the table. */
    const PageEntry* entryFor (juce::int64 pageIndex) const noexcept;
    bool hasFormat (double rate, int numChannels) const noexcept { return sampleRate == rate && channels == numChannels; }
};

class PlaybackCache
{
public:
    PlaybackCache();
    ~PlaybackCache();

    juce::int64 getGeneration() const noexcept { return cacheGeneration.load(); }
    juce::int64 getPublicationCounter() const noexcept { return publicationCounter.load(); }

    /** Every staged page becomes stale (publication mutex taken). */
    void invalidate();
    /** Drops every page and publishes an empty table under a new generation (job mutex, then publication). */
    void clear();

    //==============================================================================
    // Writer side, for preparation steps (job mutex held by the caller)
    struct Published
    {
        std::unique_ptr<PlaybackCacheSnapshot> previous;
        juce::int64 previousCounter = 0;
    };

    /** Publication mutex held: makes the snapshot current and hands back the previous one. */
    Published publishSnapshot (std::unique_ptr<PlaybackCacheSnapshot> snapshot);
    /** No mutex held: waits (1 ms polls) until no reader holds the slot of that counter. */
    void waitForReaders (juce::int64 counter) const noexcept;

    const PlaybackCacheSnapshot& currentSnapshot() const noexcept { return *current; }

    std::mutex jobMutex;
    std::mutex publicationMutex;
    std::vector<std::unique_ptr<CachePage>> pageOwners; // index = page index - current first page
    std::atomic<juce::int64> cacheGeneration { 1 };

private:
    friend CacheSnapshotHandle acquireCacheSnapshot (PlaybackCache&) noexcept;
    friend void releaseCacheSnapshot (CacheSnapshotHandle&) noexcept;

    std::atomic<PlaybackCacheSnapshot*> slots[2];
    std::atomic<int> readers[2];
    std::atomic<juce::int64> publicationCounter { 0 };
    std::unique_ptr<PlaybackCacheSnapshot> current;

    JUCE_DECLARE_NON_COPYABLE (PlaybackCache)
};

/** A snapshot held by a reader; release exactly once. */
struct CacheSnapshotHandle
{
    PlaybackCache* cache = nullptr;
    const PlaybackCacheSnapshot* snapshot = nullptr;
    juce::int64 counter = 0;
    int slot = 0;
    int rampLength = 16;

    bool isValid() const noexcept { return snapshot != nullptr; }
};

/** Any thread, lock-free. */
CacheSnapshotHandle acquireCacheSnapshot (PlaybackCache& cache) noexcept;
void releaseCacheSnapshot (CacheSnapshotHandle& handle) noexcept;

/** Whether [start, end) is staged under the cache's current generation in a snapshot of this format. */
bool isRangeStaged (const CacheSnapshotHandle& handle, double sampleRate, int channels, juce::int64 length,
                    juce::int64 start, juce::int64 end) noexcept;

/** Copies source samples into the buffers (null ones skipped); zeros outside the source count as present, a
    missing page reads as zeros and makes the result false. Ignores the staged generation. */
bool readCacheSamples (const CacheSnapshotHandle& handle, float* const* buffers, int numBuffers, int offsetInBuffers,
                       juce::int64 firstSourceSample, int numSamples, int firstSourceChannel) noexcept;

/** True outside the table or where the entry has no page. */
bool isPageMissing (const CacheSnapshotHandle& handle, juce::int64 pageIndex) noexcept;
} // namespace corvel::ara
