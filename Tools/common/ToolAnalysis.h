#pragma once

#include "Analysis/AnalysisResults.h"
#include "Analysis/OvfProcessingAlgorithm.h"
#include "Analysis/SpectrogramGaborator.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <string>

/** Helpers shared by the command-line tools (corvel-transcribe, corvel-screenshot). */
namespace toolanalysis
{
/** A path given on the command line, relative to the working folder. */
juce::File resolveArgument (const juce::String& path);

/** The same path, or two names (symlinks, hard links, other spellings) of one existing file. */
bool isSameFile (const juce::File& a, const juce::File& b);

/** True for "general", "grand piano" and "guitar dist". */
bool isKnownNetwork (const std::string& name);

/** The command line of a tool: options that take a value, switches, one input and -o. */
struct CommandLine
{
    std::map<juce::String, juce::String*> values;   ///< e.g. "--network" -> where its value goes
    std::map<juce::String, bool*> switches;         ///< set to true when given
    juce::String input, output;
    bool help = false;
};

/** Reads the arguments into `line`; false with a one-line `error` when they are wrong or incomplete
    (`outputName` names the -o file in that message), also for a "--network" value that names no network.
    --help or -h stops at once. */
bool parseCommandLine (int argc, char** argv, CommandLine& line, const juce::String& outputName, juce::String& error);

/** After parsing: -1 to go on; otherwise the exit code, having printed the usage (to stdout for --help,
    else to stderr after the error, when there is one). */
int answerCommandLine (const char* tool, const char* usage, bool parsed, bool help, const juce::String& error);

/** An existing folder we may write into, and no folder or read-only file at the path itself. */
bool canWriteFile (const juce::File& file);

struct Request
{
    juce::File input;
    std::string network = "general";
    bool tuning = true;
    juce::File networkFile;   ///< runs instead of the embedded network when set
};

struct Analysis
{
    /** The notes as the editor shows them for a clip of the whole file (threshold of the network's tracks). */
    std::shared_ptr<AAudioToPitch::OutputResults> results;
    double audioSeconds = 0.0;
    AnalysisStageTimes times;
};

/** Reads the file and runs the plug-in's analysis and import on it; a failed result holds a one-line message. */
juce::Result analyseFile (const Request& request, Analysis& out);

/** The spectrogram layer of the file through the capture-mode task's own pipeline (key: track + "|" + the
    file name + ":spec"); null when the file cannot be read or is too short. */
std::shared_ptr<SpectrogramGaborator> analyseSpectrogram (const juce::File& audioFile, const juce::String& trackKey,
                                                          uint32_t colour);
} // namespace toolanalysis
