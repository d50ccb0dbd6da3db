#pragma once

#include "Analysis/AudioToMidiTask_NonAra.h"
#include "Analysis/SpectrogramTask_NonAra.h"
#include "Core/CaptureModeServices.h"
#include "Core/LambdaTimer.h"
#include "Playback/AudioClip.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

/**
    The global state of a capture-mode instance: the capture-mode song model, the tracks with their captured
    clips, and the background analysis that turns the clips' WAV files into spectrograms and notes. It answers
    the pitch model's analysis requests, polls running tasks every 200 ms and imports their results.
    Message thread only.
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
    std::optional<Clip> getClip (const juce::String& trackKey, const juce::String& fileName) override;
    std::vector<juce::String> listClipKeys (const juce::String& trackKey) override;
    void addLayerResults (const juce::String& fileName, const juce::String& trackKey,
                          std::shared_ptr<AAudioToPitch::OutputResults> results, int origin) override;
    void removeAllTracks() override;
    const std::map<juce::String, std::vector<std::shared_ptr<AudioClip>>>& getTrackClips() const noexcept { return trackClips; }

    SongModelNonAra& getSongModel() override;
    PitchModel& getPitchModel() override { return pitchModel; }

    // Analysis requests of the pitch model and the views
    void requestAudioToMidi (const juce::String& trackKey) override;
    void requestAudioToMidiForClip (const juce::String& trackKey, const juce::String& clip) override;
    void requestSpectrogram (const juce::String& trackKey) override;
    void requestSpectrogramForClip (const juce::String& trackKey, const juce::String& clip) override;
    bool isAudioToMidiPending (const juce::String& trackKey) override;

    // PitchModel::Listener
    void groupRemoved (const juce::String& trackKey) override;
    void layerAdded (const juce::String&, const juce::String&, double, double) override {}
    void layerRemoved (const juce::String& trackKey, const juce::String& layerName) override;

    // Analysis control
    void scheduleSpectrogram (const juce::String& trackKey, const juce::String& clip);
    void scheduleAudioToMidi (const juce::String& trackKey, const juce::String& clip);
    void startNextSpectrogramTasks();
    void startNextAudioToMidiTask();
    void pollAnalysisResults();
    void importAudioToMidiResults();
    void importSpectrogramResults();
    bool cancelSpectrogram (const juce::String& trackKey);
    bool cancelAudioToMidi (const juce::String& trackKey);
    bool stopRunningAudioToMidi (const juce::String& trackKey);
    void cancelAllSpectrogramTasks();
    void cancelAllAudioToMidiTasks();

    SpectrogramTask_NonAra* findSpectrogramTask (const juce::String& trackKey, const juce::String& clip) const;
    AudioToMidiTask_NonAra* findRunningAudioToMidiTask (const juce::String& trackKey, const juce::String& clip,
                                                        const juce::String& algorithm) const;
    AudioToMidiTask_NonAra* findQueuedAudioToMidiTask (const juce::String& trackKey, const juce::String& clip,
                                                       const juce::String& algorithm) const;

    /** The clip file inside the capture folder, or an empty juce::File for a name that is not a plain file
        name (separators, "." or ".."). */
    juce::File clipFile (const juce::String& fileName) const;
    /** True for a name that can only name a file directly inside a folder. */
    static bool isPlainFileName (const juce::String& fileName);

    /** Shows the warning about a missing clip file (a request refused as a whole). The engine shows no
        windows: the editor installs an asynchronous warning box titled missingFileTitle with one button "Ok".
        Without it the refusal is only logged. */
    std::function<void (const juce::String& message)> showMissingFileWarning;

    static constexpr const char* missingFileTitle = "Capture Audio file not found";
    static constexpr const char* missingFileSpectrogramMessage =
        "The original Captured audio file is not found, you need to re-capture the audio to show the spectrogram.";
    static constexpr const char* missingFileAudioToMidiMessage =
        "The original Captured audio file is not found, you need to re-capture the audio to in order to compute midi.";

    /** Background tasks, in start order (running) and first in first out (queued). */
    std::vector<std::unique_ptr<AudioToMidiTask_NonAra>> runningAudioToMidiTasks;
    std::vector<std::unique_ptr<AudioToMidiTask_NonAra>> queuedAudioToMidiTasks;
    std::vector<std::unique_ptr<SpectrogramTask_NonAra>> runningSpectrogramTasks;
    std::vector<std::unique_ptr<SpectrogramTask_NonAra>> queuedSpectrogramTasks;
    /** 200 ms, started with the first task and never stopped before destruction. */
    LambdaTimer analysisPollTimer;

    static constexpr int analysisPollMilliseconds = 200;

private:
    /** The clip files of a request, or nothing (warning shown) when one is missing. */
    std::optional<std::vector<juce::String>> collectClipPaths (const juce::String& trackKey, const juce::String& clip,
                                                               const juce::String& message);
    /** One reader per path; false (readers released, one log line) when a file cannot be read as audio. */
    bool openReaders (const std::vector<juce::String>& paths, std::vector<std::unique_ptr<juce::AudioFormatReader>>& readers);
    juce::Colour newTrackColour() const;
    uint32_t noteColour() const;

    std::map<juce::String, std::vector<std::shared_ptr<AudioClip>>> trackClips;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NonAraGlobalState)
};

/** A new capture-mode global state; never null. */
std::unique_ptr<NonAraGlobalState> makeNonAraGlobalState();
