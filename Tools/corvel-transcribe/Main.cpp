// corvel-transcribe: runs the plug-in's audio-to-MIDI analysis on an audio file and writes the notes as a
// standard MIDI file. Usage:
//   corvel-transcribe [--network NAME] [--network-file NET.onnx] [--no-tuning] [--spectrogram OUT.png] -o OUT.mid INPUT
//   corvel-transcribe --help

#include "TranscribeSpectrogram.h"

#include "Analysis/AnalysisImport.h"
#include "Analysis/AnalysisInput.h"
#include "Analysis/OnnxRuntime.h"
#include "Analysis/OvfProcessingAlgorithm.h"
#include "Model/ModelSettings.h"
#include "Model/NoteMidiSequence.h"
#include "Model/PitchModel.h"
#include "Model/SongModelNonAra.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sys/stat.h>

namespace
{
constexpr juce::int64 maxNetworkFileBytes = juce::int64 (1) << 30;

const char* const usage =
    "usage: corvel-transcribe [--network NAME] [--network-file NET.onnx] [--no-tuning] [--spectrogram OUT.png] -o OUT.mid INPUT\n"
    "  INPUT   WAV, FLAC or AIFF file\n"
    "  NAME    \"general\" (default), \"grand piano\" or \"guitar dist\"\n"
    "  NET     a network file to run instead of the embedded one (NAME still picks the settings)\n"
    "  OUT.mid and OUT.png must not be the input file (nor each other)\n";

struct Options
{
    std::string network = "general";
    bool tuning = true;
    bool help = false;
    juce::String input, output, spectrogram, networkFile;
};

int fail (const juce::String& message, int code = 1)
{
    std::cerr << "corvel-transcribe: error: " << message << std::endl;
    return code;
}

bool parse (int argc, char** argv, Options& options, juce::String& error)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        auto value = [&] (juce::String& target)
        {
            if (i + 1 >= argc)
            {
                error = arg + " needs a value";
                return false;
            }
            target = juce::String::fromUTF8 (argv[++i]);
            return true;
        };

        if (arg == "--help" || arg == "-h")
        {
            options.help = true;
            return true;
        }
        if (arg == "--network")
        {
            juce::String name;
            if (! value (name))
                return false;
            options.network = name.toStdString();
        }
        else if (arg == "--network-file")
        {
            if (! value (options.networkFile))
                return false;
        }
        else if (arg == "--no-tuning")
            options.tuning = false;
        else if (arg == "--spectrogram")
        {
            if (! value (options.spectrogram))
                return false;
        }
        else if (arg == "-o")
        {
            if (! value (options.output))
                return false;
        }
        else if (arg.startsWith ("-") && arg != "-")
        {
            error = "unknown option " + arg;
            return false;
        }
        else if (options.input.isEmpty())
            options.input = juce::String::fromUTF8 (argv[i]);
        else
        {
            error = "more than one input file";
            return false;
        }
    }
    if (options.input.isEmpty() || options.output.isEmpty())
    {
        error = "an input file and -o OUT.mid are required";
        return false;
    }
    if (options.network != "general" && options.network != "grand piano" && options.network != "guitar dist")
    {
        error = "unknown network '" + juce::String (options.network) + "' (use \"general\", \"grand piano\" or \"guitar dist\")";
        return false;
    }
    return true;
}

/** Reads the input file through one audio-format reader, converting to float. */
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

juce::File resolve (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

/** The same path, or two names (symlinks, hard links, other spellings) of one existing file. */
bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    struct stat sa {}, sb {};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool loadRuntime()
{
    // Beside the executable first (an installed tool), then the copy in the build tree.
    const auto beside = juce::File (getPluginFolder()).getChildFile (corvelOrtLibraryName);
    if (beside.existsAsFile())
        return initOnnxRuntime (beside.getFullPathName().toStdString());
#ifdef CORVEL_ORT_BUILD_COPY
    return initOnnxRuntime (CORVEL_ORT_BUILD_COPY);
#else
    return initOnnxRuntime();
#endif
}

/** Writes the notes through the capture-mode song model's MIDI export (its default tempo map). */
bool writeMidi (const juce::File& file, const NoteEventList* notes, double audioSeconds)
{
    auto sequence = notesToMidiSequence (notes);
    SongModelNonAra song;
    song.WriteMidiWithMeta (file, sequence, 0.0, audioSeconds, MidiExportOptions {});
    juce::MemoryBlock header;
    return file.getSize() > 14 && file.loadFileAsData (header) && header.getSize() >= 4
           && std::memcmp (header.getData(), "MThd", 4) == 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    juce::String error;
    if (argc < 2 || ! parse (argc, argv, options, error))
    {
        if (error.isNotEmpty())
            std::cerr << "corvel-transcribe: error: " << error << "\n";
        std::cerr << usage;
        return 2;
    }
    if (options.help)
    {
        std::cout << usage;
        return 0;
    }

    const auto started = std::chrono::steady_clock::now();
    const auto inputFile = resolve (options.input);
    const auto outputFile = resolve (options.output);

    // Writing over the input would replace the user's audio with the result.
    if (isSameFile (outputFile, inputFile))
        return fail ("the output file is the input file: " + outputFile.getFullPathName());
    if (options.spectrogram.isNotEmpty())
    {
        const auto spectrogramFile = resolve (options.spectrogram);
        if (isSameFile (spectrogramFile, inputFile))
            return fail ("the spectrogram file is the input file: " + spectrogramFile.getFullPathName());
        if (isSameFile (spectrogramFile, outputFile))
            return fail ("the spectrogram file is the output file: " + spectrogramFile.getFullPathName());
    }

    if (! inputFile.existsAsFile())
        return fail ("input file not found: " + inputFile.getFullPathName());
    if (outputFile.isDirectory() || ! outputFile.getParentDirectory().isDirectory()
        || ! outputFile.getParentDirectory().hasWriteAccess() || (outputFile.exists() && ! outputFile.hasWriteAccess()))
        return fail ("cannot write the output file: " + outputFile.getFullPathName());

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    auto reader = openAudioFileReader (formats, inputFile);
    if (reader == nullptr)
        return fail ("unsupported or unreadable audio file (WAV, FLAC or AIFF expected): " + inputFile.getFullPathName());
    if (reader->lengthInSamples <= 0)
        return fail ("the audio file holds no samples: " + inputFile.getFullPathName());
    if (reader->numChannels == 0 || ! (reader->sampleRate >= 1.0) || ! std::isfinite (reader->sampleRate))
        return fail ("the audio file has no usable channels or sample rate: " + inputFile.getFullPathName());

    if (! fitsOneAnalysis (reader->lengthInSamples, reader->sampleRate))
        return fail ("the audio file is too long to analyse: " + inputFile.getFullPathName());

    if (! loadRuntime())
        return fail ("ONNX Runtime is not available, analysis cannot run");

    juce::MemoryBlock networkBytes;
    std::optional<ScopedPitchNetworkOverride> networkOverride;
    if (options.networkFile.isNotEmpty())
    {
        const auto networkFile = resolve (options.networkFile);
        if (! networkFile.existsAsFile())
            return fail ("network file not found: " + networkFile.getFullPathName());
        if (networkFile.getSize() > maxNetworkFileBytes || ! networkFile.loadFileAsData (networkBytes))
            return fail ("cannot read the network file: " + networkFile.getFullPathName());
        networkOverride.emplace (EmbeddedNetwork { networkBytes.getData(), networkBytes.getSize() });
    }

    OvfProcessingAlgorithm algorithm;
    if (! algorithm.loadModel (options.network))
        return fail ("the network '" + juce::String (options.network) + "' could not be loaded");

    const auto settingsRows = makeDefaultModelSettings();
    const ModelSettings& settings = settingsRows.at (options.network);

    AnalysisStageTimes times;
    algorithm.setStageTimes (&times);
    ReaderCallbacks callbacks (*reader);
    const auto analysed = algorithm.process (callbacks, 0, reader->lengthInSamples, reader->sampleRate,
                                             static_cast<int> (reader->numChannels), &settings, options.tuning);
    const double audioSeconds = static_cast<double> (reader->lengthInSamples) / reader->sampleRate;

    // Only audio of half a second or less is analysed into no note list at all.
    const bool tooShort = static_cast<double> (reader->lengthInSamples) <= reader->sampleRate * 0.5;
    const bool ran = analysed != nullptr && (analysed->notes != nullptr || (tooShort && analysed->activations.empty()));
    if (! ran)
        return fail ("the analysis failed");

    // The notes as the editor shows them for a clip of this file: the same import, and the threshold a
    // track of this network starts with.
    auto results = analysed;
    if (analysed->notes != nullptr)
    {
        results = analysisimport::importResults (*analysed, { 0.0, audioSeconds, 0.0, audioSeconds }, analysed->colour).results;
        if (results == nullptr)
            return fail ("the analysis failed");
        results->SetThreshold (PitchModel::DefaultNoteStartFor (options.network));
        results->UpdateVisibleNotes();
    }

    {
        // Written next to the target first, so a failed write never leaves a broken file behind.
        juce::TemporaryFile temp (outputFile);
        if (! writeMidi (temp.getFile(), results->notes.get(), audioSeconds) || ! temp.overwriteTargetFileWithTemporary())
            return fail ("cannot write the output file: " + outputFile.getFullPathName());
    }

    if (options.spectrogram.isNotEmpty())
    {
        const auto result = writeTranscribeSpectrogram (inputFile, resolve (options.spectrogram));
        if (result.failed())
            std::cerr << "corvel-transcribe: warning: " << result.getErrorMessage() << std::endl;
    }

    const size_t noteCount = results->notes != nullptr ? results->notes->notes.size() : 0;
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::printf ("notes=%zu audio_s=%.3f elapsed_s=%.3f%s read_s=%.3f resample_s=%.3f gate_s=%.3f tuning_s=%.3f "
                 "pitchshift_s=%.3f network_s=%.3f decode_s=%.3f\n",
                 noteCount, audioSeconds, elapsed, noteCount == 0 ? " no notes found" : "", times.read, times.resample,
                 times.gate, times.tuning, times.pitchShift, times.network, times.decode);
    return 0;
}
