/*
 * Writes the document's notes and track layout to a versioned archive and reads them back. The
 * stream holds the version, an optional track tree as XML, and then each audio modification with
 * its clips and their results. Nothing in it marks where a field begins, so storing and restoring
 * must follow the same order, with version checks for fields that older archives lack. Restoring
 * translates archived modification IDs to the host's current ones, in the tree first and then clip
 * by clip. ClipInput makes a short or failed read permanent, so that cut data is not taken for
 * notes.
 */
#include "Ara/CorvelAraPersistIO.h"

#include "Ara/CorvelDocumentController.h"
#include "Ara/TrackNames.h"
#include "Model/BoundedStreamReader.h"
#include "Model/SongModelStream.h"
#include "Platform/Text/UntrustedText.h"
#include "Platform/Xml/UntrustedXml.h"

#include <algorithm>
#include <set>

using namespace corvel::ara;

namespace CorvelAraPersistIO
{
const juce::Identifier araTrackName ("araTrackName");
const juce::Identifier araTrackIdentity ("araTrackIdentity");
const juce::Identifier araTrackOrder ("araTrackOrder");
const juce::Identifier araTrackRegions ("araTrackRegions");
const juce::Identifier region ("region");
const juce::Identifier id ("id");
const juce::Identifier modification ("modification");
const juce::Identifier cachedId ("cachedId");
const juce::Identifier cachedTrack ("cachedTrack");
const char* const trackKeyPrefix = "ara-track:";

namespace
{
    /** Fewest bytes a stored audio modification and a stored clip can take (empty strings, empty results). */
    juce::int64 minModificationBytes (int version) { return 1 + (version >= 4 ? 1 : 0) + 4; }
    // An empty string takes one byte, its terminator. From version 8 a clip therefore needs at
    // least 3 + 1 + 1 = 5 bytes, and from version 4 a modification needs 1 + 1 + 4 = 6. The
    // restore refuses counts that cannot fit at these sizes, so they must stay true minimums for
    // each version.
    juce::int64 minClipBytes (int version) { return 3 + (version >= 8 ? 1 : 0) + 1; }

    juce::String trackKeyOf (araglue::ARARegionSequence* sequence)
    {
        return trackKeyPrefix + sequenceIdentity (sequence);
    }

    /** The host's name when it holds more than bars, else the unique track name. */
    juce::String storedTrackName (araglue::ARARegionSequence* sequence)
    {
        return isRegionSequenceUnnamed (sequence) ? getUniqueTrackName (sequence)
                                                  : corvel::text::stringFromUntrustedUtf8 (sequence->getName());
    }

    /** The pitch model's tree with the document's tracks, their order and their regions added. */
    juce::ValueTree makeTrackTree (CorvelDocumentController& dc, const std::set<const araglue::ARAAudioModification*>& stored)
    {
        // A deep copy, so the properties added for the archive do not reach the live model.
        auto tree = dc.pitchModel.state.createCopy();

        for (auto* sequence : dc.getDocumentController()->getDocument()->getRegionSequences())
        {
            // The group index is used as the child index, so groups and tree children must be in
            // the same order. A track without a group is left out.
            const auto index = dc.pitchModel.IndexOfGroup (getUniqueTrackName (sequence));

            if (index < 0 || index >= tree.getNumChildren())
                continue;

            auto child = tree.getChild (index);
            child.setProperty (araTrackName, getTrackBaseName (sequence), nullptr);
            child.setProperty (araTrackIdentity, sequenceIdentity (sequence), nullptr);
            child.setProperty (araTrackOrder, (int) sequence->getOrderIndex(), nullptr);

            juce::ValueTree regions (araTrackRegions);

            for (auto* playbackRegion : sequence->getPlaybackRegions())
            {
                auto* mod = playbackRegion->getAudioModification();
                juce::ValueTree entry (region);
                entry.setProperty (id, dc.getPositionalClipIdentity (playbackRegion), nullptr);
                entry.setProperty (modification, corvel::text::stringFromUntrustedUtf8 (mod->getPersistentID()), nullptr);

                // A region whose modification is stored here and has notes points to its own clip
                // in this archive. One that is stored but has no notes gets no cached properties.
                if (stored.count (mod) > 0 && dc.getRegionNoteLayer (playbackRegion) != nullptr)
                {
                    entry.setProperty (cachedId, dc.getPositionalClipIdentity (playbackRegion), nullptr);
                    entry.setProperty (cachedTrack, trackKeyOf (sequence), nullptr);
                }
                else if (stored.count (mod) == 0)
                {
                    if (const auto* texts = dc.getArchiveRestore().findClipTexts (playbackRegion))
                    {
                        entry.setProperty (cachedId, texts->first, nullptr);
                        entry.setProperty (cachedTrack, texts->second, nullptr);
                    }
                }

                regions.appendChild (entry, nullptr);
            }

            child.appendChild (regions, nullptr);
        }

        return tree;
    }

    struct WrittenRegion
    {
        araglue::ARAPlaybackRegion* region;
        juce::String clipIdentity, trackKey;   ///< empty clip identity: the region had no notes
    };

    // Stops at the first failed write and returns false, which can leave a partial archive in the
    // stream.
    bool writeArchive (CorvelDocumentController& dc, juce::OutputStream& out, const araglue::StoreObjectsFilter& filter,
                       araglue::ARAHostArchivingController* archiving)
    {
        const auto modifications = filter.getAudioModificationsToStore();
        const std::set<const araglue::ARAAudioModification*> stored (modifications.begin(), modifications.end());

        if (! out.writeInt (archiveVersion))
            return false;

        // Without document data neither the flag nor the tree is written, and the modification
        // count directly follows the version.
        if (filter.shouldStoreDocumentData())
        {
            const auto xml = makeTrackTree (dc, stored).createXml();

            if (xml == nullptr || ! out.writeInt (1) || ! out.writeString (xml->toString()))
                return false;
        }

        if (! out.writeInt64 ((juce::int64) modifications.size()))
            return false;

        std::vector<WrittenRegion> written;

        for (size_t k = 0; k < modifications.size(); ++k)
        {
            auto* mod = modifications[k];

            if (! out.writeString (corvel::text::stringFromUntrustedUtf8 (mod->getPersistentID()))
                || ! out.writeString (corvel::text::stringFromUntrustedUtf8 (mod->getAudioSource()->getPersistentID())))
                return false;

            // The clip count is written before the clips, so the regions with notes are collected
            // first. Holding the shared pointers keeps each counted result alive until it is
            // written.
            std::vector<std::pair<araglue::ARAPlaybackRegion*, std::shared_ptr<AAudioToPitch::OutputResults>>> withNotes;

            for (auto* playbackRegion : mod->getPlaybackRegions())
            {
                if (auto results = dc.getRegionNoteLayer (playbackRegion))
                    withNotes.emplace_back (playbackRegion, std::move (results));
                else
                    written.push_back ({ playbackRegion, {}, {} });
            }

            if (! out.writeInt ((int) withNotes.size()))
                return false;

            for (auto& [playbackRegion, results] : withNotes)
            {
                auto* sequence = playbackRegion->getRegionSequence();
                const auto clip = dc.getPositionalClipIdentity (playbackRegion);
                const auto key = trackKeyOf (sequence);
                const auto* regionName = playbackRegion->getName();

                // These four strings come back in the same order in restoreArchiveObjects, which
                // reads past the region name without using it.
                if (! out.writeString (regionName != nullptr ? corvel::text::stringFromUntrustedUtf8 (regionName) : juce::String (noNameTrack))
                    || ! out.writeString (clip) || ! out.writeString (storedTrackName (sequence)) || ! out.writeString (key))
                    return false;

                if (! writeLayerResults (out, results.get()))
                {
                    juce::Logger::writeToLog ("ERROR Writing ARA to persist data!");
                    return false;
                }

                written.push_back ({ playbackRegion, clip, key });
            }

            // Reports the share finished before this item: 0, 0.25, 0.5 and 0.75 for four
            // modifications. storeArchiveObjects sends the final 1.
            if (archiving != nullptr)
                archiving->notifyDocumentArchivingProgress ((float) k / (float) modifications.size());
        }

        // Done only once everything is written, so a failed store leaves the earlier clip texts in
        // place. Regions without notes get empty texts, which replace older ones.
        for (const auto& w : written)
            dc.getArchiveRestore().setClipTexts (w.region, { w.clipIdentity, w.trackKey });

        return true;
    }

    /** Moves an identity that starts with oldModification + "~" onto newModification; false when it does not. */
    bool moveIdentity (juce::String& identity, const juce::String& oldModification, const juce::String& newModification)
    {
        // The "~" keeps "mod1" from matching "mod12~4.00". With "mod9" as the new ID,
        // "mod1~4.00~corvel-clip:0:2" becomes "mod9~4.00~corvel-clip:0:2", start and suffix
        // unchanged.
        if (! identity.startsWith (oldModification + "~"))
            return false;

        identity = newModification + identity.substring (oldModification.length());
        return true;
    }
} // namespace

//==============================================================================
ClipInput::ClipInput (juce::InputStream& wrapped, std::function<bool()> failedFn)
    : source (wrapped), failed (std::move (failedFn))
{
}

bool ClipInput::hasEnded()
{
    return shortRead || (failed != nullptr && failed());
}

juce::int64 ClipInput::getTotalLength()
{
    // After a failure the length equals the position, so a reader that works out the remaining
    // bytes gets 0.
    return hasEnded() ? source.getPosition() : source.getTotalLength();
}

bool ClipInput::isExhausted()
{
    return hasEnded() || source.isExhausted();
}

int ClipInput::read (void* destBuffer, int maxBytesToRead)
{
    // Also latches an end first reported by failed, so the input stays ended even if that function
    // later returns false.
    if (hasEnded())
    {
        shortRead = true;
        return 0;
    }

    const auto got = source.read (destBuffer, maxBytesToRead);

    // Asking for 8 bytes with 5 left returns 5 and marks the input as ended, while asking for
    // exactly 5 does not. The failure test is repeated because the read itself may have caused
    // one.
    if (got < maxBytesToRead || (failed != nullptr && failed()))
        shortRead = true;

    return got;
}

//==============================================================================
void migrateRegionEntries (juce::ValueTree& tree, const std::function<juce::String (const juce::String&)>& targetOf,
                           bool onlyMatchingIdentities)
{
    // ValueTree copies share their data, so changes made through the loop variables land in the
    // caller's tree. An invalid tree has no children and is left as it is.
    for (auto track : tree)
        for (auto regions : track)
        {
            if (! regions.hasType (araTrackRegions))
                continue;

            for (auto entry : regions)
            {
                if (! entry.hasType (region))
                    continue;

                auto identity = entry.getProperty (id).toString();
                const auto base = corvel::text::stringFromUntrustedUtf8 (stripClipSuffix (identity.toStdString()));
                // The last "~" of the base separates the start time, so a modification ID may
                // contain "~" itself: "a~b~3.50~corvel-clip:1:2" gives "a~b".
                const auto tilde = base.lastIndexOfChar ('~');
                const auto idModification = tilde >= 0 ? base.substring (0, tilde) : base;
                const auto oldModification = entry.hasProperty (modification) ? entry.getProperty (modification).toString()
                                                                               : idModification;
                const auto newModification = targetOf (oldModification);

                // An empty target means there is no modification to move to, so the entry stays
                // unchanged.
                if (newModification.isEmpty())
                    continue;

                const bool idMoved = moveIdentity (identity, oldModification, newModification);

                // Without this flag an entry whose identity names another modification keeps that
                // identity but still gets the new modification property.
                if (onlyMatchingIdentities && ! idMoved)
                    continue;

                entry.setProperty (id, identity, nullptr);

                if (entry.hasProperty (cachedId))
                {
                    // The cached identity can differ from the entry's own, so it is tested and
                    // moved separately.
                    auto cached = entry.getProperty (cachedId).toString();

                    if (moveIdentity (cached, oldModification, newModification))
                        entry.setProperty (cachedId, cached, nullptr);
                }

                entry.setProperty (modification, newModification, nullptr);
            }
        }
}

//==============================================================================
bool storeArchiveObjects (CorvelDocumentController& dc, juce::OutputStream& output, const araglue::StoreObjectsFilter* filter)
{
    auto* adc = dc.getDocumentController();
    auto* archiving = adc->getHostArchivingController();
    const araglue::StoreObjectsFilter everything (*adc, nullptr);
    const bool ok = writeArchive (dc, output, filter != nullptr ? *filter : everything, archiving);

    // Sent after a failed store too, so the host's progress still reaches its end.
    if (archiving != nullptr)
        archiving->notifyDocumentArchivingProgress (1.0f);

    return ok;
}

// A false result does not mean that nothing changed: a track tree already applied and clips
// already imported stay in the document.
bool restoreArchiveObjects (CorvelDocumentController& dc, juce::InputStream& input, const araglue::RestoreObjectsFilter* filter,
                            std::function<bool()> failedFn)
{
    auto* adc = dc.getDocumentController();
    auto* archiving = adc->getHostArchivingController();
    const araglue::RestoreObjectsFilter everything (*adc, nullptr);
    const auto& restore = filter != nullptr ? *filter : everything;

    ClipInput archive (input, failedFn);
    BoundedStreamReader r (archive);

    const auto progress = [archiving] (float value)
    {
        if (archiving != nullptr)
            archiving->notifyDocumentUnarchivingProgress (value);
    };

    // Gives the current ID of the modification the host restores an archived one into, or an empty
    // string when there is none.
    const auto targetOf = [&restore] (const juce::String& archived)
    {
        auto* target = restore.getAudioModificationToRestoreForPersistentID (archived.toRawUTF8());
        return target != nullptr ? corvel::text::stringFromUntrustedUtf8 (target->getPersistentID()) : juce::String();
    };

    const int version = r.readInt();

    if (! r.ok || version < 1)
        return false;

    // Versions 3 and 4 hold a tree in any case. From version 5 it is read only when document data
    // is wanted, and a flag precedes it. For versions 1 and 2 the modification count is read next.
    if (version == 3 || version == 4 || (version >= 5 && restore.shouldRestoreDocumentData()))
    {
        if (version >= 5 && r.readInt() == 0)
            return false;

        const auto text = r.readString();

        if (! r.ok)
        {
            juce::Logger::writeToLog ("ARA archive ended inside its track tree; nothing was restored");
            return false;
        }

        const auto utf8 = text.toStdString();
        const auto xml = corvel::xml::parseUntrustedXml (utf8.data(), utf8.size());
        auto tree = xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();

        // An unreadable tree does not end the restore, because its text has been read in full and
        // the stream stands at the modification count.
        if (! tree.isValid())
            juce::Logger::writeToLog ("ARA archive: its track tree could not be read and is ignored");

        // The IDs are translated before the tree is applied, so its entries use the same
        // modification IDs as the clips imported below.
        migrateRegionEntries (tree, targetOf, false);
        dc.applyRestoredTrackTree (tree);
    }

    const auto modificationCount = r.readInt64();
    int clipsKept = 0, clipsDropped = 0;
    juce::int64 modificationsRead = 0;

    // Captures by reference, so it logs the counts at the moment of the call. The modification
    // being read counts as dropped: with 5 in all and 2 finished, it reports the rest of 3, even
    // if some of the third one's clips were kept.
    const auto endEarly = [&]
    {
        progress (1.0f);
        juce::Logger::writeToLog ("ARA archive ended early: kept " + juce::String (clipsKept) + " clip(s), dropped the rest of "
                                  + juce::String (modificationCount - modificationsRead) + " of "
                                  + juce::String (modificationCount) + " audio modification(s)");
        return false;
    };

    if (! r.ok || ! r.canHold (modificationCount, minModificationBytes (version)))
    {
        juce::Logger::writeToLog ("ARA archive holds no readable modification count; only its track tree was restored");
        return false;
    }

    for (juce::int64 k = 0; k < modificationCount; ++k)
    {
        const auto archived = r.readString();
        const auto target = targetOf (archived);

        if (r.ok && target.isNotEmpty())
            dc.getArchiveRestore().mapRestoredModification (archived, target);

        // The audio source's ID is not used, but it must be read to reach the clip count.
        if (version >= 4)
            r.readString();

        const auto clipCount = r.readInt();

        if (! r.ok || ! r.canHold (clipCount, minClipBytes (version)))
            return endEarly();

        for (int c = 0; c < clipCount; ++c)
        {
            r.readString();
            auto clipIdentity = r.readString();
            const auto trackName = r.readString();
            // Before version 8 no track key was stored, so one is made from the track name.
            auto trackKey = version >= 8 ? r.readString() : withoutBars (trackName);

            if (version < 8 && trackKey.isEmpty())
                trackKey = noNameTrack;

            if (! r.ok)
                return endEarly();

            // Each clip gets its own wrapper, so the short read flag tested below belongs to this
            // clip. Its reads pass through archive, which therefore latches a short read too.
            ClipInput clip (archive, failedFn);
            auto results = readLayerResults (clip, version);

            // Results can come back non-null although the data was cut, so both inputs are checked
            // before anything is imported.
            if (results == nullptr || clip.sawShortRead() || archive.hasEnded())
                return endEarly();

            // By now the clip has been read completely, so dropping it leaves the stream at the
            // next one. A failed move leaves clipIdentity as archived, which is the text the log
            // shows.
            if (target.isNotEmpty() && moveIdentity (clipIdentity, archived, target))
            {
                dc.importClipNotes (clipIdentity.toStdString(), trackName.toStdString(), std::move (results), true, trackKey);
                ++clipsKept;
            }
            else
            {
                ++clipsDropped;
                juce::Logger::writeToLog ("ARA archive: dropped the notes of clip '" + clipIdentity + "' of modification '"
                                          + archived + "', which the host does not restore");
            }
        }

        ++modificationsRead;
        progress ((float) k / (float) modificationCount);
    }

    progress (1.0f);

    if (clipsDropped > 0)
        juce::Logger::writeToLog ("ARA archive: " + juce::String (clipsDropped) + " clip(s) had no audio modification to restore into");

    // All items were read, but a failure reported by the source since the last check still makes
    // the restore fail.
    return ! archive.hasEnded();
}
} // namespace CorvelAraPersistIO
