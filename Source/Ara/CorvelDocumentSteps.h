/*
 * Implements the controller's later-steps interface as a thin adapter, so that the controller
 * depends only on that interface while the analysis scheduler does the work. A new step has to be
 * declared in the interface, overridden here and forwarded in the source.
 */
#pragma once

#include "Ara/AraAnalysisScheduler.h"
#include "Ara/CorvelDocumentController.h"

/** The later steps a CorvelDocumentController runs by default: restored archive data and analysis. */
class CorvelDocumentSteps final : public CorvelDocumentController::LaterSteps
{
public:
    using ARAAudioSource = CorvelDocumentController::ARAAudioSource;
    using ARARegionSequence = CorvelDocumentController::ARARegionSequence;
    using ARAPlaybackRegion = CorvelDocumentController::ARAPlaybackRegion;

    explicit CorvelDocumentSteps (CorvelDocumentController& controller);

    void applyPendingArchiveData() override;

    void cancelAudioToMidiForSource (ARAAudioSource*, std::vector<RegionPair>* collected) override;
    bool cancelSpectrogramForSource (ARAAudioSource*) override;
    bool scheduleAudioToMidi (ARARegionSequence*, ARAPlaybackRegion*) override;
    void scheduleSpectrogram (ARARegionSequence*, ARAPlaybackRegion*) override;
    void startNextAudioToMidiTask() override;
    void startNextSpectrogramTask() override;
    void importAudioToMidiResults() override;
    void importSpectrogramResults() override;
    void requestAudioToMidi (const juce::String& track, const juce::String& clip) override;
    void requestSpectrogram (const juce::String& track, const juce::String& clip) override;
    bool isAudioToMidiPending (const juce::String& track) override;

    /* Held by reference and not owned, so the controller has to outlive this object. */
    CorvelDocumentController& controller;
    /* Held by value and built from the same controller, so its lifetime is exactly that of this
       object. */
    AraAnalysisScheduler analysis;
};
