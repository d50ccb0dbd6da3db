#pragma once

#include "Platform/Ara/AraTypes.h"

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace araglue
{
class ARADocumentController;
class ARAAudioSource;
class ARAAudioModification;

/** True when a host's persistent ID names the object an archive stored as `archivedID`: the same bytes, or
    the ID as archives hold it (text from the host passes corvel::text::stringFromUntrustedUtf8). */
bool persistentIDsMatch (const char* hostID, const char* archivedID);

//==============================================================================
/** Reads the host's archive. Every failed host read sets the failed flag; reads past the end return fewer
    bytes. Thread of the archive call. */
class ARAInputStream : public juce::InputStream
{
public:
    ARAInputStream (ARADocumentController& documentController, HostRef archiveReader);

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;
    int read (void* destBuffer, int maxBytesToRead) override;

    /** True once a host read failed. */
    bool failed() const noexcept { return hasFailed; }

private:
    ARADocumentController& documentController;
    HostRef archiveReader;
    juce::int64 size = 0;
    juce::int64 position = 0;
    bool hasFailed = false;
};

/** Writes into the host's archive; write() returns false when the host refused the bytes. */
class ARAOutputStream : public juce::OutputStream
{
public:
    ARAOutputStream (ARADocumentController& documentController, HostRef archiveWriter);

    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;
    void flush() override {}
    bool write (const void* dataToWrite, size_t numberOfBytes) override;

    bool failed() const noexcept { return hasFailed; }

private:
    ARADocumentController& documentController;
    HostRef archiveWriter;
    juce::int64 position = 0;
    bool hasFailed = false;
};

//==============================================================================
/** Filters as the host passes them with a store or restore call. */
struct HostStoreObjectsFilter
{
    bool documentData = true;
    std::vector<ARAAudioSource*> audioSources;
    std::vector<ARAAudioModification*> audioModifications;
};

struct HostRestoreObjectsFilter
{
    bool documentData = true;
    /** archived persistent ID -> persistent ID of the live object it restores into. */
    std::vector<std::pair<std::string, std::string>> audioSourceIDs;
    std::vector<std::pair<std::string, std::string>> audioModificationIDs;
};

/** What to store, as the plug-in sees it. Without a host filter everything is stored. */
class StoreObjectsFilter
{
public:
    StoreObjectsFilter (const ARADocumentController& documentController, const HostStoreObjectsFilter* hostFilter);

    bool shouldStoreDocumentData() const noexcept { return documentData; }

    template <typename T = ARAAudioSource>
    std::vector<T*> getAudioSourcesToStore() const
    {
        std::vector<T*> result;
        for (auto* s : audioSources)
            result.push_back (static_cast<T*> (s));
        return result;
    }

    template <typename T = ARAAudioModification>
    std::vector<T*> getAudioModificationsToStore() const
    {
        std::vector<T*> result;
        for (auto* m : audioModifications)
            result.push_back (static_cast<T*> (m));
        return result;
    }

    bool shouldStoreAudioModification (const ARAAudioModification* modification) const noexcept;

private:
    bool documentData = true;
    std::vector<ARAAudioSource*> audioSources;
    std::vector<ARAAudioModification*> audioModifications;
};

/** What to restore, and into which live objects. Without a host filter document data is restored and
    archived IDs map to live objects with the same persistent ID. */
class RestoreObjectsFilter
{
public:
    RestoreObjectsFilter (const ARADocumentController& documentController, const HostRestoreObjectsFilter* hostFilter);

    bool shouldRestoreDocumentData() const noexcept { return documentData; }

    template <typename T = ARAAudioSource>
    T* getAudioSourceToRestoreForPersistentID (const char* archivedID) const
    {
        return static_cast<T*> (findAudioSource (archivedID));
    }

    template <typename T = ARAAudioModification>
    T* getAudioModificationToRestoreForPersistentID (const char* archivedID) const
    {
        return static_cast<T*> (findAudioModification (archivedID));
    }

private:
    ARAAudioSource* findAudioSource (const char* archivedID) const;
    ARAAudioModification* findAudioModification (const char* archivedID) const;

    const ARADocumentController& documentController;
    bool documentData = true;
    bool hasHostFilter = false;
    std::vector<std::pair<std::string, std::string>> audioSourceIDs;
    std::vector<std::pair<std::string, std::string>> audioModificationIDs;
};

} // namespace araglue
