#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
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
};

/** Records the audio that passes through the plug-in into a 16-bit PCM WAV file. The audio thread copies
    blocks into a lock-free ring (pushBlock); a writer thread moves them into the file.

    The clip keeps the host's timing: a sample sits in the file where the host played it. In real time a block
    that finds the ring full loses what does not fit, and the file gets silence of that length there. A host
    rendering faster than real time may wait, so there a block waits for the writer to make room; only a
    writer that takes nothing for the stop time-out loses audio, the same way.

    Threads: prepare, start and stop on the message thread; pushBlock on the audio thread; the writer thread
    drains the ring. The counters are atomics and may be read from any thread. */
class CaptureAudioProcessor final
{
public:
    /** Ring length in seconds of audio. */
    static constexpr int bufferSeconds = 10;
    /** How often the writer thread looks into the ring (the audio thread does not wake it: no lock there). */
    static constexpr int drainIntervalMs = 10;
    /** How long stop waits for the writer thread to finish the file. */
    static constexpr int defaultStopTimeoutMs = 5000;

    /** Opens the stream a capture file is written through (the file exists and is empty); null when it
        cannot. The default is an unbuffered juce::FileOutputStream, so a write that succeeds has reached the
        file (the writer thread writes whole pieces of the ring, never single samples). */
    using StreamOpener = std::function<std::unique_ptr<juce::OutputStream> (const juce::File&)>;

    /** stopTimeoutMs: how long stop waits for the writer thread before leaving the file to it. */
    explicit CaptureAudioProcessor (int stopTimeoutMs = defaultStopTimeoutMs, StreamOpener openStream = {});
    /** Stops a running capture (waiting for the writer thread to finish; it is never killed). */
    ~CaptureAudioProcessor();

    /** Sizes the ring for bufferSeconds of audio at this rate and channel count (contents not kept). A rate
        that gives a ring of less than one sample, or no channels, leaves the processor unprepared (start
        then fails). Ignored while a capture runs (end it first); while the writer thread still finishes a
        file that stop handed over, the next start applies it. Message thread. */
    void prepare (double sampleRate, int numChannels);

    /** Starts recording into a new file at filePath, an absolute path. The file is created exclusively: when that name is
        taken, the first free name with "(2)", "(3)", ... before the extension is used (getFilePath tells
        which); an existing file is never opened. Does nothing while already active. Returns whether the
        processor is active afterwards (false when unprepared or the file cannot be created). Message thread. */
    bool start (const juce::String& filePath);

    /** How the host renders: in real time, or faster (an offline render or a freewheeling export), when a
        block may wait. */
    enum class Rendering
    {
        realtime,
        offline
    };
    /** Most gaps the writer may owe the file at once; while it owes that many, what the host plays is lost
        too and joins the open gap, so the clip still runs on to the end of the take. */
    static constexpr int maxPendingGaps = 64;

    /** Copies the block into the ring. In real time it wakes nothing (signalling an event may lock): the
        writer thread looks into the ring every drainIntervalMs and writes what it finds; samples that do not
        fit are dropped and counted (getSamplesDropped) and become silence in the file. Rendering offline it
        wakes the writer and waits for room, giving up (and then dropping the same way) only when the writer
        has taken nothing for the stop time-out; from then on this capture waits no more. Audio thread: no
        allocation; no lock in real time. */
    void pushBlock (const juce::AudioBuffer<float>& block, Rendering rendering = Rendering::realtime) noexcept
    {
        pushBlock (block, 0, block.getNumSamples(), rendering);
    }
    /** The same for numSamples samples of the block from startSample on. */
    void pushBlock (const juce::AudioBuffer<float>& block, int startSample, int numSamples,
                    Rendering rendering = Rendering::realtime) noexcept;

    /** Ends the capture: the writer thread writes what the ring holds and the file is closed. Returns the
        file's path; empty when not active, and empty when no sample was written (the empty file is
        removed). The writer thread is never killed: when it has not finished within the stop time-out, stop
        logs it and decides then: with samples in the ring the path is returned and the file stays whatever
        the thread still manages to write; without any, the path is empty and the thread removes the file.
        A returned path always names a file that stays. The thread closes the file when it is done, and the
        next start (or the destructor) waits for that. Message thread. */
    juce::String stop();

    bool isActive() const noexcept { return active.load (std::memory_order_acquire); }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return ringChannels; }

    /** Samples per channel handed to pushBlock since start, including dropped ones: the position in the
        file of the next sample. */
    juce::int64 getSamplesOffered() const noexcept { return samplesOffered.load (std::memory_order_acquire); }
    /** Samples per channel that reached the ring since start; the others offered were dropped. */
    juce::int64 getSamplesAccepted() const noexcept { return samplesAccepted.load (std::memory_order_acquire); }
    /** The recorded length in seconds: getSamplesInClip divided by the sample rate truncated to a whole
        number (at least 1, so a rate below 1 Hz cannot divide by zero); at 44100.9 Hz, 441000 samples give
        10.0 s. The length of the file once stop returns, unless a write fails. */
    double getRecordedSeconds() const noexcept;
    /** Samples per channel dropped since start because the ring was full (lost audio). */
    juce::int64 getSamplesDropped() const noexcept { return samplesDropped.load (std::memory_order_acquire); }
    /** Samples per channel the clip spans: the samples accepted and the silence standing in for those
        dropped. */
    juce::int64 getSamplesInClip() const noexcept { return getSamplesOffered(); }
    /** Whether an offline block gave up waiting for a writer that took nothing for the stop time-out. */
    bool hasWriterStalled() const noexcept { return writerStalled.load (std::memory_order_acquire); }
    /** After stop: what the lost audio means for the clip, in words for the musician; empty when nothing
        was lost. */
    juce::String getLossReport() const;
    /** After stop: the samples per channel the file holds (a failed write is not in it); while the writer
        thread still finishes a file that stop handed over, getSamplesInClip. The recorded clip's length. */
    juce::int64 getSamplesInFile() const;
    /** Samples per channel written to the file since start, silence for lost audio included (writer
        thread's count). */
    juce::int64 getSamplesWritten() const noexcept { return samplesWritten.load (std::memory_order_acquire); }
    /** Samples per channel the file's header counts while the capture runs: the writer thread brings the
        header up to what it has written about twice a second, so the file read meanwhile is a whole WAV file
        of this length. */
    juce::int64 getSamplesInHeader() const noexcept { return samplesInHeader.load (std::memory_order_acquire); }
    /** Samples per channel the ring holds that the writer thread has not taken yet. */
    int getSamplesWaiting() const noexcept { return fifo != nullptr ? fifo->getNumReady() : 0; }
    /** Whether the writer thread still runs: during a capture, and after a stop that left the file to it
        until the file is closed. */
    bool isWritingFile() const noexcept { return writerThread.isThreadRunning(); }
    /** The smallest free space of the ring, in samples per channel, seen by pushBlock since start. */
    int getLowestFreeSpace() const noexcept { return lowestFreeSpace.load (std::memory_order_acquire); }
    /** The ring's size in samples per channel (0 while unprepared). */
    int getRingSize() const noexcept { return ringSize; }
    /** The file being written or last written. */
    juce::String getFilePath() const { return filePath; }
    /** Why writing the file failed in this capture (the file then ends where the failure began); empty
        while nothing failed. */
    juce::String getWriteError() const;

private:
    class CaptureWriterThread final : public juce::Thread
    {
    public:
        explicit CaptureWriterThread (CaptureAudioProcessor& ownerIn);
        void run() override;

    private:
        CaptureAudioProcessor& owner;
    };

    /** Where the file gets `length` samples of silence: before the ring sample numbered `at` in this capture. */
    struct Gap
    {
        juce::int64 at = 0;
        juce::int64 length = 0;
    };

    void applyPendingFormat();
    bool openWriter (const juce::String& wantedPath);
    void acceptPiece (const juce::AudioBuffer<float>& block, int startSample, int numSamples) noexcept;
    bool waitForRoom (int numSamples) noexcept;
    bool publishOpenGap() noexcept;
    void drainToWriter();
    void writePiece (const float* const* channels, int count);
    void writeValues (int count);
    void writeOwedSilence();
    void writeSilence (juce::int64 length);
    void refreshHeaderIfDue();
    void noteWriteFailure();
    void logNewDrops();
    juce::String finishFile (bool handedOver);
    void waitForPushesToEnd() const noexcept;

    const int stopTimeoutMs;
    std::optional<std::pair<double, int>> pendingFormat; // message thread: rate and channels not yet applied
    std::atomic<bool> active { false };
    double sampleRate = 44100.0;
    std::atomic<juce::int64> samplesOffered { 0 };
    std::atomic<juce::int64> samplesAccepted { 0 };
    std::atomic<juce::int64> samplesDropped { 0 };
    std::atomic<juce::int64> samplesWritten { 0 };
    std::atomic<int> pushesInFlight { 0 }; // lets stop wait out a pushBlock that saw `active` still set
    std::atomic<int> lowestFreeSpace { 0 };
    std::atomic<juce::int64> samplesInHeader { 0 };
    std::atomic<juce::int64> trailingSilence { 0 }; // lost at the end with no room left to owe a gap
    double headerRefreshedMs = 0.0; // writer thread
    std::atomic<bool> writerStalled { false };  // an offline block gave up waiting
    juce::int64 droppedLogged = 0; // writer thread

    // Audio thread (message thread once pushes have ended): the gap being dropped into, not yet handed to
    // the writer.
    Gap openGap;
    // Gaps owed to the file, in order; the audio thread hands each over before the samples after it.
    std::array<Gap, maxPendingGaps + 1> gaps;
    juce::AbstractFifo gapFifo { maxPendingGaps + 1 }; // holds one fewer than its size
    juce::int64 ringSamplesRead = 0; // writer thread: ring samples taken this capture
    std::vector<int> silence;         // writer thread: zeros for the gaps
    std::vector<std::vector<int>> sampleValues; // writer thread: a piece converted for the WAV writer
    std::vector<const int*> samplePointers;
    juce::String writeError; // under finishLock

    juce::AudioBuffer<float> ring;
    std::vector<float*> ringPointers;       // raw channel pointers, shared by both ends of the ring
    std::vector<const float*> drainPointers; // writer thread's piece pointers
    int ringChannels = 0;
    int ringSize = 0;
    std::unique_ptr<juce::AbstractFifo> fifo;
    juce::WaitableEvent dataReady; // wakes the writer thread at stop, and for an offline block
    juce::WaitableEvent roomMade;  // the writer thread freed ring space

    juce::String filePath;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::OutputStream* fileStream = nullptr; // the opened stream, below the writer's SilenceSkippingStream
    juce::CriticalSection finishLock;   // guards the hand-over of the file when stop gives up waiting
    bool writerThreadDone = false;      // under finishLock
    bool writerThreadClosesFile = false; // under finishLock
    bool fileHandedOver = false;         // under finishLock: stop gave the path away, so the file stays
    const StreamOpener openStream;
    CaptureWriterThread writerThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaptureAudioProcessor)
};
