#pragma once

#include "Platform/Ara/AraTypes.h"

namespace araglue
{
/** Interfaces the host offers to a document controller. A host implements them; the plug-in reaches them
    through ARADocumentController::getHost...Controller() (null for the optional ones a host lacks). */

/** Audio access (required). readAudioSamples may be called from any thread but the audio thread. */
class ARAHostAudioAccessController
{
public:
    virtual ~ARAHostAudioAccessController() = default;

    /** Returns a reader reference, 0 on failure. */
    virtual HostRef createAudioReaderForSource (HostRef audioSourceHostRef, bool use64BitSamples) = 0;
    /** Fills one buffer per channel (float or double per the reader); false when the host failed. */
    virtual bool readAudioSamples (HostRef reader, int64 samplePosition, int64 samplesPerChannel,
                                   void* const* buffers) = 0;
    virtual void destroyAudioReader (HostRef reader) = 0;
};

/** Archive access (required). */
class ARAHostArchivingController
{
public:
    virtual ~ARAHostArchivingController() = default;

    virtual int64 getArchiveSize (HostRef archiveReader) = 0;
    virtual bool readBytesFromArchive (HostRef archiveReader, int64 position, int64 length, void* buffer) = 0;
    virtual bool writeBytesToArchive (HostRef archiveWriter, int64 position, int64 length, const void* buffer) = 0;
    virtual void notifyDocumentArchivingProgress (float value) = 0;
    virtual void notifyDocumentUnarchivingProgress (float value) = 0;
    /** Archive identifier of the archive being read, or null. */
    virtual const char* getDocumentArchiveID (HostRef archiveReader) = 0;
};

/** Content of the host's musical contexts (optional). */
class ARAHostContentAccessController
{
public:
    virtual ~ARAHostContentAccessController() = default;

    virtual bool isMusicalContextContentAvailable (HostRef musicalContextHostRef, ContentType type) = 0;
    virtual ContentGrade getMusicalContextContentGrade (HostRef musicalContextHostRef, ContentType type) = 0;
    /** Returns a reader reference, 0 when the content is not available. */
    virtual HostRef createMusicalContextContentReader (HostRef musicalContextHostRef, ContentType type,
                                                       const ContentTimeRange* range) = 0;
    virtual int32 getContentReaderEventCount (HostRef contentReader) = 0;
    /** Pointer to the record of the reader's type; valid until the reader is destroyed. */
    virtual const void* getContentReaderDataForEvent (HostRef contentReader, int32 eventIndex) = 0;
    virtual void destroyContentReader (HostRef contentReader) = 0;
};

/** Model updates the plug-in sends to the host (optional). */
class ARAHostModelUpdateController
{
public:
    virtual ~ARAHostModelUpdateController() = default;

    virtual void notifyAudioSourceAnalysisProgress (HostRef audioSourceHostRef, AnalysisProgressState state,
                                                    float value) = 0;
    virtual void notifyAudioSourceContentChanged (HostRef audioSourceHostRef, const ContentTimeRange* range,
                                                  int32 contentUpdateFlags) = 0;
    virtual void notifyAudioModificationContentChanged (HostRef audioModificationHostRef,
                                                        const ContentTimeRange* range, int32 contentUpdateFlags) = 0;
    virtual void notifyPlaybackRegionContentChanged (HostRef playbackRegionHostRef, const ContentTimeRange* range,
                                                     int32 contentUpdateFlags) = 0;
};

/** Transport requests the plug-in sends to the host (optional). Message thread. */
class ARAHostPlaybackController
{
public:
    virtual ~ARAHostPlaybackController() = default;

    virtual void requestStartPlayback() = 0;
    virtual void requestStopPlayback() = 0;
    virtual void requestSetPlaybackPosition (double timePosition) = 0;
    virtual void requestSetCycleRange (double startTime, double duration) = 0;
    virtual void requestEnableCycle (bool enable) = 0;
};

/** What the host hands over when it creates a document controller. */
struct DocumentControllerHostInstance
{
    ARAHostAudioAccessController* audioAccessController = nullptr;
    ARAHostArchivingController* archivingController = nullptr;
    ARAHostContentAccessController* contentAccessController = nullptr;
    ARAHostModelUpdateController* modelUpdateController = nullptr;
    ARAHostPlaybackController* playbackController = nullptr;
};

} // namespace araglue
