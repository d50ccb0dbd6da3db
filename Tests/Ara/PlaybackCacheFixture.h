#pragma once

#include "Ara/PlaybackPreparation.h"

#include <functional>
#include <mutex>
#include <set>

namespace aratest
{
/** A source's cache staged on the test thread, one preparation step after another, from a signal. Pages
    listed in failingPages fail their read. */
struct StagedCache
{
    using Signal = std::function<float (int channel, juce::int64 sample)>;

    StagedCache (double rate, int numChannels, juce::int64 numSamples, Signal fn)
        : sampleRate (rate), channels (numChannels), length (numSamples), signal (std::move (fn)) {}

    corvel::ara::PlaybackPreparationRequest makeRequest (std::vector<corvel::ara::SampleRange> ranges)
    {
        corvel::ara::PlaybackPreparationRequest request;
        request.sampleRate = sampleRate;
        request.channels = channels;
        request.length = length;
        request.sampleRanges = std::move (ranges);
        request.cacheGeneration = cache.getGeneration();
        request.requestGeneration = ++slot.requestedGeneration;
        request.hostRead = [this] (juce::AudioBuffer<float>& page, juce::int64 first, int count)
        {
            ++reads;

            if (failingPages.count (first / corvel::ara::cachePageLength) != 0)
                return false;

            for (int ch = 0; ch < page.getNumChannels(); ++ch)
                for (int i = 0; i < count; ++i)
                    page.setSample (ch, i, signal (ch, first + i));

            return true;
        };
        return request;
    }

    /** Runs every step of a request for the ranges; the slot's last result. */
    bool stage (std::vector<corvel::ara::SampleRange> ranges)
    {
        auto request = makeRequest (std::move (ranges));

        while (! request.done)
            corvel::ara::runPreparationJob (slot, request);

        return slot.lastResult.load();
    }

    /** Stages the whole source. */
    bool stageAll() { return stage ({ { 0, length } }); }

    /** Invalidates, swaps the signal and stages the whole source again. */
    bool restage (Signal fn)
    {
        cache.invalidate();
        signal = std::move (fn);
        return stageAll();
    }

    double sampleRate;
    int channels;
    juce::int64 length;
    Signal signal;
    std::set<juce::int64> failingPages;
    int reads = 0;
    corvel::ara::PlaybackCache cache;
    corvel::ara::PlaybackPreparationSlot slot { nullptr, cache };
};

inline const juce::String preparationFailedLine = "ARA playback sample preparation failed or was invalidated";
} // namespace aratest
