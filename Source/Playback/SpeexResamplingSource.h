#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <optional>
#include <utility>
#include <vector>

struct SpeexResamplerState_;

/** Plays another audio source at a different sample rate, converting with the speexdsp resampler.

    Besides the audio-source operations it offers the position arithmetic for jumps (seekOutput), a dry run
    telling which source samples the next block touches (getInputRange) and a refill of the buffered input
    from a cache (copyStateTo).

    Seeking uses only speexdsp's public API, which cannot set the converter's phase: seekOutput resets the
    converter and returns a source position some way before the wanted output; the next block then converts,
    and discards, outputs until it reaches the wanted one, priming the filter history and phase from the
    source itself. That priming costs at most maxPrimingOutputs discarded outputs per seek (plus a filter's
    worth of history for strong upsampling); see seekOutput for when a seek is sample-exact.

    One thread at a time (the audio thread during playback); construction, prepareToPlay and destruction
    outside the audio callback. No lock of its own. */
class SpeexResamplingSource final : public juce::AudioSource
{
public:
    /** What copyStateTo fills from: a region's staged cache. */
    struct CacheTarget
    {
        virtual ~CacheTarget() = default;
        /** Copies count source samples of a channel, starting at firstSourceSample, to destination; false
            when the cache cannot supply them. */
        virtual bool fillRegionFromCache (int channel, float* destination, juce::int64 firstSourceSample, int count) = 0;
    };

    /** Rates below 1 Hz (or not finite) count as 1 Hz; the converter runs at the rates rounded to whole
        numbers. quality is clamped to 0..10. With numChannels below 1 there is no converter and blocks are
        silent. The converter skips its leading zeros, so output 0 lines up with source sample 0. */
    SpeexResamplingSource (juce::AudioSource* source, bool ownsSource, int numChannels, double sourceRate,
                           double targetRate, int quality);
    ~SpeexResamplingSource() override;

    /** Prepares the source at its own rate and sizes the input buffer for the expected block; then reset(). */
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    /** Releases the source and the converter; the object is not played again afterwards. */
    void releaseResources() override;
    /** Fills info's region of the first min(output channels, numChannels) channels with converted samples.
        Never loops without progress: a pass that neither consumes nor produces ends the block, and the rest
        of the region is cleared. Allocates only for a block longer than prepared. Audio thread. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    /** Clears the converter's memory and the buffered input. Afterwards output sample 0 lies L/2 source
        samples before the source's read position (the leading zeros are not skipped again). */
    void reset() noexcept;

    /** Most outputs a seek converts and discards to reach a sample-exact position. */
    static constexpr juce::int64 maxPrimingOutputs = 4096;

    /** Positions the conversion so that the next output sample is output sample outputPosition (any value,
        also negative) and returns the source position from which the caller must make the source read next.

        That is not the output's own source position (outputPosition x ratio, nor L/2 for output 0): it lies
        before it by the filter history the next block primes from the source (at least L source samples)
        and, for an exact seek, up to one more rate period.

        Exact (sample-identical to an unbroken conversion from the start) when the reduced rate fraction
        allows it within maxPrimingOutputs, as for every pair of common rates (44.1 kHz to 48 kHz primes at
        most 2 x 160 outputs). For a pair with a large reduced denominator (44.1 kHz to 47.999 kHz: 6857)
        the next output instead lies within half a source sample of its exact place, at the cost of about
        L / ratio primed outputs; playback from there on is continuous as usual. isSeekExact tells which. */
    juce::int64 seekOutput (juce::int64 outputPosition) noexcept;

    /** Whether seekOutput lands sample-exactly (see there). */
    bool isSeekExact() const noexcept { return exactSeeks; }

    /** The source samples [first, end) that producing numOutputSamples output samples will touch, filter
        history included, when the source reads next at readPosition; with seekOutputPosition, as if
        seekOutput(seekOutputPosition) had been called first (then readPosition is not used). */
    std::pair<juce::int64, juce::int64> getInputRange (juce::int64 readPosition, int numOutputSamples,
                                                       std::optional<juce::int64> seekOutputPosition = std::nullopt) const noexcept;

    /** Overwrites the source samples held in the input buffer (not yet consumed by the converter; they end
        at readPosition, the source's next read position) with the target's samples for the same positions.
        It copies nothing out, and it does not touch the converter's filter history or phase, which live
        inside speexdsp: after seekOutput they are primed from the source itself by the next block. True when
        every fill succeeded (also when nothing is buffered); false without a converter. */
    bool copyStateTo (juce::int64 readPosition, CacheTarget& target) noexcept;

    /** Source samples per output sample. */
    double getRatio() const noexcept { return ratio; }
    /** The converter's filter length L (0 without a converter). */
    int getFilterLength() const noexcept { return filterLength; }
    /** The reduced rate fraction num/den (source : target). */
    std::pair<int, int> getRateFraction() const noexcept { return { static_cast<int> (num), static_cast<int> (den) }; }
    /** Whether a converter exists. */
    bool hasResampler() const noexcept { return resampler != nullptr; }

private:
    int capacityFor (int numOutputSamples) const noexcept;
    juce::int64 primingOutputs (juce::int64 outputPosition, juce::int64& sourcePosition) const noexcept;
    void ensureCapacity (int numOutputSamples);
    void resetConverter() noexcept;
    void clearHistories() noexcept;

    juce::AudioBuffer<float> inputBuffer;
    SpeexResamplerState_* resampler = nullptr;
    juce::AudioSource* source = nullptr;
    double ratio = 1.0;
    int numChannels = 0;
    bool ownsSource = false;
    int buffered = 0;

    juce::int64 num = 1, den = 1;
    int filterLength = 0;
    // Channel 0's phase and last-sample index as the converter keeps them (all channels advance alike).
    juce::int64 phase = 0;
    juce::int64 lastSample = 0;
    // Outputs still to convert and discard after a seek, priming the filter history and phase.
    juce::int64 pendingDiscard = 0;
    // Seek priming: whole rate periods that hold a filter history, whether that is cheap enough to seek
    // exactly, and the outputs that hold a history when starting on a whole source sample instead.
    juce::int64 wholePeriods = 1;
    bool exactSeeks = true;
    juce::int64 historyOutputs = 0;
    std::vector<float> discardBuffer;
    std::vector<float> zeros; // L silent samples for flushing the histories

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpeexResamplingSource)
};
