#pragma once

#include "Ara/PlaybackCache.h"
#include "Platform/System/ThreadNames.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

/** Background staging of ARA audio sources into their playback caches: one process-wide pool of four
    worker threads serves every source in turn, one page per step. */
namespace corvel::ara
{
using SampleRange = std::pair<juce::int64, juce::int64>;

struct PlaybackPreparationRequest
{
    using HostRead = std::function<bool (juce::AudioBuffer<float>& page, juce::int64 firstSample, int numSamples)>;

    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 length = 0;
    std::vector<SampleRange> sampleRanges;
    HostRead hostRead;
    juce::int64 cacheGeneration = 0;
    juce::int64 requestGeneration = 0;

    // Progress
    std::vector<SampleRange> pageRanges;
    size_t rangeCursor = 0;
    juce::int64 pageCursor = 0;
    bool initialised = false;
    bool done = false;
    bool ok = true;
};

class PlaybackPreparationPool;

/** A source's queue entry and request state. Requested and completed generation and the last result are
    atomic; the rest is guarded by the pool mutex. */
struct PlaybackPreparationSlot
{
    PlaybackPreparationSlot (std::shared_ptr<PlaybackPreparationPool> poolToUse, PlaybackCache& cacheToFill)
        : pool (std::move (poolToUse)), cache (cacheToFill) {}

    /** Preparation is in flight while the latest request has not completed. */
    bool isInFlight() const noexcept { return completedGeneration.load() < requestedGeneration.load(); }

    std::shared_ptr<PlaybackPreparationPool> pool;
    PlaybackCache& cache;
    std::optional<PlaybackPreparationRequest> pending;
    juce::int64 startedGeneration = 0;
    bool queued = false;
    bool running = false;
    bool cancelled = false;
    std::atomic<juce::int64> requestedGeneration { 0 };
    std::atomic<juce::int64> completedGeneration { 0 };
    std::atomic<bool> lastResult { true };

    JUCE_DECLARE_NON_COPYABLE (PlaybackPreparationSlot)
};

class PlaybackPreparationPool
{
public:
    static constexpr int numWorkers = 4;
    static constexpr const char* workerName = systeminfo::threadnames::playbackPreparation;

    /** Starts the workers. Destruction tells them to stop and never waits for them: the process's thread for
        stopped work frees the pool's state once they have ended (never under them), and logs workers still
        running after shutdownTimeoutMs. */
    explicit PlaybackPreparationPool (int shutdownTimeoutMs = 10000);
    ~PlaybackPreparationPool();

    /** The live pool of this library, or a new one. */
    static std::shared_ptr<PlaybackPreparationPool> getSharedPreparationPool();

    int getNumStartedWorkers() const noexcept;

    /** Makes the request the slot's pending one under a new request generation (not queued). */
    void submitRequest (PlaybackPreparationSlot& slot, PlaybackPreparationRequest request);
    /** Releases the pending request to the workers. */
    void startPreparation (PlaybackPreparationSlot& slot);
    /** Stops all preparation of the slot, waiting for a running step. */
    void cancelPreparation (PlaybackPreparationSlot& slot);

    struct State;

private:
    std::unique_ptr<State> state;
    const int shutdownTimeoutMs;

    JUCE_DECLARE_NON_COPYABLE (PlaybackPreparationPool)
};

/** One step of a request: stages at most one page. Holds the cache's job mutex. */
bool preparePlaybackCache (PlaybackPreparationSlot& slot, PlaybackPreparationRequest& request);
/** One step with its failure handling and completion bookkeeping. */
void runPreparationJob (PlaybackPreparationSlot& slot, PlaybackPreparationRequest& request);

/** The page ranges a request stages: sample ranges clipped to the source, widened by the staging margin,
    sorted and merged where they overlap or touch. */
std::vector<SampleRange> makePageRanges (const std::vector<SampleRange>& sampleRanges, juce::int64 length);

} // namespace corvel::ara
