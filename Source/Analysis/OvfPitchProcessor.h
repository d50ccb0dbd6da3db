#pragma once

#include "Analysis/AnalysisResults.h"
#include "Analysis/OnnxPitchSession.h"
#include "Analysis/OvfProcessingAlgorithm.h"

/** Describes the embedded transcription networks (rate, hop, pitches from A0, latency of the analysis).
    Stateless. */
class OVF_PitchProcessor final : public AAudioToPitch
{
public:
    int getLatencySamples() const override { return OvfProcessingAlgorithm::leadInSamples; }
    double getSampleRate() const override { return OvfProcessingAlgorithm::networkRate; }
    int getActivationCount (int frames) const override { return frames * getNumPitches(); }
    int getNumPitches() const override { return OnnxPitchSession::numPitches; }
    int getHopSize() const override { return OnnxPitchSession::hopSize; }
    double getMinFrequency() const override { return 27.5; }
    double getBinFrequency (int binsPerSemitone, int bin) const override;
    double getFrameDuration() const override { return OnnxPitchSession::hopSize / OvfProcessingAlgorithm::networkRate; }
    bool reservedQuery() const override { return false; }
    std::shared_ptr<APitchActivationsToNotes> createDecoder() const override;

    /** A self-contained analysis of mono samples (resampled to 16 kHz when `inputSampleRate` differs):
        runs the network chosen by `modelName`, decodes, sets the threshold to 0.1 and moves the notes by
        the analysis latency as the import does. False when the network could not be run. */
    bool process (const float* samples, int numSamples, double inputSampleRate, const std::wstring& modelName,
                  OutputResults& results) override;
};
