/*
 * Exercises the path from note lists to a written MIDI file, from its single steps up to the
 * editor's own export calls. The first tests collect notes into a sequence and compare its raw
 * bytes; later ones fill a pitch model with clips, export a track and read the file back in ticks.
 * Clips reach the model through a callbacks object owned by the test, so the model's pointer to it
 * is set before the export and cleared before that object goes. Failed writes, leftover files,
 * drag folders and proposed file names are checked against real folders on disk.
 */
#include "NoteEditor/MidiExport.h"

#include "Model/NoteMidiSequence.h"
#include "Model/SongModelNonAra.h"
#include "NoteEditorFixture.h"
#include "Support/MessagePump.h"
#include "Support/TempFolder.h"
#include "../Model/PitchModelTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

using noteeditortest::makeNote;

namespace
{
/** Every event as "time:hex bytes", one per line. */
std::string describe (const juce::MidiMessageSequence& sequence)
{
    // Times get three decimals and the bytes no spaces (group size 0), so a note-on of pitch 62
    // with velocity 64 on channel 1 at one second reads "1.000:903e40". One text comparison thus
    // covers the order, time and content of the events.
    juce::String text;
    for (auto* e : sequence)
        text << juce::String (e->message.getTimeStamp(), 3) << ":"
             << juce::String::toHexString (e->message.getRawData(), e->message.getRawDataSize(), 0) << "\n";
    return text.toStdString();
}

// Takes rows of start, end, pitch and velocity, with times in seconds. The pitch is passed on
// unchecked, which lets a test use numbers outside 0 to 127, such as 200 and -3.
std::unique_ptr<NoteEventList> listOf (std::initializer_list<std::tuple<float, float, int, float>> notes)
{
    auto list = std::make_unique<NoteEventList>();
    for (auto& [s, e, p, v] : notes)
        list->insert (makeNote (s, e, p, v));
    return list;
}

// Takes the note over and hands the same one back with full confidence, so the call can wrap
// makeNote inside an insert.
std::unique_ptr<NoteEvent> confident (std::unique_ptr<NoteEvent> n)
{
    n->confidence = 1.0f;
    return n;
}

/** The sequence the export builds from one clip's notes. */
juce::MidiMessageSequence sequenceOf (const NoteEventList& notes, double rangeStart, double rangeEnd, double clipOffset,
                                      int transpose, int channel, const DrumMidi::Mapping* mapping,
                                      juce::uint64* unmapped)
{
    // The export works in two steps: CollectMidiNotes clips, shifts and maps the notes of one clip
    // and appends them to the vector, then addMidiNotes turns the whole vector into on and off
    // events. The vector is moved into the second step and must not be used after it.
    std::vector<MidiNote> collected;
    CollectMidiNotes (collected, notes, rangeStart, rangeEnd, clipOffset, false, transpose, channel, mapping, unmapped);
    juce::MidiMessageSequence sequence;
    addMidiNotes (sequence, std::move (collected));
    return sequence;
}

// A randomly named folder: a counted name can be taken by a test of another process at the same moment.
using testsupport::TempFolder;
} // namespace

// Event times stay on the timeline at this level: the range start of 1 s is not subtracted, so the
// first event stands at 1.000. The second note runs from 0.25 + 0.5 = 0.75 s to 1.5 s and is cut
// at its front to 1.0; the third would end at 3.5 s and is cut to 3.0. Notes that merely touch a
// range border give no events, which avoids notes of zero length.
TEST (MidiExport, PitchedNotesAreClippedToTheRangeWithTheirOffset)
{
    // Range 1..3 s on the timeline, clip offset +0.5 s.
    const auto notes = listOf ({ { 0.0f, 0.5f, 60, 1.0f },    // 0.5..1.0: ends at the range start, dropped
                                 { 0.25f, 1.0f, 62, 0.5f },   // 0.75..1.5: begins at the range start
                                 { 2.0f, 3.0f, 64, 0.25f },   // 2.5..3.5: stops at the range end
                                 { 2.5f, 2.75f, 65, 1.0f } }); // 3.0..3.25: starts at the range end, dropped
    const auto sequence = sequenceOf (*notes, 1.0, 3.0, 0.5, 0, 1, nullptr, nullptr);
    EXPECT_EQ (describe (sequence), "1.000:903e40\n"
                                    "1.500:803e00\n"
                                    "2.500:904020\n"
                                    "3.000:804000\n");
}

// Mapping entries are indexed by drum row, not by pitch: pitch 36 uses entry 0 and pitch 38 entry
// 1, and both come out as 35 (hex 23). Pitch 37 has no row, so it keeps its own number (hex 25)
// and raises the counter to 1 instead of being lost. Channel 10 shows as the low digit 9 in the
// status bytes 99 and 89.
TEST (MidiExport, DrumNotesGoThroughTheMappingOnChannelTenAndUnknownRowsAreCounted)
{
    DrumMidi::Mapping mapping;
    mapping.notes[0] = 35; // kick
    mapping.notes[1] = 35; // snare onto the same note
    const auto notes = listOf ({ { 0.0f, 0.1f, 36, 1.0f }, { 0.2f, 0.3f, 38, 1.0f }, { 0.4f, 0.5f, 37, 1.0f } });
    juce::uint64 unmapped = 0;
    const auto sequence = sequenceOf (*notes, 0.0, 10.0, 0.0, 0, 10, &mapping, &unmapped);
    EXPECT_EQ (describe (sequence), "0.000:99237f\n"
                                    "0.100:892300\n"
                                    "0.200:99237f\n"
                                    "0.300:892300\n"
                                    "0.400:99257f\n"
                                    "0.500:892500\n");
    EXPECT_EQ (unmapped, 1u);
}

// A MIDI data byte holds seven bits, so forcing 210 or 130 into it would sound as 82 or 2. The
// range is tested after the transposition of 10, which is why 120 drops out and -3 stays.
TEST (MidiExport, NoteNumbersOutsideTheMidiRangeAreNotWrittenAsOtherNotes)
{
    const auto notes = listOf ({ { 0.0f, 0.1f, 200, 1.0f }, { 0.0f, 0.1f, 120, 1.0f }, { 0.0f, 0.1f, -3, 1.0f } });
    const auto sequence = sequenceOf (*notes, 0.0, 1.0, 0.0, 10, 1, nullptr, nullptr);
    // Transposed: 210 and 130 are skipped, -3 becomes 7.
    EXPECT_EQ (describe (sequence), "0.000:90077f\n0.100:800700\n");
}

// A note-on with velocity 0 means note-off in MIDI, so the lowest byte written is 1. Half velocity
// gives 0.5 * 127 = 63.5 and rounds up to 64, while 0.003 gives 0.381, which would round to 0 and
// is lifted to 1. Values outside 0 to 1 are held at the ends, and a NaN also ends up at 1.
TEST (MidiExport, VelocitiesExportAsOneToOneHundredTwentySeven)
{
    const std::vector<std::pair<float, int>> cases { { 1.0f, 127 }, { 0.5f, 64 }, { 0.0f, 1 }, { 0.003f, 1 },
                                                     { 1.5f, 127 }, { -1.0f, 1 }, { std::nanf (""), 1 } };
    for (auto [velocity, expected] : cases)
        EXPECT_EQ (midiVelocityByte (velocity), expected) << velocity;
}

// The name is what stands before the "|", less a closing " [ARA n]", and less characters such as
// ":" and "/" or control characters. The bracket is cut just at the very end, so "Bass [ARA 7]2"
// stays whole. Spaces, dots and tildes at the front go as well, since ".." or "~" would act as a
// path and not as a name. If nothing remains, the second argument is used.
TEST (MidiExport, BaseNamesAreReadableAndFileSafe)
{
    const std::vector<std::pair<const char*, const char*>> cases {
        { "Bass", "Bass" },           { "Bass [ARA 7]", "Bass" }, { "Bass [ARA 7]2", "Bass [ARA 7]2" },
        { "Track|clip:midi", "Track" }, { "a:b/c", "abc" },      { "  ", "Corvel" }, { "..", "Corvel" },
        { "~Bass [ARA 2]", "Bass" },  { "~", "Corvel" },         { ". ~x", "x" },    { "a\tb\x7f", "ab" },
    };
    for (auto [key, expected] : cases)
        EXPECT_EQ (MidiExportBaseName (key, "Corvel"), juce::String (expected)) << key;
}

// Both failures have to leave what was on disk as it was: the first has nothing to write, the
// second has nowhere to write it.
TEST (MidiExport, AnEmptyRangeOrAFailedWriteKeepsTheOldFileAndSaysWhy)
{
    noteeditortest::EditorFixture f;
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("song.mid");
    ASSERT_TRUE (file.replaceWithText ("old"));

    // The default range has no length, so the call must fail before it touches the file, and its
    // message must be filled for the user to see.
    auto result = ExportTrackMidi (f.pitchModel, f.songModel, "Track", "Track", {}, DrumMidi::Mapping {}, file);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
    EXPECT_EQ (file.loadFileAsString(), "old");

    // A path below a plain file cannot be created whatever rights the user has, which makes the
    // write fail in the same way on any machine.
    const auto blocker = temp.folder.getChildFile ("notAFolder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    result = ExportTrackMidi (f.pitchModel, f.songModel, "Track", "Track", { 0.0, 2.0 }, DrumMidi::Mapping {},
                              blocker.getChildFile ("song.mid"));
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (blocker.loadFileAsString(), "x");
}

// The old file is 30000 bytes long, so a size below 1000 shows that it was replaced and not just
// overwritten at its beginning. The count of one file in the folder shows that no helper file
// stays next to the result. No clip is added here: a range with a length is enough for an export
// to succeed, and the file then still has its two tracks.
TEST (MidiExport, ASuccessfulExportReplacesTheOldFileWhole)
{
    noteeditortest::EditorFixture f;
    noteeditortest::useSteady120 (f.songModel);
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("song.mid");
    ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("old", 10000)));

    const auto result = ExportTrackMidi (f.pitchModel, f.songModel, "Track", "Track", { 0.0, 2.0 },
                                         DrumMidi::Mapping {}, file);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    // Reading the file back proves that it parses as MIDI, which the size check alone would not.
    juce::FileInputStream in (file);
    juce::MidiFile midi;
    ASSERT_TRUE (midi.readFrom (in));
    EXPECT_EQ (midi.getNumTracks(), 2);
    EXPECT_LT (file.getSize(), 1000);
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles), 1);
}

// The folder object has to be destroyed before the final count, hence the inner block. Its life is
// followed in order: made at the first request, reused at the next, made again after it was
// deleted, and removed at the end.
TEST (MidiExport, DragsReuseOneFolderThatGoesWithItsOwner)
{
    TempFolder temp;
    {
        DragExportFolder drags (temp.folder);
        const auto first = drags.getFile();
        ASSERT_TRUE (first.replaceWithText ("one"));
        // The file name is fixed and the part that may vary is in the folder's name, so a program
        // that receives the drag sees a plain name.
        EXPECT_EQ (first.getFileName(), "Corvel_export.mid");
        EXPECT_TRUE (first.getParentDirectory().getFileName().startsWith ("Corvel_drag"));
        EXPECT_EQ (drags.getFile(), first) << "the next drag reuses the folder";
        EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findDirectories), 1);

        first.getParentDirectory().deleteRecursively(); // removed from outside: made again
        EXPECT_NE (drags.getFile(), juce::File());
        EXPECT_TRUE (drags.getFolder().isDirectory());
    }
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "nothing is left behind";

    // With a plain file as its parent the folder cannot be made, and getFile reports that with an
    // empty File instead of a path that cannot be written.
    const auto blocker = temp.folder.getChildFile ("file");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    DragExportFolder blocked (blocker);
    EXPECT_EQ (blocked.getFile(), juce::File());
}

// Both exports have to give the same path, so repeated drags do not pile up files. The path
// variables live outside the editor's block because the folder is looked for after the editor is
// gone.
TEST (MidiExport, EveryDragOfAnEditorWritesTheSameFileWhichGoesWithTheEditor)
{
    noteeditortest::EditorFixture f;
    modeltest::RecordingCallbacks callbacks;
    // Maps the track's name to the keys of its clips. The key "Track|keys" joins the track and the
    // clip name that StoreResults gets below, and the same key fetches the layer.
    callbacks.clips["Track"] = { "Track|keys" };
    f.pitchModel.callbacks = &callbacks;
    auto keys = std::make_shared<AAudioToPitch::OutputResults>();
    keys->notes = std::make_shared<NoteEventList>();
    keys->regionEnd = keys->sourceEnd = 4.0;
    f.pitchModel.StoreResults ({ "keys", "Track", 1, 0 }, keys, 0);
    // The notes are put in after StoreResults, because storing works out the shown list anew and
    // would replace them.
    auto notes = std::make_shared<NoteEventList>();
    notes->insert (confident (makeNote (1.0f, 2.0f, 60, 1.0f)));
    f.pitchModel.GetLayerResults ("Track|keys")->notes = notes;

    juce::File first, second;
    {
        NoteEditor editor { f.playHead, f.pitchModel, f.viewModel, f.songModel, f.settings, f.commandManager,
                            f.undoManager, f.keyboardState, false };
        editor.SetEditingTrack ("Track");
        ASSERT_TRUE (editor.ExportMidiToTempFile (first).wasOk());
        ASSERT_TRUE (editor.ExportMidiToTempFile (second).wasOk());
        EXPECT_EQ (first, second);
        EXPECT_TRUE (first.existsAsFile());
    }
    EXPECT_FALSE (first.getParentDirectory().exists()) << "the temporary folder goes with the editor";
    // Locals are destroyed in reverse order, so the callbacks go before the fixture. Clearing the
    // pointer keeps the model from holding the address of a dead object while it is torn down.
    f.pitchModel.callbacks = nullptr;
}

// The expected folder is the remembered one as long as it exists, else the home folder. A folder
// that has gone must not be proposed, as the save dialog would start in a place that is not there.
TEST (MidiExport, TheSaveChooserStartsAtHomeWhenTheMidiFolderIsMissing)
{
    testsupport::ScopedConfigHome home;
    const auto homeFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    TempFolder temp;
    struct Case
    {
        const char* what;
        juce::File remembered;
        juce::File expected;
    };
    const Case cases[] = {
        { "no Documents folder", {}, homeFolder },
        { "a remembered folder that has gone", temp.folder.getChildFile ("gone"), homeFolder },
        { "a remembered folder", temp.folder, temp.folder },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        noteeditortest::EditorFixture f;
        // An empty File stands for "nothing remembered": the setting is then left alone and not
        // set to an empty path.
        if (c.remembered != juce::File())
            f.settings.SetDocumentsFolder (c.remembered);
        EXPECT_EQ (f.editor.GetDefaultMidiFile(), c.expected.getChildFile ("Corvel.midi"));
    }
}

// The out parameter must stay empty on failure, so a caller cannot start a drag with a path to a
// file that was not written.
TEST (MidiExport, ADragWithNothingToExportLeavesNoFile)
{
    noteeditortest::EditorFixture f;
    juce::File written;
    EXPECT_TRUE (f.editor.ExportMidiToTempFile (written).failed());
    EXPECT_EQ (written, juce::File());
}

// No track is selected here, so the proposal falls back on the fixed name.
TEST (MidiExport, TheProposedFileIsCorvelInCaptureMode)
{
    noteeditortest::EditorFixture f;
    EXPECT_EQ (f.editor.GetDefaultMidiFile().getFileName(), "Corvel.midi");
}

// Takes one pitched and one drum clip through range, mapping and sorting at once. The callbacks
// also list "Track|none", for which no results are stored; such a clip has to be passed over. The
// drum clip is listed first and the pitched one stored first, yet the events must come out by
// time.
TEST (MidiExport, ATrackOfAPitchedAndADrumClipBuildsOneSortedNoteTrack)
{
    noteeditortest::EditorFixture f;
    modeltest::RecordingCallbacks callbacks;
    callbacks.clips["Track"] = { "Track|drums", "Track|keys", "Track|none" };
    f.pitchModel.callbacks = &callbacks;

    auto keys = std::make_shared<AAudioToPitch::OutputResults>();
    auto keyNotes = std::make_shared<NoteEventList>();
    keyNotes->insert (confident (makeNote (1.0f, 2.0f, 60, 1.0f)));
    keys->notes = std::make_shared<NoteEventList>();
    // The offset from clip time to the timeline is regionStart - sourceStart = 2.0 - 1.0 = 1.0 s,
    // so the note at 1.0 to 2.0 s in the audio sounds from 2.0 to 3.0 s.
    keys->regionStart = 2.0; // the clip starts at 2 s on the timeline, 1 s into its audio
    keys->regionEnd = 6.0;
    keys->sourceStart = 1.0;
    keys->sourceEnd = 5.0;
    auto drums = std::make_shared<AAudioToPitch::OutputResults>();
    auto drumNotes = std::make_shared<NoteEventList>();
    drumNotes->insert (confident (makeNote (0.5f, 0.75f, 42, 0.5f)));
    drums->notes = std::make_shared<NoteEventList>();
    drums->isDrums = true;
    drums->regionEnd = 4.0;
    drums->sourceEnd = 4.0;
    f.pitchModel.StoreResults ({ "keys", "Track", 1, 0 }, keys, 0);
    f.pitchModel.results[{ "drums", "Track", 1, 0 }].results = drums; // the model does not keep stored drum results
    // Storing recomputes the shown lists from the analysis; these hold the edited notes directly.
    for (auto& [key, list] : { std::pair { "Track|keys", keyNotes }, std::pair { "Track|drums", drumNotes } })
    {
        const auto stored = f.pitchModel.GetLayerResults (key);
        ASSERT_NE (stored, nullptr) << key;
        stored->notes = list;
    }

    // Without a chosen range the result spans all clips: the drums cover 0 to 4 s and the keys 2
    // to 6 s, which gives 0 to 6 s. With the flag set, the range passed in is returned, here 1 to
    // 3 s.
    const auto range = MidiExportRange (f.pitchModel, "Track", false, {});
    EXPECT_EQ (range, juce::Range<double> (0.0, 6.0));
    EXPECT_EQ (MidiExportRange (f.pitchModel, "Track", true, { 1.0f, 3.0f }), juce::Range<double> (1.0, 3.0));

    // Pitch 42 uses entry 2, so the drum note is written as 44, hex 2c.
    DrumMidi::Mapping mapping;
    mapping.notes[2] = 44; // closed hi-hat
    juce::uint64 unmapped = 0;
    const auto sequence = BuildTrackMidiSequence (f.pitchModel, "Track", range.getStart(), range.getEnd(), false,
                                                  "Bass", &mapping, &unmapped);
    // The first event is the track name: ff 03, the length 04 and then the letters of "Bass". The
    // drum note keeps channel 10 and the pitched one channel 1 within the same track.
    EXPECT_EQ (describe (*sequence), "0.000:ff030442617373\n"
                                     "0.500:992c40\n"
                                     "0.750:892c00\n"
                                     "2.000:903c7f\n"
                                     "3.000:803c00\n");
    EXPECT_EQ (unmapped, 0u);
    // Index 1 is the drum's note-on, behind the name event. A right answer means that the on and
    // off events of the sequence were linked, which JUCE does not do by itself when events are
    // added.
    EXPECT_EQ (sequence->getTimeOfMatchingKeyUp (1), 0.75);
    f.pitchModel.callbacks = nullptr;
}

namespace
{
/** One clip of a track: where it starts on the timeline, its notes as (start, end, pitch) in clip time, and how
    long it is. */
struct ClipNotes
{
    double regionStart;
    std::vector<std::tuple<float, float, int>> notes;
    // Stands last with a default, so a case may leave it out. It matters when clips lie side by
    // side: a start of 1.0 and a length of 1.0 end where a clip at 2.0 begins.
    double length = 10.0;
};

/** Adds a clip of the track "Track" that starts at `regionStart` on the timeline, with these notes. */
void addClip (noteeditortest::EditorFixture& f, modeltest::RecordingCallbacks& callbacks, const std::string& name,
              const ClipNotes& clip)
{
    // Clips are appended, so the order of the calls is the order in which the track lists them,
    // whatever their times. The caller must clear the model's callbacks pointer before its
    // callbacks object goes.
    callbacks.clips["Track"].push_back ("Track|" + juce::String (name));
    f.pitchModel.callbacks = &callbacks;
    auto results = std::make_shared<AAudioToPitch::OutputResults>();
    results->notes = std::make_shared<NoteEventList>();
    results->regionStart = clip.regionStart;
    results->regionEnd = clip.regionStart + clip.length;
    // The source is as long as the region and its start is left at the default, so a time in the
    // clip and one on the timeline differ by regionStart alone.
    results->sourceEnd = clip.length;
    f.pitchModel.StoreResults ({ name, "Track", 1, 0 }, results, 0);
    auto notes = std::make_shared<NoteEventList>();
    for (auto [start, end, pitch] : clip.notes)
        notes->insert (confident (makeNote (start, end, pitch, 1.0f)));
    f.pitchModel.GetLayerResults ("Track|" + juce::String (name))->notes = notes;
}

/** A written note: pitch, on tick, off tick. */
using FileNote = std::tuple<int, int, int>;

/** The notes of a written file's note track, paired per pitch in file order; an on while the pitch sounds is
    reported as a note from -1. */
std::vector<FileNote> readNotes (const juce::File& file)
{
    // An unreadable file, or one without exactly two tracks, gives a single note of -1 values.
    // That matches no expected list, so the comparison fails with a visible reason. The stream is
    // closed on return, so the next export can replace the file.
    juce::FileInputStream in (file);
    juce::MidiFile midi;
    if (! in.openedOk() || ! midi.readFrom (in) || midi.getNumTracks() != 2)
        return { { -1, -1, -1 } };
    // Holds the on tick of each pitch that sounds at the moment. File order decides the pairing:
    // where a note ends on the tick at which the next of its pitch begins, the off must come
    // first, or the on is reported with -1.
    std::map<int, int> sounding;
    std::vector<FileNote> notes;
    for (auto* e : *midi.getTrack (1))
    {
        const auto& m = e->message;
        const int tick = juce::roundToInt (m.getTimeStamp());
        if (m.isNoteOn())
        {
            if (sounding.count (m.getNoteNumber()) > 0)
                notes.emplace_back (m.getNoteNumber(), -1, tick);
            sounding[m.getNoteNumber()] = tick;
        }
        else if (m.isNoteOff())
        {
            const auto it = sounding.find (m.getNoteNumber());
            // An off without a sounding note is kept with an on tick of -1 rather than dropped, so
            // stray events make a comparison fail too.
            notes.emplace_back (m.getNoteNumber(), it == sounding.end() ? -1 : it->second, tick);
            if (it != sounding.end())
                sounding.erase (it);
        }
    }
    // Sorted by on tick and then by pitch, because notes are collected when they end. Expected
    // lists have to be written in this order.
    std::sort (notes.begin(), notes.end(), [] (const FileNote& a, const FileNote& b)
               { return std::tie (std::get<1> (a), std::get<0> (a)) < std::tie (std::get<1> (b), std::get<0> (b)); });
    return notes;
}
} // namespace

// Overlapping notes of one pitch were cut short or written with no length; a short note inside a long one ended the
// pitch at its own end, though the window drew the long one on.
TEST (MidiExport, EachNoteOfAPitchStartsWhereItStartsAndThePitchSoundsUntilTheLatestEndOfItsNotes)
{
    // At 120 bpm a second has two quarter notes, so the file has 960 ticks to the quarter.
    constexpr int second = 1920; // ticks at 120 bpm
    struct Case
    {
        const char* what;
        std::vector<ClipNotes> clips;
        // Ticks in the file count from the start of this range: with a range of 1 to 3 s, a note
        // at 1.5 s is expected at tick 960.
        juce::Range<double> range;
        std::vector<FileNote> expected;
    };
    // A pitch has one voice: a new note stops the one before it, and the last one started runs on
    // to the latest end. Notes of 0 to 4, 1 to 3 and 1.5 to 2 s thus become 0 to 1, 1 to 1.5 and
    // 1.5 to 4 s. Rounding sets the shortest cases: 1.0001 s is tick 1920.192, which rounds to the
    // start tick 1920, so the end is moved to 1921. A next note at 1.0003 s is tick 1920.576 and
    // starts at 1921, and the tiny note before it goes.
    const Case cases[] = {
        { "a second note starting while the first sounds", { { 0.0, { { 0.0f, 2.0f, 60 }, { 1.0f, 10.0f, 60 } } } },
          { 0.0, 10.0 }, { { 60, 0, second }, { 60, second, 10 * second } } },
        { "a later-listed clip lying earlier in time", { { 2.0, { { 0.0f, 1.0f, 60 } }, 2.0 }, { 1.0, { { 0.0f, 1.0f, 60 } }, 1.0 } },
          { 0.0, 4.0 }, { { 60, second, 2 * second }, { 60, 2 * second, 3 * second } } },
        { "abutting notes in one clip", { { 0.0, { { 0.0f, 1.0f, 60 }, { 1.0f, 2.0f, 60 } } } },
          { 0.0, 4.0 }, { { 60, 0, second }, { 60, second, 2 * second } } },
        { "a short note inside a long one: the pitch sounds to the long one's end",
          { { 0.0, { { 0.0f, 4.0f, 60 }, { 1.0f, 2.0f, 60 } } } },
          { 0.0, 4.0 }, { { 60, 0, second }, { 60, second, 4 * second } } },
        { "a short note inside a long one, the export range ending first", { { 0.0, { { 1.0f, 3.0f, 60 }, { 1.5f, 2.0f, 60 } } } },
          { 0.0, 2.5 }, { { 60, second, 3 * second / 2 }, { 60, 3 * second / 2, 5 * second / 2 } } },
        { "three notes, each inside the one before", { { 0.0, { { 0.0f, 4.0f, 60 }, { 1.0f, 3.0f, 60 }, { 1.5f, 2.0f, 60 } } } },
          { 0.0, 4.0 }, { { 60, 0, second }, { 60, second, 3 * second / 2 }, { 60, 3 * second / 2, 4 * second } } },
        { "notes starting together: the longest stays", { { 0.0, { { 0.0f, 1.0f, 60 }, { 0.0f, 3.0f, 60 } } } },
          { 0.0, 4.0 }, { { 60, 0, 3 * second } } },
        { "other pitches are not touched", { { 0.0, { { 0.0f, 2.0f, 60 }, { 1.0f, 3.0f, 62 } } } },
          { 0.0, 4.0 }, { { 60, 0, 2 * second }, { 62, second, 3 * second } } },
        { "a note ending at the export start is left out", { { 0.0, { { 0.0f, 1.0f, 62 }, { 1.5f, 2.0f, 64 } } } },
          { 1.0, 3.0 }, { { 64, second / 2, second } } },
        { "a note shorter than half a tick lasts one", { { 0.0, { { 1.0f, 1.0001f, 65 }, { 2.0f, 3.0f, 65 } } } },
          { 0.0, 4.0 }, { { 65, second, second + 1 }, { 65, 2 * second, 3 * second } } },
        { "a note shorter than half a tick right before the next of its pitch is left out",
          { { 0.0, { { 1.0f, 1.0001f, 65 }, { 1.0003f, 3.0f, 65 } } } },
          { 0.0, 4.0 }, { { 65, second + 1, 3 * second } } },
    };

    // All cases write to the same path, so each export also has to replace the result of the one
    // before.
    TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        noteeditortest::EditorFixture f;
        noteeditortest::useSteady120 (f.songModel);
        modeltest::RecordingCallbacks callbacks;
        for (size_t i = 0; i < c.clips.size(); ++i)
            addClip (f, callbacks, "clip" + std::to_string (i), c.clips[i]);

        const auto file = temp.folder.getChildFile ("export.mid");
        const auto result = ExportTrackMidi (f.pitchModel, f.songModel, "Track", "Track", c.range,
                                             DrumMidi::Mapping {}, file);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (readNotes (file), c.expected);
        // The fixture and the callbacks are made anew for each case, so the pointer has to be
        // cleared inside the loop.
        f.pitchModel.callbacks = nullptr;
    }
}

// With true as its last argument the editor names the file after its track: the colon and the
// closing "[ARA 3]" go, the space inside the name stays.
TEST (MidiExport, TheAraProposalIsTheTracksBaseName)
{
    noteeditortest::EditorFixture f;
    NoteEditor ara { f.playHead, f.pitchModel, f.viewModel, f.songModel, f.settings, f.commandManager,
                     f.undoManager, f.keyboardState, true };
    ara.SetEditingTrack ("Bass: Take [ARA 3]");
    EXPECT_EQ (ara.GetDefaultMidiFile().getFileName(), "Bass Take.midi");
}

// A track named "~Bass" proposed a file in a home folder; 128 two-byte characters a name too long to save.
TEST (MidiExport, TheAraProposalIsAFileInTheChosenFolderThatCanBeWritten)
{
    testsupport::ScopedConfigHome home;
    TempFolder temp;
    // The letter takes two bytes in UTF-8, so 128 of them need 256 bytes, while common file
    // systems allow 255 for a name. The expected 125 letters take 250 bytes, and ".midi" fills the
    // other 5.
    const auto longName = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 128);
    struct Case
    {
        const char* what;
        juce::String track, expected;
    };
    const Case cases[] = {
        { "a leading tilde", "~Bass [ARA 3]", "Bass.midi" },
        { "only a tilde", "~", "Corvel.midi" },
        { "long two-byte name", longName + " [ARA 1]", longName.substring (0, 125) + ".midi" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        noteeditortest::EditorFixture f;
        noteeditortest::useSteady120 (f.songModel);
        f.settings.SetDocumentsFolder (temp.folder);
        NoteEditor ara { f.playHead, f.pitchModel, f.viewModel, f.songModel, f.settings, f.commandManager,
                         f.undoManager, f.keyboardState, true };
        ara.SetEditingTrack (c.track);
        const auto proposal = ara.GetDefaultMidiFile();
        // A name that still began with a tilde could be read as a home folder and lead out of the
        // chosen one, so the parent folder is checked apart from the name.
        EXPECT_EQ (proposal.getParentDirectory(), temp.folder);
        EXPECT_EQ (proposal.getFileName(), c.expected);

        modeltest::RecordingCallbacks callbacks;
        // The exported notes belong to "Track" and not to the track the editor shows. What counts
        // here is that the proposed path can be written and read back.
        addClip (f, callbacks, "keys", { 0.0, { { 0.0f, 1.0f, 60 } } });
        const auto saved = ExportTrackMidi (f.pitchModel, f.songModel, "Track", "Track", { 0.0, 2.0 },
                                            DrumMidi::Mapping {}, proposal);
        EXPECT_TRUE (saved.wasOk()) << saved.getErrorMessage();
        EXPECT_EQ (readNotes (proposal), std::vector<FileNote> ({ { 60, 0, 1920 } }));
        f.pitchModel.callbacks = nullptr;
    }
}
