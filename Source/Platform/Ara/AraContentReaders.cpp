/*
 * Wraps the host's audio access and content access interfaces in objects that hold one host reader
 * for their own lifetime. A constructor asks the host for a reader and keeps its reference, the
 * read methods pass that reference back, and the destructor returns it. A reference of 0 marks a
 * reader that was not obtained, and reads then fail or come back empty. The host interface is
 * looked up again through the model object's document controller on each use, so the source or
 * context must outlive its reader.
 */
#include "Platform/Ara/AraContentReaders.h"
#include "Platform/Ara/AraDocumentController.h"

namespace araglue
{
HostAudioReader::HostAudioReader (const ARAAudioSource* source, bool use64BitSamples) : audioSource (source)
{
    // Only 32-bit float readers are offered.
    if (source == nullptr || use64BitSamples)
        return;

    // Each step may come back null, and readerRef then keeps its initial 0, which is what
    // isValid() tests.
    if (auto* dc = source->getDocumentController())
        if (auto* access = dc->getHostAudioAccessController())
            readerRef = access->createAudioReaderForSource (source->getHostRef(), false);
}

HostAudioReader::~HostAudioReader()
{
    // A nonzero reference implies a non-null source, because the constructor returns early without
    // one.
    if (readerRef != 0)
        if (auto* dc = audioSource->getDocumentController())
            if (auto* access = dc->getHostAudioAccessController())
                access->destroyAudioReader (readerRef);
}

bool HostAudioReader::readAudioSamples (int64 samplePosition, int64 samplesPerChannel, void* const* buffers) const noexcept
{
    if (readerRef == 0 || buffers == nullptr || samplesPerChannel < 0 || samplePosition < 0)
        return false;

    // The host gets one pointer per channel, so a stereo source needs buffers[0] and buffers[1] to
    // be set.
    for (int32 c = 0; c < audioSource->getChannelCount(); ++c)
        if (buffers[c] == nullptr)
            return false;

    // An empty read succeeds without a host call, but only after the checks above: 0 samples with
    // a null buffer still fails.
    if (samplesPerChannel == 0)
        return true;

    auto* dc = audioSource->getDocumentController();
    auto* access = dc != nullptr ? dc->getHostAudioAccessController() : nullptr;
    return access != nullptr && access->readAudioSamples (readerRef, samplePosition, samplesPerChannel, buffers);
}

bool HostAudioReader::read (int64 firstSample, int numSamples, float* const* channels) const noexcept
{
    // The cast holds because the constructor only ever requests 32-bit float readers.
    return readAudioSamples (firstSample, numSamples, reinterpret_cast<void* const*> (channels));
}

//==============================================================================
static ARAHostContentAccessController* contentAccessOf (const ARAMusicalContext* context) noexcept
{
    if (context == nullptr)
        return nullptr;

    auto* dc = context->getDocumentController();
    return dc != nullptr ? dc->getHostContentAccessController() : nullptr;
}

HostMusicalContextContentReader::HostMusicalContextContentReader (const ARAMusicalContext* context, ContentType type,
                                                                  const ContentTimeRange* range)
    : musicalContext (context)
{
    // Availability is asked first, so no reader is requested for content the host does not have.
    if (auto* access = contentAccessOf (context))
        if (access->isMusicalContextContentAvailable (context->getHostRef(), type))
            readerRef = access->createMusicalContextContentReader (context->getHostRef(), type, range);
}

HostMusicalContextContentReader::~HostMusicalContextContentReader()
{
    if (readerRef != 0)
        if (auto* access = contentAccessOf (musicalContext))
            access->destroyContentReader (readerRef);
}

int32 HostMusicalContextContentReader::getEventCount() const noexcept
{
    if (readerRef == 0)
        return 0;

    auto* access = contentAccessOf (musicalContext);
    // A negative count from the host becomes 0, so callers can loop up to it directly.
    return access != nullptr ? std::max<int32> (0, access->getContentReaderEventCount (readerRef)) : 0;
}

const void* HostMusicalContextContentReader::getDataForEvent (int32 eventIndex) const noexcept
{
    // With 3 events, index 2 passes and index 3 gives null. The count is fetched from the host on
    // each call.
    if (readerRef == 0 || eventIndex < 0 || eventIndex >= getEventCount())
        return nullptr;

    auto* access = contentAccessOf (musicalContext);
    return access != nullptr ? access->getContentReaderDataForEvent (readerRef, eventIndex) : nullptr;
}

bool HostMusicalContextContentReader::isContentAvailable (const ARAMusicalContext* context, ContentType type)
{
    auto* access = contentAccessOf (context);
    return access != nullptr && access->isMusicalContextContentAvailable (context->getHostRef(), type);
}

ContentGrade HostMusicalContextContentReader::getContentGrade (const ARAMusicalContext* context, ContentType type)
{
    auto* access = contentAccessOf (context);
    return access != nullptr ? access->getMusicalContextContentGrade (context->getHostRef(), type) : kContentGradeInitial;
}

} // namespace araglue
