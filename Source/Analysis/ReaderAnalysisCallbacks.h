#pragma once

#include "Analysis/CorvelAnalysisCallbacks.h"

#include <juce_audio_formats/juce_audio_formats.h>

/** Analysis callbacks that read straight from one audio-format reader, one buffer per channel the reader
    reports; nothing is reported and nothing cancels. For the tools and tests that analyse a file outside a
    task. */
class ReaderAnalysisCallbacks final : public CorvelAnalysisCallbacks
{
public:
    explicit ReaderAnalysisCallbacks (juce::AudioFormatReader& r) : reader (r) {}

    void notifyAnalysisStarted() override {}
    void notifyAnalysisProgress (float) override {}
    void notifyAnalysisCompleted() override {}

    bool readAudio (juce::int64 start, juce::int64 num, float* const* buffers) override
    {
        return reader.read (buffers, static_cast<int> (reader.numChannels), start, static_cast<int> (num));
    }

    bool isCancelled() override { return false; }

private:
    juce::AudioFormatReader& reader;
};
