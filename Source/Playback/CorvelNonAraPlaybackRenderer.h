#pragma once

#include "Core/LambdaTimer.h"
#include "Core/PlayHeadState.h"
#include "Model/PitchModel.h"
#include "Playback/CaptureSession.h"
#include "Playback/CorvelMidiAudition.h"
#include "Playback/CorvelMidiRenderer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class SynthFactory;

/**
    The audio engine of an instance in capture mode. While the host plays it either records the input (a
    capture runs) or plays the editing track: the input through the track's audio mix and the track's notes
    through the MIDI renderer. Every block gets the on-screen keyboard's audition. Until the instance has an
    editing track, the input passes unchanged.

    processBlock runs on the audio thread (no lock, no allocation); everything else on the message thread.
*/
class CorvelNonAraPlaybackRenderer : public PitchModel::Listener
{
public:
    CorvelNonAraPlaybackRenderer (SynthFactory* synthFactory, PitchModel& pitchModel, juce::MidiKeyboardState& keyboard);
    ~CorvelNonAraPlaybackRenderer() override;

    // The three calls the processor makes are virtual so that tests can watch them.

    /** Message thread. Outside a capture it also resets the transport recording (keeping the last capture's
        snapshots); a running capture goes on untouched at the same rate and in a new clip at another one.
        When that new clip cannot start, the capture ends and onCaptureEnded is called; after stopCapture its
        clips, the last one telling why it ended, come as a finished capture. */
    virtual void prepareToPlay (double sampleRate, int blockSize, int numChannels);
    /** Audio thread: reads the play-head state's play flag and time. `rendering` says whether the host plays
        in real time; rendering offline, a recorded block may wait for the capture's writer. */
    virtual void processBlock (juce::AudioBuffer<float>& buffer,
                               const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                               PlayHeadState& playHead, CaptureAudioProcessor::Rendering rendering) noexcept;
    /** Message thread; a running capture is left alone. */
    virtual void releaseResources();

    /** Message thread. Starts recording into a new file at the path (or the first free "(n)" name beside it);
        recording itself happens only while the host plays. A capture that cannot start leaves the renderer idle,
        and the result says why; a file or folder that cannot be made is the clip's write error (CaptureSession). */
    juce::Result startCapture (const juce::String& filePath, capturefiles::Folder folder = capturefiles::Folder::asItIs);
    /** Message thread. Stops a running capture and returns at once; its files are finished on their own and
        its clips come from takeFinishedCapture (onCaptureFinished tells when). Also collects a capture that
        ended by itself. Does nothing when none runs. */
    void stopCapture();
    /** Called (message thread) when a capture ended without stopCapture; its clips wait for stopCapture. */
    std::function<void()> onCaptureEnded;
    /** Called (message thread, from a timer) while a stopped capture's files are all complete and it waits
        to be taken with takeFinishedCapture; without it, the capture waits for takeFinishedCapture. */
    std::function<void()> onCaptureFinished;
    /** Message thread: the oldest stopped capture once its files are complete, taken out (see
        CaptureSession::takeFinishedCapture). */
    std::optional<CaptureSession::FinishedCapture> takeFinishedCapture() { return capture.takeFinishedCapture(); }
    /** Whether a stopped capture has not been taken yet (its files may still be being finished). */
    bool hasStoppedCapture() const { return capture.hasStoppedCaptures(); }
    bool isCapturing() const noexcept { return capture.isRunning(); }
    /** Any thread: the takes that are no clips yet and the transport recorded with them (CaptureSession). */
    CaptureSession::TakesInProgress getTakesInProgress() const { return capture.getTakesInProgress(); }
    /** A capture ended by itself and its clips wait for stopCapture. */
    bool hasEndedCapture() const { return capture.hasEndedClips(); }

    /** The track whose layers are played; empty until an editor or a restored state sets one. Setting it
        drops the old track's layer tracks, adds the new track's existing layers and reads its mix. */
    void setEditingTrackKey (const juce::String& trackKey);
    const juce::String& getEditingTrackKey() const noexcept { return editingTrackKey; }

    CorvelMidiRenderer& getMidiRenderer() noexcept { return midiRenderer; }
    CorvelMidiAudition& getAudition() noexcept { return audition; }

    void groupAdded (const juce::String& track, const juce::String&, juce::Colour, bool, bool, bool,
                     const juce::String&, const juce::String&, bool, bool, float, float, float, float) override;
    void groupRemoved (const juce::String& track) override;
    void layerAdded (const juce::String& track, const juce::String& clip, double, double) override;
    void layerRemoved (const juce::String& track, const juce::String& clip) override;

private:
    void refreshEditingTrack();
    void playEditingTrack (juce::AudioBuffer<float>& buffer, double seconds) noexcept;
    void addAudition (juce::AudioBuffer<float>& buffer) noexcept;

    // Message thread only: the MIDI renderer's track filter reads it there.
    juce::String editingTrackKey;
    // What the audio thread knows of the editing track: whether its group exists and its mix was read.
    std::atomic<bool> editingTrackReady { false };
    PitchModel& pitchModel;
    CorvelMidiRenderer midiRenderer;
    CorvelMidiAudition audition;
    void watchStoppedCaptures();
    void finishTimerFired();

    CaptureSession capture;
    int numChannels = 0;
    int preparedBlockSize = 0;
    LambdaTimer drainTimer;
    LambdaTimer finishTimer; // runs while a stopped capture waits to be taken

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelNonAraPlaybackRenderer)
};
