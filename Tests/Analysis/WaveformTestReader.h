#pragma once

#include "Support/Gate.h"
#include "Support/HangBound.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

namespace corvel::waveform::test
{
/** A reader whose sample i of channel c is value (c, i) (0 when value is empty); reads fail while failReads
    is set. largestRead is the most samples one read asked for. */
class SynthReader final : public juce::AudioFormatReader
{
public:
    using Fn = std::function<float (int, juce::int64)>;

    SynthReader (double rate, int channels, juce::int64 length, Fn fn)
        : juce::AudioFormatReader (nullptr, "test"), value (std::move (fn))
    {
        sampleRate = rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = length;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int num) override
    {
        ++reads;
        largestRead = std::max (largestRead.load(), num);
        if (failReads)
            return false;
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
            {
                auto* f = reinterpret_cast<float*> (dest[c]) + offset;
                if (! value)
                    std::fill (f, f + num, 0.0f);
                else
                    for (int i = 0; i < num; ++i)
                        f[i] = start + i < lengthInSamples ? value (c, start + i) : 0.0f;
            }
        return true;
    }

    Fn value;
    std::atomic<bool> failReads { false };
    std::atomic<int> reads { 0 };
    std::atomic<int> largestRead { 0 };
};

/** A deterministic tone: channel 0 at 0.5, channel 1 at 0.25 amplitude. */
inline float tone (int c, juce::int64 i)
{
    return (c == 0 ? 0.5f : 0.25f) * (float) std::sin ((double) i * 0.001);
}

/** Clip readers whose reads wait until the gate opens; counts the readers alive and the reads held. */
struct ReadGate : testsupport::Gate<ReadGate>
{
    int held = 0;
    int alive = 0;
};

class GatedReader final : public juce::AudioFormatReader
{
public:
    explicit GatedReader (std::shared_ptr<ReadGate> g) : juce::AudioFormatReader (nullptr, "gated"), gate (std::move (g))
    {
        sampleRate = 48000.0;
        numChannels = 1;
        lengthInSamples = 480000;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        const std::lock_guard<std::mutex> lock (gate->mutex);
        ++gate->alive;
    }

    ~GatedReader() override
    {
        const std::lock_guard<std::mutex> lock (gate->mutex);
        --gate->alive;
        gate->changed.notify_all();
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64, int num) override
    {
        {
            std::unique_lock<std::mutex> lock (gate->mutex);
            ++gate->held;
            gate->changed.notify_all();
            gate->changed.wait (lock, [this] { return gate->open; });
            --gate->held;
        }
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                std::fill_n (reinterpret_cast<float*> (dest[c]) + offset, num, 0.25f);
        return true;
    }

private:
    std::shared_ptr<ReadGate> gate;
};

/** Counts the ends of Sources: how many ended, and how many of those on the message thread. */
struct SourceEnds : testsupport::Gate<SourceEnds>
{
    int ended = 0;
    int onMessageThread = 0;
};

/** A file opener for Sources whose reads wait at `gate`. It is a member of each Source (and of the cache that
    hands it on): the Source's end, as the last holder of the opener, is counted in `ends`. */
inline std::function<std::unique_ptr<juce::AudioFormatReader> (const juce::String&)>
    gatedOpener (std::shared_ptr<ReadGate> gate, std::shared_ptr<SourceEnds> ends)
{
    struct EndMark
    {
        std::shared_ptr<SourceEnds> ends;
        ~EndMark()
        {
            {
                const std::lock_guard<std::mutex> lock (ends->mutex);
                ++ends->ended;
                if (juce::MessageManager::existsAndIsCurrentThread())
                    ++ends->onMessageThread;
            }
            ends->changed.notify_all();
        }
    };
    auto mark = std::make_shared<EndMark>();
    mark->ends = std::move (ends);
    return [gate = std::move (gate), mark] (const juce::String&) { return std::make_unique<GatedReader> (gate); };
}

/** What a child process that exits during a held read keeps for its exit handler: never destroyed. */
struct ReadAtExit
{
    std::shared_ptr<ReadGate> reads = std::make_shared<ReadGate>();
    std::shared_ptr<SourceEnds> ends = std::make_shared<SourceEnds>();
};

inline ReadAtExit& readAtExit()
{
    static auto* held = new ReadAtExit();
    return *held;
}

/** Small blocks taken back by the exit handler, kept so that they are never counted as leaks. */
inline std::array<void*, 256> blocksTakenBackAtExit {};

/** An exit handler: releases the read of readAtExit() and waits for its Source to end (exit code 5 when it never
    does). */
inline void releaseTheReadAtExitAndWaitForItsSource()
{
    // Memory that the exit freed is soon used again (by the host's other ends): small blocks taken back and
    // filled, so that a use of freed memory fails here as it would there.
    for (auto& block : blocksTakenBackAtExit)
        if ((block = std::malloc (48)) != nullptr)
            std::memset (block, 0xa5, 48);

    auto& r = readAtExit();
    r.reads->release();
    if (! r.ends->waitUntil ([] (auto& e) { return e.ended == 1; }, testsupport::hangBound))
        std::_Exit (5);
}
} // namespace corvel::waveform::test
