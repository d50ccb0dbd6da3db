#pragma once

#include "Analysis/ReusedPages.h"
#include "Playback/CaptureFileNames.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <utility>
#include <vector>

/** What stopping a capture returns. */
struct CaptureResult
{
    /** Full path of the WAV file just closed; empty when no capture was running or nothing was recorded. */
    juce::String filePath;
    /** Host time in seconds where the recording starts; -1.0 when the host never played during the capture,
        0 when no capture was running. */
    double startSeconds = 0.0;
    /** Recorded length in seconds: what the file holds; 0 when no capture was running. */
    double lengthSeconds = 0.0;
    /** Why the file holds less than was recorded (a write failed, e.g. on a full disk, also when not one
        sample reached it and no file is left), or why the capture ended before its stop; empty when it holds
        everything. */
    juce::String writeError;
    /** How much audio the writer could not take in time and what that means for the clip (silence where it
        was played, or a clip that had to end early), for the musician; empty when nothing was lost. */
    juce::String lossReport;
    /** Nothing was recorded because the host played only from beyond any project's timeline (where no saved
        state could hold a clip). */
    bool playedBeyondProject = false;
};

class CaptureAudioProcessor;
class SilenceSkippingStream;

/** The samples a take's ring holds, its channels one after another on pages of the plug-in's own (given back when
    it is destroyed). Every page is written when it is made: the audio thread never faults one in. */
struct CaptureRing
{
    CaptureRing() = default;
    /** Made and touched here, never on the audio thread. Throws std::bad_alloc. */
    CaptureRing (int channels, int size);

    bool fits (int channels, int size) const noexcept { return numChannels == channels && numSamples == size && ! samples.empty(); }
    float* channel (int ch) noexcept { return samples.data() + static_cast<std::size_t> (ch) * static_cast<std::size_t> (numSamples); }

    std::vector<float, reusedpages::Allocator<float>> samples;
    int numChannels = 0;
    int numSamples = 0;
};

/** One recording file and the thread that writes it: the ring the audio thread fills, the gaps it owes the
    file, the counters and the WAV writer. The processor records into one take at a time. A stopped take
    finishes its file on its own thread; whoever wants the file holds the take and asks isFinished, so nobody
    ever waits for that thread, and a take nobody holds any more still finishes its file.

    The counters are atomics and may be read from any thread; so may everything else once isFinished. */
class CaptureTake final
{
public:
    /** Most gaps the writer may owe the file at once (see CaptureAudioProcessor::maxPendingGaps). */
    static constexpr int maxPendingGaps = 64;
    /** Opens the stream the file is written through (see CaptureAudioProcessor::StreamOpener). */
    using StreamOpener = std::function<std::unique_ptr<juce::OutputStream> (const juce::File&)>;

    ~CaptureTake();

    /** Whether the file is complete and closed (or, without one sample in it, removed). Any thread. */
    bool isFinished() const noexcept { return finished.load (std::memory_order_acquire); }
    /** Waits up to timeoutMs for isFinished (-1: for ever); for tests and tools, never a host's thread. */
    bool waitUntilFinished (int timeoutMs) const;

    /** The file being written; empty until the writer thread has created it, and once finished when nothing
        reached it (the empty file was removed). */
    juce::String getFilePath() const;
    /** The path the writer thread creates the file at, unless that name is taken by then. */
    const juce::String& getWantedPath() const noexcept { return wantedPath; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return ringChannels; }

    /** Samples per channel handed to the take, including dropped ones: the position in the file of the next
        sample. */
    juce::int64 getSamplesOffered() const noexcept { return samplesOffered.load (std::memory_order_acquire); }
    /** Samples per channel that reached the ring; the others offered were dropped. */
    juce::int64 getSamplesAccepted() const noexcept { return samplesAccepted.load (std::memory_order_acquire); }
    /** Samples per channel dropped because the ring was full (lost audio). */
    juce::int64 getSamplesDropped() const noexcept { return samplesDropped.load (std::memory_order_acquire); }
    /** Samples per channel the clip spans: the samples accepted and the silence standing in for those dropped. */
    juce::int64 getSamplesInClip() const noexcept { return getSamplesOffered(); }
    /** getSamplesInClip divided by the sample rate truncated to a whole number (at least 1, so a rate below
        1 Hz cannot divide by zero); at 44100.9 Hz, 441000 samples give 10.0 s. */
    double getRecordedSeconds() const noexcept;
    /** Samples per channel written to the file, silence for lost audio included (writer thread's count). */
    juce::int64 getSamplesWritten() const noexcept { return samplesWritten.load (std::memory_order_acquire); }
    /** Samples per channel the file's header counts: the writer thread brings the header up to what it has
        written about twice a second, between the pieces it writes too, so the file read meanwhile is a whole
        WAV file of this length. */
    juce::int64 getSamplesInHeader() const noexcept { return samplesInHeader.load (std::memory_order_acquire); }
    /** Once finished, the samples per channel the file holds (a failed write is not in it); until then
        getSamplesInClip. */
    juce::int64 getSamplesInFile() const noexcept { return isFinished() ? getSamplesWritten() : getSamplesInClip(); }
    /** Samples per channel the ring holds that the writer thread has not taken yet. */
    int getSamplesWaiting() const noexcept { return fifo.getNumReady(); }
    /** The smallest free space of the ring, in samples per channel, seen since the take began. */
    int getLowestFreeSpace() const noexcept { return lowestFreeSpace.load (std::memory_order_acquire); }
    /** Whether an offline block gave up waiting for a writer that took nothing for the stall time-out. */
    bool hasWriterStalled() const noexcept { return writerStalled.load (std::memory_order_acquire); }
    /** Why writing the file failed (the file then ends where the failure began); empty while nothing failed. */
    juce::String getWriteError() const;
    /** What the lost audio means for the clip, in words for the musician; empty when nothing was lost.
        Final once the take has stopped. */
    juce::String getLossReport() const;

    /** Asks the writer thread of a stopped take to close the file at once with what it holds, its header counting
        that, and leave the rest (the process is ending). Any thread; returns at once. */
    void endFileNow() noexcept;

    /** The process ends while the take may still be recording: the writer thread writes what the ring holds and
        ends. Touches nothing of the audio thread's. Any thread; returns at once. */
    void endAtExit() noexcept;

    /** How long a write to the file takes now, in milliseconds: the middle one of the last three writes' times;
        until a write has ended, how long the write under way has taken until now. Any thread. */
    double getWritePaceMs() const noexcept;

private:
    friend class CaptureAudioProcessor;

    /** Where the file gets `length` samples of silence: before the ring sample numbered `at` in this take. */
    struct Gap
    {
        juce::int64 at = 0;
        juce::int64 length = 0;
    };

    /** Records into madeRing when it has this take's channels and ring size; otherwise makes its ring. */
    CaptureTake (double sampleRate, int channels, int ringSize, int stallTimeoutMs, const juce::String& wantedPath,
                 capturefiles::Folder folder, StreamOpener openStream, CaptureRing madeRing);
    bool startWriterThread (const std::shared_ptr<CaptureTake>& self, std::function<void()> beforeFirstStep,
                            std::function<void()> afterLastStep);
    /** Ends a take that writes nothing: `reason` is its write error. */
    void endUnwritten (const juce::String& reason);
    void run();
    bool openFile();
    void noteOpenFailure (const juce::String& reason);
    void noteOpenError (const juce::String& error);

    void push (const juce::AudioBuffer<float>& block, int startSample, int numSamples, bool offline,
               const std::atomic<bool>& active) noexcept;
    void acceptPiece (const juce::AudioBuffer<float>& block, int startSample, int numSamples) noexcept;
    bool waitForRoom (int numSamples, const std::atomic<bool>& active) noexcept;
    bool publishOpenGap() noexcept;
    void endTake();
    bool hasThreadEnded() const noexcept { return threadEnded.load (std::memory_order_acquire); }

    bool drainToWriter();
    void discardRing();
    void writePiece (const float* const* channels, int count);
    void writeValues (int count);
    /** Runs one write to the file, keeping the longest time a write took. */
    template <typename Write>
    bool timeWrite (Write&& write);
    void writeOwedSilence();
    void writeSilence (juce::int64 length);
    void refreshHeaderIfDue();
    void noteWriteFailure();
    void logNewDrops();
    void finishFile();

    const double sampleRate;
    const int ringChannels;
    const int ringSize;
    const int stallTimeoutMs;
    std::atomic<juce::int64> samplesOffered { 0 };
    std::atomic<juce::int64> samplesAccepted { 0 };
    std::atomic<juce::int64> samplesDropped { 0 };
    std::atomic<juce::int64> samplesWritten { 0 };
    std::atomic<int> lowestFreeSpace { 0 };
    std::atomic<juce::int64> samplesInHeader { 0 };
    std::atomic<juce::int64> trailingSilence { 0 }; // lost at the end with no room left to owe a gap
    std::atomic<bool> writerStalled { false };       // an offline block gave up waiting
    std::array<std::atomic<double>, 3> recentWriteMs {}; // the last writes' times, by their number (writer thread)
    std::atomic<int> writesEnded { 0 };                  // writes of the file ended so far (writer thread)
    std::atomic<double> writeBeganMs { 0.0 };         // the write under way's start, 0 between writes (writer thread)
    double headerRefreshedMs = 0.0;                   // writer thread
    juce::int64 droppedLogged = 0;                    // writer thread

    // Audio thread (message thread once the take has stopped): the gap being dropped into, not yet handed
    // to the writer.
    Gap openGap;
    // Gaps owed to the file, in order; the audio thread hands each over before the samples after it.
    std::array<Gap, maxPendingGaps + 1> gaps;
    juce::AbstractFifo gapFifo { maxPendingGaps + 1 }; // holds one fewer than its size
    juce::int64 ringSamplesRead = 0;         // writer thread: ring samples taken
    std::vector<int> silence;                // writer thread: zeros for the gaps
    std::vector<std::vector<int>> sampleValues; // writer thread: a piece converted for the WAV writer
    std::vector<const int*> samplePointers;

    CaptureRing ring;
    std::vector<float*> ringPointers;        // raw channel pointers, shared by both ends of the ring
    std::vector<const float*> drainPointers; // writer thread's piece pointers
    juce::AbstractFifo fifo;
    juce::WaitableEvent dataReady; // wakes the writer thread at the end, and for an offline block
    juce::WaitableEvent roomMade;  // the writer thread freed ring space
    mutable juce::WaitableEvent finishedEvent { true };

    const juce::String wantedPath;                   // where the writer thread creates the file
    const capturefiles::Folder folder;               // whether it makes that file's folder usable first
    // Signalled once this take's file has its name (or none could be made); the next take of the processor waits
    // for it before taking a name, so that takes are named in the order they began.
    std::shared_ptr<juce::WaitableEvent> fileNamed = std::make_shared<juce::WaitableEvent> (true);
    std::shared_ptr<juce::WaitableEvent> previousFileNamed; // set before the writer thread starts
    const StreamOpener openStream;
    std::unique_ptr<juce::AudioFormatWriter> writer; // writer thread
    juce::OutputStream* fileStream = nullptr;        // the opened stream, below the writer's SilenceSkippingStream
    SilenceSkippingStream* skippingStream = nullptr; // the writer's stream
    mutable std::mutex lock;                         // guards filePath and writeError
    juce::String filePath;
    juce::String writeError;
    std::atomic<bool> ending { false };      // the take has stopped: the thread writes what is left and ends
    std::atomic<bool> endingNow { false };   // the process ends: the thread closes the file with what it holds
    std::atomic<bool> finished { false };    // the file is complete (or removed)
    std::atomic<bool> threadEnded { false }; // the thread's last step: joining it now cannot wait
    std::atomic<bool> threadSet { false };   // `thread` is set (or none could be started): it may be joined
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaptureTake)
};

/** Records the audio that passes through the plug-in into 16-bit PCM WAV files, one CaptureTake per start.
    The audio thread copies blocks into the live take's lock-free ring (pushBlock); the take's writer thread
    moves them into the file.

    The clip keeps the host's timing: a sample sits in the file where the host played it. In real time a block
    that finds the ring full loses what does not fit, and the file gets silence of that length there. A host
    rendering faster than real time may wait, so there a block waits for the writer to make room; only a
    writer that takes nothing for the stall time-out loses audio, the same way.

    Stopping never waits for the writer: the take finishes its file on its own thread, and the next start
    records into a new take meanwhile. Destroying the processor does not wait either; a take still writing
    then finishes its file after the processor has gone.

    Threads: prepare, start and stop on the message thread; pushBlock on the audio thread. The getters read
    the live take, or the last one once it has stopped, and may be called from any thread. */
class CaptureAudioProcessor final
{
public:
    /** Ring length in seconds of audio. */
    static constexpr int bufferSeconds = 10;
    /** How often the writer thread looks into the ring (the audio thread does not wake it: no lock there). */
    static constexpr int drainIntervalMs = 10;
    /** How long an offline block waits for a writer that takes nothing before it drops audio. */
    static constexpr int defaultStallTimeoutMs = 5000;

    /** Opens the stream a capture file is written through (the file exists and is empty); null when it
        cannot. The default is an unbuffered juce::FileOutputStream, so a write that succeeds has reached the
        file (the writer thread writes whole pieces of the ring, never single samples). */
    using StreamOpener = CaptureTake::StreamOpener;

    /** afterWriterEnds, when given, runs on each take's writer thread after its last step, and
        beforeWriterStarts before its first one, before it makes the file (tests hold a writer there). */
    explicit CaptureAudioProcessor (int stallTimeoutMs = defaultStallTimeoutMs, StreamOpener openStream = {},
                                    std::function<void()> afterWriterEnds = {},
                                    std::function<void()> beforeWriterStarts = {});
    /** Stops a running capture; never waits for a writer thread (a take still writing finishes alone). */
    ~CaptureAudioProcessor();

    /** The rate and channel count of the next take: its ring holds bufferSeconds of audio. A rate that gives
        a ring of less than one sample, or no channels, leaves the processor unprepared (start then fails).
        Ignored while a capture runs (end it first). Message thread. */
    void prepare (double sampleRate, int numChannels);

    /** Starts recording into a new file at filePath, an absolute path. The take's writer thread creates the
        file exclusively: when that name is taken, the first free name with "(2)", "(3)", ... before the
        extension is used (getFilePath tells which once it is made); an existing file is never opened. Nothing
        here touches the disk: a file that cannot be created or opened, or a folder that cannot be made usable
        (Folder::madeUsable), is the take's write error, as a full disk is, and the take records nothing. Does
        nothing while already active. Returns whether the processor is active afterwards (false when unprepared,
        the path is not absolute or no thread could be started). Message thread. */
    bool start (const juce::String& filePath, capturefiles::Folder folder = capturefiles::Folder::asItIs);

    /** How the host renders: in real time, or faster (an offline render or a freewheeling export), when a
        block may wait. */
    enum class Rendering
    {
        realtime,
        offline
    };
    /** Most gaps the writer may owe the file at once; while it owes that many, what the host plays is lost
        too and joins the open gap, so the clip still runs on to the end of the take. */
    static constexpr int maxPendingGaps = CaptureTake::maxPendingGaps;

    /** Copies the block into the live take's ring. In real time it wakes nothing (signalling an event may
        lock): the writer thread looks into the ring every drainIntervalMs and writes what it finds; samples
        that do not fit are dropped and counted (getSamplesDropped) and become silence in the file. Rendering
        offline it wakes the writer and waits for room, giving up (and then dropping the same way) only when
        the writer has taken nothing for the stall time-out; from then on this take waits no more. Audio
        thread: no allocation; no lock in real time. */
    void pushBlock (const juce::AudioBuffer<float>& block, Rendering rendering = Rendering::realtime) noexcept
    {
        pushBlock (block, 0, block.getNumSamples(), rendering);
    }
    /** The same for numSamples samples of the block from startSample on. */
    void pushBlock (const juce::AudioBuffer<float>& block, int startSample, int numSamples,
                    Rendering rendering = Rendering::realtime) noexcept;

    /** Ends the capture and returns at once with its take, whose writer thread writes what the ring holds
        and closes the file on its own (CaptureTake::isFinished tells when; a file without one sample is
        removed then). Null when not active. Message thread. */
    std::shared_ptr<CaptureTake> stop();

    bool isActive() const noexcept { return active.load (std::memory_order_acquire); }
    /** The prepared rate and channel count (the next take's). */
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return ringChannels; }
    /** The prepared ring's size in samples per channel (0 while unprepared). */
    int getRingSize() const noexcept { return ringSize; }
    /** Whether a ring for the next take, in the prepared format, is ready: made ahead on the thread for stopped work
        when the processor is prepared and after each start, so that a start allocates none. Message thread. */
    bool hasRingMadeAhead() const;

    /** The live take, or the last one once it has stopped; null before the first start. Any thread. */
    std::shared_ptr<CaptureTake> getTake() const;

    // The live or last take's figures (see CaptureTake); 0 or empty before the first start. Any thread.
    juce::int64 getSamplesOffered() const noexcept;
    juce::int64 getSamplesAccepted() const noexcept;
    juce::int64 getSamplesDropped() const noexcept;
    juce::int64 getSamplesInClip() const noexcept { return getSamplesOffered(); }
    juce::int64 getSamplesWritten() const noexcept;
    juce::int64 getSamplesInHeader() const noexcept;
    juce::int64 getSamplesInFile() const;
    int getSamplesWaiting() const noexcept;
    int getLowestFreeSpace() const noexcept;
    bool hasWriterStalled() const noexcept;
    double getRecordedSeconds() const noexcept;
    juce::String getLossReport() const;
    juce::String getWriteError() const;
    /** The file being written or last written. */
    juce::String getFilePath() const;
    /** Whether the live or last take's writer thread still runs. */
    bool isWritingFile() const;
    /** Audio thread, between blocks it pushes: the live take's getSamplesOffered without a lock (0 while
        none is live). */
    juce::int64 getLiveSamplesOffered() const noexcept
    {
        const auto* take = liveTake.load();
        return take != nullptr ? take->getSamplesOffered() : 0;
    }

private:
    /** The ring made ahead for the next take (see hasRingMadeAhead), shared with the job that makes it. */
    struct SpareRing
    {
        std::mutex lock;
        CaptureRing ring;                         // empty while none is ready
        int makingChannels = 0, makingSize = 0;   // the format of the ring being made; 0 while none is
        bool fits (int channels, int size) const noexcept { return ring.fits (channels, size); }
    };

    void forgetEndedTakes();
    /** Hands the take to the thread for stopped work, which joins its thread once that has taken its last step. */
    static void letThreadEnd (std::shared_ptr<CaptureTake> take);
    /** Has a ring of the prepared format made on the thread for stopped work unless one is ready or being made. */
    void makeRingAhead();
    /** The ring made ahead when it fits the prepared format; empty otherwise. */
    CaptureRing takeRingMadeAhead();

    const int stallTimeoutMs;
    const StreamOpener openStream;
    const std::function<void()> afterWriterEnds;
    const std::function<void()> beforeWriterStarts;
    double sampleRate = 44100.0;
    int ringChannels = 0;
    int ringSize = 0;
    std::atomic<bool> active { false };
    std::atomic<int> pushesInFlight { 0 }; // lets stop wait out a pushBlock that saw `active` still set
    // The take the audio thread records into: set before `active` is, cleared once pushes have ended.
    std::atomic<CaptureTake*> liveTake { nullptr };
    mutable std::mutex takeLock;          // guards lastTake for the getters
    std::shared_ptr<CaptureTake> lastTake; // the live take, or the last one stopped
    // Stopped takes whose writer thread may still run (message thread); handed to the thread for stopped work once it
    // has taken its last step.
    std::vector<std::shared_ptr<CaptureTake>> finishing;
    std::shared_ptr<SpareRing> spareRing = std::make_shared<SpareRing>();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaptureAudioProcessor)
};
