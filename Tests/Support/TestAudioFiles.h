#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace testsupport
{
/** Writes mono samples as a 16-bit WAV file, replacing the file; returns the file. */
inline juce::File writeMonoWav (const juce::File& file, const std::vector<float>& samples, double rate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
    stream.release();
    const float* channels[] = { samples.data() };
    writer->writeFromFloatArrays (channels, 1, static_cast<int> (samples.size()));
    return file;
}
} // namespace testsupport
