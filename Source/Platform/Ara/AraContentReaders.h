#pragma once

#include "Platform/Ara/AraTypes.h"

namespace araglue
{
class ARAAudioSource;
class ARAMusicalContext;

//==============================================================================
/** Base of the content readers the plug-in hands to the host (created by the document controller's
    content-reader hooks, destroyed by the host through ARADocumentController::destroyContentReader). */
class ContentReader
{
public:
    virtual ~ContentReader() = default;
    virtual int32 getEventCount() noexcept = 0;
    /** Pointer to the record of the reader's content type for the event; valid while the reader lives. */
    virtual const void* getDataForEvent (int32 eventIndex) noexcept = 0;
};

//==============================================================================
/** Reads 32-bit float samples of an audio source through the host. Never use it on the audio thread.
    An invalid reader (host refused, source has no access, 64-bit asked) fails every read. */
class HostAudioReader
{
public:
    explicit HostAudioReader (const ARAAudioSource* audioSource, bool use64BitSamples = false);
    ~HostAudioReader();

    bool isValid() const noexcept { return readerRef != 0; }
    const ARAAudioSource* getAudioSource() const noexcept { return audioSource; }
    /** The host's reference of this reader (0 when invalid), for code that reads through the host itself. */
    HostRef getReaderRef() const noexcept { return readerRef; }

    /** One float buffer per channel of the source; false when the reader is invalid or the host failed. */
    bool readAudioSamples (int64 samplePosition, int64 samplesPerChannel, void* const* buffers) const noexcept;
    bool read (int64 firstSample, int numSamples, float* const* channels) const noexcept;

private:
    const ARAAudioSource* audioSource;
    HostRef readerRef = 0;

    HostAudioReader (const HostAudioReader&) = delete;
    HostAudioReader& operator= (const HostAudioReader&) = delete;
};

//==============================================================================
/** Record type of each host content type. */
template <ContentType type> struct ContentRecordType;
template <> struct ContentRecordType<kContentTypeNotes> { using Type = ContentNote; };
template <> struct ContentRecordType<kContentTypeTempoEntries> { using Type = ContentTempoEntry; };
template <> struct ContentRecordType<kContentTypeBarSignatures> { using Type = ContentBarSignature; };
template <> struct ContentRecordType<kContentTypeKeySignatures> { using Type = ContentKeySignature; };

/** Untyped reader of a musical context's content through the host's content access. */
class HostMusicalContextContentReader
{
public:
    HostMusicalContextContentReader (const ARAMusicalContext* musicalContext, ContentType type,
                                     const ContentTimeRange* range = nullptr);
    ~HostMusicalContextContentReader();

    /** False when the host has no content access or no content of this type. */
    bool isValid() const noexcept { return readerRef != 0; }
    int32 getEventCount() const noexcept;
    const void* getDataForEvent (int32 eventIndex) const noexcept;

    /** Host's availability and grade of a content type of a musical context (false / initial without access). */
    static bool isContentAvailable (const ARAMusicalContext* musicalContext, ContentType type);
    static ContentGrade getContentGrade (const ARAMusicalContext* musicalContext, ContentType type);

private:
    const ARAMusicalContext* musicalContext;
    HostRef readerRef = 0;

    HostMusicalContextContentReader (const HostMusicalContextContentReader&) = delete;
    HostMusicalContextContentReader& operator= (const HostMusicalContextContentReader&) = delete;
};

/** Typed reader of one content type of a musical context; open it for one operation and let it go. */
template <ContentType contentType>
class HostContentReader
{
public:
    using DataType = typename ContentRecordType<contentType>::Type;

    explicit HostContentReader (const ARAMusicalContext* musicalContext, const ContentTimeRange* range = nullptr)
        : reader (musicalContext, contentType, range)
    {
    }

    bool isValid() const noexcept { return reader.isValid(); }
    int32 getEventCount() const noexcept { return reader.getEventCount(); }

    /** Null for an index out of range or an invalid reader. */
    const DataType* getDataForEvent (int32 eventIndex) const noexcept
    {
        return static_cast<const DataType*> (reader.getDataForEvent (eventIndex));
    }

    static bool isAvailable (const ARAMusicalContext* musicalContext)
    {
        return HostMusicalContextContentReader::isContentAvailable (musicalContext, contentType);
    }

private:
    HostMusicalContextContentReader reader;
};

using HostTempoEntryReader = HostContentReader<kContentTypeTempoEntries>;
using HostBarSignatureReader = HostContentReader<kContentTypeBarSignatures>;
using HostKeySignatureReader = HostContentReader<kContentTypeKeySignatures>;

} // namespace araglue
