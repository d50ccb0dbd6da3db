/*
 * Drives SpeexResamplingSource over a synthetic source whose samples can be computed for positive
 * and negative positions, so that outputs and reads can be checked exactly. Chain links the two:
 * its seek asks the resampler for an output position and moves the source to the read position
 * that comes back, and its render then pulls blocks through the resampler, which in turn pulls
 * from the recorder. The tests compare the result with the same tone computed at the target rate,
 * with a second chain that ran unbroken, or with the recorded pulls. Neither object moves the
 * other's position by itself, so seekOutput must be followed by setting the source's position.
 */
#include <gtest/gtest.h>
#include "Playback/SpeexResamplingSource.h"
#include "Support/AllocationCounter.h"
#include <cmath>
#include <limits>

namespace
{
/** A source with a read position that can be set (as the caller does after seekOutput), producing a
    deterministic signal for every position, negative ones included. Records every pull. */
struct RecordingSource final : juce::AudioSource
{
    explicit RecordingSource (double rateIn, int channelsIn = 2) : rate (rateIn), channels (channelsIn) {}

    // The signal depends on the time pos / rate alone, so the same function also gives the ideal
    // converted output when called with the target rate. Channel 0 carries 1000 Hz and the others
    // 2300 Hz, which makes swapped channels show; the peak stays within 0.4 + 0.2 = 0.6.
    static float value (int channel, juce::int64 pos, double rate)
    {
        const double t = static_cast<double> (pos) / rate;
        return static_cast<float> (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * (channel == 0 ? 1000.0 : 2300.0) * t)
                                   + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 170.0 * t));
    }

    void prepareToPlay (int expected, double sampleRate) override
    {
        preparedBlock = expected;
        preparedRate = sampleRate;
    }
    void releaseResources() override { released = true; }
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        // Logged before the position advances, so first is the position of the pull's first
        // sample.
        pulls.push_back ({ position, info.numSamples });
        // Buffer channels beyond the source's own repeat its last one. A silent source still logs
        // and advances, so only the sample values differ.
        for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
            for (int i = 0; i < info.numSamples; ++i)
                info.buffer->setSample (ch, info.startSample + i, silent ? 0.0f : value (juce::jmin (ch, channels - 1), position + i, rate));
        position += info.numSamples;
    }

    struct Pull
    {
        juce::int64 first;
        int count;
    };
    double rate;
    int channels;
    // Moves with each pull and is set from outside after a seek; may be negative.
    juce::int64 position = 0;
    std::vector<Pull> pulls;
    int preparedBlock = 0;
    double preparedRate = 0;
    bool released = false;
    bool silent = false;
};

struct RatePair
{
    double source, target;
};

const RatePair ratePairs[] = { { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 96000.0, 44100.0 }, { 22050.0, 48000.0 }, { 48000.0, 48000.0 } };

/** One resampler over a recording source, prepared and positioned at output 0 (or another output). */
struct Chain
{
    // The recorder is declared before the resampler and so is built first, which the resampler's
    // initialiser needs. Chain keeps only a plain pointer and never deletes the recorder itself.
    Chain (RatePair rates, int blockSize, int channels = 2, int quality = 4)
        : recorder (new RecordingSource (rates.source, channels)),
          resampler (recorder, true, channels, rates.source, rates.target, quality)
    {
        resampler.prepareToPlay (blockSize, rates.target);
    }

    void seek (juce::int64 outputPosition)
    {
        // seekOutput only returns where reading must go on; without this assignment the resampler
        // would be fed from the old position. Clearing the pulls afterwards leaves the log with
        // what is read after the seek.
        recorder->position = resampler.seekOutput (outputPosition);
        recorder->pulls.clear();
    }

    // Continues from the current state, so successive calls give one unbroken stream. The last
    // block is cut to what remains: 700 samples in blocks of 300 run as 300, 300 and 100.
    // blockSize may exceed the size the chain was prepared with.
    juce::AudioBuffer<float> render (int total, int blockSize, int outChannels = 2)
    {
        juce::AudioBuffer<float> out (outChannels, total);
        out.clear();
        for (int pos = 0; pos < total; pos += blockSize)
            resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, pos, juce::jmin (blockSize, total - pos)));
        return out;
    }

    RecordingSource* recorder;
    SpeexResamplingSource resampler;
};

// Largest absolute difference over the channels both buffers have. Each buffer has its own start,
// so a short render can be laid over its place in a longer one; the caller keeps start + count
// inside both.
float maxDifference (const juce::AudioBuffer<float>& a, int aStart, const juce::AudioBuffer<float>& b, int bStart, int count)
{
    float worst = 0.0f;
    for (int ch = 0; ch < juce::jmin (a.getNumChannels(), b.getNumChannels()); ++ch)
        for (int i = 0; i < count; ++i)
            worst = juce::jmax (worst, std::abs (a.getSample (ch, aStart + i) - b.getSample (ch, bStart + i)));
    return worst;
}
} // namespace

TEST (SpeexResamplingSource, EachBlockPullsAtMostItsShareOfSourceSamplesAndFillsTheBlock)
{
    struct Case
    {
        RatePair rates;
        int blockSize;
        // For example 512 x 44100 / 48000 = 470.4, so 471, and 64 x 8000 / 48000 = 10.67, so 11.
        int maxPull; // ceil (blockSize x source / target)
    };
    const Case cases[] = {
        { { 44100.0, 48000.0 }, 512, 471 },
        { { 48000.0, 44100.0 }, 512, 558 },
        { { 22050.0, 48000.0 }, 512, 236 },
        { { 96000.0, 48000.0 }, 512, 1024 },
        { { 48000.0, 48000.0 }, 512, 512 },
        { { 8000.0, 48000.0 }, 64, 11 },
        { { 44100.0, 96000.0 }, 128, 59 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rates.source) + " -> " + juce::String (c.rates.target) + " in blocks of " + juce::String (c.blockSize));
        Chain chain (c.rates, c.blockSize);
        // The source must be prepared for the largest pull at its own rate, not for the output
        // block at the target rate.
        EXPECT_EQ (chain.recorder->preparedBlock, c.maxPull);
        EXPECT_DOUBLE_EQ (chain.recorder->preparedRate, c.rates.source);

        for (int block = 0; block < 200; ++block)
        {
            juce::AudioBuffer<float> out (2, c.blockSize);
            // NaN marks samples the resampler leaves unwritten: a gap in the block would survive
            // to the check below.
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (out.getWritePointer (ch), std::numeric_limits<float>::quiet_NaN(), c.blockSize);
            chain.recorder->pulls.clear();
            chain.resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, c.blockSize));

            int pulled = 0;
            for (const auto& p : chain.recorder->pulls)
                pulled += p.count;
            // The bound holds per block, not on average, so the resampler cannot catch up by
            // reading more in a later block.
            ASSERT_LE (pulled, c.maxPull) << "block " << block;
            ASSERT_LE (chain.recorder->pulls.size(), 2u) << "block " << block;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.blockSize; ++i)
                    ASSERT_FALSE (std::isnan (out.getSample (ch, i))) << "block " << block << " sample " << i;
        }
        // Nothing is read twice and nothing is skipped.
        EXPECT_NEAR (static_cast<double> (chain.recorder->position), 200.0 * c.blockSize * c.rates.source / c.rates.target,
                     chain.resampler.getFilterLength() + 64.0);
    }
}

TEST (SpeexResamplingSource, ConvertsAToneToTheSameToneAtTheTargetRate)
{
    for (const auto& rates : ratePairs)
    {
        SCOPED_TRACE (juce::String (rates.source) + " -> " + juce::String (rates.target));
        Chain chain (rates, 512);
        chain.seek (0);
        const auto out = chain.render (8192, 512);
        float worst = 0.0f;
        // Output i lies at time i / target, so there is no delay to allow for. Sample 0 is
        // compared too, which works only if the seek had the filter's history filled from source
        // positions before 0.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                worst = juce::jmax (worst, std::abs (out.getSample (ch, i) - RecordingSource::value (ch, i, rates.target)));
        EXPECT_LT (worst, 2.0e-3f);
    }
}

TEST (SpeexResamplingSource, SeekingLandsOnExactlyTheSamplesOfAnUnbrokenConversion)
{
    // The values around 147 and 160 straddle the cycle of the 147 / 160 fraction, where the phase
    // wraps; the negative ones need source samples before 0.
    const juce::int64 positions[] = { 0, 1, 146, 147, 159, 160, 161, 1000, 4095, 7777, -1, -300 };
    constexpr int referenceStart = -1000;
    constexpr int length = 700;
    for (const auto& rates : ratePairs)
    {
        Chain reference (rates, 512);
        reference.seek (referenceStart);
        // Covers outputs -1000 to 8999, enough for the furthest case, 7777 + 700 = 8477. Output p
        // sits at index p + 1000, so -300 is found at 700.
        const auto expected = reference.render (9000 - referenceStart, 512);

        for (const auto p : positions)
        {
            SCOPED_TRACE (juce::String (rates.source) + " -> " + juce::String (rates.target) + ", output " + juce::String (p));
            Chain chain (rates, 512);
            // Leaves a used history, phase and input buffer behind, which the seek has to replace
            // completely.
            chain.render (1234, 512); // play somewhere else first
            chain.seek (p);
            const auto got = chain.render (length, 300);
            EXPECT_LT (maxDifference (got, 0, expected, static_cast<int> (p - referenceStart), length), 1.0e-6f);
        }
    }
}

TEST (SpeexResamplingSource, TheOutputDoesNotDependOnTheBlockSize)
{
    // The chains are prepared for 512, so 2000 also covers a request larger than the prepared
    // block, and 1 and 3 cover blocks that may need no new input.
    const int blockSizes[] = { 1, 3, 64, 511, 512, 2000 };
    for (const auto& rates : ratePairs)
    {
        Chain reference (rates, 512);
        reference.seek (0);
        const auto expected = reference.render (6000, 512);
        for (const int blockSize : blockSizes)
        {
            SCOPED_TRACE (juce::String (rates.source) + " -> " + juce::String (rates.target) + " in blocks of " + juce::String (blockSize));
            Chain chain (rates, 512);
            chain.seek (0);
            const auto got = chain.render (6000, blockSize);
            EXPECT_LT (maxDifference (got, 0, expected, 0, 6000), 1.0e-6f);
        }
    }
}

TEST (SpeexResamplingSource, InputRangeNamesExactlyTheSamplesTheNextBlockReads)
{
    const int blockSizes[] = { 1, 100, 512, 3000 };
    for (const auto& rates : ratePairs)
        for (const int blockSize : blockSizes)
        {
            SCOPED_TRACE (juce::String (rates.source) + " -> " + juce::String (rates.target) + " in blocks of " + juce::String (blockSize));
            Chain chain (rates, 512);
            const int L = chain.resampler.getFilterLength();

            // With a seek given, the dry run starts where seekOutput would.
            const auto predicted = chain.resampler.getInputRange (0, blockSize, juce::int64 (2500));
            chain.seek (2500);
            const auto start = chain.recorder->position;
            // A filter of L taps needs the L - 1 samples before the current one as well, so the
            // range begins that much before the read position.
            EXPECT_EQ (predicted.first, start - (L - 1));
            chain.render (blockSize, blockSize);
            // The end is exclusive: it equals the position after the block's last read.
            EXPECT_EQ (predicted.second, chain.recorder->position);
            ASSERT_FALSE (chain.recorder->pulls.empty());
            EXPECT_GE (chain.recorder->pulls.front().first, predicted.first);

            // Without one, it continues from the current state, buffered input included.
            for (int block = 0; block < 5; ++block)
            {
                // Must be asked before rendering, which changes the state it is computed from. The
                // start may lie before the first pull, because samples already buffered belong to
                // the range but are not read again; hence the exact check on the end and only a
                // lower bound on the pulls.
                const auto next = chain.resampler.getInputRange (chain.recorder->position, blockSize);
                chain.recorder->pulls.clear();
                chain.render (blockSize, blockSize);
                EXPECT_EQ (next.second, chain.recorder->position) << "block " << block;
                for (const auto& p : chain.recorder->pulls)
                    EXPECT_GE (p.first, next.first) << "block " << block;
            }
        }
}

TEST (SpeexResamplingSource, PreparedBlocksSeeksAndResetsAllocateNothing)
{
    for (const auto& rates : ratePairs)
    {
        SCOPED_TRACE (juce::String (rates.source) + " -> " + juce::String (rates.target));
        Chain chain (rates, 512);
        juce::AudioBuffer<float> out (2, 512);
        // The recorder's log grows inside the counted section, so its memory is taken beforehand;
        // otherwise its own growth would be counted against the resampler.
        chain.recorder->pulls.reserve (1000);
        testsupport::ScopedAllocationCounter counter;
        for (int i = 0; i < 20; ++i)
        {
            // Seeks at blocks 0, 5, 10 and 15, to outputs -3, 4997, 9997 and 14997. The reset
            // falls at block 12, between two seeks, and block lengths alternate between 512 and
            // 100.
            if (i % 5 == 0)
                chain.recorder->position = chain.resampler.seekOutput (1000 * i - 3);
            if (i == 12)
                chain.resampler.reset();
            chain.resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, i % 2 == 0 ? 512 : 100));
        }
        EXPECT_EQ (counter.count(), 0u);
    }
}

TEST (SpeexResamplingSource, ResetClearsTheHistoryOfEveryChannel)
{
    for (const auto& rates : ratePairs)
    {
        SCOPED_TRACE (juce::String (rates.source) + " -> " + juce::String (rates.target));
        Chain chain (rates, 512, 4);
        chain.render (2048, 512, 4);
        chain.resampler.reset();
        // With silent input from here on, a non-zero output sample could come only from what was
        // kept of the tone. The comparison is exact for that reason.
        chain.recorder->silent = true;
        const auto out = chain.render (1024, 512, 4);
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ (out.getMagnitude (ch, 0, 1024), 0.0f) << "channel " << ch;
    }
}

TEST (SpeexResamplingSource, RightAfterConstructionTheRangeStartsAFilterLengthEarly)
{
    // Built without Chain so that neither prepareToPlay nor a seek has run when the range is asked
    // for.
    RecordingSource* recorder = new RecordingSource (44100.0);
    SpeexResamplingSource resampler (recorder, true, 2, 44100.0, 48000.0, 4);
    const int L = resampler.getFilterLength();
    EXPECT_GT (L, 0);
    // 44100 and 48000 share the factor 300, leaving 147 and 160.
    EXPECT_EQ (resampler.getRateFraction(), std::make_pair (147, 160));
    EXPECT_EQ (resampler.getInputRange (1000, 512).first, 1000 - (L - 1));
}

TEST (SpeexResamplingSource, AMonoSourceFillsOnlyTheFirstOutputChannel)
{
    Chain chain ({ 44100.0, 48000.0 }, 256, 1);
    juce::AudioBuffer<float> out (2, 256);
    // A marker value: channel 1 must keep it, being neither cleared nor given a copy of channel 0.
    juce::FloatVectorOperations::fill (out.getWritePointer (1), 7.0f, 256);
    chain.resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 256));
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (out.getSample (1, i), 7.0f);
    // Looks at the second half only, so the result does not depend on how the output begins
    // without a prior seek.
    EXPECT_GT (out.getMagnitude (0, 128, 128), 0.1f);
}

TEST (SpeexResamplingSource, BlocksThatCannotBeMadeEndWithoutLooping)
{
    {
        // No output channel: nothing to convert into, nothing read.
        Chain chain ({ 44100.0, 48000.0 }, 512);
        juce::AudioBuffer<float> none (0, 512);
        chain.resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&none, 0, 512));
        EXPECT_TRUE (chain.recorder->pulls.empty());
    }
    {
        // No converter channels: the block is silent.
        auto* recorder = new RecordingSource (44100.0);
        SpeexResamplingSource resampler (recorder, true, 0, 44100.0, 48000.0, 4);
        EXPECT_FALSE (resampler.hasResampler());
        resampler.prepareToPlay (64, 48000.0);
        juce::AudioBuffer<float> out (2, 64);
        // A non-zero start shows that the block is actively cleared and not just left alone.
        juce::FloatVectorOperations::fill (out.getWritePointer (0), 3.0f, 64);
        resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 64));
        EXPECT_EQ (out.getMagnitude (0, 0, 64), 0.0f);
    }
}

TEST (SpeexResamplingSource, RatesBelowOneHertzCountAsOneHertz)
{
    // Small partner rates keep the converter's filter short.
    const RatePair cases[] = { { 0.0, 0.0 }, { 0.5, 3.0 }, { 2.0, -1.0 }, { 4.0, 0.25 }, { std::numeric_limits<double>::quiet_NaN(), 5.0 } };
    for (const auto& rates : cases)
    {
        SCOPED_TRACE (juce::String (rates.source) + " -> " + juce::String (rates.target));
        // The signal gets a valid rate of its own: with the case's 0 or NaN the source itself
        // would produce NaN, and the output check would say nothing about the resampler.
        auto* recorder = new RecordingSource (1.0);
        SpeexResamplingSource resampler (recorder, true, 1, rates.source, rates.target, 4);
        EXPECT_TRUE (std::isfinite (resampler.getRatio()));
        EXPECT_GT (resampler.getRatio(), 0.0);
        resampler.prepareToPlay (4, 48000.0);
        juce::AudioBuffer<float> out (1, 4);
        resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 4));
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE (std::isfinite (out.getSample (0, i)));
    }
}

TEST (SpeexResamplingSource, CopyStateRefillsTheBufferedInputFromTheCache)
{
    // Stands in for the cache: notes each request, fills it from the test signal and reports
    // success unless told to fail. The filled values are not compared afterwards, only the
    // requested ranges.
    struct Cache final : SpeexResamplingSource::CacheTarget
    {
        bool fillRegionFromCache (int channel, float* destination, juce::int64 first, int count) override
        {
            requests.push_back ({ channel, first, count });
            for (int i = 0; i < count; ++i)
                destination[i] = RecordingSource::value (channel, first + i, 44100.0);
            return ! failing;
        }
        struct Request
        {
            int channel;
            juce::int64 first;
            int count;
        };
        std::vector<Request> requests;
        bool failing = false;
    };

    Chain chain ({ 48000.0, 44100.0 }, 512);
    chain.seek (0);
    Cache cache;
    EXPECT_TRUE (chain.resampler.copyStateTo (chain.recorder->position, cache));
    EXPECT_TRUE (cache.requests.empty()); // nothing buffered right after a seek

    chain.render (500, 500);
    cache.requests.clear();
    EXPECT_TRUE (chain.resampler.copyStateTo (chain.recorder->position, cache));
    const auto range = chain.resampler.getInputRange (chain.recorder->position, 1);
    for (const auto& r : cache.requests)
    {
        // Buffered input is what was read but not yet used, so it must end exactly where the
        // source will read next and begin no earlier than the next block's range.
        EXPECT_EQ (r.first + r.count, chain.recorder->position);
        EXPECT_GE (r.first, range.first);
    }
    cache.failing = true;
    // A failed fill must be passed on, but only when something was requested; with nothing
    // buffered the result stays true. The requests of the call before are kept, and the state is
    // the same for both calls.
    EXPECT_EQ (chain.resampler.copyStateTo (chain.recorder->position, cache), cache.requests.empty());
}

TEST (SpeexResamplingSource, ReleasingReleasesTheSourceAndLeavesSilence)
{
    Chain chain ({ 44100.0, 48000.0 }, 128);
    chain.resampler.releaseResources();
    EXPECT_TRUE (chain.recorder->released);
    // Once released, the converter is gone, so the next block must be cleared without touching the
    // source, whose resources have been released too.
    EXPECT_FALSE (chain.resampler.hasResampler());

    juce::AudioBuffer<float> out (2, 128);
    juce::FloatVectorOperations::fill (out.getWritePointer (0), 3.0f, 128);
    chain.recorder->pulls.clear();
    chain.resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 128));
    EXPECT_EQ (out.getMagnitude (0, 0, 128), 0.0f);
    EXPECT_TRUE (chain.recorder->pulls.empty());
}

TEST (SpeexResamplingSource, ASeekAtAnAwkwardRatePairPrimesLittleAndLandsWithinHalfASourceSample)
{
    // 44.1 kHz to 47.999 kHz reduces to 6300 / 6857: an exact phase could cost thousands of outputs per seek.
    const RatePair awkward { 44100.0, 47999.0 };
    constexpr int referenceStart = -1000;
    constexpr int length = 700;
    constexpr int block = 64;
    Chain reference (awkward, 512);
    // Both rates share only the factor 7. A long cycle like this makes the resampler settle for an
    // inexact seek.
    ASSERT_EQ (reference.resampler.getRateFraction(), std::make_pair (6300, 6857));
    EXPECT_FALSE (reference.resampler.isSeekExact());
    reference.seek (referenceStart);
    const auto expected = reference.render (20000 - referenceStart, 512);

    // A shift of up to half a source sample moves the test tones (at most 2300 Hz, 0.4 and 0.2) by at most
    // 2 pi f / (2 x 44100) of their amplitude.
    const float shiftTolerance = static_cast<float> (juce::MathConstants<double>::pi * (2300.0 * 0.4 + 170.0 * 0.2) / 44100.0) + 1.0e-3f;
    const int filterLength = reference.resampler.getFilterLength();

    // 6856 and 6857 lie on either side of one full cycle of the fraction.
    for (const juce::int64 p : { 0, 1, 6856, 6857, 12345, 19000, -1, -300 })
    {
        SCOPED_TRACE ("output " + juce::String (p));
        Chain chain (awkward, 512);
        chain.render (1234, 512);
        chain.seek (p);
        const auto got = chain.render (length, block);
        EXPECT_LT (maxDifference (got, 0, expected, static_cast<int> (p - referenceStart), length), shiftTolerance);

        // The first block read no more than its own share, a filter history and the priming's few outputs.
        juce::int64 pulled = 0;
        for (const auto& pull : chain.recorder->pulls)
            pulled += pull.count;
        // The pulls summed here are those of the whole render: 700 / 64 + 1 = 11 blocks. Each
        // needs at most 59 source samples (64 x 6300 / 6857 = 58.8) and is allowed 65, so the
        // bound is 3 filter lengths + 64 + 715.
        const auto firstBlockBound = 3 * filterLength + block + (length / block + 1) * (block + 1);
        EXPECT_LE (pulled, firstBlockBound);
    }
}
