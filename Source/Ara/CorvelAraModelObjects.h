#pragma once

#include "Ara/SourcePlaybackPreparation.h"
#include "Platform/Ara/AraGlue.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>

/** An audio source of the host, with its host readers, staged playback cache and preparation slot. */
class CorvelAraAudioSource final : public araglue::ARAAudioSource
{
public:
    CorvelAraAudioSource (araglue::ARADocument* document, araglue::HostRef hostRef);

    /** Set when the source's staged audio no longer matches its regions (true at creation). */
    std::atomic<bool> needsRestage { true };
    /** Host readers, staged cache and preparation (uses needsRestage as its restage flag). */
    corvel::ara::SourcePlaybackPreparation playback { *this, needsRestage };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelAraAudioSource)
};

/** An audio modification of the host (also made when the host clones one). */
class CorvelAraAudioModification final : public araglue::ARAAudioModification
{
public:
    CorvelAraAudioModification (araglue::ARAAudioSource* audioSource, araglue::HostRef hostRef,
                                const araglue::ARAAudioModification* optionalModificationToClone);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelAraAudioModification)
};

/** A region sequence of the host: one track. Message thread. */
class CorvelAraRegionSequence final : public araglue::ARARegionSequence
{
public:
    CorvelAraRegionSequence (araglue::ARADocument* document, araglue::HostRef hostRef);

    /** A new track identity: the 16 bytes of a random UUID as 32 lower-case hex digits. */
    static juce::String makeIdentity();

    /** The "no name" name given once to an unnamed sequence and kept. */
    juce::String fallbackName;
    /** The last unique track name computed, and the base name it was made from. */
    juce::String cachedUniqueName;
    juce::String cachedBaseName;
    /** The track's permanent identity (replaced by a restored one when an archive is matched). */
    juce::String identity;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelAraRegionSequence)
};

namespace corvel::ara
{
/** The audio source a region plays; null for a region without an audio modification. */
araglue::ARAAudioSource* sourceOf (const araglue::ARAPlaybackRegion* region) noexcept;

/** The permanent identity of one of the plug-in's own sequences; empty for any other. */
juce::String sequenceIdentity (const araglue::ARARegionSequence* sequence);

/** Samples access enabled, not deactivated for the undo history, and the analysis reader open. */
bool isSourceReadable (const araglue::ARAAudioSource* source);

/** An ARA colour as an opaque juce::Colour; fallback when the host gave none. */
juce::Colour toColour (const araglue::Color* color, juce::Colour fallback);
} // namespace corvel::ara
