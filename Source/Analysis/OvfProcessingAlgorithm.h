#pragma once

#include "Analysis/AnalysisResults.h"
#include "Analysis/AnalysisStage.h"
#include "Analysis/CorvelAnalysisCallbacks.h"
#include "Analysis/OnnxPitchSession.h"
#include "Analysis/OvfDecoder.h"
#include "Model/ModelSettings.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/** An analysis that turns one range of audio into results; made per task, used on its worker thread. */
class CorvelProcessingAlgorithm
{
public:
    virtual ~CorvelProcessingAlgorithm() = default;
    virtual const std::string& getName() const = 0;
    virtual const std::string& getIdentifier() const = 0;
    virtual bool loadModel (std::string modelName) = 0;
    /** Any thread: makes a running `process` return soon. */
    virtual void requestCancel() = 0;
    /** Never null, never throws. */
    virtual std::shared_ptr<AAudioToPitch::OutputResults> process (CorvelAnalysisCallbacks& callbacks, juce::int64 startSample,
                                                                   juce::int64 numSamples, double sampleRate, int numChannels,
                                                                   const ModelSettings* options, bool correctTuning) noexcept = 0;
};

/** Seconds spent in each stage of the last `process` (for tools and benchmarks). */
struct AnalysisStageTimes
{
    double read = 0, resample = 0, gate = 0, tuning = 0, pitchShift = 0, network = 0, decode = 0;

    double total() const { return read + resample + gate + tuning + pitchShift + network + decode; }
};

/** The audio-to-MIDI analysis with the embedded transcription networks. */
class OvfProcessingAlgorithm final : public CorvelProcessingAlgorithm
{
public:
    /** Sample rate the networks run at, and the silence in front of every analysed signal. */
    static constexpr double networkRate = 16000.0;
    static constexpr int leadInSamples = 768;

    OvfProcessingAlgorithm();
    /** With a session of the caller's own (tests). */
    explicit OvfProcessingAlgorithm (std::unique_ptr<OnnxPitchSession> session);
    ~OvfProcessingAlgorithm() override;

    const std::string& getName() const override;
    const std::string& getIdentifier() const override;
    bool loadModel (std::string modelName) override;
    void requestCancel() override;
    std::shared_ptr<AAudioToPitch::OutputResults> process (CorvelAnalysisCallbacks& callbacks, juce::int64 startSample,
                                                           juce::int64 numSamples, double sampleRate, int numChannels,
                                                           const ModelSettings* options, bool correctTuning) noexcept override;

    OnnxPitchSession& getSession() noexcept { return *session; }

    /** Where `process` adds its stage times; null for none. */
    void setStageTimes (AnalysisStageTimes* times) noexcept { stageTimes = times; }

private:
    std::unique_ptr<OnnxPitchSession> session;
    AnalysisStageTimes* stageTimes = nullptr;
};

/** A new audio-to-MIDI algorithm; names other than "general", "guitar dist" and "grand piano" are logged and
    analysed with the general network. */
std::unique_ptr<CorvelProcessingAlgorithm> createAudioToMidiAlgorithm (const std::string& name);

/** True when `numSamples` at `sampleRate` make a 16 kHz signal (lead-in included) that one analysis can hold:
    its length must fit an int. */
bool fitsOneAnalysis (juce::int64 numSamples, double sampleRate) noexcept;

/** The room a transcription of `convertedSamples` (at the network's rate, lead-in included) takes in the bound for long
    passes: its signal, the tuning pass's copy of it or the network's outputs after it, and, for a pass long enough to
    wait for room, the runtime's working memory for a chunk (a take's pass never waits). */
std::size_t transcriptionPassBytes (double convertedSamples) noexcept;

/** Runs the network over the whole signal and decodes the notes into results.notes, entering the network run
    and decode stages in `stage` when one is given. False (notes untouched) when the run failed. */
bool runAndDecodePitchModel (const float* samples, int numSamples, OnnxPitchSession& session,
                             AAudioToPitch::OutputResults& results, AnalysisStageTimes* times = nullptr,
                             PublishedAnalysisStage* stage = nullptr);

/** Decodes results.activations into results.notes with the analysis decoder. False, with no notes, when
    `shouldStop` asked to stop. */
bool decodeAnalysisNotes (AAudioToPitch::OutputResults& results, const std::function<bool()>& shouldStop = {});

/** Replaces a mono signal (a vector of floats or a signalbuffers::Buffer) by the same signal shifted by `cents` (Rubber Band, offline, same length), in place.
    Returns false when the signal is empty or `shouldStop` asks to stop, the signal then unchanged if the stop came
    while it was studied and partly shifted if later. */
template <typename Signal>
bool pitchShiftCents (Signal& samples, size_t sampleRate, int cents,
                      const std::function<bool()>& shouldStop = {});

/** The correction `process` makes for an estimated reference A: the cents to report (0 for none) and whether
    to shift. Estimates without a pitch (the "no estimate" values) give no correction. */
struct TuningCorrection
{
    float tuningHz = 440.0f;
    int cents = 0;
};
TuningCorrection tuningCorrectionFor (float referenceHz, float semitones);

/** Decoder parameters of the analysis (hop 384 at 16 kHz). */
DecoderParameters makeAnalysisDecoderParameters();
