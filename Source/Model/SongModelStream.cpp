/*
 * Saves and restores one track's state as a flat binary stream: version and tag, song-model block,
 * track key, clip results, then the group's settings. Fields carry no names, so each writer and
 * its parser must keep the same order, and a layout change needs a version test on the reading
 * side. Reading checks stored counts against the data left before allocating, and tests r.ok after
 * runs of reads. readSongModel parses the whole stream into locals before it changes the state, so
 * a failed load leaves the state as it was. The edited and reanalysis marks travel separately, as
 * properties of a ValueTree head.
 */
#include "Model/SongModelStream.h"

#include "Core/Identifiers.h"
#include "Model/BoundedStreamReader.h"
#include "Model/PitchModel.h"
#include "Model/SongModelNonAra.h"
#include "Platform/Host/HostMusicalValues.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
    using Results = AAudioToPitch::OutputResults;

    // Written after the version and compared on reading: with another text here, streams saved
    // earlier would be refused.
    const char* const streamTag = "SongModel";
    const char* const readError = "ERROR Reading ARA saved data!";
    const char* const readPitchError = "ERROR Reading ARA saved pitch data!";
    const char* const writeError = "ERROR Writing ARA to persist data!";

    // Returns false in every case, so a reader can log and give up in one statement. `what` is put
    // into the middle of the sentence.
    bool logNewer (const char* what)
    {
        juce::Logger::writeToLog (juce::String ("WARNING Saved state not read: its ") + what
                                  + " is of a newer version of the plug-in");
        return false;
    }

    // About 1/255, the inverse of the scaling in quantiseActivation: a stored 255 reads as about
    // 1.0 and a stored 128 as about 0.502.
    constexpr float byteScale = 0.003921569f;
    // Start, end, a one-byte note, velocity and confidence: 17 bytes. Must follow any change to
    // the note layout in parseNotes and writeNoteEventList.
    constexpr juce::int64 storedNoteBytes = 4 + 4 + 1 + 4 + 4;
    // The smallest matrix: the terminator of an empty name, then rows and columns, 9 bytes with no
    // cells.
    constexpr juce::int64 minMatrixBytes = 1 + 4 + 4;
    // The block with both strings empty, so one terminator byte each: 28 bytes in all.
    constexpr juce::int64 groupSettingsMinBytes = 3 + 1 + 1 + 4 + 3 + 4 * 4;

    // Picks the cell format for both the writer and the parser. Versions below 5 hold floats, 5
    // and 6 hold bytes for every matrix, and from 7 on "onset" and "velocity" are floats again. A
    // "note" matrix of 100 cells thus takes 400 bytes in version 4 and 100 in version 7. Changing
    // the rule for an existing version would misread its saved streams.
    bool storedAsBytes (int version, const std::string& name)
    {
        if (version == 5 || version == 6)
            return true;
        return version >= 7 && name != "onset" && name != "velocity";
    }

    // The values of one group-settings block, in stored order.
    struct GroupSettings
    {
        bool showSpectrogram = false, showNotes = false, showMidi = false;
        juce::String profile, algorithm;
        float noteStart = 0.0f;
        bool showPitchbends = false, playAudio = false, playMidi = false;
        float midiVol = 0.0f, midiPan = 0.0f, audioVol = 0.0f, audioPan = 0.0f;
    };

    // Reads in the order writeGroupSettings writes. Nothing is checked here: the values mean
    // something only if r.ok still holds afterwards, which both callers test before applying them.
    GroupSettings parseGroupSettings (BoundedStreamReader& r)
    {
        GroupSettings g;
        g.showSpectrogram = r.readBool();
        g.showNotes = r.readBool();
        g.showMidi = r.readBool();
        g.profile = r.readString();
        g.algorithm = r.readString();
        g.noteStart = r.readFloat();
        g.showPitchbends = r.readBool();
        g.playAudio = r.readBool();
        g.playMidi = r.readBool();
        g.midiVol = r.readFloat();
        g.midiPan = r.readFloat();
        g.audioVol = r.readFloat();
        g.audioPan = r.readFloat();
        return g;
    }

    // Needs a valid group index; callers drop a negative IndexOfGroup result first. The layer
    // numbers 0, 1 and 2 stand for spectrogram, notes and MIDI.
    void applyGroupSettings (PitchModel& model, int index, const GroupSettings& g)
    {
        model.SetLayerVisible (index, 0, g.showSpectrogram);
        model.SetLayerVisible (index, 1, g.showNotes);
        model.SetLayerVisible (index, 2, g.showMidi);
        model.SetProfile (index, g.profile.toStdString());
        model.SetPitchAlgoName (index, g.algorithm.toStdString(), false);
        model.SetNoteStart (index, g.noteStart, true);
        model.SetShowPitchbends (index, g.showPitchbends);
        model.SetPlayAudio (index, g.playAudio);
        model.SetPlayMidi (index, g.playMidi);
        model.SetMidiVol (index, g.midiVol);
        model.SetMidiPan (index, g.midiPan);
        model.SetAudioPlayVol (index, g.audioVol);
        model.SetAudioPlayPan (index, g.audioPan);
    }

    // Notes with NaN times would break the list's strict ordering.
    void sanitise (NoteEvent& n)
    {
        // The start is repaired first because the end may fall back on it: a NaN end gives a note
        // of zero length, and two NaNs give a note from 0 to 0.
        if (std::isnan (n.startTime))
            n.startTime = 0.0f;
        if (std::isnan (n.endTime))
            n.endTime = n.startTime;
    }

    // Appends to `out`. After a failure part way through, `out` may hold some of the notes, so
    // callers discard it.
    bool parseNotes (BoundedStreamReader& r, std::vector<std::unique_ptr<NoteEvent>>& out)
    {
        // Only the low 32 bits of the stored 64-bit count are used: 0x100000002 reads as 2.
        const auto count = static_cast<int32_t> (static_cast<uint32_t> (r.readInt64() & 0xffffffff));
        // Checked before the reserve, so a damaged count cannot ask for memory the stream has no
        // notes for: 1000 notes need 17000 bytes.
        if (! r.ok || ! r.canHold (count, storedNoteBytes))
            return false;

        out.reserve (out.size() + static_cast<size_t> (count));
        for (int32_t i = 0; i < count; ++i)
        {
            auto n = std::make_unique<NoteEvent>();
            n->startTime = r.readFloat();
            n->endTime = r.readFloat();
            // The cast makes the byte signed even where plain char is unsigned: 0xff becomes -1.
            n->note = static_cast<signed char> (r.readByte());
            n->velocity = r.readFloat();
            n->confidence = r.readFloat();
            sanitise (*n);
            out.push_back (std::move (n));
        }
        return r.ok;
    }

    // Returns null, with the reason logged, when the data is short or impossible. Timeline
    // positions are left unchecked on purpose of the callers: by then the stream stands after this
    // result, so readSongModel can drop one clip and go on with the next.
    std::shared_ptr<Results> parseLayerResults (BoundedStreamReader& r, int version)
    {
        auto fail = [] (const char* message)
        {
            juce::Logger::writeToLog (message);
            return std::shared_ptr<Results>();
        };

        std::map<std::string, std::shared_ptr<Block2d<float>>> matrices;
        const int count = r.readInt();
        if (! r.ok)
            return fail (readError);
        // A count of zero or less skips both this test and the loop, giving a result without
        // matrices.
        if (count > 0 && ! r.canHold (count, minMatrixBytes))
            return fail (readError);

        for (int m = 0; m < count; ++m)
        {
            const auto name = r.readString().toStdString();
            // Sizes, note lists and region values follow every name, so a stream that ends here
            // has been cut short.
            if (! r.ok || r.isExhausted())
                return fail (readError);
            const int rows = r.readInt();
            const int cols = r.readInt();
            if (! r.ok || r.isExhausted() || rows > maxStoredActivationRows || rows < 0 || cols < 0)
                return fail (readError);

            const bool bytes = storedAsBytes (version, name);
            // Widened before multiplying, as the product of two ints can overflow: 100 rows of
            // 30,000,000 columns make 3,000,000,000 cells.
            const auto values = static_cast<juce::int64> (rows) * cols;
            // Too little data left means a byte row would come up short.
            if (! r.canHold (values, bytes ? 1 : 4))
                return fail (bytes ? readPitchError : readError);

            auto block = std::make_shared<Block2d<float>> (rows, cols);
            if (bytes)
            {
                // Without rows the buffer stays empty. A stored size of 0 by 2,000,000,000 has no
                // cells, so the size test above says nothing about its column count.
                std::vector<uint8_t> row (rows > 0 ? static_cast<size_t> (cols) : 0u);
                for (int y = 0; y < rows; ++y)
                {
                    if (cols > 0 && ! r.readRaw (row.data(), cols))
                        return fail (readPitchError);
                    for (int x = 0; x < cols; ++x)
                        block->at (y, x) = static_cast<float> (row[static_cast<size_t> (x)]) * byteScale;
                }
            }
            else
            {
                // Fills the cells in the order of the `values` vector, the same order
                // writeLayerResults writes them in.
                for (auto& v : block->values)
                    v = r.readFloat();
            }
            if (! r.ok || r.isExhausted())
                return fail (readError);
            matrices[name] = block; // a later matrix of the same name replaces the earlier one
        }

        auto shown = std::make_shared<NoteEventList>();
        auto hidden = std::make_shared<NoteEventList>();
        if (! parseNotes (r, shown->notes) || ! parseNotes (r, hidden->notes))
            return fail (readError);
        // Must come after the notes are in place. The hidden list gets no index here.
        shown->rebuildNoteIndex();

        auto results = std::make_shared<Results>();
        results->threshold = r.readFloat();
        results->regionStart = r.readDouble();
        results->regionEnd = r.readDouble();
        results->sourceStart = r.readDouble();
        results->sourceEnd = r.readDouble();
        results->tuningHz = r.readFloat();
        results->tuningCents = r.readInt();
        results->colour = r.readInt();
        // Older streams do not hold these two fields and keep the defaults of Results. Reading
        // them anyway would eat into the next clip's key.
        if (version >= 6)
        {
            results->isDrums = r.readBool();
            results->carriedValue = r.readDouble();
        }
        if (! r.ok)
            return fail (readError);

        // Handed over after the last check, so callers get a complete result or null.
        results->activations = std::move (matrices);
        results->notes = std::move (shown);
        results->hiddenNotes = std::move (hidden);
        return results;
    }

    // A region no recording can have (not a number, beyond any project) is damage.
    bool hasUsableRegion (const Results& r)
    {
        for (const double position : { r.regionStart, r.regionEnd, r.sourceStart, r.sourceEnd })
            if (! hostmusic::isUsablePosition (position))
                return false;
        return true;
    }

    // The matrices a result keeps in the stream: the others are not written.
    std::vector<std::string> storedMatrixNames (const Results& r)
    {
        return r.isDrums ? std::vector<std::string> { "onset", "velocity" } : std::vector<std::string> { "note" };
    }

    // Null both for a name that is not there and for an empty entry. The pointer is borrowed and
    // lasts as long as the result keeps the matrix.
    const Block2d<float>* storedMatrix (const Results& r, const std::string& name)
    {
        const auto it = r.activations.find (name);
        return it != r.activations.end() ? it->second.get() : nullptr;
    }

    // Whether the stream holds anything of a result: one without it reads back as a clip not analysed yet.
    bool hasContent (const Results& r)
    {
        // A matrix counts by being there, even with no cells. A region alone is not content, which
        // is how writeSongModel's placeholder clips are told apart on reading.
        for (const auto& name : storedMatrixNames (r))
            if (storedMatrix (r, name) != nullptr)
                return true;
        return (r.notes != nullptr && ! r.notes->notes.empty()) || (r.hiddenNotes != nullptr && ! r.hiddenNotes->notes.empty());
    }
}

// Maps 0..1 to 0..255, clamping what lies outside: 1.7 gives 255 and -0.2 gives 0. With the
// default rounding mode 0.5 becomes 127.5 and rounds to 128, which reads back as about 0.502.
uint8_t quantiseActivation (float value) noexcept
{
    // NaN is caught first: it would pass through the clamp, and converting it to an integer is
    // undefined.
    const float clamped = std::isnan (value) ? 0.0f : juce::jlimit (0.0f, 1.0f, value);
    const float scaled = std::nearbyint (clamped * 255.0f); // halfway cases to even
    return static_cast<uint8_t> (juce::jlimit (0.0f, 255.0f, scaled));
}

//==============================================================================
bool writeNoteEventList (const NoteEventList* list, juce::OutputStream& out)
{
    // A null list is stored as a count of 0, so it reads back as an empty list.
    if (list == nullptr)
        return out.writeInt64 (0);

    if (! out.writeInt64 (static_cast<juce::int64> (list->notes.size())))
        return false;
    for (auto& n : list->notes)
    {
        if (! (out.writeFloat (n->startTime) && out.writeFloat (n->endTime) && out.writeByte (static_cast<char> (n->note & 0xff))
               && out.writeFloat (n->velocity) && out.writeFloat (n->confidence)))
            return false;
    }
    return true;
}

// Parses into a separate vector, so a failure leaves `list` unchanged. On success the notes go
// after those already there, and the list's index is not rebuilt.
bool readNoteEventList (juce::InputStream& in, NoteEventList& list)
{
    BoundedStreamReader r (in);
    std::vector<std::unique_ptr<NoteEvent>> notes;
    if (! parseNotes (r, notes))
        return false;
    list.notes.reserve (list.notes.size() + notes.size());
    for (auto& n : notes)
        list.notes.push_back (std::move (n));
    return true;
}

bool writeLayerResults (juce::OutputStream& out, const Results* results)
{
    if (results == nullptr)
        return false;

    // Collected first because the number of matrices goes ahead of them. The pointers are borrowed
    // from `results`.
    std::vector<std::pair<std::string, const Block2d<float>*>> chosen;
    for (const auto& name : storedMatrixNames (*results))
        if (const auto* block = storedMatrix (*results, name))
            chosen.emplace_back (name, block);

    if (! out.writeInt (static_cast<int> (chosen.size())))
        return false;
    for (auto& [name, block] : chosen)
    {
        if (! (out.writeString (name) && out.writeInt (block->rows) && out.writeInt (block->cols)))
            return false;
        // The cell format must be the one the parser derives from the version in the stream's
        // head, hence the version written by writeSongModel.
        if (storedAsBytes (songModelStreamVersion, name))
        {
            std::vector<uint8_t> row (block->rows > 0 ? static_cast<size_t> (block->cols) : 0u);
            for (int y = 0; y < block->rows; ++y)
            {
                for (int x = 0; x < block->cols; ++x)
                    row[static_cast<size_t> (x)] = quantiseActivation (block->at (y, x));
                if (block->cols > 0 && ! out.write (row.data(), row.size()))
                    return false;
            }
        }
        else
        {
            for (float v : block->values)
                if (! out.writeFloat (v))
                    return false;
        }
    }

    // && runs left to right and stops at the first failed write, so this expression also fixes the
    // stored order. isDrums and carriedValue are written unconditionally, matching the version 6
    // branch of parseLayerResults.
    return writeNoteEventList (results->notes.get(), out) && writeNoteEventList (results->hiddenNotes.get(), out)
        && out.writeFloat (results->threshold) && out.writeDouble (results->regionStart) && out.writeDouble (results->regionEnd)
        && out.writeDouble (results->sourceStart) && out.writeDouble (results->sourceEnd) && out.writeFloat (results->tuningHz)
        && out.writeInt (results->tuningCents) && out.writeInt (results->colour) && out.writeBool (results->isDrums)
        && out.writeDouble (results->carriedValue);
}

// A negative version is read as 1: float cells and no drum fields. Here an unusable region fails
// the whole read, whereas readSongModel drops just that clip.
std::shared_ptr<Results> readLayerResults (juce::InputStream& in, int version)
{
    BoundedStreamReader r (in);
    auto results = parseLayerResults (r, version < 0 ? 1 : version);
    if (results != nullptr && ! hasUsableRegion (*results))
    {
        juce::Logger::writeToLog (readError);
        return {};
    }
    return results;
}

// Writes nothing and returns false when the track has no group; otherwise the order is that of
// parseGroupSettings.
bool writeGroupSettings (PitchModel& model, juce::OutputStream& out, const juce::String& trackKey)
{
    const int g = model.IndexOfGroup (trackKey);
    if (g < 0)
        return false;
    return out.writeBool (model.GetGroupBool (g, IDs::ShowSpectrogram)) && out.writeBool (model.GetGroupBool (g, IDs::ShowNotes))
        && out.writeBool (model.GetGroupBool (g, IDs::ShowMidi)) && out.writeString (model.GetGroupString (g, IDs::Profile))
        && out.writeString (model.GetGroupString (g, IDs::PitchAlgoName)) && out.writeFloat (model.GetGroupFloat (g, IDs::NoteStart))
        && out.writeBool (model.GetGroupBool (g, IDs::ShowPitchbends)) && out.writeBool (model.GetGroupBool (g, IDs::PlayAudio))
        && out.writeBool (model.GetGroupBool (g, IDs::PlayMidi)) && out.writeFloat (model.GetGroupFloat (g, IDs::MidiVol))
        && out.writeFloat (model.GetGroupFloat (g, IDs::MidiPan)) && out.writeFloat (model.GetGroupFloat (g, IDs::AudioPlayVol))
        && out.writeFloat (model.GetGroupFloat (g, IDs::AudioPlayPan));
}

bool readGroupSettings (PitchModel& model, juce::InputStream& in, const juce::String& trackKey)
{
    // Looked up before any read, so an unknown group leaves the stream where it was.
    const int g = model.IndexOfGroup (trackKey);
    if (g < 0)
        return false;
    BoundedStreamReader r (in);
    const auto settings = parseGroupSettings (r);
    if (! r.ok)
        return false; // a missing block leaves the group's own settings
    applyGroupSettings (model, g, settings);
    return true;
}

//==============================================================================
void writeNotesEditedMark (PitchModel& model, const juce::String& trackKey, juce::ValueTree& head)
{
    // An empty key or unknown group gives -1, which removes the mark, so one left in the head from
    // earlier is not saved again.
    const int g = trackKey.isEmpty() ? -1 : model.IndexOfGroup (trackKey);
    if (g >= 0 && model.GetNotesEdited (g))
        head.setProperty (IDs::NotesEdited, "1", nullptr);
    else
        head.removeProperty (IDs::NotesEdited, nullptr);
}

// Moves the mark from the head into the model. No mark or "0" means not edited and "1" means
// edited; anything else, such as "yes", counts as edited and is logged.
void readNotesEditedMark (PitchModel& model, const juce::String& trackKey, juce::ValueTree& head)
{
    const auto stored = head.getProperty (IDs::NotesEdited);
    head.removeProperty (IDs::NotesEdited, nullptr);

    // A missing property and a stored empty text both give an empty string here, so isVoid() tells
    // them apart: the first means not edited, the second is damage.
    const auto text = stored.toString();
    // A head that did not parse holds no mark that could be read: the track counts as edited.
    const bool edited = ! head.isValid() || (! stored.isVoid() && text != "0");
    if (! head.isValid())
        juce::Logger::writeToLog ("WARNING Saved edited mark cannot be read (the state's head is damaged): the track "
                                  "counts as edited");
    else if (edited && text != "1")
        juce::Logger::writeToLog ("WARNING Saved edited mark is damaged (" + text.substring (0, 20).quoted()
                                  + "): the track counts as edited");

    const int g = trackKey.isEmpty() ? -1 : model.IndexOfGroup (trackKey);
    if (g >= 0)
        model.SetNotesEdited (g, edited);
}

void writeReanalysisOwedMark (bool owed, juce::ValueTree& head)
{
    // Removed when nothing is owed, so a head that already carries the mark does not keep it.
    if (owed)
        head.setProperty (IDs::ReanalysisOwed, "1", nullptr);
    else
        head.removeProperty (IDs::ReanalysisOwed, nullptr);
}

// Takes the mark out of the head. Unlike the edited mark, a damaged value counts as not set:
// anything but "1" gives false.
bool readReanalysisOwedMark (juce::ValueTree& head)
{
    const auto owed = head.getProperty (IDs::ReanalysisOwed).toString() == "1";
    head.removeProperty (IDs::ReanalysisOwed, nullptr);
    return owed;
}

// On false, part of the stream may already be written, so the output is not usable as a saved
// state.
bool writeSongModel (SongModelStreamState& state, juce::OutputStream& out, const juce::String& trackKey)
{
    if (! (out.writeInt (songModelStreamVersion) && out.writeString (streamTag)))
        return false;
    // A take in progress comes with the transport recorded during it, or it reopens without bars.
    const auto inProgress = trackKey.isEmpty() ? SongModelStreamState::TakesInProgress() : state.listTakesInProgress (trackKey);
    state.getSongModel().WriteToStream (out, inProgress.transport);
    if (! out.writeString (trackKey))
        return false;
    // The empty key just written tells readSongModel that neither clips nor settings follow.
    if (trackKey.isEmpty())
        return true;

    auto keys = state.listClipKeys (trackKey);
    std::vector<SongModelStreamState::Clip> clipsWithoutResults;
    for (const auto& take : inProgress.clips)
    {
        // Clip keys have the form track|file, so track "T1" and "take.wav" give "T1|take.wav". A
        // take already listed is not added twice, as the reader would restore it twice.
        const auto key = trackKey + "|" + take.fileName;
        if (std::find (keys.begin(), keys.end(), key) == keys.end())
        {
            keys.push_back (key);
            clipsWithoutResults.push_back (take);
        }
    }
    if (! out.writeInt (static_cast<int> (keys.size())))
        return false;

    auto& model = state.getPitchModel();
    for (auto& key : keys)
    {
        if (! out.writeString (key))
            return false;
        auto results = model.GetLayerResults (key);
        if (results == nullptr)
        {
            // A clip without notes yet keeps its place on the timeline.
            results = std::make_shared<Results>();
            results->notes = std::make_shared<NoteEventList>();
            results->hiddenNotes = std::make_shared<NoteEventList>();
            const auto parts = PitchModel::SplitLayerKey (key);
            const auto fileName = parts.size() >= 2 ? parts[1] : juce::String();
            // The state's own clip comes first. A take in progress is used when there is none, and
            // the first match wins because `clip` then has a value.
            auto clip = state.getClip (trackKey, fileName);
            for (const auto& take : clipsWithoutResults)
                if (! clip.has_value() && take.fileName == fileName)
                    clip = take;
            if (clip.has_value())
            {
                results->regionStart = clip->start;
                results->regionEnd = clip->end;
            }
        }
        if (! writeLayerResults (out, results.get()))
        {
            juce::Logger::writeToLog (writeError);
            return false;
        }
    }

    // With no such group nothing is written, and readSongModel accepts a stream that ends after
    // the last clip.
    writeGroupSettings (model, out, trackKey);
    return true;
}

// Looks ahead without consuming: the position is restored at the end, so the stream must be able
// to seek. True if the stream version or the song-model block version inside it is newer than this
// build's.
bool isSongModelOfNewerVersion (juce::InputStream& in)
{
    const auto start = in.getPosition();
    BoundedStreamReader r (in);
    bool newer = false;
    // A newer stream version settles it alone, as the layout behind it is unknown. Version 0, a
    // wrong tag or short data gives false and is left for readSongModel to refuse.
    if (const int version = r.readInt(); r.ok && version > songModelStreamVersion)
        newer = true;
    else if (r.ok && version != 0 && r.readString() == streamTag && r.ok)
    {
        const int blockVersion = r.readInt();
        newer = r.ok && blockVersion > SongModelNonAra::blockVersion;
    }
    in.setPosition (start);
    return newer;
}

// True also for a stream without a track; `trackKey` is then left as the caller passed it.
bool readSongModel (SongModelStreamState& state, juce::InputStream& in, juce::String& trackKey)
{
    BoundedStreamReader r (in);
    auto fail = [] { juce::Logger::writeToLog (readError); return false; };

    const int version = r.readInt();
    if (! r.ok || version == 0)
        return fail();
    if (version > songModelStreamVersion)
        return logNewer (("song-model stream version " + std::to_string (version)).c_str());
    // Negative versions are read as version 1, so float cells, no drum fields and no settings
    // block.
    const int v = version < 0 ? 1 : version;
    if (r.readString() != streamTag || ! r.ok)
        return fail();

    SongModelNonAra::Block songBlock;
    // `r` and ParseBlock take turns on the same stream, which works as long as neither reads
    // further than it uses.
    const auto blockResult = SongModelNonAra::ParseBlock (in, songBlock);
    // unknownVersion passes both tests: parsing goes on with the track key right after the block's
    // version, and ApplyBlock is skipped later.
    if (blockResult == SongModelNonAra::ParseResult::corrupt)
        return fail();
    if (blockResult == SongModelNonAra::ParseResult::newerVersion)
        return logNewer ("song-model block version");

    // A track key never holds the separator of the clip keys made from it.
    const auto key = r.readString();
    if (! r.ok || key.containsChar ('|'))
        return fail();

    struct StoredClip
    {
        juce::String fileName;
        std::shared_ptr<Results> results;
    };
    std::vector<StoredClip> clips;
    std::optional<GroupSettings> groupSettings;

    if (key.isNotEmpty())
    {
        const int count = r.readInt();
        // The smallest clip is an empty key, a matrix count and two note counts, 21 bytes, so a
        // count of 3 needs at least 63 bytes left.
        if (! r.ok || count < 0 || ! r.canHold (count, 1 + 4 + 2 * 8))
            return fail();

        for (int i = 0; i < count; ++i)
        {
            const auto clipKey = r.readString();
            if (! r.ok)
                return fail();
            const auto parts = PitchModel::SplitLayerKey (clipKey);
            // Parsed before the key is judged: the result has no stored length, so parsing it is
            // the way to reach the next clip.
            auto results = parseLayerResults (r, v);
            // Returns directly instead of through fail(), as parseLayerResults has already logged
            // the reason.
            if (results == nullptr)
                return false;
            // One damaged clip costs that clip: the rest of the stream is read on. A clip is saved under its
            // track's key and its file name, as it would be saved again.
            const auto fileName = parts.size() >= 2 ? parts[1] : juce::String();
            // The key is rebuilt from its parts and compared with the stored one. Under track "T1"
            // a clip stored as "T2|a.wav" is dropped.
            const char* damage = parts.size() < 2 || parts[0] != key || key + "|" + fileName != clipKey
                                     ? "its key names no clip of the track"
                                     : ! hasUsableRegion (*results) ? "its place on the timeline is damaged" : nullptr;
            if (damage != nullptr)
            {
                juce::Logger::writeToLog ("WARNING Saved clip " + clipKey.substring (0, 200).quoted() + " not restored: "
                                          + damage);
                continue;
            }
            clips.push_back ({ fileName, results });
        }

        // A group missing at save time left the block out: the group keeps its own settings.
        if (v >= 3 && ! (r.remaining() == 0 || (r.remaining() < 0 && r.isExhausted())))
        {
            // Some data but less than the smallest block is damage and fails the load, unlike no
            // data at all.
            if (! r.has (groupSettingsMinBytes))
                return fail();
            groupSettings = parseGroupSettings (r);
            if (! r.ok)
                return fail();
        }
    }

    // Everything is read: apply it, in place of what the state held.
    state.removeAllTracks();
    auto& songModel = state.getSongModel();
    if (blockResult == SongModelNonAra::ParseResult::ok)
        songModel.ApplyBlock (std::move (songBlock));

    if (key.isEmpty())
        return true;

    trackKey = key;
    // The track is added before its group is looked up below; if no group is found, the stored
    // settings are dropped.
    state.addTrack (key);

    auto& model = state.getPitchModel();
    if (groupSettings.has_value())
    {
        const int g = model.IndexOfGroup (key);
        if (g >= 0)
            applyGroupSettings (model, g, *groupSettings);
    }

    for (auto& c : clips)
    {
        // A clip without content gets its place on the timeline but no results, so a placeholder
        // does not come back as an analysed clip.
        if (hasContent (*c.results))
            state.addLayerResults (c.fileName, key, c.results, 1);
        // addClip is given a length, not an end: a region from 2.0 to 5.5 is passed as 2.0 and
        // 3.5.
        state.addClip (key, c.fileName, c.results->regionStart, c.results->regionEnd - c.results->regionStart);
    }
    return true;
}
