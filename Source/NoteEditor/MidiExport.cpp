/*
 * Turns a track's notes into a MIDI file on disk and looks after the folder for files dragged out
 * of an editor. ExportTrackMidi takes a range, such as the one MidiExportRange works out, and has
 * BuildTrackMidiSequence gather the notes clip by clip through CollectMidiNotes. The finished
 * sequence goes to the song model, which writes it to a temporary file that replaces the target
 * after its header has been checked. Ranges are in timeline time, so each clip's playback offset
 * is added to its note times before anything is compared.
 */
#include "NoteEditor/MidiExport.h"
#include "Platform/Files/MakeFolder.h"

#include "Analysis/AnalysisResults.h"
#include "Model/NoteMidiSequence.h"
#include "Model/PitchModel.h"
#include "Model/SongDataModel.h"
#include "NoteEditor/MidiChannels.h"
#include "Model/TakeCover.h"
#include "Platform/Paths/FileNames.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <limits>
#include <optional>

namespace
{
// With a mapping, transpose is ignored and the note takes the entry at its own index in the
// General MIDI list. Without one it is note + transpose, so 120 with a transpose of 12 gives 132
// and is dropped.
std::optional<int> exportNoteNumber (int note, int transpose, const DrumMidi::Mapping* mapping,
                                     juce::uint64* unmappedDrumNotes)
{
    int number = note + transpose;
    if (mapping != nullptr)
    {
        number = note;
        bool found = false;
        for (size_t i = 0; i < DrumMidi::generalMidiNotes.size() && ! found; ++i)
            if (DrumMidi::generalMidiNotes[i] == note)
            {
                number = mapping->notes[i];
                found = true;
            }
        if (! found && unmappedDrumNotes != nullptr)
            ++*unmappedDrumNotes;
    }
    if (number < 0 || number > 127)
        return std::nullopt;
    return number;
}
} // namespace

// The tests run in a fixed order: covered stretches, then the range, then the note number. A drum
// note that is hidden or out of range is therefore not counted as unmapped.
void CollectMidiNotes (std::vector<MidiNote>& out, const NoteEventList& notes, double rangeStart, double rangeEnd,
                       double clipOffset, bool /*withPitchBends*/, int transpose, int channel,
                       const DrumMidi::Mapping* mapping, juce::uint64* unmappedDrumNotes,
                       const takecover::Stretches* onTop, double takeStart)
{
    // A channel outside 1 to 16 is moved to the nearer end, so 0 becomes 1.
    channel = juce::jlimit (1, 16, channel);
    for (const auto& n : notes.notes)
    {
        double on = static_cast<double> (n->startTime) + clipOffset;
        double off = static_cast<double> (n->endTime) + clipOffset;
        if (onTop != nullptr)
        {
            // Must come after the offset has been added, and before the range test, which works on
            // the shortened times.
            const auto shown = takecover::shownPart (*onTop, takeStart, on, off);
            if (shown.isEmpty())
                continue;
            on = shown.getStart();
            off = shown.getEnd();
        }
        // Touching the range is not enough: for 4 to 8, a note from 3.5 to 4 is skipped, while one
        // from 3.5 to 5 goes in as 4 to 5.
        if (on >= rangeEnd || off <= rangeStart)
            continue;
        const auto number = exportNoteNumber (n->note, transpose, mapping, unmappedDrumNotes);
        if (! number)
            continue;
        out.push_back ({ channel, *number, midiVelocityByte (n->velocity), std::max (on, rangeStart),
                         std::min (off, rangeEnd) });
    }
}

std::shared_ptr<juce::MidiMessageSequence> BuildTrackMidiSequence (PitchModel& pitchModel, const juce::String& trackKey,
                                                                   double rangeStart, double rangeEnd,
                                                                   bool withPitchBends, const juce::String& trackName,
                                                                   const DrumMidi::Mapping* mapping,
                                                                   juce::uint64* unmappedDrumNotes,
                                                                   const std::vector<juce::String>& hiddenClips)
{
    auto sequence = std::make_shared<juce::MidiMessageSequence>();
    // Meta event type 3 is the track name in a Standard MIDI File. It sits at the range start,
    // alongside the earliest possible note.
    if (trackName.isNotEmpty())
        sequence->addEvent (juce::MidiMessage::textMetaEvent (3, trackName), rangeStart);

    // Each clip's notes go in as far as they show (takecover), as the window draws them: over overlapping takes only
    // the newest one's.
    std::vector<MidiNote> notes;
    for (const auto& take : takecover::ofTrack (pitchModel, trackKey, hiddenClips))
    {
        const auto& results = *take.results;
        const bool drums = results.isDrums;
        // The mapping goes to drum clips only, so a pitched clip keeps its numbers even when the
        // caller passes one.
        CollectMidiNotes (notes, *results.notes, rangeStart, rangeEnd, results.playbackOffset(), withPitchBends && ! drums,
                          0, MidiChannels::forTrack (drums), drums ? mapping : nullptr, unmappedDrumNotes, &take.onTop,
                          results.regionStart);
    }
    // Added in one call after the loop, so notes of different clips are paired and resolved
    // against each other.
    addMidiNotes (*sequence, std::move (notes));
    return sequence;
}

juce::Range<double> MidiExportRange (PitchModel& pitchModel, const juce::String& trackKey, bool looping,
                                     juce::Range<float> loopRange)
{
    // Start high and end low, so the first clip replaces both. If no clip has results, start < end
    // fails below and the range comes back empty.
    double start = std::numeric_limits<double>::max(), end = std::numeric_limits<double>::lowest();
    if (looping)
    {
        start = loopRange.getStart();
        end = loopRange.getEnd();
    }
    else
    {
        for (const auto& clipKey : pitchModel.GetClipKeys (trackKey))
            if (const auto results = pitchModel.GetLayerResults (clipKey))
            {
                start = std::min (start, results->regionStart);
                end = std::max (end, results->regionEnd);
            }
    }
    // Written as a negated comparison so that NaN, which fails every ordering test, is refused as
    // well.
    if (! (start < end) || ! std::isfinite (start) || ! std::isfinite (end))
        return {};
    return { start, end };
}

juce::String MidiExportBaseName (const juce::String& trackKey, const juce::String& fallback)
{
    auto name = trackKey.upToFirstOccurrenceOf ("|", false, false);
    // The suffix goes only when the key also ends in a bracket: "Bass [ARA 3]" is cut at index 4,
    // while "Bass [ARA 3] x" stays whole.
    const int suffix = name.lastIndexOf (" [ARA ");
    if (suffix >= 0 && name.endsWithChar (']'))
        name = name.substring (0, suffix);
    return paths::fileNameFromText (name.trim(), ".midi", fallback);
}

juce::Result ExportTrackMidi (PitchModel& pitchModel, SongDataModel& songModel, const juce::String& trackKey,
                              const juce::String& trackName, juce::Range<double> range,
                              const DrumMidi::Mapping& mapping, const juce::File& file,
                              const std::vector<juce::String>& hiddenClips)
{
    if (file.getFileName().isEmpty() || file.isDirectory())
        return juce::Result::fail ("No file to export the MIDI notes to.");
    if (range.isEmpty())
        return juce::Result::fail ("There are no notes to export in this range.");
    if (files::makeFolder (file.getParentDirectory()).failed())
        return juce::Result::fail ("Could not create the folder " + file.getParentDirectory().getFullPathName());

    juce::uint64 unmapped = 0;
    auto sequence = BuildTrackMidiSequence (pitchModel, trackKey, range.getStart(), range.getEnd(), false, trackName,
                                            &mapping, &unmapped, hiddenClips);
    if (unmapped > 0)
        juce::Logger::writeToLog ("Drum MIDI export preserved unsupported source notes: " + juce::String (unmapped));

    // The writer reports nothing back, so it writes into a fresh file beside the target, which replaces the
    // target only once it holds a MIDI file.
    juce::TemporaryFile temp (file, midiTemporarySibling (file));
    MidiExportOptions options;
    songModel.WriteMidiWithMeta (temp.getFile(), *sequence, range.getStart(), range.getEnd(), options);

    char header[4] {};
    bool written = false;
    {
        // The inner block closes this stream before the temporary file is moved, since Windows can
        // refuse to move a file that is still open. "MThd" is the tag that opens a Standard MIDI
        // File.
        juce::FileInputStream in (temp.getFile());
        written = in.openedOk() && in.read (header, 4) == 4 && std::memcmp (header, "MThd", 4) == 0;
    }
    // On this return the TemporaryFile destructor deletes the partial file, and the target has not
    // been touched.
    if (! written)
        return juce::Result::fail ("Could not write the MIDI file " + file.getFullPathName());
    if (! temp.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("Could not replace the MIDI file " + file.getFullPathName());
    return juce::Result::ok();
}

DragExportFolder::DragExportFolder (juce::File parentFolder) : parent (std::move (parentFolder)) {}

// An empty folder means no drag made one, so there is nothing to delete.
DragExportFolder::~DragExportFolder()
{
    if (folder != juce::File())
        folder.deleteRecursively();
}

// Also makes a new folder when the earlier one has disappeared from disk since the last drag.
juce::File DragExportFolder::getFile()
{
    // One folder per editor, so the host still sees the plain file name.
    if (folder == juce::File() || ! folder.isDirectory())
    {
        if (files::makeFolder (parent).failed())
            return {};
        // Picks an unused name, adding a number when the plain one is taken, so two editors with
        // the same parent do not share a folder.
        folder = parent.getNonexistentChildFile ("Corvel_drag", {}, false);
        if (! folder.createDirectory())
        {
            // Forgets the name, so getFolder reports none, the destructor deletes nothing and the
            // next drag tries again.
            folder = juce::File();
            return {};
        }
    }
    return folder.getChildFile ("Corvel_export.mid");
}
