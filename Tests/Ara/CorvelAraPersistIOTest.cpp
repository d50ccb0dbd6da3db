/*
 * Checks the archive a document is stored to and restored from. An archive starts with its
 * version, then holds the track tree if document data is stored, then a modification count and
 * each modification with its clips, where a clip ends in a block of note results. Some tests walk
 * or compare stored bytes; others feed hand-built, older, shortened or damaged archives back. What
 * a read finds whole first waits as pending tree and clip notes and reaches the document's clips
 * when the host's restore ends. A damaged archive therefore still gives everything in front of the
 * damage, and the host is told that the restore succeeded.
 */
#include "Ara/AraArchiveTestDocument.h"
#include "Ara/CorvelAraPersistIO.h"
#include "Core/Identifiers.h"
#include "Support/LogCapture.h"

#include <gmock/gmock.h>

#include <algorithm>

using namespace aratest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace
{
const std::vector<NoteTuple> bassNotes1 { { 40, 0.25f, 0.75f }, { 43, 1.0f, 1.5f } };
const std::vector<NoteTuple> bassNotes2 { { 45, 0.5f, 1.0f } };
const std::vector<NoteTuple> keysNotes { { 60, 0.1f, 0.6f }, { 64, 0.1f, 0.6f }, { 67, 1.2f, 1.9f } };

/** The two-track document with notes on all three clips and a changed Bass setting. */
struct AnalysedDocument : ArchiveDocument
{
    AnalysedDocument()
    {
        analyse (b1, bassNotes1);
        analyse (b2, bassNotes2);
        analyse (k1, keysNotes);
        // The value has to differ from 1.0, the volume a document has when no tree is restored, or
        // a lost setting would go unnoticed.
        dc->pitchModel.SetMidiVol (dc->pitchModel.IndexOfGroup ("Bass"), 0.25f);
    }
};

/** Where two byte strings first differ, with the bytes from there, for failure messages. */
std::string firstDifference (const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    size_t i = 0;
    // If one string is the start of the other, the loop stops at the shorter one's length, and
    // that side then prints no bytes.
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;

    // Both the start and the length are clamped, so a string shorter than the difference position
    // gives an empty text instead of a read past its end. At most 24 bytes are printed.
    const auto from = [i] (const std::vector<std::uint8_t>& v)
    { return juce::String::toHexString (v.data() + std::min (i, v.size()), (int) std::min<size_t> (24, v.size() - std::min (i, v.size()))); };
    return "sizes " + std::to_string (a.size()) + " and " + std::to_string (b.size()) + ", first difference at " + std::to_string (i)
           + ": " + from (a).toStdString() + " / " + from (b).toStdString();
}

std::vector<std::uint8_t> storeOf (ArchiveDocument& doc, const HostStoreObjectsFilter* filter = nullptr)
{
    // A null filter stores the whole document, track tree included.
    auto stored = doc.host->store (filter);
    EXPECT_TRUE (stored.ok);
    return stored.bytes;
}

float bassMidiVol (ArchiveDocument& doc)
{
    const auto index = doc.dc->pitchModel.IndexOfGroup ("Bass");
    // A missing group gives -1, which matches no volume expected in these tests, so a lost group
    // does not pass for a default setting.
    return index >= 0 ? doc.dc->pitchModel.GetGroupFloat (index, IDs::MidiVol) : -1.0f;
}

//==============================================================================
TEST (CorvelAraPersistIO, AStoredDocumentRestoresIntoAFreshControllerWithItsNotesSettingsAndIdentities)
{
    AnalysedDocument original;
    const auto bytes = storeOf (original);

    ArchiveDocument fresh;
    // Both identities are overwritten before the restore, so finding the original ones afterwards
    // proves that they came out of the archive.
    ArchiveDocument::identityOf (fresh.bass) = "11111111111111111111111111111111";
    ArchiveDocument::identityOf (fresh.keys) = "22222222222222222222222222222222";
    ASSERT_TRUE (fresh.restore (bytes));

    EXPECT_EQ (fresh.notesAt (fresh.b1), bassNotes1);
    EXPECT_EQ (fresh.notesAt (fresh.b2), bassNotes2);
    EXPECT_EQ (fresh.notesAt (fresh.k1), keysNotes);
    EXPECT_FLOAT_EQ (bassMidiVol (fresh), 0.25f);
    EXPECT_EQ (ArchiveDocument::identityOf (fresh.bass), ArchiveDocument::bassIdentity);
    EXPECT_EQ (ArchiveDocument::identityOf (fresh.keys), ArchiveDocument::keysIdentity);

    // Storing the restored document's clips again gives the same bytes.
    HostStoreObjectsFilter clipsOnly;
    // The comparison leaves the track tree out and covers the modifications with their clips and
    // notes.
    clipsOnly.documentData = false;
    clipsOnly.audioModifications = original.modifications;
    const auto before = storeOf (original, &clipsOnly);
    // The filter points at the model objects of one document, so it needs the other document's
    // modifications before that one is stored.
    clipsOnly.audioModifications = fresh.modifications;
    const auto again = storeOf (fresh, &clipsOnly);
    EXPECT_EQ (again, before) << firstDifference (again, before);
}

TEST (CorvelAraPersistIO, AStoreWithoutDocumentDataHasTheseExactBytes)
{
    AnalysedDocument doc;
    HostStoreObjectsFilter filter;
    filter.documentData = false;

    // The stored results: the notes, the track's note-start threshold and the clip's window.
    const auto stored = [] (const std::vector<NoteTuple>& notes, double start)
    {
        // The results made from the note tuples lack these values, so they are filled in by hand.
        // For k1, which starts at 1.0 s, the window becomes 1.0-3.0 s on the timeline and ends at
        // 2.0 s in the source.
        auto r = makeNoteResults (notes);
        r->threshold = 0.6f;
        r->regionStart = start;
        r->regionEnd = start + 2.0;
        r->sourceEnd = 2.0;
        return *r;
    };
    filter.audioModifications = { doc.modifications[0], doc.modifications[2] };

    // Without document data the modification count follows the version directly: neither the 1 nor
    // the tree text is written, and nothing in the bytes marks their absence. A change to the
    // order or width of any field here makes archives that already exist unreadable, so it needs a
    // new version.
    const auto expected = ArchiveBytes()
                              .i32 (8)
                              .i64 (2)
                              .str ("modA").str ("srcA").i32 (1)
                              .str ("b1").str ("modA~0.00").str ("Bass").str ("ara-track:0123456789abcdef0123456789abcdef")
                              .block (stored (bassNotes1, 0.0))
                              .str ("modC").str ("srcC").i32 (1)
                              .str ("k1").str ("modC~1.00").str ("Keys").str ("ara-track:fedcba9876543210fedcba9876543210")
                              .block (stored (keysNotes, 1.0))
                              .bytes();

    const auto written = storeOf (doc, &filter);
    EXPECT_EQ (written, expected) << firstDifference (written, expected);
    // Progress is told once at the start and once after each modification; with two of them the
    // steps are 0/2, 1/2 and 2/2.
    EXPECT_THAT (doc.host->getArchivingProgress(), ElementsAre (0.0f, 0.5f, 1.0f));
}

TEST (CorvelAraPersistIO, TheStoredTrackTreeNamesEachTrackItsOrderItsRegionsAndWhereTheirNotesAre)
{
    AnalysedDocument doc;
    doc.host->edit ([&]
                    {
                        // A second clip on the Keys track that is never analysed, to see how the
                        // tree lists a clip without notes.
                        auto* source = doc.host->createAudioSource ({ "srcD", "srcD", 480000 });
                        doc.host->createPlaybackRegion (doc.host->createAudioModification (source, { "modD", "modD" }),
                                                        { 0.0, 1.0, 8.0, 1.0, doc.keys, nullptr, "k2" });
                    });
    const auto bytes = storeOf (doc);

    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    EXPECT_EQ (in.readInt(), 8);
    // In an archive with document data this 1 stands between the version and the tree text.
    EXPECT_EQ (in.readInt(), 1);
    const auto text = in.readString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;

    const auto tree = juce::ValueTree::fromXml (text);
    // The children of the tree are in the pitch model's group order, so a group index finds the
    // track.
    const auto keys = tree.getChild (doc.dc->pitchModel.IndexOfGroup ("Keys"));
    EXPECT_EQ (keys.getProperty ("araTrackName").toString(), "Keys");
    EXPECT_EQ (keys.getProperty ("araTrackIdentity").toString(), ArchiveDocument::keysIdentity);
    EXPECT_EQ ((int) keys.getProperty ("araTrackOrder"), 1);

    const auto regions = keys.getChildWithName ("araTrackRegions");
    ASSERT_EQ (regions.getNumChildren(), 2);
    EXPECT_EQ (regions.getChild (0).getProperty ("id").toString(), "modC~1.00");
    EXPECT_EQ (regions.getChild (0).getProperty ("modification").toString(), "modC");
    EXPECT_EQ (regions.getChild (0).getProperty ("cachedId").toString(), "modC~1.00");
    EXPECT_EQ (regions.getChild (0).getProperty ("cachedTrack").toString(), "ara-track:fedcba9876543210fedcba9876543210");
    // The second clip has no notes: no cached texts.
    EXPECT_EQ (regions.getChild (1).getProperty ("id").toString(), "modD~8.00");
    EXPECT_FALSE (regions.getChild (1).hasProperty ("cachedId"));

    // The count takes in modD too, although its only clip has no notes.
    EXPECT_EQ (in.readInt64(), 4);
}

TEST (CorvelAraPersistIO, EachClipStoresItsTracksHostNameUnlessThatNameIsOnlyBars)
{
    // The first name consists of bars alone and is stored as a placeholder; the second keeps its
    // bar, because the host's name is stored here and not the group key.
    ArchiveDocument doc ("|||", "A|B");
    doc.analyse (doc.b1, bassNotes1);
    doc.analyse (doc.k1, keysNotes);

    HostStoreObjectsFilter filter;
    filter.documentData = false;
    filter.audioModifications = { doc.modifications[0], doc.modifications[2] };
    const auto bytes = storeOf (doc, &filter);

    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    std::vector<std::string> trackNames;
    in.readInt();

    for (auto modifications = in.readInt64(); modifications > 0; --modifications)
    {
        in.readString();
        in.readString();

        // Each clip holds four strings, its name, identity, track name and track identity,
        // followed by the results. All of them have to be read in this order, even the ones not
        // looked at, to arrive at the next clip.
        for (auto clips = in.readInt(); clips > 0; --clips)
        {
            in.readString();
            in.readString();
            trackNames.push_back (in.readString().toStdString());
            in.readString();
            // The results have to be consumed completely, otherwise the next string would be read
            // from the middle of a block.
            ASSERT_NE (readLayerResults (in, 8), nullptr);
        }
    }

    EXPECT_THAT (trackNames, ElementsAre ("no name", "A|B"));
}

//==============================================================================
/** An archive of the given version as that version laid it out: modA with one clip of b1's notes. */
std::vector<std::uint8_t> archiveOfVersion (int version, bool withDocumentData)
{
    ArchiveBytes a;
    a.i32 (version);

    // The tree exists from version 3 on. Versions 1 and 2 go straight from the version to the
    // modification count.
    if (withDocumentData && version >= 3)
    {
        // From version 5 on an integer 1 precedes the tree.
        if (version >= 5)
            a.i32 (1);

        juce::ValueTree tree ("PitchViewer");
        juce::ValueTree group (IDs::PitchGroup);
        group.setProperty (IDs::GroupName, "Bass", nullptr);
        // This differs from the default 1.0 and from the 0.25 of the analysed document, so the
        // restored value can only come from this tree.
        group.setProperty (IDs::MidiVol, 0.75, nullptr);
        tree.appendChild (group, nullptr);
        a.str (tree.createXml()->toString());
    }

    a.i64 (1).str ("modA");

    // From version 4 on the identity of the audio source follows that of the modification.
    if (version >= 4)
        a.str ("srcA");

    // The track name is written with bars around it here, and the notes are expected on b1 of the
    // Bass track all the same.
    a.i32 (1).str ("b1").str ("modA~0.00").str ("|Bass|");

    // Only version 8 adds the track identity as a fourth string of the clip.
    if (version >= 8)
        a.str ("ara-track:0123456789abcdef0123456789abcdef");

    // The results block has a layout of its own for each version, so the version is passed on.
    return a.results (bassNotes1, version).bytes();
}

TEST (CorvelAraPersistIO, ArchivesOfEveryEarlierVersionRestoreWhatTheirLayoutHolds)
{
    struct VersionCase
    {
        int version;
        bool documentDataAsked;
        bool treeRestored;
    };

    // Version 4 appears twice because its tree is restored even when the host does not ask for
    // document data. Version 7 without the request has no tree in its bytes, so the volume stays
    // at 1.0.
    const VersionCase cases[] = {
        { 1, true, false }, { 2, true, false }, { 3, true, true }, { 4, true, true }, { 4, false, true },
        { 5, true, true }, { 6, true, true }, { 7, true, true }, { 7, false, false }, { 8, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("version " + std::to_string (c.version) + (c.documentDataAsked ? " with" : " without") + " document data");
        ArchiveDocument doc;
        HostRestoreObjectsFilter filter;
        filter.documentData = c.documentDataAsked;
        // Only modA is named, which is also the only modification in the hand-built archive, so b2
        // has to stay empty.
        filter.audioModificationIDs = { { "modA", "modA" } };

        testsupport::LogCapture log;
        // Versions 3 and 4 always carry a tree, whatever the host asks; later ones only when it asked.
        ASSERT_TRUE (doc.restore (archiveOfVersion (c.version, c.documentDataAsked || c.version == 3 || c.version == 4), &filter));

        EXPECT_FALSE (log.lines.contains ("Incomplete ARA archive; keeping successfully read data.")) << log.lines.joinIntoString ("\n");
        EXPECT_EQ (doc.notesAt (doc.b1), bassNotes1);
        EXPECT_THAT (doc.notesAt (doc.b2), IsEmpty());
        EXPECT_FLOAT_EQ (bassMidiVol (doc), c.treeRestored ? 0.75f : 1.0f);
    }
}

//==============================================================================
TEST (CorvelAraPersistIO, EveryPrefixOfAnArchiveRestoresOnlyWhatItHoldsWhole)
{
    AnalysedDocument original;
    const auto bytes = storeOf (original);
    const std::vector<NoteTuple> clipNotes[] = { bassNotes1, bassNotes2, keysNotes };

    // Where the tree and each clip end, in store order.
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    // The version and the 1 before the tree; the tree text follows.
    in.readInt();
    in.readInt();
    in.readString();
    const auto treeEnd = (size_t) in.getPosition();
    std::vector<size_t> clipEnds;

    for (auto modifications = in.readInt64(); modifications > 0; --modifications)
    {
        in.readString();
        in.readString();

        for (auto clips = in.readInt(); clips > 0; --clips)
        {
            for (int i = 0; i < 4; ++i)
                in.readString();

            ASSERT_NE (readLayerResults (in, 8), nullptr);
            clipEnds.push_back ((size_t) in.getPosition());
        }
    }

    ASSERT_EQ (clipEnds.size(), 3u);
    // The walk has to end exactly at the last byte. If it did not, the positions gathered above
    // would be wrong and the prefix checks below would mean nothing.
    ASSERT_EQ (clipEnds.back(), bytes.size());

    // Every prefix: what the read leaves pending for the end of the edit cycle.
    ArchiveDocument doc;
    testsupport::LogCapture log;

    // The full length is left out on purpose, since each shorter read has to report failure.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        SCOPED_TRACE ("prefix of " + std::to_string (length) + " bytes");
        // One document serves all lengths, so what the previous prefix left pending has to go
        // first or it would be counted again.
        doc.dc->getArchiveRestore().discardPending();
        juce::MemoryInputStream prefix (bytes.data(), length, false);
        EXPECT_FALSE (CorvelAraPersistIO::restoreArchiveObjects (*doc.dc, prefix, nullptr));

        EXPECT_EQ (doc.dc->getArchiveRestore().getRestoredTrackTree().isValid(), length >= treeEnd);
        // A clip counts as whole once the prefix reaches its end position; one byte less and it
        // must not appear.
        const auto whole = (size_t) std::count_if (clipEnds.begin(), clipEnds.end(), [length] (size_t end) { return end <= length; });
        ASSERT_EQ (doc.dc->getArchiveRestore().getPendingClipNotes().size(), whole);

        for (size_t k = 0; k < whole; ++k)
            EXPECT_EQ (notesOf (doc.dc->getArchiveRestore().getPendingClipNotes()[k].results), clipNotes[k]);
    }

    // Around each boundary, through the host into a fresh document: only whole parts reach the clips.
    std::vector<size_t> boundaries { treeEnd - 1, treeEnd };

    // For each end the length one short of it and the exact length are tried. The last end is the
    // size of the archive, so the complete archive is covered here too.
    for (auto end : clipEnds)
        boundaries.insert (boundaries.end(), { end - 1, end });

    for (auto length : boundaries)
    {
        SCOPED_TRACE ("host restore of " + std::to_string (length) + " bytes");
        ArchiveDocument fresh;
        // The direct read above returns false for a short archive, while the host's restore of the
        // same bytes reports success.
        ASSERT_TRUE (fresh.restore ({ bytes.begin(), bytes.begin() + (std::ptrdiff_t) length }));

        ARAPlaybackRegion* const regions[] = { fresh.b1, fresh.b2, fresh.k1 };

        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ (fresh.notesAt (regions[k]), clipEnds[k] <= length ? clipNotes[k] : std::vector<NoteTuple> {});

        EXPECT_FLOAT_EQ (bassMidiVol (fresh), length >= treeEnd ? 0.25f : 1.0f);
    }
}

TEST (CorvelAraPersistIO, DamagedArchivesEndTheReadKeepWhatWasWholeAndSaySo)
{
    AnalysedDocument original;
    const auto bytes = storeOf (original);

    struct DamageCase
    {
        const char* what;
        std::vector<std::uint8_t> archive;
        // Position from which the host's archive reads fail; -1 means that they do not fail.
        juce::int64 readFailureFrom;
        bool keepsFirstClip;
        const char* logged;
    };

    // The count is the largest 64-bit value with a single short string behind it. It has to be
    // checked against the bytes left before anything is sized or looped by it.
    const auto countClaimingMore = ArchiveBytes().i32 (8).i32 (1).str ("<a/>").i64 (0x7fffffffffffffff).str ("modA").bytes();
    // Version 2 is used because its layout is the shortest: no tree, no source identity, and the
    // clip count right after the modification's name.
    const auto clipsClaimingMore = ArchiveBytes().i32 (2).i64 (1).str ("modA").i32 (0x7fffffff).str ("b1").bytes();
    const auto negativeClips = ArchiveBytes().i32 (2).i64 (1).str ("modA").i32 (-5).bytes();
    const auto nonsenseVersion = ArchiveBytes().i32 (-3).bytes();

    const DamageCase cases[] = {
        { "a modification count beyond the bytes left", countClaimingMore, -1, false,
          "ARA archive holds no readable modification count; only its track tree was restored" },
        { "a clip count beyond the bytes left", clipsClaimingMore, -1, false, "ARA archive ended early" },
        { "a negative clip count", negativeClips, -1, false, "ARA archive ended early" },
        { "a negative version", nonsenseVersion, -1, false, "Incomplete ARA archive; keeping successfully read data." },
        { "a host read failing inside the last clip", bytes, (juce::int64) bytes.size() - 20, true, "ARA archive ended early" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ArchiveDocument doc;
        doc.host->setArchiveReadFailureFrom (c.readFailureFrom);
        testsupport::LogCapture log;
        // The host is told of success in each case; the damage shows only in the log.
        EXPECT_TRUE (doc.restore (c.archive));

        EXPECT_TRUE (log.lines.contains ("Incomplete ARA archive; keeping successfully read data."));
        EXPECT_TRUE (log.lines.joinIntoString ("\n").contains (c.logged)) << log.lines.joinIntoString ("\n");
        EXPECT_EQ (doc.notesAt (doc.b1), c.keepsFirstClip ? bassNotes1 : std::vector<NoteTuple> {});
        // The failure starts 20 bytes before the end, inside the results of k1, so that clip is
        // lost while b1, stored first, is kept.
        EXPECT_THAT (doc.notesAt (doc.k1), IsEmpty());
    }
}

TEST (CorvelAraPersistIO, ATrackTreeThatCannotBeReadIsIgnoredAndTheClipsStillRestore)
{
    // Deep enough to exhaust the stack of a parser that recurses per level.
    std::string deep;

    // The "/>" stands inside a quoted attribute and closes nothing, so each round opens one more
    // level: 200000 levels in about 2 MB of text. A depth check that merely looks for "/>" would
    // be misled by it.
    for (int i = 0; i < 200000; ++i)
        deep += "<a x=\"/>\">";

    const juce::String trees[] = { "not xml at all", juce::String (deep), "<!DOCTYPE a [<!ENTITY e \"x\">]><a/>" };

    for (const auto& tree : trees)
    {
        SCOPED_TRACE (tree.substring (0, 20).toStdString());
        const auto archive = ArchiveBytes().i32 (8).i32 (1).str (tree).i64 (1).str ("modA").str ("srcA").i32 (1)
                                 .str ("b1").str ("modA~0.00").str ("Bass").str ("ara-track:0123456789abcdef0123456789abcdef")
                                 .results (bassNotes1).bytes();
        ArchiveDocument doc;
        testsupport::LogCapture log;
        ASSERT_TRUE (doc.restore (archive));

        EXPECT_TRUE (log.lines.contains ("ARA archive: its track tree could not be read and is ignored"));
        EXPECT_EQ (doc.notesAt (doc.b1), bassNotes1);
        // The document's own groups stay as the host made them when the tree is ignored.
        EXPECT_THAT (doc.groupKeys(), ElementsAre ("Bass", "Keys"));
    }
}

TEST (CorvelAraPersistIO, ClipsOfModificationsTheHostDoesNotRestoreAreDroppedWithALogLine)
{
    AnalysedDocument original;
    const auto bytes = storeOf (original);

    ArchiveDocument doc;
    HostRestoreObjectsFilter filter;
    // modB is in the archive but not in this list, so its clip b2 has no place to go.
    filter.audioModificationIDs = { { "modA", "modA" }, { "modC", "modC" } };
    testsupport::LogCapture log;
    ASSERT_TRUE (doc.restore (bytes, &filter));

    EXPECT_EQ (doc.notesAt (doc.b1), bassNotes1);
    EXPECT_THAT (doc.notesAt (doc.b2), IsEmpty());
    EXPECT_EQ (doc.notesAt (doc.k1), keysNotes);
    EXPECT_TRUE (log.lines.contains ("ARA archive: dropped the notes of clip 'modB~4.00' of modification 'modB', which the host does not restore"))
        << log.lines.joinIntoString ("\n");
}

TEST (CorvelAraPersistIO, AnEmptyArchiveRestoresNothingAndReportsSuccess)
{
    ArchiveDocument doc;
    testsupport::LogCapture log;
    EXPECT_TRUE (doc.restore ({}));
    EXPECT_TRUE (log.lines.contains ("Incomplete ARA archive; keeping successfully read data."));
    // With no bytes to read, the host gets no progress call at all.
    EXPECT_THAT (doc.host->getUnarchivingProgress(), IsEmpty());
    EXPECT_THAT (doc.groupKeys(), ElementsAre ("Bass", "Keys"));
}

//==============================================================================
TEST (CorvelAraPersistIO, AFailedStoreLeavesTheRememberedClipTextsAsTheyWere)
{
    AnalysedDocument doc;
    // The version and the 1 take 8 bytes and the XML header line alone takes 40 more, so the write
    // fails inside the track tree, before any clip.
    doc.host->setArchiveWriteLimit (40);
    const auto failed = doc.host->store();

    EXPECT_FALSE (failed.ok);
    EXPECT_THAT (doc.dc->getArchiveRestore().getClipTexts(), IsEmpty());
    ASSERT_FALSE (doc.host->getArchivingProgress().empty());
    // Progress ends at 1.0 even when the store fails, so a host does not wait for an end that
    // never comes.
    EXPECT_EQ (doc.host->getArchivingProgress().back(), 1.0f);

    doc.host->setArchiveWriteLimit (-1);
    ASSERT_TRUE (doc.host->store().ok);
    // The remembered pair is the clip's identity and its track's identity text, as the last
    // successful store wrote them.
    EXPECT_EQ (doc.dc->getArchiveRestore().getClipTexts().at (doc.b2),
               std::make_pair (juce::String ("modB~4.00"), juce::String ("ara-track:0123456789abcdef0123456789abcdef")));
}

TEST (CorvelAraPersistIO, APartialStoreWritesTheRememberedTextsOfClipsOutsideIt)
{
    AnalysedDocument doc;
    // The full store comes first because it is what fills the remembered texts that the partial
    // store falls back on.
    ASSERT_TRUE (doc.host->store().ok);

    HostStoreObjectsFilter onlyKeys;
    onlyKeys.audioModifications = { doc.modifications[2] };
    const auto bytes = storeOf (doc, &onlyKeys);

    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    in.readInt();
    in.readInt();
    const auto tree = juce::ValueTree::fromXml (in.readString());
    const auto bassRegions = tree.getChild (doc.dc->pitchModel.IndexOfGroup ("Bass")).getChildWithName ("araTrackRegions");
    // b2 is the second clip on the Bass track. It is outside the filter, yet the tree lists it
    // with the texts of the earlier store.
    EXPECT_EQ (bassRegions.getChild (1).getProperty ("cachedId").toString(), "modB~4.00");
    EXPECT_EQ (bassRegions.getChild (1).getProperty ("cachedTrack").toString(), "ara-track:0123456789abcdef0123456789abcdef");
    // Only modC follows the tree, although the tree itself describes the tracks and clips of the
    // whole document.
    EXPECT_EQ (in.readInt64(), 1);
}
} // namespace
