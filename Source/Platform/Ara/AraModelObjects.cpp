/*
 * Finds the owners of model objects, turns region times into sample positions and sends change
 * notices on their way. A controller lookup climbs from playback region to modification to audio
 * source to document, and a null parent on that path ends it with null. Change notices use this
 * lookup to reach the controller first and then call the object's own listeners. The controller's
 * header is included because those notices call its methods.
 */
#include "Platform/Ara/AraModelObjects.h"
#include "Platform/Ara/AraDocumentController.h"

#include <cmath>

namespace araglue
{
ARADocument::ARADocument (ARADocumentController* dc) : documentController (dc) {}
// The lists hold plain pointers, so destroying a document destroys none of its sequences, contexts
// or sources.
ARADocument::~ARADocument() = default;

//==============================================================================
ARAMusicalContext::ARAMusicalContext (ARADocument* doc, HostRef ref) : document (doc), hostRef (ref) {}
ARAMusicalContext::~ARAMusicalContext() = default;

ARADocumentController* ARAMusicalContext::getDocumentController() const noexcept
{
    return document != nullptr ? document->getDocumentController() : nullptr;
}

//==============================================================================
ARARegionSequence::ARARegionSequence (ARADocument* doc, HostRef ref) : document (doc), hostRef (ref) {}
ARARegionSequence::~ARARegionSequence() = default;

ARADocumentController* ARARegionSequence::getDocumentController() const noexcept
{
    return document != nullptr ? document->getDocumentController() : nullptr;
}

//==============================================================================
ARAAudioSource::ARAAudioSource (ARADocument* doc, HostRef ref) : document (doc), hostRef (ref) {}
ARAAudioSource::~ARAAudioSource() = default;

ARADocumentController* ARAAudioSource::getDocumentController() const noexcept
{
    return document != nullptr ? document->getDocumentController() : nullptr;
}

void ARAAudioSource::notifyAnalysisProgressStarted()
{
    if (auto* dc = getDocumentController())
        dc->notifyAnalysisProgress (this, AnalysisProgressState::started, 0.0f);
}

// Passes progress on as given, with no clamping or order check; without a controller the call has
// no effect. The start and completion calls send a fixed 0 and 1 instead.
void ARAAudioSource::notifyAnalysisProgressUpdated (float progress)
{
    if (auto* dc = getDocumentController())
        dc->notifyAnalysisProgress (this, AnalysisProgressState::updated, progress);
}

void ARAAudioSource::notifyAnalysisProgressCompleted()
{
    if (auto* dc = getDocumentController())
        dc->notifyAnalysisProgress (this, AnalysisProgressState::completed, 1.0f);
}

void ARAAudioSource::notifyContentChanged (ARAContentUpdateScopes scopes, bool notifyHost)
{
    // The controller is told before the listeners run, so the host notice is already handed over
    // when a listener reacts, perhaps by raising a further change. With notifyHost false, or
    // without a controller, the listeners are still called.
    if (notifyHost)
        if (auto* dc = getDocumentController())
            dc->notifyAudioSourceContentChanged (this, scopes);

    listeners.call ([this, scopes] (Listener& l) { l.doUpdateAudioSourceContent (this, scopes); });
}

//==============================================================================
ARAAudioModification::ARAAudioModification (ARAAudioSource* source, HostRef ref,
                                            const ARAAudioModification* optionalModificationToClone)
    : audioSource (source), hostRef (ref), clonedFrom (optionalModificationToClone)
{
}

ARAAudioModification::~ARAAudioModification() = default;

ARADocumentController* ARAAudioModification::getDocumentController() const noexcept
{
    return audioSource != nullptr ? audioSource->getDocumentController() : nullptr;
}

void ARAAudioModification::notifyContentChanged (ARAContentUpdateScopes scopes, bool notifyHost)
{
    if (notifyHost)
        if (auto* dc = getDocumentController())
            dc->notifyAudioModificationContentChanged (this, scopes);

    listeners.call ([this, scopes] (Listener& l) { l.didUpdateAudioModificationContent (this, scopes); });
}

//==============================================================================
ARAPlaybackRegion::ARAPlaybackRegion (ARAAudioModification* modification, HostRef ref)
    : audioModification (modification), hostRef (ref)
{
}

ARAPlaybackRegion::~ARAPlaybackRegion() = default;

ARADocumentController* ARAPlaybackRegion::getDocumentController() const noexcept
{
    return audioModification != nullptr ? audioModification->getDocumentController() : nullptr;
}

// A missing modification or source gives rate 0, which turns both sample positions below into 0.
static double sampleRateOf (const ARAAudioModification* modification) noexcept
{
    if (modification == nullptr)
        return 0.0;

    auto* source = modification->getAudioSource();
    return source != nullptr ? source->getSampleRate() : 0.0;
}

int64 ARAPlaybackRegion::getStartInAudioModificationSamples() const noexcept
{
    // floor rounds towards minus infinity, which differs from a bare cast for a start before 0: at
    // 44100 Hz, -0.00001 s is -0.441 samples and gives -1, where the cast alone would give 0.
    return static_cast<int64> (std::floor (startInModificationTime * sampleRateOf (audioModification)));
}

int64 ARAPlaybackRegion::getEndInAudioModificationSamples() const noexcept
{
    // Rounded up so that a partly covered last sample still counts. At 44100 Hz, a start of
    // 0.50001 s (22050.441) and a duration of 0.5 s give start 22050 and end 44101, a span of
    // 22051 samples.
    return static_cast<int64> (std::ceil (getEndInAudioModificationTime() * sampleRateOf (audioModification)));
}

void ARAPlaybackRegion::notifyContentChanged (ARAContentUpdateScopes scopes, bool notifyHost)
{
    if (notifyHost)
        if (auto* dc = getDocumentController())
            dc->notifyPlaybackRegionContentChanged (this, scopes);

    listeners.call ([this, scopes] (Listener& l) { l.didUpdatePlaybackRegionContent (this, scopes); });
}

} // namespace araglue
