/*
 * Checks how the notes of a clip reach an ARA host: which notes a time range selects, what a
 * record holds, when a reader is offered at all, and that a reader works on its own copy.
 * Host-side cases use one trimmed clip whose position in the source differs from its position on
 * the timeline, so a mix-up of the two time bases shows. Such a clip has to be analysed first,
 * since the host gets no reader for a clip without a note list. Two cases build the reader
 * directly on a layer.
 */
#include "Ara/AraArchiveTestDocument.h"
#include "Ara/CorvelAraNoteContentReader.h"

#include <gmock/gmock.h>

#include <thread>

using namespace aratest;
using ::testing::IsEmpty;

namespace
{
/** One track whose clip plays source 1-3 s at 10-12 s on the timeline. */
struct TrimmedClipDocument : NotesDocument
{
    TrimmedClipDocument()
    {
        host->edit ([&]
                    {
                        auto* track = host->createRegionSequence ({ "Lead", 0 });
                        auto* source = host->createAudioSource ({ "take", "take", 480000 });
                        // Source time 1.0 s plays at 10.0 s, an offset of 9 s, so a note at 2.5 s
                        // in the source is expected at 11.5 s.
                        region = host->createPlaybackRegion (host->createAudioModification (source, { "mod", "mod" }),
                                                             { 1.0, 2.0, 10.0, 2.0, track });
                    });
    }

    ARAPlaybackRegion* region = nullptr;
};

//==============================================================================
TEST (CorvelAraNoteContentReader, NotesAreServedInPlaybackTimeAndFilteredThere)
{
    TrimmedClipDocument doc;
    // Clip time 1.0-1.5 s plays at 10.0-10.5 s; 2.5-2.75 s at 11.5-11.75 s.
    doc.analyse (doc.region, { { 60, 1.0f, 1.5f }, { 62, 2.5f, 2.75f } });

    struct RangeCase
    {
        const char* what;
        std::optional<ContentTimeRange> range;
        std::vector<int> pitches;
    };

    // A range is a start and a duration: { 10.4, 0.6 } covers 10.4-11.0 s and meets the last 0.1 s
    // of note 60, but ends before note 62 at 11.5 s. Merely touching does not count, so { 9.5, 0.5
    // }, which ends exactly at 10.0 s, selects nothing.
    const RangeCase cases[] = {
        { "no range gives every note", std::nullopt, { 60, 62 } },
        { "a range starting at a note's end leaves it out", ContentTimeRange { 10.5, 5.0 }, { 62 } },
        { "a range ending at a note's start leaves it out", ContentTimeRange { 9.5, 0.5 }, {} },
        { "a range overlapping the note's end takes it", ContentTimeRange { 10.4, 0.6 }, { 60 } },
        { "clip-relative times are not playback times", ContentTimeRange { 1.0, 2.0 }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<int> pitches;

        for (const auto& n : doc.host->readNotes (doc.region, c.range))
            pitches.push_back (n.pitchNumber);

        EXPECT_EQ (pitches, c.pitches);
    }

    const auto all = doc.host->readNotes (doc.region);
    ASSERT_EQ (all.size(), 2u);
    EXPECT_DOUBLE_EQ (all[0].startPosition, 10.0);
    EXPECT_DOUBLE_EQ (all[0].noteDuration, 0.5);
    EXPECT_DOUBLE_EQ (all[0].signalDuration, 0.5);
    EXPECT_DOUBLE_EQ (all[0].attackDuration, 0.0);
    EXPECT_FLOAT_EQ (all[0].volume, 0.5f);
    EXPECT_DOUBLE_EQ (all[1].startPosition, 11.5);
}

TEST (CorvelAraNoteContentReader, RecordsCarryTheFrequencyOfTheirNoteAndOutOfRangeEventsTheInvalidRecord)
{
    AAudioToPitch::OutputResults layer = *makeNoteResults ({ { 57, 0.0f, 1.0f }, { 69, 0.0f, 1.0f }, { 81, 0.0f, 1.0f } });
    CorvelAraNoteContentReader reader (layer, nullptr);
    ASSERT_EQ (reader.getEventCount(), 3);

    // Twelve semitones double the frequency around note 69 at 440 Hz: note 57 gives 440 / 2 = 220
    // and note 81 gives 440 * 2 = 880.
    const float expected[] = { 220.0f, 440.0f, 880.0f };

    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ (static_cast<const ContentNote*> (reader.getDataForEvent (i))->frequency, expected[i]);

    for (const int outside : { -1, 3 })
    {
        const auto* record = static_cast<const ContentNote*> (reader.getDataForEvent (outside));
        // The smallest 32-bit int, written as a difference because 2147483648 itself does not fit
        // an int.
        EXPECT_EQ (record->pitchNumber, -2147483647 - 1);
        EXPECT_EQ (record->frequency, 0.0f);
        EXPECT_EQ (record->startPosition, 0.0);
        EXPECT_EQ (record->noteDuration, 0.0);
    }
}

TEST (CorvelAraNoteContentReader, OnlyRegionsWithANoteListOfferNoteContent)
{
    TrimmedClipDocument doc;
    EXPECT_EQ (doc.host->createRegionContentReader (doc.region, kContentTypeNotes), nullptr);

    doc.analyse (doc.region, { { 60, 1.0f, 1.5f } });
    EXPECT_NE (doc.host->createRegionContentReader (doc.region, kContentTypeNotes), nullptr);
    EXPECT_EQ (doc.host->createRegionContentReader (doc.region, kContentTypeTempoEntries), nullptr);
}

TEST (CorvelAraNoteContentReader, AReaderCopiesUnderTheNoteListLockAndKeepsItsCopy)
{
    TrimmedClipDocument doc;
    doc.analyse (doc.region, { { 60, 1.0f, 1.5f } });
    auto layer = doc.dc->getRegionNoteLayer (doc.region);

    // While an editor holds the list, a reader waits for it instead of reading a list in change.
    layer->notes->lock();
    std::atomic<bool> made { false };
    std::thread host ([&]
                      {
                          // The constructor has to block here until the unlock below. Counting two
                          // notes, not one, shows that the copy was taken after the edit.
                          CorvelAraNoteContentReader reader (*layer, nullptr);
                          made = true;
                          EXPECT_EQ (reader.getEventCount(), 2);
                      });
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (made.load());

    auto extra = std::make_unique<NoteEvent>();
    extra->note = 64;
    extra->startTime = 1.2f;
    extra->endTime = 1.4f;
    layer->notes->notes.push_back (std::move (extra));
    layer->notes->rebuildNoteIndexLocked();
    layer->notes->unlock();
    host.join();

    auto reader = doc.host->createRegionContentReader (doc.region, kContentTypeNotes);
    // Taking a note out of the live list must not change a reader made before, so the count stays
    // at two.
    layer->notes->extractAt (0);
    EXPECT_EQ (reader->getEventCount(), 2);
}
} // namespace
