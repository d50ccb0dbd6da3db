/*
 * Works through a list of regions on a worker thread, making one layer after another from samples
 * the host supplies. openHostReaders and startAnalysis prepare everything the worker needs;
 * runAnalysis then picks the current source and reader, and the analysis fetches its samples
 * through readAudio. regions, hostReaders, layers and results are matched by index. The mutex
 * guards the current pair, the blocked sources and readingSource, and the condition variable links
 * a waiting read with blockSource, unblockSource and cancellation.
 */
#include "Analysis/SpectrogramTask.h"
#include "Analysis/AnalysisInput.h"
#include "Analysis/AnalysisTaskRunner.h"
#include "Platform/Text/UntrustedText.h"

#include <algorithm>
#include <cstring>

namespace
{
// A read that waits also re-checks its source this often, in case access came back unannounced.
constexpr auto accessPollInterval = std::chrono::milliseconds (100);

// Null at any link of the chain gives null, so callers test only the result.
araglue::ARAAudioSource* audioSourceOf (const araglue::ARAPlaybackRegion* r)
{
    auto* modification = r != nullptr ? r->getAudioModification() : nullptr;
    return modification != nullptr ? modification->getAudioSource() : nullptr;
}
} // namespace

SpectrogramTask::HostAudioReader::~HostAudioReader()
{
    if (host != nullptr && reader != 0)
        host->destroyAudioReader (reader);
}

SpectrogramTask::SpectrogramTask (araglue::ARARegionSequence* sequence, araglue::ARAPlaybackRegion* r,
                                  const juce::String& layerName, uint32_t argb)
    : regionSequence (sequence), region (r), name (layerName), colour (argb)
{
    // A given region wins over the sequence; with neither, the list stays empty and the task has
    // nothing to do.
    if (region != nullptr)
        regions.push_back (region);
    else if (regionSequence != nullptr)
        regions = regionSequence->getPlaybackRegions();
}

SpectrogramTask::~SpectrogramTask()
{
    // The worker reads through hostReaders, so it has to end before they are destroyed below.
    if (analysisFuture.valid())
        cancelAnalysis();
    AnalysisTaskRunner::letThreadEnd (std::move (analysisFuture));
    results.clear();
    hostReaders.clear();
}

bool SpectrogramTask::openHostReaders()
{
    // All sources are checked before the first reader is made, so a false return leaves nothing to
    // undo. It also rules out null sources for the loop below.
    for (auto* r : regions)
    {
        auto* source = audioSourceOf (r);
        if (source == nullptr || ! source->isSampleAccessEnabled())
            return false;
    }

    for (auto* r : regions)
    {
        auto* source = audioSourceOf (r);
        auto* dc = source->getDocumentController();
        auto* host = dc != nullptr ? dc->getHostAudioAccessController() : nullptr;
        const auto ref = host != nullptr ? host->createAudioReaderForSource (source->getHostRef(), false) : 0;
        // A refused reader still takes its slot, or later readers would pair with the wrong
        // layers. The false above asks for 32-bit samples, matching the float buffers of
        // readAudio.
        hostReaders.push_back (std::make_unique<HostAudioReader> (host, ref));
    }
    return true;
}

int SpectrogramTask::missingHostReaders() const
{
    int missing = 0;
    for (auto& r : hostReaders)
        if (! HostAudioReader::isOpen (r.get()))
            ++missing;
    return missing;
}

bool SpectrogramTask::startAnalysis()
{
    // Done before the thread exists, so the worker can read layers without the lock.
    describeLayers();
    return AnalysisTaskRunner::startWorker (analysisFuture, [this] { runAnalysis(); }, "Spectrogram");
}

void SpectrogramTask::markCancelled()
{
    {
        // cancelled is atomic, yet it is set under the lock: otherwise it could change between a
        // read's check and its wait, and the wake-up would be missed until the next poll.
        std::lock_guard<std::mutex> lock (mutex);
        cancelled = true;
    }
    condition.notify_all();
}

void SpectrogramTask::cancelAnalysis()
{
    markCancelled();
    AnalysisTaskRunner::waitUntilEnded (analysisFuture);
    // The worker appends to results without the lock, so they may be touched only after it has
    // ended.
    results.clear();
}

// Blocking comes first so that no new read can start, then any read under way is waited for. A
// read of another source does not hold this up. Blocks are not counted: one unblockSource undoes
// several.
void SpectrogramTask::blockSource (araglue::ARAAudioSource* source)
{
    std::unique_lock<std::mutex> lock (mutex);
    blockedSources.insert (source);
    condition.wait (lock, [this, source] { return readingSource != source; });
}

void SpectrogramTask::releaseHostReadersOf (araglue::ARAAudioSource* source)
{
    std::lock_guard<std::mutex> lock (mutex);
    for (size_t i = 0; i < hostReaders.size() && i < layers.size(); ++i)
    {
        if (layers[i].source != source || ! HostAudioReader::isOpen (hostReaders[i].get()))
            continue;
        hostReaders[i]->host->destroyAudioReader (hostReaders[i]->reader);
        // Zero marks the slot as closed: the destructor will not destroy the reader again, and a
        // read waiting on it returns false.
        hostReaders[i]->reader = 0;
    }
}

void SpectrogramTask::unblockSource (araglue::ARAAudioSource* source)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        blockedSources.erase (source);
    }
    condition.notify_all();
}

// False before startAnalysis, as layers is still empty then.
bool SpectrogramTask::readsStartedSource (const araglue::ARAAudioSource* source) const
{
    return std::any_of (layers.begin(), layers.end(), [source] (const Layer& l) { return l.source == source; });
}

// Called by the analysis on the worker thread. Waits until the current source can be read, and
// gives up when the task is cancelled or the reader is closed.
bool SpectrogramTask::readAudio (juce::int64 startSample, juce::int64 numSamples, float* const* channelBuffers)
{
    araglue::ARAAudioSource* source = nullptr;
    HostAudioReader* reader = nullptr;
    {
        std::unique_lock<std::mutex> lock (mutex);
        while (! cancelled)
        {
            // The host gave no reader for this region: it never will, so waiting could only hang the task.
            if (! HostAudioReader::isOpen (currentReader))
                return false;
            if (currentSource != nullptr && blockedSources.count (currentSource) == 0 && currentSource->isSampleAccessEnabled())
                break;
            condition.wait_for (lock, accessPollInterval);
        }
        if (cancelled)
            return false;
        // Claimed under the same lock as the check above, so blockSource either stops this read
        // beforehand or sees it and waits.
        source = readingSource = currentSource;
        reader = currentReader;
    }

    // The lock is not held during the host's read, so other threads can cancel or block meanwhile.
    // The reader stays valid because releaseHostReadersOf may run only after blockSource has
    // waited for this read.
    const bool ok = reader->host->readAudioSamples (reader->reader, startSample, numSamples,
                                                    reinterpret_cast<void* const*> (channelBuffers));
    {
        std::lock_guard<std::mutex> lock (mutex);
        readingSource = nullptr;
    }
    // Wakes a blockSource that is waiting for this read to finish.
    condition.notify_all();
    juce::ignoreUnused (source);
    return ok;
}

// The region's own colour comes first, then its sequence's, then the task's. Host colours are made
// opaque: 1, 0, 0 gives 0xffff0000.
uint32_t SpectrogramTask::colourOf (const araglue::ARAPlaybackRegion& r) const
{
    const araglue::Color* c = r.getColor();
    if (c == nullptr && r.getRegionSequence() != nullptr)
        c = r.getRegionSequence()->getColor();
    if (c == nullptr)
        return colour;
    return juce::Colour::fromFloatRGBA (c->r, c->g, c->b, 1.0f).getARGB();
}

void SpectrogramTask::describeLayers()
{
    layers.clear();
    for (auto* r : regions)
    {
        // A region without a source still gets a layer, with source left null, to keep the indices
        // in step with hostReaders.
        Layer layer;
        layer.source = audioSourceOf (r);
        layer.input.colour = colourOf (*r);
        if (auto* source = layer.source)
        {
            layer.input.numSamples = source->getSampleCount();
            layer.input.numChannels = source->getChannelCount();
            layer.input.sampleRate = source->getSampleRate();
            const char* sourceName = source->getName();
            // A task named "A" and a source named "Vox" give "A|Vox:spec".
            layer.input.name = name + "|" + (sourceName != nullptr ? corvel::text::stringFromUntrustedUtf8 (sourceName, std::strlen (sourceName))
                                                                  : juce::String ("no name")) + ":spec";
        }
        // Audio sources carry no tuning of their own here: analysed at 440 Hz without shift.
        layers.push_back (std::move (layer));
    }
}

void SpectrogramTask::runAnalysis()
{
    FinishedStageOnExit finished (analysisStage);
    for (size_t i = 0; i < hostReaders.size() && i < layers.size() && ! cancelled; ++i)
    {
        const auto& layer = layers[i];
        {
            // Source and reader change together under the lock, so readAudio cannot pair one
            // region's reader with another's source.
            std::lock_guard<std::mutex> lock (mutex);
            currentSource = layer.source;
            currentReader = hostReaders[i].get();
        }
        std::shared_ptr<SpectrogramGaborator> result;
        if (layer.source != nullptr)
            result = spectrogram::analyseLayer (*this, cancelled, layer.input);
        // Null is stored for a region without a source, so results[i] still belongs to regions[i];
        // after a cancel the list may be shorter.
        results.push_back (std::move (result));
    }
    std::lock_guard<std::mutex> lock (mutex);
    // With no current reader, a later readAudio returns false at once instead of waiting.
    currentSource = nullptr;
    currentReader = nullptr;
}
