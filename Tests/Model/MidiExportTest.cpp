/*
 * Exports notes through WriteMidiWithMeta of the capture-mode and the ARA song model and checks
 * the files that come out. Notes go in timed in seconds, and the export turns them into ticks at
 * 960 per quarter, next to a track of tempo, metre and key events. Results are compared as raw
 * bytes built by hand, as text lines from two independent MIDI readers, or as bare tempo values
 * and note ticks where the input is extreme. The first half feeds transport snapshots, the second
 * half musical contexts of an ARA test host.
 */
#include "Model/SongModelNonAra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace
{
    // Big-endian chunk helpers for hand-built expected files.
    void appendBE (std::vector<uint8_t>& v, uint32_t value, int bytes)
    {
        // Writes the highest of the wanted bytes first: 960 in two bytes becomes 03 C0. Bits above
        // the given width are dropped.
        for (int i = bytes - 1; i >= 0; --i)
            v.push_back (static_cast<uint8_t> ((value >> (8 * i)) & 0xff));
    }

    // Builds a format 1 file: a header chunk of 6 bytes, then a length-prefixed chunk per track.
    // The track bytes go in as they are, so the caller supplies the delta times and the closing FF
    // 2F 00.
    std::vector<uint8_t> smf (int division, const std::vector<std::vector<uint8_t>>& tracks)
    {
        std::vector<uint8_t> v { 'M', 'T', 'h', 'd' };
        appendBE (v, 6, 4);
        appendBE (v, 1, 2);
        appendBE (v, static_cast<uint32_t> (tracks.size()), 2);
        appendBE (v, static_cast<uint32_t> (division), 2);
        for (auto& t : tracks)
        {
            v.insert (v.end(), { 'M', 'T', 'r', 'k' });
            appendBE (v, static_cast<uint32_t> (t.size()), 4);
            v.insert (v.end(), t.begin(), t.end());
        }
        return v;
    }

    std::vector<uint8_t> fileBytes (const juce::File& f)
    {
        // A file that cannot be read gives an empty vector, so a comparison with expected bytes
        // fails instead of crashing.
        juce::MemoryBlock mb;
        f.loadFileAsData (mb);
        auto* p = static_cast<const uint8_t*> (mb.getData());
        return { p, p + mb.getSize() };
    }

    std::string keyName (int sf, bool minor)
    {
        // Both tables run from seven flats to seven sharps, so sf + 7 is the index: 1 gives entry
        // 8, G or Em, and -1 gives entry 6, F or Dm. The range check below keeps a damaged key
        // event from reading outside them.
        static const char* majors[] = { "Cb", "Gb", "Db", "Ab", "Eb", "Bb", "F", "C", "G", "D", "A", "E", "B", "F#", "C#" };
        static const char* minors[] = { "Abm", "Ebm", "Bbm", "Fm", "Cm", "Gm", "Dm", "Am", "Em", "Bm", "F#m", "C#m", "G#m", "D#m", "A#m" };
        if (sf < -7 || sf > 7)
            return "?";
        return (minor ? minors : majors)[sf + 7];
    }

    // Reads the file with JUCE's MidiFile into the line format of Tools/midi/dump_midi.py.
    std::vector<std::string> dumpWithJuce (const juce::File& f)
    {
        juce::FileInputStream in (f);
        juce::MidiFile midi;
        int type = 0;
        if (! in.openedOk() || ! midi.readFrom (in, true, &type))
            return { "unreadable" };

        // One line per event, track by track: track number, absolute tick, kind, values. Event
        // kinds without a branch below, such as the end of a track, are left out, so the expected
        // lists don't mention them.
        std::vector<std::string> lines;
        lines.push_back ("header " + std::to_string (type) + " " + std::to_string (midi.getTimeFormat()) + " "
                         + std::to_string (midi.getNumTracks()));
        for (int t = 0; t < midi.getNumTracks(); ++t)
        {
            const auto* seq = midi.getTrack (t);
            for (int i = 0; i < seq->getNumEvents(); ++i)
            {
                const auto& m = seq->getEventPointer (i)->message;
                const auto prefix = std::to_string (t) + " " + std::to_string (juce::roundToInt (m.getTimeStamp())) + " ";
                const auto* d = m.getRawData();
                // Note events are named by their status byte, not by JUCE's view of them, so a
                // note-on with velocity 0 would show as note_on. JUCE counts channels from 1 and
                // the line format from 0, hence the - 1.
                if (m.isTempoMetaEvent())
                    lines.push_back (prefix + "tempo " + std::to_string (juce::roundToInt (m.getTempoSecondsPerQuarterNote() * 1e6)));
                else if (m.isTimeSignatureMetaEvent())
                {
                    int n = 0, dd = 0;
                    m.getTimeSignatureInfo (n, dd);
                    lines.push_back (prefix + "time_signature " + std::to_string (n) + " " + std::to_string (dd));
                }
                else if (m.isKeySignatureMetaEvent())
                    lines.push_back (prefix + "key_signature " + keyName (m.getKeySignatureNumberOfSharpsOrFlats(), ! m.isKeySignatureMajorKey()));
                else if (m.isNoteOn (true) || m.isNoteOff (false))
                    lines.push_back (prefix + ((d[0] & 0xf0) == 0x90 ? "note_on " : "note_off ") + std::to_string (m.getChannel() - 1) + " "
                                     + std::to_string (m.getNoteNumber()) + " " + std::to_string (m.getVelocity()));
            }
        }
        return lines;
    }

    // Reads the file with Debian's python3-mido.
    std::vector<std::string> dumpWithMido (const juce::File& f)
    {
        // The script's lines must match those of dumpWithJuce exactly, since the tests hold both
        // against one expected list. Changing the format means changing both readers and the
        // lists.
        const auto script = juce::File (CORVEL_SOURCE_DIR).getChildFile ("Tools/midi/dump_midi.py");
        juce::ChildProcess p;
        juce::StringArray args { "/usr/bin/python3", script.getFullPathName(), f.getFullPathName() };
        if (! p.start (args))
            return { "python not started" };
        // Reading the output to its end comes before the wait: a script that fills the pipe would
        // otherwise block with nobody reading. A failure comes back as a single line with the
        // script's output, so the failed comparison shows the cause.
        const auto out = p.readAllProcessOutput();
        p.waitForProcessToFinish (20000);
        if (p.getExitCode() != 0)
            return { "mido failed: " + out.toStdString() };
        std::vector<std::string> lines;
        for (auto& l : juce::StringArray::fromLines (out.trim()))
            lines.push_back (l.toStdString());
        return lines;
    }

    juce::File tempMidiFile (const char* name)
    {
        // The name is fixed per test, so a file left by an earlier failed run is removed first.
        // Two tests that share a name could disturb each other when run in parallel.
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (juce::String ("corvel-test-") + name + ".mid");
        f.deleteFile();
        return f;
    }

    // The timing a reader of a written file gets: tempo values (raw 24-bit field) and note times.
    struct ExportedTiming
    {
        // Stays false unless the file opens, parses and has exactly two tracks; the lists are then
        // empty.
        bool readable = false;
        std::vector<int> tempoMicroseconds; // tempo track, in file order
        std::vector<double> noteTicks;      // note track, in file order
    };

    ExportedTiming readTiming (const juce::File& f)
    {
        ExportedTiming out;
        juce::FileInputStream in (f);
        juce::MidiFile midi;
        // With false, JUCE adds no note-offs of its own, so the note times are those stored in the
        // file.
        if (! in.openedOk() || ! midi.readFrom (in, false) || midi.getNumTracks() != 2)
            return out;
        out.readable = true;
        for (auto* e : *midi.getTrack (0))
            if (e->message.isTempoMetaEvent())
            {
                // The three data bytes are joined as stored, before any conversion to seconds: 07
                // A1 20 gives 500000, which is 120 bpm.
                const auto* d = e->message.getRawData(); // FF 51 03 t2 t1 t0
                out.tempoMicroseconds.push_back ((d[3] << 16) | (d[4] << 8) | d[5]);
                EXPECT_TRUE (std::isfinite (e->message.getTempoSecondsPerQuarterNote()));
            }
        for (auto* e : *midi.getTrack (1))
            if (e->message.isNoteOnOrOff())
                out.noteTicks.push_back (e->message.getTimeStamp());
        return out;
    }

    // Every tempo lies in [1, 0xFFFFFF] microseconds per quarter; every note time is finite, not negative
    // and within what the file's delta times can reach.
    void expectValidTiming (const ExportedTiming& t)
    {
        // A failed ASSERT leaves this helper but not the test that called it, so callers still
        // check the list sizes before they index.
        ASSERT_TRUE (t.readable);
        EXPECT_FALSE (t.tempoMicroseconds.empty());
        for (int us : t.tempoMicroseconds)
        {
            EXPECT_GE (us, 1);
            EXPECT_LE (us, 0xFFFFFF);
        }
        for (double tick : t.noteTicks)
        {
            EXPECT_TRUE (std::isfinite (tick));
            EXPECT_GE (tick, 0.0);
            // A MIDI delta time has at most four bytes of seven bits, which makes 0x0FFFFFFF, or
            // 268,435,455, the largest.
            EXPECT_LE (tick, static_cast<double> (0x0FFFFFFF));
        }
    }

    TransportSnapshot snap (double seconds, double ppq, double barStart, int bar, double bpm, int num = 4, int den = 4)
    {
        // The values are taken as given, so the caller keeps them consistent. For example, 20 s at
        // 120 bpm is quarter 40, and in 4/4 that is the start of bar 11.
        TransportSnapshot s;
        s.seconds = seconds;
        s.ppqPosition = ppq;
        s.ppqOfLastBarStart = barStart;
        s.barNumber = bar;
        s.bpm = bpm;
        s.numerator = num;
        s.denominator = den;
        s.validFlags = s.hostFlags = 0x7D;
        return s;
    }
}

TEST (SongModelNonAraMidiExport, MetaEventsAndNotesAreRelativeToTheExportStart)
{
    // 120 bpm from 0 s, 60 bpm from 20 s (beat 40), 3/4 from 20 s; export from 10 s.
    SongModelNonAra m;
    // The second snapshot lies inside the exported range, so its metre and tempo become events of
    // their own. The first lies before the range and supplies what is in force at tick 0.
    m.AddTransportSnapshots ({ snap (0, 0, 0, 1, 120), snap (20, 40, 40, 11, 60, 3, 4) });

    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10.0);
    notes.addEvent (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), 11.0);
    notes.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 21.0);
    notes.addEvent (juce::MidiMessage::noteOff (1, 64, (juce::uint8) 0), 22.0);

    const auto file = tempMidiFile ("capture");
    // The export rewrites the sequence it is given: the times in notes are seconds before this
    // call and ticks after it.
    m.WriteMidiWithMeta (file, notes, 10.0, 30.0, MidiExportOptions {});

    // beats: 10 s -> 20, 11 s -> 22, 20 s -> 40, 21 s -> 41, 22 s -> 42; ticks relative to 19,200.
    EXPECT_EQ (notes.getEventTime (0), 0.0);
    EXPECT_EQ (notes.getEventTime (1), 1920.0);
    EXPECT_EQ (notes.getEventTime (2), 20160.0);

    // The metre comes before the tempo at the same tick, and comparing bytes holds that order. 81
    // 96 00 is the delta 1 * 16384 + 22 * 128 = 19,200. The metre's denominator is stored as a
    // power of two, so 02 means 4.
    const std::vector<uint8_t> tempoTrack {
        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x01, 0x60,   // 4/4 in force at the start
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,         // 120 bpm in force at the start
        0x81, 0x96, 0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x01, 0x60, // 3/4 at tick 19,200 (20 s)
        0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,         // 60 bpm at tick 19,200
        0x00, 0xFF, 0x2F, 0x00
    };
    // Deltas count from the previous event, not from the start: the second note-on is at 1920 +
    // 18,240 = 20,160. Its delta 81 8E 40 is 16384 + 14 * 128 + 64.
    const std::vector<uint8_t> noteTrack {
        0x00, 0x90, 0x3C, 0x64,
        0x8F, 0x00, 0x80, 0x3C, 0x00,       // +1920
        0x81, 0x8E, 0x40, 0x90, 0x40, 0x5A, // +18240
        0x87, 0x40, 0x80, 0x40, 0x00,       // +960
        0x00, 0xFF, 0x2F, 0x00
    };
    EXPECT_EQ (fileBytes (file), smf (960, { tempoTrack, noteTrack }));

    // The same content with absolute ticks, so that a mistake in the hand-built bytes and one in a
    // reader don't hide each other.
    const std::vector<std::string> expected {
        "header 1 960 2",
        "0 0 time_signature 4 4", "0 0 tempo 500000", "0 19200 time_signature 3 4", "0 19200 tempo 1000000",
        "1 0 note_on 0 60 100", "1 1920 note_off 0 60 0", "1 20160 note_on 0 64 90", "1 21120 note_off 0 64 0",
    };
    EXPECT_EQ (dumpWithJuce (file), expected);
    EXPECT_EQ (dumpWithMido (file), expected);
    // The file is kept when a check failed, so that it can be looked at.
    if (! HasFailure())
        file.deleteFile();
}

TEST (SongModelNonAraMidiExport, ASongWithoutSnapshotsGetsFourFourAtOneHundredTwenty)
{
    // With nothing recorded, time still needs a scale: at 120 bpm 0.5 s is one quarter, tick 960,
    // and 1 s is tick 1920. Channel 2 appears as 1 in the lines.
    SongModelNonAra m;
    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::noteOn (2, 48, (juce::uint8) 127), 0.5);
    notes.addEvent (juce::MidiMessage::noteOff (2, 48, (juce::uint8) 0), 1.0);
    const auto file = tempMidiFile ("empty-song");
    m.WriteMidiWithMeta (file, notes, 0.0, 1.0, MidiExportOptions {});

    const std::vector<std::string> expected {
        "header 1 960 2", "0 0 time_signature 4 4", "0 0 tempo 500000",
        "1 960 note_on 1 48 127", "1 1920 note_off 1 48 0",
    };
    EXPECT_EQ (dumpWithJuce (file), expected);
    EXPECT_EQ (dumpWithMido (file), expected);
    file.deleteFile();
}

// Exporting over an earlier file used to append to it, leaving a file with two headers.
TEST (SongModelNonAraMidiExport, ExportingOverAnEarlierFileReplacesIt)
{
    SongModelNonAra m;
    const auto file = tempMidiFile ("replaced");
    file.replaceWithText ("an older, longer file that is not MIDI at all ......................................");

    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
    notes.addEvent (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), 0.5);
    // Copied before the first export, because that call leaves ticks in notes; exporting notes
    // again would take those ticks for seconds.
    auto again = notes;
    m.WriteMidiWithMeta (file, notes, 0.0, 1.0, MidiExportOptions {});
    const auto once = fileBytes (file);
    m.WriteMidiWithMeta (file, again, 0.0, 1.0, MidiExportOptions {});

    // Had the second export been appended, the file would be longer than after the first and
    // differ here.
    EXPECT_EQ (fileBytes (file), once);
    // Must stop the test when it fails, since the next check reads four bytes from the vector.
    ASSERT_GE (once.size(), 4u);
    EXPECT_EQ (std::string (once.begin(), once.begin() + 4), "MThd");
    EXPECT_EQ (dumpWithJuce (file).front(), "header 1 960 2");
    file.deleteFile();
}

TEST (SongModelNonAraMidiExport, AddMetaEventReplacesOnlyTheSameKindAtTheSameTick)
{
    // The counts trace what happens at tick 0: 600000 takes the place of 500000, leaving one event
    // of 0.6 s per quarter. The time signature is of another kind and is added. The 700000 tempo
    // that follows it is added too, giving three events although a tempo is already at that tick.
    // A tempo at tick 10 makes four.
    juce::MidiMessageSequence seq;
    SongModelNonAra::AddMetaEvent (seq, juce::MidiMessage::tempoMetaEvent (500000), 0);
    SongModelNonAra::AddMetaEvent (seq, juce::MidiMessage::tempoMetaEvent (600000), 0);
    ASSERT_EQ (seq.getNumEvents(), 1);
    EXPECT_NEAR (seq.getEventPointer (0)->message.getTempoSecondsPerQuarterNote(), 0.6, 1e-9);
    SongModelNonAra::AddMetaEvent (seq, juce::MidiMessage::timeSignatureMetaEvent (3, 4), 0);
    SongModelNonAra::AddMetaEvent (seq, juce::MidiMessage::tempoMetaEvent (700000), 0);
    EXPECT_EQ (seq.getNumEvents(), 3);
    SongModelNonAra::AddMetaEvent (seq, juce::MidiMessage::tempoMetaEvent (800000), 10);
    EXPECT_EQ (seq.getNumEvents(), 4);
}

TEST (SongModelNonAraMidiExport, EveryTempoWrittenFitsTheTempoEventWhateverBpmWasRecorded)
{
    // The tempo event holds microseconds per quarter, 60,000,000 / bpm, in 24 bits. 2 bpm would
    // need 30,000,000 and is written as 0xFFFFFF, or 16,777,215. 1e9 bpm would need 0.06, less
    // than the smallest value 1, and counts as no tempo.
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        double bpm;                          // recorded from 20 s on, after 120 bpm from 0 s
        std::vector<int> tempoMicroseconds;  // written, in file order
        std::optional<double> tickAt21s;     // of the note at 21 s, which lasts a tick at least; none: it lies
                                             // beyond the file's last tick and is left out
    };
    // The change at 20 s is quarter 40, tick 38,400, and the note at 21 s adds one second at the
    // recorded tempo, not at the limited one: 2 bpm gives 32 ticks, hence 38,432. At 6e7 bpm that
    // second would be 960,000,000 ticks, more than a file can reach. Where 120 bpm stands in, it
    // is 1920 ticks, and no second tempo is expected.
    const Case cases[] = {
        { "60 bpm", 60.0, { 500000, 1000000 }, 39360 },
        { "2 bpm: slower than the field holds, the slowest it holds", 2.0, { 500000, 0xFFFFFF }, 38432 },
        { "1e-9 bpm", 1e-9, { 500000, 0xFFFFFF }, 38400 },
        { "6e7 bpm: the fastest the field holds", 6e7, { 500000, 1 }, std::nullopt }, // beyond the file: its last tick
        { "1e9 bpm: no tempo, 120", 1e9, { 500000 }, 40320 },
        { "infinite: 120", inf, { 500000 }, 40320 },
        { "not a number: 120", std::numeric_limits<double>::quiet_NaN(), { 500000 }, 40320 },
        { "zero: 120", 0.0, { 500000 }, 40320 },
        { "negative: 120", -60.0, { 500000 }, 40320 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SongModelNonAra m;
        m.AddTransportSnapshots ({ snap (0, 0, 0, 1, 120), snap (20, 40, 40, 11, c.bpm) });

        juce::MidiMessageSequence notes;
        // One note before the tempo change and one after it: the first shows that a strange tempo
        // later on doesn't move earlier notes.
        for (double t : { 10.0, 21.0 })
        {
            notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), t);
            notes.addEvent (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), t + 1.0);
        }
        const auto file = tempMidiFile ("capture-tempo-range");
        m.WriteMidiWithMeta (file, notes, 0.0, 30.0, MidiExportOptions {});

        const auto timing = readTiming (file);
        expectValidTiming (timing);
        EXPECT_EQ (timing.tempoMicroseconds, c.tempoMicroseconds);
        // Two events per note, so a note that is left out must take its note-off with it. The
        // check also guards the indexing below.
        ASSERT_EQ (timing.noteTicks.size(), c.tickAt21s ? 4u : 2u);
        EXPECT_EQ (timing.noteTicks[0], 19200.0); // before the recorded change: exactly where it was
        EXPECT_EQ (timing.noteTicks[1], 21120.0);
        if (c.tickAt21s)
        {
            EXPECT_EQ (timing.noteTicks[2], *c.tickAt21s);
        }
        file.deleteFile();
    }
}

//==============================================================================
#include "Model/SongDataModelAra.h"
#include "Support/AraTestFixture.h"
#include "Support/LogCapture.h"
#include "Support/HangGuard.h"

namespace
{
    using namespace araglue;

    ContentKeySignature keyOf (int root, bool minor, double quarter)
    {
        // The root is counted in fifths from C, not in semitones: 3 is A, 1 is G, -1 is F. The
        // intervals are marked in semitones above that root, so the same seven marks serve any
        // root. Both tables need the same length, or the choice between them in the loop won't
        // compile.
        ContentKeySignature k;
        k.root = root;
        const int major[] = { 0, 2, 4, 5, 7, 9, 11 };
        const int aeolian[] = { 0, 2, 3, 5, 7, 8, 10 };
        for (int i : (minor ? aeolian : major))
            k.intervals[i] = 1;
        k.position = quarter;
        return k;
    }

    using CapturingLog = testsupport::LogCapture;

    class SongDataModelAraMidiExport : public aratest::AraRecordingFixture
    {
    protected:
        ARAMusicalContext* makeContext (std::vector<ContentTempoEntry> tempo, std::vector<ContentBarSignature> bars,
                                        std::vector<ContentKeySignature> keys)
        {
            // The context is created inside an edit of the host and gets its content afterwards.
            // Empty bars or keys are not set at all, which is how a test gets a context without
            // metre or key. The caller still has to select the result in the model.
            ARAMusicalContext* c = nullptr;
            host->edit ([&] { c = host->createMusicalContext ({ "Song" }); });
            host->setTempoEntries (c, std::move (tempo));
            if (! bars.empty()) host->setBarSignatures (c, std::move (bars));
            if (! keys.empty()) host->setKeySignatures (c, std::move (keys));
            return c;
        }

        void TearDown() override
        {
            // The model may still have one of the host's contexts selected, so it goes before the
            // base fixture tears down. Left to the destructor, it would go after that.
            model.reset();
            AraRecordingFixture::TearDown();
        }

        std::unique_ptr<SongDataModelAra> model = std::make_unique<SongDataModelAra>();
    };
}

TEST_F (SongDataModelAraMidiExport, FirstBarFiveInThreeFourShiftsEverythingByElevenThousandFiveHundredTwentyTicks)
{
    // 120 bpm, 3/4 from 0; A minor at 0 s, G major at 6 s, F major at 12 s.
    auto* c = makeContext ({ { 0, 0 }, { 1, 2 } }, { { 3, 4, 0.0 } },
                           { keyOf (3, true, 0.0), keyOf (1, false, 12.0), keyOf (-1, false, 24.0) });
    // The tempo entries pair seconds with quarters: 2 quarters after 1 s is 120 bpm. Keys and bar
    // signatures are placed in quarters, so quarter 12 is 6 s.
    model->selectMusicalContext (c);

    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1.0);
    notes.addEvent (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), 1.5);
    MidiExportOptions options;
    // Starting at bar 5 puts four bars of three quarters in front: 4 * 3 * 960 = 11,520 ticks. The
    // note at 1 s, quarter 2, lands on 1920 + 11,520 = 13,440.
    options.firstBar = 5;

    const auto file = tempMidiFile ("ara-first-bar");
    model->WriteMidiWithMeta (file, notes, 0.0, 20.0, options);
    EXPECT_DOUBLE_EQ (notes.getEventTime (0), 13440.0);

    // Here the tempo comes before the metre, the other way round than in the capture-mode export.
    // The second tempo entry gets its event although the tempo stays the same. In a key event the
    // first byte is signed, so FF is -1, one flat, and the second byte is 1 for minor.
    const std::vector<uint8_t> metaTrack {
        0xDA, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,       // tick 11,520: tempo in force at the start
        0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x01, 0x60,       // 3/4
        0x00, 0xFF, 0x59, 0x02, 0x00, 0x01,                   // A minor
        0x8F, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,       // tick 13,440: the second tempo entry
        0xCB, 0x00, 0xFF, 0x59, 0x02, 0x01, 0x00,             // tick 23,040: G major
        0xDA, 0x00, 0xFF, 0x59, 0x02, 0xFF, 0x00,             // tick 34,560: F major
        0x00, 0xFF, 0x2F, 0x00
    };
    const std::vector<uint8_t> noteTrack {
        0xE9, 0x00, 0x90, 0x3C, 0x64,
        0x87, 0x40, 0x80, 0x3C, 0x00,
        0x00, 0xFF, 0x2F, 0x00
    };
    EXPECT_EQ (fileBytes (file), smf (960, { metaTrack, noteTrack }));

    const std::vector<std::string> expected {
        "header 1 960 2",
        "0 11520 tempo 500000", "0 11520 time_signature 3 4", "0 11520 key_signature Am", "0 13440 tempo 500000",
        "0 23040 key_signature G", "0 34560 key_signature F",
        "1 13440 note_on 0 60 100", "1 14400 note_off 0 60 0",
    };
    EXPECT_EQ (dumpWithJuce (file), expected);
    EXPECT_EQ (dumpWithMido (file), expected);
    if (! HasFailure())
        file.deleteFile();
}

TEST_F (SongDataModelAraMidiExport, ATempoEntryAtTheStartGivesOneEventAndMissingMetreGivesFourFour)
{
    // 120 bpm until 2 s, then 60 bpm; no bar signatures, no keys.
    auto* c = makeContext ({ { 0, 0 }, { 2, 4 }, { 4, 6 } }, {}, {});
    // The export starts at 2 s, exactly on the second entry, so quarter 4 becomes tick 0 and that
    // entry must not be written twice. The last entry, quarter 6, is tick 1920. The tempo runs on
    // past it: the note-off at 5 s is quarter 7, tick 2880.
    model->selectMusicalContext (c);

    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::noteOn (3, 40, (juce::uint8) 64), 3.0);
    notes.addEvent (juce::MidiMessage::noteOff (3, 40, (juce::uint8) 0), 5.0);
    const auto file = tempMidiFile ("ara-start-entry");
    model->WriteMidiWithMeta (file, notes, 2.0, 6.0, MidiExportOptions {});

    const std::vector<std::string> expected {
        "header 1 960 2",
        "0 0 tempo 1000000", "0 0 time_signature 4 4", "0 1920 tempo 1000000",
        "1 960 note_on 2 40 64", "1 2880 note_off 2 40 0",
    };
    EXPECT_EQ (dumpWithJuce (file), expected);
    EXPECT_EQ (dumpWithMido (file), expected);
    if (! HasFailure())
        file.deleteFile();
}

TEST_F (SongDataModelAraMidiExport, WithoutAContextNothingIsWrittenAndTheNotesStay)
{
    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1.0);
    const auto file = tempMidiFile ("ara-no-context");
    // Captures from here on, so the joined text below must be the export's single message and
    // nothing else.
    CapturingLog captured;
    model->WriteMidiWithMeta (file, notes, 0.0, 2.0, MidiExportOptions {});
    EXPECT_FALSE (file.exists());
    // Still in seconds: the early return must come before any conversion of the caller's notes.
    EXPECT_EQ (notes.getEventTime (0), 1.0);
    EXPECT_EQ (captured.lines.joinIntoString ("/"), "SongDataModelAra::WriteMidiWithMeta: No ARA musical context selected, cannot export MIDI.");
}

TEST_F (SongDataModelAraMidiExport, EveryTempoWrittenFitsTheTempoEventWhateverTheTempoEntries)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using Ticks = std::vector<double>;
    struct Case
    {
        const char* name;
        std::vector<ContentTempoEntry> entries; // (seconds, quarters)
        std::vector<int> tempoMicroseconds;     // written for the range 0 s to 10 s, in file order
        std::optional<Ticks> noteTicks;          // of the notes at 0.5, 1.5, 3 and 4 s (none: not checked); a note
                                                 // the file would give no length lasts a tick, unless the next
                                                 // note of its pitch starts on the same tick
    };
    // Ticks follow the entries, not the limited tempo: at 100 s per quarter, 0.5 s is 4.8 ticks
    // and rounds to 5. With a jump of four quarters in the first nanosecond, 0.5 s is quarter 5,
    // tick 4800. An entry without a usable time is passed over, so 0 s and 4 s alone give 120 bpm.
    // An empty list means that no note may be written, unlike nullopt, which skips the check.
    const Case cases[] = {
        { "two entries at one time", { { 0, 0 }, { 0, 4 } }, { 500000 }, Ticks { 0, 1 } },
        { "the first two entries at one time", { { 0, 0 }, { 0, 2 }, { 2, 6 } }, { 500000, 500000 }, Ticks { 960, 2880, 5760, 7680 } },
        { "the first entry after its successor", { { 2, 0 }, { 0, 4 }, { 4, 8 } }, { 1000000, 1000000 }, Ticks { 480, 1440, 2880, 3840 } },
        { "a successor one nanosecond later", { { 0, 0 }, { 1e-9, 4 }, { 2, 8 } }, { 1, 500000, 500000 }, Ticks { 4800, 6720, 9600, 11520 } },
        { "quarters standing still", { { 0, 0 }, { 2, 0 }, { 4, 4 } }, { 500000, 500000 }, Ticks { 0, 1, 1920, 3840 } },
        { "quarters running backwards", { { 0, 4 }, { 2, 0 }, { 4, 4 } }, { 500000, 500000 }, std::nullopt },
        { "slower than the field holds", { { 0, 0 }, { 100, 1 } }, { 0xFFFFFF }, Ticks { 5, 14, 29, 38 } },
        { "faster than the field holds", { { 0, 0 }, { 1, 1e9 } }, { 1, 1 }, Ticks {} },
        { "a time that is not a number", { { 0, 0 }, { nan, 4 }, { 4, 8 } }, { 500000, 500000 }, Ticks { 960, 2880, 5760, 7680 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        model->selectMusicalContext (makeContext (c.entries, {}, {}));

        juce::MidiMessageSequence notes;
        // Both notes have the same pitch and last a second, which gives the four times 0.5, 1.5, 3
        // and 4 s. Equal pitches matter for the cases where both notes fall on one tick.
        for (double t : { 0.5, 3.0 })
        {
            notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), t);
            notes.addEvent (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), t + 1.0);
        }
        const auto file = tempMidiFile ("ara-tempo-range");
        model->WriteMidiWithMeta (file, notes, 0.0, 10.0, MidiExportOptions {});

        const auto timing = readTiming (file);
        expectValidTiming (timing);
        EXPECT_EQ (timing.tempoMicroseconds, c.tempoMicroseconds);
        if (c.noteTicks)
        {
            EXPECT_EQ (timing.noteTicks, *c.noteTicks);
        }
        file.deleteFile();
    }
    model->selectMusicalContext (nullptr);
}

TEST_F (SongDataModelAraMidiExport, BarSignaturesOutOfRangeAreWrittenAsATransportsMetreIs)
{
    struct Case
    {
        int32 numerator, denominator;
        const char* written;
    };
    // Numerator and denominator are judged separately, and an unusable one becomes 4 while the
    // other stays: 0/8 gives 4/8, and 6/-8 gives 6/4. 1 << 30 is a power of two but still too
    // large; 1073741825 is one more and no power of two at all.
    const Case cases[] = {
        { 3, 2147483647, "0 0 time_signature 3 4" },
        { 3, 1073741825, "0 0 time_signature 3 4" },
        { 5, 1 << 30, "0 0 time_signature 5 4" },
        { 6, -8, "0 0 time_signature 6 4" },
        { 0, 8, "0 0 time_signature 4 8" },
        { -7, 16, "0 0 time_signature 4 16" },
        { 300, 2, "0 0 time_signature 4 2" },
    };

    // Removes its file when the test ends, whether or not a check failed.
    const juce::TemporaryFile temporary (".mid");
    const auto file = temporary.getFile();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.numerator) + "/" + std::to_string (c.denominator));
        model->selectMusicalContext (makeContext ({ { 0, 0 }, { 1, 2 } }, { { c.numerator, c.denominator, 0.0 } }, {}));

        juce::MidiMessageSequence notes;
        notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.5);
        notes.addEvent (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), 1.0);
        // Deleted before each export, so that the lines read below cannot come from the previous
        // case.
        file.deleteFile();
        testsupport::runOrEndHungTest ("the export", [&] { model->WriteMidiWithMeta (file, notes, 0.0, 2.0, MidiExportOptions {}); });

        const auto lines = dumpWithJuce (file);
        const auto timeSignatures = std::count_if (lines.begin(), lines.end(),
                                                   [] (const std::string& l) { return l.find ("time_signature") != std::string::npos; });
        // A single metre event: the replaced value must not be joined by a second one for the same
        // bar signature.
        EXPECT_EQ (timeSignatures, 1);
        // Compares whole lines, so the event must also be in track 0 at tick 0. On failure the
        // message shows the full dump.
        EXPECT_NE (std::find (lines.begin(), lines.end(), c.written), lines.end()) << ::testing::PrintToString (lines);
    }
    model->selectMusicalContext (nullptr);
}
