#pragma once

#include <cstddef>
#include <cstdint>

/** Plain types of the ARA layer: numbers, content records, property structs and update scopes.
    Everything here is the project's own stand-in for the ARA interface (namespace araglue). */
namespace araglue
{
using int32 = std::int32_t;
using int64 = std::int64_t;

/** Opaque reference the host gives for each of its objects (or a reader it created). 0 = none. */
using HostRef = std::uintptr_t;

/** Opaque entry and host-instance types: only passed through to the specialisation constructor. */
struct PlugInEntry;
struct DocumentControllerHostInstance;

//==============================================================================
/** Content types of the ARA interface. */
enum ContentType : int32
{
    kContentTypeNotes = 10,
    kContentTypeTempoEntries = 20,
    kContentTypeBarSignatures = 21,
    kContentTypeStaticTuning = 31,
    kContentTypeKeySignatures = 42,
    kContentTypeSheetChords = 45
};

/** The six content types in the order used by the factory's analysable-types bit mask. */
constexpr ContentType kContentTypesInMaskOrder[] = { kContentTypeNotes,        kContentTypeTempoEntries,
                                                     kContentTypeBarSignatures, kContentTypeStaticTuning,
                                                     kContentTypeKeySignatures, kContentTypeSheetChords };

/** Playback-transformation flags (bit i of the factory's transformation mask). */
enum PlaybackTransformationFlags : int32
{
    kPlaybackTransformationNoChanges = 0,
    kPlaybackTransformationTimestretch = 1 << 0,
    kPlaybackTransformationTimestretchReflectingTempo = 1 << 1,
    kPlaybackTransformationContentBasedFadeAtHead = 1 << 2,
    kPlaybackTransformationContentBasedFadeAtTail = 1 << 3
};

/** Content grades. */
enum ContentGrade : int32
{
    kContentGradeInitial = 0,
    kContentGradeDetected = 1,
    kContentGradeAdjusted = 2,
    kContentGradeApproved = 3
};

/** Content-update flags: each set bit says that one scope remains unchanged. 0 = everything changed. */
enum ContentUpdateFlags : int32
{
    kContentUpdateEverythingChanged = 0,
    kContentUpdateSignalScopeRemainsUnchanged = 1 << 0,
    kContentUpdateNoteScopeRemainsUnchanged = 1 << 1,
    kContentUpdateTimingScopeRemainsUnchanged = 1 << 2,
    kContentUpdateTuningScopeRemainsUnchanged = 1 << 3,
    kContentUpdateHarmonicScopeRemainsUnchanged = 1 << 4,
    kContentUpdateNothingChanged = 31
};

/** Roles a plug-in instance can be bound to. */
enum PlugInInstanceRoleFlags : int32
{
    kPlaybackRendererRole = 1 << 0,
    kEditorRendererRole = 1 << 1,
    kEditorViewRole = 1 << 2
};

/** Analysis-progress states reported per audio source. */
enum class AnalysisProgressState : int32
{
    started = 0,
    updated = 1,
    completed = 2
};

/** A time range in seconds {start, duration}. */
struct ContentTimeRange
{
    double start = 0.0;
    double duration = 0.0;
};

/** A colour as three floats 0..1. */
struct Color
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

inline bool operator== (const Color& a, const Color& b) noexcept { return a.r == b.r && a.g == b.g && a.b == b.b; }
inline bool operator!= (const Color& a, const Color& b) noexcept { return ! (a == b); }

//==============================================================================
/** Content records. */
struct ContentTempoEntry
{
    double timePosition = 0.0;    ///< seconds on the host timeline
    double quarterPosition = 0.0; ///< quarter notes
};

struct ContentBarSignature
{
    int32 numerator = 4;
    int32 denominator = 4;
    double position = 0.0; ///< quarter position where the signature starts
};

struct ContentKeySignature
{
    int32 root = 0;                     ///< circle-of-fifths index, C = 0, G = 1, F = -1
    std::uint8_t intervals[12] = {};    ///< usage of the 12 semitones above the root (non-zero = used)
    const char* name = nullptr;         ///< optional name given by the host
    double position = 0.0;              ///< quarter position
};

/** Pitch number of an invalid note record. */
constexpr int32 kInvalidPitchNumber = -2147483647 - 1;
/** Frequency of a note without a defined frequency. */
constexpr float kInvalidFrequency = 0.0f;

struct ContentNote
{
    float frequency = kInvalidFrequency;
    int32 pitchNumber = kInvalidPitchNumber;
    float volume = 0.0f;
    double startPosition = 0.0;
    double attackDuration = 0.0;
    double noteDuration = 0.0;
    double signalDuration = 0.0;
};

//==============================================================================
/** Property structs as the host hands them over. The leading structSize tells which fields are present:
    a field exists only when structSize covers it entirely (older hosts send shorter structs). */
struct DocumentProperties
{
    std::size_t structSize = sizeof (DocumentProperties);
    const char* name = nullptr;
};

class ARAMusicalContext;
class ARARegionSequence;

struct MusicalContextProperties
{
    std::size_t structSize = sizeof (MusicalContextProperties);
    const char* name = nullptr;
    int32 orderIndex = 0;
    const Color* color = nullptr;
};

struct RegionSequenceProperties
{
    std::size_t structSize = sizeof (RegionSequenceProperties);
    const char* name = nullptr;
    int32 orderIndex = 0;
    ARAMusicalContext* musicalContext = nullptr;
    const Color* color = nullptr;
};

struct AudioSourceProperties
{
    std::size_t structSize = sizeof (AudioSourceProperties);
    const char* name = nullptr;
    const char* persistentID = nullptr;
    int64 sampleCount = 0;
    double sampleRate = 44100.0;
    int32 channelCount = 1;
    bool merits64BitSamples = false;
};

struct AudioModificationProperties
{
    std::size_t structSize = sizeof (AudioModificationProperties);
    const char* name = nullptr;
    const char* persistentID = nullptr;
};

struct PlaybackRegionProperties
{
    std::size_t structSize = sizeof (PlaybackRegionProperties);
    int32 transformationFlags = kPlaybackTransformationNoChanges;
    double startInModificationTime = 0.0;
    double durationInModificationTime = 0.0;
    double startInPlaybackTime = 0.0;
    double durationInPlaybackTime = 0.0;
    ARAMusicalContext* musicalContext = nullptr;
    ARARegionSequence* regionSequence = nullptr;
    const char* name = nullptr;
    const Color* color = nullptr;
};

/** True when the struct's size covers the given member entirely. */
template <typename Props, typename Field>
bool implementsField (const Props& props, Field Props::*member) noexcept
{
    const auto offset = static_cast<std::size_t> (reinterpret_cast<const char*> (&(props.*member))
                                                  - reinterpret_cast<const char*> (&props));
    return props.structSize >= offset + sizeof (Field);
}

/** Size of a property struct up to and including the given member (for hosts sending shorter structs). */
template <typename Props, typename Field>
std::size_t structSizeUpTo (Field Props::*member) noexcept
{
    Props probe;
    const auto offset = static_cast<std::size_t> (reinterpret_cast<const char*> (&(probe.*member))
                                                  - reinterpret_cast<const char*> (&probe));
    return offset + sizeof (Field);
}

//==============================================================================
/** Which scopes of a content change are affected (the inverse view of ContentUpdateFlags). */
class ARAContentUpdateScopes
{
public:
    ARAContentUpdateScopes() = default;

    static ARAContentUpdateScopes everythingIsAffected() noexcept { return fromFlags (kContentUpdateEverythingChanged); }
    static ARAContentUpdateScopes nothingIsAffected() noexcept { return fromFlags (kContentUpdateNothingChanged); }
    static ARAContentUpdateScopes samplesAreAffected() noexcept { return fromFlags (kContentUpdateNothingChanged & ~kContentUpdateSignalScopeRemainsUnchanged); }
    static ARAContentUpdateScopes notesAreAffected() noexcept { return fromFlags (kContentUpdateNothingChanged & ~kContentUpdateNoteScopeRemainsUnchanged); }

    static ARAContentUpdateScopes fromFlags (int32 flags) noexcept
    {
        ARAContentUpdateScopes s;
        s.flags = flags & kContentUpdateNothingChanged;
        return s;
    }

    int32 toFlags() const noexcept { return flags; }

    bool affectSamples() const noexcept { return (flags & kContentUpdateSignalScopeRemainsUnchanged) == 0; }
    bool affectNotes() const noexcept { return (flags & kContentUpdateNoteScopeRemainsUnchanged) == 0; }
    bool affectTiming() const noexcept { return (flags & kContentUpdateTimingScopeRemainsUnchanged) == 0; }
    bool affectTuning() const noexcept { return (flags & kContentUpdateTuningScopeRemainsUnchanged) == 0; }
    bool affectHarmonics() const noexcept { return (flags & kContentUpdateHarmonicScopeRemainsUnchanged) == 0; }

    bool operator== (const ARAContentUpdateScopes& other) const noexcept { return flags == other.flags; }
    bool operator!= (const ARAContentUpdateScopes& other) const noexcept { return flags != other.flags; }

private:
    int32 flags = kContentUpdateEverythingChanged;
};

} // namespace araglue
