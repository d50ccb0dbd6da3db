/*
 * Carries the host's play position from the code that publishes it to the displays that read it,
 * without making the publisher wait. A Source keeps the latest position in atomics guarded by a
 * sequence counter, and a reader copies them and retries when a write overlaps.
 * AraDisplayTransport picks the source for a key by asking the live sources' predicates, and gives
 * nothing when the choice is ambiguous. Locks are taken in the order transport, then source.
 */
#include "Core/AraDisplayTransport.h"
#include <cmath>

namespace corvel
{
AraDisplayTransport::Source::Source (Predicate p, std::shared_ptr<std::atomic<int>> count)
    : predicate (std::move (p)), readerCount (std::move (count))
{
}

void AraDisplayTransport::Source::publishSnapshot (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                                                   bool nonRealtime) noexcept
{
    if (closed.load())
        return;

    const auto secs = position.hasValue() ? position->getTimeInSeconds() : juce::Optional<double>();
    const bool isValid = ! nonRealtime && secs.hasValue() && std::isfinite (*secs);
    const auto loop = isValid ? position->getLoopPoints() : juce::Optional<juce::AudioPlayHead::LoopPoints>();

    // The counter is odd while the fields are being written and even once they agree, for example
    // 6, 7, 8. This needs one publisher at a time: two overlapping ones could make it even in
    // mid-write.
    sequence.fetch_add (1, std::memory_order_acq_rel);

    // Tells a reader that keeps colliding with writes that an invalid position has followed its
    // cached snapshot.
    if (! isValid)
        invalidCount.fetch_add (1, std::memory_order_relaxed);

    valid.store (isValid, std::memory_order_relaxed);
    seconds.store (isValid ? *secs : 0.0, std::memory_order_relaxed);
    isPlaying.store (isValid && position->getIsPlaying(), std::memory_order_relaxed);
    isLooping.store (isValid && position->getIsLooping(), std::memory_order_relaxed);
    hasLoopRange.store (loop.hasValue(), std::memory_order_relaxed);
    loopStartQuarters.store (loop.hasValue() ? loop->ppqStart : 0.0, std::memory_order_relaxed);
    loopEndQuarters.store (loop.hasValue() ? loop->ppqEnd : 0.0, std::memory_order_relaxed);

    sequence.fetch_add (1, std::memory_order_release);
}

std::optional<DisplayTransportSnapshot> AraDisplayTransport::Source::readSnapshot (double nowMs)
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (closed.load())
        return {};

    std::optional<DisplayTransportSnapshot> result;
    bool consistent = false;

    for (int attempt = 0; attempt < 3 && ! consistent; ++attempt)
    {
        const auto seqBefore = sequence.load (std::memory_order_acquire);

        if ((seqBefore & 1u) != 0)
            continue;

        DisplayTransportSnapshot s;
        s.seconds = seconds.load (std::memory_order_relaxed);
        s.isPlaying = isPlaying.load (std::memory_order_relaxed);
        s.isLooping = isLooping.load (std::memory_order_relaxed);
        s.hasLoopRange = hasLoopRange.load (std::memory_order_relaxed);
        s.loopStartQuarters = loopStartQuarters.load (std::memory_order_relaxed);
        s.loopEndQuarters = loopEndQuarters.load (std::memory_order_relaxed);
        const bool wasValid = valid.load (std::memory_order_relaxed);
        const auto invalid = invalidCount.load (std::memory_order_relaxed);

        std::atomic_thread_fence (std::memory_order_acquire);

        if (sequence.load (std::memory_order_acquire) != seqBefore)
            continue;

        consistent = true;

        // A publish moves the counter even when the values are equal, so this notes when the
        // source was last heard from, not when the position last moved.
        if (seqBefore != lastSequence)
        {
            lastChangeMs = nowMs;
            lastSequence = seqBefore;
        }

        result = wasValid ? std::optional<DisplayTransportSnapshot> (s) : std::nullopt;
        cachedSnapshot = result;
        cachedInvalidCount = invalid;
    }

    // Colliding on all three attempts means the publisher is active, so the data counts as fresh.
    // The cached snapshot serves again unless an invalid position was published since.
    if (! consistent)
    {
        lastChangeMs = nowMs;
        result = invalidCount.load (std::memory_order_acquire) == cachedInvalidCount ? cachedSnapshot : std::nullopt;
    }

    // A publisher that falls silent while playing must not leave the display running. Only the
    // returned copy is changed, the cached one keeps its flag.
    if (result.has_value() && nowMs - lastChangeMs > staleAfterMs)
        result->isPlaying = false;

    return result;
}

void AraDisplayTransport::Source::close()
{
    // Set before locking, so later publishes stop without waiting. The lock then waits for a
    // running predicate call, and none starts after close() returns. The predicate itself must not
    // call close(), as its caller holds this mutex.
    closed.store (true);
    const std::lock_guard<std::mutex> lock (mutex);
    predicate = nullptr;
    claimCache = {};
    cachedSnapshot.reset();
}

std::optional<bool> AraDisplayTransport::Source::answerFor (juce::uint64 key, double nowMs)
{
    const std::lock_guard<std::mutex> lock (mutex);

    // An empty result means the source could not say, which resolveSnapshot() treats differently
    // from false.
    if (key == 0 || ! predicate)
        return {};

    ClaimEntry* entry = nullptr;

    for (auto& e : claimCache)
        if (e.key == key)
            entry = &e;

    // A new key takes the slot that was checked longest ago.
    if (entry == nullptr)
    {
        entry = &claimCache[0];
        for (auto& e : claimCache)
            if (e.checkedAtMs < entry->checkedAtMs)
                entry = &e;
    }

    if (entry->key != key || nowMs - entry->checkedAtMs >= claimCacheMs)
    {
        entry->answer = predicate (key);
        entry->key = key;
        entry->checkedAtMs = nowMs;
    }

    return entry->answer;
}

AraDisplayTransport::AraDisplayTransport()
    : readerCount (std::make_shared<std::atomic<int>> (0))
{
}

std::shared_ptr<AraDisplayTransport::Source> AraDisplayTransport::addSource (Predicate predicate)
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (closed)
        return {};

    sources.erase (std::remove_if (sources.begin(), sources.end(), [] (const auto& w) { return w.expired(); }),
                   sources.end());

    auto source = std::make_shared<Source> (std::move (predicate), readerCount);
    sources.push_back (source);
    return source;
}

std::shared_ptr<void> AraDisplayTransport::addReader()
{
    auto count = readerCount;
    count->fetch_add (1);
    // The deleter runs when the last copy goes, even though the pointer is null, so the token
    // tests as false while it still counts. It holds the counter itself and may outlive the
    // transport.
    return std::shared_ptr<void> (nullptr, [count] (void*) { count->fetch_sub (1); });
}

std::optional<DisplayTransportSnapshot> AraDisplayTransport::resolveSnapshot (juce::uint64 key, double nowMs)
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (closed)
        return {};

    std::optional<DisplayTransportSnapshot> found;
    int liveSources = 0;
    std::shared_ptr<Source> firstSource;
    bool firstAnswered = false;

    for (const auto& weak : sources)
    {
        auto source = weak.lock();

        if (source == nullptr || source->isClosed())
            continue;

        const auto answer = source->answerFor (key, nowMs);

        if (++liveSources == 1)
        {
            firstSource = source;
            firstAnswered = answer.has_value();
        }

        if (answer.value_or (false))
        {
            if (auto snapshot = source->readSnapshot (nowMs))
            {
                // Two claiming sources with valid positions cannot be told apart, so neither is
                // shown. A claim without a valid position does not count.
                if (found.has_value())
                    return {};

                found = snapshot;
            }
        }
    }

    if (found.has_value())
        return found;

    // A lone source that could not say is used anyway: key 0 with one live source gives its
    // position, with two it gives nothing. An answer of false rules this out.
    if (liveSources == 1 && ! firstAnswered)
        return firstSource->readSnapshot (nowMs);

    return {};
}

void AraDisplayTransport::close()
{
    const std::lock_guard<std::mutex> lock (mutex);
    closed = true;
    sources.clear();
}
} // namespace corvel
