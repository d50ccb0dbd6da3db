// Arbitrary bytes as an audio file, opened as the plug-in opens clip files (openAudioFileReader with the
// formats it registers) and read the way analysis reads them: no crash, leak, hang or oversized allocation.
// The file's first bytes pick its extension, so a WAV, AIFF, FLAC or Ogg file reaches its own format's reader.
#include "Analysis/AnalysisInput.h"
#include "Analysis/CorvelAnalysisCallbacks.h"
#include "FuzzSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <vector>

namespace
{
/** Frames read from each end of the file at most. */
constexpr juce::int64 maxFramesRead = 1 << 15;

class ReaderCallbacks final : public CorvelAnalysisCallbacks
{
public:
    explicit ReaderCallbacks (juce::AudioFormatReader& r) : reader (r) {}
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
    auto& environment = fuzzsupport::Environment::get();
    static juce::AudioFormatManager formats;
    if (formats.getNumKnownFormats() == 0)
        formats.registerBasicFormats();

    const auto file = environment.freshHome.home.getChildFile ("input").withFileExtension (extensionFor (data, size));
    fuzzsupport::writeInput (file, data, size);

    if (auto reader = openAudioFileReader (formats, file))
    {
        ReaderCallbacks callbacks (*reader);
        const auto length = reader->lengthInSamples;
        const auto head = std::min (length, maxFramesRead);
        std::vector<float> signal;
        readMonoAudio (callbacks, 0, head, static_cast<int> (reader->numChannels), signal);
        if (length > head)
            readMonoAudio (callbacks, length - head, head, static_cast<int> (reader->numChannels), signal);
    }

    file.deleteFile();
    return 0;
}
