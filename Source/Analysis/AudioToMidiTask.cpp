/*
 * Transcribes the audio behind the regions of an ARA sequence on a worker, while other threads may
 * withdraw a source or stop the run. The constructor fixes the ranges, startAnalysis launches the
 * worker, and runAnalysis hands each range to the algorithm with the task itself as its callbacks.
 * One mutex guards the current source, the one being read, the blocked set and the task's own
 * readers; one condition variable wakes both a reader waiting for its source and a blocker waiting
 * for a read to end. Results are written without that lock, so they are read or cleared only once
 * the worker has ended.
 */
#include "Analysis/AudioToMidiTask.h"

#include "Analysis/AnalysisTaskLists.h"
#include "Analysis/AnalysisTaskRunner.h"
#include "Analysis/AudioToMidiTask_NonAra.h"

#include <chrono>
#include <limits>

namespace
{
std::atomic<bool> araVersionWritten { false };

// Readers re-check their source this often even without a wake-up (sample access may come back unannounced).
constexpr auto readerRecheck = std::chrono::milliseconds (50);

araglue::ARAHostAudioAccessController* hostAudioOf (const araglue::ARAAudioSource& source)
{
    auto* controller = source.getDocumentController();
    return controller != nullptr ? controller->getHostAudioAccessController() : nullptr;
}

// Accepts null because the notify methods pass currentSource, which is null whenever no range is
// being processed.
bool hostTakesModelUpdates (const araglue::ARAAudioSource* source)
{
    auto* controller = source != nullptr ? source->getDocumentController() : nullptr;
    return controller != nullptr && controller->getHostModelUpdateController() != nullptr;
}
} // namespace

// The algorithm is created from `name` before `name` is moved into algorithmName. Members
// initialise in declaration order, so algorithm must stay declared ahead of algorithmName in the
// class.
AudioToMidiTask::AudioToMidiTask (araglue::ARARegionSequence& sequence, araglue::ARAPlaybackRegion* region,
                                  std::string name, const ModelSettings* modelSettings, bool tuning, ReaderLookup lookup)
    : regionSequence (sequence),
      playbackRegion (region),
      algorithm (createAudioToMidiAlgorithm (name)),
      algorithmName (std::move (name)),
      settings (modelSettings != nullptr ? std::optional<ModelSettings> (*modelSettings) : std::nullopt),
      correctTuning (tuning),
      readerLookup (std::move (lookup)),
      documentKey (sequence.getDocument())
{
    logOnnxRuntimeVersionOnce (araVersionWritten);
    collectSourceRanges();
}

AudioToMidiTask::~AudioToMidiTask()
{
    cancelAnalysis();
    AnalysisTaskRunner::letThreadEnd (std::move (future));
}

void AudioToMidiTask::collectSourceRanges()
{
    ranges.clear();
    // A region without a modification or source adds no range, so results line up with ranges and
    // not with regions. Two regions on one source give two ranges.
    auto addRegion = [this] (araglue::ARAPlaybackRegion* region)
    {
        auto* modification = region != nullptr ? region->getAudioModification() : nullptr;
        auto* source = modification != nullptr ? modification->getAudioSource() : nullptr;
        if (source != nullptr)
            ranges.push_back ({ source, 0, std::max<juce::int64> (source->getSampleCount(), 0), source->getSampleRate(),
                                source->getChannelCount() });
    };

    if (playbackRegion != nullptr)
        addRegion (playbackRegion);
    else
        for (auto* region : regionSequence.getPlaybackRegions())
            addRegion (region);

    // A source of no known rate lasts too long for a take.
    double seconds = 0.0;
    // Two sources of 441000 samples at 44100 Hz add up to 20 seconds. One unknown rate makes the
    // sum infinite, which no finite limit admits.
    for (const auto& range : ranges)
        seconds += range.sampleRate > 0.0 ? (double) (range.end - range.first) / range.sampleRate
                                          : std::numeric_limits<double>::infinity();
    take = seconds <= analysistasks::takeSeconds;
}

bool AudioToMidiTask::startAnalysis()
{
    // The worker captures `this`, so the task must stay alive until the run ends; the destructor
    // waits for that.
    return startAudioToMidiWorker (future, documentKey, [this] { runAnalysis(); }, take);
}

void AudioToMidiTask::runAnalysis()
{
    // Declared first and so destroyed last: the readers are closed before the stage guard runs.
    FinishedStageOnExit finished (analysisStage);
    // No reader of the host's outlives the run, also one that throws: the ended task goes on another thread.
    struct ReadersClosedOnExit
    {
        AudioToMidiTask& task;
        ~ReadersClosedOnExit()
        {
            std::lock_guard<std::mutex> lock (task.mutex);
            task.currentSource = nullptr;
            task.destroyOwnReaders();
        }
    } readersClosed { *this };
    // The notes come before the spectrograms: none starts its pass while this one prepares.
    const NotesComingOnWorker coming (*this);
    analysisStage.enter (AnalysisStage::networkLoad);
    if (! algorithm->loadModel (algorithmName))
    {
        // One null per range keeps the indices matching: three ranges give three null results.
        results.assign (ranges.size(), nullptr);
        return;
    }

    for (const auto& range : ranges)
    {
        if (cancelled)
            break;
        {
            std::lock_guard<std::mutex> lock (mutex);
            currentSource = range.source;
        }
        auto result = algorithm->process (*this, range.first, range.end - range.first, range.sampleRate, range.channelCount,
                                          settings ? &*settings : nullptr, correctTuning);
        {
            std::lock_guard<std::mutex> lock (mutex);
            currentSource = nullptr;
            // Closes the readers opened for this range, including one that a timed-out blockSource
            // had to leave open. Readers from the lookup belong to the owner and are not touched.
            destroyOwnReaders();
        }
        // A result that finished after a cancel is dropped, so results can be shorter than ranges.
        if (cancelled)
            break;
        results.push_back (std::move (result));
    }
}

void AudioToMidiTask::markCancelled()
{
    {
        // readAudio tests the flag under this mutex before it waits, so setting it here cannot
        // slip between the test and the wait and lose the wake-up.
        std::lock_guard<std::mutex> lock (mutex);
        cancelled = true;
    }
    condition.notify_all();
    requestAlgorithmCancel();
}

void AudioToMidiTask::requestAlgorithmCancel()
{
    // Once, whoever set the cancel flag first: a running network run only stops on this request.
    if (! cancelRequested.exchange (true))
        algorithm->requestCancel();
}

void AudioToMidiTask::cancelAnalysis()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        cancelled = true;
    }
    condition.notify_all();
    requestAlgorithmCancel();
    // The mutex must be free during this wait: the worker locks it to finish a read and to close
    // its readers.
    AnalysisTaskRunner::waitUntilEnded (future);

    std::lock_guard<std::mutex> lock (mutex);
    currentSource = nullptr;
    readingSource = nullptr;
    blockedSources.clear();
    destroyOwnReaders();
    results.clear();
}

void AudioToMidiTask::blockSource (AudioSource* source)
{
    std::unique_lock<std::mutex> lock (mutex);
    // Blocking comes before waiting, so no new read of the source can start once the running one
    // ends. Only then is the reader unused and free to be destroyed.
    blockedSources.insert (source);
    condition.wait (lock, [&] { return readingSource != source; });
    destroyOwnReader (source);
}

bool AudioToMidiTask::blockSource (AudioSource* source, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock (mutex);
    blockedSources.insert (source);

    if (! condition.wait_for (lock, limit, [&] { return readingSource != source; }))
        return false;

    destroyOwnReader (source);
    return true;
}

void AudioToMidiTask::unblockSource (AudioSource* source)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        blockedSources.erase (source);
    }
    condition.notify_all();
}

// Compares addresses without following them, so it needs no lock and can be asked about a source
// that is already gone.
bool AudioToMidiTask::usesSource (const AudioSource* source) const
{
    for (const auto& range : ranges)
        if (range.source == source)
            return true;
    return false;
}

std::optional<araglue::HostRef> AudioToMidiTask::readerFor (AudioSource& source)
{
    // A given lookup decides alone: when it finds no reader, none is created here and readAudio
    // keeps retrying.
    if (readerLookup)
        return readerLookup (source);

    if (auto found = ownReaders.find (&source); found != ownReaders.end())
        return found->second;
    auto* host = hostAudioOf (source);
    if (host == nullptr)
        return std::nullopt;
    // False asks for 32-bit samples, matching the float buffers readAudio passes on.
    const auto reader = host->createAudioReaderForSource (source.getHostRef(), false);
    // A failed creation is not stored, so the next attempt asks the host again.
    if (reader == 0)
        return std::nullopt;
    ownReaders[&source] = reader;
    return reader;
}

void AudioToMidiTask::destroyOwnReader (AudioSource* source)
{
    auto found = ownReaders.find (source);
    if (found == ownReaders.end())
        return;
    if (auto* host = hostAudioOf (*source))
        host->destroyAudioReader (found->second);
    ownReaders.erase (found);
}

void AudioToMidiTask::destroyOwnReaders()
{
    // Each call erases its entry, so the loop takes the first one afresh; a range-based loop would
    // be left with an invalid iterator.
    while (! ownReaders.empty())
        destroyOwnReader (ownReaders.begin()->first);
}

// Waits until the current source is unblocked, readable and has a reader, then reads with the
// mutex released. Returns false after a cancel or when the host's read fails.
bool AudioToMidiTask::readAudio (juce::int64 startSample, juce::int64 numSamples, float* const* channelBuffers)
{
    std::unique_lock<std::mutex> lock (mutex);
    std::optional<araglue::HostRef> reader;
    while (! cancelled)
    {
        if (currentSource != nullptr && blockedSources.count (currentSource) == 0 && currentSource->isSampleAccessEnabled())
            if ((reader = readerFor (*currentSource)))
                break;
        condition.wait_for (lock, readerRecheck);
    }
    if (cancelled)
        return false;

    AudioSource* source = currentSource;
    auto* host = hostAudioOf (*source);
    // Set before the mutex is released: from here blockSource sees the read and waits for it, so
    // the reader survives the host call.
    readingSource = source;
    lock.unlock();

    bool ok = false;
    if (host != nullptr)
        ok = host->readAudioSamples (*reader, startSample, numSamples, reinterpret_cast<void* const*> (channelBuffers));

    // Clearing readingSource and notifying is what releases a blockSource without a limit; it has
    // no timeout to fall back on.
    lock.lock();
    readingSource = nullptr;
    lock.unlock();
    condition.notify_all();
    return ok;
}

void AudioToMidiTask::notifyAnalysisStarted()
{
    // Held across the host call too, so markCancelled cannot return while a report is still using
    // the source.
    std::lock_guard<std::mutex> lock (mutex);
    if (! cancelled && hostTakesModelUpdates (currentSource))
        currentSource->notifyAnalysisProgressStarted();
}

void AudioToMidiTask::notifyAnalysisProgress (float progress)
{
    std::lock_guard<std::mutex> lock (mutex);
    if (! cancelled && hostTakesModelUpdates (currentSource))
        currentSource->notifyAnalysisProgressUpdated (progress);
}

void AudioToMidiTask::notifyAnalysisCompleted()
{
    // The cancel flag is set under the mutex: a cancelled task's source may already be gone.
    std::lock_guard<std::mutex> lock (mutex);
    if (! cancelled && hostTakesModelUpdates (currentSource))
        currentSource->notifyAnalysisProgressCompleted();
}
