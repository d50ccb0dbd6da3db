#include "Analysis/AudioToMidiTask_NonAra.h"
#include "Analysis/AnalysisInput.h"
#include "Analysis/AnalysisTaskRunner.h"

#include "Analysis/OnnxRuntime.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace
{
std::mutex slotMutex;
// Each owner's claim is numbered: a run left running after its owner closed must not free the slot of a later
// owner at the same address when it ends.
// Keyed by owner and lane (a take's, or any other).
std::map<std::pair<const void*, bool>, std::uint64_t> busyOwners;
std::uint64_t lastClaim = 0;

std::uint64_t claimSlot (const void* owner, bool take)
{
    std::lock_guard<std::mutex> lock (slotMutex);
    if (busyOwners.count ({ owner, take }) != 0)
        return 0;
    busyOwners[{ owner, take }] = ++lastClaim;
    return lastClaim;
}

void releaseClaim (const void* owner, bool take, std::uint64_t claim)
{
    std::lock_guard<std::mutex> lock (slotMutex);
    if (auto found = busyOwners.find ({ owner, take }); found != busyOwners.end() && found->second == claim)
        busyOwners.erase (found);
}

std::atomic<bool> nonAraVersionWritten { false };
} // namespace

void logOnnxRuntimeVersionOnce (std::atomic<bool>& written)
{
    // Never loads the runtime (tasks are made on the host's threads): a task made before it is loaded leaves the
    // line to a later one.
    const auto version = getOrtVersionString();
    if (version.empty() || written.exchange (true))
        return;
    juce::Logger::writeToLog ("ONNX Runtime version: " + juce::String (version));
}

bool claimAudioToMidiSlot (const void* owner)
{
    if (owner == nullptr)
        return true;
    std::lock_guard<std::mutex> lock (slotMutex);
    if (busyOwners.count ({ owner, false }) != 0 || busyOwners.count ({ owner, true }) != 0)
        return false;
    busyOwners[{ owner, false }] = ++lastClaim;
    busyOwners[{ owner, true }] = ++lastClaim;
    return true;
}

void releaseAudioToMidiSlot (const void* owner)
{
    if (owner == nullptr)
        return;
    std::lock_guard<std::mutex> lock (slotMutex);
    busyOwners.erase ({ owner, false });
    busyOwners.erase ({ owner, true });
}

AudioToMidiTask_NonAra::AudioToMidiTask_NonAra (juce::String key, std::vector<juce::String> clips, bool whole,
                                                std::string name, const ModelSettings* modelSettings, bool tuning,
                                                NonAraGlobalState* ownerState)
    : owner (ownerState),
      trackKey (std::move (key)),
      wholeTrack (whole),
      clipFiles (std::move (clips)),
      algorithm (createAudioToMidiAlgorithm (name)),
      algorithmName (std::move (name)),
      settings (modelSettings != nullptr ? std::optional<ModelSettings> (*modelSettings) : std::nullopt),
      correctTuning (tuning)
{
    logOnnxRuntimeVersionOnce (nonAraVersionWritten);
}

AudioToMidiTask_NonAra::~AudioToMidiTask_NonAra()
{
    // Destroying a running task must not wait for a whole analysis.
    markCancelled();
    AnalysisTaskRunner::letThreadEnd (std::move (future));
}

bool AudioToMidiTask_NonAra::containsClipFile (const juce::String& fileName) const
{
    for (const auto& path : clipFiles)
        if (path.fromLastOccurrenceOf ("/", false, false) == fileName)
            return true;
    return false;
}

bool startAudioToMidiWorker (std::future<void>& future, const void* owner, std::function<void()> run, bool take)
{
    if (future.valid())
        return false;
    const auto claim = owner != nullptr ? claimSlot (owner, take) : 0;
    if (owner != nullptr && claim == 0)
        return false;

    // Whatever happens, the slot is freed: a held slot blocks every later analysis.
    auto runThenRelease = [owner, take, claim, run = std::move (run)]
    {
        struct Release
        {
            const void* owner;
            bool take;
            std::uint64_t claim;
            ~Release() { releaseClaim (owner, take, claim); }
        } release { owner, take, claim };
        run();
    };

    if (AnalysisTaskRunner::startWorker (future, std::move (runThenRelease), "Audio to MIDI"))
        return true;

    releaseClaim (owner, take, claim);
    return false;
}

bool AudioToMidiTask_NonAra::startAnalysis()
{
    return startAudioToMidiWorker (future, owner, [this] { runAnalysis(); }, take);
}

void AudioToMidiTask_NonAra::runAnalysis()
{
    FinishedStageOnExit finished (analysisStage);
    // The notes come before the spectrograms: none starts its pass while this one prepares.
    const NotesComingOnWorker coming (*this);
    analysisStage.enter (AnalysisStage::openFiles);
    if (readers.empty() && ! openCaptureClipReaders (formatManager.get(), clipFiles, readers, [this] { return cancelled.load(); }))
        return;
    // Opening may take long: a task stopped meanwhile starts no network load.
    if (cancelled)
        return;

    analysisStage.enter (AnalysisStage::networkLoad);
    if (! algorithm->loadModel (algorithmName))
    {
        results.assign (readers.size(), nullptr);
        return;
    }

    for (size_t i = 0; i < readers.size() && ! cancelled; ++i)
    {
        currentClip = static_cast<int> (i);
        auto* reader = readers[i].get();
        std::shared_ptr<AAudioToPitch::OutputResults> result;
        if (reader != nullptr)
            result = algorithm->process (*this, 0, reader->lengthInSamples, reader->sampleRate,
                                         static_cast<int> (reader->numChannels), settings ? &*settings : nullptr,
                                         correctTuning);
        if (cancelled)
            return;
        results.push_back (std::move (result));
    }
}

void AudioToMidiTask_NonAra::markCancelled()
{
    cancelled = true;
    if (! cancelRequested.exchange (true))
        algorithm->requestCancel();
}

void AudioToMidiTask_NonAra::cancelAnalysis()
{
    markCancelled();
    AnalysisTaskRunner::waitUntilEnded (future);
    results.clear();
}

bool AudioToMidiTask_NonAra::readAudio (juce::int64 startSample, juce::int64 numSamples, float* const* channelBuffers)
{
    const int index = currentClip;
    if (index < 0 || static_cast<size_t> (index) >= readers.size() || readers[static_cast<size_t> (index)] == nullptr)
        return false;
    auto& reader = *readers[static_cast<size_t> (index)];
    if (numSamples <= 0 || numSamples > std::numeric_limits<int>::max())
        return numSamples == 0;
    return reader.read (channelBuffers, static_cast<int> (reader.numChannels), startSample, static_cast<int> (numSamples));
}
