#pragma once

#include "Analysis/SpectrogramGaborator.h"

#include <atomic>
#include <memory>

class CorvelAnalysisCallbacks;

namespace spectrogram
{
/** Fixed settings of every spectrogram task. */
constexpr int bandsPerOctave = 108;
constexpr int hopSize = 512;
constexpr int analysisRate = 48000;
/** Owners start at most this many spectrogram tasks at once per document or instance. */
constexpr int maxRunningTasks = 5;

/** What one layer is made from. */
struct LayerInput
{
    juce::int64 numSamples = 0;
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::String name; // the whole layer name
    uint32_t colour = 0;
    double referenceHz = 440.0;
    double deviationSemitones = 0.0;
};

/** Reads the source through the task's callbacks as mono, normalises its peak, converts it to 48 kHz
    and analyses it into a new layer. Returns an empty pointer when cancelled, when the source is too long for
    one analysis or when the analysis failed (logged). Never throws. Worker thread. */
std::shared_ptr<SpectrogramGaborator> analyseLayer (CorvelAnalysisCallbacks& task, const std::atomic<bool>& cancelled,
                                                    const LayerInput& input);
} // namespace spectrogram
