/*
 * Checks the saved form of a track's clips, analysis results and group settings in both
 * directions: what the writer emits and what the reader accepts. Fixtures are built by hand, one
 * primitive at a time, so a change of layout on both sides at once still shows up as a byte
 * difference. Tests pass them through a fake state that records its calls, then look at that
 * state, the returned key and the captured log. The rule behind many of the tests is all or
 * nothing: a refused stream leaves state and key as they were, while a clip with an impossible
 * place or key costs only itself. Later tests run the fuzzer's seeds through read, save and read
 * again.
 */
#include "FakeCaptureState.h"
#include "Model/SongModelStream.h"
#include "PitchModelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace modeltest;

namespace
{
    using Results = AAudioToPitch::OutputResults;

    // Writes stream fields by hand, one primitive per call, for fixtures and expected bytes.
    struct Bytes
    {
        // Must stay declared before the stream below, which holds a reference to it; members are
        // built in declaration order.
        juce::MemoryBlock block;
        juce::MemoryOutputStream out { block, false };

        Bytes& i32 (int v) { out.writeInt (v); return *this; }
        Bytes& i64 (juce::int64 v) { out.writeInt64 (v); return *this; }
        Bytes& f32 (float v) { out.writeFloat (v); return *this; }
        Bytes& f64 (double v) { out.writeDouble (v); return *this; }
        Bytes& flag (bool v) { out.writeByte (v ? 1 : 0); return *this; }
        // Text is stored with its terminating zero and no length prefix, so "trk" takes 4 bytes.
        Bytes& str (const char* s) { out.write (s, strlen (s) + 1); return *this; }
        Bytes& raw (std::initializer_list<uint8_t> b) { for (auto x : b) out.writeByte (static_cast<char> (x)); return *this; }
        // One note is 17 bytes: start and end as floats, the pitch as a single byte, then velocity
        // and confidence as floats. The pitch loses its upper bits here, so 200 is stored as the
        // byte C8.
        Bytes& note (float s, float e, int n, float vel, float conf)
        {
            f32 (s); f32 (e); out.writeByte (static_cast<char> (n)); f32 (vel); return f32 (conf);
        }
        // An empty song-model block, version 2.
        Bytes& emptySongBlock() { return i32 (2).i32 (960).f64 (0).str ("C").str ("C Ionion").i32 (0).i32 (0).i32 (0); }
        // The default group settings of a new "general" group.
        Bytes& defaultGroup() { return flag (false).flag (false).flag (true).str ("general").str ("general").f32 (0.6f)
                                           .flag (false).flag (true).flag (false).f32 (1).f32 (0).f32 (1).f32 (0); }
        // The memory stream grows its block in larger steps than it writes; the flush trims the
        // block to the bytes written. Without it, comparisons with a written stream would fail on
        // size alone.
        juce::MemoryBlock done() { out.flush(); return block; }
    };

    // Saves one track, and the song model with it, into a fresh block. The flush has to come
    // before the return, since it cuts off the stream's spare capacity and the tests compare whole
    // blocks.
    juce::MemoryBlock write (FakeCaptureState& s, const juce::String& track)
    {
        juce::MemoryBlock mb;
        juce::MemoryOutputStream out (mb, false);
        EXPECT_TRUE (writeSongModel (s, out, track));
        out.flush();
        return mb;
    }

    bool read (FakeCaptureState& s, const juce::MemoryBlock& mb, juce::String& key)
    {
        // The stream reads straight from the caller's block without a copy, so the block has to
        // outlive it.
        juce::MemoryInputStream in (mb, false);
        return readSongModel (s, in, key);
    }

    // Reads a single layer block, the part of the stream that belongs to one clip. Such a block
    // carries no version of its own, so the caller has to say which layout it was written in; null
    // means damage.
    std::shared_ptr<Results> readResults (const juce::MemoryBlock& mb, int version)
    {
        juce::MemoryInputStream in (mb, false);
        return readLayerResults (in, version);
    }

    // Renders each note as start-end:pitch in list order, so one string comparison covers content
    // and order together.
    std::string describe (const NoteEventList& l)
    {
        std::string s;
        for (auto& n : l.notes)
            s += juce::String (n->startTime).toStdString() + "-" + juce::String (n->endTime).toStdString() + ":" + std::to_string (n->note) + " ";
        return s;
    }
}

TEST (SongModelStream, ActivationsAreQuantisedToBytesWithHalfwayToEven)
{
    // The scale is 255, and 0.5 lands exactly between two steps at 127.5: the even neighbour is
    // 128. 0.25 gives 63.75 and becomes 64. Values outside 0 to 1 are clamped, and NaN has to be
    // caught as well, because converting it to an integer is undefined.
    struct Row { float in; uint8_t stored; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& r : { Row { 0.5f, 128 }, Row { 0.0f, 0 }, Row { 1.0f, 255 }, Row { -0.2f, 0 }, Row { 1.7f, 255 },
                           Row { nan, 0 }, Row { 0.25f, 64 }, Row { 1.0f / 255.0f, 1 } })
        EXPECT_EQ (quantiseActivation (r.in), r.stored) << r.in;
    // Reading multiplies by a rounded 1/255, so 0.5 comes back as about 0.50196. The loss happens
    // once: that value quantises to 128 again.
    EXPECT_NEAR (128 * 0.003921569f, 0.50196f, 1e-5f);
}

TEST (SongModelStream, Version7IsWrittenByteForByte)
{
    FakeCaptureState s;
    s.addTrack ("trk");
    s.addClip ("trk", "a.wav", 2.0, 3.0);

    auto r = std::make_shared<Results>();
    // Two rows of three columns, values row by row. The set covers a halfway value, both clamps,
    // NaN, full scale and an ordinary value, which should be stored as 128, 255, 0 and 0, 255, 64.
    auto note = std::make_shared<Block2d<float>> (2, 3);
    note->values = { 0.5f, 1.5f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.25f };
    r->activations["note"] = note;
    r->activations["onset"] = std::make_shared<Block2d<float>> (1, 1); // not stored for pitched results
    r->notes = std::make_shared<NoteEventList>();
    // The pitch 200 is beyond the MIDI range on purpose, to show that the writer stores the raw
    // byte instead of clamping or dropping the note.
    r->notes->insert (std::make_unique<NoteEvent> (modeltest::note (0.5f, 1.0f, 0.9f, 200)));
    r->hiddenNotes = std::make_shared<NoteEventList>();
    r->hiddenNotes->notes.push_back (std::make_unique<NoteEvent> (modeltest::note (2.0f, 2.5f, 0.05f, 61)));
    r->threshold = 0.3f;
    r->regionStart = 2.0;
    r->regionEnd = 5.0;
    r->sourceStart = 0.0;
    r->sourceEnd = 3.0;
    r->tuningHz = 441.0f;
    r->tuningCents = 4;
    r->colour = static_cast<int32_t> (0xFF00FF00);
    r->carriedValue = 1.25;
    // Results are filed under file name and track, and the stream names the clip by both, joined
    // as "trk|a.wav".
    s.pitchModel.StoreResults ({ "a.wav", "trk", 1, 0 }, r, 1);
    // Index 0 is the group that addTrack made for "trk". The changed volume shows up as the first
    // of the last four floats in the expected bytes.
    s.pitchModel.SetMidiVol (0, 0.5f);

    // Order of the stream: version, tag, song block, track key, clip count, then for each clip its
    // key and layer block, and the group settings last. A layer block holds matrices, visible
    // notes, hidden notes, threshold, region, source range, tuning, colour, the drum flag and the
    // carried value.
    const auto expected = Bytes()
        .i32 (7).str ("SongModel").emptySongBlock().str ("trk").i32 (1)
        .str ("trk|a.wav")
        .i32 (1).str ("note").i32 (2).i32 (3).raw ({ 128, 255, 0 }).raw ({ 0, 255, 64 })
        .i64 (1).note (0.5f, 1.0f, 200, 0.5f, 0.9f)
        .i64 (1).note (2.0f, 2.5f, 61, 0.5f, 0.05f)
        .f32 (0.3f).f64 (2.0).f64 (5.0).f64 (0.0).f64 (3.0).f32 (441.0f).i32 (4).i32 (static_cast<int> (0xFF00FF00))
        .flag (false).f64 (1.25)
        .flag (false).flag (false).flag (true).str ("general").str ("general").f32 (0.6f)
        .flag (false).flag (true).flag (false).f32 (0.5f).f32 (0).f32 (1).f32 (0)
        .done();
    EXPECT_EQ (write (s, "trk"), expected);
}

TEST (SongModelStream, AGoodStreamReplacesTheTracksOfAStateAndADamagedOneKeepsThem)
{
    // Ends right after the clip count, without group settings. The reader accepts an end at
    // exactly this point.
    const auto stream = Bytes().i32 (7).str ("SongModel").emptySongBlock().str ("trk").i32 (0).done();

    FakeCaptureState s;
    s.addTrack ("old");
    s.addClip ("old", "old.wav", 0.0, 1.0);
    s.addLayerResults ("old.wav", "old", std::make_shared<AAudioToPitch::OutputResults>(), 1);

    juce::String key;
    auto damaged = stream;
    // Cuts the four-byte clip count in half. JUCE returns 0 for an integer it can't read in full,
    // which would look like a proper count of zero, so the reader has to notice the missing bytes
    // by other means.
    damaged.setSize (damaged.getSize() - 2);
    EXPECT_FALSE (read (s, damaged, key));
    EXPECT_EQ (s.listClipKeys ("old"), (std::vector<juce::String> { "old|old.wav" }));

    // The same state is used again, so this also shows that the failed read before it left nothing
    // half done. Success drops the old track's clips, its group and its results together.
    ASSERT_TRUE (read (s, stream, key));
    EXPECT_TRUE (s.listClipKeys ("old").empty());
    EXPECT_EQ (s.pitchModel.IndexOfGroup ("old"), -1);
    EXPECT_EQ (s.pitchModel.GetLayerResults ("old|old.wav"), nullptr);
    EXPECT_GE (s.pitchModel.IndexOfGroup ("trk"), 0);
}

TEST (SongModelStream, Version7ReadsBackIntoAFreshState)
{
    // Each setting in the group block differs from its default where a check below looks at it, so
    // a field read from the wrong position or not applied at all can't pass by luck.
    const auto stream = Bytes()
        .i32 (7).str ("SongModel").emptySongBlock().str ("trk").i32 (1)
        .str ("trk|a.wav")
        .i32 (1).str ("note").i32 (2).i32 (3).raw ({ 128, 255, 0 }).raw ({ 0, 255, 64 })
        .i64 (2).note (0.5f, 1.0f, 200, 0.5f, 0.9f).note (1.5f, 2.0f, 62, 0.5f, 0.8f)
        .i64 (1).note (2.0f, 2.5f, 61, 0.5f, 0.05f)
        .f32 (0.3f).f64 (2.0).f64 (5.0).f64 (0.0).f64 (3.0).f32 (441.0f).i32 (4).i32 (-1)
        .flag (false).f64 (1.25)
        .flag (true).flag (false).flag (true).str ("general").str ("guitar dist").f32 (0.35f)
        .flag (true).flag (false).flag (true).f32 (0.5f).f32 (-0.25f).f32 (1.5f).f32 (0.75f)
        .done();

    FakeCaptureState s;
    juce::String key;
    ASSERT_TRUE (read (s, stream, key));
    EXPECT_EQ (key, "trk");
    // The order matters as well as the calls: the track comes first, then the results, then the
    // clip that shows them. The clip's length isn't stored but derived from the region, 5 - 2 = 3.
    EXPECT_EQ (s.calls, (std::vector<std::string> { "addTrack trk", "addLayerResults a.wav trk 1", "addClip trk a.wav 2 3" }));

    auto r = s.pitchModel.GetLayerResults ("trk|a.wav");
    ASSERT_NE (r, nullptr);
    const auto& m = *r->activations.at ("note");
    EXPECT_NEAR (m.at (0, 0), 0.50196f, 1e-5f);
    EXPECT_FLOAT_EQ (m.at (0, 1), 1.0f);
    // Row 1, column 2 is the last stored byte, 64. A reader that swapped rows and columns would
    // fail here.
    EXPECT_FLOAT_EQ (m.at (1, 2), 64 * 0.003921569f);
    // The byte C8 is 200 unsigned and 200 - 256 = -56 signed. Writing -56 gives C8 again, so
    // saving keeps the byte.
    EXPECT_EQ (describe (*r->notes), "0.5-1:-56 1.5-2:62 ") << "a note above 127 comes back as a signed byte";
    // The list keeps a second index ordered by end time; reading has to fill both, not just the
    // main list.
    EXPECT_EQ (r->notes->notesByEnd.size(), 2u);
    EXPECT_EQ (r->hiddenNotes->notes.size(), 1u);
    EXPECT_FLOAT_EQ (r->threshold, 0.3f) << "restored results keep their threshold";
    EXPECT_EQ (r->tuningCents, 4);
    EXPECT_DOUBLE_EQ (r->carriedValue, 1.25);

    const int g = s.pitchModel.IndexOfGroup ("trk");
    EXPECT_TRUE (s.pitchModel.GetShowSpectrogram (g));
    EXPECT_EQ (s.pitchModel.GetGroupString (g, IDs::PitchAlgoName), "guitar dist");
    EXPECT_FLOAT_EQ (s.pitchModel.GetNoteStart (g), 0.35f);
    EXPECT_FLOAT_EQ (s.pitchModel.GetGroupFloat (g, IDs::MidiPan), -0.25f);
    EXPECT_FLOAT_EQ (s.pitchModel.GetGroupFloat (g, IDs::AudioPlayVol), 1.5f);
    EXPECT_TRUE (s.pitchModel.GetGroupBool (g, IDs::PlayMidi));
}

TEST (SongModelStream, WriteThenReadKeepsEveryClip)
{
    FakeCaptureState s;
    // A 3/4 bar, so that the numerator checked at the end can't be mistaken for a common default
    // of 4.
    s.songModel.AddTransportSnapshots ({ [] { TransportSnapshot t; t.seconds = 1; t.ppqPosition = 2; t.bpm = 90; t.barNumber = 1;
                                              t.numerator = 3; t.denominator = 4; return t; }() });
    s.addTrack ("trk");
    s.addClip ("trk", "a.wav", 0.0, 4.0);
    s.addClip ("trk", "b.wav", 10.0, 2.0); // no results: placeholder
    // These results are never put into the state. They are written as a lone layer block first,
    // while the state's two clips stay without results for the second half of the test.
    auto drums = std::make_shared<Results>();
    drums->isDrums = true;
    drums->notes = std::make_shared<NoteEventList>();
    drums->notes->insert (std::make_unique<NoteEvent> (note (0.1f, 0.2f)));
    drums->activations["onset"] = std::make_shared<Block2d<float>> (88, 2);
    // This value falls between two byte steps, so it survives unchanged only if onsets are stored
    // as floats.
    drums->activations["onset"]->values[5] = 0.123456f;
    drums->activations["velocity"] = std::make_shared<Block2d<float>> (88, 2);
    drums->activations["note"] = std::make_shared<Block2d<float>> (88, 2);

    juce::MemoryBlock drumBlock;
    {
        juce::MemoryOutputStream out (drumBlock, false);
        ASSERT_TRUE (writeLayerResults (out, drums.get()));
    }
    // The drum flag follows the matrices in the block, so the reader can't use it to pick their
    // format. In version 7 the matrix name decides: onset and velocity are floats, note is bytes.
    auto back = readResults (drumBlock, 7);
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (back->activations.size(), 2u) << "drum results keep only onset and velocity";
    EXPECT_EQ (back->activations.at ("onset")->values[5], 0.123456f) << "stored as float32";
    EXPECT_TRUE (back->isDrums);

    const auto stream = write (s, "trk");
    FakeCaptureState t;
    juce::String key;
    ASSERT_TRUE (read (t, stream, key));
    // Clips without results still get a layer block, as it is what carries their place: 10 and 2
    // come back from a region of 10 to 12. The reader tells such a placeholder by its lack of
    // stored matrices and notes.
    EXPECT_EQ (t.calls, (std::vector<std::string> { "addTrack trk", "addClip trk a.wav 0 4", "addClip trk b.wav 10 2" }))
        << "placeholders hand no result to the pitch model";
    EXPECT_EQ (t.songModel.snapshots.size(), 1u);
    EXPECT_EQ (t.songModel.snapshots[0].numerator, 3);
}

TEST (SongModelStream, AnEmptyTrackKeyRestoresOnlyTheSongModel)
{
    FakeCaptureState s;
    const auto stream = write (s, "");
    // With no track key the stream ends after the empty text; neither a clip count nor group
    // settings follow.
    EXPECT_EQ (stream, Bytes().i32 (7).str ("SongModel").emptySongBlock().str ("").done());

    FakeCaptureState t;
    juce::String key = "kept";
    ASSERT_TRUE (read (t, stream, key));
    // The caller's key stays as it was rather than being emptied, so callers can pass in a key
    // they already have.
    EXPECT_EQ (key, "kept");
    EXPECT_TRUE (t.calls.empty());
}

TEST (SongModelStream, ATrackWithoutClipsWritesCountZeroAndItsGroup)
{
    FakeCaptureState s;
    s.addTrack ("trk");
    EXPECT_EQ (write (s, "trk"), Bytes().i32 (7).str ("SongModel").emptySongBlock().str ("trk").i32 (0).defaultGroup().done());
}

TEST (SongModelStream, AGroupMissingAtSaveTimeReadsBackWithDefaultSettings)
{
    FakeCaptureState s; // the track has clips but no group
    // Goes past addTrack and puts the clip in directly, since addTrack would have made the group
    // too.
    s.clips["trk"].push_back ({ "a.wav", 1.0, 2.0 });
    const auto stream = write (s, "trk");

    FakeCaptureState t;
    juce::String key;
    ASSERT_TRUE (read (t, stream, key));
    // The group has to exist after reading even though none was saved, and with playable settings:
    // volumes of 1 and audio on, not zeros.
    const int g = t.pitchModel.IndexOfGroup ("trk");
    ASSERT_GE (g, 0);
    EXPECT_FLOAT_EQ (t.pitchModel.GetGroupFloat (g, IDs::MidiVol), 1.0f);
    EXPECT_FLOAT_EQ (t.pitchModel.GetGroupFloat (g, IDs::AudioPlayVol), 1.0f);
    EXPECT_TRUE (t.pitchModel.GetGroupBool (g, IDs::PlayAudio));
    EXPECT_EQ (t.pitchModel.GetGroupString (g, IDs::PitchAlgoName), "general");
}

TEST (SongModelStream, OlderVersionsReadWithTheirOwnLayouts)
{
    // Builds the same clip in each older layout. The three flags stand for what changed between
    // versions: matrices as bytes instead of floats, the drum flag with the carried value, and the
    // trailing group settings.
    auto clipStream = [] (int version, bool bytes, bool drumFields, bool group)
    {
        Bytes b;
        b.i32 (version).str ("SongModel").emptySongBlock().str ("trk").i32 (1).str ("trk|c.wav");
        b.i32 (2);
        b.str ("note").i32 (1).i32 (2);
        if (bytes) b.raw ({ 255, 128 }); else b.f32 (0.75f).f32 (0.5f);
        b.str ("onset").i32 (1).i32 (1);
        // Byte 51 is 51 / 255 = 0.2, the same onset as in the float form. Up to version 6 the
        // onset matrix follows the format of the note matrix; in version 7 it is a float again.
        if (bytes) b.raw ({ 51 }); else b.f32 (0.2f);
        b.i64 (1).note (1, 2, 60, 1.0f, 1.0f).i64 (0);
        b.f32 (0.1f).f64 (0).f64 (8).f64 (0).f64 (8).f32 (0).i32 (0).i32 (-1);
        if (drumFields) b.flag (false).f64 (0);
        if (group) b.flag (false).flag (true).flag (false).str ("general").str ("general").f32 (0.6f)
                     .flag (false).flag (true).flag (true).f32 (0.25f).f32 (0).f32 (1).f32 (0);
        return b.done();
    };

    struct Row { int version; bool bytes, drumFields, group; float note00, onset; };
    // The rows sit on either side of each change: group settings are there at 4 but not at 2,
    // bytes at 5 but not at 4, drum fields at 6 but not at 5. A negative version reads like
    // version 1.
    const Row rows[] = {
        { 1, false, false, false, 0.75f, 0.2f },
        { -3, false, false, false, 0.75f, 0.2f },
        { 2, false, false, false, 0.75f, 0.2f },
        { 4, false, false, true, 0.75f, 0.2f },
        { 5, true, false, true, 1.0f, 51 * 0.003921569f },
        { 6, true, true, true, 1.0f, 51 * 0.003921569f },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.version);
        auto stream = clipStream (r.version, r.bytes, r.drumFields, r.group);
        juce::MemoryInputStream peek (stream, false);
        EXPECT_FALSE (isSongModelOfNewerVersion (peek));
        // The check for a newer version must put the position back, because the actual read starts
        // from the same stream.
        EXPECT_EQ (peek.getPosition(), 0);
        FakeCaptureState s;
        juce::String key;
        ASSERT_TRUE (read (s, stream, key));
        auto res = s.pitchModel.GetLayerResults ("trk|c.wav");
        ASSERT_NE (res, nullptr);
        EXPECT_FLOAT_EQ (res->activations.at ("note")->at (0, 0), r.note00);
        EXPECT_FLOAT_EQ (res->activations.at ("onset")->at (0, 0), r.onset);
        EXPECT_EQ (res->notes->notes.size(), 1u);
        const int g = s.pitchModel.IndexOfGroup ("trk");
        // Without stored group settings the volume falls back to the default 1 and MIDI stays off.
        // The stored values, 0.25 and on, differ from both defaults.
        EXPECT_FLOAT_EQ (s.pitchModel.GetGroupFloat (g, IDs::MidiVol), r.group ? 0.25f : 1.0f);
        EXPECT_EQ (s.pitchModel.GetGroupBool (g, IDs::PlayMidi), r.group);
    }
}

TEST (SongModelStream, MatrixRowLimitAndSameNameReplacement)
{
    // Fills every matrix with the length of its name, for instance 5 for "onset".
    auto layer = [] (int rows, std::initializer_list<const char*> names)
    {
        Bytes b;
        b.i32 (static_cast<int> (names.size()));
        for (auto* n : names)
        {
            b.str (n).i32 (rows).i32 (1);
            for (int i = 0; i < rows; ++i)
                b.f32 (static_cast<float> (strlen (n)));
        }
        b.i64 (0).i64 (0).f32 (0.1f).f64 (0).f64 (0).f64 (0).f64 (0).f32 (0).i32 (0).i32 (-1).flag (false).f64 (0);
        return b.done();
    };

    // 1000 rows is the last accepted size and 1001 the first refused, although the data for all
    // 1001 rows is there. The limit is a rule of its own, not a result of running out of bytes.
    EXPECT_NE (readResults (layer (1000, { "onset" }), 7), nullptr);
    {
        LogCapture log;
        EXPECT_EQ (readResults (layer (1001, { "onset" }), 7), nullptr);
        EXPECT_EQ (log.lines.joinIntoString ("/"), "ERROR Reading ARA saved data!");
    }
    // The second matrix of the same name wins. Both have to be read in full, or the note counts
    // after them would be taken from the wrong bytes.
    auto twice = Bytes().i32 (2).str ("velocity").i32 (1).i32 (1).f32 (1.0f).str ("velocity").i32 (1).i32 (1).f32 (2.0f)
                     .i64 (0).i64 (0).f32 (0.1f).f64 (0).f64 (0).f64 (0).f64 (0).f32 (0).i32 (0).i32 (-1).flag (false).f64 (0).done();
    auto r = readResults (twice, 7);
    ASSERT_NE (r, nullptr);
    EXPECT_EQ (r->activations.at ("velocity")->values[0], 2.0f);
}

TEST (SongModelStream, DamagedLayerBlocksFailWithTheirMessage)
{
    // A layer block without matrices or notes and with the given clip region and source range.
    const auto regionBlock = [] (double regionStart, double regionEnd, double sourceStart, double sourceEnd)
    {
        return Bytes().i32 (0).i64 (0).i64 (0).f32 (0.1f).f64 (regionStart).f64 (regionEnd).f64 (sourceStart).f64 (sourceEnd)
                   .f32 (0).i32 (0).i32 (-1).flag (false).f64 (0).done();
    };
    const auto longClip = readResults (regionBlock (3600.0 * 24 * 365, 3600.0 * 24 * 366, 0, 3600.0 * 24), 7);
    ASSERT_NE (longClip, nullptr) << "a clip a year into the project is no damage";
    // The end is 31,622,400 seconds. The bound on places must stay well above this, while the
    // refused cases below start at two billion.
    EXPECT_EQ (longClip->regionEnd, 3600.0 * 24 * 366);

    // A row of bytes that ends early has its own message; the other failures share the general
    // one. The exact comparison also shows that one damaged block logs one line, not a chain of
    // them.
    struct Case { const char* name; juce::MemoryBlock bytes; const char* message; };
    // Counts and sizes have to be checked against the bytes left before anything is allocated: the
    // huge matrix claims 1000 times 2,147,483,647 values with eight bytes behind it. Negative
    // sizes need a check too, as they would turn into huge ones when made unsigned.
    const Case cases[] = {
        { "short byte row", Bytes().i32 (1).str ("note").i32 (1).i32 (4).raw ({ 1, 2 }).done(), "ERROR Reading ARA saved pitch data!" },
        { "ends after a name", Bytes().i32 (1).str ("note").done(), "ERROR Reading ARA saved data!" },
        { "negative rows", Bytes().i32 (1).str ("note").i32 (-1).i32 (4).i64 (0).done(), "ERROR Reading ARA saved data!" },
        { "negative columns", Bytes().i32 (1).str ("onset").i32 (2).i32 (-4).i64 (0).done(), "ERROR Reading ARA saved data!" },
        { "huge matrix", Bytes().i32 (1).str ("onset").i32 (1000).i32 (0x7fffffff).i64 (0).done(), "ERROR Reading ARA saved data!" },
        { "huge note count", Bytes().i32 (0).i64 (0x7fffffff).note (1, 2, 3, 4, 5).done(), "ERROR Reading ARA saved data!" },
        { "negative note count", Bytes().i32 (0).i64 (-5).done(), "ERROR Reading ARA saved data!" },
        { "truncated tail", Bytes().i32 (0).i64 (0).i64 (0).f32 (0.1f).f64 (0).done(), "ERROR Reading ARA saved data!" },
        { "huge matrix count", Bytes().i32 (0x7fffffff).str ("x").done(), "ERROR Reading ARA saved data!" },
        { "region start not a number", regionBlock (std::nan (""), 1, 0, 1), "ERROR Reading ARA saved data!" },
        { "region end infinite", regionBlock (0, std::numeric_limits<double>::infinity(), 0, 1), "ERROR Reading ARA saved data!" },
        { "region end beyond any project", regionBlock (1e-47, 2.6e180, 0, 1), "ERROR Reading ARA saved data!" },
        { "source start far before zero", regionBlock (0, 1, -2e9, 1), "ERROR Reading ARA saved data!" },
        { "source end beyond any project", regionBlock (0, 1, 0, 2e9), "ERROR Reading ARA saved data!" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LogCapture log;
        EXPECT_EQ (readResults (c.bytes, 7), nullptr);
        EXPECT_EQ (log.lines.joinIntoString ("/"), c.message);
    }
}

TEST (SongModelStream, NaNNoteTimesAreSanitisedSoTheListStaysOrdered)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The bad note sits in the middle, between two proper ones. NaN compares false with
    // everything, so a list holding it has no defined order and sorting it isn't valid.
    auto bytes = Bytes().i32 (0).i64 (3).note (1, 2, 60, 1, 1).note (nan, nan, 61, 1, 1).note (3, 4, 62, 1, 1).i64 (0)
                     .f32 (0.1f).f64 (0).f64 (0).f64 (0).f64 (0).f32 (0).i32 (0).i32 (-1).flag (false).f64 (0).done();
    auto r = readResults (bytes, 7);
    ASSERT_NE (r, nullptr);
    for (auto& n : r->notes->notes)
    {
        EXPECT_FALSE (std::isnan (n->startTime));
        EXPECT_FALSE (std::isnan (n->endTime));
    }
    r->notes->sort();
    // NaN becomes 0, which puts the note first after sorting. The note is kept, not dropped.
    EXPECT_EQ (describe (*r->notes), "0-0:61 1-2:60 3-4:62 ");
}

TEST (SongModelStream, EveryTruncationOfAValidStreamFailsAndChangesNothing)
{
    FakeCaptureState src;
    src.addTrack ("trk");
    src.addClip ("trk", "a.wav", 1.0, 2.0);
    auto r = std::make_shared<Results>();
    r->activations["note"] = std::make_shared<Block2d<float>> (3, 2);
    r->notes = std::make_shared<NoteEventList>();
    r->notes->insert (std::make_unique<NoteEvent> (note (0.1f, 0.2f)));
    r->regionStart = 1.0;
    r->regionEnd = 3.0;
    src.pitchModel.StoreResults ({ "a.wav", "trk", 1, 0 }, r, 1);
    src.songModel.AddTransportSnapshots ({ TransportSnapshot {} });
    const auto full = write (src, "trk");

    // A cut inside the trailing group block counts as damage too, except exactly at its start.
    const size_t groupStart = full.getSize() - 28 - std::strlen ("general") * 2;
    for (size_t len = 0; len < full.getSize(); ++len)
    {
        // A cut exactly here leaves a complete stream without group settings, which the reader
        // accepts.
        if (len == groupStart)
            continue;
        FakeCaptureState s;
        juce::String key = "unchanged";
        juce::MemoryBlock part (full.getData(), len);
        LogCapture log;
        ASSERT_FALSE (read (s, part, key)) << "length " << len;
        EXPECT_EQ (key, "unchanged");
        EXPECT_TRUE (s.calls.empty()) << "length " << len;
        // The snapshot lies near the start of the stream, long before most cuts. It must not reach
        // the state until everything after it has been read, so the reader has to parse first and
        // apply last.
        EXPECT_TRUE (s.songModel.snapshots.empty());
        EXPECT_GE (log.lines.size(), 1) << "length " << len;
    }
}

TEST (SongModelStream, BadHeadersAndCountsAreRefused)
{
    struct Case { const char* name; juce::MemoryBlock bytes; };
    // The last case claims 100000 clips with no data behind the count; it must be refused without
    // making a track first.
    const Case cases[] = {
        { "version 0", Bytes().i32 (0).str ("SongModel").done() },
        { "wrong tag", Bytes().i32 (7).str ("Other").done() },
        { "negative clip count", Bytes().i32 (7).str ("SongModel").emptySongBlock().str ("t").i32 (-1).done() },
        { "clip count beyond the data", Bytes().i32 (7).str ("SongModel").emptySongBlock().str ("t").i32 (100000).done() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeCaptureState s;
        juce::String key;
        LogCapture log;
        EXPECT_FALSE (read (s, c.bytes, key));
        EXPECT_TRUE (s.calls.empty());
    }
}

TEST (SongModelStream, ASongBlockVersionBeforeTheFirstIsSkippedNotFatal)
{
    // Block version 0 is not applied; the stream goes on after its version field.
    const auto stream = Bytes().i32 (7).str ("SongModel").i32 (0).str ("").done();
    FakeCaptureState s;
    juce::String key = "k";
    EXPECT_TRUE (read (s, stream, key));
    EXPECT_EQ (key, "k");
}

// A newer build's stream was read with this build's layout (a later stream version) or read on from the middle of
// its song-model block (a later block version), which failed as damage.
TEST (SongModelStream, AStreamOfANewerVersionIsNotReadAndSaysSo)
{
    // Either number alone is enough to make a stream newer: 8 for the stream or 3 for the song
    // block. The last row pairs the oldest stream version with a newer block, so the block has to
    // be looked at whatever the stream version says.
    struct Row
    {
        int streamVersion, blockVersion;
    };
    const Row rows[] = { { 8, 2 }, { 9, 2 }, { 100, 2 }, { std::numeric_limits<int>::max(), 2 }, { 7, 3 }, { 7, 99 },
                         { 1, 3 } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.streamVersion) + " " + juce::String (r.blockVersion));
        Bytes b;
        b.i32 (r.streamVersion).str ("SongModel").i32 (r.blockVersion).i32 (960);
        b.f64 (0).str ("C").str ("C Ionion").i32 (0).i32 (0).i32 (0).str ("trk").i32 (0);
        const auto stream = b.done();
        // The question is asked of the untouched stream, as a caller would before deciding to
        // read, and has to leave the position at the start.
        juce::MemoryInputStream peek (stream, false);
        EXPECT_TRUE (isSongModelOfNewerVersion (peek));
        EXPECT_EQ (peek.getPosition(), 0);

        FakeCaptureState s;
        juce::String key = "k";
        LogCapture log;
        EXPECT_FALSE (read (s, stream, key));
        EXPECT_EQ (key, "k");
        EXPECT_TRUE (s.calls.empty());
        // A newer stream is refused like a damaged one but reported differently: the log names the
        // version and holds no error line, so it isn't mistaken for damage.
        const auto logged = log.lines.joinIntoString ("\n");
        EXPECT_TRUE (logged.contains ("newer version")) << logged;
        EXPECT_FALSE (logged.contains ("ERROR")) << logged;
    }
}

TEST (SongModelStream, AnEmptyMatrixWithAHugeColumnCountAllocatesNothing)
{
    // Once made the reader and writer allocate a row of two billion bytes for a matrix without rows.
    auto bytes = Bytes().i32 (1).str ("note").i32 (0).i32 (0x7fffffff).i64 (0).i64 (0)
                     .f32 (0.1f).f64 (0).f64 (0).f64 (0).f64 (0).f32 (0).i32 (0).i32 (-1).flag (false).f64 (0).done();
    auto r = readResults (bytes, 7);
    ASSERT_NE (r, nullptr);
    EXPECT_TRUE (r->activations.at ("note")->values.empty());
    juce::MemoryOutputStream out;
    EXPECT_TRUE (writeLayerResults (out, r.get()));
    // The block read above is 90 bytes, so 200 leaves ample room, while a single row of the stated
    // width would go far beyond it.
    EXPECT_LT (out.getDataSize(), 200u);
}

TEST (SongModelStream, TextThatIsNotUtf8IsDamage)
{
    // The tag is proper and passes the header check, and sizeof takes the terminating zero along.
    // The damage comes later, in the first text of the song block.
    const char bad[] = { 'S', 'o', 'n', 'g', 'M', 'o', 'd', 'e', 'l', 0 };
    juce::MemoryBlock mb;
    {
        juce::MemoryOutputStream out (mb, false);
        out.writeInt (7);
        out.write (bad, sizeof (bad));
        out.writeInt (2);
        out.writeInt (960);
        out.writeDouble (0);
        out.writeByte (static_cast<char> (0xF0)); // a four-byte lead with nothing after it
        out.writeByte (0);
    }
    FakeCaptureState s;
    juce::String key;
    LogCapture log;
    EXPECT_FALSE (read (s, mb, key));
    EXPECT_TRUE (s.calls.empty());
}

// The fuzzer's reproducer once overran JUCE's UTF-8 conversion in PitchModel::SetProfile: a group's profile
// name held overlong "C0 BF" sequences, which JUCE's own UTF-8 check lets through.
TEST (SongModelStream, AProfileNameWithOverlongUtf8IsDamageNotACrash)
{
    const auto file = juce::File (CORVEL_SOURCE_DIR).getChildFile ("Tests/Fuzz/corpus/SongModelStreamFuzzer/regression-overlong-utf8-profile");
    juce::MemoryBlock input;
    ASSERT_TRUE (file.loadFileAsData (input));
    ASSERT_GT (input.getSize(), 2u);
    // The fuzzer's first two bytes choose the reader; the stream follows.
    const juce::MemoryBlock stream (static_cast<const char*> (input.getData()) + 2, input.getSize() - 2);

    // C0 BF is a two-byte form of "?", which fits in one byte: 0 from the lead and 3F from the
    // follower. The second stream puts it into the profile name by hand, so the case stays covered
    // if the seed changes.
    for (const auto& s : { stream, Bytes().i32 (7).str ("SongModel").i32 (2).i32 (960).f64 (0).str ("C").str ("C \xc0\xbf").done() })
    {
        FakeCaptureState state;
        juce::String key = "k";
        EXPECT_FALSE (read (state, s, key));
        EXPECT_TRUE (state.calls.empty());
        EXPECT_EQ (key, "k");
    }
}

namespace
{
    // Accepts `limit` bytes, then refuses every write.
    struct FailingOutputStream : juce::OutputStream
    {
        explicit FailingOutputStream (size_t l) : limit (l) {}
        void flush() override {}
        bool setPosition (juce::int64) override { return false; }
        juce::int64 getPosition() override { return static_cast<juce::int64> (written); }
        // A write that doesn't fit is refused whole, and the count stays as it was. A shorter
        // write may therefore still succeed afterwards, so a writer can't rely on the last result
        // alone to learn of a failure.
        bool write (const void*, size_t n) override
        {
            if (written + n > limit)
                return false;
            written += n;
            return true;
        }
        size_t limit, written = 0;
    };
}

TEST (SongModelStream, AFailedLayerBlockWriteIsLoggedOtherFailuresAreSilent)
{
    FakeCaptureState s;
    s.addTrack ("trk");
    s.addClip ("trk", "a.wav", 0.0, 1.0);
    // A complete save gives the length from which the last row's limit is counted back.
    const auto full = write (s, "trk");
    const size_t layerStart = 4 + 10 + 41 + 4 + 4 + 10; // version, tag, empty song block, key, count, clip key

    struct Row { size_t limit; bool logged; };
    // The limits fall, in turn, inside the version number, inside the clip key, inside the clip's
    // layer block and inside the last float of the group settings. Of these the layer block is the
    // one whose failure is logged.
    for (const auto& r : { Row { 2, false }, Row { layerStart - 3, false }, Row { layerStart + 2, true }, Row { full.getSize() - 3, false } })
    {
        SCOPED_TRACE (r.limit);
        FailingOutputStream out (r.limit);
        LogCapture log;
        const bool ok = writeSongModel (s, out, "trk");
        if (r.limit == full.getSize() - 3)
            EXPECT_TRUE (ok) << "the group block's own failure does not stop the stream";
        else
            EXPECT_FALSE (ok);
        EXPECT_EQ (log.lines.joinIntoString ("/"), r.logged ? "ERROR Writing ARA to persist data!" : "");
    }
}

TEST (SongModelStream, AClipWithADamagedPlaceCostsThatClipAndTheOthersAreRestored)
{
    // Regression: one clip beyond any project refused the whole stream, with every other take in it.
    struct Case
    {
        const char* what;
        double start, length;
    };
    // The second case starts just below one billion seconds and ends at 1,000,000,002, so checking
    // the start alone wouldn't catch it. With NaN the end is NaN too, and a plain "greater than"
    // test would let both through.
    const Case cases[] = { { "starts beyond any project", 2.0e9, 3.0 },
                           { "ends beyond any project", 1.0e9 - 1.0, 3.0 },
                           { "not a number", std::nan (""), 3.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeCaptureState src;
        src.addTrack ("trk");
        src.addClip ("trk", "first.wav", 1.0, 2.0);
        // The bad clip sits between two good ones, so the reader has to use up its whole layer
        // block before dropping it. Otherwise the next clip's key would be read from the wrong
        // position.
        src.addClip ("trk", "bad.wav", c.start, c.length);
        src.addClip ("trk", "last.wav", 5.0, 2.0);
        auto r = std::make_shared<Results>();
        r->notes = std::make_shared<NoteEventList>();
        r->notes->insert (std::make_unique<NoteEvent> (note (5.5f, 6.0f)));
        r->regionStart = 5.0;
        r->regionEnd = 7.0;
        src.pitchModel.StoreResults ({ "last.wav", "trk", 1, 0 }, r, 1);
        // Set away from the default of 1, so the check at the end can tell stored group settings
        // from missing ones.
        src.pitchModel.SetMidiVol (src.pitchModel.IndexOfGroup ("trk"), 0.5f);

        FakeCaptureState s;
        juce::String key;
        LogCapture log;
        ASSERT_TRUE (read (s, write (src, "trk"), key));
        EXPECT_EQ (key, "trk");
        EXPECT_TRUE (log.lines.joinIntoString ("/").contains ("\"trk|bad.wav\" not restored")) << log.lines.joinIntoString ("/");
        EXPECT_EQ (s.listClipKeys ("trk"), (std::vector<juce::String> { "trk|first.wav", "trk|last.wav" }));
        const auto last = s.pitchModel.GetLayerResults ("trk|last.wav");
        ASSERT_NE (last, nullptr);
        EXPECT_EQ (last->regionStart, 5.0);
        EXPECT_FLOAT_EQ (s.pitchModel.GetGroupFloat (s.pitchModel.IndexOfGroup ("trk"), IDs::MidiVol), 0.5f)
            << "the group settings after the bad clip are read too";
    }
}

namespace
{
    juce::MemoryBlock writeResults (const Results& r)
    {
        juce::MemoryBlock mb;
        juce::MemoryOutputStream out (mb, false);
        writeLayerResults (out, &r);
        out.flush();
        return mb;
    }
}

// A state saves as it was read: the first save of any stream the reader takes reads back into a state that saves
// the same bytes. Every fuzzer seed is tried both as a whole stream and as one layer block.
TEST (SongModelStream, EverySeedSavesTheSameFromItsFirstSave)
{
    const auto corpus = juce::File (CORVEL_SOURCE_DIR).getChildFile ("Tests/Fuzz/corpus/SongModelStreamFuzzer");
    const auto seeds = corpus.findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (seeds.isEmpty());
    LogCapture log; // damaged seeds log
    int streamsRead = 0;
    for (const auto& seed : seeds)
    {
        SCOPED_TRACE (seed.getFileName());
        juce::MemoryBlock input;
        ASSERT_TRUE (seed.loadFileAsData (input));
        // Such a seed has no stream, and the subtraction below would wrap around to a huge size.
        if (input.getSize() < 2)
            continue;
        // The fuzzer's first two bytes choose the reader; the stream follows.
        const juce::MemoryBlock stream (static_cast<const char*> (input.getData()) + 2, input.getSize() - 2);

        FakeCaptureState first;
        juce::String key;
        if (read (first, stream, key))
        {
            ++streamsRead;
            // The first save is compared with the second, not with the seed: a seed may be of an
            // older version or hold values that reading cleans up, so its own bytes needn't come
            // back.
            const auto firstSave = write (first, key);
            FakeCaptureState second;
            juce::String secondKey;
            ASSERT_TRUE (read (second, firstSave, secondKey));
            EXPECT_EQ (secondKey, key);
            EXPECT_EQ (write (second, secondKey), firstSave);
        }

        // The second byte doubles as the layer version. Read as signed it also gives negative
        // versions, so FF means -1 and takes the oldest layout.
        const int version = static_cast<int8_t> (static_cast<const char*> (input.getData())[1]);
        if (auto results = readResults (stream, version))
        {
            // A seed may list its notes in any order. They are sorted once here, and that order
            // then has to survive saving and reading without another sort.
            results->notes->sort();
            const auto firstSave = writeResults (*results);
            auto again = readResults (firstSave, songModelStreamVersion);
            ASSERT_NE (again, nullptr);
            EXPECT_EQ (writeResults (*again), firstSave);
        }
    }
    // Without this the test would also pass if the reader refused every seed.
    EXPECT_GT (streamsRead, 0);
}

// Regression: a clip whose only matrix has a name no result stores counted as analysed when read, then saved
// without it, and the next read took it for a clip not analysed yet, whose save differs.
TEST (SongModelStream, AClipWithOnlyAMatrixNoResultStoresReadsAsNotAnalysedYet)
{
    // Drum results store onset and velocity and pitched ones store note, so a note matrix is one
    // that drum results don't save. The pitched round uses a name that neither kind stores.
    for (const bool drums : { false, true })
    {
        SCOPED_TRACE (drums);
        const auto stream = Bytes().i32 (7).str ("SongModel").emptySongBlock().str ("trk").i32 (1).str ("trk|a.wav")
                                .i32 (1).str (drums ? "note" : "").i32 (1).i32 (2).raw ({ 9, 9 })
                                .i64 (0).i64 (0).f32 (0.25f).f64 (1.0).f64 (3.0).f64 (0).f64 (2.0).f32 (440).i32 (0).i32 (0)
                                .flag (drums).f64 (0)
                                .defaultGroup()
                                .done();
        FakeCaptureState s;
        juce::String key;
        ASSERT_TRUE (read (s, stream, key));
        // The clip itself remains, with its place taken from the region of 1 to 3. Only the result
        // is left out, just as it would be after the next save.
        EXPECT_EQ (s.pitchModel.GetLayerResults ("trk|a.wav"), nullptr);
        EXPECT_EQ (s.listClipKeys ("trk"), (std::vector<juce::String> { "trk|a.wav" }));
        const auto clip = s.getClip ("trk", "a.wav");
        ASSERT_TRUE (clip.has_value());
        EXPECT_EQ (clip->start, 1.0);
        EXPECT_EQ (clip->end, 3.0);
    }
}

// Regression: a track key holding the separator, or a clip key naming another track, read back under one file
// name and saved under another, so that every save read back differently.
TEST (SongModelStream, AClipKeyIsItsTracksKeyAndAFileNameAndATrackKeyNeverHoldsTheSeparator)
{
    // Each clip gets an empty layer block with a valid place, so a clip can be turned down only
    // because of its key.
    const auto stream = [] (const char* track, std::initializer_list<const char*> clipKeys)
    {
        Bytes b;
        b.i32 (7).str ("SongModel").emptySongBlock().str (track).i32 ((int) clipKeys.size());
        for (auto* clipKey : clipKeys)
            b.str (clipKey).i32 (0).i64 (0).i64 (0).f32 (0.25f).f64 (1.0).f64 (3.0).f64 (0).f64 (2.0).f32 (440).i32 (0)
                .i32 (0).flag (false).f64 (0);
        return b.defaultGroup().done();
    };

    {
        FakeCaptureState s;
        juce::String key;
        LogCapture log;
        // One key names another track, one is right, and one has neither separator nor file name.
        // Only the clips with wrong keys are dropped, each with its own line in the log.
        ASSERT_TRUE (read (s, stream ("trk", { "other|b.wav", "trk|a.wav", "trk" }), key));
        EXPECT_EQ (s.listClipKeys ("trk"), (std::vector<juce::String> { "trk|a.wav" }));
        for (auto* damaged : { "other|b.wav", "trk" })
            EXPECT_TRUE (log.lines.joinIntoString ("/").contains (juce::String ("\"") + damaged + "\" not restored"))
                << log.lines.joinIntoString ("/");
    }
    {
        FakeCaptureState s;
        s.addTrack ("kept");
        juce::String key = "kept";
        LogCapture log;
        // A bad track key refuses the whole stream, unlike a bad clip key, since no clip could be
        // filed under it. The clip key here does begin with the track key and a separator, so the
        // refusal comes from the track key. The one recorded call is the setup's own.
        EXPECT_FALSE (read (s, stream ("trk|a.wav", { "trk|a.wav|" }), key));
        EXPECT_EQ (key, "kept");
        EXPECT_EQ (s.calls, (std::vector<std::string> { "addTrack kept" }));
    }
}
