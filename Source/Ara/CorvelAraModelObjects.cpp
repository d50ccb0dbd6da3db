#include "Ara/CorvelAraModelObjects.h"

CorvelAraAudioSource::CorvelAraAudioSource (araglue::ARADocument* document, araglue::HostRef hostRef)
    : araglue::ARAAudioSource (document, hostRef)
{
}

CorvelAraAudioModification::CorvelAraAudioModification (araglue::ARAAudioSource* audioSource, araglue::HostRef hostRef,
                                                        const araglue::ARAAudioModification* optionalModificationToClone)
    : araglue::ARAAudioModification (audioSource, hostRef, optionalModificationToClone)
{
}

CorvelAraRegionSequence::CorvelAraRegionSequence (araglue::ARADocument* document, araglue::HostRef hostRef)
    : araglue::ARARegionSequence (document, hostRef), identity (makeIdentity())
{
}

juce::String CorvelAraRegionSequence::makeIdentity()
{
    const juce::Uuid uuid;
    return juce::String::toHexString (uuid.getRawData(), 16, 0).toLowerCase();
}
