/*
 * Checks how note events are decoded from three blocks of network output (onset, note and
 * velocity, 88 rows by frames), and how the pitch processor runs that decoding on raw samples. A
 * fixture writes a few cells, decodes them and returns copies of the events, so the expected
 * values can be worked out by hand. Row r stands for MIDI note r + 21, and a frame lasts 384 /
 * 16000 = 0.024 s.
 */
#include "Analysis/OvfDecoder.h"
#include "Analysis/OvfPitchProcessor.h"
#include "Analysis/OvfProcessingAlgorithm.h"
#include "Analysis/OnnxRuntime.h"

#include "Analysis/AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct Activations
{
    // The accessors dereference their map entries without a check, so each name they use must be
    // created here.
    explicit Activations (int frames)
    {
        for (const char* name : { "onset", "velocity", "note" })
            map[name] = std::make_shared<Block2d<float>> (88, frames);
    }
    Block2d<float>& onset() { return *map["onset"]; }
    Block2d<float>& note() { return *map["note"]; }
    Block2d<float>& velocity() { return *map["velocity"]; }

    // Sets the onset in the first frame only, while note and velocity cover frames start to start
    // + length - 1. Frames past the end of the block are dropped, but start itself must lie inside
    // it, as the onset is written without that test.
    void addNote (int row, int start, int length, float onsetValue, float velocityValue = 0.6f)
    {
        onset().at (row, start) = onsetValue;
        for (int f = start; f < start + length && f < note().cols; ++f)
        {
            note().at (row, f) = 0.9f;
            velocity().at (row, f) = velocityValue;
        }
    }

    // Copies the events by value, so the returned notes depend neither on the list nor on the
    // decoder, which both end here.
    std::vector<NoteEvent> decode()
    {
        OVF_Decoder decoder (384, 16000.0f, makeAnalysisDecoderParameters());
        decoder.setActivations (map);
        auto list = decoder.decodeNotes();
        std::vector<NoteEvent> notes;
        for (auto& n : list->notes)
            notes.push_back (*n);
        return notes;
    }

    ActivationMap map;
};
} // namespace

TEST (OVF_Decoder, NeedsFiveFrames)
{
    for (const auto& [frames, expected] : std::vector<std::pair<int, size_t>> { { 4, 0 }, { 5, 1 } })
    {
        SCOPED_TRACE (frames);
        Activations a (frames);
        a.addNote (40, 0, frames, 0.8f);
        EXPECT_EQ (a.decode().size(), expected);
    }
}

TEST (OVF_Decoder, OnsetMustExceedTheThreshold)
{
    Activations a (50);
    // An onset equal to the 0.1 threshold starts nothing, so the single note comes from row 50: 50
    // + 21 = 71.
    a.addNote (40, 10, 10, 0.1f);
    a.addNote (50, 10, 10, 0.1001f);
    const auto notes = a.decode();
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].note, 71);
}

TEST (OVF_Decoder, MakesTimesVelocityAndLengthFromTheActivations)
{
    Activations a (60);
    a.addNote (48, 10, 8, 0.8f, 0.6f);
    const auto notes = a.decode();
    ASSERT_EQ (notes.size(), 1u);
    const auto& n = notes[0];
    EXPECT_EQ (n.note, 69);
    EXPECT_EQ (n.startFrame, 10);
    EXPECT_EQ (n.endFrame, 18);
    // Times point at the middle of a frame, hence the extra 0.012 s: frame 10 gives 0.252 s. The
    // end frame is exclusive, so frame 18 (10 + 8) gives 0.444 s.
    EXPECT_FLOAT_EQ (n.startTime, 10 * 0.024f + 0.012f);
    EXPECT_FLOAT_EQ (n.endTime, 18 * 0.024f + 0.012f);
    // Mean over the frame before (0), the onset frame and the one after.
    EXPECT_NEAR (n.velocity, 0.4f, 1e-6f);
    EXPECT_FLOAT_EQ (n.confidence, 0.8f);
}

TEST (OVF_Decoder, AbsorbsAWeakerOnsetThatFollowsWithoutAGap)
{
    Activations a (60);
    // The limit is 0.9 x 0.8 = 0.72. The 0.5 falls below it and the note keeps its start at frame
    // 10; the 0.75 lies above it and moves the start to frame 11.
    a.addNote (40, 10, 20, 0.8f);
    a.onset().at (40, 11) = 0.5f; // weaker than 90 % of 0.8: part of the same note
    a.addNote (60, 10, 20, 0.8f);
    a.onset().at (60, 11) = 0.75f; // not weaker: the first candidate ends empty, the second runs on
    const auto notes = a.decode();
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[0].note, 61);
    EXPECT_EQ (notes[0].startFrame, 10);
    EXPECT_EQ (notes[0].endFrame, 30);
    EXPECT_EQ (notes[1].note, 81);
    EXPECT_EQ (notes[1].startFrame, 11);
    EXPECT_EQ (notes[1].endFrame, 30);
}

TEST (OVF_Decoder, LowRowsAreScannedLongerBeforeTheyEnd)
{
    // One frame above the frame threshold, two low frames, then seven more above it.
    Activations a (60);
    for (int row : { 10, 30 })
    {
        a.addNote (row, 20, 1, 0.8f);
        for (int f = 23; f < 30; ++f)
            a.note().at (row, f) = 0.9f;
    }
    const auto notes = a.decode();
    ASSERT_EQ (notes.size(), 2u);
    // MIDI 31 is scanned for 4 frames before two low frames can end it, so it bridges the dip.
    EXPECT_EQ (notes[0].note, 31);
    EXPECT_EQ (notes[0].endFrame, 30);
    // MIDI 51 ends after the dip, at the minimum length of two frames.
    EXPECT_EQ (notes[1].note, 51);
    EXPECT_EQ (notes[1].endFrame, 22);
}

TEST (OVF_Decoder, EarlyLongNotesGetAFixedConfidence)
{
    Activations a (60);
    // Length and onset are the same for both notes. A start at frame 3 replaces the confidence by
    // 0.7, a start at frame 4 keeps the onset value.
    a.addNote (40, 3, 10, 0.4f);
    a.addNote (50, 4, 10, 0.4f);
    const auto notes = a.decode();
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_FLOAT_EQ (notes[0].confidence, 0.7f);
    EXPECT_FLOAT_EQ (notes[1].confidence, 0.4f);
}

TEST (OVF_Decoder, TreatsNaNActivationsAsZero)
{
    Activations silent (20);
    for (auto* block : { &silent.onset(), &silent.note(), &silent.velocity() })
        std::fill (block->values.begin(), block->values.end(), NAN);
    EXPECT_TRUE (silent.decode().empty());

    // NaN elsewhere than the first value: no candidate from a NaN onset, NaN note frames count as low.
    Activations a (60);
    a.addNote (40, 10, 10, 0.8f);
    a.onset().at (41, 10) = NAN;
    a.note().at (40, 12) = NAN;
    // The velocity is a mean over frames 9 to 11, so one NaN taken into the sum would make the
    // whole result NaN.
    a.velocity().at (40, 10) = NAN;
    const auto notes = a.decode();
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].note, 61);
    EXPECT_FALSE (std::isnan (notes[0].velocity));
    // The single low frame at 12 does not end the note, which runs on to 10 + 10 = 20.
    EXPECT_EQ (notes[0].endFrame, 20);
}

TEST (OVF_Decoder, ReturnsNoNotesWhenABlockIsMissing)
{
    ActivationMap map;
    map["onset"] = std::make_shared<Block2d<float>> (88, 20);
    map["onset"]->at (40, 5) = 0.9f;
    OVF_Decoder decoder (384, 16000.0f, makeAnalysisDecoderParameters());
    decoder.setActivations (map);
    EXPECT_EQ (decoder.getNumFrames(), 20);
    EXPECT_TRUE (decoder.decodeNotes()->notes.empty());
    // The test never adds this key, so the count shows that the lookup inserts an entry into the
    // caller's map.
    EXPECT_EQ (map.count ("note"), 1u); // looked up by subscript
}

TEST (OVF_Decoder, TakesPitchRangeFromTheRowNotesWhenUnset)
{
    DecoderParameters p = makeAnalysisDecoderParameters();
    p.lowestPitch = -1;
    p.highestPitch = -1;
    p.rowZeroNote = 30;
    p.lastRowNote = 90;
    OVF_Decoder decoder (384, 16000.0f, p);
    EXPECT_EQ (decoder.getParameters().lowestPitch, 30);
    EXPECT_EQ (decoder.getParameters().highestPitch, 90);
    decoder.setParameters (makeAnalysisDecoderParameters()); // fixed once made
    EXPECT_EQ (decoder.getParameters().lowestPitch, 30);
}

TEST (OVF_PitchProcessor, DescribesTheNetworks)
{
    OVF_PitchProcessor p;
    EXPECT_EQ (p.getLatencySamples(), 768);
    EXPECT_EQ (p.getSampleRate(), 16000.0);
    EXPECT_EQ (p.getActivationCount (10), 880);
    EXPECT_EQ (p.getNumPitches(), 88);
    EXPECT_EQ (p.getHopSize(), 384);
    EXPECT_EQ (p.getMinFrequency(), 27.5);
    // The first argument is the number of bins per semitone. At 1, bin 48 is four octaves above
    // 27.5 Hz (27.5 x 16 = 440); at 3, bin 3 is a single semitone up.
    EXPECT_NEAR (p.getBinFrequency (1, 48), 440.0, 1e-9);
    EXPECT_NEAR (p.getBinFrequency (3, 3), 27.5 * std::pow (2.0, 1.0 / 12.0), 1e-9);
    EXPECT_EQ (p.getFrameDuration(), 0.024);
    EXPECT_FALSE (p.reservedQuery());
    auto decoder = p.createDecoder();
    ASSERT_NE (decoder, nullptr);
    EXPECT_FLOAT_EQ (decoder->getParameters().onsetThreshold, 0.1f);
    EXPECT_EQ (decoder->getParameters().minNoteFrames, 2);
}

TEST (OVF_PitchProcessor, AnalysesSamplesOnItsOwnAndRemovesTheLatency)
{
    ASSERT_TRUE (initOnnxRuntime (CORVEL_ORT_BUILD_COPY));
    // Silence, then A4 from 0.5 s to 1.5 s, at 16 kHz.
    std::vector<float> x (32000, 0.0f);
    for (size_t i = 8000; i < 24000; ++i)
        x[i] = static_cast<float> (0.9 * std::sin (2.0 * M_PI * 440.0 * static_cast<double> (i) / 16000.0));
    const analysistest::ScopedContractNetwork contract;
    OVF_PitchProcessor processor;
    AAudioToPitch::OutputResults results;
    // Preset to something other than the expected 0.1, so the check below proves that process
    // writes the threshold.
    results.threshold = 0.5f;
    ASSERT_TRUE (processor.process (x.data(), static_cast<int> (x.size()), 16000.0, L"grand piano", results));
    EXPECT_FLOAT_EQ (results.threshold, 0.1f);
    ASSERT_NE (results.notes, nullptr);
    ASSERT_EQ (results.notes->notes.size(), 1u);
    const auto& n = *results.notes->notes[0];
    EXPECT_EQ (n.note, 69);
    // Without the lead-in of a task's analysis the shift moves the note 48 ms early.
    EXPECT_NEAR (n.startTime, 0.5 - 0.048, 0.05);

    // Input that cannot be analysed is reported by a false return: no samples at all, or 100
    // samples, which last only 6.25 ms.
    EXPECT_FALSE (processor.process (nullptr, 0, 16000.0, L"general", results));
    EXPECT_FALSE (processor.process (x.data(), 100, 16000.0, L"general", results));
}
