#pragma once

#include "Platform/Ara/AraGlue.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

class CorvelDocumentController;

/** The ARA document archive: a versioned little-endian stream of the pitch model's track tree and the notes
    of every analysed clip, per audio modification. Version 8 is written; every version from 1 is read. */
namespace CorvelAraPersistIO
{
/** The stream version this build writes. */
constexpr int archiveVersion = 8;

/** Track-tree property and child names added to the pitch model's groups in the archive. */
extern const juce::Identifier araTrackName, araTrackIdentity, araTrackOrder, araTrackRegions, region, id,
    modification, cachedId, cachedTrack;

/** Prefix of the track keys the archive stores: "ara-track:" + the sequence's identity. */
extern const char* const trackKeyPrefix;

/** Wraps the archive stream for one stored block. Notes every short read; once the wrapped stream failed
    (failedFn says so) or a read came back short, the input reports itself exhausted so that no reader goes
    on with zeros. */
class ClipInput final : public juce::InputStream
{
public:
    explicit ClipInput (juce::InputStream& wrapped, std::function<bool()> failedFn = {});

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    juce::int64 getPosition() override { return source.getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source.setPosition (newPosition); }
    int read (void* destBuffer, int maxBytesToRead) override;

    bool sawShortRead() const noexcept { return shortRead; }
    bool hasEnded();

private:
    juce::InputStream& source;
    std::function<bool()> failed;
    bool shortRead = false;
};

/** Moves the region entries of a track tree onto the audio modifications they are restored into: targetOf
    gives the new persistent ID of an archived one (empty: not restored). With onlyMatchingIdentities an entry
    whose identity does not start with its modification ID and "~" is left as it is. */
void migrateRegionEntries (juce::ValueTree& tree, const std::function<juce::String (const juce::String&)>& targetOf,
                           bool onlyMatchingIdentities);

/** Writes the archive; false when any write failed (what was written stays in the output). */
bool storeArchiveObjects (CorvelDocumentController& controller, juce::OutputStream& output,
                          const araglue::StoreObjectsFilter* filter);

/** Reads an archive into the controller's pending restore data; false when it ended early or was broken
    (what was read whole stays pending). `failedFn` tells when the host's stream failed. */
bool restoreArchiveObjects (CorvelDocumentController& controller, juce::InputStream& input,
                            const araglue::RestoreObjectsFilter* filter, std::function<bool()> failedFn = {});
} // namespace CorvelAraPersistIO
