#include "Playback/SpeexResamplingSource.h"

#include <speex/speex_resampler.h>
#include <cmath>
#include <cstring>

namespace
{
// Spare input room beyond the expected block and the filter's half length.
constexpr int inputSlack = 32;
// Outputs converted (and dropped) per pass while priming after a seek.
constexpr int discardChunk = 4096;

double usableRate (double rate) noexcept
{
    return (std::isfinite (rate) && rate >= 1.0) ? rate : 1.0;
}

juce::int64 ceilTimes (juce::int64 count, double ratio) noexcept
{
    return static_cast<juce::int64> (std::ceil (static_cast<double> (count) * ratio));
}

juce::int64 floorDiv (juce::int64 a, juce::int64 b) noexcept
{
    const auto q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// How many source samples a pass holds in the input buffer: what the remaining outputs need, within the
// buffer, and never less than what is already buffered.
juce::int64 passFill (juce::int64 remaining, double ratio, int capacity, juce::int64 held) noexcept
{
    const auto want = juce::jmax (juce::int64 (1), ceilTimes (remaining, ratio));
    return juce::jmax (held, juce::jmin (juce::int64 (capacity), want));
}

// Output room offered to the converter in a pass: discarded outputs go through a fixed scratch buffer.
juce::int64 passSpace (juce::int64 produced, juce::int64 discard, juce::int64 total) noexcept
{
    return produced < discard ? juce::jmin (discard - produced, juce::int64 (discardChunk)) : total - produced;
}
} // namespace

SpeexResamplingSource::SpeexResamplingSource (juce::AudioSource* sourceIn, bool ownsSourceIn, int numChannelsIn,
                                              double sourceRate, double targetRate, int quality)
    : source (sourceIn), numChannels (juce::jmax (0, numChannelsIn)), ownsSource (ownsSourceIn)
{
    const double inRate = usableRate (sourceRate);
    const double outRate = usableRate (targetRate);
    ratio = inRate / outRate;

    if (numChannels < 1)
        return;

    int error = 0;
    resampler = speex_resampler_init (static_cast<spx_uint32_t> (numChannels),
                                      static_cast<spx_uint32_t> (juce::jmax (1.0, std::round (inRate))),
                                      static_cast<spx_uint32_t> (juce::jmax (1.0, std::round (outRate))),
                                      juce::jlimit (0, 10, quality), &error);
    if (resampler == nullptr)
        return;

    spx_uint32_t ratioNum = 1, ratioDen = 1;
    speex_resampler_get_ratio (resampler, &ratioNum, &ratioDen);
    num = ratioNum;
    den = ratioDen;
    filterLength = 2 * speex_resampler_get_input_latency (resampler);

    discardBuffer.assign (discardChunk, 0.0f);
    zeros.assign (static_cast<size_t> (juce::jmax (1, filterLength)), 0.0f);

    speex_resampler_skip_zeros (resampler);
    lastSample = filterLength / 2;
    phase = 0;

    wholePeriods = juce::jmax (juce::int64 (1), (filterLength + num - 1) / num);
    exactSeeks = (wholePeriods + 1) * den <= maxPrimingOutputs;
    historyOutputs = (static_cast<juce::int64> (filterLength) * den + num - 1) / num + 1;
}

SpeexResamplingSource::~SpeexResamplingSource()
{
    if (resampler != nullptr)
        speex_resampler_destroy (resampler);
    if (ownsSource)
        delete source;
}

int SpeexResamplingSource::capacityFor (int numOutputSamples) const noexcept
{
    const auto need = static_cast<int> (ceilTimes (numOutputSamples, ratio));
    const int capacity = inputBuffer.getNumSamples();
    return capacity < need ? need + filterLength / 2 + inputSlack : capacity;
}

void SpeexResamplingSource::ensureCapacity (int numOutputSamples)
{
    const int wanted = capacityFor (numOutputSamples);
    if (wanted != inputBuffer.getNumSamples() || inputBuffer.getNumChannels() != numChannels)
        inputBuffer.setSize (numChannels, wanted, true, true, false);
}

void SpeexResamplingSource::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    const int n = static_cast<int> (ceilTimes (juce::jmax (1, samplesPerBlockExpected), ratio));
    if (source != nullptr)
        source->prepareToPlay (n, sampleRate * ratio);

    const int size = n + filterLength / 2 + inputSlack;
    if (inputBuffer.getNumSamples() != size || inputBuffer.getNumChannels() != numChannels)
        inputBuffer.setSize (numChannels, size);
    reset();
}

void SpeexResamplingSource::releaseResources()
{
    if (source != nullptr)
        source->releaseResources();
    inputBuffer.setSize (numChannels, 0);
    if (resampler != nullptr)
        speex_resampler_destroy (resampler);
    resampler = nullptr;
}

void SpeexResamplingSource::reset() noexcept
{
    resetConverter();
    clearHistories();
}

void SpeexResamplingSource::resetConverter() noexcept
{
    buffered = 0;
    pendingDiscard = 0;
    phase = 0;
    lastSample = 0;
    inputBuffer.clear();
    if (resampler != nullptr)
        speex_resampler_reset_mem (resampler);
}

void SpeexResamplingSource::clearHistories() noexcept
{
    // speex_resampler_reset_mem clears only the start of the converter's memory, not every channel's
    // history, so each channel is flushed with L - 1 zeros and the position reset once more.
    if (resampler == nullptr || filterLength < 2)
        return;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto remaining = static_cast<spx_uint32_t> (filterLength - 1);
        while (remaining > 0)
        {
            spx_uint32_t consumed = remaining, written = static_cast<spx_uint32_t> (discardBuffer.size());
            speex_resampler_process_float (resampler, static_cast<spx_uint32_t> (ch), zeros.data(), &consumed,
                                           discardBuffer.data(), &written);
            if (consumed == 0 && written == 0)
                break;
            remaining -= consumed;
        }
    }
    speex_resampler_reset_mem (resampler);
}

juce::int64 SpeexResamplingSource::primingOutputs (juce::int64 outputPosition, juce::int64& sourcePosition) const noexcept
{
    const auto half = filterLength / 2;

    if (exactSeeks)
    {
        // Output P = q * den + r lies at source time P * num / den. Starting k whole periods early (k * num >= L
        // source samples, so the filter history is made of real samples) puts the converter at phase 0 on an
        // exact source sample; converting k * den + r outputs then brings it to output P with its phase.
        const auto q = floorDiv (outputPosition, den);
        const auto r = outputPosition - q * den;
        sourcePosition = num * (q - wholePeriods) + half;
        return wholePeriods * den + r;
    }

    // Reaching P's own phase would cost up to a whole period of den outputs. Instead start at phase 0 on the
    // whole source sample nearest to where output P - n lies, n outputs being just enough for a history of
    // real samples: output P then lies within half a source sample of its exact place.
    __extension__ typedef __int128 Wide; // a GCC/Clang type: products of 64-bit positions and rates never overflow
    const auto n = historyOutputs;
    const auto time2 = static_cast<Wide> (outputPosition - n) * num * 2 + den; // 2 x source time + 1, over den
    const auto twoDen = static_cast<Wide> (den) * 2;
    auto start = time2 / twoDen;
    if (time2 % twoDen != 0 && time2 < 0)
        --start;
    sourcePosition = static_cast<juce::int64> (start) + half;
    return n;
}

juce::int64 SpeexResamplingSource::seekOutput (juce::int64 outputPosition) noexcept
{
    // No history flush needed: priming replaces every channel's history with real samples.
    resetConverter();
    if (resampler == nullptr)
        return static_cast<juce::int64> (std::floor (static_cast<double> (outputPosition) * ratio));
    juce::int64 sourcePosition = 0;
    pendingDiscard = primingOutputs (outputPosition, sourcePosition);
    return sourcePosition;
}

void SpeexResamplingSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (info.buffer == nullptr || info.numSamples <= 0)
        return;
    if (resampler == nullptr || source == nullptr)
    {
        info.clearActiveBufferRegion();
        return;
    }
    const int channels = juce::jmin (info.buffer->getNumChannels(), numChannels);
    if (channels == 0)
        return;

    ensureCapacity (info.numSamples);

    const int capacity = inputBuffer.getNumSamples();
    const juce::int64 discard = pendingDiscard;
    const juce::int64 total = discard + info.numSamples;
    juce::int64 produced = 0;

    while (produced < total)
    {
        const auto fill = static_cast<int> (passFill (total - produced, ratio, capacity, buffered));
        if (fill > buffered)
        {
            source->getNextAudioBlock (juce::AudioSourceChannelInfo (&inputBuffer, buffered, fill - buffered));
            buffered = fill;
        }

        const bool discarding = produced < discard;
        const auto space = static_cast<spx_uint32_t> (passSpace (produced, discard, total));
        spx_uint32_t consumed = 0, written = 0;
        for (int ch = 0; ch < channels; ++ch)
        {
            float* out = discarding ? discardBuffer.data()
                                    : info.buffer->getWritePointer (ch, info.startSample + static_cast<int> (produced - discard));
            consumed = static_cast<spx_uint32_t> (buffered);
            written = space;
            speex_resampler_process_float (resampler, static_cast<spx_uint32_t> (ch), inputBuffer.getReadPointer (ch),
                                           &consumed, out, &written);
        }

        const juce::int64 t = static_cast<juce::int64> (written) * num + phase;
        lastSample += t / den - static_cast<juce::int64> (consumed);
        phase = t % den;
        produced += written;

        if (consumed > 0)
        {
            buffered -= static_cast<int> (consumed);
            if (buffered > 0)
                for (int ch = 0; ch < inputBuffer.getNumChannels(); ++ch)
                {
                    float* data = inputBuffer.getWritePointer (ch);
                    std::memmove (data, data + consumed, static_cast<size_t> (buffered) * sizeof (float));
                }
        }
        else if (written == 0)
        {
            break; // no progress possible in this block
        }
    }

    pendingDiscard = juce::jmax (juce::int64 (0), discard - produced);
    const auto done = static_cast<int> (juce::jmax (juce::int64 (0), produced - discard));
    if (done < info.numSamples)
        for (int ch = 0; ch < channels; ++ch)
            info.buffer->clear (ch, info.startSample + done, info.numSamples - done);
}

std::pair<juce::int64, juce::int64> SpeexResamplingSource::getInputRange (juce::int64 readPosition, int numOutputSamples,
                                                                          std::optional<juce::int64> seek) const noexcept
{
    juce::int64 pos = readPosition, ph = phase, last = lastSample, held = buffered, discard = pendingDiscard;
    if (seek.has_value() && resampler != nullptr)
    {
        discard = primingOutputs (*seek, pos);
        ph = 0;
        last = 0;
        held = 0;
    }

    const juce::int64 first = pos - (filterLength - 1) - held;
    if (resampler == nullptr || numOutputSamples <= 0)
        return { first, juce::jmax (first, pos) };

    const int capacity = capacityFor (numOutputSamples);
    const juce::int64 total = discard + numOutputSamples;
    juce::int64 produced = 0;
    while (produced < total)
    {
        const auto fill = passFill (total - produced, ratio, capacity, held);
        pos += fill - held;

        const auto space = passSpace (produced, discard, total);
        const auto avail = (fill - last) * den - ph;
        const auto out = avail <= 0 ? juce::int64 (0) : juce::jmin (space, (avail + num - 1) / num);
        const auto t = out * num + ph;
        last += t / den;
        ph = t % den;
        const auto consumed = juce::jmin (last, fill);
        held = fill - consumed;
        last -= consumed;
        produced += out;
        if (out == 0 && consumed == 0)
            break;
    }
    return { first, juce::jmax (first, pos) };
}

bool SpeexResamplingSource::copyStateTo (juce::int64 readPosition, CacheTarget& target) noexcept
{
    if (resampler == nullptr)
        return false;
    bool ok = true;
    if (buffered > 0)
        for (int ch = 0; ch < inputBuffer.getNumChannels(); ++ch)
            ok = target.fillRegionFromCache (ch, inputBuffer.getWritePointer (ch), readPosition - buffered, buffered) && ok;
    return ok;
}
