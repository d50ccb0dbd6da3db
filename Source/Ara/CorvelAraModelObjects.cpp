/*
 * Attaches the plug-in's own state to the host's ARA objects and reads it back through base class
 * pointers. The helpers use dynamic_cast, so an object of another class counts as having no
 * identity or as unreadable.
 */
#include "Ara/CorvelAraModelObjects.h"

CorvelAraAudioSource::CorvelAraAudioSource (araglue::ARADocument* doc, araglue::HostRef ref)
    : araglue::ARAAudioSource (doc, ref)
{
}

CorvelAraAudioModification::CorvelAraAudioModification (araglue::ARAAudioSource* source, araglue::HostRef ref,
                                                        const araglue::ARAAudioModification* optionalModificationToClone)
    : araglue::ARAAudioModification (source, ref, optionalModificationToClone)
{
}

CorvelAraRegionSequence::CorvelAraRegionSequence (araglue::ARADocument* doc, araglue::HostRef ref)
    : araglue::ARARegionSequence (doc, ref), identity (makeIdentity())
{
}

juce::String CorvelAraRegionSequence::makeIdentity()
{
    const juce::Uuid uuid;
    // Group size 0 leaves out the spaces that would otherwise separate the bytes.
    return juce::String::toHexString (uuid.getRawData(), 16, 0).toLowerCase();
}

namespace corvel::ara
{
araglue::ARAAudioSource* sourceOf (const araglue::ARAPlaybackRegion* region) noexcept
{
    // The region itself must not be null; only its modification may be.
    auto* modification = region->getAudioModification();
    return modification != nullptr ? modification->getAudioSource() : nullptr;
}

juce::String sequenceIdentity (const araglue::ARARegionSequence* sequence)
{
    // A null sequence also ends up here as a null cast and gives the empty identity.
    auto* own = dynamic_cast<const CorvelAraRegionSequence*> (sequence);
    return own != nullptr ? own->identity : juce::String();
}

bool isSourceReadable (const araglue::ARAAudioSource* source)
{
    const auto* own = dynamic_cast<const CorvelAraAudioSource*> (source);
    return source->isSampleAccessEnabled() && ! source->isDeactivatedForUndoHistory() && own != nullptr
           && own->playback.getAnalysisReaderRef() != 0;
}

juce::Colour toColour (const araglue::Color* color, juce::Colour fallback)
{
    // Alpha is fixed at 1, so only the three colour channels come from the host.
    return color != nullptr ? juce::Colour::fromFloatRGBA (color->r, color->g, color->b, 1.0f) : fallback;
}
} // namespace corvel::ara
