#pragma once

#include "Analysis/CorvelAnalysisCallbacks.h"
#include "Analysis/OnnxRuntime.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

namespace analysistest
{
/** Audio held in memory, read through the analysis callbacks. */
class MemoryCallbacks : public CorvelAnalysisCallbacks
{
public:
    explicit MemoryCallbacks (std::vector<std::vector<float>> audio) : channels (std::move (audio)) {}

    void notifyAnalysisStarted() override { ++started; }
    void notifyAnalysisProgress (float p) override { progress.push_back (p); }
    void notifyAnalysisCompleted() override { ++completed; }

    bool readAudio (juce::int64 start, juce::int64 num, float* const* buffers) override
    {
        ++reads;
        largestRead = std::max (largestRead, num);
        if (failFromRead >= 0 && reads > failFromRead)
            return false;
        if (onRead)
            onRead();
        for (size_t c = 0; c < channels.size(); ++c)
            for (juce::int64 i = 0; i < num; ++i)
            {
                const auto index = static_cast<size_t> (start + i);
                buffers[c][i] = index < channels[c].size() ? channels[c][index] : 0.0f;
            }
        return true;
    }

    bool isCancelled() override { return cancelled.load(); }

    std::vector<std::vector<float>> channels;
    int started = 0, completed = 0, reads = 0;
    juce::int64 largestRead = 0; ///< the most samples one read asked for
    int failFromRead = -1; ///< reads after this many fail
    std::vector<float> progress;
    std::atomic<bool> cancelled { false };
    std::function<void()> onRead;
};

/** A sine of `hz` at `rate`, amplitude falling linearly from `amplitude` to a tenth of it. */
inline std::vector<float> decayingTone (double hz, double rate, double seconds, float amplitude = 0.5f)
{
    const auto n = static_cast<size_t> (seconds * rate);
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double env = 1.0 - 0.9 * static_cast<double> (i) / static_cast<double> (n);
        x[i] = static_cast<float> (amplitude * env * std::sin (2.0 * M_PI * hz * static_cast<double> (i) / rate));
    }
    return x;
}

inline double midiToHz (double midi) { return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0); }

/** Loads the runtime from the build tree; true when it is available. */
inline bool loadBuildRuntime() { return initOnnxRuntime (CORVEL_ORT_BUILD_COPY); }

/** The contract network (made by Tools/contract-network): finds the keys of pure sine tones, deterministically,
    whatever networks the plug-in embeds. Empty when the fixture file is missing. */
inline const juce::MemoryBlock& contractNetworkBytes()
{
    static const juce::MemoryBlock bytes = []
    {
        juce::MemoryBlock block;
        juce::File (CORVEL_SOURCE_DIR).getChildFile ("Tests/Fixtures/Networks/contract_network.onnx").loadFileAsData (block);
        return block;
    }();
    return bytes;
}

/** While alive, every analysis in this process runs the contract network instead of the embedded networks. */
class ScopedContractNetwork
{
public:
    ScopedContractNetwork() : networkOverride ({ contractNetworkBytes().getData(), contractNetworkBytes().getSize() }) {}

    /** False when the fixture could not be read (the analysis would fail to load then). */
    static bool isAvailable() { return contractNetworkBytes().getSize() > 0; }

private:
    ScopedPitchNetworkOverride networkOverride;
};
} // namespace analysistest
