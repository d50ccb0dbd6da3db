/*
 * Decides when a source's cache has to be staged again and gives the pool a request for it.
 * stagePlaybackCache submits the ranges of the source's regions, and startPlaybackPreparation then
 * releases that request to the workers. The restage flag and the slot's last result determine
 * whether a new request is needed. Requests read through a raw pointer to the preparation reader,
 * so preparation is cancelled before that reader goes away.
 */
#include "Ara/SourcePlaybackPreparation.h"

#include <cmath>

namespace corvel::ara
{
SourcePlaybackPreparation::SourcePlaybackPreparation (araglue::ARAAudioSource& s, std::atomic<bool>& restageFlag)
    : source (s), restage (restageFlag), slot (PlaybackPreparationPool::getSharedPreparationPool(), cache)
{
}

// The cancel waits for a running step, which may be using the cache and reader that are destroyed
// next.
SourcePlaybackPreparation::~SourcePlaybackPreparation()
{
    cancelPreparation();
}

// Returns null for an invalid reader, so the next openHostAudioReaders tries again.
static std::unique_ptr<araglue::HostAudioReader> makeHostReader (const araglue::ARAAudioSource& source)
{
    auto reader = std::make_unique<araglue::HostAudioReader> (&source, false);
    return reader->isValid() ? std::move (reader) : nullptr;
}

void SourcePlaybackPreparation::openHostAudioReaders()
{
    if (! source.isSampleAccessEnabled() || source.isDeactivatedForUndoHistory())
        return;

    analysisReaderInUse = false;

    if (analysisHostReader == nullptr)
    {
        analysisHostReader = makeHostReader (source);
        analysisReaderRef = analysisHostReader != nullptr ? analysisHostReader->getReaderRef() : 0;
    }

    if (preparationHostReader == nullptr)
        preparationHostReader = makeHostReader (source);
}

void SourcePlaybackPreparation::releaseHostAudioReaders()
{
    // Staging may be cut short here, so the next stagePlaybackCache has to submit again.
    restage = true;
    cancelPreparation();

    if (! analysisReaderInUse)
    {
        // The reference reads 0 before its reader is destroyed.
        analysisReaderRef = 0;
        analysisHostReader.reset();
    }

    preparationHostReader.reset();
}

void SourcePlaybackPreparation::invalidatePlaybackCache()
{
    restage = true;
    cache.invalidate();
}

std::vector<SampleRange> SourcePlaybackPreparation::collectRegionRanges (const araglue::ARAAudioSource& audioSource)
{
    std::vector<SampleRange> ranges;
    const double rate = audioSource.getSampleRate();

    for (auto* modification : audioSource.getAudioModifications())
    {
        if (modification->isDeactivatedForUndoHistory())
            continue;

        for (auto* region : modification->getPlaybackRegions())
        {
            const double start = region->getStartInAudioModificationTime();
            const double end = start + region->getDurationInAudioModificationTime();
            // Rounds to the nearest sample: 0.6 becomes 1 and 0.4 becomes 0. The ranges may
            // overlap or leave the source; makePageRanges clips and merges them.
            ranges.emplace_back (static_cast<juce::int64> (std::floor (start * rate + 0.5)),
                                 static_cast<juce::int64> (std::floor (end * rate + 0.5)));
        }
    }

    return ranges;
}

void SourcePlaybackPreparation::stagePlaybackCache()
{
    if (preparationHostReader == nullptr || ! source.isSampleAccessEnabled() || source.isDeactivatedForUndoHistory())
        return;

    // Equal generations mean nothing is in flight. A failed request is then repeated even if the
    // restage flag is clear.
    const bool failedLast = slot.completedGeneration.load() == slot.requestedGeneration.load() && ! slot.lastResult.load();

    if (! restage.load() && ! failedLast)
        return;

    PlaybackPreparationRequest request;
    request.sampleRate = source.getSampleRate();
    request.channels = source.getChannelCount();
    request.length = source.getSampleCount();
    request.cacheGeneration = cache.getGeneration();
    request.sampleRanges = collectRegionRanges (source);

    // Allocated once per request and shared by copies of the callback, so reading a page allocates
    // no pointer array.
    auto channelPointers = std::make_shared<std::vector<float*>> (static_cast<size_t> (std::max (request.channels, 0)));
    auto* reader = preparationHostReader.get();

    request.hostRead = [reader, channelPointers] (juce::AudioBuffer<float>& page, juce::int64 first, int count)
    {
        page.setNotClear();
        auto& pointers = *channelPointers;

        for (size_t ch = 0; ch < pointers.size(); ++ch)
            pointers[ch] = page.getWritePointer (static_cast<int> (ch));

        return reader->read (first, count, pointers.data());
    };

    slot.pool->submitRequest (slot, std::move (request));
    // Cleared only after submitting, so the early returns above leave a wanted restage pending.
    restage = false;
}

void SourcePlaybackPreparation::startPlaybackPreparation()
{
    slot.pool->startPreparation (slot);
}

void SourcePlaybackPreparation::clearPlaybackCache()
{
    cache.clear();
}

void SourcePlaybackPreparation::cancelPreparation()
{
    slot.pool->cancelPreparation (slot);
}
} // namespace corvel::ara
