/*
 * Adds auditioned notes to the output while the audition track is one of those assigned to this
 * renderer. processBlock takes the document lock, reads the shared audition target, and either
 * renders the audition or silences it once after the target has gone. prepareToPlay sets the
 * limits each auditioned block is checked against, and releaseResources clears them.
 */
#include "Ara/CorvelAraEditorRenderer.h"

#include "Core/GlobalState.h"

#include <new>

// Keeps a reference into state and the address of lock, so both must outlive the renderer.
CorvelAraEditorRenderer::CorvelAraEditorRenderer (araglue::ARADocumentController* dc, GlobalState& state,
                                                  const araglue::ProcessingLockInterface& lock)
    : araglue::ARAEditorRenderer (dc), lockInterface (&lock),
      auditionRegionSequence (state.auditionRegionSequence), audition (state.keyboardState, &state.formatManager)
{
}

CorvelAraEditorRenderer::~CorvelAraEditorRenderer() = default;

CorvelAraEditorRenderer* CorvelAraEditorRenderer::create (araglue::ARADocumentController* dc, GlobalState& state,
                                                          const araglue::ProcessingLockInterface& lock) noexcept
{
    try
    {
        // A failed allocation of the object itself gives null here, without the log line; one
        // inside the constructor throws and is caught below.
        return new (std::nothrow) CorvelAraEditorRenderer (dc, state, lock);
    }
    catch (const std::bad_alloc&)
    {
        juce::Logger::writeToLog ("ARA editor renderer could not be created: out of memory");
        return nullptr;
    }
}

void CorvelAraEditorRenderer::prepareToPlay (double rate, int blockSize, int numChannels,
                                             juce::AudioProcessor::ProcessingPrecision, AlwaysNonRealtime)
{
    sampleRate = rate;
    audition.prepareToPlay (blockSize, rate);
    preparedChannels = std::max (numChannels, 0);
    preparedBlockSize = std::max (blockSize, 0);
}

void CorvelAraEditorRenderer::releaseResources()
{
    sampleRate = 0.0;
    preparedChannels = preparedBlockSize = 0;

    audition.releaseResources();
}

void CorvelAraEditorRenderer::stopAuditionNotes() noexcept
{
    // Called on the audio thread too: the audition's next block silences its voices.
    audition.stopAllVoices();
}

void CorvelAraEditorRenderer::reset()
{
    stopAuditionNotes();
}

bool CorvelAraEditorRenderer::isAssigned (const araglue::ARARegionSequence* target) const noexcept
{
    for (auto* sequence : getRegionSequences())
        if (sequence == target)
            return true;

    for (auto* region : getPlaybackRegions())
        if (region->getRegionSequence() == target)
            return true;

    return false;
}

bool CorvelAraEditorRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime,
                                            const juce::AudioPlayHead::PositionInfo&) noexcept
{
    // Held until return, because isAssigned walks the document's objects. When the lock is busy,
    // auditioning keeps its value, so a later block still stops the notes.
    const auto lock = lockInterface->tryLockDocumentForRendering();

    if (! lock.isLocked())
        return true;

    const auto* target = auditionRegionSequence.load();

    if (target != nullptr && isAssigned (target))
    {
        // Set before the limits are checked, so that notes are also stopped after a refused block.
        auditioning = true;
        if (sampleRate <= 0.0 || buffer.getNumSamples() > preparedBlockSize || buffer.getNumChannels() > preparedChannels)
            return false;

        audition.addNextBlock (buffer, preparedChannels);
        return true;
    }

    if (auditioning)
        stopAuditionNotes();

    auditioning = false;
    return true;
}
