/*
 * Checks how analysis results are turned into stored import results, and how a note list becomes a
 * MIDI sequence. The import tests build a small result with the two helpers, run importResults()
 * on it and compare the outcome, the notes and the copied fields. They also require that the
 * source stays unchanged and that missing activations yield no results at all. The last test feeds
 * awkward notes to notesToMidiSequence() and checks the order, pairing and clamping of the events.
 */
#include "Analysis/AnalysisImport.h"
#include "Model/NoteMidiSequence.h"

#include <gtest/gtest.h>

namespace
{
using Results = AAudioToPitch::OutputResults;

// Pitches count up from 60, so no two notes of a list share a pitch.
std::shared_ptr<NoteEventList> notesAt (std::initializer_list<std::pair<float, float>> times)
{
    auto list = std::make_shared<NoteEventList>();
    int pitch = 60;
    for (const auto& t : times)
    {
        auto n = std::make_unique<NoteEvent>();
        n->note = pitch++;
        n->startTime = t.first;
        n->endTime = t.second;
        n->velocity = 0.5f;
        n->confidence = 0.9f;
        list->notes.push_back (std::move (n));
    }
    list->sort();
    return list;
}

// Every named block is 88 x 4, so it counts as present. The tuning of 442 is there to be
// recognised after the import.
Results analysed (bool drums, std::initializer_list<const char*> blocks, std::shared_ptr<NoteEventList> notes)
{
    Results r;
    r.isDrums = drums;
    for (const auto* name : blocks)
        r.activations[name] = std::make_shared<Block2d<float>> (88, 4);
    r.notes = std::move (notes);
    r.tuningHz = 442.0f;
    return r;
}
} // namespace

TEST (AnalysisImport, LatencyIsTheAnalysisLeadIn)
{
    // The expected times of the pitched cases below are worked out from this value, for instance
    // 1.0 - 0.048 = 0.952.
    EXPECT_DOUBLE_EQ (analysisimport::latencySeconds, 0.048);
}

TEST (AnalysisImport, PitchedNotesMoveByTheLatencyAndDrumHitsKeepTheirTimes)
{
    struct Case
    {
        const char* name;
        bool drums;
        float start, end;
        float expectedStart, expectedEnd;
    };
    // Start and end are clamped at 0 separately: 0.03 would become -0.018 and turns into 0, while
    // its end at 0.5 moves to 0.452. A note wholly inside the latency shrinks to zero length but
    // is still kept.
    const Case cases[] = {
        { "pitched note", false, 1.0f, 2.0f, 0.952f, 1.952f },
        { "pitched note near 0 clamps", false, 0.03f, 0.5f, 0.0f, 0.452f },
        { "pitched note inside the latency", false, 0.01f, 0.04f, 0.0f, 0.0f },
        { "drum hit", true, 0.03f, 0.1f, 0.03f, 0.1f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = analysed (c.drums, { "note", "onset", "velocity" }, notesAt ({ { c.start, c.end } }));
        const auto imported = analysisimport::importResults (source, { 2.0, 5.0, 0.0, 3.0 }, 0x11223344);
        // Must stop the test on failure, because the results are dereferenced next.
        ASSERT_EQ (imported.outcome, analysisimport::ImportOutcome::imported);
        const auto& r = *imported.results;
        ASSERT_EQ (r.notes->notes.size(), 1u);
        EXPECT_NEAR (r.notes->notes[0]->startTime, c.expectedStart, 1e-6);
        EXPECT_NEAR (r.notes->notes[0]->endTime, c.expectedEnd, 1e-6);
        EXPECT_EQ (r.notes->notesByEnd.size(), 1u);
        EXPECT_EQ (source.notes->notes[0]->startTime, c.start) << "the analysis result is left as it was";
        // Compares the pointers: the import has to make its own list, or shifting the times would
        // alter the source.
        EXPECT_NE (r.notes, source.notes);
        EXPECT_EQ (r.regionStart, 2.0);
        EXPECT_EQ (r.regionEnd, 5.0);
        EXPECT_EQ (r.sourceStart, 0.0);
        EXPECT_EQ (r.sourceEnd, 3.0);
        EXPECT_EQ (r.colour, 0x11223344);
        EXPECT_EQ (r.isDrums, c.drums);
        EXPECT_EQ (r.tuningHz, 442.0f);
        // All three blocks are offered in each case, so the count shows that the others are
        // dropped.
        EXPECT_EQ (r.activations.size(), c.drums ? 2u : 1u) << "only the blocks the kind needs";
    }
}

TEST (AnalysisImport, MissingActivationsStoreNothingAndNoNotesStoreAnEmptyList)
{
    struct Case
    {
        const char* name;
        bool drums;
        std::initializer_list<const char*> blocks;
        analysisimport::ImportOutcome expected;
    };
    // The note list is empty in all three cases, so the first two also show that missing
    // activations are reported ahead of missing notes.
    const Case cases[] = {
        { "pitched without note", false, { "onset", "velocity" }, analysisimport::ImportOutcome::missingActivations },
        { "drums without velocity", true, { "onset", "note" }, analysisimport::ImportOutcome::missingActivations },
        { "pitched with no notes", false, { "note" }, analysisimport::ImportOutcome::noNotes },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto imported = analysisimport::importResults (analysed (c.drums, c.blocks, std::make_shared<NoteEventList>()), {}, -1);
        EXPECT_EQ (imported.outcome, c.expected);
        if (c.expected == analysisimport::ImportOutcome::noNotes)
        {
            ASSERT_NE (imported.results, nullptr);
            ASSERT_NE (imported.results->notes, nullptr);
            EXPECT_TRUE (imported.results->notes->notes.empty());
        }
        else
            EXPECT_EQ (imported.results, nullptr);
    }

    // An empty block counts as missing.
    auto empty = analysed (false, {}, notesAt ({ { 1.0f, 2.0f } }));
    // This result does have a note, so only the 0 x 0 block can cause the outcome.
    empty.activations["note"] = std::make_shared<Block2d<float>> (0, 0);
    EXPECT_EQ (analysisimport::importResults (empty, {}, -1).outcome, analysisimport::ImportOutcome::missingActivations);
}

// The notes are added out of time order and the list is not sorted, so the sequence has to come
// out ordered by itself.
TEST (NoteMidiSequence, NotesBecomeMatchedPairsWithClampedValues)
{
    auto list = std::make_shared<NoteEventList>();
    auto add = [&] (int note, float start, float end, float velocity)
    {
        auto n = std::make_unique<NoteEvent>();
        n->note = note;
        n->startTime = start;
        n->endTime = end;
        n->velocity = velocity;
        list->notes.push_back (std::move (n));
    };
    add (60, 0.5f, 1.0f, 1.0f);
    add (200, -0.25f, 0.25f, 0.0f); // out of range note, before 0, silent velocity
    add (-3, 2.0f, 1.5f, 0.5f);     // ends before it starts: left out
    add (0, 3.0f, 4.0f, 0.5f);      // number 0 sounds
    add (60, 0.75f, 1.5f, 1.0f);    // cuts the first 60 short

    const auto sequence = notesToMidiSequence (list.get(), 3);
    // Five notes go in and one is left out, which leaves four pairs of on and off.
    ASSERT_EQ (sequence.getNumEvents(), 8);
    struct Expected
    {
        int note;
        double on, off;
        int velocity;
    };
    // Velocity 0 becomes 1, since MIDI reads a note-on with velocity 0 as a note-off. Velocity 0.5
    // gives 63.5, expected as 64.
    const Expected expected[] = { { 127, 0.0, 0.25, 1 }, { 60, 0.5, 0.75, 127 }, { 60, 0.75, 1.5, 127 }, { 0, 3.0, 4.0, 64 } };
    for (int i = 0; i < 4; ++i)
    {
        // On and off events must alternate for this index to hold. At 0.75 the first 60 has to end
        // before the second one starts, although both events have the same time.
        const auto* on = sequence.getEventPointer (i * 2);
        ASSERT_TRUE (on->message.isNoteOn());
        EXPECT_EQ (on->message.getChannel(), 3);
        EXPECT_EQ (on->message.getNoteNumber(), expected[i].note);
        EXPECT_EQ (on->message.getVelocity(), expected[i].velocity);
        EXPECT_DOUBLE_EQ (on->message.getTimeStamp(), expected[i].on);
        ASSERT_NE (on->noteOffObject, nullptr);
        EXPECT_DOUBLE_EQ (on->noteOffObject->message.getTimeStamp(), expected[i].off);
    }
    EXPECT_EQ (notesToMidiSequence (nullptr).getNumEvents(), 0);
}
