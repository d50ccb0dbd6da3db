#pragma once

#include "Platform/Ara/AraGlue.h"
#include "Playback/CorvelMidiAudition.h"

#include <atomic>

class GlobalState;

/** Adds the note audition of the instance to the output while the audition track belongs to what the host
    assigned to this editor renderer. A busy document lock passes the block unchanged. */
class alignas (64) CorvelAraEditorRenderer final : public araglue::ARAEditorRenderer,
                                                   public araglue::ARARegionSequenceListener
{
public:
    CorvelAraEditorRenderer (araglue::ARADocumentController* documentController, GlobalState& state,
                             const araglue::ProcessingLockInterface& lockInterface);
    ~CorvelAraEditorRenderer() override;

    /** Null when memory for it (64-byte aligned) or its members cannot be had; never throws. */
    static CorvelAraEditorRenderer* create (araglue::ARADocumentController* documentController, GlobalState& state,
                                            const araglue::ProcessingLockInterface& lockInterface) noexcept;

    void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                        juce::AudioProcessor::ProcessingPrecision precision, AlwaysNonRealtime alwaysNonRealtime) override;
    void releaseResources() override;
    void reset() override;
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    using araglue::ARAEditorRenderer::processBlock;

    bool isAuditioning() const noexcept { return auditioning; }
    const CorvelMidiAudition& getAudition() const noexcept { return audition; }

private:
    bool isAssigned (const araglue::ARARegionSequence* target) const noexcept;
    void stopAuditionNotes() noexcept;

    const araglue::ProcessingLockInterface* lockInterface;
    std::atomic<araglue::ARARegionSequence*>& auditionRegionSequence;
    double sampleRate = 48000.0;
    int preparedChannels = 0;
    int preparedBlockSize = 0;
    CorvelMidiAudition audition;
    bool auditioning = false;

    JUCE_DECLARE_NON_COPYABLE (CorvelAraEditorRenderer)
};
