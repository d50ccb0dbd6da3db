#pragma once

#include "Analysis/AnalysisResults.h"
#include "Model/NoteEventList.h"
#include "Model/TransportSnapshot.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <vector>

class PitchModel;
class SongModelNonAra;

/** Version of the song-model stream this build writes. */
constexpr int songModelStreamVersion = 7;

/** Most rows an activation matrix may have in a stream. */
constexpr int maxStoredActivationRows = 1000;

/** What the song-model stream needs of the capture-mode state of one plug-in instance. */
class SongModelStreamState
{
public:
    struct Clip
    {
        juce::String fileName;
        double start = 0.0;   ///< seconds on the host timeline
        double end = 0.0;
    };

    virtual ~SongModelStreamState() = default;

    virtual SongModelNonAra& getSongModel() = 0;
    virtual PitchModel& getPitchModel() = 0;
    /** track "|" file name of every clip of the track, in list order. */
    virtual std::vector<juce::String> listClipKeys (const juce::String& track) = 0;
    virtual std::optional<Clip> getClip (const juce::String& track, const juce::String& fileName) = 0;
    /** Makes an empty clip list and a pitch-model group for a new track. */
    virtual void addTrack (const juce::String& track) = 0;
    virtual void addClip (const juce::String& track, const juce::String& fileName, double start, double length) = 0;
    virtual void addLayerResults (const juce::String& fileName, const juce::String& track,
                                  std::shared_ptr<AAudioToPitch::OutputResults> results, int origin) = 0;
    /** Forgets every track, its clips and their stored results: a restored stream replaces what was there. */
    virtual void removeAllTracks() = 0;
    /** Takes still being recorded into the track, and the host transport recorded with them, which the song
        model gets only once they are clips. */
    struct TakesInProgress
    {
        std::vector<Clip> clips;
        std::vector<TransportSnapshot> transport;
    };
    /** The takes in progress as far as their files hold them now: the stream saves them as clips without
        notes, which a reopened project analyses, and their transport in the song model's block. Any thread. */
    virtual TakesInProgress listTakesInProgress (const juce::String& /*track*/) { return {}; }
};

/**
    Writes the whole stream (version 7) of the given track, its takes in progress among its clips. False when
    a write failed; what was written stays in the output. Called where the host asks for the plug-in's state.
*/
bool writeSongModel (SongModelStreamState& state, juce::OutputStream& out, const juce::String& trackKey);

/**
    Reads a stream and rebuilds the capture state. The whole stream is checked before anything is applied:
    a damaged or truncated stream, or one of a newer build (isSongModelOfNewerVersion), returns false, logs, and
    leaves the state and `trackKey` as they were; a good one replaces the state's tracks and clips.
    On success `trackKey` receives the stored track key (the renderer's own track key).
*/
bool readSongModel (SongModelStreamState& state, juce::InputStream& in, juce::String& trackKey);

/**
    Whether a stream was written by a newer build: its version, or its song-model block's, is one after those
    this build writes. Reads no more than the two versions and puts the stream back where it was.
*/
bool isSongModelOfNewerVersion (juce::InputStream& in);

/**
    The edited mark of the stream's track travels beside the stream, as the attribute NotesEdited="1" of the
    state's XML head: a head without it (a state saved before the mark was kept, or a track without edits)
    means not edited. Sets the attribute on head when the track is edited, and removes it otherwise.
*/
void writeNotesEditedMark (PitchModel& model, const juce::String& trackKey, juce::ValueTree& head);
/**
    Sets the track's edited mark from head's attribute and takes the attribute out of head. "1" is edited,
    "0" or none not edited; any other value is damaged, and so is an invalid head (one that did not parse): it
    counts as edited, so that re-analysis asks before it replaces notes, and logs a line.
*/
void readNotesEditedMark (PitchModel& model, const juce::String& trackKey, juce::ValueTree& head);

/**
    A re-analysis of the whole track still owed when the state was saved (its results are the old ones) travels
    beside the stream as the attribute ReanalysisOwed="1" of the state's XML head. write sets or removes it;
    read takes it out of head and says whether the re-analysis is owed (any value but "1" is not).
*/
void writeReanalysisOwedMark (bool owed, juce::ValueTree& head);
bool readReanalysisOwedMark (juce::ValueTree& head);

/** One analysis result; false for a null result or a failed write. Versions 7 and later layout. */
bool writeLayerResults (juce::OutputStream& out, const AAudioToPitch::OutputResults* results);
/** One analysis result in the layout of stream version `version`; empty (and a log line) on failure. */
std::shared_ptr<AAudioToPitch::OutputResults> readLayerResults (juce::InputStream& in, int version);

bool writeNoteEventList (const NoteEventList* list, juce::OutputStream& out);
/** Appends the stored notes to `list`; false (list unchanged) when the record is damaged. */
bool readNoteEventList (juce::InputStream& in, NoteEventList& list);

/** The 13 group settings of a track; false when the track has no group (nothing written). */
bool writeGroupSettings (PitchModel& model, juce::OutputStream& out, const juce::String& trackKey);
/** Reads the 13 settings and applies them through the model's setters; false without a group or data. */
bool readGroupSettings (PitchModel& model, juce::InputStream& in, const juce::String& trackKey);

/** Stored byte of an activation value: clamped to 0..1 (NaN as 0), times 255, rounded half to even. */
uint8_t quantiseActivation (float value) noexcept;
