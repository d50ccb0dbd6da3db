#pragma once

#include "DrumMidi/Mapping.h"
#include "Model/NoteEventList.h"
#include "Model/NoteMidiSequence.h"
#include "Model/TakeCover.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

class PitchModel;
class SongDataModel;

/** Appends to `out` every note that overlaps [rangeStart, rangeEnd) on the timeline (its times plus
    `clipOffset`), clipped to the range, for addMidiNotes. Drum notes go through `mapping` (unknown rows keep
    their number and count in `unmappedDrumNotes`); note numbers outside 0..127 are skipped. With `onTop` (the
    stretches where a take starting at takeStart lies on top), only each note's shown part (takecover::shownPart). */
void CollectMidiNotes (std::vector<MidiNote>& out, const NoteEventList& notes, double rangeStart, double rangeEnd,
                       double clipOffset, bool withPitchBends, int transpose, int channel,
                       const DrumMidi::Mapping* mapping, juce::uint64* unmappedDrumNotes,
                       const takecover::Stretches* onTop = nullptr, double takeStart = 0.0);

/** The note track of a whole track: a track-name event, then every clip's shown notes (the clips whose keys are
    in `hiddenClips` left out: they cover nothing) over the stretches where
    the clip shows them (takecover), cut where they stop showing (pitched on channel 1, drums on channel 10), sorted by time
    with matched pairs, overlaps resolved as addMidiNotes does. */
std::shared_ptr<juce::MidiMessageSequence> BuildTrackMidiSequence (PitchModel& pitchModel, const juce::String& trackKey,
                                                                   double rangeStart, double rangeEnd,
                                                                   bool withPitchBends, const juce::String& trackName,
                                                                   const DrumMidi::Mapping* mapping,
                                                                   juce::uint64* unmappedDrumNotes,
                                                                   const std::vector<juce::String>& hiddenClips = {});

/** The range the export covers: the loop when it is on, else from the first clip start to the last clip end.
    Empty when nothing can be exported. */
juce::Range<double> MidiExportRange (PitchModel& pitchModel, const juce::String& trackKey, bool looping,
                                     juce::Range<float> loopRange);

/** A readable, file-safe base name for a track key ("Track|clip" or "Bass [ARA 3]" gives "Bass"), short enough
    for ".midi" to follow (paths::fileNameFromText). */
juce::String MidiExportBaseName (const juce::String& trackKey, const juce::String& fallback);

/** Builds and writes the track's export into `file` (hiddenClips as BuildTrackMidiSequence takes them). The file is written beside the target and moved over it
    only when complete, so an earlier file survives an empty range or a failed write. */
juce::Result ExportTrackMidi (PitchModel& pitchModel, SongDataModel& songModel, const juce::String& trackKey,
                              const juce::String& trackName, juce::Range<double> range,
                              const DrumMidi::Mapping& mapping, const juce::File& file,
                              const std::vector<juce::String>& hiddenClips = {});

/** The folder of one note editor's drag exports: a "Corvel_drag" folder of its own below a parent folder, made
    at the first drag and reused by every later one (each export replaces the file whole, so a host still
    reading an earlier one keeps what it opened), deleted with this object. Message thread. */
class DragExportFolder
{
public:
    explicit DragExportFolder (juce::File parentFolder);
    ~DragExportFolder();

    /** The file a drag hands over ("Corvel_export.mid" in the folder, which is made when missing); none when the
        folder cannot be made. */
    juce::File getFile();
    /** The folder in use; none before the first drag. */
    const juce::File& getFolder() const noexcept { return folder; }

private:
    juce::File parent, folder;

    JUCE_DECLARE_NON_COPYABLE (DragExportFolder)
};
