// Arbitrary bytes as an audio file, opened as the plug-in opens clip files (openAudioFileReader with the
// formats it registers) and read the way analysis reads them: no crash, leak, hang or oversized allocation.
// The file's first bytes pick its extension, so a WAV, AIFF, FLAC or Ogg file reaches its own format's reader.
//
// Seeds: with CORVEL_AUDIO_SEEDS set to a folder, the target writes there a short valid file of every format
// (JUCE's writers, negative samples included), then exits.
//
// With CORVEL_FUZZ_LEAK_ON_PURPOSE set, every input leaks a little memory of the target's own: a leak of ours,
// which the suppressions of system libraries' leaks must not hide (Tests/Fuzz/check-leak-reports.sh).
#include "Analysis/AnalysisInput.h"
#include "Analysis/ReaderAnalysisCallbacks.h"
#include "FuzzSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
/** Frames read from each end of the file at most. */
constexpr juce::int64 maxFramesRead = 1 << 15;


void writeSeeds (const juce::File& folder)
{
    folder.createDirectory();
    juce::AudioBuffer<float> tone (2, 600);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            tone.setSample (c, i, 0.5f * std::sin (0.05f * (float) i + (float) c));

    const struct
    {
        juce::AudioFormat* format;
        const char* name;
        int bits;
    } seeds[] {
        { new juce::WavAudioFormat(), "seed-16bit.wav", 16 },
        { new juce::WavAudioFormat(), "seed-24bit.wav", 24 },
        { new juce::AiffAudioFormat(), "seed-16bit.aif", 16 },
        { new juce::FlacAudioFormat(), "seed-16bit.flac", 16 },
        { new juce::OggVorbisAudioFormat(), "seed.ogg", 16 },
    };

    for (const auto& seed : seeds)
    {
        std::unique_ptr<juce::AudioFormat> format (seed.format);
        juce::MemoryBlock bytes;
        {
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format->createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 2, seed.bits, {}, 0));
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
        }
        folder.getChildFile (seed.name).replaceWithData (bytes.getData(), bytes.getSize());
    }
}

/** Leaks an allocation of this target's own: the only pointer to it is overwritten. */
[[gnu::noinline]] void leakOnPurpose()
{
    static char* volatile lost = nullptr;
    lost = new char[100];
    lost[0] = 1;
    lost = nullptr;
}

const char* extensionFor (const uint8_t* data, size_t size)
{
    const auto starts = [&] (const char* magic) { return size >= 4 && std::memcmp (data, magic, 4) == 0; };
    if (starts ("FORM")) return ".aif";
    if (starts ("fLaC")) return ".flac";
    if (starts ("OggS")) return ".ogg";
    return ".wav";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const fuzzsupport::CpuLimit cpu;
    auto& environment = fuzzsupport::Environment::get();

    if (const auto* seeds = std::getenv ("CORVEL_AUDIO_SEEDS"))
    {
        writeSeeds (juce::File (seeds));
        std::exit (0);
    }

    static const bool leaks = std::getenv ("CORVEL_FUZZ_LEAK_ON_PURPOSE") != nullptr;
    if (leaks)
        leakOnPurpose();

    static juce::AudioFormatManager formats;
    if (formats.getNumKnownFormats() == 0)
        formats.registerBasicFormats();

    const auto file = environment.freshHome.home.getChildFile ("input").withFileExtension (extensionFor (data, size));
    fuzzsupport::writeInput (file, data, size);

    if (auto reader = openAudioFileReader (formats, file))
    {
        ReaderAnalysisCallbacks callbacks (*reader);
        const auto length = reader->lengthInSamples;
        const auto head = std::min (length, maxFramesRead);
        std::vector<float> signal;
        // Whatever a file holds, the analysis gets finite samples.
        const auto readFinite = [&] (juce::int64 start)
        {
            readMonoAudio (callbacks, start, head, static_cast<int> (reader->numChannels), signal);
            for (const float v : signal)
                if (! std::isfinite (v))
                    std::abort();
        };
        readFinite (0);
        if (length > head)
            readFinite (length - head);
    }

    file.deleteFile();
    return 0;
}
