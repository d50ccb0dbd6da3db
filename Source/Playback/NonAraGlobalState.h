#pragma once

#include "Core/CaptureModeServices.h"
#include "Playback/CaptureAudioProcessor.h"
#include "Playback/CaptureClipRegistry.h"
#include "Playback/NonAraAnalysisScheduler.h"

#include <memory>
#include <vector>

/**
    The global state of a capture-mode instance: the capture-mode song model, the tracks with their captured
    clips (kept by its CaptureClipRegistry, mirrored into the pitch model here), and the background analysis
    that turns the clips' WAV files into spectrograms and notes (its NonAraAnalysisScheduler owns the tasks
    and the poll timer; the analysis operations here hand over to it). Message thread only.
*/
class NonAraGlobalState : public CaptureModeState,
                          public PitchModelDocControllerCallbacks,
                          public PitchModel::Listener
{
public:
    NonAraGlobalState();
    ~NonAraGlobalState() override;

    /** The capture-mode renderer of this state (the processor installs it beside the state): it plays the
        state's tracks with its synth factory, pitch model and keyboard. */
    std::unique_ptr<CorvelNonAraPlaybackRenderer> makeCaptureRenderer() override;

    // Tracks and clips
    void addTrack (const juce::String& trackKey) override;
    /** Adds a clip once per file name; a name that is not a plain file name is refused (logged). */
    void addClip (const juce::String& trackKey, const juce::String& fileName, double startSeconds, double lengthSeconds) override;
    std::shared_ptr<AudioClip> findClip (const juce::String& trackKey, const juce::String& fileName) const;
    /** Position of the clip in its track's take order, -1 when the track has no clip of that name. */
    int clipPosition (const juce::String& trackKey, const juce::String& fileName) const;
    /** Puts a removed clip back at its place in the track's take order and shows it again with the notes the
        pitch model still holds for it; false (nothing changed) when the track is gone or has a clip of that name. */
    bool putClipBack (const juce::String& trackKey, std::shared_ptr<AudioClip> clip, size_t position);
    std::optional<Clip> getClip (const juce::String& trackKey, const juce::String& fileName) override;
    std::vector<juce::String> listClipKeys (const juce::String& trackKey) override;
    void addLayerResults (const juce::String& fileName, const juce::String& trackKey,
                          std::shared_ptr<AAudioToPitch::OutputResults> results, int origin) override;
    void removeAllTracks() override;
    const CaptureClipRegistry::TrackClips& getTrackClips() const noexcept { return clips.getTrackClips(); }

    SongModelNonAra& getSongModel() override;
    PitchModel& getPitchModel() override { return pitchModel; }

    // Analysis requests of the pitch model and the views
    void requestAudioToMidi (const juce::String& trackKey) override;
    void requestAudioToMidiForClip (const juce::String& trackKey, const juce::String& clip) override;
    void requestSpectrogram (const juce::String& trackKey) override;
    void requestSpectrogramForClip (const juce::String& trackKey, const juce::String& clip) override;
    bool isAudioToMidiPending (const juce::String& trackKey) override;
    analysistasks::Wait getAnalysisWait (const juce::String& trackKey, const juce::String& taskKind) override;
    bool isReanalysisOwed (const juce::String& trackKey) override;
    /** Only a task that reads the clip's file (a new take's, or the whole track's) replaces its notes. */
    bool isAudioToMidiPendingForClip (const juce::String& trackKey, const juce::String& clip) override;

    // PitchModel::Listener
    void groupRemoved (const juce::String& trackKey) override;
    void layerAdded (const juce::String&, const juce::String&, double, double) override {}
    void layerRemoved (const juce::String& trackKey, const juce::String& layerName) override;

    // Analysis control, carried out by getAnalysis()
    void scheduleSpectrogram (const juce::String& trackKey, const juce::String& clip);
    void scheduleAudioToMidi (const juce::String& trackKey, const juce::String& clip);
    void startNextSpectrogramTasks();
    void startNextAudioToMidiTask();
    void importAudioToMidiResults();
    void importSpectrogramResults();
    bool cancelSpectrogram (const juce::String& trackKey);
    bool cancelAudioToMidi (const juce::String& trackKey);
    bool stopRunningAudioToMidi (const juce::String& trackKey);
    void cancelAllSpectrogramTasks();

    AudioToMidiTask_NonAra* findRunningAudioToMidiTask (const juce::String& trackKey, const juce::String& clip,
                                                        const juce::String& algorithm);
    AudioToMidiTask_NonAra* findQueuedAudioToMidiTask (const juce::String& trackKey, const juce::String& clip,
                                                       const juce::String& algorithm);

    /** The scheduler of the background analysis (task lists, poll timer, cancelling). */
    NonAraAnalysisScheduler& getAnalysis() noexcept { return analysis; }

    /** The clip file inside the capture folder, or an empty juce::File for a name that is not a plain file
        name (separators, "." or ".."). */
    juce::File clipFile (const juce::String& fileName) const;

    /** What a capture that ended with its window closing had to tell (title and message), kept for the
        window that opens next; empty title when nothing waits. Message thread. */
    struct CaptureReport
    {
        juce::String title, message;
    };
    /** What a finished capture added to the track: its clips with audio, in recording order, the newest
        of them by file name, and what the musician is told (a write failure, lost audio, or that no audio
        arrived; empty title when all went well). */
    struct CapturedClips
    {
        juce::String trackKey;
        std::vector<CaptureResult> added;
        juce::String newestTake;
        CaptureReport report;
    };
    /** Hears the warnings of this state that a window shows: the engine shows no windows. */
    class WarningListener
    {
    public:
        virtual ~WarningListener() = default;
        /** A clip's captured file is missing, so an analysis request was refused as a whole. The window
            shows a warning box titled missingFileTitle with one button "Ok". */
        virtual void clipFileMissing (const juce::String& message) = 0;
        /** The running capture ended by itself (its renderer could not go on); the window stops it, and
            its clips come as a finished capture. */
        virtual void captureEnded() {}
        /** A stopped capture's files are complete and its clips were added (see CapturedClips). */
        virtual void captureFinished (const CapturedClips&) {}
    };

    /** Every open window listens; a window removes itself before it closes. */
    void addWarningListener (WarningListener* l) { warningListeners.add (l); }
    void removeWarningListener (WarningListener* l) { warningListeners.remove (l); }
    /** Tells every listener; without one the refusal is only logged. */
    void warnClipFileMissing (const juce::String& message);

    void tellCaptureEnded() override;

    void keepCaptureReport (CaptureReport report) { unshownCaptureReport = std::move (report); }
    CaptureReport takeCaptureReport() { return std::exchange (unshownCaptureReport, {}); }

    /** Adds the clips of the renderer's oldest finished capture to its editing track, with the transport
        recorded beside them, and tells the listeners; with no window listening the report is kept for the
        next one. While the instance holds a project of a newer version (holdsProjectOfNewerVersion), which no save
        adds them to, the report says so and names their files. Does nothing while no capture has finished. Message
        thread. */
    void collectFinishedCapture (CorvelNonAraPlaybackRenderer& renderer);

    static constexpr const char* captureCutShortTitle = "Recording cut short";
    static constexpr const char* captureAudioLostTitle = "Audio lost while recording";
    static constexpr const char* captureNothingRecordedTitle = "Nothing was recorded";
    static constexpr const char* captureNothingRecordedMessage =
        "No audio reached Corvel while it was capturing, so nothing was recorded. The host may have switched the "
        "plug-in off or bypassed it, or its transport was not rolling: Corvel records only while the host plays "
        "audio through it.";
    static constexpr const char* captureBeyondProjectMessage =
        "The host played from more than 1,000,000,000 seconds into its timeline, where no project can hold a clip, "
        "so nothing was recorded. Move the host's playback position back and capture again.";

    static constexpr const char* takeNotInProjectTitle = "Take not in this project";
    static constexpr const char* takeNotInProjectMessage =
        "The host opened a project saved by a newer version of Corvel while this take was recording, so the "
        "recording stopped and the take is not in the project. Its audio is kept in this file:";

    static constexpr const char* missingFileTitle = "Capture Audio file not found";
    static constexpr const char* missingFileSpectrogramMessage =
        "The original Captured audio file is not found, you need to re-capture the audio to show the spectrogram.";
    static constexpr const char* missingFileAudioToMidiMessage =
        "The original Captured audio file is not found, you need to re-capture the audio to in order to compute midi.";

private:
    juce::Colour newTrackColour() const;

    CaptureClipRegistry clips;
    CaptureReport unshownCaptureReport;
    NonAraAnalysisScheduler analysis { *this };
    juce::ListenerList<WarningListener> warningListeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NonAraGlobalState)
};

/** A new capture-mode global state; never null. */
std::unique_ptr<NonAraGlobalState> makeNonAraGlobalState();
