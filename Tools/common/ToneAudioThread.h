#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <chrono>
#include "RealTime.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

namespace toolload
{
/** How many audio threads got real-time scheduling, and how many ran on at normal priority (not allowed). */
inline std::atomic<int> realTimeAudioThreads { 0 }, normalAudioThreads { 0 };

/** Real-time scheduling for the calling audio thread, as a host gives its audio threads (the thread runs on at
    normal priority where the system does not allow it); counted. */
inline void makeThisThreadRealTime()
{
    ++(askForRealTime() ? realTimeAudioThreads : normalAudioThreads);
}

inline void printAudioThreadPriorities()
{
    std::printf ("audio threads started: %d real-time, %d at normal priority (real-time not allowed)\n",
                 realTimeAudioThreads.load(), normalAudioThreads.load());
}

/** A host's audio thread for the load tools: from start() to stop() it hands `process` a block of a 440 Hz tone
    (and an empty MIDI buffer) every block's time at the rate `rate` tells before each block. */
class ToneAudioThread
{
public:
    using Process = std::function<void (juce::AudioBuffer<float>&, juce::MidiBuffer&)>;

    ~ToneAudioThread() { stop(); }

    /** `onStart` runs first on the new thread (to ask for real-time scheduling, say). */
    void start (int channels, int blockSize, std::function<double()> rate, Process process, std::function<void()> onStart = {})
    {
        stop();
        running = true;
        thread = std::thread ([this, channels, blockSize, rate = std::move (rate), process = std::move (process), onStart = std::move (onStart)]
        {
            if (onStart != nullptr)
                onStart();
            juce::AudioBuffer<float> buffer (channels, blockSize);
            juce::MidiBuffer midi;
            double phase = 0.0;
            auto next = std::chrono::steady_clock::now();
            while (running.load())
            {
                const double r = rate();
                for (int i = 0; i < blockSize; ++i, phase += 440.0 / r)
                    for (int c = 0; c < channels; ++c)
                        buffer.setSample (c, i, 0.2f * (float) std::sin (6.283185307179586 * phase));
                process (buffer, midi);
                midi.clear();
                next += std::chrono::microseconds ((juce::int64) (1.0e6 * blockSize / r));
                std::this_thread::sleep_until (next);
            }
        });
    }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> running { false };
    std::thread thread;
};
} // namespace toolload
