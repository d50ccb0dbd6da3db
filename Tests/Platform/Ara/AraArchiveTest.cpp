/*
 * Checks storing a document into a byte archive and restoring it, with a recording controller on
 * the plug-in side and the test host holding the bytes. A store hands back an ok flag and the
 * bytes written, and a restore takes such bytes inside an edit cycle. The controller notes the
 * restored text and which stored modification ID went to which live one. The stream tests swap the
 * controller's store or restore hook for a lambda to probe the stream itself, while host limits
 * force failures.
 */
#include "Support/AraTestFixture.h"

#include <gmock/gmock.h>

using namespace aratest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace
{
class AraArchive : public AraRecordingFixture
{
protected:
    void SetUp() override
    {
        AraRecordingFixture::SetUp();
        host->edit ([&]
                    {
                        // Persistent IDs tie archived state to live objects, so the two
                        // modifications need different ones.
                        auto* source = host->createAudioSource ({ "Src", "src-1" });
                        modA = host->createAudioModification (source, { "A", "mod-a" });
                        modB = host->createAudioModification (source, { "B", "mod-b" });
                    });
    }

    ARAAudioModification* modA = nullptr;
    ARAAudioModification* modB = nullptr;
};

TEST_F (AraArchive, AStoredDocumentRestoresWithEveryModificationMappedByPersistentID)
{
    dc->archiveText = "the song";
    const auto stored = host->store();
    ASSERT_TRUE (stored.ok);
    EXPECT_THAT (host->getArchivingProgress(), ElementsAre (0.0f, 0.5f, 1.0f));

    host->edit ([&] { EXPECT_TRUE (host->restore (stored.bytes)); });

    EXPECT_EQ (dc->restoredText, "the song");
    EXPECT_THAT (dc->restoredModifications, ElementsAre ("mod-a->mod-a", "mod-b->mod-b"));
    EXPECT_THAT (host->getUnarchivingProgress(), ElementsAre (0.0f, 0.5f, 1.0f));
}

TEST_F (AraArchive, FiltersSelectDocumentDataAndModificationsAndRemapIDs)
{
    // Only modB goes into this archive, without document data. On restore its ID is mapped to
    // mod-a, which gives the single entry mod-b->mod-a.
    HostStoreObjectsFilter storeFilter;
    storeFilter.documentData = false;
    storeFilter.audioModifications = { modB };
    const auto stored = host->store (&storeFilter);
    ASSERT_TRUE (stored.ok);

    HostRestoreObjectsFilter restoreFilter;
    restoreFilter.documentData = true;
    restoreFilter.audioModificationIDs = { { "mod-b", "mod-a" } };
    host->edit ([&] { EXPECT_TRUE (host->restore (stored.bytes, &restoreFilter)); });

    EXPECT_EQ (dc->restoredText, "") << "no document data was stored";
    EXPECT_THAT (dc->restoredModifications, ElementsAre ("mod-b->mod-a"));

    const auto full = host->store();
    HostRestoreObjectsFilter noDocument;
    noDocument.documentData = false;
    // The full archive holds both modifications but the map names only mod-a, so mod-b is reported
    // with no target rather than left out.
    noDocument.audioModificationIDs = { { "mod-a", "mod-b" } };
    host->edit ([&] { EXPECT_TRUE (host->restore (full.bytes, &noDocument)); });

    EXPECT_EQ (dc->restoredText, "") << "the host did not ask for document data";
    EXPECT_THAT (dc->restoredModifications, ElementsAre ("mod-a->mod-b", "mod-b->none"));
}

TEST_F (AraArchive, AStoreFilterNamingForeignObjectsHandsOnlyThisDocumentsObjects)
{
    HostStoreObjectsFilter filter;
    filter.audioModifications = { modA, reinterpret_cast<ARAAudioModification*> (0x1234) };
    const StoreObjectsFilter seen (*host->getDocumentController(), &filter);
    EXPECT_THAT (seen.getAudioModificationsToStore(), ElementsAre (modA));
    EXPECT_TRUE (seen.shouldStoreAudioModification (modA));
    EXPECT_FALSE (seen.shouldStoreAudioModification (modB));
}

TEST_F (AraArchive, AFailingHostWriteFailsTheStore)
{
    host->setArchiveWriteLimit (6);
    const auto stored = host->store();
    EXPECT_FALSE (stored.ok);
    EXPECT_LE (stored.bytes.size(), 6u);
    EXPECT_EQ (host->getArchivingProgress().back(), 1.0f) << "progress still ends at 1";
}

TEST_F (AraArchive, TheInputStreamStopsAtTheEndOfTheArchive)
{
    // Proves that the lambda ran; otherwise its expectations could be skipped unnoticed.
    bool checked = false;
    dc->restoreOverride = [&] (ARAInputStream& in, const RestoreObjectsFilter*)
    {
        checked = true;
        EXPECT_EQ (in.getTotalLength(), 8);
        std::uint8_t buffer[16] = {};
        EXPECT_EQ (in.read (buffer, 6), 6);
        EXPECT_EQ (buffer[5], 6);
        // Of the 8 bytes 6 are gone, so a request for 6 gives 2 and the next one 0.
        EXPECT_EQ (in.read (buffer, 6), 2) << "only what is left";
        EXPECT_TRUE (in.isExhausted());
        EXPECT_EQ (in.read (buffer, 6), 0);
        EXPECT_FALSE (in.failed()) << "reaching the end is no failure";
        EXPECT_TRUE (in.setPosition (1));
        // Seeking back works after the end was reached. Positions count from 0, so position 1
        // holds the value 2.
        EXPECT_EQ (in.readByte(), 2);
        return true;
    };

    host->edit ([&] { EXPECT_TRUE (host->restore ({ 1, 2, 3, 4, 5, 6, 7, 8 })); });
    EXPECT_TRUE (checked);
}

TEST_F (AraArchive, AFailedHostReadMarksTheInputStreamFailed)
{
    // Reads fail from offset 4 on: the first int takes bytes 0 to 3, lowest byte first, and the
    // second starts right at the failure.
    host->setArchiveReadFailureFrom (4);
    dc->restoreOverride = [&] (ARAInputStream& in, const RestoreObjectsFilter*)
    {
        EXPECT_EQ (in.readInt(), 0x04030201);
        EXPECT_FALSE (in.failed());
        EXPECT_EQ (in.readInt(), 0) << "a failed read yields zeros";
        EXPECT_TRUE (in.failed());
        return false;
    };

    host->edit ([&] { EXPECT_FALSE (host->restore ({ 1, 2, 3, 4, 5, 6, 7, 8 })); });
}

TEST_F (AraArchive, TheOutputStreamWritesAtItsPositionAndReportsRefusedWrites)
{
    dc->storeOverride = [&] (ARAOutputStream& out, const StoreObjectsFilter*)
    {
        EXPECT_TRUE (out.writeInt (7));
        EXPECT_EQ (out.getPosition(), 4);
        EXPECT_TRUE (out.write ("abcd", 4));
        // The int fills bytes 0 to 3 and abcd bytes 4 to 7, which uses up the limit of 8. The
        // refused block leaves nothing in the archive.
        EXPECT_FALSE (out.write ("efgh", 4)) << "beyond the host's limit";
        EXPECT_TRUE (out.failed());
        return false;
    };

    host->setArchiveWriteLimit (8);
    const auto stored = host->store();
    EXPECT_FALSE (stored.ok);
    EXPECT_THAT (stored.bytes, ElementsAre (7, 0, 0, 0, 'a', 'b', 'c', 'd'));
}

} // namespace
