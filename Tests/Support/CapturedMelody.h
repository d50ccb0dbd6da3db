#pragma once

// A melody of sine tones as a capture records it: the host plays it through a processor while its transport
// rolls from a known time.
#include "Analysis/AnalysisTestSupport.h"
#include "Support/ScriptedPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace capturedmelody
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double clipStart = 2.0; // host seconds where the capture begins
constexpr int melodyNotes[] = { 62, 69, 65 };
constexpr double noteStart (int k) { return 0.3 + 0.8 * k; }
constexpr double noteLength = 0.6;
constexpr double melodySeconds = 2.8;

/** Sine tones of the melody, one channel. */
inline std::vector<float> melody()
{
    std::vector<float> x ((size_t) (melodySeconds * rate), 0.0f);
    for (int k = 0; k < (int) std::size (melodyNotes); ++k)
    {
        const double hz = analysistest::midiToHz (melodyNotes[k]);
        const auto first = (size_t) (noteStart (k) * rate);
        for (size_t i = 0; i < (size_t) (noteLength * rate); ++i)
            x[first + i] = (float) (0.4 * std::sin (2.0 * M_PI * hz * (double) i / rate));
    }
    return x;
}

/** The host plays `input` from clipStart in blocks, with 120 bpm in 4/4, and stops; returns what the plug-in
    put out. */
inline std::vector<float> play (juce::AudioProcessor& p, testsupport::ScriptedPlayHead& head, const std::vector<float>& input)
{
    std::vector<float> out (input.size(), 0.0f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (size_t pos = 0; pos < input.size(); pos += blockSize)
    {
        const int n = (int) std::min<size_t> (blockSize, input.size() - pos);
        const double seconds = clipStart + (double) pos / rate;
        head.set (seconds, true);
        head.position->setPpqPosition (seconds * 2.0);
        head.position->setBpm (120.0);
        head.position->setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
        for (int c = 0; c < 2; ++c)
            view.copyFrom (c, 0, input.data() + pos, n);
        p.processBlock (view, midi);
        std::copy (view.getReadPointer (0), view.getReadPointer (0) + n, out.begin() + (std::ptrdiff_t) pos);
    }
    head.set (clipStart + (double) input.size() / rate, false);
    p.processBlock (buffer, midi);
    return out;
}
} // namespace capturedmelody
