/*
 * Checks that notes and track settings stored in an ARA archive come back to the right playback
 * regions when the loaded project may differ from the stored one. A test typically builds a
 * document from a Layout, gives regions known notes, stores it, then builds a second document from
 * the same or a changed Layout and restores the bytes into it. One test writes its archive by hand
 * instead, to cover an older format. Expectations address tracks and clips by their index in the
 * Layout, so the order of its entries matters.
 */
#include "Ara/AraArchiveTestDocument.h"
#include "Ara/TrackNames.h"
#include "Core/Identifiers.h"
#include "Support/LogCapture.h"

#include <gmock/gmock.h>

using namespace aratest;
using ::testing::ElementsAreArray;

namespace
{
struct TrackLayout
{
    std::string name;
    int order;
};

struct ClipLayout
{
    // Index into Layout::tracks, not the track's order value; it is used unchecked, so it must be
    // in range.
    int track;
    // Clips that give the same name share one audio modification.
    std::string modification;
    double start;
};

struct Layout
{
    std::vector<TrackLayout> tracks;
    std::vector<ClipLayout> clips;
};

/** Tracks and clips as laid out; each modification name is also its persistent ID (its source's is "src-" + it). */
struct LaidOutDocument : NotesDocument
{
    // Builds everything in one host edit, because ARA allows changes to the document's objects
    // only inside an editing cycle. Sequences come first, since each region is created with a
    // pointer to its sequence.
    explicit LaidOutDocument (const Layout& layout)
    {
        host->edit ([&]
                    {
                        for (const auto& t : layout.tracks)
                            sequences.push_back (host->createRegionSequence ({ t.name, t.order }));

                        for (size_t i = 0; i < layout.clips.size(); ++i)
                        {
                            const auto& c = layout.clips[i];
                            // The index in the clip name keeps regions apart even when they share
                            // modification, track and start.
                            regions.push_back (host->createPlaybackRegion (modification (c.modification),
                                                                           { 0.0, 2.0, c.start, 2.0, sequences[(size_t) c.track], nullptr,
                                                                             "clip" + std::to_string (i) }));
                        }
                    });
    }

    ARAAudioModification* modification (const std::string& name)
    {
        // operator[] adds a null entry for a new name, so the first request creates source and
        // modification and later ones return the same pointer.
        auto& m = modifications[name];

        if (m == nullptr)
            m = host->createAudioModification (host->createAudioSource ({ "src-" + name, "src-" + name, 480000 }), { name, name });

        return m;
    }

    // Parallel to Layout::tracks, as regions is to Layout::clips; the tests rely on these matching
    // indices.
    std::vector<ARARegionSequence*> sequences;
    std::vector<ARAPlaybackRegion*> regions;
    std::map<std::string, ARAAudioModification*> modifications;
};

std::vector<NoteTuple> notesOfClip (int index)
{
    // Each index gives different notes, so a clip that receives another clip's notes fails the
    // comparison. Index 0 gives { 40, 0.25, 0.75 } and index 2 gives { 42, 0.25, 1.0 }. The
    // fractions are exact in binary, which lets the tests compare with plain equality.
    return { { 40 + index, 0.25f, 0.75f + 0.125f * (float) index } };
}

// Every clip has its own modification and its own start, so none can be confused with another.
const Layout twoTracks { { { "Bass", 0 }, { "Keys", 1 } }, { { 0, "modA", 0.0 }, { 0, "modB", 4.0 }, { 1, "modC", 1.0 } } };

//==============================================================================
TEST (ArchiveRestore, StoredClipsFindTheirRegionsAcrossTheWaysHostsChangeProjects)
{
    struct RestoreCase
    {
        const char* what;
        Layout original, loaded;
        // Pairs run from the stored ID to the ID in the loaded project, such as modA to newA.
        std::vector<std::pair<std::string, std::string>> restoredInto;   ///< empty: same IDs, no host filter
        // Needs one entry for each loaded clip, because the loop below indexes it without a bounds
        // check.
        std::vector<int> expectedClipOf;   ///< per loaded clip: the original clip whose notes it gets (-1: none)
        // Expected group keys in order; an unnamed track shows up as "no name".
        std::vector<std::string> groups;
    };

    const RestoreCase cases[] = {
        { "reloading the same project", twoTracks, twoTracks, {}, { 0, 1, 2 }, { "Bass", "Keys" } },
        { "a track renamed by the host keeps its clips and settings",
          twoTracks, { { { "Bass Guitar", 0 }, { "Keys", 1 } }, twoTracks.clips }, {}, { 0, 1, 2 }, { "Bass Guitar", "Keys" } },
        { "reordered tracks",
          twoTracks, { { { "Keys", 0 }, { "Bass", 1 } }, { { 1, "modA", 0.0 }, { 1, "modB", 4.0 }, { 0, "modC", 1.0 } } },
          {}, { 0, 1, 2 }, { "Keys", "Bass" } },
        { "modifications restored under new persistent IDs",
          twoTracks, { twoTracks.tracks, { { 0, "newA", 0.0 }, { 0, "newB", 4.0 }, { 1, "newC", 1.0 } } },
          { { "modA", "newA" }, { "modB", "newB" }, { "modC", "newC" } }, { 0, 1, 2 }, { "Bass", "Keys" } },
        { "two clips of one modification at one start keep their stored order",
          { twoTracks.tracks, { { 0, "modA", 0.0 }, { 1, "modA", 0.0 } } },
          { twoTracks.tracks, { { 0, "modA", 0.0 }, { 1, "modA", 0.0 } } }, {}, { 0, 1 }, { "Bass", "Keys" } },
        { "an unnamed track's clip",
          { { { "|", 0 } }, { { 0, "modA", 0.0 } } }, { { { "|", 0 } }, { { 0, "modA", 0.0 } } }, {}, { 0 }, { "no name" } },
        { "a clip moved on the timeline in the loaded project matches nothing",
          twoTracks, { twoTracks.tracks, { { 0, "modA", 0.5 }, { 0, "modB", 4.0 }, { 1, "modC", 1.0 } } },
          {}, { -1, 1, 2 }, { "Bass", "Keys" } },
    };

    for (const auto& c : cases)
    {
        // Names the failing row. An EXPECT failure lets the loop go on, but a failed ASSERT leaves
        // the whole test and skips the remaining rows.
        SCOPED_TRACE (c.what);
        LaidOutDocument original (c.original);

        for (size_t i = 0; i < original.regions.size(); ++i)
            original.analyse (original.regions[i], notesOfClip ((int) i));

        // Set before store() so that the archive carries it; group 0 belongs to the first stored
        // track.
        original.dc->pitchModel.SetMidiVol (0, 0.25f);
        const auto stored = original.host->store();
        ASSERT_TRUE (stored.ok);

        LaidOutDocument loaded (c.loaded);
        HostRestoreObjectsFilter filter;
        filter.audioModificationIDs = c.restoredInto;
        ASSERT_TRUE (loaded.restore (stored.bytes, c.restoredInto.empty() ? nullptr : &filter));

        for (size_t i = 0; i < loaded.regions.size(); ++i)
        {
            SCOPED_TRACE ("loaded clip " + std::to_string (i));
            const auto expected = c.expectedClipOf[i] >= 0 ? notesOfClip (c.expectedClipOf[i]) : std::vector<NoteTuple> {};
            EXPECT_EQ (loaded.notesAt (loaded.regions[i]), expected);
        }

        EXPECT_THAT (loaded.groupKeys(), ElementsAreArray (c.groups));
        // The first stored track's settings follow it to the sequence that took its identity.
        const auto restoredTrack = loaded.dc->findRegionSequenceByIdentity (NotesDocument::identityOf (original.sequences[0]));
        ASSERT_NE (restoredTrack, nullptr);
        // The group is looked up through the track's name because its index can change. With
        // reordered tracks the groups are Keys, Bass, so index 0 would read the settings of Keys
        // instead of Bass.
        const auto group = loaded.dc->pitchModel.IndexOfGroup (corvel::ara::getUniqueTrackName (restoredTrack));
        EXPECT_FLOAT_EQ (loaded.dc->pitchModel.GetGroupFloat (group, IDs::MidiVol), 0.25f);
    }
}

TEST (ArchiveRestore, WhenAnotherTrackAlreadyHoldsARestoredIdentityTheClaimingTrackKeepsItsOwn)
{
    LaidOutDocument original (twoTracks);
    original.analyse (original.regions[0], notesOfClip (0));
    const auto keysIdentity = NotesDocument::identityOf (original.sequences[1]);
    const auto stored = original.host->store();

    // A third track of the loaded project already carries the stored Keys track's identity.
    auto layout = twoTracks;
    layout.tracks.push_back ({ "Drums", 2 });
    LaidOutDocument loaded (layout);
    // identityOf gives access to the stored value itself, so this assignment plants the conflict
    // before the restore runs.
    NotesDocument::identityOf (loaded.sequences[2]) = keysIdentity;
    // Taken as a copy before the restore, so the check below compares against the value from
    // before it.
    const auto keysOwn = NotesDocument::identityOf (loaded.sequences[1]);
    ASSERT_TRUE (loaded.restore (stored.bytes));

    EXPECT_EQ (NotesDocument::identityOf (loaded.sequences[1]), keysOwn);
    EXPECT_EQ (NotesDocument::identityOf (loaded.sequences[2]), keysIdentity);
    // Bass has no rival for its stored identity and still takes it over, so the conflict on Keys
    // stays limited to that track.
    EXPECT_EQ (NotesDocument::identityOf (loaded.sequences[0]), NotesDocument::identityOf (original.sequences[0]));
    EXPECT_EQ (loaded.notesAt (loaded.regions[0]), notesOfClip (0));
}

TEST (ArchiveRestore, StackedDuplicatesOnOneTrackGetLayerKeysOfTheirOwn)
{
    // Same track, modification and start: nothing in the layout tells these two clips apart.
    const Layout stacked { { { "Bass", 0 } }, { { 0, "modA", 0.0 }, { 0, "modA", 0.0 } } };
    LaidOutDocument original (stacked);
    original.analyse (original.regions[0], notesOfClip (0));
    const auto stored = original.host->store();

    LaidOutDocument loaded (stacked);
    ASSERT_TRUE (loaded.restore (stored.bytes));

    const auto first = loaded.dc->getClipIdentities().getRegisteredClipIdentity (loaded.regions[0]);
    const auto second = loaded.dc->getClipIdentities().getRegisteredClipIdentity (loaded.regions[1]);
    EXPECT_EQ (first, "modA~0.00");
    // rfind with position 0 returns 0 only if the string begins with the prefix; whatever follows
    // it is left open.
    EXPECT_EQ (second.rfind ("modA~0.00~corvel-clip:r:", 0), 0u) << second;
    EXPECT_EQ (loaded.notesAt (loaded.regions[0]), notesOfClip (0));
    EXPECT_EQ (loaded.notesAt (loaded.regions[1]), notesOfClip (0));
    // Equal notes are not enough: each region must have its own layer, not a shared one.
    EXPECT_NE (loaded.dc->getRegionNoteLayer (loaded.regions[0]), loaded.dc->getRegionNoteLayer (loaded.regions[1]));
}

TEST (ArchiveRestore, AnOldUnnamedTrackClipWithoutPositionReachesEveryUnnamedRegionOfItsAudio)
{
    // Archives before version 3 hold no tracks; their clip identities carry no positions.
    const auto archive = ArchiveBytes().i32 (2).i64 (1).str ("modA").i32 (1).str ("r").str ("modA~0.00").str ("|")
                             .results (notesOfClip (0), 2).bytes();

    // Both "|" and "||" count as unnamed here. The third region uses the same audio at the same
    // start, but its track has a name, so it must stay empty.
    LaidOutDocument loaded ({ { { "|", 0 }, { "||", 1 }, { "Named", 2 } }, { { 0, "modA", 0.0 }, { 1, "modA", 0.0 }, { 2, "modA", 0.0 } } });
    ASSERT_TRUE (loaded.restore (archive));

    EXPECT_EQ (loaded.notesAt (loaded.regions[0]), notesOfClip (0));
    EXPECT_EQ (loaded.notesAt (loaded.regions[1]), notesOfClip (0));
    EXPECT_THAT (loaded.notesAt (loaded.regions[2]), ::testing::IsEmpty());
    // Both regions read equal notes above, so this checks that the two layers hold separate note
    // objects.
    EXPECT_NE (loaded.dc->getRegionNoteLayer (loaded.regions[0])->notes, loaded.dc->getRegionNoteLayer (loaded.regions[1])->notes);
}

TEST (ArchiveRestore, RecordsThatMatchNoRegionAreLoggedWithTheirCount)
{
    LaidOutDocument original (twoTracks);

    for (size_t i = 0; i < original.regions.size(); ++i)
        original.analyse (original.regions[i], notesOfClip ((int) i));

    const auto stored = original.host->store();
    // Only the first clip moves, from 0.0 to 3.0, which gives the 1 of 3 in the expected message.
    LaidOutDocument loaded ({ twoTracks.tracks, { { 0, "modA", 3.0 }, { 0, "modB", 4.0 }, { 1, "modC", 1.0 } } });
    // Created right before the restore, so that the message logged there is captured.
    testsupport::LogCapture log;
    ASSERT_TRUE (loaded.restore (stored.bytes));

    EXPECT_TRUE (log.lines.contains ("ARA archive: 1 of 3 stored clip(s) matched no playback region; their notes were dropped"))
        << log.lines.joinIntoString ("\n");
}

TEST (ArchiveRestore, ASecondEditCycleWithoutANewReadChangesNothing)
{
    LaidOutDocument original (twoTracks);
    original.analyse (original.regions[0], notesOfClip (0));
    const auto stored = original.host->store();

    LaidOutDocument loaded (twoTracks);
    ASSERT_TRUE (loaded.restore (stored.bytes));
    // Changes the volume after the restore, so applying the archive a second time would put the
    // stored value back over 0.5.
    loaded.dc->pitchModel.SetMidiVol (0, 0.5f);
    // An empty edit still runs a full editing cycle, this time with no archive read before it.
    loaded.host->edit ([] {});

    EXPECT_FLOAT_EQ (loaded.dc->pitchModel.GetGroupFloat (0, IDs::MidiVol), 0.5f);
    EXPECT_EQ (loaded.notesAt (loaded.regions[0]), notesOfClip (0));
}
} // namespace
