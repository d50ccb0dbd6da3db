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
    const double expected = converts ? std::round ((double) input.numSamples * analysisRate / input.sampleRate)
                                     : (double) input.numSamples;
    if (! (expected <= (double) std::numeric_limits<int>::max()))
        throw std::length_error ("the audio is too long for one spectrogram");

    const std::function<bool()> stop = [&cancelled] { return cancelled.load(); };
    // Held for the whole pass: the signal at the file's rate and, when it is converted, at the analysis rate.
    const double passBytes = ((double) std::max<juce::int64> (input.numSamples, 0) + (converts ? expected : 0.0)) * sizeof (float);
    const signalbuffers::Room room (static_cast<std::size_t> (std::min (passBytes, 0x1p60)), stop,
                                    [&task] { task.analysisStage.enter (AnalysisStage::waitingForRoom); },
                                    signalbuffers::PassKind::spectrogram);
    if (! room.isHeld())
        return {};
    signalbuffers::Lease<float> signalLease (static_cast<std::size_t> (std::max<juce::int64> (input.numSamples, 0)));
    auto& signal = *signalLease;
    task.analysisStage.enter (AnalysisStage::read);
    readMonoAudio (task, 0, input.numSamples, input.numChannels, signal);
    if (cancelled)
        return {};

    // Peak-normalise to 1 / 1.05. A silent signal is left alone: scaling it by an infinite factor would only
    // turn it into NaN.
    float peak = 0.0f;
    forEachSignalPiece (signal.size(), stop, [&signal, &peak] (size_t first, size_t end)
    {
        for (size_t i = first; i < end; ++i)
            peak = std::max (peak, std::abs (signal[i]));
    });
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

    if (input.sampleRate != (double) analysisRate && input.sampleRate > 0.0 && ! signal.empty() && ! cancelled)
    {
        task.analysisStage.enter (AnalysisStage::resample);
        signalbuffers::Lease<float> convertedLease (static_cast<std::size_t> (expected));
        auto& converted = *convertedLease;
        resampleAudio (input.sampleRate, analysisRate, signal, converted, 0, stop);
        signal.swap (converted);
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
