/*
 * Keeps the settings of each track in a ValueTree and the analysed notes and spectrograms in a map
 * keyed by clip, track, notify and kind, and tells listeners when they change. Analysis is
 * requested through callbacks; new notes enter through StoreResults and new pictures through
 * SetSpectrogram, which swap the map entry and then broadcast. resultsMutex guards the map, not
 * the objects its entries point to, and is released before listeners are called. A layer key is
 * the track, a bar and the clip, so a bar inside a track key would split it in the wrong place.
 */
#include "Model/PitchModel.h"

#include "Analysis/AnalysisTaskLists.h"
#include "Analysis/OvfPitchProcessor.h"
#include "Analysis/SpectrogramGaborator.h"
#include "Core/Identifiers.h"
#include "Platform/System/StoppedWork.h"
#include "Platform/Text/UntrustedText.h"

#include <algorithm>
#include <cmath>

namespace
{
    using Results = AAudioToPitch::OutputResults;

    // Suffixes that SplitLayerKey accepts after the last colon, in the order of the kind numbers
    // SetLayerVisible takes: 0 spec, 1 pitch, 2 midi, 3 onset.
    const char* const kindNames[] = { "spec", "pitch", "midi", "onset" };

    // The settings rows are keyed in lower case, so "Guitar Dist" must become "guitar dist" before
    // a lookup or a store.
    std::string lower (const std::string& s)
    {
        return corvel::text::stringFromUntrustedUtf8 (s).toLowerCase().toStdString();
    }

    juce::String toJuce (const std::string& s) { return corvel::text::stringFromUntrustedUtf8 (s); }

    // Floats differ only when neither is NaN and they are not equal.
    bool floatsDiffer (float a, float b) noexcept
    {
        return ! std::isnan (a) && ! std::isnan (b) && a != b;
    }

    // Clips that differ only after the tilde count as siblings: "take~2" and "take" both give
    // "take".
    std::string beforeTilde (const std::string& clip)
    {
        const auto p = clip.find ('~');
        return p == std::string::npos ? clip : clip.substr (0, p);
    }

    // A copy of a spectrogram layer; empty for a layer type that cannot be copied.
    std::shared_ptr<ViewableLayer> copyLayer (const std::shared_ptr<ViewableLayer>& layer)
    {
        if (auto* g = dynamic_cast<SpectrogramGaborator*> (layer.get()))
            return std::make_shared<SpectrogramGaborator> (*g);
        return {};
    }

    // Copying the results alone would copy the shared pointers, and an edit in one clip would then
    // show up in the other; both note lists are therefore cloned.
    std::shared_ptr<Results> copyWithOwnNotes (const Results& r)
    {
        auto copy = std::make_shared<Results> (r);
        copy->notes = PitchModel::CloneNoteList (r.notes);
        copy->hiddenNotes = PitchModel::CloneNoteList (r.hiddenNotes);
        return copy;
    }
}

// Folds in all four key fields one after another, so the notes and the picture of one clip, which
// differ only in kind, hash separately.
size_t ResultKeyHash::operator() (const ResultKey& k) const noexcept
{
    size_t h = std::hash<std::string>() (k.clip);
    auto mix = [&h] (size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix (std::hash<std::string>() (k.track));
    mix (std::hash<int32_t>() (k.notify));
    mix (std::hash<int32_t>() (k.kind));
    return h;
}

//==============================================================================
PitchModel::PitchModel (juce::ValueTree modelTree)
    : state (std::move (modelTree)),
      modelSettings (makeDefaultModelSettings()),
      pitchProcessor (std::make_shared<OVF_PitchProcessor>())
{
}

PitchModel::~PitchModel()
{
    // Results and pictures are made on analysis threads: freed on the host's thread, they could hold it in the C
    // library's locks of those threads' heaps.
    systeminfo::stoppedwork::destroyThere (std::move (results));
}

// Drums are never kept as the default algorithm; "general" takes their place. The comparison is
// exact, so "Drums" would be stored as given.
void PitchModel::SetAlgoName (std::string name)
{
    defaultAlgorithm = IsDrums (name) ? std::string ("general") : std::move (name);
}

// The result is never null: an unknown name falls back to the "general" row, which is put back if
// it is gone. The pointer refers to the stored row itself, so writes through it change the
// settings.
ModelSettings* PitchModel::GetModelSettings (std::string name)
{
    auto it = modelSettings.find (lower (name));
    if (it == modelSettings.end())
        it = modelSettings.find ("general");
    if (it == modelSettings.end())
        it = modelSettings.emplace ("general", makeDefaultModelSettings()["general"]).first;
    return &it->second;
}

// Overwrites an existing row in place, so pointers handed out earlier by GetModelSettings see the
// new values.
void PitchModel::SetModelSettings (std::string name, ModelSettings row)
{
    modelSettings[lower (name)] = std::move (row);
}

bool PitchModel::GetMidiEditMode() const
{
    return static_cast<bool> (state.getProperty (IDs::MidiEditMode, false));
}

// Starting threshold by algorithm name, matched exactly. It is independent of the settings rows:
// "grand piano" gets 0.6 here, while its row holds 0.65.
float PitchModel::DefaultNoteStartFor (const juce::String& algorithm)
{
    if (algorithm == "drums") return 0.5f;
    if (algorithm == "guitar dist") return 0.3f;
    return 0.6f;
}

float PitchModel::DefaultNoteStartFor (const std::string& algorithm) { return DefaultNoteStartFor (toJuce (algorithm)); }
bool PitchModel::IsDrums (const juce::String& text) { return text == "drums"; }
bool PitchModel::IsDrums (const std::string& text) { return text == "drums"; }

//==============================================================================
int PitchModel::GetNumGroups() const { return state.getNumChildren(); }

// A bad index yields an invalid tree, whose properties read as empty, false or 0. The getters
// below rely on this and need no check of their own.
juce::ValueTree PitchModel::groupAt (int index) const
{
    return validIndex (index) ? state.getChild (index) : juce::ValueTree();
}

// Accepts a plain track key or a whole layer key, since everything from the first bar on is
// dropped: "vox|take" looks for "vox". Returns -1 for an empty key or an unknown track.
int PitchModel::IndexOfGroup (const juce::String& key) const
{
    if (key.isEmpty())
        return -1;
    const auto track = key.upToFirstOccurrenceOf ("|", false, false);
    for (int i = 0; i < state.getNumChildren(); ++i)
        if (state.getChild (i).getProperty (IDs::GroupName).toString() == track)
            return i;
    return -1;
}

// Reads everything into locals first, so each listener gets the same values even if an earlier one
// changes or removes the group.
void PitchModel::sendGroupAdded (int index)
{
    const auto name = GetGroupName (index);
    const auto display = GetGroupString (index, IDs::StemDisplayName);
    const auto colour = GetGroupColour (index);
    const bool spec = GetShowSpectrogram (index), notes = GetShowNotes (index), midi = GetShowMidi (index);
    const auto algo = GetGroupString (index, IDs::PitchAlgoName);
    const auto profile = GetGroupString (index, IDs::Profile);
    const bool playAudio = GetGroupBool (index, IDs::PlayAudio), playMidi = GetGroupBool (index, IDs::PlayMidi);
    const float midiVol = GetGroupFloat (index, IDs::MidiVol), midiPan = GetGroupFloat (index, IDs::MidiPan);
    const float audioVol = GetGroupFloat (index, IDs::AudioPlayVol), audioPan = GetGroupFloat (index, IDs::AudioPlayPan);
    notify ([=] (Listener& l) { l.groupAdded (name, display, colour, spec, notes, midi, algo, profile, playAudio, playMidi,
                                              midiVol, midiPan, audioVol, audioPan); });
}

void PitchModel::AddGroup (const juce::String& trackKey, const juce::String& displayName, juce::Colour colour)
{
    if (trackKey.containsChar ('|'))
        juce::Logger::writeToLog ("Invalid track key in PitchModel::AddGroup: track='" + trackKey + "', display='" + displayName + "'");

    // Adding a track that already exists changes nothing, its name and colour included.
    if (IndexOfGroup (trackKey) >= 0)
        return;

    // The profile follows the algorithm, and its settings row supplies the pitch bend default. The
    // threshold comes from DefaultNoteStartFor instead.
    const auto algorithm = defaultAlgorithm;
    const auto profile = IsDrums (algorithm) ? std::string ("general") : algorithm;
    const auto* settings = GetModelSettings (profile);

    juce::ValueTree group (IDs::PitchGroup);
    // The null undo manager, here and in the other property writes, keeps these changes out of any
    // undo history.
    group.setProperty (IDs::GroupName, trackKey, nullptr);
    group.setProperty (IDs::StemDisplayName, displayName, nullptr);
    group.setProperty (IDs::ShowSpectrogram, false, nullptr);
    group.setProperty (IDs::ShowNotes, false, nullptr);
    group.setProperty (IDs::ShowMidi, true, nullptr);
    group.setProperty (IDs::PitchAlgoName, toJuce (algorithm), nullptr);
    group.setProperty (IDs::Profile, toJuce (profile), nullptr);
    group.setProperty (IDs::NoteStart, static_cast<double> (DefaultNoteStartFor (algorithm)), nullptr);
    group.setProperty (IDs::ShowPitchbends, settings->showPitchBends, nullptr);
    group.setProperty (IDs::PlayAudio, true, nullptr);
    group.setProperty (IDs::AudioPlayVol, 1.0, nullptr);
    group.setProperty (IDs::AudioPlayPan, 0.0, nullptr);
    group.setProperty (IDs::PlayMidi, false, nullptr);
    group.setProperty (IDs::MidiVol, 1.0, nullptr);
    group.setProperty (IDs::MidiPan, 0.0, nullptr);
    group.setProperty (IDs::NotesEdited, false, nullptr);
    state.appendChild (group, nullptr);

    // Must be stored before the broadcast, which reads the colour back through GetGroupColour.
    groupColours[trackKey] = colour.getARGB();
    sendGroupAdded (state.indexOf (group));
}

// Takes away the group and its hidden clips only. The stored results stay until RemoveTrackResults
// is called for the track.
void PitchModel::RemoveGroup (const juce::String& trackKey)
{
    const int index = IndexOfGroup (trackKey);
    if (index < 0)
        return;
    // Copied first, because after the removal the index means another group or none.
    const auto name = GetGroupName (index);
    state.removeChild (index, nullptr);
    clipsHiddenInEditor.erase (name);
    notify ([=] (Listener& l) { l.groupRemoved (name); });
}

// Renames a group and moves its stored results to the new key. Bars are stripped from the new key,
// and nothing happens when another group already has that name.
void PitchModel::RenameGroup (int index, std::string newKey, std::string oldKey)
{
    if (! validIndex (index))
        return;

    newKey = StripBars (newKey);
    const auto newName = toJuce (newKey);
    const int existing = IndexOfGroup (newName);
    if (existing >= 0 && existing != index)
        return;

    const auto current = GetGroupName (index);
    // A given oldKey says which track's results to move, even when the group itself already
    // carries the new name; otherwise the group's current name is used.
    const auto from = oldKey.empty() ? current.toStdString() : oldKey;
    {
        std::lock_guard<std::mutex> lock (resultsMutex);
        // Entries are taken out first and put back after the loop, as inserting while iterating
        // could invalidate the iterator or meet the moved entries again.
        std::vector<std::pair<ResultKey, ResultEntry>> moved;
        for (auto it = results.begin(); it != results.end();)
        {
            if (it->first.track == from && from != newKey)
            {
                auto k = it->first;
                k.track = newKey;
                moved.emplace_back (k, std::move (it->second));
                it = results.erase (it);
            }
            else
                ++it;
        }
        for (auto& m : moved)
            results[m.first] = std::move (m.second);
    }

    // Skipped when the name is already right, so a call that only moves results sends no rename.
    if (current != newName)
    {
        groupAt (index).setProperty (IDs::GroupName, newName, nullptr);
        notify ([=] (Listener& l) { l.groupRenamed (current, newName); });
    }
}

juce::String PitchModel::GetGroupName (int index) const { return GetGroupString (index, IDs::GroupName); }

juce::String PitchModel::GetGroupString (int index, const juce::Identifier& id) const
{
    return groupAt (index).getProperty (id).toString();
}

bool PitchModel::GetGroupBool (int index, const juce::Identifier& id) const
{
    return static_cast<bool> (groupAt (index).getProperty (id));
}

float PitchModel::GetGroupFloat (int index, const juce::Identifier& id) const
{
    return static_cast<float> (static_cast<double> (groupAt (index).getProperty (id)));
}

bool PitchModel::GetShowSpectrogram (int index) const { return GetGroupBool (index, IDs::ShowSpectrogram); }
bool PitchModel::GetShowNotes (int index) const { return GetGroupBool (index, IDs::ShowNotes); }
bool PitchModel::GetShowMidi (int index) const { return GetGroupBool (index, IDs::ShowMidi); }
bool PitchModel::GetShowPitchbends (int index) const { return GetGroupBool (index, IDs::ShowPitchbends); }
bool PitchModel::GetNotesEdited (int index) const { return GetGroupBool (index, IDs::NotesEdited); }
float PitchModel::GetNoteStart (int index) const { return GetGroupFloat (index, IDs::NoteStart); }

// This setter and the two below write without telling listeners, and ignore a bad index. Use the
// dedicated setters where the change must be announced.
void PitchModel::SetGroupString (int index, const juce::Identifier& id, const juce::String& value)
{
    if (validIndex (index))
        groupAt (index).setProperty (id, value, nullptr);
}

void PitchModel::SetGroupBool (int index, const juce::Identifier& id, bool value)
{
    if (validIndex (index))
        groupAt (index).setProperty (id, value, nullptr);
}

void PitchModel::SetGroupFloat (int index, const juce::Identifier& id, float value)
{
    if (validIndex (index))
        groupAt (index).setProperty (id, static_cast<double> (value), nullptr);
}

bool PitchModel::IsDrumGroup (int index) const { return IsDrums (GetGroupString (index, IDs::PitchAlgoName)); }

// Two different fallback colours: one for an index out of range, one for a group that has no
// colour entry.
juce::Colour PitchModel::GetGroupColour (int index) const
{
    if (! validIndex (index))
        return juce::Colour (invalidIndexColour);
    auto it = groupColours.find (GetGroupName (index));
    return juce::Colour (it == groupColours.end() ? missingGroupColour : it->second);
}

// Changes only a colour that is already on record: an unknown track key or an equal colour is
// ignored without a broadcast.
void PitchModel::SetGroupColour (const juce::String& trackKey, juce::Colour colour)
{
    auto it = groupColours.find (trackKey);
    if (it == groupColours.end() || it->second == colour.getARGB())
        return;
    it->second = colour.getARGB();
    notify ([] (Listener& l) { l.groupColoursChanged(); });
}

//==============================================================================
void PitchModel::SplitTrackKey (const juce::String& key, juce::String& track, juce::String& layer)
{
    track.clear();
    layer.clear();
    const int p = key.indexOfChar ('|');
    // Both sides of the bar must be non-empty: "vox|a" gives "vox" and "a", while "vox|", "|a" and
    // "vox" leave both outputs empty.
    if (p >= 1 && p < key.length() - 1)
    {
        track = key.substring (0, p);
        layer = key.substring (p + 1);
    }
}

// Gives one part for a key without a bar, two for track and clip, three when a known kind follows.
// Callers check for at least two parts before using the clip.
juce::StringArray PitchModel::SplitLayerKey (const juce::String& key)
{
    const int p = key.indexOfChar ('|');
    if (p < 0)
        return { key };

    juce::StringArray parts { key.substring (0, p) };
    const auto rest = key.substring (p + 1);
    // The last colon is used and its suffix must be a known kind, so clip names may contain
    // colons: "vox|a:b:midi" gives "vox", "a:b" and "midi", but "vox|a:b" gives "vox" and "a:b".
    const int colon = rest.lastIndexOfChar (':');
    if (colon >= 0)
    {
        const auto kind = rest.substring (colon + 1);
        for (auto* name : kindNames)
        {
            if (kind == name)
            {
                parts.add (rest.substring (0, colon));
                parts.add (kind);
                return parts;
            }
        }
    }
    parts.add (rest);
    return parts;
}

juce::String PitchModel::SanitizeKey (const juce::String& text) { return text.removeCharacters ("|"); }

std::string PitchModel::StripBars (std::string text)
{
    text.erase (std::remove (text.begin(), text.end(), '|'), text.end());
    return text;
}

//==============================================================================
std::vector<NoteEvent>& PitchModel::GetClipboard() { return clipboard; }
void PitchModel::ClearClipboard() { clipboard.clear(); }

// Stores copies of the notes, so the clipboard outlives the list they came from. Null pointers are
// skipped.
void PitchModel::SetClipboard (const std::vector<NoteEvent*>& notes)
{
    clipboard.clear();
    clipboard.reserve (notes.size());
    for (auto* n : notes)
        if (n != nullptr)
            clipboard.push_back (*n);
}

void PitchModel::addListener (Listener* l) { listeners.add (l); }
void PitchModel::removeListener (Listener* l) { listeners.remove (l); }

void PitchModel::NotifyGroupsChanged()
{
    notify ([] (Listener& l) { l.groupsChanged(); });
}

void PitchModel::NotifyNotesImported (const juce::String& track)
{
    notify ([=] (Listener& l) { l.notesImported (track); });
}

void PitchModel::NotifyAnalysisStarted (const juce::String& track, const juce::String& kind)
{
    notify ([=] (Listener& l) { l.analysisStarted (track, kind); });
}

void PitchModel::NotifyAnalysisStopped (const juce::String& track, const juce::String& kind)
{
    notify ([=] (Listener& l) { l.analysisStopped (track, kind); });
}

void PitchModel::BroadcastGroupColoursChanged()
{
    notify ([] (Listener& l) { l.groupColoursChanged(); });
}

void PitchModel::BroadcastLayerRenamed (const juce::String& track, const std::string& oldClip, const std::string& newClip)
{
    notify ([=] (Listener& l) { l.layerRenamed (track, oldClip, newClip); });
}

//==============================================================================
std::shared_ptr<Results> PitchModel::lookupResults (const ResultKey& key)
{
    std::lock_guard<std::mutex> lock (resultsMutex);
    auto it = results.find (key);
    return it == results.end() ? nullptr : it->second.results;
}

// Replaces the notes of one layer and brings threshold, visible notes and edited mark into line.
// An origin of 0 clears the track's edited mark; an origin of 1 with a note list keeps the notes
// as delivered, without applying the track's threshold.
void PitchModel::StoreResults (ResultKey key, std::shared_ptr<Results> r, int origin)
{
    // Sent before the swap, while listeners can still read the old notes.
    notify ([track = toJuce (key.track), clip = toJuce (key.clip)] (Listener& l) { l.notesWillChange (track, track + "|" + clip); });
    ResultEntry replaced;
    {
        std::lock_guard<std::mutex> lock (resultsMutex);
        auto& entry = results[key];
        // The old entry is moved out, so that it is released after the lock and not under it.
        replaced = std::exchange (entry, { (r != nullptr && r->isDrums) ? nullptr : r, nullptr }); // drum results are not kept
    }
    systeminfo::stoppedwork::destroyThere (std::move (replaced));

    const auto layerKey = toJuce (key.track) + "|" + toJuce (key.clip);
    // Both calls look the layer up in the map again, so they must follow the swap. For a drum
    // result or a null one they find nothing and do nothing.
    if (! (origin == 1 && r != nullptr && r->notes != nullptr))
        ApplyThresholdToLayer (layerKey.toStdString());
    RefreshVisibleNotes (layerKey.toStdString());

    // For a track without a group this is -1, and both flags then read as false.
    const int group = IndexOfGroup (layerKey);
    const bool showMidi = GetShowMidi (group), showNotes = GetShowNotes (group);
    if (origin == 0)
        SetNotesEdited (IndexOfGroup (toJuce (key.track)), false);
    // A key with notify 0 is stored silently.
    if (key.notify != 0)
        notify ([=] (Listener& l) { l.layerChanged (layerKey, showMidi, showNotes); });
}

// Stores a picture and drops the entry's previous contents; a null picture marks the clip as
// having none, so that the next request asks for it again.
void PitchModel::SetSpectrogram (ResultKey key, std::shared_ptr<ViewableLayer> spectrogram)
{
    ResultEntry replaced;
    {
        std::lock_guard<std::mutex> lock (resultsMutex);
        replaced = std::exchange (results[key], { nullptr, spectrogram });
    }
    systeminfo::stoppedwork::destroyThere (std::move (replaced));

    if (key.notify != 0)
    {
        const auto layerKey = toJuce (key.track) + "|" + toJuce (key.clip);
        const int group = IndexOfGroup (layerKey);
        // Listeners hear of a new picture only while the track shows its spectrogram. Otherwise it
        // just waits in the map.
        if (group >= 0 && GetShowSpectrogram (group) && spectrogram != nullptr)
            notify ([=] (Listener& l) { l.spectrogramChanged (layerKey, spectrogram, true); });
    }
}

// Takes a layer key with or without a kind suffix; a key that names no clip is ignored.
void PitchModel::StoreLayerSpectrogram (const juce::String& layerKey, std::shared_ptr<ViewableLayer> spectrogram)
{
    const auto parts = SplitLayerKey (layerKey);
    if (parts.size() >= 2)
        SetSpectrogram ({ parts[1].toStdString(), parts[0].toStdString(), 1, 1 }, std::move (spectrogram));
}

// Notes live under notify 1 and kind 0, pictures under notify 1 and kind 1. Null means that
// nothing is stored for the clip or that the key names none.
std::shared_ptr<Results> PitchModel::GetLayerResults (const juce::String& layerKey)
{
    const auto parts = SplitLayerKey (layerKey);
    if (parts.size() < 2)
        return nullptr;
    return lookupResults ({ parts[1].toStdString(), parts[0].toStdString(), 1, 0 });
}

std::shared_ptr<ViewableLayer> PitchModel::GetSpectrogram (const juce::String& track, const juce::String& clip)
{
    std::lock_guard<std::mutex> lock (resultsMutex);
    auto it = results.find ({ clip.toStdString(), track.toStdString(), 1, 1 });
    return it == results.end() ? nullptr : it->second.spectrogram;
}

// Looks for notes of the same track under any clip whose name matches up to the tilde, so
// "vox|take~2" can find what was stored for "take". AddLayerClip uses this to avoid a new
// analysis.
std::shared_ptr<Results> PitchModel::FindLayerResults (const juce::String& layerKey)
{
    const auto parts = SplitLayerKey (layerKey);
    if (parts.size() < 2)
        return nullptr;
    const auto track = parts[0].toStdString();
    const auto wanted = beforeTilde (parts[1].toStdString());

    std::lock_guard<std::mutex> lock (resultsMutex);
    // Entries with empty results, as left by a drum analysis, are passed over.
    for (auto& e : results)
        if (e.first.track == track && e.first.notify == 1 && e.first.kind == 0 && e.second.results != nullptr
            && beforeTilde (e.first.clip) == wanted)
            return e.second.results;
    return nullptr;
}

// Swaps in another note list without telling listeners. The visible notes are not refreshed here
// either.
void PitchModel::SetLayerNotes (const juce::String& layerKey, std::shared_ptr<NoteEventList> list)
{
    auto cached = layerCache.find (layerKey);
    // Resets the cached entry, so a value worked out from the previous list is not taken for the
    // new one.
    if (cached != layerCache.end())
        cached->second = { -1.0, 0 };
    if (auto r = GetLayerResults (layerKey))
        r->notes = std::move (list);
}

// Gives an independent list with its own notes, or null for null. Pointers into the source list do
// not work on the copy.
std::shared_ptr<NoteEventList> PitchModel::CloneNoteList (const std::shared_ptr<NoteEventList>& list)
{
    if (list == nullptr)
        return nullptr;
    auto copy = std::make_shared<NoteEventList>();
    // insert builds both orders and the longest length as it goes; as the source is sorted by
    // start, notes mostly land at the end.
    for (auto& n : list->notes)
        copy->insert (std::make_unique<NoteEvent> (*n));
    return copy;
}

//==============================================================================
void PitchModel::AddLayerClip (const juce::String& track, const juce::String& clip, double playStart, double playEnd,
                               double sourceStart, double sourceEnd)
{
    // Finds content for a clip in three steps: its own stored notes, then a copy of a sibling's
    // notes, and only then a request for analysis.
    const int group = IndexOfGroup (track);
    const auto layerKey = track + "|" + clip;

    if (auto r = GetLayerResults (layerKey))
    {
        // Announced before the range changes, because the visible notes are about to be worked out
        // anew from it.
        notify ([=] (Listener& l) { l.notesWillChange (track, layerKey); });
        r->regionStart = playStart;
        r->regionEnd = playEnd;
        r->sourceStart = sourceStart;
        r->sourceEnd = sourceEnd;
        r->UpdateVisibleNotes();
        const bool showMidi = GetShowMidi (group), showNotes = GetShowNotes (group);
        notify ([=] (Listener& l) { l.layerChanged (layerKey, showMidi, showNotes); });
    }
    else if (auto sibling = FindLayerResults (layerKey))
    {
        // The copy gets its own note lists and ranges, so the sibling keeps its position and its
        // notes.
        auto copy = copyWithOwnNotes (*sibling);
        copy->regionStart = playStart;
        copy->regionEnd = playEnd;
        copy->sourceStart = sourceStart;
        copy->sourceEnd = sourceEnd;
        copy->UpdateVisibleNotes();
        // Stored with origin 0 and notify 1: the track's threshold is applied again and listeners
        // get a layerChanged for the new clip.
        StoreResults ({ clip.toStdString(), track.toStdString(), 1, 0 }, copy, 0);
    }
    else if (callbacks != nullptr)
    {
        callbacks->requestAudioToMidiForClip (track, clip);
    }

    // The picture is handled apart from the notes and only when the track shows it. A stored one
    // is merely moved on the timeline.
    if (GetShowSpectrogram (group))
    {
        if (auto spec = GetSpectrogram (track, clip))
        {
            spec->setTimelineRange (playStart, playEnd);
            notify ([=] (Listener& l) { l.spectrogramChanged (layerKey, spec, true); });
        }
        else if (callbacks != nullptr)
        {
            callbacks->requestSpectrogramForClip (track, clip);
        }
    }

    // Sent last and in every case, even when the notes are still to be analysed.
    notify ([=] (Listener& l) { l.layerAdded (track, clip, playStart, playEnd); });
}

// Only announces the removal. Notes and picture stay in the map, so adding the same clip again
// finds them without a new analysis.
void PitchModel::RemoveLayer (const juce::String& track, const juce::String& clip)
{
    notify ([=] (Listener& l) { l.layerRemoved (track, clip); });
}

// Drops the notes and pictures of every clip of the track without telling listeners. Clips
// analysed later start from nothing.
void PitchModel::RemoveTrackResults (const juce::String& track)
{
    const auto key = track.toStdString();
    std::vector<ResultEntry> removed;
    {
        std::lock_guard<std::mutex> lock (resultsMutex);
        for (auto it = results.begin(); it != results.end();)
        {
            if (it->first.track != key)
            {
                ++it;
                continue;
            }
            // Should the vector fail to grow, the entry has not been moved yet and the erase below
            // frees it, so the removal is completed either way.
            try
            {
                removed.push_back (std::move (it->second));
            }
            catch (const std::bad_alloc&)
            {
                // Freed here.
            }
            it = results.erase (it);
        }
    }
    // The entries are released together after the lock is gone, so freeing large pictures does not
    // hold up other users of the map.
    systeminfo::stoppedwork::destroyThere (std::move (removed));
}

void PitchModel::MoveLayer (const juce::String& track, const juce::String& clip, double value, double playStart, double playEnd)
{
    // Moves notes and picture on the timeline. Their source range stays the same;
    // SetLayerSourceRange changes that one.
    auto r = GetLayerResults (track + "|" + clip);
    auto spec = GetSpectrogram (track, clip);
    if (r != nullptr)
    {
        notify ([=] (Listener& l) { l.notesWillChange (track, track + "|" + clip); });
        r->regionStart = playStart;
        r->regionEnd = playEnd;
    }
    if (spec != nullptr)
        spec->setTimelineRange (playStart, playEnd);
    // Without notes or a picture there is nothing to move, and listeners hear nothing.
    if (r != nullptr || spec != nullptr)
        notify ([=] (Listener& l) { l.layerMoved (track, clip, value, playStart, playEnd); });
}

void PitchModel::SetLayerSourceRange (const juce::String& track, const juce::String& clip, double value,
                                      double sourceStart, double sourceEnd)
{
    if (auto r = GetLayerResults (track + "|" + clip))
    {
        notify ([=] (Listener& l) { l.notesWillChange (track, track + "|" + clip); });
        r->sourceStart = sourceStart;
        r->sourceEnd = sourceEnd;
        // A different source range can show or hide notes, so the visible ones are worked out
        // again at once.
        r->UpdateVisibleNotes();
    }
    if (auto spec = GetSpectrogram (track, clip))
        spec->setSourceRange (sourceStart, sourceEnd);
    // Sent even when nothing is stored for the clip, unlike in MoveLayer.
    notify ([=] (Listener& l) { l.layerSourceRangeChanged (track, clip, value, sourceStart, sourceEnd); });
}

// The colour is kept with the notes, so a clip without stored notes ignores the call, as does an
// unchanged colour.
void PitchModel::SetLayerColour (const juce::String& track, const juce::String& clip, int32_t code)
{
    const auto layerKey = track + "|" + clip;
    auto r = GetLayerResults (layerKey);
    if (r == nullptr || r->colour == code)
        return;

    r->colour = code;
    // An existing picture is out of date after a colour change. If the track shows it, a new one
    // is requested now; if not, it is replaced by null, so that RequestSpectrogram asks for a
    // fresh one when the track is shown again.
    if (GetSpectrogram (track, clip) != nullptr && callbacks != nullptr)
    {
        const int group = IndexOfGroup (track);
        if (group >= 0 && GetShowSpectrogram (group))
            callbacks->requestSpectrogramForClip (track, clip);
        else
            StoreLayerSpectrogram (layerKey, nullptr);
    }
    notify ([=] (Listener& l) { l.layerColourChanged (track, clip, code); });
}

// Moves all entries of the clip, notes and picture alike, to the new name. Entries already stored
// under that name are replaced.
void PitchModel::RenameLayer (const std::string& track, const std::string& oldClip, const std::string& newClip)
{
    if (oldClip == newClip)
        return;
    {
        std::lock_guard<std::mutex> lock (resultsMutex);
        std::vector<std::pair<ResultKey, ResultEntry>> moved;
        for (auto it = results.begin(); it != results.end();)
        {
            if (it->first.track == track && it->first.clip == oldClip)
            {
                auto k = it->first;
                k.clip = newClip;
                moved.emplace_back (k, std::move (it->second));
                it = results.erase (it);
            }
            else
                ++it;
        }
        // Put back after the loop, for the same reason as in RenameGroup.
        for (auto& m : moved)
            results[m.first] = std::move (m.second);
    }
    BroadcastLayerRenamed (toJuce (track), oldClip, newClip);
}

// Copies the clip's content to a new name and announces the new key. Unlike RenameLayer, it leaves
// the entries under the old name in place.
void PitchModel::RekeyLayer (const juce::String& track, const juce::String& oldClip, const juce::String& newClip)
{
    if (oldClip == newClip)
        return;
    CopyLayerResults (track, track, oldClip, false, newClip);
    const auto o = oldClip.toStdString(), n = newClip.toStdString();
    notify ([=] (Listener& l) { l.layerKeyChanged (track, o, n); });
}

void PitchModel::CopyLayerResults (const juce::String& fromTrack, const juce::String& toTrack, const juce::String& sourceClip,
                                   bool move, const juce::String& targetClip)
{
    // Nothing to do when source and target are the same layer; an empty target clip stands for the
    // source clip's name. Going on with a move would end by erasing the layer itself.
    if (fromTrack == toTrack && (targetClip.isEmpty() || targetClip == sourceClip))
        return;
    const int fromGroup = IndexOfGroup (fromTrack), toGroup = IndexOfGroup (toTrack);
    if (fromGroup < 0 || toGroup < 0)
        return;

    const auto target = targetClip.isNotEmpty() ? targetClip : sourceClip;

    if (auto r = GetLayerResults (fromTrack + "|" + sourceClip))
    {
        // A move hands over the same object, while a copy gets note lists of its own, so later
        // edits stay apart.
        auto stored = move ? r : copyWithOwnNotes (*r);
        {
            std::lock_guard<std::mutex> lock (resultsMutex);
            auto& entry = results[{ target.toStdString(), toTrack.toStdString(), 1, 0 }];
            entry.results = stored->isDrums ? nullptr : stored;
            entry.spectrogram.reset();
        }
        // The mark spreads to the target if either track had edited notes. It is set without a
        // broadcast, unlike in SetNotesEdited.
        if (GetNotesEdited (toGroup) || GetNotesEdited (fromGroup))
            SetGroupBool (toGroup, IDs::NotesEdited, true);
    }

    if (auto spec = GetSpectrogram (fromTrack, sourceClip))
    {
        auto layer = move ? spec : copyLayer (spec);
        // copyLayer gives null for a layer type it cannot copy. The target then gets no picture,
        // and one can be requested later.
        if (layer != nullptr)
        {
            layer->setName (toTrack + "|" + target + ":spec");
            SetSpectrogram ({ target.toStdString(), toTrack.toStdString(), 1, 1 }, layer);
        }
    }

    // The source entries go last, since the steps above still look them up. The moved objects live
    // on through the target's entries.
    if (move)
    {
        std::lock_guard<std::mutex> lock (resultsMutex);
        results.erase ({ sourceClip.toStdString(), fromTrack.toStdString(), 1, 0 });
        results.erase ({ sourceClip.toStdString(), fromTrack.toStdString(), 1, 1 });
    }
}

std::vector<juce::String> PitchModel::GetClipKeys (const juce::String& track)
{
    return callbacks != nullptr ? callbacks->listClipKeys (track) : std::vector<juce::String>();
}

void PitchModel::RequestNotes (const juce::String& track)
{
    if (track.isEmpty() || callbacks == nullptr)
        return;
    // Asks only for clips without stored notes, so calling this repeatedly does not replace notes
    // that are there. callbacks is tested again for each clip in case a request has cleared it.
    for (auto& key : GetClipKeys (track))
    {
        const auto parts = SplitLayerKey (key);
        if (GetLayerResults (key) == nullptr && parts.size() >= 2 && callbacks != nullptr)
            callbacks->requestAudioToMidiForClip (parts[0], parts[1]);
    }
}

void PitchModel::RequestSpectrogram (const juce::String& track)
{
    if (track.isEmpty() || callbacks == nullptr)
        return;
    // As in RequestNotes, clips that already have a picture are left alone.
    for (auto& key : GetClipKeys (track))
    {
        const auto parts = SplitLayerKey (key);
        if (parts.size() >= 2 && GetSpectrogram (parts[0], parts[1]) == nullptr && callbacks != nullptr)
            callbacks->requestSpectrogramForClip (parts[0], parts[1]);
    }
}

// Asks for what one clip lacks: its notes in any case, its picture only if the track shows
// spectrograms. An unknown track or an empty clip name is ignored.
void PitchModel::RequestClipAnalysis (const juce::String& track, const juce::String& clip)
{
    const int group = IndexOfGroup (track);
    if (group < 0 || clip.isEmpty() || callbacks == nullptr)
        return;
    if (GetLayerResults (track + "|" + clip) == nullptr)
        callbacks->requestAudioToMidiForClip (track, clip);
    if (callbacks != nullptr && GetShowSpectrogram (group) && GetSpectrogram (track, clip) == nullptr)
        callbacks->requestSpectrogramForClip (track, clip);
}

void PitchModel::RedetectNotes (const juce::String& track)
{
    // The track's results stay until new ones replace them: a request that cannot start (a clip's file gone)
    // leaves the notes, the edited mark and the editors' history as they were.
    if (callbacks == nullptr)
        return;
    callbacks->requestAudioToMidi (track);
    // A request that waits behind other work is announced too: the notes it will replace take no edit meanwhile.
    if (callbacks != nullptr && callbacks->isAudioToMidiPending (track))
        NotifyAnalysisStarted (track, analysistasks::audioToMidiKind);
}

// Applies the track's threshold to one layer and returns what SetThreshold reports. False also
// covers a missing layer, an unknown track, drum results and results without a note list.
bool PitchModel::ApplyThresholdToLayer (const std::string& layerKey)
{
    const auto key = toJuce (layerKey);
    auto r = GetLayerResults (key);
    const int group = IndexOfGroup (key);
    if (r == nullptr || group < 0 || r->isDrums || r->notes == nullptr)
        return false;
    return r->SetThreshold (GetNoteStart (group));
}

// Call it after the threshold has been applied, because the visible notes depend on it. Layers
// without notes or without a group are skipped.
void PitchModel::RefreshVisibleNotes (const std::string& layerKey)
{
    const auto key = toJuce (layerKey);
    auto r = GetLayerResults (key);
    if (r != nullptr && r->notes != nullptr && IndexOfGroup (key) >= 0)
        r->UpdateVisibleNotes();
}

//==============================================================================
void PitchModel::RestoreGroups (juce::ValueTree stored)
{
    // The tree passed in must not be the model's own: a ValueTree is a handle to shared data, and
    // clearing state would empty it before it is read.
    layerCache.clear();
    state.removeAllProperties (nullptr);
    state.removeAllChildren (nullptr);

    const bool editMode = static_cast<bool> (stored.getProperty (IDs::MidiEditMode, false));
    state.setProperty (IDs::MidiEditMode, editMode, nullptr);
    notify ([=] (Listener& l) { l.globalParameterChanged (midiEditModeParameter, editMode ? 1.0f : 0.0f, {}); });

    for (int i = 0; i < stored.getNumChildren(); ++i)
    {
        const auto child = stored.getChild (i);

        // Older names are mapped as the groups are read: the profile "all" becomes "other", the
        // algorithm "drums" becomes "general" and "ac piano" becomes "grand piano".
        auto profile = child.getProperty (IDs::Profile, "other").toString();
        if (profile == "all")
            profile = "other";
        auto algorithm = child.getProperty (IDs::PitchAlgoName, toJuce (defaultAlgorithm)).toString();
        if (algorithm == "drums")
            algorithm = "general";
        if (algorithm == "ac piano")
            algorithm = "grand piano";

        auto valueOr = [&child] (const juce::Identifier& id, juce::var fallback)
        {
            return child.hasProperty (id) ? child.getProperty (id) : fallback;
        };

        juce::ValueTree group (IDs::PitchGroup);
        group.setProperty (IDs::GroupName, child.getProperty (IDs::GroupName), nullptr);
        group.setProperty (IDs::StemDisplayName, child.getProperty (IDs::StemDisplayName), nullptr);
        group.setProperty (IDs::ShowSpectrogram, child.getProperty (IDs::ShowSpectrogram), nullptr);
        group.setProperty (IDs::ShowNotes, static_cast<bool> (child.getProperty (IDs::ShowNotes, false)), nullptr);
        group.setProperty (IDs::ShowMidi, child.getProperty (IDs::ShowMidi), nullptr);
        group.setProperty (IDs::PitchAlgoName, algorithm, nullptr);
        group.setProperty (IDs::Profile, profile, nullptr);
        // The fallback threshold uses the algorithm after mapping: a stored "drums" group without
        // a threshold gets the 0.6 of "general", not 0.5.
        group.setProperty (IDs::NoteStart, valueOr (IDs::NoteStart, static_cast<double> (DefaultNoteStartFor (algorithm))), nullptr);
        group.setProperty (IDs::ShowPitchbends, child.getProperty (IDs::ShowPitchbends), nullptr);
        group.setProperty (IDs::PlayAudio, valueOr (IDs::PlayAudio, true), nullptr);
        group.setProperty (IDs::AudioPlayVol, valueOr (IDs::AudioPlayVol, 1.0), nullptr);
        group.setProperty (IDs::AudioPlayPan, valueOr (IDs::AudioPlayPan, 0.0), nullptr);
        group.setProperty (IDs::PlayMidi, valueOr (IDs::PlayMidi, false), nullptr);
        group.setProperty (IDs::MidiVol, valueOr (IDs::MidiVol, 1.0), nullptr);
        group.setProperty (IDs::MidiPan, valueOr (IDs::MidiPan, 0.0), nullptr);
        group.setProperty (IDs::NotesEdited, valueOr (IDs::NotesEdited, false), nullptr);

        state.addChild (group, i, nullptr);
        // Done before the broadcast, so listeners never receive an empty display name for a track
        // that has a key.
        if (group.getProperty (IDs::StemDisplayName).toString().isEmpty())
            group.setProperty (IDs::StemDisplayName, group.getProperty (IDs::GroupName), nullptr);
        sendGroupAdded (i);
    }
}

//==============================================================================
void PitchModel::setFloatWithNotify (int index, const juce::Identifier& id, float value, float lo, float hi,
                                     void (Listener::*fn) (const juce::String&, float))
{
    if (! validIndex (index))
        return;
    // Clamped before comparing: a pan of 1.5 becomes 1.0 and, if 1.0 is already stored, nothing is
    // sent. A NaN passes the clamp but does not count as different, so it is dropped here.
    value = juce::jlimit (lo, hi, value);
    if (! floatsDiffer (value, GetGroupFloat (index, id)))
        return;
    SetGroupFloat (index, id, value);
    const auto track = GetGroupName (index);
    // Listeners get the clamped value and not the one passed in.
    notify ([=] (Listener& l) { (l.*fn) (track, value); });
}

void PitchModel::setBoolWithNotify (int index, const juce::Identifier& id, bool value,
                                    void (Listener::*fn) (const juce::String&, bool))
{
    // An unchanged value ends the call, so a listener that sets the same value again cannot start
    // an endless exchange.
    if (! validIndex (index) || GetGroupBool (index, id) == value)
        return;
    SetGroupBool (index, id, value);
    const auto track = GetGroupName (index);
    notify ([=] (Listener& l) { (l.*fn) (track, value); });
}

void PitchModel::SetAudioPlayPan (int index, float v) { setFloatWithNotify (index, IDs::AudioPlayPan, v, -1.0f, 1.0f, &Listener::audioPanChanged); }
void PitchModel::SetAudioPlayVol (int index, float v) { setFloatWithNotify (index, IDs::AudioPlayVol, v, 0.0f, 2.0f, &Listener::audioVolumeChanged); }
void PitchModel::SetMidiPan (int index, float v) { setFloatWithNotify (index, IDs::MidiPan, v, -1.0f, 1.0f, &Listener::midiPanChanged); }
void PitchModel::SetMidiVol (int index, float v) { setFloatWithNotify (index, IDs::MidiVol, v, 0.0f, 2.0f, &Listener::midiVolumeChanged); }
void PitchModel::SetPlayMidi (int index, bool v) { setBoolWithNotify (index, IDs::PlayMidi, v, &Listener::playMidiChanged); }
void PitchModel::SetPlayAudio (int index, bool v) { setBoolWithNotify (index, IDs::PlayAudio, v, &Listener::playAudioChanged); }

void PitchModel::SetNotesEdited (int index, bool value)
{
    if (! validIndex (index) || GetNotesEdited (index) == value)
        return;
    // Written as the number 1.0 or 0.0 where the other flags are stored as bool; the getter's
    // conversion reads both alike.
    groupAt (index).setProperty (IDs::NotesEdited, value ? 1.0 : 0.0, nullptr);
    const auto track = GetGroupName (index);
    notify ([=] (Listener& l) { l.notesEditedChanged (track, value); });
}

void PitchModel::SetShowPitchbends (int index, bool value)
{
    if (! validIndex (index) || GetShowPitchbends (index) == value)
        return;
    SetGroupBool (index, IDs::ShowPitchbends, value);
    const auto track = GetGroupName (index);
    notify ([=] (Listener& l) { l.analysisParameterChanged (track, 2, pitchBendParameter, value ? 1.0f : 0.0f, {}); });
}

// Changes the track's threshold. With apply set, the stored notes are filtered again at once;
// without it only the setting changes, as when a new analysis or a profile change follows. The
// value is not clamped, and a NaN is ignored.
void PitchModel::SetNoteStart (int index, float threshold, bool apply)
{
    if (! validIndex (index) || ! floatsDiffer (threshold, GetNoteStart (index)))
        return;

    SetGroupFloat (index, IDs::NoteStart, threshold);
    const auto track = GetGroupName (index);

    if (apply)
    {
        // The empty layer key stands for the whole track, since several clips may change. It is
        // sent before the first of them is touched.
        notify ([=] (Listener& l) { l.notesWillChange (track, {}); });
        const auto keys = GetClipKeys (track);
        bool everyLayerChanged = true;
        for (auto& key : keys)
        {
            // Only clips whose threshold was applied are refreshed and announced; one clip without
            // notes is enough to clear the flag.
            if (ApplyThresholdToLayer (key.toStdString()))
            {
                RefreshVisibleNotes (key.toStdString());
                notify ([=] (Listener& l) { l.noteStartChanged (track, key); });
            }
            else
                everyLayerChanged = false;
        }
        // With no clips the flag would still be true, hence the separate test for an empty list.
        if (IsDrumGroup (index) && ! keys.empty() && everyLayerChanged)
            SetNotesEdited (index, false);
    }

    notify ([=] (Listener& l) { l.analysisParameterChanged (track, 2, noteThresholdParameter, threshold, {}); });
}

void PitchModel::SetProfile (int index, std::string profile)
{
    if (! validIndex (index) || GetGroupString (index, IDs::Profile) == toJuce (profile))
        return;

    const auto track = GetGroupName (index);
    const auto* settings = GetModelSettings (profile);
    // Sent while the group still holds the old profile, threshold and pitch bend setting. The
    // settings come from the "general" row if the profile has none.
    notify ([=] (Listener& l) { l.profileChanged (track, settings); });
    // Not applied to the stored notes: they keep their present filtering until a later call
    // applies a threshold.
    SetNoteStart (index, settings->noteThreshold, false);
    SetShowPitchbends (index, settings->showPitchBends);

    const auto name = toJuce (profile);
    // The name is stored as given, even if its settings came from the "general" row.
    SetGroupString (index, IDs::Profile, name);
    notify ([=] (Listener& l) { l.analysisParameterChanged (track, 2, profileParameter, 0.0f, name); });
}

void PitchModel::SetPitchAlgoName (int index, std::string algorithm, bool redetect)
{
    // Mapped before the comparison, so asking for drums on a "general" track changes nothing.
    if (IsDrums (algorithm))
        algorithm = "general";
    const auto name = toJuce (algorithm);
    if (! validIndex (index) || GetGroupString (index, IDs::PitchAlgoName) == name)
        return;

    // The old values are saved first, because apply overwrites them and a failed re-analysis has
    // to bring them back.
    const auto oldName = GetGroupString (index, IDs::PitchAlgoName);
    const auto oldProfile = GetGroupString (index, IDs::Profile).toStdString();
    const auto oldNoteStart = GetNoteStart (index);
    const bool oldPitchbends = GetShowPitchbends (index);
    const auto track = GetGroupName (index);
    // The order matters: SetProfile writes the row's threshold and SetNoteStart then overrides it.
    // For "grand piano" the threshold goes to 0.65 and ends at 0.6.
    const auto apply = [&] (const juce::String& algo, const std::string& profile, float noteStart)
    {
        SetGroupString (index, IDs::PitchAlgoName, algo);
        SetProfile (index, profile);
        SetNoteStart (index, noteStart, false);
        notify ([=] (Listener& l) { l.pitchAlgorithmChanged (track, algo); });
    };
    apply (name, algorithm, DefaultNoteStartFor (algorithm));

    if (! redetect)
        return;
    RedetectNotes (track);
    // A re-analysis that could not start (a clip's file is gone) leaves the track as it was: its notes are the
    // old algorithm's.
    if (callbacks != nullptr && ! GetClipKeys (track).empty() && ! callbacks->isAudioToMidiPending (track))
    {
        apply (oldName, oldProfile, oldNoteStart);
        // Restored separately, as SetProfile has just set the pitch bends to the old profile's
        // default, which need not be what the track had.
        SetShowPitchbends (index, oldPitchbends);
        return;
    }
    // Turns the MIDI layer on, so the newly detected notes will be seen. A track without clips
    // also gets here, as it has nothing to analyse.
    SetLayerVisible (index, 2, true);
}

void PitchModel::SetLayerVisible (int index, int kind, bool visible)
{
    // Pitch notes cannot be shown for a drum track, but hiding them is still allowed.
    if (! validIndex (index) || (kind == 1 && visible && IsDrumGroup (index)))
        return;

    const auto track = GetGroupName (index);
    if (visible)
    {
        // Showing a layer first asks for what is missing. Kinds 1, 2 and 3 all draw on the same
        // notes, so they share one request.
        if (kind == 0)
            RequestSpectrogram (track);
        else
            RequestNotes (track);
    }

    // Kind 2, and any number not listed below, means the MIDI layer.
    const juce::Identifier* id = &IDs::ShowMidi;
    if (kind == 0) id = &IDs::ShowSpectrogram;
    else if (kind == 1) id = &IDs::ShowNotes;
    else if (kind == 3) id = &IDs::ShowOnsets;
    SetGroupBool (index, *id, visible);
    notify ([=] (Listener& l) { l.layerVisibilityChanged (track, kind, visible); });
    // Only this kind affects GetClipsWithHiddenMidi, so listeners of the hidden clips are told
    // separately.
    if (kind == 2)
        notify ([=] (Listener& l) { l.midiHidingChanged (track); });
}

std::vector<juce::String> PitchModel::GetClipsWithHiddenMidi (const juce::String& track)
{
    // The editor's list wins over the track's MIDI switch, even when it is empty: with an empty
    // list stored, no clip counts as hidden although ShowMidi is off.
    if (const auto found = clipsHiddenInEditor.find (track); found != clipsHiddenInEditor.end())
        return found->second;
    if (const int index = IndexOfGroup (track); index >= 0 && ! GetShowMidi (index))
        return GetClipKeys (track);
    return {};
}

void PitchModel::SetClipsHiddenInEditor (const juce::String& track, std::vector<juce::String> clips)
{
    // Sorted so that the same clips in another order compare equal and cause no broadcast.
    std::sort (clips.begin(), clips.end());
    if (const auto found = clipsHiddenInEditor.find (track); found != clipsHiddenInEditor.end() && found->second == clips)
        return;
    clipsHiddenInEditor[track] = std::move (clips);
    notify ([=] (Listener& l) { l.midiHidingChanged (track); });
}

void PitchModel::ForgetClipsHiddenInEditor (const juce::String& track)
{
    // After this the track's MIDI switch decides again. Nothing is sent when the editor had no
    // list for the track.
    if (clipsHiddenInEditor.erase (track) > 0)
        notify ([=] (Listener& l) { l.midiHidingChanged (track); });
}
