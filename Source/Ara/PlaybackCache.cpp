/*
 * Lets readers copy staged audio without a lock while writers replace the page table. A reader
 * registers in the slot of the current publication counter and keeps that table until it releases
 * its handle. A writer fills the other slot, advances the counter, then waits for the old slot's
 * readers before it frees the old table and its pages. Publishing again before that wait has ended
 * would mix readers of two tables in one count.
 */
#include "Ara/PlaybackCache.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace corvel::ara
{
int rampLengthForRate (double sampleRate) noexcept
{
    // At 48000 Hz this gives 144 samples; at 1000 Hz the 3 samples are raised to 16, as is the 0.0
    // rate of an empty table.
    return juce::jlimit (16, 4096, juce::roundToInt (sampleRate * 0.003));
}

juce::int64 pageOf (juce::int64 sample) noexcept
{
    // Plain division rounds toward zero and would put sample -1 in page 0. Here -1 and -65536 both
    // give page -1, and -65537 gives -2.
    return sample >= 0 ? sample / cachePageLength : -((-sample + cachePageLength - 1) / cachePageLength);
}

const PageEntry* PlaybackCacheSnapshot::entryFor (juce::int64 pageIndex) const noexcept
{
    const auto index = pageIndex - firstPage;
    return index >= 0 && index < static_cast<juce::int64> (pages.size()) ? &pages[static_cast<size_t> (index)] : nullptr;
}

//==============================================================================
PlaybackCache::PlaybackCache() : current (std::make_unique<PlaybackCacheSnapshot>())
{
    slots[0].store (current.get());
    slots[1].store (nullptr);
    readers[0].store (0);
    readers[1].store (0);
}

PlaybackCache::~PlaybackCache()
{
    // Two consecutive counters have different parity, so these two waits cover both slots before
    // the members are freed.
    waitForReaders (publicationCounter.load());
    waitForReaders (publicationCounter.load() + 1);
}

void PlaybackCache::invalidate()
{
    // The mutex keeps the generation from changing between a writer's last validity check and its
    // swap.
    const std::lock_guard<std::mutex> lock (publicationMutex);
    ++cacheGeneration;
}

void PlaybackCache::clear()
{
    // Taken first, so no preparation step is halfway through while its pages are taken away; the
    // call may therefore wait for a page read.
    const std::lock_guard<std::mutex> job (jobMutex);
    Published published;
    std::vector<std::unique_ptr<CachePage>> oldPages;

    {
        const std::lock_guard<std::mutex> lock (publicationMutex);
        ++cacheGeneration;
        published = publishSnapshot (std::make_unique<PlaybackCacheSnapshot>());
        oldPages.swap (pageOwners);
    }

    // Done without the publication mutex, so others can take it meanwhile. The calling thread must
    // not hold a handle on this cache, or it would wait for itself.
    waitForReaders (published.previousCounter);
    published.previous.reset();
    oldPages.clear();
}

PlaybackCache::Published PlaybackCache::publishSnapshot (std::unique_ptr<PlaybackCacheSnapshot> snapshot)
{
    const auto c = publicationCounter.load();
    // The slot is filled before the counter moves, so a reader that sees the new counter finds the
    // new table there.
    slots[(c + 1) & 1].store (snapshot.get());
    Published result { std::move (current), c };
    current = std::move (snapshot);
    publicationCounter.store (c + 1);
    return result;
}

void PlaybackCache::waitForReaders (juce::int64 counter) const noexcept
{
    while (readers[counter & 1].load() != 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

//==============================================================================
CacheSnapshotHandle acquireCacheSnapshot (PlaybackCache& cache) noexcept
{
    for (;;)
    {
        const auto c = cache.publicationCounter.load();
        const int slot = static_cast<int> (c & 1);
        cache.readers[slot].fetch_add (1);

        // Registering comes before this second look. Either the writer sees the registration and
        // waits, or the reader sees the moved counter and backs off; checking first would leave a
        // gap in which the table could be freed.
        if (cache.publicationCounter.load() != c)
        {
            cache.readers[slot].fetch_sub (1);
            continue;
        }

        CacheSnapshotHandle handle;
        handle.cache = &cache;
        handle.snapshot = cache.slots[slot].load();
        handle.counter = c;
        handle.slot = slot;
        handle.rampLength = rampLengthForRate (handle.snapshot->sampleRate);
        return handle;
    }
}

void releaseCacheSnapshot (CacheSnapshotHandle& handle) noexcept
{
    if (handle.cache != nullptr && handle.snapshot != nullptr)
        handle.cache->readers[handle.slot].fetch_sub (1);

    // Clearing the handle makes a second release of it do nothing, but a copy of the handle would
    // still count down again.
    handle.snapshot = nullptr;
    handle.cache = nullptr;
}

bool isRangeStaged (const CacheSnapshotHandle& handle, double sampleRate, int channels, juce::int64 length,
                    juce::int64 start, juce::int64 end) noexcept
{
    const auto* snapshot = handle.snapshot;

    if (snapshot == nullptr || ! snapshot->hasFormat (sampleRate, channels) || snapshot->length != length)
        return false;

    // The range is clipped to the source, so one that lies wholly outside it needs no page and
    // counts as staged.
    const auto s = std::max<juce::int64> (start, 0);
    const auto e = std::max (s, std::min (end, std::max<juce::int64> (length, 0)));

    if (s == e)
        return true;

    const auto generation = handle.cache->getGeneration();

    // The last page comes from end - 1: a range ending at 65536 needs only page 0, one ending at
    // 65537 also needs page 1.
    for (auto page = s / cachePageLength; page <= (e - 1) / cachePageLength; ++page)
    {
        const auto* entry = snapshot->entryFor (page);

        if (entry == nullptr || entry->page == nullptr || entry->stagedGeneration != generation)
            return false;
    }

    return true;
}

bool readCacheSamples (const CacheSnapshotHandle& handle, float* const* buffers, int numBuffers, int offsetInBuffers,
                       juce::int64 firstSourceSample, int numSamples, int firstSourceChannel) noexcept
{
    const auto* snapshot = handle.snapshot;
    bool complete = true;
    juce::int64 position = firstSourceSample;
    const juce::int64 end = firstSourceSample + std::max (numSamples, 0);
    const juce::int64 length = snapshot != nullptr ? snapshot->length : 0;

    auto writeZeros = [&] (int at, int count)
    {
        for (int b = 0; b < numBuffers; ++b)
            if (buffers[b] != nullptr)
                std::fill_n (buffers[b] + at, count, 0.0f);
    };

    // Each pass handles one run that stays on one side of the source's edges and inside one page.
    // Reading 100 samples from 65500 copies 36 from page 0, then 64 from page 1.
    while (position < end)
    {
        const int at = offsetInBuffers + static_cast<int> (position - firstSourceSample);

        if (position < 0 || position >= length)
        {
            const auto runEnd = position < 0 ? std::min<juce::int64> (end, 0) : end;
            writeZeros (at, static_cast<int> (runEnd - position));
            position = runEnd;
            continue;
        }

        const auto page = position / cachePageLength;
        const auto runEnd = std::min ({ end, (page + 1) * cachePageLength, length });
        const int count = static_cast<int> (runEnd - position);
        const auto* entry = snapshot->entryFor (page);

        if (entry == nullptr || entry->page == nullptr)
        {
            writeZeros (at, count);
            complete = false;
        }
        else
        {
            const int inPage = static_cast<int> (position - page * cachePageLength);

            for (int b = 0; b < numBuffers; ++b)
            {
                if (buffers[b] == nullptr)
                    continue;

                const int channel = firstSourceChannel + b;

                if (channel >= 0 && channel < snapshot->channels && channel < entry->page->samples.getNumChannels())
                    std::memcpy (buffers[b] + at, entry->page->samples.getReadPointer (channel, inPage),
                                 sizeof (float) * static_cast<size_t> (count));
                else
                    std::fill_n (buffers[b] + at, count, 0.0f);
            }
        }

        position = runEnd;
    }

    return complete;
}

bool isPageMissing (const CacheSnapshotHandle& handle, juce::int64 pageIndex) noexcept
{
    if (handle.snapshot == nullptr)
        return true;

    const auto* entry = handle.snapshot->entryFor (pageIndex);
    return entry == nullptr || entry->page == nullptr;
}
} // namespace corvel::ara
