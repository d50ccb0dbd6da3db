/*
 * Turns a track's clip files into spectrogram layers on a worker thread, one clip after another.
 * startAnalysis launches runAnalysis, which opens the readers, and analyzeClip passes the settings
 * of one clip to spectrogram::analyseLayer. That call receives the task itself and fetches its
 * samples back through readAudio, which finds the reader by currentClip. The worker fills results
 * and clipReaders without a lock, so other code must wait for analysisFuture before touching them.
 */
#include "Analysis/SpectrogramTask_NonAra.h"
#include "Analysis/AnalysisInput.h"
#include "Analysis/AnalysisTaskRunner.h"

#include <cmath>

namespace
{
std::vector<juce::String> toVector (const juce::StringArray& a) { return { a.begin(), a.end() }; }
} // namespace

SpectrogramTask_NonAra::~SpectrogramTask_NonAra()
{
    // Never leave a worker running on a destroyed task.
    if (analysisFuture.valid())
        cancelled = true;
    // The future goes first, because the worker still uses the results and readers released below.
    AnalysisTaskRunner::letThreadEnd (std::move (analysisFuture));
    results.clear();
    clipReaders.clear();
}

bool SpectrogramTask_NonAra::readAudio (juce::int64 startSample, juce::int64 numSamples, float* const* channelBuffers)
{
    if (currentClip < 0 || (size_t) currentClip >= clipReaders.size() || clipReaders[(size_t) currentClip] == nullptr)
        return false;
    auto& reader = *clipReaders[(size_t) currentClip];
    return reader.read (channelBuffers, (int) reader.numChannels, startSample, (int) numSamples);
}

bool SpectrogramTask_NonAra::startAnalysis()
{
    return AnalysisTaskRunner::startWorker (analysisFuture, [this] { runAnalysis(); }, "Spectrogram");
}

void SpectrogramTask_NonAra::cancelAnalysis()
{
    // Set before the wait, or the worker would go through the remaining clips first. The results
    // are emptied last because the worker appends to them until it ends.
    cancelled = true;
    AnalysisTaskRunner::waitUntilEnded (analysisFuture);
    results.clear();
}

juce::String SpectrogramTask_NonAra::clipNameOf (const juce::String& path)
{
    if (juce::File::isAbsolutePath (path))
        return juce::File (path).getFileName();
    return path.fromLastOccurrenceOf ("/", false, false);
}

void SpectrogramTask_NonAra::runAnalysis()
{
    FinishedStageOnExit finished (analysisStage);
    analysisStage.enter (AnalysisStage::openFiles);
    if (clipReaders.empty() && ! openCaptureClipReaders (formatManager.get(), toVector (clipFiles), clipReaders,
                                                               [this] { return cancelled.load(); }))
        return;

    for (size_t i = 0; i < clipReaders.size() && ! cancelled; ++i)
    {
        // Must be set before analyzeClip, since readAudio picks its reader by this index.
        currentClip = (int) i;
        auto* reader = clipReaders[i].get();
        const auto clipName = clipNameOf (i < (size_t) clipFiles.size() ? clipFiles[(int) i] : juce::String());
        std::shared_ptr<SpectrogramGaborator> layer;
        if (reader != nullptr)
            layer = analyzeClip (reader->lengthInSamples, reader->sampleRate, (int) reader->numChannels, clipName);
        // A clip without a reader or with a failed analysis adds an empty pointer, so results[i]
        // stays the layer of clip i.
        results.push_back (std::move (layer));
        if (cancelled)
            break;
    }
}

std::shared_ptr<SpectrogramGaborator> SpectrogramTask_NonAra::analyzeClip (juce::int64 numSamples, double sampleRate,
                                                                           int numChannels, const juce::String& clipName)
{
    spectrogram::LayerInput input;
    input.numSamples = numSamples;
    input.numChannels = numChannels;
    input.sampleRate = sampleRate;
    input.name = layerKeyPrefix + "|" + clipName + ":spec";
    input.colour = colour;
    // Deviations under 5 cents keep LayerInput's defaults of 440 Hz and 0 semitones; 25 cents
    // become 0.25 semitones.
    if (referenceHz > 0.0f && std::abs (deviationCents) >= 5.0f)
    {
        input.referenceHz = referenceHz;
        input.deviationSemitones = deviationCents * 0.01;
    }
    return spectrogram::analyseLayer (*this, cancelled, input);
}
