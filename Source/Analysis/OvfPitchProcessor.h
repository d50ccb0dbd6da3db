#pragma once

#include "Analysis/AnalysisResults.h"

/** Describes the embedded transcription networks: 16 kHz, hop 384, 88 pitches from A0, 768 samples of
    latency. Stateless. */
class OVF_PitchProcessor final : public AAudioToPitch
{
public:
    int getLatencySamples() const override { return 768; }
    double getSampleRate() const override { return 16000.0; }
    int getActivationCount (int frames) const override { return frames * getNumPitches(); }
    int getNumPitches() const override { return 88; }
    int getHopSize() const override { return 384; }
    double getMinFrequency() const override { return 27.5; }
    double getBinFrequency (int binsPerSemitone, int bin) const override;
    double getFrameDuration() const override { return 0.024; }
    bool reservedQuery() const override { return false; }
    std::shared_ptr<APitchActivationsToNotes> createDecoder() const override;

    /** A self-contained analysis of mono samples (resampled to 16 kHz when `inputSampleRate` differs):
        runs the network chosen by `modelName`, decodes, sets the threshold to 0.1 and moves the notes by
        the latency. False when the network could not be run. */
    bool process (const float* samples, int numSamples, double inputSampleRate, const std::wstring& modelName,
                  OutputResults& results) override;
};
