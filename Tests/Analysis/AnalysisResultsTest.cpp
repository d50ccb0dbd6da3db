/*
 * Checks how a result keeps its notes split between a shown list and a hidden one. A note is shown
 * when it overlaps the region's window and its confidence reaches the threshold; otherwise it is
 * kept in the hidden list. Helpers build notes in source time and a region that maps that time
 * onto the timeline, then the tests move notes through window updates, threshold changes and
 * single placements. The shown list also keeps a second index, notesByEnd, whose size has to
 * follow the main one. Smaller tests cover the zero-filled 2D block, the defaults and what copies
 * share.
 */
#include "Analysis/AnalysisResults.h"

#include <gtest/gtest.h>

namespace
{
    using Results = AAudioToPitch::OutputResults;

    // Start and end are in source time, not timeline time. The caller owns the note until it is
    // moved into a list.
    std::unique_ptr<NoteEvent> makeNote (float start, float end, float confidence, int pitch = 60)
    {
        auto n = std::make_unique<NoteEvent>();
        n->startTime = start;
        n->endTime = end;
        n->confidence = confidence;
        n->note = pitch;
        return n;
    }

    // Leaves hiddenNotes null, so a test can tell whether a call created that list.
    std::shared_ptr<Results> makeResults (double regionStart, double regionEnd, double sourceStart)
    {
        auto r = std::make_shared<Results>();
        r->notes = std::make_shared<NoteEventList>();
        r->regionStart = regionStart;
        r->regionEnd = regionEnd;
        r->sourceStart = sourceStart;
        // Source and region have equal length, so one offset, regionStart - sourceStart, maps
        // between them: region 10..20 with source start 2 gives source 2..12 and offset 8.
        r->sourceEnd = sourceStart + (regionEnd - regionStart);
        return r;
    }
}

TEST (Block2d, AllocatesZeroFilledRowMajorValues)
{
    Block2d<float> b (3, 4);
    ASSERT_EQ (b.values.size(), 12u);
    for (float v : b.values)
        EXPECT_EQ (v, 0.0f);
    b.at (2, 1) = 5.0f;
    // Row-major: row 2, column 1 of a block 4 wide is element 2 * 4 + 1 = 9.
    EXPECT_EQ (b.values[2 * 4 + 1], 5.0f);
    EXPECT_EQ (b.row (2)[1], 5.0f);

    EXPECT_TRUE (Block2d<float> (0, 7).values.empty());
    // A negative size has to be caught before it becomes an unsigned element count, where -3 * 7
    // would turn into a huge allocation.
    EXPECT_TRUE (Block2d<float> (-3, 7).values.empty());
}

TEST (OutputResults, DefaultsMatchAFreshResult)
{
    Results r;
    EXPECT_FLOAT_EQ (r.threshold, 0.1f);
    EXPECT_EQ (r.carriedCount, 1);
    EXPECT_EQ (r.colour, -1);
    EXPECT_FALSE (r.isDrums);
    EXPECT_EQ (r.notes, nullptr);
    EXPECT_EQ (r.hiddenNotes, nullptr);
    for (float t : r.classThresholds)
        EXPECT_EQ (t, 0.0f);
}

TEST (OutputResults, UpdateVisibleNotesWithoutNotesReturnsFalseAndCreatesNothing)
{
    Results r;
    EXPECT_FALSE (r.UpdateVisibleNotes());
    EXPECT_EQ (r.hiddenNotes, nullptr);
}

TEST (OutputResults, WindowEdgesAreExclusive)
{
    // Window 10..20 on the timeline shows source 2..12 (offset 8).
    struct Case { const char* name; float start, end; bool shown; };
    const Case cases[] = {
        { "ends exactly at the window start", 0.0f, 2.0f, false },
        { "starts exactly at the window end", 12.0f, 13.0f, false },
        { "overlaps the start", 1.0f, 2.5f, true },
        { "overlaps the end", 11.5f, 14.0f, true },
        { "inside", 5.0f, 6.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto r = makeResults (10, 20, 2);
        r->notes->insert (makeNote (c.start, c.end, 1.0f));
        // True is expected even where the note stays put, so the return value doesn't mean that a
        // note moved.
        ASSERT_TRUE (r->UpdateVisibleNotes());
        EXPECT_EQ (r->notes->notes.size(), c.shown ? 1u : 0u);
        // Read in the shown cases too, so the update has to create the hidden list even when
        // nothing goes into it.
        EXPECT_EQ (r->hiddenNotes->notes.size(), c.shown ? 0u : 1u);
        EXPECT_EQ (r->notes->notesByEnd.size(), r->notes->notes.size());
    }
}

TEST (OutputResults, UpdateVisibleNotesBringsBackOnlyConfidentNotesInsideTheWindow)
{
    auto r = makeResults (0, 10, 0);
    r->hiddenNotes = std::make_shared<NoteEventList>();
    r->hiddenNotes->notes.push_back (makeNote (5, 6, 0.05f));  // below threshold
    r->hiddenNotes->notes.push_back (makeNote (3, 4, 0.5f));   // comes back
    r->hiddenNotes->notes.push_back (makeNote (11, 12, 0.9f)); // outside
    r->notes->insert (makeNote (1, 2, 0.8f));

    ASSERT_TRUE (r->UpdateVisibleNotes());
    ASSERT_EQ (r->notes->notes.size(), 2u);
    EXPECT_EQ (r->notes->notes[0]->startTime, 1.0f);
    // The restored note has to land in start order, after the one at 1, not merely be present.
    EXPECT_EQ (r->notes->notes[1]->startTime, 3.0f);
    EXPECT_EQ (r->notes->notesByEnd.size(), 2u);
    EXPECT_EQ (r->hiddenNotes->notes.size(), 2u);
    // Zero means the update released the lock on the shown list; left held, it would block the
    // next user of the list.
    EXPECT_EQ (r->notes->spinLock.load(), 0);
}

TEST (OutputResults, SetThresholdWithTheCurrentValueChangesNothing)
{
    auto r = makeResults (0, 10, 0);
    // At 0.05 this note is already below the default threshold of 0.1, so it would be hidden if
    // setting the same value still ran the filter.
    r->notes->insert (makeNote (1, 2, 0.05f));
    EXPECT_FALSE (r->SetThreshold (0.1f));
    EXPECT_EQ (r->notes->notes.size(), 1u);
    EXPECT_EQ (r->hiddenNotes, nullptr);

    Results empty;
    EXPECT_FALSE (empty.SetThreshold (0.5f));
    // With no note list the call is refused as a whole: the new threshold isn't stored either.
    EXPECT_FLOAT_EQ (empty.threshold, 0.1f);
}

// Lowering the threshold brought back hidden notes outside the window: shown until the next window update, and in
// no export.
TEST (OutputResults, RaisingHidesAndLoweringRestoresOnlyInsideTheWindow)
{
    auto r = makeResults (0, 10, 0);
    r->notes->insert (makeNote (1, 2, 0.3f));
    r->notes->insert (makeNote (2, 3, 0.9f));
    r->hiddenNotes = std::make_shared<NoteEventList>();
    r->hiddenNotes->notes.push_back (makeNote (50, 51, 0.4f)); // outside the window

    // Hides the 0.3 note and keeps the 0.9 one, so the hidden list now holds two notes, 0.3 and
    // the outside 0.4.
    EXPECT_TRUE (r->SetThreshold (0.5f));
    EXPECT_EQ (r->notes->notes.size(), 1u);
    EXPECT_EQ (r->notes->notesByEnd.size(), 1u);
    EXPECT_FLOAT_EQ (r->threshold, 0.5f);

    // Both hidden notes now pass on confidence, but 50..51 lies outside 0..10, so only the 0.3
    // note returns.
    EXPECT_TRUE (r->SetThreshold (0.2f));
    ASSERT_EQ (r->notes->notes.size(), 2u) << "the outside note stays hidden";
    // The restored note starts at 1 and has to go in before this one, not at the end.
    EXPECT_EQ (r->notes->notes.back()->startTime, 2.0f);
    EXPECT_EQ (r->hiddenNotes->notes.size(), 1u);

    // A full window update has to agree with what SetThreshold left: still two shown notes.
    EXPECT_TRUE (r->UpdateVisibleNotes());
    EXPECT_EQ (r->notes->notes.size(), 2u);

    // Notes of 0.3 and 0.9 both stay above 0.25, so nothing moves and the result is false, yet the
    // new threshold is stored.
    EXPECT_FALSE (r->SetThreshold (0.25f)) << "no shown note changed";
    EXPECT_FLOAT_EQ (r->threshold, 0.25f);
}

// What is shown follows one rule, whichever list a note was left in: a shown note below the threshold (put back by
// an undo) goes among the hidden ones, and placing a note follows the same rule.
TEST (OutputResults, EveryNoteGoesWhereTheWindowAndTheThresholdSay)
{
    struct Case
    {
        const char* what;
        float start, end, confidence;
        bool shown;
    };
    // Times here are on the timeline, with the window at 1..11. The threshold is inclusive, the
    // window edges are not.
    const Case cases[] = {
        { "inside, confident", 1.0f, 2.0f, 0.9f, true },
        { "inside, at the threshold", 1.0f, 2.0f, 0.5f, true },
        { "inside, below the threshold", 1.0f, 2.0f, 0.4f, false },
        { "across the window's start", 0.5f, 1.5f, 0.9f, true },
        { "across the window's end", 10.5f, 11.5f, 0.9f, true },
        { "ending where the window starts", 0.0f, 1.0f, 0.9f, false },
        { "starting where the window ends", 11.0f, 12.0f, 0.9f, false },
        { "after the window", 12.0f, 13.0f, 0.9f, false },
    };
    for (auto& c : cases)
        for (bool startShown : { true, false })
        {
            SCOPED_TRACE (std::string (c.what) + (startShown ? ", left shown" : ", left hidden"));
            auto r = makeResults (1, 11, 0);   // the window shows the audio from 0 s on the timeline from 1 s
            r->threshold = 0.5f;
            r->hiddenNotes = std::make_shared<NoteEventList>();
            // Subtracting 1 turns timeline time into source time: 0.5..1.5 becomes -0.5..0.5,
            // which still overlaps source 0..10.
            if (startShown)
                r->notes->insert (makeNote (c.start - 1.0f, c.end - 1.0f, c.confidence));
            else
                r->hiddenNotes->notes.push_back (makeNote (c.start - 1.0f, c.end - 1.0f, c.confidence));
            ASSERT_TRUE (r->UpdateVisibleNotes());
            EXPECT_EQ (r->notes->notes.size(), c.shown ? 1u : 0u);
            EXPECT_EQ (r->notes->notesByEnd.size(), r->notes->notes.size());
            EXPECT_EQ (r->hiddenNotes->notes.size(), c.shown ? 0u : 1u);

            auto placed = makeResults (1, 11, 0);
            placed->threshold = 0.5f;
            // Returns the note's index in the shown list, 0 here as it is the only one, or -1 when
            // the note went to the hidden list.
            const auto index = placed->placeNote (makeNote (c.start - 1.0f, c.end - 1.0f, c.confidence));
            EXPECT_EQ (index, c.shown ? 0 : -1);
            EXPECT_EQ (placed->notes->notes.size(), c.shown ? 1u : 0u);
            // The hidden list may still be null when the note was shown, which counts as empty.
            EXPECT_EQ (placed->hiddenNotes != nullptr ? placed->hiddenNotes->notes.size() : 0u, c.shown ? 0u : 1u);
        }
}

TEST (OutputResults, ACopySharesNoteListsAndActivations)
{
    auto r = makeResults (0, 10, 0);
    r->activations["note"] = std::make_shared<Block2d<float>> (88, 4);
    r->notes->insert (makeNote (1, 2, 0.3f));
    // The copy is shallow: it holds the same list objects, so moving notes through either result
    // changes both.
    Results copy (*r);
    EXPECT_EQ (copy.notes, r->notes);
    EXPECT_EQ (copy.activations["note"], r->activations["note"]);

    copy.SetThreshold (0.5f);
    EXPECT_TRUE (r->notes->notes.empty()) << "the note moved in the copy moved in the original";
}
