#pragma once

#include "Ara/CorvelDocumentController.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

/** Turns the pitch model's analysis requests into queued tasks of one document controller, starts them within
    the limits (one audio-to-MIDI task, five spectrogram tasks), imports finished results into the pitch model
    and cancels work whose audio changed or went away. Runs on the host's document thread (the message thread);
    the task lists are only touched through their lock. */
class AraAnalysisScheduler
{
public:
    using Sequence = araglue::ARARegionSequence;
    using Region = araglue::ARAPlaybackRegion;
    using Source = araglue::ARAAudioSource;
    using RegionPair = CorvelDocumentController::LaterSteps::RegionPair;

    static constexpr int maxRunningAudioToMidi = 1;
    static constexpr int maxRunningSpectrograms = 5;
    static inline const juce::String audioToMidiKind { "AudioToMidi" };
    static inline const juce::String spectrogramKind { "Spectrogram" };

    explicit AraAnalysisScheduler (CorvelDocumentController& controller);
    /** Waits for tasks that did not stop in time when they were cancelled. */
    ~AraAnalysisScheduler();

    // Requests of the pitch model and the views (empty clip: the whole track)
    void requestAudioToMidi (const juce::String& track, const juce::String& clip);
    void requestSpectrogram (const juce::String& track, const juce::String& clip);
    bool isAudioToMidiPending (const juce::String& track);

    bool scheduleAudioToMidi (Sequence* sequence, Region* region);
    void startNextAudioToMidiTask();
    void importAudioToMidiResults();
    void cancelAudioToMidiForSource (Source* source, std::vector<RegionPair>* collected);
    bool stopAudioToMidiTask (Sequence* sequence);

    void scheduleSpectrogram (Sequence* sequence, Region* region);
    void startNextSpectrogramTask();
    void importSpectrogramResults();
    bool cancelSpectrogramForSource (Source* source);

    /** Drops the queued tasks and stops the running ones through the stop operations, so that the pitch
        model's listeners hear each running task stop (at the controller's teardown). */
    void stopAllTasks();

    /** How long the host's thread waits for a cancelled task's worker before it logs and leaves the task to
        finish on its own (its source is blocked first, so it never reads that source again). */
    std::chrono::milliseconds cancelWaitTimeout { 3000 };

private:
    using Lists = CorvelDocumentController::TaskLists::Lists;

    static AudioToMidiTask* findAudioToMidiTask (const std::vector<std::unique_ptr<AudioToMidiTask>>& list, Sequence* sequence,
                                                 Region* region, const std::string& algorithm);
    bool isReadable (const Source* source) const;
    void notifyStopped (Sequence* sequence, const juce::String& kind);
    template <typename Task>
    void finishOrRetire (std::unique_ptr<Task> task, std::future<void>& future, const char* what);
    void dropFinishedRetiredTasks();
    void restartPollTimer();

    CorvelDocumentController& dc;
    std::vector<std::unique_ptr<AudioToMidiTask>> retiredAudioToMidi;
    std::vector<std::unique_ptr<SpectrogramTask>> retiredSpectrograms;
};
