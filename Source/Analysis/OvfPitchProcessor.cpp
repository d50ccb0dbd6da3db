/*
 * Runs a whole analysis of one buffer in a single call, from copying and resampling through the
 * network to time-shifted notes, and makes decoders set for the same rate and hop. It does not
 * gate, normalise or retune the signal. No state is kept between calls: process creates its own
 * network session and destroys it again.
 */
#include "Analysis/OvfPitchProcessor.h"

#include "Analysis/AnalysisImport.h"
#include "Analysis/AnalysisInput.h"
#include "Analysis/OnnxPitchSession.h"
#include "Analysis/OvfDecoder.h"
#include "Analysis/OvfProcessingAlgorithm.h"
#include "Analysis/SignalBuffers.h"

#include <cmath>

double OVF_PitchProcessor::getBinFrequency (int binsPerSemitone, int bin) const
{
    // With 3 bins per semitone, bin 36 is twelve semitones up: 27.5 * 2 = 55 Hz. binsPerSemitone
    // must be positive, as it is part of the divisor.
    return getMinFrequency() * std::pow (2.0, static_cast<double> (bin) / (12.0 * binsPerSemitone));
}

std::shared_ptr<APitchActivationsToNotes> OVF_PitchProcessor::createDecoder() const
{
    return std::make_shared<OVF_Decoder> (getHopSize(), static_cast<float> (getSampleRate()), makeAnalysisDecoderParameters());
}

bool OVF_PitchProcessor::process (const float* samples, int numSamples, double inputSampleRate,
                                  const std::wstring& modelName, OutputResults& results)
{
    if (samples == nullptr || numSamples <= 0)
        return false;

    try
    {
        signalbuffers::Lease<float> signalLease (static_cast<size_t> (numSamples));
        auto& signal = *signalLease;
        signal.assign (samples, samples + numSamples);
        // A rate of zero or less is taken to be the network's own, so the samples go on
        // unconverted.
        if (inputSampleRate > 0.0 && inputSampleRate != getSampleRate())
        {
            // Given back with the signal read once converted.
            signalbuffers::Lease<float> convertedLease (static_cast<size_t> (numSamples * getSampleRate() / inputSampleRate) + 1);
            auto& converted = *convertedLease;
            if (! resampleAudio (inputSampleRate, getSampleRate(), signal, converted, 0))
                return false;
            signal.swap (converted);
        }
        if (signal.size() < 2048)
            return false;

        bool ok = false;
        {
            // The inner scope destroys the session before the notes are moved.
            OnnxPitchSession session;
            if (! loadEmbeddedPitchModel (modelName, session))
                return false;
            ok = runAndDecodePitchModel (signal.data(), static_cast<int> (signal.size()), session, results);
        }
        if (! ok)
            return false;

        results.threshold = 0.1f;
        if (results.notes != nullptr)
            analysisimport::shiftNotesEarlier (*results.notes, analysisimport::latencySeconds);
        return true;
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog (juce::String ("ERROR ") + e.what());
    }
    return false;
}
