/*
 * Gives command-line tools a shared front end and runs the note and spectrogram analyses on audio
 * files without an editor. A tool parses its arguments into variables it has registered, lets
 * answerCommandLine decide whether to exit, and then passes a request to analyseFile. That
 * function checks the audio first, then loads the runtime, any replacement network and the model,
 * in that order, because each step relies on the one before. The spectrogram path is separate and
 * loads neither the runtime nor a pitch model here.
 */
#include "ToolAnalysis.h"

#include "Analysis/AnalysisImport.h"
#include "Analysis/AnalysisInput.h"
#include "Analysis/OnnxRuntime.h"
#include "Analysis/ReaderAnalysisCallbacks.h"
#include "Analysis/SpectrogramTask_NonAra.h"
#include "Model/ModelSettings.h"
#include "Model/PitchModel.h"
#include "Platform/Files/RegularFileInput.h"
#include "Platform/Text/UntrustedText.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <optional>
#include <sys/stat.h>

namespace toolanalysis
{
namespace
{
// 1 GiB, the largest replacement network file that analyseFile reads into memory.
constexpr juce::int64 maxNetworkFileBytes = juce::int64 (1) << 30;


bool loadRuntime()
{
    // Beside the executable first (an installed tool), then the copy in the build tree.
    const auto beside = juce::File (getPluginFolder()).getChildFile (corvelOrtLibraryName);
    // A library found here settles the matter: if it fails to initialise, the build copy is not
    // tried.
    if (beside.existsAsFile())
        return initOnnxRuntime (beside.getFullPathName().toStdString());
#ifdef CORVEL_ORT_BUILD_COPY
    return initOnnxRuntime (CORVEL_ORT_BUILD_COPY);
#else
    return initOnnxRuntime();
#endif
}
} // namespace

juce::File resolveArgument (const juce::String& path)
{
    // getChildFile returns an absolute path unchanged, so only relative arguments are resolved
    // against the working directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    // Paths that differ can still reach one file through a symbolic or hard link, so device and
    // inode are compared. If either file does not exist, stat fails and the answer is false.
    struct stat sa {}, sb {};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool isKnownNetwork (const std::string& name)
{
    // The match is exact and case-sensitive. The error text in parseCommandLine lists the same
    // names, so the two must change together.
    return name == "general" || name == "grand piano" || name == "guitar dist";
}

// The caller fills line.values and line.switches beforehand, mapping each option name to the
// variable it sets. On false, error holds the reason, and variables set by earlier arguments keep
// their new values.
bool parseCommandLine (int argc, char** argv, CommandLine& line, const juce::String& outputName, juce::String& error)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--help" || arg == "-h")
        {
            // Help ends parsing at once and counts as success, so it works without an input file
            // or -o.
            line.help = true;
            return true;
        }
        juce::String* target = arg == "-o" ? &line.output : nullptr;
        if (auto it = line.values.find (arg); it != line.values.end())
            target = it->second;
        if (target != nullptr)
        {
            // The next argument is taken as the value even if it starts with a dash: "-o -x" sets
            // the output to "-x".
            if (i + 1 >= argc)
            {
                error = arg + " needs a value";
                return false;
            }
            *target = corvel::text::stringFromUntrustedUtf8 (argv[++i]);
        }
        else if (auto sw = line.switches.find (arg); sw != line.switches.end())
            *sw->second = true;
        else if (arg.startsWith ("-") && arg != "-")
        {
            error = "unknown option " + arg;
            return false;
        }
        else if (line.input.isEmpty())
            line.input = corvel::text::stringFromUntrustedUtf8 (argv[i]);
        else
        {
            error = "more than one input file";
            return false;
        }
    }
    if (line.input.isEmpty() || line.output.isEmpty())
    {
        error = "an input file and -o " + outputName + " are required";
        return false;
    }
    // This reads the registered variable rather than the argument, so a default the tool put there
    // is checked too. Tools that do not register --network skip the check.
    if (auto it = line.values.find ("--network"); it != line.values.end() && ! isKnownNetwork (it->second->toStdString()))
    {
        error = "unknown network '" + *it->second + "' (use \"general\", \"grand piano\" or \"guitar dist\")";
        return false;
    }
    return true;
}

// Returns the exit code to end with, 2 for a bad command line or 0 for help, or -1 when the tool
// should carry on. Errors go to stderr and requested help to stdout.
int answerCommandLine (const char* tool, const char* usage, bool parsed, bool help, const juce::String& error)
{
    if (! parsed)
    {
        if (error.isNotEmpty())
            std::cerr << tool << ": error: " << error << "\n";
        std::cerr << usage;
        return 2;
    }
    if (help)
    {
        std::cout << usage;
        return 0;
    }
    return -1;
}

bool canWriteFile (const juce::File& file)
{
    // Nothing is created or opened: a new file needs a writable parent folder, and an existing one
    // must be writable as well.
    return ! file.isDirectory() && file.getParentDirectory().isDirectory() && file.getParentDirectory().hasWriteAccess()
           && ! (file.exists() && ! file.hasWriteAccess());
}

// On failure, out may already hold stage times, a duration or results, so callers should use it
// only when the result is ok.
juce::Result analyseFile (const Request& request, Analysis& out)
{
    const auto& inputFile = request.input;
    auto fail = [] (const juce::String& message) { return juce::Result::fail (message); };

    if (! inputFile.existsAsFile())
        return fail ("input file not found: " + inputFile.getFullPathName());

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    AudioFileRefusal refusal;
    auto reader = openAudioFileReader (formats, inputFile, {}, &refusal);
    // These two kinds carry their own explanation, which is passed on; other failures to open get
    // the general message below.
    if (reader == nullptr && (refusal.kind == AudioFileRefusal::Kind::refused || refusal.kind == AudioFileRefusal::Kind::tooLong))
        return refusal.result;
    if (reader == nullptr)
        return fail ("unsupported or unreadable audio file (WAV, FLAC or AIFF expected): " + inputFile.getFullPathName());
    if (reader->lengthInSamples <= 0)
        return fail ("the audio file holds no samples: " + inputFile.getFullPathName());
    // The negated comparison also rejects NaN, which fails every comparison; infinity would pass
    // it, hence isfinite.
    if (reader->numChannels == 0 || ! (reader->sampleRate >= 1.0) || ! std::isfinite (reader->sampleRate))
        return fail ("the audio file has no usable channels or sample rate: " + inputFile.getFullPathName());

    if (! fitsOneAnalysis (reader->lengthInSamples, reader->sampleRate))
        return fail ("the audio file is too long to analyse: " + inputFile.getFullPathName());

    if (! loadRuntime())
        return fail ("ONNX Runtime is not available, analysis cannot run");

    // Declared before the override so that it is destroyed after it: the override is built from a
    // pointer into these bytes.
    juce::MemoryBlock networkBytes;
    std::optional<ScopedPitchNetworkOverride> networkOverride;
    if (request.networkFile != juce::File())
    {
        if (! request.networkFile.existsAsFile())
            return fail ("network file not found: " + request.networkFile.getFullPathName());
        auto in = files::openRegularFileForReading (request.networkFile);
        // The read asks for one byte more than the limit, so a file that yields more than its
        // reported length is still caught.
        if (in == nullptr || in->getTotalLength() > maxNetworkFileBytes
            || in->readIntoMemoryBlock (networkBytes, (ssize_t) maxNetworkFileBytes + 1) > (size_t) maxNetworkFileBytes)
            return fail ("cannot read the network file: " + request.networkFile.getFullPathName());
        // Must be in place before loadModel below, and it stays in force until this function
        // returns.
        networkOverride.emplace (EmbeddedNetwork { networkBytes.getData(), networkBytes.getSize() });
    }

    OvfProcessingAlgorithm algorithm;
    if (! algorithm.loadModel (request.network))
        return fail ("the network '" + juce::String (request.network) + "' could not be loaded");

    // Held in a local so that the settings reference taken from it stays valid during process().
    const auto settingsRows = makeDefaultModelSettings();
    const ModelSettings& settings = settingsRows.at (request.network);

    algorithm.setStageTimes (&out.times);
    ReaderAnalysisCallbacks callbacks (*reader);
    const auto analysed = algorithm.process (callbacks, 0, reader->lengthInSamples, reader->sampleRate,
                                             static_cast<int> (reader->numChannels), &settings, request.tuning);
    out.audioSeconds = static_cast<double> (reader->lengthInSamples) / reader->sampleRate;

    // Only audio of half a second or less is analysed into no note list at all.
    const bool tooShort = static_cast<double> (reader->lengthInSamples) <= reader->sampleRate * 0.5;
    // A missing note list is accepted only for short audio that also gave no activations. At 44100
    // Hz, 22050 samples may pass without notes, but 22051 may not.
    const bool ran = analysed != nullptr && (analysed->notes != nullptr || (tooShort && analysed->activations.empty()));
    if (! ran)
        return fail ("the analysis failed");

    // The notes as the editor shows them for a clip of this file: the same import, and the threshold a
    // track of this network starts with.
    out.results = analysed;
    // Without a note list there is nothing to import, and out.results stays the raw analysis.
    if (analysed->notes != nullptr)
    {
        out.results = analysisimport::importResults (*analysed, { 0.0, out.audioSeconds, 0.0, out.audioSeconds },
                                                     analysed->colour).results;
        if (out.results == nullptr)
            return fail ("the analysis failed");
        // Set before UpdateVisibleNotes so that the update runs with this threshold.
        out.results->SetThreshold (PitchModel::DefaultNoteStartFor (request.network));
        out.results->UpdateVisibleNotes();
    }
    return juce::Result::ok();
}

// Returns null both when the file cannot be opened and when the task yields no result; no reason
// is reported.
std::shared_ptr<SpectrogramGaborator> analyseSpectrogram (const juce::File& audioFile, const juce::String& trackKey,
                                                          uint32_t colour)
{
    auto formats = std::make_shared<juce::AudioFormatManager>();
    formats->registerBasicFormats();
    auto reader = openAudioFileReader (*formats, audioFile);
    if (reader == nullptr)
        return nullptr;

    // Mono, peak-normalised, 48 kHz, 108 bands per octave.
    SpectrogramTask_NonAra task;
    task.formatManager = formats;
    task.trackKey = trackKey;
    task.layerKeyPrefix = trackKey;
    task.colour = colour;
    task.clipFiles.add (audioFile.getFullPathName());
    // The reader moves into the task, next to its path in clipFiles: one entry in each list, for
    // one clip.
    task.clipReaders.push_back (std::move (reader));
    task.runAnalysis();
    return task.results.empty() ? nullptr : task.results.front();
}
} // namespace toolanalysis
