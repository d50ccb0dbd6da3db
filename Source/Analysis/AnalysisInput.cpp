#include "Analysis/AnalysisInput.h"

#include "Analysis/CorvelAnalysisCallbacks.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numeric>
#include <thread>

namespace
{
constexpr juce::int64 readBlockSamples = 8192;
// Samples across all channels that one read may hold; a file may declare up to 65535 channels.
constexpr juce::int64 readBudgetSamples = juce::int64 { 1 } << 20;
constexpr int resamplerQuality = 4;
} // namespace

bool readMonoAudio (CorvelAnalysisCallbacks& callbacks, juce::int64 startSample, juce::int64 numSamples,
                    int numChannels, std::vector<float>& signal)
{
    signal.assign (static_cast<size_t> (std::max<juce::int64> (numSamples, 0)), 0.0f);
    if (numSamples <= 0)
        return true;

    const auto channels = static_cast<size_t> (std::max (numChannels, 1));
    const auto blockSamples = std::clamp (readBudgetSamples / static_cast<juce::int64> (channels), juce::int64 { 1 }, readBlockSamples);
    const auto block = static_cast<size_t> (blockSamples);
    std::vector<float> scratch (channels * block, 0.0f);
    std::vector<float*> pointers (channels);
    for (size_t c = 0; c < channels; ++c)
        pointers[c] = scratch.data() + c * block;

    for (juce::int64 offset = 0; offset < numSamples;)
    {
        const auto blockLength = std::min (blockSamples, numSamples - offset);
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
                sum += pointers[c][i];
            out[i] = sum;
        }
        offset += blockLength;
    }
    return true;
}

namespace
{
std::atomic<int> analysisThreads { 0 };

// Output samples per parallel segment (about ten seconds at 16 kHz); rounded to the converter's period.
constexpr size_t segmentTarget = 160000;
// Input samples fed before a segment's first output, so its converter history equals a whole-signal run.
constexpr size_t prerollInput = 2048;
} // namespace

void setAnalysisThreads (int threads) { analysisThreads = std::max (threads, 0); }

int getAnalysisThreads()
{
    const int wanted = analysisThreads.load();
    return wanted > 0 ? wanted : std::max (1, static_cast<int> (std::thread::hardware_concurrency()));
}

void runParallel (size_t count, const std::function<void (size_t)>& fn)
{
    const auto threads = std::min (count, static_cast<size_t> (getAnalysisThreads()));
    std::atomic<size_t> next { 0 };
    std::mutex errorMutex;
    std::exception_ptr error;
    auto work = [&]
    {
        // An exception (say, out of memory) must not end a helper thread: it is passed to the caller.
        try
        {
            for (size_t i = next++; i < count; i = next++)
                fn (i);
        }
        catch (...)
        {
            next = count;
            std::lock_guard<std::mutex> lock (errorMutex);
            if (error == nullptr)
                error = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
    {
        try
        {
            helpers.emplace_back (work);
        }
        catch (const std::system_error&)
        {
            break; // fewer threads: the work still gets done
        }
    }
    work();
    for (auto& h : helpers)
        h.join();
    if (error != nullptr)
        std::rethrow_exception (error);
}

bool resampleRational (const float* in, size_t inLength, float* out, size_t outLength, uint32_t num, uint32_t den,
                       bool alignStart, const std::function<bool()>& shouldStop)
{
    if (num == 0 || den == 0)
        return false;
    const auto divisor = std::gcd (num, den);
    num /= divisor;
    den /= divisor;
    if (inLength == 0 || outLength == 0)
        return true;

    const size_t segment = std::max<size_t> (1, segmentTarget / den) * den;
    const size_t preroll = ((prerollInput + num - 1) / num) * den; // outputs, a multiple of den
    const size_t segments = (outLength + segment - 1) / segment;
    std::atomic<bool> failed { false };

    runParallel (segments, [&] (size_t k)
    {
        if (failed)
            return;
        const size_t first = k * segment;
        const size_t last = std::min (outLength, first + segment);
        const size_t lead = std::min (first, preroll);
        const size_t outStart = first - lead;
        // outStart is a multiple of den, so the input position is exact and the converter's phase is 0.
        size_t inPos = static_cast<size_t> (static_cast<unsigned long long> (outStart / den) * num);

        int error = 0;
        SpeexResamplerState* state = speex_resampler_init_frac (1, num, den, num, den, resamplerQuality, &error);
        if (state == nullptr)
        {
            failed = true;
            return;
        }
        if (alignStart)
            speex_resampler_skip_zeros (state);

        std::vector<float> buffer (last - outStart, 0.0f);
        size_t outPos = 0;
        constexpr size_t piece = 1 << 16;
        while (inPos < inLength && outPos < buffer.size())
        {
            if (shouldStop && shouldStop())
            {
                failed = true;
                break;
            }
            auto inCount = static_cast<spx_uint32_t> (std::min (piece, inLength - inPos));
            auto outCount = static_cast<spx_uint32_t> (buffer.size() - outPos);
            if (speex_resampler_process_float (state, 0, in + inPos, &inCount, buffer.data() + outPos, &outCount) != RESAMPLER_ERR_SUCCESS
                || (inCount == 0 && outCount == 0))
                break;
            inPos += inCount;
            outPos += outCount;
        }
        if (alignStart && ! failed)
        {
            // Flush the converter's delay with silence so the end of the signal is not lost.
            const std::vector<float> zeros (4096, 0.0f);
            while (outPos < buffer.size())
            {
                auto inCount = static_cast<spx_uint32_t> (zeros.size());
                auto outCount = static_cast<spx_uint32_t> (buffer.size() - outPos);
                if (speex_resampler_process_float (state, 0, zeros.data(), &inCount, buffer.data() + outPos, &outCount) != RESAMPLER_ERR_SUCCESS
                    || outCount == 0)
                    break;
                outPos += outCount;
            }
        }
        speex_resampler_destroy (state);
        std::copy (buffer.begin() + static_cast<std::ptrdiff_t> (lead), buffer.end(), out + first);
    });
    return ! failed;
}

bool resampleAudio (double fromRate, double toRate, const std::vector<float>& in, std::vector<float>& out,
                    int leadIn, const std::function<bool()>& shouldStop)
{
    const auto lead = static_cast<size_t> (std::max (leadIn, 0));
    const auto from = static_cast<spx_uint32_t> (fromRate > 0.0 && std::isfinite (fromRate) ? std::min (fromRate, 4.0e9) : 0.0);
    const auto to = static_cast<spx_uint32_t> (toRate > 0.0 && std::isfinite (toRate) ? std::min (toRate, 4.0e9) : 0.0);
    if (from == 0 || to == 0)
    {
        out.assign (lead, 0.0f);
        return false;
    }

    const auto converted = static_cast<size_t> (std::llround (static_cast<double> (in.size()) * toRate / fromRate));
    out.assign (lead + converted, 0.0f);
    return resampleRational (in.data(), in.size(), out.data() + lead, converted, from, to, false, shouldStop);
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
