// ARA playback: the playback renderer's processBlock with 16 regions on 8 note tracks at 48 kHz (time per
// block as a share of the block's duration, heap allocations on the audio thread; with and without the
// tracks' notes, whose samplers take most of the time), and the preparation
// pool's staging throughput in MB/s of source audio.
#include <benchmark/benchmark.h>

#include "Ara/CorvelAraFactory.h"
#include "Ara/CorvelAraPlaybackRenderer.h"
#include "Ara/CorvelDocumentController.h"
#include "Ara/PlaybackPreparation.h"
#include "Support/AllocationCounter.h"
#include "Support/AraTestHost.h"
#include "Support/MessagePump.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int numTracks = 8;
constexpr int regionsPerTrack = 2;
constexpr double seconds = 20.0;

// Builds a detection result without running an analysis: four notes a second, each 0.2 s long with
// a 0.05 s gap. For 0 to 20 s that makes 80 notes, the last from 19.75 to 19.95 s. A range shorter
// than 0.25 s gives an empty list.
std::shared_ptr<AAudioToPitch::OutputResults> noteStream (double regionStart, double regionEnd)
{
    auto results = std::make_shared<AAudioToPitch::OutputResults>();
    results->notes = std::make_shared<NoteEventList>();
    results->regionStart = results->sourceStart = regionStart;
    results->regionEnd = results->sourceEnd = regionEnd;

    for (int i = 0; i < (int) ((regionEnd - regionStart) * 4.0); ++i)
    {
        auto note = std::make_unique<NoteEvent>();
        note->startTime = (float) (regionStart + i * 0.25);
        note->endTime = note->startTime + 0.2f;
        // Steps of 5 modulo 24 visit all 24 pitches from 48 to 71 before one repeats: 48, 53, 58,
        // 63, 68, 49 and so on.
        note->note = 48 + (i * 5) % 24;
        note->velocity = 0.7f;
        note->confidence = 1.0e6f;
        results->notes->insert (std::move (note));
    }

    return results;
}
} // namespace

// Sets up the whole document before the timed loop, which then holds little beyond the renderer's
// calls. The load counter is an inverted rate, time divided by a hundredth of the audio's
// duration: 1000 blocks of 512 samples last 10.67 s, so 0.32 s of processing reads as 3 percent.
static void BM_AraPlaybackRendererProcessBlock (benchmark::State& state)
{
    testsupport::ScopedConfigHome home;
    const auto blockSize = (int) state.range (0);
    const bool notesOn = state.range (1) != 0;
    using namespace aratest;

    AraTestHost host (createARAFactory());
    host.createDocumentController();
    auto* dc = host.getSpecialisation<CorvelDocumentController>();
    std::vector<ARAPlaybackRegion*> regions;
    std::vector<ARAAudioSource*> sources;
    std::vector<ARARegionSequence*> tracks;

    host.edit ([&]
               {
                   for (int t = 0; t < numTracks; ++t)
                   {
                       tracks.push_back (host.createRegionSequence ({ "Track " + std::to_string (t) }));

                       for (int r = 0; r < regionsPerTrack; ++r)
                       {
                           const auto id = std::to_string (t) + "-" + std::to_string (r);
                           auto* source = host.createAudioSource ({ "Take " + id, "take-" + id, (int64) (seconds * rate), rate, 2 });
                           sources.push_back (source);
                           // Every region covers 0 to 20 s of the song, so the two on each track
                           // overlap and each block has all 16 to mix.
                           regions.push_back (host.createPlaybackRegion (host.createAudioModification (source, { "Mod", "mod-" + id }),
                                                                         { 0.0, seconds, 0.0, seconds, tracks.back() }));
                       }
                   }
               });

    for (auto* source : sources)
        host.enableSamplesAccess (source, true);

    // Enabling access sets off preparation in the background. Waiting for every source keeps that
    // work out of the timing and lets the renderer find its samples from the first block on.
    for (auto* source : sources)
        while (dynamic_cast<CorvelAraAudioSource*> (source)->playback.isPreparationInFlight())
            std::this_thread::sleep_for (std::chrono::milliseconds (2));

    for (auto* region : regions)
        dc->importClipNotes (dc->getPositionalClipIdentity (region).toStdString(),
                             juce::String (region->getRegionSequence()->getName()).toStdString(), noteStream (0.0, seconds), false, {});

    // Set explicitly for every group, so both variants have the same notes imported and differ
    // only in whether they play.
    for (int g = 0; g < dc->pitchModel.GetNumGroups(); ++g)
        dc->pitchModel.SetPlayMidi (g, notesOn);

    auto* instance = host.createInstance (kPlaybackRendererRole);
    // The regions are assigned before prepare, so the renderer already has all 16 when it is
    // prepared.
    host.assignPlaybackRegions (instance->getPlaybackRenderer(), regions);
    host.prepare (*instance, rate, blockSize, 2);
    auto& renderer = *instance->getPlaybackRenderer<CorvelAraPlaybackRenderer>();

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying (true);
    // The playhead wraps one second before the regions end, so no block reaches past them. With
    // 512 samples, 912000 / 512 gives 1781 whole blocks, and the last ends at about 19 s.
    const auto loopBlocks = (int64_t) ((seconds - 1.0) * rate / blockSize);
    int64_t block = 0;
    std::size_t allocations = 0;
    bool allFound = true;

    for (auto _ : state)
    {
        position.setTimeInSamples ((block % loopBlocks) * blockSize);
        position.setTimeInSeconds ((double) ((block % loopBlocks) * blockSize) / rate);
        {
            // The scope takes in the renderer's call alone, and the count is read before the
            // counter goes away. Setting the position stays outside it.
            testsupport::ScopedAllocationCounter counter;
            // The call stands left of the &&, so the block is still rendered after an earlier one
            // has reported missing samples. With the operands swapped, one miss would skip all
            // later rendering and falsify the times.
            allFound = renderer.processBlock (buffer, juce::AudioProcessor::Realtime::yes, position) && allFound;
            allocations += counter.count();
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        ++block;
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    // A total over all iterations, not a figure per block.
    state.counters["allocations"] = (double) allocations;
    state.counters["allSamplesFound"] = allFound ? 1.0 : 0.0;
    // Processing time as a share of the audio's duration, in percent (shown with a unit of seconds).
    state.counters["loadPercent"] = benchmark::Counter ((double) state.iterations() * blockSize / rate * 0.01,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Second argument: the tracks' notes play (1) or only the regions' audio (0).
BENCHMARK (BM_AraPlaybackRendererProcessBlock)->Args ({ 64, 1 })->Args ({ 512, 1 })->Args ({ 64, 0 })->Args ({ 512, 0 })
    ->Unit (benchmark::kMicrosecond);

// Each round stages one minute of stereo audio from an invalidated cache and waits until the slot
// is done, so an iteration spans the request, the reads and the staging.
static void BM_AraPlaybackPreparationThroughput (benchmark::State& state)
{
    using namespace corvel::ara;
    const int channels = 2;
    const juce::int64 length = (juce::int64) (60.0 * rate);
    auto pool = std::make_shared<PlaybackPreparationPool>();
    PlaybackCache cache;
    // Declared after the cache it refers to, so it is destroyed before it.
    PlaybackPreparationSlot slot (pool, cache);
    float value = 0.0f;

    for (auto _ : state)
    {
        cache.invalidate();
        value += 1.0f; // new content every round, so every page is replaced
        PlaybackPreparationRequest request;
        request.sampleRate = rate;
        request.channels = channels;
        request.length = length;
        request.sampleRanges = { { 0, length } };
        // Read after invalidate(), so the request carries the generation now current and not the
        // one just dropped.
        request.cacheGeneration = cache.getGeneration();
        // Stands in for the host's reader: it ignores the position and fills the page with one
        // constant, which keeps the cost of reading down to a memory fill. The value is captured
        // by copy, so the callback doesn't depend on the loop's variable.
        request.hostRead = [v = value] (juce::AudioBuffer<float>& page, juce::int64, int n)
        {
            for (int ch = 0; ch < page.getNumChannels(); ++ch)
                juce::FloatVectorOperations::fill (page.getWritePointer (ch), v, n);
            return true;
        };
        pool->submitRequest (slot, std::move (request));
        pool->startPreparation (slot);

        while (slot.isInFlight())
            std::this_thread::yield();
    }

    pool->cancelPreparation (slot);
    // 60 s at 48 kHz in two float channels are 2,880,000 * 2 * 4 = 23,040,000 bytes a round.
    state.SetBytesProcessed (state.iterations() * length * channels * (int64_t) sizeof (float));
}
// Wall-clock time is used because the pool works while this thread only yields; this thread's CPU
// time would not measure the staging.
BENCHMARK (BM_AraPlaybackPreparationThroughput)->Unit (benchmark::kMillisecond)->UseRealTime();
