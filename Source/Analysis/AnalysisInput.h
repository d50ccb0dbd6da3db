#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CorvelAnalysisCallbacks;

namespace juce
{
class AudioFormatManager;
class AudioFormatReader;
} // namespace juce

/** The longest FLAC file analysed: 60 minutes, and no more sample frames than 60 minutes hold at 48 kHz (a file
    at a higher rate is read whole at its own rate before it is converted). Analysis holds the whole signal: its
    cost grows with the audio's length, however few bytes hold it (a FLAC frame holds up to 65535 samples of one
    level in a dozen bytes). A WAV, AIFF or Ogg file's bytes bound its audio, so no length refuses it. */
constexpr double maxAudioFileSeconds = 60.0 * 60.0;
constexpr juce::int64 maxAudioFileFrames = static_cast<juce::int64> (maxAudioFileSeconds) * 48000;

/** The most sample frames analysed of a file at `sampleRate`. */
inline juce::int64 maxAudioFileSamples (double sampleRate)
{
    return std::min (maxAudioFileFrames, static_cast<juce::int64> (maxAudioFileSeconds * sampleRate));
}

/** Why openAudioFileReader gave no reader. `notOpened`: the file could not be opened (missing, not a regular file,
    no access); `noFormat`: no format takes its bytes; `refused`: a format took them and refused what they hold (an
    unusable header, no FLAC frame that decodes); `tooLong`: refused for its length; `stopped`:
    asked to stop. Every verdict but the first and the last is the file's own: it stays until the file changes.
    `result` says why, naming the file. */
struct AudioFileRefusal
{
    enum class Kind
    {
        none,
        notOpened,
        noFormat,
        refused,
        tooLong,
        stopped
    };

    Kind kind = Kind::none;
    juce::Result result = juce::Result::ok();

    /** Whether a verdict is the file's own: it stays until the file changes. */
    static bool isFilesOwn (Kind k) noexcept { return k == Kind::noFormat || k == Kind::refused || k == Kind::tooLong; }
};

/** Opens an audio file with one of the manager's formats (those that take its extension or whose files start as
    it does, in order): the reader
    every file analysis and display reads through (capture clips, corvel-transcribe). The header is checked
    before the reader is trusted: a file declaring no channels or more than 65535, a sample rate outside 8 kHz
    to 768 kHz, or (WAV, AIFF) a sample size other than 8, 16, 24 or 32 bits or frames too large to read gives
    null, with one log line. Only a regular file is opened (see files::openRegularFileForReading). A WAV or AIFF reader sees only the first format and sample data chunks (their metadata is never
    parsed). A header may claim more samples than the file holds (a capture cut short by a crash, a truncated
    copy, a forged length): the reader's length is then cut to what the file's bytes really hold, with one log
    line, so nothing is padded or allocated for the claim. For WAV and AIFF that is the whole frames after the
    sample data's start (none without sample data); for Ogg, the most its bytes could decode to; a FLAC reader
    decodes every frame once its header has passed and is as long as the frames that decode, placed in time,
    whatever total its header states (frames past it, as in streams joined end to end, are read too, with one log
    line; a FLAC stream of which no frame decodes is refused). A FLAC file whose frames pass maxAudioFileSamples is refused
    with one log line as soon as they do, whatever total its header states: a stated total is a claim like any
    other (a cut copy of a longer file states the whole), so placing the frames stops at that length either way.
    The reader's channels, rate and length stay as opened, whatever the
    decoder meets later; a read that finds the file shorter than it was at opening (cut while it is read) fails.
    Opening costs time in
    proportion to the file's bytes (a FLAC file's: to its audio, up to maxAudioFileSamples); `shouldStop` is polled
    meanwhile (between blocks of the file), and when it asks to stop the result is null. Null when no format reads
    the file; `refusal` (optional) then says why, and the caller that takes it tells it (no log line). */
std::unique_ptr<juce::AudioFormatReader> openAudioFileReader (juce::AudioFormatManager& formats, const juce::File& file,
                                                               const std::function<bool()>& shouldStop = {},
                                                               AudioFileRefusal* refusal = nullptr);

/** One reader per capture clip path, opened with openAudioFileReader on the calling thread (an analysis worker):
    false, readers released and one log line, when no formats are given or a file cannot be read as audio (no
    channels, no length or a rate below 1 Hz included); false, readers released and no log line, when
    `shouldStop` asks to stop meanwhile. */
bool openCaptureClipReaders (juce::AudioFormatManager* formats, const std::vector<juce::String>& paths,
                             std::vector<std::unique_ptr<juce::AudioFormatReader>>& readers,
                             const std::function<bool()>& shouldStop = {});

/** The functions below that fill or read a whole signal take a plain vector of floats or a signalbuffers::Buffer
    (what the analyses hold theirs in). */

/** Reads `numSamples` samples of every channel through the task's callbacks in blocks of 8192 (shorter when
    more than 128 channels would make a block hold over 1 Mi samples; at least 1) and sums the channels into
    `signal` (replaced); a value that is not finite counts as 0, and so does a sum that overflows: every read
    sample enters the analysis here. A failed read leaves the rest of the signal at 0 and gives false; a cancelled task gets
    false and the signal read so far (shorter), so that it can stop at once. Worker thread. */
template <typename Signal>
bool readMonoAudio (CorvelAnalysisCallbacks& callbacks, juce::int64 startSample, juce::int64 numSamples,
                    int numChannels, Signal& signal);

/** Samples one piece of the long passes over a whole signal holds (a million bytes): fresh memory costs a page
    fault per page, so a pass that allocates, clears or scans a long signal goes piece by piece and looks at a
    stop between pieces. */
constexpr size_t analysisPieceSamples = size_t { 1 } << 18;

/** Calls fn (first, end) for the pieces [first, end) of [0, count), polling `shouldStop` before each. False when
    asked to stop (the pieces after that are not visited). */
template <typename Fn>
bool forEachSignalPiece (size_t count, const std::function<bool()>& shouldStop, Fn&& fn)
{
    for (size_t first = 0; first < count; first += analysisPieceSamples)
    {
        if (shouldStop && shouldStop())
            return false;
        fn (first, std::min (count, first + analysisPieceSamples));
    }
    return true;
}

/** Replaces `v` by `size` zeros, written piece by piece (see analysisPieceSamples). False when asked to stop,
    with `v` shorter. */
template <typename Allocator>
bool assignZerosInPieces (std::vector<float, Allocator>& v, size_t size, const std::function<bool()>& shouldStop)
{
    v.clear();
    v.reserve (size);
    return forEachSignalPiece (size, shouldStop, [&v] (size_t, size_t end) { v.resize (end, 0.0f); });
}

/** One-channel conversion (speexdsp, quality 4) from the integer part of `fromRate` to that of `toRate`
    behind `leadIn` zeros; `out` gets leadIn + round(in.size() x toRate / fromRate) samples. The converter's
    delay is not compensated. Returns false, `out` holding zeros, when the rates are not usable or `shouldStop`
    asks to stop; `shouldStop` is polled between pieces of the signal (also while `out` is cleared). */
template <typename In, typename Out>
bool resampleAudio (double fromRate, double toRate, const In& in, Out& out,
                    int leadIn, const std::function<bool()>& shouldStop = {});

/** Samples of the signal at the file's rate one window of readAndResampleMonoAudio holds (16 MB), unless one of its
    converter's segments needs more. */
constexpr size_t readWindowSamples = size_t { 1 } << 22;

/** Reads `numSamples` samples through the callbacks as readMonoAudio does and converts them as resampleAudio does
    (equal rates: copies them behind the lead-in), a window of the signal at `fromRate` at a time (readWindowSamples), so
    that the signal at the file's rate is never held whole: `out` gets the same samples as readMonoAudio followed by
    resampleAudio would give. `onStep` (optional) is told whether a read (false) or a conversion (true) begins; `peak`
    (optional, not reset) is raised to the largest magnitude read. False when a read failed or `shouldStop` asked to
    stop, `out` then zero where nothing was converted. Worker thread. */
template <typename Out>
bool readAndResampleMonoAudio (CorvelAnalysisCallbacks& callbacks, juce::int64 startSample, juce::int64 numSamples,
                               int numChannels, double fromRate, double toRate, int leadIn, Out& out,
                               const std::function<bool()>& shouldStop,
                               const std::function<void (bool converting)>& onStep = {}, float* peak = nullptr);

/** Threads the analysis stages may use (resampling, pitch tracking); 0 (the default) means one per core.
    Process-wide; tools and benchmarks set it. */
void setAnalysisThreads (int threads);
int getAnalysisThreads();

/** The scheduling weight analysis threads run at: nice 10, well below the host's audio and interface threads
    but never starved the way an idle-class thread is on a busy machine. */
constexpr int analysisThreadNice = 10;

/** Lowers the calling thread to analysisThreadNice (a thread already lower keeps its own); threads it starts
    afterwards, the runtime's pool among them, inherit it (runParallel's helpers join the worker's group instead).
    Every analysis worker calls this first. JUCE 7.0.5 ignores thread priorities on Linux, so this sets the thread's
    nice value itself. False when the system refused. */
bool lowerThreadToAnalysisPriority();

/** The threads that work for one analysis worker: the worker's own and the helpers that runParallel lends it. A
    stopped worker's group is raised back to the priority the worker started at, so that on a busy machine it reaches
    its stop check at once instead of waiting behind everything else at the analysis priority. Raising a thread's
    priority needs the system's leave (root, CAP_SYS_NICE or RLIMIT_NICE): without it the threads keep the analysis
    priority (logged once). Any thread. */
class AnalysisThreadGroup
{
public:
    /** A new group, ready for its first member (the worker). */
    static std::shared_ptr<AnalysisThreadGroup> make();
    /** The group of the calling thread; null when it works for none. */
    static std::shared_ptr<AnalysisThreadGroup> current();

    /** The calling thread belongs to the group while this lives, and runs at the analysis priority unless the group
        was raised. A null group: nothing. */
    class Member
    {
    public:
        explicit Member (std::shared_ptr<AnalysisThreadGroup> group);
        ~Member();

    private:
        std::shared_ptr<AnalysisThreadGroup> group;
        AnalysisThreadGroup* previous = nullptr;
        long thread = 0;
        JUCE_DECLARE_NON_COPYABLE (Member)
    };

    /** Its members, and the threads that join it later, run at the worker's first priority from now on. It makes
        its system calls under the lock that the members take (for a few instructions each, never across a system
        call): not a call for the host's thread, which hands it over (see AnalysisTaskRunner::finishOrRetire). */
    void raise();
    bool isRaised() const;

private:
    AnalysisThreadGroup() = default;

    std::weak_ptr<AnalysisThreadGroup> self;
    mutable std::mutex mutex;
    std::vector<long> threads;
    bool raised = false, normalKnown = false;
    int normalNice = 0;
};

/** Calls fn (0 .. count-1) on up to getAnalysisThreads() threads (the caller's thread among them) and
    returns when all calls are done. The first exception thrown by fn stops the remaining calls and is
    rethrown on the caller's thread. The other threads are the process's kept helpers (see HelperThreads.h), which
    join the caller's AnalysisThreadGroup for the call; those busy elsewhere leave the calls to the rest. */
void runParallel (size_t count, const std::function<void (size_t)>& fn);

/** One-channel speex conversion at the ratio inRate / outRate = num / den (reduced), quality 4, written into
    `out[0 .. outLength)` in segments that run in parallel; every segment starts at a multiple of den output
    samples with a pre-roll, so the result equals one conversion of the whole signal. With `alignStart` the
    converter's delay is skipped and the end is flushed with silence; otherwise neither. False when stopped. */
bool resampleRational (const float* in, size_t inLength, float* out, size_t outLength, uint32_t num, uint32_t den,
                       bool alignStart, const std::function<bool()>& shouldStop = {});

/** Frequencies of a logarithmic pitch axis: rowsPerSemitone x semitones values from baseHz upwards. */
std::vector<double> makeLogFrequencyAxis (int rowsPerSemitone, double baseHz, int semitones);
