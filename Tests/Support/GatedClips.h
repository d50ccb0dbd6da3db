#pragma once

#include "Support/Gate.h"
#include "Support/HangBound.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>

namespace testsupport
{
/** Clip files of the ".gated" kind (any bytes): a one-channel 48 kHz tone whose reads wait at a gate, whatever
    the task's cancel flag says (a read from a stalled network folder), and which notes the thread that opened it.
    With holdOpens, opening a file waits at the gate too (a folder that does not answer). It counts the readers and
    formats alive, and the opens that went on after their format had been destroyed. */
struct GatedClips : testsupport::Gate<GatedClips>
{
    int readsWaiting = 0, opens = 0, opensOnMessageThread = 0;
    bool holdOpens = false;
    int opensWaiting = 0, readersAlive = 0, formatsAlive = 0, opensAfterFormatGone = 0;

    GatedClips() = default;
    GatedClips (const GatedClips&) = delete;
    GatedClips& operator= (const GatedClips&) = delete;

    /** The formats and readers refer to this gate: a task that holds the format manager or a reader may be
        destroyed after the test's state, on the thread for stopped work. Going first would let them count into
        whatever takes this place next (a later case's gate on the same stack). */
    ~GatedClips()
    {
        release();
        if (! waitUntil ([] (GatedClips& g) { return g.formatsAlive == 0 && g.readersAlive == 0; }, watchdogBound))
        {
            ADD_FAILURE() << "a gated format or reader outlived its gate by " << watchdogBound.count() << " s";
            std::abort();
        }
    }

    struct Reader final : juce::AudioFormatReader
    {
        Reader (GatedClips& g, juce::InputStream* in) : juce::AudioFormatReader (in, "Gated"), gate (g)
        {
            sampleRate = 48000.0;
            numChannels = 1;
            lengthInSamples = 96000;
            bitsPerSample = 32;
            usesFloatingPointData = true;
            std::lock_guard<std::mutex> lock (gate.mutex);
            ++gate.readersAlive;
        }

        ~Reader() override
        {
            std::lock_guard<std::mutex> lock (gate.mutex);
            --gate.readersAlive;
            gate.changed.notify_all();
        }

        bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int num) override
        {
            {
                std::unique_lock<std::mutex> lock (gate.mutex);
                ++gate.readsWaiting;
                gate.changed.notify_all();
                gate.changed.wait (lock, [this] { return gate.open; });
                --gate.readsWaiting;
            }
            for (int c = 0; c < numDest; ++c)
                if (dest[c] != nullptr)
                    for (int i = 0; i < num; ++i)
                        reinterpret_cast<float*> (dest[c])[offset + i] = 0.4f * (float) std::sin (0.0576 * (double) (start + i));
            return true;
        }

        GatedClips& gate;
    };

    struct Format final : juce::AudioFormat
    {
        explicit Format (GatedClips& g) : juce::AudioFormat ("Gated", ".gated"), gate (g)
        {
            std::lock_guard<std::mutex> lock (gate.mutex);
            ++gate.formatsAlive;
        }

        ~Format() override
        {
            std::lock_guard<std::mutex> lock (gate.mutex);
            --gate.formatsAlive;
            gate.changed.notify_all();
        }
        juce::Array<int> getPossibleSampleRates() override { return { 48000 }; }
        juce::Array<int> getPossibleBitDepths() override { return { 32 }; }
        bool canDoStereo() override { return false; }
        bool canDoMono() override { return true; }

        juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
        {
            return nullptr;
        }

        juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool) override
        {
            // Held apart from the format, which may be gone when a held open goes on.
            auto& g = gate;
            {
                std::unique_lock<std::mutex> lock (g.mutex);
                ++g.opens;
                if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
                    && juce::MessageManager::getInstanceWithoutCreating()->isThisTheMessageThread())
                    ++g.opensOnMessageThread;
                if (g.holdOpens)
                {
                    ++g.opensWaiting;
                    g.changed.notify_all();
                    g.changed.wait (lock, [&g] { return g.open; });
                    --g.opensWaiting;
                }
                if (g.formatsAlive == 0)
                {
                    ++g.opensAfterFormatGone;
                    g.changed.notify_all();
                    delete in;
                    return nullptr;
                }
            }
            return new Reader (g, in);
        }

        GatedClips& gate;
    };
};
} // namespace testsupport
