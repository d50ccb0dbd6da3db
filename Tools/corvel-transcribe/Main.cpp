// corvel-transcribe: runs the plug-in's audio-to-MIDI analysis on an audio file and writes the notes as a
// standard MIDI file. Usage:
//   corvel-transcribe [--network NAME] [--network-file NET.onnx] [--no-tuning] [--spectrogram OUT.png] -o OUT.mid INPUT
//   corvel-transcribe --help

#include "TranscribeSpectrogram.h"

#include "ToolAnalysis.h"

#include "Model/NoteMidiSequence.h"
#include "Model/PitchModel.h"
#include "Model/SongDataModel.h"
#include "Model/SongModelNonAra.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace
{
using toolanalysis::isSameFile;
using toolanalysis::resolveArgument;

const char* const usage =
    "usage: corvel-transcribe [--network NAME] [--network-file NET.onnx] [--no-tuning] [--spectrogram OUT.png] -o OUT.mid INPUT\n"
    "  INPUT   WAV, FLAC or AIFF file\n"
    "  NAME    \"general\" (default), \"grand piano\" or \"guitar dist\"\n"
    "  NET     a network file to run instead of the embedded one (NAME still picks the settings)\n"
    "  OUT.mid and OUT.png must not be the input file (nor each other)\n";

// What the command line asked for. An empty path means the option wasn't given, which main() tests
// for the spectrogram and the network file.
struct Options
{
    std::string network = "general";
    bool tuning = true;
    bool help = false;
    juce::String input, output, spectrogram, networkFile;
};

// Hands the code back so that main() can report and leave in a single return statement.
int fail (const juce::String& message, int code = 1)
{
    std::cerr << "corvel-transcribe: error: " << message << std::endl;
    return code;
}

// The parser gets pointers to where each value goes: the paths point straight into `options`,
// while the network name and the switch go through locals because their types or sense differ.
bool parse (int argc, char** argv, Options& options, juce::String& error)
{
    // Starts from the default name, so it is what gets copied back if nothing replaces it.
    juce::String network (options.network);
    bool noTuning = false;
    toolanalysis::CommandLine line;
    line.values = { { "--network", &network }, { "--network-file", &options.networkFile }, { "--spectrogram", &options.spectrogram } };
    line.switches = { { "--no-tuning", &noTuning } };
    const bool ok = toolanalysis::parseCommandLine (argc, argv, line, "OUT.mid", error);
    // Copied whatever `ok` says, since main() passes the help flag on even when parsing failed.
    options.network = network.toStdString();
    options.tuning = ! noTuning;
    options.help = line.help;
    options.input = line.input;
    options.output = line.output;
    return ok;
}

/** Writes the notes through the capture-mode song model's MIDI export (its default tempo map). */
bool writeMidi (const juce::File& file, const NoteEventList* notes, double audioSeconds)
{
    auto sequence = notesToMidiSequence (notes);
    SongModelNonAra song;
    song.WriteMidiWithMeta (file, sequence, 0.0, audioSeconds, MidiExportOptions {});
    // The export's success is judged from the file itself. A MIDI header chunk takes 14 bytes, so
    // a file must be longer to hold any track, and it must begin with the chunk's name "MThd". The
    // size test comes before memcmp so that four bytes are there to compare.
    juce::MemoryBlock header;
    return file.getSize() > 14 && file.loadFileAsData (header) && header.getSize() >= 4
           && std::memcmp (header.getData(), "MThd", 4) == 0;
}
} // namespace

// Goes from the cheap checks to the costly work: command line, paths, analysis, MIDI file, then
// the optional picture. Nothing replaces the output file until the analysis has succeeded.
int main (int argc, char** argv)
{
    Options options;
    juce::String error;
    // Without arguments nothing is parsed and `error` stays empty; the call below answers that
    // case too.
    const bool parsed = argc >= 2 && parse (argc, argv, options, error);
    // A code of 0 or more ends the program with that code; a negative one means there is work to
    // do.
    if (const int code = toolanalysis::answerCommandLine ("corvel-transcribe", usage, parsed, options.help, error); code >= 0)
        return code;

    const auto started = std::chrono::steady_clock::now();
    const auto inputFile = resolveArgument (options.input);
    const auto outputFile = resolveArgument (options.output);

    // Writing over the input would replace the user's audio with the result.
    if (isSameFile (outputFile, inputFile))
        return fail ("the output file is the input file: " + outputFile.getFullPathName());
    if (options.spectrogram.isNotEmpty())
    {
        // With the test above, this covers every pair of input, MIDI file and picture, so no
        // result can replace another or the source.
        const auto spectrogramFile = resolveArgument (options.spectrogram);
        if (isSameFile (spectrogramFile, inputFile))
            return fail ("the spectrogram file is the input file: " + spectrogramFile.getFullPathName());
        if (isSameFile (spectrogramFile, outputFile))
            return fail ("the spectrogram file is the output file: " + spectrogramFile.getFullPathName());
    }

    // Asked before the analysis, so that a bad path is reported at once and not after the long
    // part.
    if (! toolanalysis::canWriteFile (outputFile))
        return fail ("cannot write the output file: " + outputFile.getFullPathName());

    toolanalysis::Request request;
    request.input = inputFile;
    request.network = options.network;
    request.tuning = options.tuning;
    if (options.networkFile.isNotEmpty())
        request.networkFile = resolveArgument (options.networkFile);
    toolanalysis::Analysis analysis;
    const auto analysed = toolanalysis::analyseFile (request, analysis);
    if (analysed.failed())
        return fail (analysed.getErrorMessage());
    // A reference into `analysis`, which therefore has to live until the summary is printed.
    const auto& results = analysis.results;
    const double audioSeconds = analysis.audioSeconds;
    const auto& times = analysis.times;

    {
        // Written next to the target first, so a failed write never leaves a broken file behind.
        juce::TemporaryFile temp (outputFile, midiTemporarySibling (outputFile));
        // The target is replaced only after writeMidi() has checked the temporary file. On failure
        // the temporary's destructor deletes it, and an earlier output file stays as it was.
        if (! writeMidi (temp.getFile(), results->notes.get(), audioSeconds) || ! temp.overwriteTargetFileWithTemporary())
            return fail ("cannot write the output file: " + outputFile.getFullPathName());
    }

    if (options.spectrogram.isNotEmpty())
    {
        const auto result = writeTranscribeSpectrogram (inputFile, resolveArgument (options.spectrogram));
        // Only a warning: the MIDI file is already in place, so the exit code stays 0.
        if (result.failed())
            std::cerr << "corvel-transcribe: warning: " << result.getErrorMessage() << std::endl;
    }

    // A missing note list counts as no notes. That isn't an error either: the summary says "no
    // notes found" and the exit code is 0.
    const size_t noteCount = results->notes != nullptr ? results->notes->notes.size() : 0;
    // Covers everything since the command line was accepted, the picture included, so it can
    // exceed the sum of the analysis steps printed beside it.
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::printf ("notes=%zu audio_s=%.3f elapsed_s=%.3f%s read_s=%.3f resample_s=%.3f gate_s=%.3f tuning_s=%.3f "
                 "pitchshift_s=%.3f network_s=%.3f decode_s=%.3f tuning_cents=%d\n",
                 noteCount, audioSeconds, elapsed, noteCount == 0 ? " no notes found" : "", times.read, times.resample,
                 times.gate, times.tuning, times.pitchShift, times.network, times.decode,
                 static_cast<int> (results->tuningCents));
    return 0;
}
