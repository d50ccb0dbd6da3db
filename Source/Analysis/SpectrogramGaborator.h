#pragma once

#include "Analysis/AnalysisStage.h"
#include "Analysis/ConstantQAnalyser.h"
#include "Analysis/SpectrogramBase.h"

/** The constant-Q spectrogram layer of one clip: analyses a mono signal and keeps only a one-channel image
    of the picture's opacity (one row per band, one column per hop), drawn in the layer colour, and the MIDI
    note of every row. Made and analysed on a worker thread, then only read. */
class SpectrogramGaborator : public SpectrogramBase
{
public:
    /** First band and end band of the note editor's 792-row pitch range at 108 bands per octave. */
    static constexpr int pitchRangeFirstBand = 268;
    static constexpr int pitchRangeEndBand = 1060;

    SpectrogramGaborator (const juce::String& layerName, uint32_t argb);
    /** Shares the image; the copy has no analysis data, no parameters and a source range of 0, 0. */
    SpectrogramGaborator (const SpectrogramGaborator& other);
    ~SpectrogramGaborator() override;

    void setColour (uint32_t argb) override;

    int getNumRows() const override { return nominalRows; }
    int getBandsPerSemitone() const override { return bandsPerOctave / 12; }
    int timeToColumn (double seconds) const override;
    double getColumnDuration() const override { return (double) hopSize / sampleRate; }

    using StopCheck = ConstantQAnalyser::StopCheck;

    /** The whole analysis of one signal: configure, analyse, render the pitch range. False when shouldStop,
        asked between blocks of the work, asked to stop: the layer then has no image. Enters the constant-Q
        and image stages in `stage` when one is given. The signal is transformed a piece at a time, twice (once
        for the range of the magnitudes, once for the picture): besides the signal it holds only the picture and
        one piece (see heldBytes). */
    bool analyse (const float* signal, int length, double signalRate, int bandsPerOct, int hop,
                  double referenceHz, float tuningSemitones, uint32_t argb, const StopCheck& shouldStop = {},
                  PublishedAnalysisStage* stage = nullptr);

    /** The most bytes `analyse` holds besides the signal itself for a signal of `length` samples at `signalRate`
        with the pitch range's bands: the picture and one piece of the transform. */
    static size_t heldBytes (juce::int64 length, double signalRate, int bandsPerOct, int hop);

    void configure (int bandsPerOct, int hop, double signalRate, double referenceHz, float tuningSemitones);
    void resetParameters();
    /** Takes the signal that renderImage renders; it must stay alive until then. False when stopped. */
    bool analyseSignal (const float* signal, int length, const StopCheck& shouldStop = {});
    /** Renders bands [firstBand, endBand) into the image; endBand -1 means every band. False (no image made)
        when stopped. Forgets the signal. */
    bool renderImage (int firstBand, int endBand, const StopCheck& shouldStop = {});
    /** Turns compressed magnitudes (row-major, columns per row) into the image. False when stopped. */
    bool fillImage (const float* values, int columns, int rows, const StopCheck& shouldStop = {});

    /** The opacity of a compressed magnitude in the range [lowest, lowest + 1 / scale]: the square root of its
        place in the range, none below 2^-16 of it or for a value that is not a number. */
    static juce::uint8 alphaOf (float value, float lowest, float scale) noexcept;

    int getHopSize() const noexcept { return hopSize; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    ConstantQParameters makeParameters() const;

    int numSamples = 0;
    double sampleRate = 44100.0;
    const float* signalData = nullptr; // only from analyseSignal to renderImage
    PublishedAnalysisStage* imageStage = nullptr; // only during analyse
    std::shared_ptr<ConstantQAnalyser> analyser;
    std::unique_ptr<ConstantQParameters> analyserParameters;
    int hopSize = 1024;
    int bandsPerOctave = 12;
    int nominalRows = 96;
    double referenceFrequency = 440.0;
    double tuningShift = 0.0;
    double columnDuration = 0.0;

    JUCE_LEAK_DETECTOR (SpectrogramGaborator)
};
