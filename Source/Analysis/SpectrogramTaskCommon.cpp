#include "Analysis/SpectrogramTaskCommon.h"

#include "Analysis/AnalysisInput.h"
#include "Analysis/CorvelAnalysisCallbacks.h"
#include "Analysis/SignalBuffers.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace spectrogram
{
namespace
{
std::shared_ptr<SpectrogramGaborator> analyseLayerOrThrow (CorvelAnalysisCallbacks& task, const std::atomic<bool>& cancelled,
                                                           const LayerInput& input)
{
    // The whole signal at 48 kHz must fit one int-sized analysis; refuse before reading anything.
    const bool converts = input.sampleRate != (double) analysisRate && input.sampleRate > 0.0;
    const auto samples = (double) std::max<juce::int64> (input.numSamples, 0);
    const double expected = converts ? std::round (samples * analysisRate / input.sampleRate) : samples;
    if (! (expected <= (double) std::numeric_limits<int>::max()))
        throw std::length_error ("the audio is too long for one spectrogram");

    const std::function<bool()> stop = [&cancelled] { return cancelled.load(); };
    // Held for the whole pass: the signal at the analysis rate; beside it, first the window of the file read and
    // converted at once, then the picture and one piece of its transform.
    const auto length = static_cast<juce::int64> (expected);
    const auto channels = static_cast<double> (std::max (input.numChannels, 1));
    const double readBytes = (std::min (samples, (double) readWindowSamples) + std::min (channels * 8192.0, 0x1p20)) * sizeof (float);
    const double passBytes = expected * sizeof (float)
                             + std::max (readBytes, (double) SpectrogramGaborator::heldBytes (length, analysisRate, bandsPerOctave, hopSize));
    const signalbuffers::Room room (static_cast<std::size_t> (std::min (passBytes, 0x1p60)), stop,
                                    [&task] { task.analysisStage.enter (AnalysisStage::waitingForRoom); },
                                    signalbuffers::PassKind::spectrogram);
    if (! room.isHeld())
        return {};
    signalbuffers::Lease<float> signalLease (static_cast<std::size_t> (expected));
    auto& signal = *signalLease;
    // Read and converted a window at a time: the signal at the file's rate is never held whole.
    const double fromRate = converts ? input.sampleRate : (double) analysisRate;
    float peak = 0.0f;
    readAndResampleMonoAudio (task, 0, input.numSamples, input.numChannels, fromRate, analysisRate, 0, signal, stop,
                              [&task] (bool converting)
                              { task.analysisStage.enter (converting ? AnalysisStage::resample : AnalysisStage::read); },
                              &peak);
    if (cancelled)
        return {};

    // Peak-normalise to 1 / 1.05. A silent signal is left alone: scaling it by an infinite factor would only
    // turn it into NaN.
    if (peak > 0.0f)
    {
        const auto gain = (float) (0.9523809523809523 / peak);
        if (std::isfinite (gain))
            forEachSignalPiece (signal.size(), stop, [&signal, gain] (size_t first, size_t end)
            {
                for (size_t i = first; i < end; ++i)
                    signal[i] *= gain;
            });
    }

    if (cancelled)
        return {};
    task.notifyAnalysisProgress (0.3f);
    task.notifyAnalysisProgress (0.4f);
    if (cancelled)
        return {};

    auto layer = std::make_shared<SpectrogramGaborator> (input.name, input.colour);
    if (! layer->analyse (signal.data(), (int) std::min<size_t> (signal.size(), (size_t) std::numeric_limits<int>::max()),
                          analysisRate, bandsPerOctave, hopSize, input.referenceHz, (float) input.deviationSemitones,
                          input.colour, stop, &task.analysisStage))
        return {};
    task.notifyAnalysisProgress (0.9f);
    return layer;
}
} // namespace

std::shared_ptr<SpectrogramGaborator> analyseLayer (CorvelAnalysisCallbacks& task, const std::atomic<bool>& cancelled,
                                                    const LayerInput& input)
{
    // Nothing thrown (a reader's exception, memory) may end the worker and leave the task short of a layer.
    try
    {
        return analyseLayerOrThrow (task, cancelled, input);
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("Spectrogram of " + input.name + " failed: " + juce::String (e.what()));
    }
    catch (...)
    {
        juce::Logger::writeToLog ("Spectrogram of " + input.name + " failed");
    }
    return {};
}
} // namespace spectrogram
