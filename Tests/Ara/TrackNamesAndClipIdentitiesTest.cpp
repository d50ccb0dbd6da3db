/*
 * Checks how track names and clip identities are derived from what the host supplies, and that
 * notes stay with their clip while the host edits. The main test builds a small ARA document
 * through the test host, stores marked notes, runs a list of edits and compares names, group keys
 * and identities with the text in its table. Suffix parsing and lookups have tests of their own.
 * The last two tests feed in malformed UTF-8, one of them through analysis, rename, store and
 * restore. Host objects are created and changed inside host.edit, and results are read after it
 * returns.
 */
#include "Ara/AraArchiveTestDocument.h"
#include "Ara/CorvelAraTestFixture.h"
#include "Ara/TrackNames.h"
#include "Platform/Text/UntrustedText.h"
#include "Support/MalformedText.h"

#include <gmock/gmock.h>

using namespace aratest;
using namespace corvel::ara;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace
{
/** Counts group renames the pitch model broadcasts. */
struct GroupRenameCounter : PitchModel::Listener
{
    int renames = 0;
    void groupRenamed (const juce::String&, const juce::String&) override { ++renames; }
};

struct ClipSpec
{
    int track;
    int modification; ///< clips that share it share their audio modification "mod-<n>"
    double start;
};

// One change, applied in table order within a single host.edit. What index refers to depends on
// kind: a track for renameTrack and setIdentity, a clip for moveClip and makeUnique. addTrack
// ignores it and appends.
struct Edit
{
    enum Kind
    {
        renameTrack,   ///< track `index` gets host name `text` (nullopt: no name)
        addTrack,      ///< a new track with host name `text`
        setIdentity,   ///< track `index` gets the permanent identity `text`
        moveClip,      ///< clip `index` starts at `start`
        makeUnique     ///< clip `index` gets a made-unique identity
    };

    Kind kind;
    int index = 0;
    // setIdentity dereferences this without a check, so such an edit must carry a text. For
    // renameTrack and addTrack nullopt has a meaning of its own, a track without a name.
    std::optional<std::string> text = std::nullopt;
    double start = 0.0;
};

struct IdentityCase
{
    const char* what;
    std::vector<std::optional<std::string>> trackNames;
    std::vector<ClipSpec> clips;
    std::vector<Edit> edits;
    /** Expected after the edits; "{n}" stands for the permanent identity of track n. */
    std::vector<std::string> uniqueNames;
    std::vector<std::string> groupKeys;
    // What the clip registry holds. It includes a made-unique suffix such as ~corvel-clip:r:1, but
    // stays bare when two clips share it.
    std::vector<std::string> registeredIdentities;
    // What getPositionalClipIdentity() returns: the same base, with index and count added when
    // several clips share it, the track has no name or the clip was made unique. Neither identity
    // list goes through expand(), so placeholders do not work here.
    std::vector<std::string> clipIdentities;
    int groupRenames = 0;
    /** Notes stored under each clip's layer before the edits are found under its layer key afterwards. */
    bool resultsFollow = true;
};

// Permanent identities are read from the tracks at run time, so the table holds placeholders: in
// "Bass [ARA {1}]" the {1} becomes the identity of track 1. Each placeholder is replaced once per
// text, at its first occurrence. One whose number has no track stays as it is, so tracks added by
// the edits must already be in the list.
std::string expand (std::string text, const std::vector<ARARegionSequence*>& tracks)
{
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto placeholder = "{" + std::to_string (i) + "}";
        const auto at = text.find (placeholder);

        if (at != std::string::npos)
            text.replace (at, placeholder.size(),
                          static_cast<CorvelAraRegionSequence*> (tracks[i])->identity.toStdString());
    }

    return text;
}

std::vector<std::string> expandAll (const std::vector<std::string>& texts, const std::vector<ARARegionSequence*>& tracks)
{
    std::vector<std::string> out;

    for (const auto& t : texts)
        out.push_back (expand (t, tracks));

    return out;
}

TEST (TrackNamesAndClipIdentities, FollowTheHostThroughNamesDuplicatesRenamesAndMoves)
{
    using E = Edit;
    const std::string none;

    // A clip identity is the modification's persistent ID, a tilde and the start with two
    // decimals: mod-0 at 1.0 gives mod-0~1.00. The suffix ~corvel-clip:0:2 means index 0 of 2
    // clips on that base, a u marks an unnamed track, and r:1 a clip made unique. A duplicate
    // track name first gets the track identity in brackets; a number follows only if that is taken
    // as well, as in Bass [ARA f00d]2. Names are compared ignoring case, and ||| counts as no name
    // because bars are dropped.
    const IdentityCase cases[] = {
        { "distinct names are kept", { "Bass", "Drums" }, { { 0, 0, 1.0 }, { 1, 1, 2.5 } }, {},
          { "Bass", "Drums" }, { "Bass", "Drums" }, { "mod-0~1.00", "mod-1~2.50" }, { "mod-0~1.00", "mod-1~2.50" } },
        { "a duplicate name gets the track identity", { "Bass", "Bass" }, {}, {},
          { "Bass", "Bass [ARA {1}]" }, { "Bass", "Bass [ARA {1}]" }, {}, {} },
        { "names that differ only in case are duplicates", { "Bass", "bass" }, {}, {},
          { "Bass", "bass [ARA {1}]" }, { "Bass", "bass [ARA {1}]" }, {}, {} },
        { "bars are dropped from host names", { "Vo|cals|" }, {}, {}, { "Vocals" }, { "Vocals" }, {}, {} },
        { "unnamed tracks get numbered fallback names", { std::nullopt, "|||", "" }, {}, {},
          { "no name", "no name 2", "no name 3" }, { "no name", "no name 2", "no name 3" }, {}, {} },
        { "a fallback name stays after the track is named", { std::nullopt }, {},
          { { E::renameTrack, 0, "Keys" }, { E::addTrack, 0, std::nullopt } },
          { "Keys", "no name 2" }, { "Keys", "no name 2" }, {}, {}, 1 },
        { "a rename carries the group and its clips' notes", { "Bass" }, { { 0, 0, 1.0 } },
          { { E::renameTrack, 0, "Synth" } }, { "Synth" }, { "Synth" }, { "mod-0~1.00" }, { "mod-0~1.00" }, 1 },
        { "a rename that keeps the unique name renames nothing", { "Bass" }, { { 0, 0, 1.0 } },
          { { E::renameTrack, 0, "Ba|ss" } }, { "Bass" }, { "Bass" }, { "mod-0~1.00" }, { "mod-0~1.00" }, 0 },
        { "a rename onto another track's name gets the identity", { "Bass", "Drums" }, {},
          { { E::renameTrack, 1, "Bass" } }, { "Bass", "Bass [ARA {1}]" }, { "Bass", "Bass [ARA {1}]" }, {}, {}, 1 },
        { "numbers follow only when the suffixed name collides again", { "Bass", "x", "y" }, {},
          { { E::setIdentity, 1, "f00d" }, { E::setIdentity, 2, "f00d" }, { E::renameTrack, 1, "Bass" },
            { E::renameTrack, 2, "Bass" } },
          { "Bass", "Bass [ARA f00d]", "Bass [ARA f00d]2" }, { "Bass", "Bass [ARA f00d]", "Bass [ARA f00d]2" }, {}, {}, 2 },
        { "clips of one modification at one start become positional", { "Bass", "Keys" },
          { { 0, 0, 2.0 }, { 1, 0, 2.0 } }, {}, { "Bass", "Keys" }, { "Bass", "Keys" },
          { "mod-0~2.00", "mod-0~2.00" }, { "mod-0~2.00~corvel-clip:0:2", "mod-0~2.00~corvel-clip:1:2" } },
        { "clips on an unnamed track are positional even alone", { std::nullopt }, { { 0, 0, 3.0 } }, {},
          { "no name" }, { "no name" }, { "mod-0~3.00" }, { "mod-0~3.00~corvel-clip:u:0:1" } },
        { "moving a clip re-bases its identity and re-keys its notes", { "Bass" }, { { 0, 0, 1.0 } },
          { { E::moveClip, 0, {}, 3.5 } }, { "Bass" }, { "Bass" }, { "mod-0~3.50" }, { "mod-0~3.50" } },
        { "a moved clip keeps its unique suffix", { "Bass" }, { { 0, 0, 1.0 } },
          { { E::makeUnique, 0 }, { E::moveClip, 0, {}, 4.0 } }, { "Bass" }, { "Bass" },
          { "mod-0~4.00~corvel-clip:r:1" }, { "mod-0~4.00~corvel-clip:0:1" }, 0, false },
        { "unique suffix numbers are never reused", { "Bass" }, { { 0, 0, 1.0 }, { 0, 1, 1.0 } },
          { { E::makeUnique, 0 }, { E::makeUnique, 1 }, { E::makeUnique, 0 } }, { "Bass" }, { "Bass" },
          { "mod-0~1.00~corvel-clip:r:3", "mod-1~1.00~corvel-clip:r:2" },
          { "mod-0~1.00~corvel-clip:0:1", "mod-1~1.00~corvel-clip:0:1" }, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new document for each case, because suffix numbers carry on within one: three
        // makeUnique edits end at r:3 only if no earlier case has used a number.
        CorvelAraDocument doc;
        auto& host = *doc.host;
        auto* dc = doc.dc;

        std::vector<ARARegionSequence*> tracks;
        std::vector<ARAAudioModification*> modifications;
        std::vector<ARAPlaybackRegion*> clips;

        host.edit ([&]
                   {
                       int order = 0;

                       for (const auto& name : c.trackNames)
                           tracks.push_back (host.createRegionSequence ({ name, order++ }));

                       for (const auto& clip : c.clips)
                       {
                           // Creates modifications up to the index asked for, each with its own
                           // source, so mod-n sits at position n. If the first clip asks for 1,
                           // mod-0 and mod-1 are both made; a later clip that asks for 0 reuses
                           // mod-0.
                           while ((int) modifications.size() <= clip.modification)
                           {
                               const auto n = std::to_string (modifications.size());
                               auto* source = host.createAudioSource ({ "src-" + n, "src-" + n, 480000 });
                               modifications.push_back (host.createAudioModification (source, { "mod-" + n, "mod-" + n }));
                           }

                           clips.push_back (host.createPlaybackRegion (modifications[(size_t) clip.modification],
                                                                       { 0.0, 1.0, clip.start, 1.0, tracks[(size_t) clip.track] }));
                       }
                   });

        // Each clip's layer gets notes marked with its index, to see where they are after the edits.
        for (size_t i = 0; i < clips.size(); ++i)
        {
            auto results = std::make_shared<AAudioToPitch::OutputResults>();
            results->carriedValue = (double) i + 1.0;
            // Two clips can have the same registered identity, as with mod-0~2.00 on Bass and on
            // Keys, so the track name is needed to tell their layers apart.
            dc->importClipNotes (dc->getClipIdentities().getRegisteredClipIdentity (clips[i]),
                                 getUniqueTrackName (clips[i]->getRegionSequence()).toStdString(), results, false, {});
        }

        GroupRenameCounter renames;
        // Added only after the tracks exist and the notes are stored, so the count covers the
        // edits alone.
        dc->pitchModel.addListener (&renames);

        host.edit ([&]
                   {
                       for (const auto& e : c.edits)
                       {
                           switch (e.kind)
                           {
                               case Edit::renameTrack:
                               {
                                   auto spec = host.getSpec (tracks[(size_t) e.index]);
                                   spec.name = e.text;
                                   host.updateRegionSequence (tracks[(size_t) e.index], spec);
                                   break;
                               }
                               case Edit::addTrack:
                                   tracks.push_back (host.createRegionSequence ({ e.text, (int32) tracks.size() }));
                                   break;
                               case Edit::setIdentity:
                                   static_cast<CorvelAraRegionSequence*> (tracks[(size_t) e.index])->identity = *e.text;
                                   break;
                               case Edit::moveClip:
                               {
                                   // Starts from the current spec so that only the start changes.
                                   // A move from 1.0 to 3.5 turns mod-0~1.00 into mod-0~3.50, and
                                   // the notes stored under the old identity must then be found
                                   // under the new one.
                                   auto spec = host.getSpec (clips[(size_t) e.index]);
                                   spec.startInPlaybackTime = e.start;
                                   host.updatePlaybackRegion (clips[(size_t) e.index], spec);
                                   break;
                               }
                               case Edit::makeUnique:
                                   // Each call takes the next number: edits on clips 0, 1 and 0
                                   // give r:1, r:2 and r:3, so clip 0 ends at r:3 and r:1 is not
                                   // handed out again.
                                   dc->makeUniqueClipIdentity (clips[(size_t) e.index]);
                                   break;
                           }
                       }
                   });

        // The counter is declared after doc and so destroyed before it; without this call the
        // model would be left with a dangling listener.
        dc->pitchModel.removeListener (&renames);

        std::vector<std::string> uniqueNames, registered, positional;

        for (auto* t : tracks)
            uniqueNames.push_back (getUniqueTrackName (t).toStdString());

        for (auto* r : clips)
        {
            registered.push_back (dc->getClipIdentities().getRegisteredClipIdentity (r));
            positional.push_back (dc->getPositionalClipIdentity (r).toStdString());
        }

        EXPECT_THAT (uniqueNames, ElementsAreArray (expandAll (c.uniqueNames, tracks)));
        // The match covers order and count, so a group left behind under its old name after a
        // rename would fail here.
        EXPECT_THAT (doc.groupKeys(), ElementsAreArray (expandAll (c.groupKeys, tracks)));
        EXPECT_THAT (registered, ElementsAreArray (c.registeredIdentities));
        EXPECT_THAT (positional, ElementsAreArray (c.clipIdentities));
        // Renaming Bass to Ba|ss counts 0, since the unique name stays Bass. Naming an unnamed
        // track Keys counts 1, because its group moves away from the fallback name.
        EXPECT_EQ (renames.renames, c.groupRenames);

        for (size_t i = 0; i < clips.size(); ++i)
        {
            EXPECT_EQ (dc->findRegionByClipIdentity (positional[i], getTrackBaseName (clips[i]->getRegionSequence()), false),
                       clips[i])
                << "the clip identity leads back to clip " << i;

            // The two cases with makeUnique edits skip only the notes check; their identities have
            // already been looked up above.
            if (! c.resultsFollow)
                continue;

            auto results = dc->getRegionNoteLayer (clips[i]);
            ASSERT_NE (results, nullptr) << "notes of clip " << i << " under " << dc->getRegionLayerKey (clips[i]);
            EXPECT_EQ (results->carriedValue, (double) i + 1.0);
        }
    }
}

TEST (TrackNamesAndClipIdentities, SuffixesAreStrippedAndParsedOnlyWhenWellFormed)
{
    struct TextCase
    {
        const char* identity;
        const char* stripped;
        bool parses;
        // Expected values after the call, even where parsing fails. Index 2 of 2 is rejected as
        // out of range, yet both numbers are reported; for r:7 both stay at the initial -1.
        int index, count;
        bool unnamed;
    };

    // Stripping accepts more than parsing: 2:2 and r:7 are removed although they give no valid
    // position, while x:1, 1: and u:1 are not taken for suffixes and stay. Only the last suffix
    // goes, so a persistent ID that itself contains ~corvel-clip:0:2 is kept whole.
    const TextCase cases[] = {
        { "m~1.00", "m~1.00", false, -1, -1, false },
        { "m~1.00~corvel-clip:u:1:3", "m~1.00", true, 1, 3, true },
        { "m~1.00~corvel-clip:0:2", "m~1.00", true, 0, 2, false },
        { "m~1.00~corvel-clip:2:2", "m~1.00", false, 2, 2, false },
        { "m~1.00~corvel-clip:r:7", "m~1.00", false, -1, -1, false },
        { "m~1.00~corvel-clip:x:1", "m~1.00~corvel-clip:x:1", false, -1, -1, false },
        { "m~1.00~corvel-clip:1:", "m~1.00~corvel-clip:1:", false, -1, -1, false },
        { "m~1.00~corvel-clip:u:1", "m~1.00~corvel-clip:u:1", false, -1, -1, false },
        { "a~corvel-clip:0:2~1.00~corvel-clip:1:2", "a~corvel-clip:0:2~1.00", true, 1, 2, false },
        // An index too long for an int (from a hostile archive) is out of range, not a crash.
        { "m~1.00~corvel-clip:99999999999:2", "m~1.00", false, -1, 2, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.identity);
        EXPECT_EQ (corvel::ara::stripClipSuffix (c.identity), c.stripped);

        int index = -1, count = -1;
        bool unnamed = false;
        EXPECT_EQ (corvel::ara::parseClipSuffix (c.identity, index, count, &unnamed), c.parses);
        EXPECT_EQ (index, c.index);
        EXPECT_EQ (count, c.count);
        EXPECT_EQ (unnamed, c.unnamed);
    }
}

TEST (TrackNamesAndClipIdentities, LookupsPreferTheExactTrackNameAndFallBackToASingleClip)
{
    CorvelAraDocument doc;
    auto& host = *doc.host;
    ARARegionSequence *upper = nullptr, *lower = nullptr;
    ARAPlaybackRegion *first = nullptr, *second = nullptr;

    host.edit ([&]
               {
                   // lower is the track "bass" and upper the track "Other". Both clips use one
                   // modification at start 1.0, so they share the key m~1.00 and only the track
                   // name separates them.
                   lower = host.createRegionSequence ({ "bass", 0 });
                   upper = host.createRegionSequence ({ "Other", 1 });
                   auto* source = host.createAudioSource ({ "s", "s", 480000 });
                   auto* modification = host.createAudioModification (source, { "m", "m" });
                   first = host.createPlaybackRegion (modification, { 0.0, 1.0, 1.0, 1.0, lower });
                   second = host.createPlaybackRegion (modification, { 0.0, 1.0, 1.0, 1.0, upper });
               });

    const auto& registry = doc.dc->getClipIdentities();
    EXPECT_EQ (registry.findRegionByClipKey ("m~1.00", "Other", false), second);
    EXPECT_EQ (registry.findRegionByClipKey ("m~1.00", "BASS", false), first) << "a match ignoring case";
    EXPECT_EQ (registry.findRegionByClipKey ("m~1.00", "Nowhere", true), nullptr) << "two regions: no single fallback";

    // The pointer second must not be used after this. One clip is left under the key, which is
    // what the fallback needs.
    host.edit ([&] { host.destroyPlaybackRegion (second); });
    EXPECT_EQ (registry.findRegionByClipKey ("m~1.00", "Nowhere", true), first) << "the only region";
    // The last argument allows the fallback: with false an unknown track name finds nothing, even
    // when a single clip has the key.
    EXPECT_EQ (registry.findRegionByClipKey ("m~1.00", "Nowhere", false), nullptr);
    EXPECT_EQ (doc.dc->getPositionalClipIdentity (first), "m~1.00") << "alone again on a named track";
    EXPECT_EQ (doc.dc->findRegionSequenceForTrack ("BASS"), lower);
    EXPECT_EQ (doc.dc->findRegionSequenceByIdentity (static_cast<CorvelAraRegionSequence*> (upper)->identity), upper);
}

// The track names are where a host's name enters: what they return is valid UTF-8, each malformed part one
// U+FFFD, whatever funnels the text again later.
TEST (TrackNamesAndClipIdentities, TrackNamesMendMalformedHostTextWhereTheyTakeIt)
{
    const auto& bad = testsupport::replacementCharacter;
    auto cases = testsupport::malformedHostTexts();
    // F4 90 would start a value beyond the Unicode range, so the four bytes form no sequence and
    // each becomes a U+FFFD of its own. The bars are dropped as well.
    cases.push_back ({ "above U+10FFFF between bars", "|\xf4\x90\x80\x80|", bad + bad + bad + bad });
    const auto valid = testsupport::isValidUtf8;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        NotesDocument doc;
        ARARegionSequence* track = nullptr;
        doc.host->edit ([&] { track = doc.host->createRegionSequence ({ "Other", 0 }); });

        // The track is still named Other here and the raw text is passed in directly. The edit
        // below sends the same text through a host update, so both routes are held to one
        // expectation.
        const auto unique = makeUniqueTrackName (track, c.text.c_str()).toStdString();
        EXPECT_TRUE (valid (unique)) << unique;
        EXPECT_EQ (unique, c.mended);

        doc.host->edit ([&]
                        {
                            auto spec = doc.host->getSpec (track);
                            spec.name = c.text;
                            doc.host->updateRegionSequence (track, spec);
                        });
        const auto base = getTrackBaseName (track).toStdString();
        EXPECT_TRUE (valid (base)) << base;
        EXPECT_EQ (base, c.mended);
    }
}

// A host name ending inside a UTF-8 sequence ("Drums \xF0") wrote past a heap buffer as soon as notes were
// stored under it. Host text reaches the model as valid UTF-8, each malformed part one U+FFFD.
TEST (TrackNamesAndClipIdentities, MalformedHostTextIsMendedThroughAnalysisRenameStoreAndRestore)
{
    const std::string bad = "\xef\xbf\xbd";

    struct Case
    {
        const char* what;
        std::string name, renamed, persistentID;
        std::string expectedName, expectedRenamed;
    };

    // A sequence cut short becomes one U+FFFD as a whole, so E2 82 gives one, while C0 AF gives
    // two and the surrogate ED A0 80 three, one for each byte. The literals with a b after AF are
    // split because a hex escape takes in every hex digit that follows, and b is one.
    const Case cases[] = {
        { "a four-byte lead at the end, renamed to it alone", "Drums \xf0", "\xf0", "mod", "Drums " + bad, bad },
        { "a three-byte sequence cut short", "Bass \xe2\x82", "Keys \xe2\x82" "x", "mod", "Bass " + bad, "Keys " + bad + "x" },
        { "an overlong slash", "a\xc0\xaf" "b", "..\xc0\xaf..", "mod", "a" + bad + bad + "b", ".." + bad + bad + ".." },
        { "surrogate halves", "Vox \xed\xa0\x80", "\xed\xbf\xbf", "mod", "Vox " + bad + bad + bad, bad + bad + bad },
        { "lone continuation bytes", "\x80\xbf", "Pad \xbf", "mod", bad + bad, "Pad " + bad },
        { "above U+10FFFF between bars", "|\xf4\x90\x80\x80|", "x\xfe", "mod", bad + bad + bad + bad, "x" + bad },
        { "a malformed persistent ID", "Drums \xf0", "Drums \xf0\x9f", "mod \xf0\x9f", "Drums " + bad, "Drums " + bad },
    };

    // These fractions are exact in binary, so the notes can be compared for equality after store
    // and restore.
    const std::vector<NoteTuple> notes { { 40, 0.25f, 0.75f }, { 43, 1.0f, 1.5f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // Builds one clip on one track and hands the track back through the reference parameter.
        // The source, modification and clip names and both persistent IDs come from the case, and
        // only the track name varies. The second document therefore has the same persistent IDs as
        // the first, by which ARA matches archived objects to the host's.
        const auto build = [&c] (NotesDocument& doc, const std::string& trackName, ARARegionSequence*& track)
        {
            ARAPlaybackRegion* clip = nullptr;
            doc.host->edit ([&]
                            {
                                track = doc.host->createRegionSequence ({ trackName, 0 });
                                auto* source = doc.host->createAudioSource ({ c.name, "source " + c.persistentID, 480000 });
                                auto* modification = doc.host->createAudioModification (source, { c.name, c.persistentID });
                                clip = doc.host->createPlaybackRegion (modification, { 0.0, 2.0, 0.0, 2.0, track, nullptr, c.name });
                            });
            return clip;
        };

        const auto expectValidKeys = [] (NotesDocument& doc, ARAPlaybackRegion* clip)
        {
            for (const auto& key : doc.groupKeys())
                EXPECT_TRUE (corvel::text::isValidUtf8 (key.data(), key.size())) << key;

            const auto layer = doc.dc->getRegionLayerKey (clip);
            EXPECT_TRUE (corvel::text::isValidUtf8 (layer.data(), layer.size())) << layer;
        };

        NotesDocument doc;
        ARARegionSequence* track = nullptr;
        auto* clip = build (doc, c.name, track);
        doc.analyse (clip, notes);
        EXPECT_EQ (getUniqueTrackName (track).toStdString(), c.expectedName);
        EXPECT_EQ (doc.notesAt (clip), notes);
        expectValidKeys (doc, clip);

        doc.host->edit ([&]
                        {
                            auto spec = doc.host->getSpec (track);
                            // In the last case the raw name changes from one cut-off sequence to
                            // another, and both mend to the same text, so the unique name stays as
                            // it was.
                            spec.name = c.renamed;
                            doc.host->updateRegionSequence (track, spec);
                        });
        EXPECT_EQ (getUniqueTrackName (track).toStdString(), c.expectedRenamed);
        // Exactly one key is expected: the group under the old name must be gone, not copied.
        EXPECT_THAT (doc.groupKeys(), ElementsAre (c.expectedRenamed));
        EXPECT_EQ (doc.notesAt (clip), notes);
        expectValidKeys (doc, clip);

        const auto stored = doc.host->store();
        ASSERT_TRUE (stored.ok);

        NotesDocument restored;
        ARARegionSequence* restoredTrack = nullptr;
        // The track has the new name before the archive is read, as it had when the first document
        // was stored.
        auto* restoredClip = build (restored, c.renamed, restoredTrack);
        ASSERT_TRUE (restored.restore (stored.bytes));
        EXPECT_EQ (restored.notesAt (restoredClip), notes);
        EXPECT_THAT (restored.groupKeys(), ElementsAre (c.expectedRenamed));
        expectValidKeys (restored, restoredClip);
    }
}
} // namespace
