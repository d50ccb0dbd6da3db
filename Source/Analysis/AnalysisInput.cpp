#include "Analysis/AnalysisInput.h"

#include "Analysis/CorvelAnalysisCallbacks.h"

#include <speex/speex_resampler.h>

#include <cmath>

namespace
{
constexpr juce::int64 readBlockSamples = 8192;
constexpr int resamplerQuality = 4;
// Pieces the converter is fed with, so a stop request is seen within a few milliseconds.
constexpr size_t resamplePieceSamples = 1 << 18;
} // namespace

bool readMonoAudio (CorvelAnalysisCallbacks& callbacks, juce::int64 startSample, juce::int64 numSamples,
                    int numChannels, std::vector<float>& signal)
{
    signal.assign (static_cast<size_t> (std::max<juce::int64> (numSamples, 0)), 0.0f);
    if (numSamples <= 0)
        return true;

    const auto channels = static_cast<size_t> (std::max (numChannels, 1));
    std::vector<std::vector<float>> scratch (channels, std::vector<float> (static_cast<size_t> (readBlockSamples), 0.0f));
    std::vector<float*> pointers (channels);
    for (size_t c = 0; c < channels; ++c)
        pointers[c] = scratch[c].data();

    for (juce::int64 offset = 0; offset < numSamples;)
    {
        const auto blockLength = std::min (readBlockSamples, numSamples - offset);
        if (callbacks.isCancelled() || ! callbacks.readAudio (startSample + offset, blockLength, pointers.data()))
        {
            std::fill (signal.begin() + static_cast<std::ptrdiff_t> (offset), signal.end(), 0.0f);
            return false;
        }

        float* out = signal.data() + offset;
        for (juce::int64 i = 0; i < blockLength; ++i)
        {
            float sum = 0.0f;
            for (size_t c = 0; c < channels; ++c)
                sum += scratch[c][static_cast<size_t> (i)];
            out[i] = sum;
        }
        offset += blockLength;
    }
    return true;
}

bool resampleAudio (double fromRate, double toRate, const std::vector<float>& in, std::vector<float>& out,
                    int leadIn, const std::function<bool()>& shouldStop)
{
    const auto lead = static_cast<size_t> (std::max (leadIn, 0));
    const auto from = static_cast<spx_uint32_t> (fromRate > 0.0 ? fromRate : 0.0);
    const auto to = static_cast<spx_uint32_t> (toRate > 0.0 ? toRate : 0.0);
    if (from == 0 || to == 0 || ! std::isfinite (fromRate) || ! std::isfinite (toRate))
    {
        out.assign (lead, 0.0f);
        return false;
    }

    const auto converted = static_cast<size_t> (std::llround (static_cast<double> (in.size()) * toRate / fromRate));
    out.assign (lead + converted, 0.0f);
    if (in.empty() || converted == 0)
        return true;

    int error = 0;
    SpeexResamplerState* state = speex_resampler_init (1, from, to, resamplerQuality, &error);
    if (state == nullptr)
        return false;

    // Feeding the converter in pieces gives the same output as one call: its state carries over.
    size_t inPos = 0, outPos = lead;
    bool ok = true;
    while (inPos < in.size() && outPos < out.size())
    {
        if (shouldStop && shouldStop())
        {
            ok = false;
            break;
        }
        auto inLength = static_cast<spx_uint32_t> (std::min (resamplePieceSamples, in.size() - inPos));
        auto outLength = static_cast<spx_uint32_t> (out.size() - outPos);
        if (speex_resampler_process_float (state, 0, in.data() + inPos, &inLength, out.data() + outPos, &outLength) != RESAMPLER_ERR_SUCCESS)
        {
            ok = false;
            break;
        }
        if (inLength == 0 && outLength == 0)
            break;
        inPos += inLength;
        outPos += outLength;
    }
    speex_resampler_destroy (state);
    return ok;
}

std::vector<double> makeLogFrequencyAxis (int rowsPerSemitone, double baseHz, int semitones)
{
    const long long n = static_cast<long long> (rowsPerSemitone) * semitones;
    if (rowsPerSemitone <= 0 || semitones <= 0 || n <= 0 || ! (baseHz > 0.0))
        return {};

    std::vector<double> axis (static_cast<size_t> (n));
    const double step = 1.0 / (rowsPerSemitone * 12.0);
    for (size_t i = 0; i < axis.size(); ++i)
        axis[i] = std::pow (2.0, step * static_cast<double> (i)) * baseHz;
    return axis;
}
