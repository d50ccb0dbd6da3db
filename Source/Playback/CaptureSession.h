#pragma once

#include "Playback/CaptureAudioProcessor.h"
#include "Playback/TransportRecorder.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

/**
    One capture as the capture-mode renderer runs it: the WAV writer, the host transport recorded beside it
    and where the clip starts on the host timeline.

    A clip starts at the timeline position of its first recorded sample. Samples that the host plays before
    the timeline's zero (a host pre-rolling its output latency gives the first rolling block a negative
    position) are not recorded, so a clip never starts before zero. A sample-rate or channel change while
    the capture runs ends the clip at the change, at its own rate, and the capture goes on into a new file.

    A stopped clip is finished by its writer thread on its own (CaptureTake); a stopped capture's clips are
    given (takeFinishedCapture) once every file of it is complete, and until then they count as takes in
    progress. Nothing here waits for a writer thread, and a new capture may start meanwhile.

    Threads: record on the audio thread (no lock, no allocation); everything else on the message thread.
    stop and a format change wait for a record call that is under way (one block), so nothing the audio
    thread does overlaps the message thread's resets.
*/
class CaptureSession final
{
public:
    explicit CaptureSession (std::unique_ptr<CaptureAudioProcessor> writer = std::make_unique<CaptureAudioProcessor>());
    ~CaptureSession();

    /** The host's rate and channel count. Idle: prepares the writer and resets the transport (keeping the
        last capture's snapshots). Running: the same format changes nothing; another one ends the clip and
        goes on into a new file next to it; when no new take can begin (a format no ring fits) the capture ends
        there (isRunning turns false) and its clips wait for stop, the last one telling why. */
    void prepare (double sampleRate, int numChannels);

    /** Starts a capture into a new file at filePath (or the first free "(n)" name beside it). Does nothing
        while one runs. Fails, recording nothing, when the host has not prepared the plug-in or no take can
        begin; the result says why. A file that cannot be created, or a folder that cannot be made usable, is the
        clip's write error, as a full disk is (the writer thread creates them). */
    juce::Result start (const juce::String& filePath, capturefiles::Folder folder = capturefiles::Folder::asItIs);

    /** Ends the capture; returns at once. Its clips, in recording order (more than one when the format
        changed during it), come from takeFinishedCapture once their files are complete. Also ends the wait
        of a capture that ended by itself (see prepare). Does nothing when none ran. */
    void stop();

    /** A stopped capture whose files are all complete: its clips in recording order, and the host transport
        recorded during it. A clip without audio has an empty path (its empty file was removed). */
    struct FinishedCapture
    {
        std::vector<CaptureResult> clips;
        std::vector<TransportSnapshot> transport;
    };
    /** The oldest stopped capture once every file of it is complete, taken out; nothing while none is. */
    std::optional<FinishedCapture> takeFinishedCapture();
    /** Whether a stopped capture waits to be taken (its files may still be being finished). */
    bool hasStoppedCaptures() const;
    /** Whether takeFinishedCapture has one to give now. */
    bool hasFinishedCapture() const;

    /** What a save holds of the captures whose takes are no clips yet: their takes and the host transport
        recorded during them (drained so far), which reach the song model only when the capture is taken. */
    struct TakesInProgress
    {
        std::vector<CaptureResult> takes;
        std::vector<TransportSnapshot> transport;
    };
    /** The takes that are no clips yet, in recording order: those of stopped captures not taken yet, those a
        format change ended, and the one being recorded, each at the length its file will have once complete
        (all the host played into it so far, though part of that may still be on its way to the disk; after a
        failed write, what the file holds). A take whose file the writer thread has not made yet has the name it
        will get; left out are a take without a sample and one whose wanted name another file or an earlier take
        has already (it becomes a clip once complete, which tells the host again). Any thread (a host saves its project from
        the thread it likes). */
    TakesInProgress getTakesInProgress() const;

    /** Whether a capture runs: the one place that knows. */
    bool isRunning() const noexcept { return running; }
    /** A capture ended by itself and its clips wait for stop. */
    bool hasEndedClips() const;

    /** Audio thread: records one playing block (`seconds` is its host time) while a capture runs; returns
        whether one runs. A host rendering offline lets the block wait for the writer (see
        CaptureAudioProcessor::pushBlock). */
    bool record (const juce::AudioBuffer<float>& buffer, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                 double seconds,
                 CaptureAudioProcessor::Rendering rendering = CaptureAudioProcessor::Rendering::realtime) noexcept;

    /** Moves the waiting transport snapshots into the running capture's (message thread). */
    void drainTransport();

private:
    bool startClip();
    void endClip();
    void recordBlock (const juce::AudioBuffer<float>& buffer, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                      double seconds, CaptureAudioProcessor::Rendering rendering) noexcept;

    std::unique_ptr<CaptureAudioProcessor> writer;
    TransportRecorder transport;
    double sampleRate = 0.0;
    int numChannels = 0;
    bool running = false;
    juce::String wantedPath;
    capturefiles::Folder wantedFolder = capturefiles::Folder::asItIs;
    /** An ended clip: its take (null when it has no file: the reason is in result) and where it starts. */
    struct EndedClip
    {
        std::shared_ptr<CaptureTake> take;
        CaptureResult result;
    };
    struct StoppedCapture
    {
        std::vector<EndedClip> clips;
        std::vector<TransportSnapshot> transport;
    };
    static CaptureResult resultOf (const EndedClip& clip);
    static bool isComplete (const EndedClip& clip) { return clip.take == nullptr || clip.take->isFinished(); }

    // What getTakesInProgress reads from other threads, changed under takesLock: the running capture's
    // ended clips, the stopped captures not taken yet, the take being recorded and the transport's captured
    // snapshots.
    mutable std::mutex takesLock;
    std::vector<EndedClip> clips;
    std::deque<StoppedCapture> stopped;
    std::shared_ptr<CaptureTake> liveTake;

    // The audio thread records only while `recording` is set; `blocksInFlight` lets the message thread wait
    // out a block that saw it set.
    std::atomic<bool> recording { false };
    std::atomic<int> blocksInFlight { 0 };
    // Set by the first recorded block of a clip.
    std::atomic<bool> startSet { false };
    // Set by a block refused before the clip's start because it lay beyond any project.
    std::atomic<bool> refusedBeyondProject { false };
    std::atomic<double> startSeconds { 0.0 };

    JUCE_DECLARE_NON_COPYABLE (CaptureSession)
};
