#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvel
{
/** The host transport of one rendered block, as the views of another instance see it. */
struct DisplayTransportSnapshot
{
    double seconds = 0.0;
    bool isPlaying = false;
    bool isLooping = false;
    bool hasLoopRange = false;
    double loopStartQuarters = 0.0;
    double loopEndQuarters = 0.0;
};

/** One per ARA document: instances bound as editor renderer publish their block positions into a Source
    (lock-free, audio thread); a view-only instance resolves the snapshot of the one source that renders the
    region sequence it shows (message thread). Lock order: the transport's mutex before any source's mutex. */
class AraDisplayTransport
{
public:
    /** Answers whether a source renders a key: true, false or no answer. */
    using Predicate = std::function<std::optional<bool> (juce::uint64 key)>;

    class Source
    {
    public:
        Source (Predicate, std::shared_ptr<std::atomic<int>> readerCount);

        /** Audio thread, the single writer; no lock, no allocation. */
        void publishSnapshot (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, bool nonRealtime) noexcept;

        /** Message thread: the last consistent record, or empty (see the class notes). */
        std::optional<DisplayTransportSnapshot> readSnapshot (double nowMs);

        /** The owner's close: no more publishing, predicate and caches discarded. */
        void close();
        bool isClosed() const noexcept { return closed.load(); }

        /** The number of live reader tokens of the document (never null here). */
        int getReaderCount() const noexcept { return readerCount != nullptr ? readerCount->load() : 0; }
        bool hasReaderCount() const noexcept { return readerCount != nullptr; }

    private:
        friend class AraDisplayTransport;
        std::optional<bool> answerFor (juce::uint64 key, double nowMs);

        std::atomic<juce::uint64> sequence { 0 };
        std::atomic<juce::uint64> invalidCount { 0 };
        std::atomic<double> seconds { 0.0 }, loopStartQuarters { 0.0 }, loopEndQuarters { 0.0 };
        std::atomic<bool> isPlaying { false }, isLooping { false }, hasLoopRange { false }, valid { false };
        std::atomic<bool> closed { false };

        std::mutex mutex;
        Predicate predicate;
        std::shared_ptr<std::atomic<int>> readerCount;

        struct ClaimEntry
        {
            juce::uint64 key = 0;
            std::optional<bool> answer;
            double checkedAtMs = std::numeric_limits<double>::lowest();
        };
        std::array<ClaimEntry, 4> claimCache {};
        std::optional<DisplayTransportSnapshot> cachedSnapshot;
        juce::uint64 cachedInvalidCount = 0;
        juce::uint64 lastSequence = std::numeric_limits<juce::uint64>::max();
        double lastChangeMs = 0.0;
    };

    AraDisplayTransport();

    /** A new source with this predicate; empty once the transport is closed. */
    std::shared_ptr<Source> addSource (Predicate predicate);

    /** A reader token: the reader count is one higher while any copy of the token lives. */
    std::shared_ptr<void> addReader();

    /** The snapshot for the shown key at the reader's clock (high-resolution milliseconds), or empty. */
    std::optional<DisplayTransportSnapshot> resolveSnapshot (juce::uint64 key, double nowMs);

    /** No more sources are handed out or consulted. */
    void close();

    int getReaderCount() const noexcept { return readerCount->load(); }

    /** A record older than this (without change) reports not playing. */
    static constexpr double staleAfterMs = 500.0;
    /** How long a predicate's answer is kept. */
    static constexpr double claimCacheMs = 250.0;

private:
    std::mutex mutex;
    std::vector<std::weak_ptr<Source>> sources;
    std::shared_ptr<std::atomic<int>> readerCount;
    bool closed = false;

    JUCE_DECLARE_NON_COPYABLE (AraDisplayTransport)
};
} // namespace corvel
