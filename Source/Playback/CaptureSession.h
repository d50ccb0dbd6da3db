#pragma once

#include "Playback/CaptureAudioProcessor.h"
#include "Playback/TransportRecorder.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/**
    One capture as the capture-mode renderer runs it: the WAV writer, the host transport recorded beside it
    and where the clip starts on the host timeline.

    A clip starts at the timeline position of its first recorded sample. Samples that the host plays before
    the timeline's zero (a host pre-rolling its output latency gives the first rolling block a negative
    position) are not recorded, so a clip never starts before zero. A sample-rate or channel change while
    the capture runs ends the clip at the change, at its own rate, and the capture goes on into a new file.

    Threads: record on the audio thread (no lock, no allocation); everything else on the message thread.
    stop and a format change wait for a record call that is under way, so nothing the audio thread does
    overlaps the message thread's resets.
*/
class CaptureSession final
{
public:
    explicit CaptureSession (std::unique_ptr<CaptureAudioProcessor> writer = std::make_unique<CaptureAudioProcessor>());
    ~CaptureSession();

    /** The host's rate and channel count. Idle: prepares the writer and resets the transport (keeping the
        last capture's snapshots). Running: the same format changes nothing; another one ends the clip and
        goes on into a new file next to it; when that file cannot be made the capture ends there (isRunning
        turns false) and its clips wait for stop, the last one telling why. */
    void prepare (double sampleRate, int numChannels);

    /** Starts a capture into a new file at filePath (or the first free "(n)" name beside it). Does nothing
        while one runs. Fails, recording nothing, when the file cannot be created or the host has not
        prepared the plug-in; the result says why. */
    juce::Result start (const juce::String& filePath);

    /** Ends the capture and gives its clips in recording order: more than one when the format changed
        during it. A clip without audio has an empty path (its empty file is removed). Also gives the clips
        of a capture that ended by itself (see prepare). Empty when none ran. */
    std::vector<CaptureResult> stop();

    /** The takes of the running capture that are no clips yet, in recording order: those a format change
        ended and the one being recorded, each as far as its file holds it now (the length its header
        counts). A take without a sample on disk yet is left out. Any thread (a host saves its project from
        the thread it likes). */
    std::vector<CaptureResult> getTakesInProgress() const;

    /** Whether a capture runs: the one place that knows. */
    bool isRunning() const noexcept { return running; }
    /** A capture ended by itself and its clips wait for stop. */
    bool hasEndedClips() const noexcept;

    /** Audio thread: records one playing block (`seconds` is its host time) while a capture runs; returns
        whether one runs. A host rendering offline lets the block wait for the writer (see
        CaptureAudioProcessor::pushBlock). */
    bool record (const juce::AudioBuffer<float>& buffer, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                 double seconds,
                 CaptureAudioProcessor::Rendering rendering = CaptureAudioProcessor::Rendering::realtime) noexcept;

    /** Moves the waiting transport snapshots into getCapturedTransport (message thread). */
    void drainTransport() { transport.drain(); }
    /** The snapshots of the last capture, in host order. */
    const std::vector<TransportSnapshot>& getCapturedTransport() const noexcept { return transport.getCaptured(); }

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
    std::vector<CaptureResult> clips; // the running capture's ended clips (changed under takesLock)
    // What getTakesInProgress reads from other threads: the clips above and the file being recorded.
    mutable std::mutex takesLock;
    juce::String liveFile;
    double liveRate = 0.0;

    // The audio thread records only while `recording` is set; `blocksInFlight` lets the message thread wait
    // out a block that saw it set.
    std::atomic<bool> recording { false };
    std::atomic<int> blocksInFlight { 0 };
    // Set by the first recorded block of a clip.
    std::atomic<bool> startSet { false };
    std::atomic<double> startSeconds { 0.0 };

    JUCE_DECLARE_NON_COPYABLE (CaptureSession)
};
