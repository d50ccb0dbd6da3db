/*
 * Joins note records and a track tree read from an archive to the playback regions and region
 * sequences of the live document. Each applyPending builds one Restore, whose run takes the
 * pending data out of the state and works in a fixed order: tracks, then single records, then
 * groups of records sharing a base identity, then layer keys, model groups and notes. Track
 * matching comes first because it fills the lookup tables that direct record matching reads. A
 * shared set of claimed regions keeps two records from taking the same region. Clip texts and
 * restored track identities stay in the state after a run.
 */
#include "Ara/ArchiveRestore.h"

#include "Ara/CorvelAraPersistIO.h"
#include "Ara/CorvelDocumentController.h"
#include "Ara/TrackNames.h"
#include "Core/Identifiers.h"
#include "Platform/Text/UntrustedText.h"

#include <algorithm>
#include <map>
#include <set>

namespace corvel::ara
{
namespace
{
    namespace persist = CorvelAraPersistIO;
    using Region = araglue::ARAPlaybackRegion;
    using Sequence = araglue::ARARegionSequence;
    using Results = AAudioToPitch::OutputResults;

    // A stored clip during one run. The match stays null until a region is claimed, and records
    // still unmatched at the end are skipped when notes are stored. Several records can share one
    // results object once extra regions have been appended.
    struct Record
    {
        std::string clip;
        juce::String trackName;
        std::shared_ptr<Results> results;
        juce::String trackKey;
        Region* match = nullptr;
    };

    // The position is used as an index into the group's regions, and only while the count still
    // equals the number of those regions.
    struct Suffix
    {
        bool positional = false;
        bool unnamed = false;
        int index = 0, count = 0;
    };

    Suffix suffixOf (const std::string& clip)
    {
        Suffix s;
        s.positional = parseClipSuffix (clip, s.index, s.count, &s.unnamed);
        return s;
    }

    // Clip identities pass through this one conversion for cached lookups, layer keys and stored
    // texts alike, so equal identities give equal keys.
    juce::String text (const std::string& s) { return corvel::text::stringFromUntrustedUtf8 (s); }

    /** The group's name without bars ("no name" when nothing is left), lower case for case-blind lookups. */
    juce::String groupNameKey (const juce::ValueTree& child)
    {
        auto name = withoutBars (child.getProperty (IDs::GroupName).toString());
        return (name.isEmpty() ? juce::String (noNameTrack) : name).toLowerCase();
    }

    // Entries come back in tree order. An empty result matters to matchTracks: only a track
    // without stored regions may be matched by its order index.
    std::vector<juce::ValueTree> regionEntries (const juce::ValueTree& track)
    {
        std::vector<juce::ValueTree> entries;

        for (auto regions : track)
            if (regions.hasType (persist::araTrackRegions))
                for (auto entry : regions)
                    if (entry.hasType (persist::region))
                        entries.push_back (entry);

        return entries;
    }

    class Restore
    {
    public:
        // Keeps the document's order of sequences, which decides in rebuildGroups which of two
        // equally named sequences supplies the group.
        Restore (CorvelDocumentController& c, ArchiveRestore::State& s) : dc (c), state (s)
        {
            for (auto* sequence : dc.getDocumentController()->getDocument()->getRegionSequences())
                sequences.push_back (sequence);
        }

        void run()
        {
            // Emptying the state up front means that each way out of run, the early return
            // included, leaves nothing pending that a later edit cycle would apply again.
            auto pending = std::exchange (state.pendingClipNotes, {});
            auto modificationIds = std::exchange (state.restoredModificationIds, {});
            auto tree = std::exchange (state.restoredTrackTree, juce::ValueTree());

            if (pending.empty() && ! tree.isValid())
                return;

            if (tree.isValid())
            {
                // Cleared only when a new tree arrives; a restore of notes alone keeps the
                // identities adopted earlier.
                state.restoredTrackIdentities.clear();
                // Has to come before matchTracks, which reads the entries' ids. An archived
                // modification without a live counterpart is answered with an empty string.
                persist::migrateRegionEntries (tree, [&modificationIds] (const juce::String& archived)
                                               {
                                                   const auto found = modificationIds.find (archived);
                                                   return found != modificationIds.end() ? found->second : juce::String();
                                               },
                                               true);
                matchTracks (tree);
            }
            else
            {
                // Without a tree, the live sequences' own identities serve as track keys, and the
                // texts remembered from earlier restores serve as cached pairs.
                for (auto* sequence : sequences)
                    trackKeys.emplace (persist::trackKeyPrefix + sequenceIdentity (sequence), sequence);

                for (const auto& [region, texts] : state.regionTexts)
                    addCachedPair ({ texts.first, texts.second }, region);
            }

            // Direct matches come before the group stages because each region they claim shortens
            // the candidate lists there.
            collectRecords (pending);
            matchDirectly();

            for (auto& [base, group] : groups)
                matchGroup (group);

            // Each extra region becomes a record of its own with the same results: if record 0
            // matched region A and also took B, a copy with match B is appended. The copy is made
            // first because push_back may move the vector's storage.
            for (const auto& [index, region] : extras)
            {
                auto copy = records[index];
                copy.match = region;
                records.push_back (copy);
            }

            const auto unmatched = std::count_if (records.begin(), records.end(), [] (const Record& r) { return r.match == nullptr; });

            if (unmatched > 0)
                juce::Logger::writeToLog ("ARA archive: " + juce::String ((int) unmatched) + " of " + juce::String ((int) records.size())
                                          + " stored clip(s) matched no playback region; their notes were dropped");

            // Needed before storeNotes, which writes under track name and registered clip
            // identity: two regions sharing that key would overwrite each other's notes.
            resolveLayerKeyCollisions();

            if (tree.isValid())
                rebuildGroups (tree);

            // The model's groups may just have been replaced, so the sequences are announced again
            // before any notes go in.
            for (auto* sequence : sequences)
                dc.didAddRegionSequenceToDocument (dc.getDocumentController()->getDocument(), sequence);

            storeNotes();
            dc.pitchModel.NotifyGroupsChanged();
        }

    private:
        using Pair = std::pair<juce::String, juce::String>;

        // Records are held as indices because the records vector grows later. The order of the
        // regions matters: a positional suffix with index 1 refers to regions[1].
        struct Group
        {
            std::vector<size_t> records;
            std::vector<Region*> regions;
        };

        //==============================================================================
        void addCachedPair (const Pair& pair, Region* region)
        {
            // A pair that leads to two different regions is ambiguous and turns null. The entry
            // stays in the map so that it can't revive: adding A, then B, then A again leaves
            // null.
            auto [at, inserted] = cachedPairs.emplace (pair, region);

            if (! inserted && at->second != region)
                at->second = nullptr;
        }

        // Inserting into the set is both the test and the reservation, so a region goes to one
        // record at most. Callers pass only records without a match, since an existing one would
        // be overwritten.
        bool claim (size_t record, Region* region)
        {
            if (region == nullptr || ! claimed.insert (region).second)
                return false;

            records[record].match = region;
            return true;
        }

        /** Claims the region for the record, or as an extra region of an already matched record. */
        void claimOrAddExtra (size_t record, Region* region)
        {
            // When the claim fails because the region is taken, the match stays null and the next
            // region offered can still become the main one.
            if (records[record].match == nullptr)
                claim (record, region);
            else if (claimed.insert (region).second)
                extras.emplace_back (record, region);
        }

        //==============================================================================
        void matchTracks (const juce::ValueTree& tree)
        {
            // Looks for each track's sequence by restored identity, then by where its stored
            // regions are found now, then, for a track without stored regions, by order index.
            // Entries without the track name property are passed over here but can still supply a
            // group in rebuildGroups.
            for (auto track : tree)
            {
                if (! track.hasProperty (persist::araTrackName))
                    continue;

                const auto name = track.getProperty (persist::araTrackName).toString();
                // Both counts include the track itself, hence the threshold of two. With tracks
                // "Vox" and "vox", each counts 2 ignoring case but 1 exactly, so the name is
                // shared by case only.
                int sameIgnoringCase = 0, sameExactly = 0;

                for (auto other : tree)
                {
                    if (! other.hasProperty (persist::araTrackName))
                        continue;

                    const auto otherName = other.getProperty (persist::araTrackName).toString();
                    sameIgnoringCase += otherName.equalsIgnoreCase (name) ? 1 : 0;
                    sameExactly += otherName == name ? 1 : 0;
                }

                const bool sharedIgnoringCase = sameIgnoringCase >= 2, sharedExactly = sameExactly >= 2;

                const auto resolve = [&] (const juce::ValueTree& entry) -> Region*
                {
                    const auto id = entry.getProperty (persist::id).toString().toStdString();

                    if (! sharedIgnoringCase || sharedExactly)
                        return dc.findRegionByClipIdentity (id, name, sharedIgnoringCase);

                    // For names that differ only in case, the first lookup counts only if the
                    // region's track has exactly this name; otherwise the lookup is repeated with
                    // the flag set.
                    auto* found = dc.findRegionByClipIdentity (id, name, false);

                    if (found == nullptr || getTrackBaseName (found->getRegionSequence()) != name)
                        found = dc.findRegionByClipIdentity (id, name, true);

                    return found;
                };

                const auto entries = regionEntries (track);
                const auto identity = track.getProperty (persist::araTrackIdentity).toString();
                auto* sequence = dc.findRegionSequenceByIdentity (identity);

                if (sequence != nullptr && ! entries.empty())
                {
                    // An identity match is kept only if the sequence still holds a region with the
                    // base of one of the stored entries. Otherwise it is dropped and the regions
                    // themselves decide below.
                    const bool holdsOne = std::any_of (entries.begin(), entries.end(), [&] (const juce::ValueTree& entry)
                    {
                        const auto withBase = dc.getClipIdentities().getRegionsWithBase (entry.getProperty (persist::id).toString().toStdString());
                        return std::any_of (withBase.begin(), withBase.end(), [sequence] (const Region* r) { return r->getRegionSequence() == sequence; });
                    });

                    if (! holdsOne)
                        sequence = nullptr;
                }

                bool conflicting = false;
                // Proposals must agree. If the entries lead to sequences A, A and B, the third one
                // sets the conflict and the track is left unmatched rather than given to the first
                // sequence found.
                const auto propose = [&] (Sequence* proposed)
                {
                    if (sequence != nullptr && sequence != proposed)
                        conflicting = true;
                    else
                        sequence = proposed;
                };

                if (sequence == nullptr)
                    for (const auto& entry : entries)
                        if (auto* found = resolve (entry); found != nullptr && found->getRegionSequence() != nullptr)
                            propose (found->getRegionSequence());

                // The order index is a last resort. The base name must agree too, unless the name
                // is shared between restored tracks, in which case order alone decides.
                if (sequence == nullptr && ! conflicting && entries.empty())
                {
                    const int order = track.getProperty (persist::araTrackOrder);

                    for (auto* candidate : sequences)
                        if (candidate->getOrderIndex() == order
                            && (sharedIgnoringCase || getTrackBaseName (candidate).equalsIgnoreCase (name)))
                            propose (candidate);
                }

                // The first track to claim a sequence keeps it; a later one that leads to the same
                // sequence is skipped.
                if (conflicting || sequence == nullptr || claimedTracks.count (sequence) > 0)
                    continue;

                claimedTracks[sequence] = track;
                // Records may refer to their track by group name or by prefixed identity, so both
                // forms are entered. On a duplicate key the first entry stays.
                trackKeys.emplace (track.getProperty (IDs::GroupName).toString(), sequence);

                if (identity.isNotEmpty())
                {
                    // The sequence takes over the archived identity only if no other live sequence
                    // already carries it, so that one identity doesn't name two sequences. The key
                    // and the restored identity below are recorded either way.
                    const bool heldElsewhere = std::any_of (sequences.begin(), sequences.end(), [&] (Sequence* s)
                                                            { return s != sequence && sequenceIdentity (s) == identity; });

                    if (auto* own = dynamic_cast<CorvelAraRegionSequence*> (sequence); own != nullptr && ! heldElsewhere)
                        own->identity = identity;

                    trackKeys.emplace (persist::trackKeyPrefix + identity, sequence);
                    state.restoredTrackIdentities[identity] = sequence;
                }

                for (const auto& entry : entries)
                {
                    const auto cachedId = entry.getProperty (persist::cachedId).toString();
                    const auto cachedTrack = entry.getProperty (persist::cachedTrack).toString();

                    if (cachedId.isEmpty() || cachedTrack.isEmpty())
                        continue;

                    // Cached texts count only if the region now lies on the sequence this track
                    // claimed. They go both into this run's lookup and into the state, where
                    // findClipTexts finds them later.
                    if (auto* found = resolve (entry); found != nullptr && found->getRegionSequence() == sequence)
                    {
                        addCachedPair ({ cachedId, cachedTrack }, found);
                        state.regionTexts[found] = { cachedId, cachedTrack };
                    }
                }
            }
        }

        //==============================================================================
        void collectRecords (std::vector<ArchiveRestore::PendingClipNotes>& pending)
        {
            std::map<std::pair<std::string, juce::String>, size_t> byPair;

            // Records with the same clip identity and track key are merged: the first keeps its
            // place and track name, the last supplies the results. (c, t, r1) followed by (c, t,
            // r2) gives one record holding r2.
            for (auto& p : pending)
            {
                const auto [at, inserted] = byPair.emplace (std::make_pair (p.clipIdentity, p.trackKey), records.size());

                if (inserted)
                    records.push_back ({ p.clipIdentity, p.trackName, p.results, p.trackKey });
                else
                    records[at->second].results = p.results;
            }

            for (size_t i = 0; i < records.size(); ++i)
            {
                const auto base = stripClipSuffix (records[i].clip);
                // The regions of a base are fetched once, when its first record appears, and the
                // same list then serves all stages of matchGroup.
                auto [at, inserted] = groups.try_emplace (base);

                if (inserted)
                    at->second.regions = dc.getRegionsWithBaseIdentity (base);

                at->second.records.push_back (i);
            }
        }

        void matchDirectly()
        {
            for (size_t i = 0; i < records.size(); ++i)
            {
                // Tries the surest links first: the exact cached pair, then the record's track key
                // together with its clip identity. What neither settles is left to the group
                // stages.
                const auto& record = records[i];
                const auto cached = cachedPairs.find ({ text (record.clip), record.trackKey });

                // A null region marks an ambiguous pair, which falls through to the track key.
                if (cached != cachedPairs.end() && cached->second != nullptr)
                {
                    claim (i, cached->second);
                    continue;
                }

                const auto track = trackKeys.find (record.trackKey);

                if (track == trackKeys.end())
                    continue;

                std::vector<Region*> onTrack;

                for (const auto* region : dc.getClipIdentities().getRegionsWithBase (record.clip))
                    if (region->getRegionSequence() == track->second)
                        onTrack.push_back (const_cast<Region*> (region));

                // With several regions on the track the key can't tell which one is meant, so the
                // record stays open.
                if (onTrack.size() == 1)
                    claim (i, onTrack.front());
            }
        }

        //==============================================================================
        std::vector<Region*> candidatesOf (const Group& group, const Record& record, bool ignoringCase) const
        {
            // The result shrinks as regions are claimed, so callers ask again for each record
            // instead of keeping a list.
            std::vector<Region*> found;

            for (auto* region : group.regions)
            {
                auto* sequence = region->getRegionSequence();

                if (claimed.count (region) > 0 || isRegionSequenceUnnamed (sequence))
                    continue;

                const auto base = getTrackBaseName (sequence);

                if (ignoringCase ? base.equalsIgnoreCase (record.trackName) : base == record.trackName)
                    found.push_back (region);
            }

            return found;
        }

        // Claims by track name, exact spelling before any case. Rounds repeat because a claim can
        // leave another record with a single candidate. Say regions R1 and R2 are both on "Vox",
        // with a plain record and one at index 0 of 2: round one gives R1 to the positional
        // record, round two gives R2 to the plain one. The loop ends because each further round
        // needs a new claim.
        void matchingPasses (const Group& group)
        {
            for (const bool ignoringCase : { false, true })
            {
                for (bool progress = true; progress;)
                {
                    progress = false;

                    for (const bool positional : { false, true })
                    {
                        for (auto i : group.records)
                        {
                            const auto suffix = suffixOf (records[i].clip);

                            if (records[i].match != nullptr || suffix.positional != positional || suffix.unnamed)
                                continue;

                            const auto candidates = candidatesOf (group, records[i], ignoringCase);

                            // A single candidate is enough whatever the position. Among several,
                            // the position decides only if the group still has the stored number
                            // of regions and the region at that index is itself a candidate.
                            if (candidates.size() == 1)
                                progress |= claim (i, candidates.front());
                            else if (candidates.size() >= 2 && positional && (int) group.regions.size() == suffix.count
                                     && std::find (candidates.begin(), candidates.end(), group.regions[(size_t) suffix.index]) != candidates.end())
                                progress |= claim (i, group.regions[(size_t) suffix.index]);
                        }
                    }
                }
            }
        }

        // Runs its stages from the strongest evidence to the weakest. Each stage looks only at
        // what earlier ones left open, so moving a weaker one forward could take a region that a
        // later one would have matched by name.
        void matchGroup (const Group& group)
        {
            const auto size = (int) group.regions.size();
            // One positional record in the group is enough to leave clips of unnamed tracks to the
            // position stages instead of handing them every unnamed region.
            const bool anyPositional = std::any_of (group.records.begin(), group.records.end(),
                                                    [this] (size_t i) { return suffixOf (records[i].clip).positional; });

            // Clips of unnamed tracks
            if (! anyPositional)
                for (auto i : group.records)
                    if (records[i].trackName == noNameTrack)
                        for (auto* region : group.regions)
                            if (isRegionSequenceUnnamed (region->getRegionSequence())
                                || getUniqueTrackName (region->getRegionSequence()) == noNameTrack)
                                claimOrAddExtra (i, region);

            // Positions confirmed by names
            for (auto i : group.records)
            {
                const auto suffix = suffixOf (records[i].clip);

                if (records[i].match != nullptr || ! suffix.positional || suffix.unnamed || suffix.count != size)
                    continue;

                // Position is used this early only where another record has the same track name,
                // so that the name alone can't decide. Two "Vox" records at 0 and 1 of 2 each take
                // the region at their index if its track is still called "Vox".
                const bool nameShared = std::any_of (group.records.begin(), group.records.end(), [&] (size_t j)
                                                     { return j != i && records[j].trackName == records[i].trackName; });
                auto* region = group.regions[(size_t) suffix.index];

                if (nameShared && getTrackBaseName (region->getRegionSequence()).equalsIgnoreCase (records[i].trackName))
                    claim (i, region);
            }

            matchingPasses (group);

            // Positions alone
            for (auto i : group.records)
            {
                // No name is compared here, so records of unnamed tracks and of renamed tracks can
                // match too, provided the number of regions is unchanged.
                const auto suffix = suffixOf (records[i].clip);

                if (records[i].match == nullptr && suffix.positional && suffix.count == size)
                    claim (i, group.regions[(size_t) suffix.index]);
            }

            // The claims by position may have left other records with one candidate by name, so
            // the passes run once more.
            matchingPasses (group);

            // The last record of the group
            std::vector<size_t> open;
            std::copy_if (group.records.begin(), group.records.end(), std::back_inserter (open),
                          [this] (size_t i) { return records[i].match == nullptr; });

            // With two or more records open, nothing says which of them a leftover region belongs
            // to.
            if (open.size() != 1)
                return;

            const auto i = open.front();
            std::vector<Region*> unclaimed;
            std::copy_if (group.regions.begin(), group.regions.end(), std::back_inserter (unclaimed),
                          [this] (Region* r) { return claimed.count (r) == 0; });

            // A plain record may cover several regions on its track: the first becomes its match
            // and the others become extras that receive copies of the notes.
            if (! suffixOf (records[i].clip).positional)
                for (auto* region : candidatesOf (group, records[i], false))
                    claimOrAddExtra (i, region);

            // One record and one region remain, so they are paired even if the names differ, as
            // after a track was renamed.
            if (records[i].match == nullptr && unclaimed.size() == 1)
                claim (i, unclaimed.front());
        }

        //==============================================================================
        void resolveLayerKeyCollisions()
        {
            // The first record keeps a layer key. If regions A and B both come to the same track
            // and clip, B gets a new identity, the model's layer is rekeyed to it, and the new key
            // is entered so that later records are checked against it.
            std::map<juce::String, Region*> keys;

            for (auto& record : records)
            {
                auto* sequence = record.match != nullptr ? record.match->getRegionSequence() : nullptr;

                if (sequence == nullptr)
                    continue;

                const auto track = getUniqueTrackName (sequence);
                const auto clip = text (dc.getClipIdentities().getRegisteredClipIdentity (record.match));
                const auto [at, inserted] = keys.emplace (track + "|" + clip, record.match);

                if (inserted || at->second == record.match)
                    continue;

                const auto fresh = text (dc.makeUniqueClipIdentity (record.match));
                dc.pitchModel.RekeyLayer (track, clip, fresh);
                keys.emplace (track + "|" + fresh, record.match);
            }
        }

        void rebuildGroups (const juce::ValueTree& tree)
        {
            std::map<juce::String, juce::ValueTree> restoredByName, restoredByKey, currentByName;

            for (auto child : tree)
            {
                restoredByName.emplace (groupNameKey (child), child);
                restoredByKey.emplace (groupNameKey (child), child);
            }

            // A second loop, so that group names are entered before identities: emplace keeps the
            // first entry, and a group name wins over an identity key with the same text.
            for (auto child : tree)
                if (child.hasProperty (persist::araTrackIdentity))
                    restoredByKey.emplace ((persist::trackKeyPrefix + child.getProperty (persist::araTrackIdentity).toString()).toLowerCase(), child);

            for (auto child : dc.pitchModel.state)
                currentByName.emplace (groupNameKey (child), child);

            // Tracks claimed in matchTracks come first. Matched records then supply a track for
            // sequences without one, and emplace never replaces a claim.
            auto trackOf = claimedTracks;

            for (const auto& record : records)
                if (record.match != nullptr && record.match->getRegionSequence() != nullptr)
                    if (auto found = restoredByKey.find (record.trackKey.toLowerCase()); found != restoredByKey.end())
                        trackOf.emplace (record.match->getRegionSequence(), found->second);

            // Copying and then emptying the root keeps its type and properties while the children
            // are built anew.
            auto root = tree.createCopy();
            root.removeAllChildren (nullptr);
            std::set<juce::String> added;

            for (auto* sequence : sequences)
            {
                const auto name = getUniqueTrackName (sequence);
                const auto base = getTrackBaseName (sequence);

                // One group per track name, ignoring case; the first sequence in document order
                // supplies it.
                if (! added.insert (name.toLowerCase()).second)
                    continue;

                juce::ValueTree source;

                // A matched track is preferred, then a restored group of the same base name that
                // has no archived track name, then the model's current group. A restored group
                // that does have a track name is refused here because matchTracks didn't tie it to
                // this sequence.
                if (auto t = trackOf.find (sequence); t != trackOf.end())
                    source = t->second;
                else if (auto r = restoredByName.find (base.toLowerCase()); r != restoredByName.end() && ! r->second.hasProperty (persist::araTrackName))
                    source = r->second;
                else if (auto c = currentByName.find (name.toLowerCase()); c != currentByName.end())
                    source = c->second;

                if (! source.isValid())
                {
                    // Gives the name back so that a later sequence with the same name can still
                    // supply the group.
                    added.erase (name.toLowerCase());
                    continue;
                }

                // The source still belongs to another tree and may serve several sequences, so the
                // renaming below works on a copy of its own.
                auto copy = source.createCopy();
                copy.setProperty (IDs::GroupName, name, nullptr);
                copy.setProperty (IDs::StemDisplayName, base, nullptr);
                copy.removeChild (copy.getChildWithName (persist::araTrackRegions), nullptr);
                root.appendChild (copy, nullptr);
            }

            dc.pitchModel.RestoreGroups (root);
        }

        void storeNotes()
        {
            // Remembers where each results object was first stored. Extras share one object, and
            // writing a second region's times into it would change the first region's as well.
            std::map<const Results*, std::pair<juce::String, juce::String>> storedAt;

            for (const auto& record : records)
            {
                auto* region = record.match;
                auto* sequence = region != nullptr ? region->getRegionSequence() : nullptr;

                if (sequence == nullptr || record.results == nullptr)
                    continue;

                const auto track = getUniqueTrackName (sequence);
                const auto clip = text (dc.getClipIdentities().getRegisteredClipIdentity (region));
                auto results = record.results;

                if (auto earlier = storedAt.find (record.results.get()); earlier != storedAt.end())
                {
                    // Relies on the first region's results having been stored earlier in this
                    // loop. The second region then gets its own layer, whose results are fetched
                    // back for the times below.
                    dc.pitchModel.CopyLayerResults (earlier->second.first, track, earlier->second.second, false, clip);
                    results = dc.pitchModel.GetLayerResults (track + "|" + clip);
                }
                else
                {
                    storedAt[record.results.get()] = { track, clip };
                }

                if (results == nullptr)
                    continue;

                // The times come from the live region, not the archive, so notes follow a clip
                // that was moved: a start of 10 and a duration of 4 give an end of 14.
                results->regionStart = region->getStartInPlaybackTime();
                results->regionEnd = region->getStartInPlaybackTime() + region->getDurationInPlaybackTime();
                results->sourceStart = region->getStartInAudioModificationTime();
                results->sourceEnd = region->getStartInAudioModificationTime() + region->getDurationInAudioModificationTime();
                dc.pitchModel.StoreResults ({ clip.toStdString(), track.toStdString(), 1, 0 }, results, 1);

                // Keeps the archived texts rather than the live names, so that a later restore
                // without a tree can find this region through its cached pair.
                if (record.clip.empty())
                    state.regionTexts.erase (region);
                else
                    state.regionTexts[region] = { text (record.clip), record.trackKey };
            }
        }

        CorvelDocumentController& dc;
        ArchiveRestore::State& state;
        std::vector<Sequence*> sequences;
        // Leads from a group name or a prefixed identity to the live sequence.
        std::map<juce::String, Sequence*> trackKeys;
        // A null region means that the pair is ambiguous.
        std::map<Pair, Region*> cachedPairs;
        std::map<Sequence*, juce::ValueTree> claimedTracks;
        std::vector<Record> records;
        std::map<std::string, Group> groups;
        // Holds main matches and extras alike, so neither kind can be taken twice.
        std::set<Region*> claimed;
        // Pairs the index of an already matched record with a further region; turned into records
        // only after all groups are done.
        std::vector<std::pair<size_t, Region*>> extras;
    };
} // namespace

//==============================================================================
void ArchiveRestore::setRestoredTrackTree (const juce::ValueTree& tree)
{
    // A ValueTree is a handle to shared data, and run later hands the pending tree to the entry
    // migration, so it must not share nodes with the caller's tree.
    if (tree.isValid())
        state.restoredTrackTree = tree.createCopy();
}

void ArchiveRestore::mapRestoredModification (const juce::String& archivedId, const juce::String& liveId)
{
    state.restoredModificationIds[archivedId] = liveId;
}

void ArchiveRestore::discardPending()
{
    // Clip texts and adopted identities stay, since they describe live regions and sequences
    // rather than unread data.
    state.pendingClipNotes.clear();
    state.restoredTrackTree = {};
    state.restoredModificationIds.clear();
}

void ArchiveRestore::applyPending (CorvelDocumentController& controller)
{
    Restore (controller, state).run();
}

const ArchiveRestore::ClipTexts* ArchiveRestore::findClipTexts (const Region* region) const
{
    // The cast only satisfies the map's key type; the region isn't changed. The returned pointer
    // leads into the map and is valid until that region's entry is erased.
    const auto found = state.regionTexts.find (const_cast<Region*> (region));
    return found != state.regionTexts.end() ? &found->second : nullptr;
}

void ArchiveRestore::setClipTexts (Region* region, const ClipTexts& texts)
{
    if (texts.first.isEmpty())
        state.regionTexts.erase (region);
    else
        state.regionTexts[region] = texts;
}

void ArchiveRestore::forgetRegion (const Region* region)
{
    // Entries are keyed by address, so one that outlived its region could be taken for a new
    // region at the same address.
    state.regionTexts.erase (const_cast<Region*> (region));
}

ArchiveRestore::Sequence* ArchiveRestore::findSequenceWithRestoredIdentity (const juce::String& identity) const
{
    const auto found = state.restoredTrackIdentities.find (identity);
    return found != state.restoredTrackIdentities.end() ? found->second : nullptr;
}

void ArchiveRestore::forgetSequence (const Sequence* sequence)
{
    // The map is keyed by identity, so the sequence is searched for by value. The loop continues
    // from erase's return value because the erased iterator is no longer valid.
    for (auto it = state.restoredTrackIdentities.begin(); it != state.restoredTrackIdentities.end();)
        it = it->second == sequence ? state.restoredTrackIdentities.erase (it) : std::next (it);
}
} // namespace corvel::ara
