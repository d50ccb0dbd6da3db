/*
 * Connects the host's archive to stream reading and writing, and decides which document objects
 * are stored or restored. Both streams keep their own position and fetch the archiving controller
 * again for each transfer; a failed transfer sets a flag that reading and writing never clear. The
 * store filter gathers live objects from the document, while the restore filter turns archived IDs
 * into live objects, through the host's ID pairs when it supplies them.
 */
#include "Platform/Ara/AraArchive.h"
#include "Platform/Ara/AraDocumentController.h"
#include "Platform/Text/UntrustedText.h"

#include <cstring>

namespace araglue
{
// IDs match byte for byte, or when the first is not valid UTF-8 and its repaired form equals the
// second. Only the first is repaired, so the order of the arguments matters. A null on either side
// never matches, not even another null.
bool persistentIDsMatch (const char* hostID, const char* archivedID)
{
    if (hostID == nullptr || archivedID == nullptr)
        return false;

    const auto hostLength = std::strlen (hostID);
    return std::strcmp (hostID, archivedID) == 0
           || (! corvel::text::isValidUtf8 (hostID, hostLength) && corvel::text::toValidUtf8 (hostID, hostLength) == archivedID);
}

ARAInputStream::ARAInputStream (ARADocumentController& dc, HostRef reader)
    : documentController (dc), archiveReader (reader)
{
    // A negative size from the host counts as an empty archive; a missing controller counts as a
    // failure.
    if (auto* archiving = documentController.getHostArchivingController())
        size = std::max<juce::int64> (0, archiving->getArchiveSize (archiveReader));
    else
        hasFailed = true;
}

bool ARAInputStream::setPosition (juce::int64 newPosition)
{
    // Out-of-range seeks are clamped and still report success, which keeps the remaining count in
    // read from going negative.
    position = juce::jlimit<juce::int64> (0, size, newPosition);
    return true;
}

int ARAInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (destBuffer == nullptr || maxBytesToRead <= 0)
        return 0;

    const auto available = size - position;
    // The minimum is taken in 64 bits before narrowing, so it fits an int whatever the archive's
    // size: with 10 bytes left and 4096 asked for, 10 are read.
    const auto count = static_cast<int> (std::min<juce::int64> (available, maxBytesToRead));

    if (count <= 0)
        return 0;

    auto* archiving = documentController.getHostArchivingController();

    if (archiving == nullptr || ! archiving->readBytesFromArchive (archiveReader, position, count, destBuffer))
    {
        // A return of 0 also means the end of the data, so the flag is what tells a failure apart.
        // The buffer is zeroed so that no partial data stays in it, and the position does not
        // move.
        hasFailed = true;
        std::memset (destBuffer, 0, static_cast<size_t> (count));
        return 0;
    }

    position += count;
    return count;
}

//==============================================================================
ARAOutputStream::ARAOutputStream (ARADocumentController& dc, HostRef writer)
    : documentController (dc), archiveWriter (writer)
{
}

bool ARAOutputStream::setPosition (juce::int64 newPosition)
{
    // Unlike the reader, this refuses a negative position and sets no upper limit.
    if (newPosition < 0)
        return false;

    position = newPosition;
    return true;
}

bool ARAOutputStream::write (const void* dataToWrite, size_t numberOfBytes)
{
    // Tested before the pointer, so a null buffer with zero bytes succeeds and does not mark the
    // stream as failed.
    if (numberOfBytes == 0)
        return true;

    auto* archiving = documentController.getHostArchivingController();

    if (dataToWrite == nullptr || archiving == nullptr
        || ! archiving->writeBytesToArchive (archiveWriter, position, static_cast<int64> (numberOfBytes), dataToWrite))
    {
        hasFailed = true;
        return false;
    }

    position += static_cast<juce::int64> (numberOfBytes);
    return true;
}

//==============================================================================
StoreObjectsFilter::StoreObjectsFilter (const ARADocumentController& dc, const HostStoreObjectsFilter* hostFilter)
{
    auto* document = dc.getDocument();

    // A host filter narrows the lists to what it names; without one, every source and modification
    // of the document is taken.
    if (hostFilter != nullptr)
    {
        documentData = hostFilter->documentData;

        // Only objects of this document are handed on.
        for (auto* source : hostFilter->audioSources)
            for (auto* live : document->getAudioSources())
                if (live == source)
                    audioSources.push_back (source);

        // The host's pointers are only compared with live objects. A modification is accepted on
        // its own, even if its source is not in the host's list.
        for (auto* modification : hostFilter->audioModifications)
            for (auto* live : document->getAudioSources())
                for (auto* liveModification : live->getAudioModifications())
                    if (liveModification == modification)
                        audioModifications.push_back (modification);

        return;
    }

    for (auto* source : document->getAudioSources())
    {
        audioSources.push_back (source);

        for (auto* modification : source->getAudioModifications())
            audioModifications.push_back (modification);
    }
}

bool StoreObjectsFilter::shouldStoreAudioModification (const ARAAudioModification* modification) const noexcept
{
    return std::find (audioModifications.begin(), audioModifications.end(), modification) != audioModifications.end();
}

//==============================================================================
RestoreObjectsFilter::RestoreObjectsFilter (const ARADocumentController& dc, const HostRestoreObjectsFilter* hostFilter)
    : documentController (dc)
{
    if (hostFilter != nullptr)
    {
        // Kept apart from the lists because an empty host filter restores nothing, whereas no
        // filter at all lets any archived ID be looked up directly.
        hasHostFilter = true;
        documentData = hostFilter->documentData;
        audioSourceIDs = hostFilter->audioSourceIDs;
        audioModificationIDs = hostFilter->audioModificationIDs;
    }
}

ARAAudioSource* RestoreObjectsFilter::findAudioSource (const char* archivedID) const
{
    if (archivedID == nullptr)
        return nullptr;

    if (! hasHostFilter)
        return documentController.findAudioSourceByPersistentID (archivedID);

    // The archived ID is first translated to the current one: with the pair "a1" and "b7", asking
    // for "a1" looks up "b7". The first matching pair decides, even if its lookup finds nothing.
    for (const auto& [archived, current] : audioSourceIDs)
        if (persistentIDsMatch (archived.c_str(), archivedID))
            return documentController.findAudioSourceByPersistentID (current.c_str());

    return nullptr;
}

ARAAudioModification* RestoreObjectsFilter::findAudioModification (const char* archivedID) const
{
    if (archivedID == nullptr)
        return nullptr;

    if (! hasHostFilter)
        return documentController.findAudioModificationByPersistentID (archivedID);

    for (const auto& [archived, current] : audioModificationIDs)
        if (persistentIDsMatch (archived.c_str(), archivedID))
            return documentController.findAudioModificationByPersistentID (current.c_str());

    // An ID the host did not list yields null, even if the document has an object with that ID.
    return nullptr;
}

} // namespace araglue
