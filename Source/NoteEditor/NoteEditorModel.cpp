/*
 * Keeps the note editor's layers in step with the pitch model, which tells it of changes to
 * tracks, clips, results, parameters and analyses. Layers are found by names of the form
 * track|clip:kind, so much of the work is building such a key and handing the new state to the
 * layer found. SetEditingTrack drops everything that belongs to the old track and builds the new
 * one's layers; most notices for another track are then ignored. Notes whose extraction is pending
 * are locked through RefreshAnalysisLock, and each running analysis of the edited track may show
 * one gauge.
 */
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteLayer.h"
#include "NoteEditor/SpectrogramBlock2d.h"

#include "Analysis/AnalysisTaskLists.h"
#include "Core/Identifiers.h"

#include <algorithm>
#include <set>

namespace
{
// How long visibilityChanged waits, after the editor shows without layers, before the recheck.
constexpr int recheckDelayMs = 300;
// The one global parameter id that globalParameterChanged acts on.
constexpr int rowShadingParameter = 2;

/** "spec", "pitch", "midi", "onset" for the layer kinds 0 to 3; empty for any other. */
juce::String kindName (int kind)
{
    switch (kind)
    {
        case 0: return "spec";
        case 1: return "pitch";
        case 2: return "midi";
        case 3: return "onset";
        default: return {};
    }
}

/** The eight decoder values a model settings row holds. */
void copyModelRow (DecoderParameters& p, const ModelSettings& row)
{
    // Fields of p not named here keep the caller's values, so pass in a decoder's current
    // parameters and not a blank set.
    p.lowestPitch = row.lowestNote;
    p.highestPitch = row.highestNote;
    p.flagA = row.flagA;
    p.flagB = row.showPitchBends;
    p.onsetThreshold = row.noteThreshold;
    p.frameThreshold = row.frameThreshold;
    p.valueC = row.valueC;
    p.minNoteFrames = row.minNoteFrames;
}

// A task kind without wording of its own is shown under its raw name.
juce::String gaugeLabelFor (const juce::String& taskKind)
{
    if (taskKind == analysistasks::audioToMidiKind)
        return "Extracting Notes";
    if (taskKind == "Spectrogram")
        return "Computing Spectrogram";
    return taskKind;
}

// Empty when nothing is waited for. The gauge asks through its waitText function, so the text can
// change while the task is queued.
juce::String waitTextFor (analysistasks::Wait wait)
{
    switch (wait)
    {
        case analysistasks::Wait::turn: return "Waiting for earlier analyses to finish";
        case analysistasks::Wait::room: return "Waiting for memory used by other analyses";
        case analysistasks::Wait::none: break;
    }
    return {};
}
} // namespace

//==============================================================================
DecoderParameters NoteEditor::DecoderParametersFor (int group, DecoderParameters p)
{
    // Stands in when the group's profile names no settings row: it opens the pitch range to the
    // top of the axis and sets the note threshold to 0.5.
    ModelSettings fallback;
    fallback.highestNote = NoteAxis::highestPitch;
    fallback.noteThreshold = 0.5f;
    const auto* row = pitchModel.GetModelSettings (pitchModel.GetGroupString (group, IDs::Profile).toStdString());
    copyModelRow (p, row != nullptr ? *row : fallback);
    // These two come after copyModelRow because the track's own settings win over the profile's:
    // with a row threshold of 0.5 and a track note start of 0.3, onsetThreshold ends as 0.3.
    p.onsetThreshold = pitchModel.GetNoteStart (group);
    p.flagB = pitchModel.GetShowPitchbends (group);
    return p;
}

// Hidden layers are included, as the search goes through allLayers. The pointers are not owning:
// use them at once and do not keep them across a change to allLayers.
std::vector<NoteLayer*> NoteEditor::noteLayers() const
{
    std::vector<NoteLayer*> out;
    for (auto& layer : allLayers)
        if (! layer->hasImage())
            if (auto* noteLayer = dynamic_cast<NoteLayer*> (layer.get()))
                out.push_back (noteLayer);
    return out;
}

// Gives the layers a clip has at present, which may be fewer than three, and nothing for a track
// that is not being edited. Callers can therefore loop over the result without checks.
std::vector<std::shared_ptr<ViewableLayer>> NoteEditor::clipLayers (const juce::String& track, const juce::String& clip) const
{
    std::vector<std::shared_ptr<ViewableLayer>> out;
    if (track != trackKey)
        return out;
    for (auto kind : { "spec", "pitch", "midi" })
        if (auto layer = FindLayer (track + "|" + clip + ":" + kind))
            out.push_back (layer);
    return out;
}

//==============================================================================
void NoteEditor::SetEditingTrack (const juce::String& key)
{
    if (key == trackKey)
        return;

    // Gauges are taken off the display before the map forgets them; they report the old track's
    // tasks.
    for (auto& entry : progressGauges)
        removeGauge (entry.second);
    progressGauges.clear();

    // Gestures end while trackKey and the layers still belong to the old track, as does the call
    // that forgets its hidden clips. After the next lines there would be nothing left to end them
    // on.
    EndNoteGestures();
    pitchModel.ForgetClipsHiddenInEditor (trackKey);
    trackKey = key;
    visibleLayers.clear();
    allLayers.clear();
    // These are plain pointers into the layers just released, so they must be cleared together
    // with the lists or they would dangle.
    activeLayer = pressedLayer = nullptr;
    ForgetNoteHistory();   // it edits the old track's notes
    UpdateCompactView();
    repaint();
    savedNoteStart = savedNoteEnd = 0.0;
    keyRangeSet = false;

    const int group = pitchModel.IndexOfGroup (key);
    // An unknown or empty track has a negative index: the editor then stays without layers, but
    // the lock, the listeners and the header are still brought up to date below.
    if (group >= 0)
    {
        const auto clips = pitchModel.GetClipKeys (key);
        for (auto& clip : clips)
            ShowClipNoteLayers (clip, group);
        if (pitchModel.GetShowSpectrogram (group))
            for (auto& clip : clips)
                ShowLayer (clip + ":spec");

        // An extraction that began while another track was edited had its start notice ignored by
        // analysisStarted. It is repeated here so that the gauge appears after the switch.
        if (pitchModel.callbacks != nullptr && pitchModel.callbacks->isAudioToMidiPending (key))
            analysisStarted (key, analysistasks::audioToMidiKind);
    }
    // Comes after the layers are built, since it sets whether the active layer can be edited.
    RefreshAnalysisLock();
    notifyLayersChanged();
    RefreshHeader();
}

//==============================================================================
void NoteEditor::groupRemoved (const juce::String& track)
{
    if (track.isEmpty() || track != trackKey)
        return;
    // The track's takes went with it (a restore replaces the project): so do their layers, and the history that
    // edits their notes. A track of the same name brings its own layers.
    EndNoteGestures();
    // The names are copied first so that the removing loop does not walk allLayers while
    // RemoveLayer changes it.
    std::vector<juce::String> keys;
    for (auto& layer : allLayers)
        keys.push_back (layer->getName());
    for (auto& key : keys)
        RemoveLayer (key);
    // A clip still waiting to be selected went with the track, so its name must not be used at the
    // next release of the mouse.
    clipToActivate = {};
    ForgetNoteHistory();
    RefreshAnalysisLock();
}

void NoteEditor::groupRenamed (const juce::String& oldKey, const juce::String& newKey)
{
    // Passed on without comparing the old key to trackKey, unlike most notices here.
    RenameTrackLayers (oldKey, newKey);
}

void NoteEditor::layerVisibilityChanged (const juce::String& track, int kind, bool visible)
{
    if (track != trackKey)
        return;
    // Undo and redo follow whether the MIDI shows (RefusesUndoRedo), with or without a take left to edit.
    commandManager->commandStatusChanged();
    if (! isVisible())
        return;

    // The edited take, or the one chosen while the notes were hidden, stays the take to edit while they are hidden
    // and is the edited one once they show, not the first shown.
    const auto chosen = GetClipToEdit();
    // Kept beside the clip to edit, which may be a hidden one. The listeners are told only if the
    // edited name at the end differs from this one.
    const auto editedBefore = GetEditedClipName();
    // A set, because one clip can have several layers: T|a:pitch and T|a:midi both give T|a, and
    // the clip is handled once.
    std::set<juce::String> clips;
    for (auto& layer : allLayers)
        if (IsKeyOfEditingTrack (layer->getName()))
            clips.insert (ClipKeyOf (layer->getName()));

    // The takes go one by one: the edited one in between is none the musician chose, so the row hears only the end.
    const juce::ScopedValueSetter<bool> heldNotice (editedClipNoticeHeld, true);
    for (auto& clip : clips)
    {
        const auto key = clip + ":" + kindName (kind);
        if (visible)
            ShowLayer (key);
        else
            HideLayer (key);

        // Notes are drawn filled only while the clip's pitch layer is not shown. Showing pitch
        // makes them unfilled and hiding it fills them again; the spectrogram, kind 0, has no say
        // in this.
        if (kind != 0)
        {
            auto midi = FindLayer (clip + ":midi");
            auto pitch = FindLayer (clip + ":pitch");
            const auto isShown = [this] (const std::shared_ptr<ViewableLayer>& l)
            { return l != nullptr && std::find (visibleLayers.begin(), visibleLayers.end(), l) != visibleLayers.end(); };
            if (isShown (midi))
                if (auto* noteLayer = dynamic_cast<NoteLayer*> (midi.get()))
                    noteLayer->setFilled (! isShown (pitch));
        }
    }
    if (visible && chosen.isNotEmpty())
        SelectLayerForSource (chosen);
    else if (! visible && activeLayer == nullptr)
        clipToActivate = chosen;
    // Released before the listeners are called and not at the end of the scope, so that a change
    // made by a listener in response is not held back too.
    editedClipNoticeHeld = false;
    if (const auto edited = GetEditedClipName(); edited != editedBefore)
        listeners.call ([&edited] (Listener& l) { l.noteEditorEditedClipChanged (edited); });
    UpdatePitchScrollbar();
    repaint();
}

void NoteEditor::layerRemoved (const juce::String& track, const juce::String& clip)
{
    if (track != trackKey)
        return;
    // Asked before the layers are removed, as their removal can change which clip is to be edited.
    const bool wasToEdit = GetClipToEdit() == clip;
    for (auto kind : { ":spec", ":pitch", ":midi" })
        RemoveLayer (track + "|" + clip + kind);
    if (! wasToEdit)
        return;
    // The edited take gone, the newest of the others is edited, as a state that names none opens on it.
    const auto clips = pitchModel.GetClipKeys (trackKey);
    // Walks from the end of the list, where the newest clip is. The removed name is skipped in
    // case the model still lists it: with a, b and c, removing c selects b.
    for (auto it = clips.rbegin(); it != clips.rend(); ++it)
        if (const auto name = PitchModel::SplitLayerKey (*it); name.size() >= 2 && name[1] != clip)
        {
            SelectLayerForSource (name[1]);
            return;
        }
    clipToActivate = {};
}

void NoteEditor::layerColourChanged (const juce::String& track, const juce::String& clip, int32_t code)
{
    // The cast keeps the bits of the signed colour code: -1 becomes 0xffffffff.
    for (auto& layer : clipLayers (track, clip))
        layer->setColour ((uint32_t) code);
    repaint();
}

void NoteEditor::layerMoved (const juce::String& track, const juce::String& clip, double, double start, double end)
{
    for (auto& layer : clipLayers (track, clip))
        layer->updateTimelineRange ((float) layer->getTimelineStart(), start, end);
    // Which take lies on top at a given time depends on where the clips are, so a move makes the
    // old cover out of date.
    RefreshTakeCover();
    repaint();
}

void NoteEditor::layerSourceRangeChanged (const juce::String& track, const juce::String& clip, double value,
                                          double start, double end)
{
    for (auto& layer : clipLayers (track, clip))
        layer->updateSourceRange ((float) value, start, end);
    repaint();
}

void NoteEditor::layerRenamed (const juce::String& track, const std::string& oldClip, const std::string& newClip)
{
    // The track may come with or without its trailing bar: T| and T both lead to T|old:midi. A
    // clip of a track that has no layers here is simply not found.
    const auto base = track.endsWithChar ('|') ? track.dropLastCharacters (1) : track;
    for (auto kind : { "spec", "pitch", "midi" })
        if (auto layer = FindLayer (base + "|" + juce::String (oldClip) + ":" + kind))
            layer->setName (base + "|" + juce::String (newClip) + ":" + kind);
    repaint();
}

void NoteEditor::layerChanged (const juce::String& clipKey, bool showMidi, bool showNotes)
{
    if (! IsKeyOfEditingTrack (clipKey))
        return;
    auto results = pitchModel.GetLayerResults (clipKey);
    const int group = pitchModel.IndexOfGroup (trackKey);
    // Without results, or with the track gone from the model, the layers keep what they had.
    if (results == nullptr || group < 0)
        return;

    auto midi = std::dynamic_pointer_cast<NoteLayer> (FindLayer (clipKey + ":midi"));
    if (midi != nullptr)
    {
        // Drum and pitched results need different decoders. The switch is made before takeResults,
        // so the new results meet the matching decoder and mode; parameters are set before the
        // decoder is moved into the layer.
        if (midi->isDrumMode() != results->isDrums)
        {
            auto decoder = pitchModel.GetPitchProcessor().createDecoder();
            if (decoder != nullptr)
                decoder->setParameters (DecoderParametersFor (group, decoder->getParameters()));
            midi->setDecoder (std::move (decoder));
            midi->setDrumMode (results->isDrums);
            UpdateCompactView();
            if (midi.get() == activeLayer)
            {
                // The tool is set again because the layer has just changed mode, and the commands'
                // state is asked for anew for the same reason.
                midi->setTool (toolIndex);
                commandManager->commandStatusChanged();
            }
        }
        takeResults (*midi, results);
    }

    auto pitch = std::dynamic_pointer_cast<SpectrogramBlock2d> (FindLayer (clipKey + ":pitch"));
    // Only a pitched clip with a block under "note" updates its pitch layer. A missing or null
    // block leaves the previous picture in place.
    const auto block = results->activations.find ("note");
    const bool hasBlock = block != results->activations.end() && block->second != nullptr;
    if (pitch != nullptr && ! results->isDrums && hasBlock)
    {
        pitch->setBlock (block->second);
        pitch->setTimelineRange (results->regionStart, results->regionEnd);
        pitch->setSourceRange (results->sourceStart, results->sourceEnd);
        repaint();
    }

    // Creates what the clip lacks. A drum clip needs no pitch layer, so for drums only a missing
    // note layer counts. The two flags are passed in the reverse of the order in which they
    // arrive.
    if (midi == nullptr || (! results->isDrums && pitch == nullptr))
        GetOrCreateNoteLayer (clipKey, results, showNotes, showMidi);
    UpdatePitchScrollbar();
}

void NoteEditor::takeResults (NoteLayer& layer, const std::shared_ptr<AAudioToPitch::OutputResults>& results)
{
    // Shared by layerChanged, for one clip, and noteStartChanged, for all note layers of the
    // track. The layer's ranges are set before the take cover is refreshed, since the cover
    // depends on them.
    layer.setTimelineRange (results->regionStart, results->regionEnd);
    layer.setSourceRange (results->sourceStart, results->sourceEnd);
    layer.setActivations (results->activations);
    layer.setResults (results);
    // Only the edited clip may move the visible key range; results of the other clips leave the
    // view alone.
    if (&layer == activeLayer)
        fitKeyRangeToFirstNotes();
    RefreshTakeCover();
    repaint();
}

void NoteEditor::notesImported (const juce::String& key)
{
    if (activeLayer == nullptr)
        return;
    // The importers name the whole track; a clip key names one clip of it.
    if (ClipKeyOf (activeLayer->getName()) == key || key == trackKey)
        AutoFitMidiNotes();
}

void NoteEditor::spectrogramChanged (const juce::String& clipKey, std::shared_ptr<ViewableLayer> layer, bool show)
{
    SetSpectrogramLayer (clipKey, std::move (layer), show);
}

void NoteEditor::pitchAlgorithmChanged (const juce::String& track, const juce::String&)
{
    if (track != trackKey)
        return;
    UpdateCompactView();
    commandManager->commandStatusChanged();
    RefreshHeader();
}

void NoteEditor::notesWillChange (const juce::String& track, const juce::String& layerKey)
{
    // A drag in progress holds on to notes that are about to be replaced, so it has to end before
    // the change and not after it.
    if (track == trackKey)
        EndNoteGestures (layerKey);
}

void NoteEditor::noteStartChanged (const juce::String& track, const juce::String&)
{
    if (track != trackKey)
        return;
    // The threshold is not set on the layers directly: each one takes its clip's results from the
    // model again. Clips without results are passed over.
    for (auto* layer : noteLayers())
        if (auto results = pitchModel.GetLayerResults (ClipKeyOf (layer->getName())))
            takeResults (*layer, results);
}

void NoteEditor::analysisParameterChanged (const juce::String& track, int, int id, float value, const juce::String& text)
{
    if (track != trackKey)
        return;

    for (auto* layer : noteLayers())
    {
        // For an ordinary parameter, setParameter's return value decides whether the layer's notes
        // are written back to the model, so a layer that reports false causes no write.
        if (id != PitchModel::profileParameter)
        {
            if (layer->setParameter (id, value, text.toStdString()))
                pitchModel.SetLayerNotes (ClipKeyOf (layer->getName()), layer->getNotes());
        }
        else if (! layer->isDrumMode())
        {
            auto p = layer->getDecoderParameters();
            const auto* row = pitchModel.GetModelSettings (text.toStdString());
            // For the profile parameter, text is the profile's name. A name without a settings row
            // gives the ModelSettings defaults; drum layers never get here.
            copyModelRow (p, row != nullptr ? *row : ModelSettings());
            layer->setDecoderParameters (p);
        }
    }
    repaint();
}

void NoteEditor::globalParameterChanged (int id, float value, const juce::String&)
{
    if (id != rowShadingParameter)
        return;
    const bool shading = value != 0.0f;
    // Repaints only on a real change; values such as 0.5 and 1 both count as on.
    if (shading != showRowShading)
    {
        showRowShading = shading;
        repaint();
    }
}

bool NoteEditor::IsLayerAwaitingAnalysis (const NoteLayer& layer) const
{
    // The callbacks want the bare clip name, the second part of the split key. With no edited
    // track, a name that does not split or no callbacks, the layer does not count as waiting.
    const auto clip = PitchModel::SplitLayerKey (layer.getName());
    return trackKey.isNotEmpty() && clip.size() >= 2 && pitchModel.callbacks != nullptr
           && pitchModel.callbacks->isAudioToMidiPendingForClip (trackKey, clip[1]);
}

bool NoteEditor::AreNotesAwaitingAnalysis() const
{
    // With an active layer only its clip matters, even if other clips still wait. Without one, a
    // single waiting clip is enough.
    if (activeLayer != nullptr)
        return IsLayerAwaitingAnalysis (*activeLayer);
    const auto layers = noteLayers();
    return std::any_of (layers.begin(), layers.end(), [this] (const NoteLayer* l) { return IsLayerAwaitingAnalysis (*l); });
}

void NoteEditor::RefreshAnalysisLock()
{
    // Gestures end on every waiting layer, while editability is set on the active one alone. The
    // same call locks and unlocks, so it runs both when an extraction starts and when it stops.
    for (auto* layer : noteLayers())
        if (IsLayerAwaitingAnalysis (*layer))
            layer->endGesture();
    if (activeLayer != nullptr)
        activeLayer->setEditable (! IsLayerAwaitingAnalysis (*activeLayer));
    commandManager->commandStatusChanged();
    repaint();
}

void NoteEditor::analysisStarted (const juce::String& track, const juce::String& taskKind)
{
    if (track != trackKey)
        return;
    if (taskKind == analysistasks::audioToMidiKind)
        RefreshAnalysisLock();
    // Checked after the lock is refreshed: notes must be locked even where no gauges are shown.
    if (! acceptsGauges)
        return;
    const auto kind = taskKind.toStdString();
    // One gauge for each kind of task. A second start, such as the one SetEditingTrack repeats,
    // adds nothing.
    if (progressGauges.count (kind) != 0)
        return;

    auto gauge = std::make_shared<ProgressGaugeGuiAttachment> (gaugeLabelFor (taskKind), nullptr);
    gauge->indeterminate = true;
    // The function holds the editor's pointer and reads trackKey when it is asked, so the gauge
    // must be removed when the track changes and must not outlive the editor.
    gauge->waitText = [this, taskKind]
    {
        return pitchModel.callbacks != nullptr ? waitTextFor (pitchModel.callbacks->getAnalysisWait (trackKey, taskKind)) : juce::String();
    };
    // Run once by hand so that the gauge does not wait for its first timer tick to be brought up
    // to date.
    gauge->timerCallback();
    progressGauges[kind] = gauge;
    addGauge (gauge);
}

void NoteEditor::analysisStopped (const juce::String& track, const juce::String& taskKind)
{
    if (track != trackKey)
        return;
    // The end of a task does not unlock by itself: the pending state is asked again, and a clip
    // that still waits stays locked.
    if (taskKind == analysistasks::audioToMidiKind)
        RefreshAnalysisLock();
    const auto found = progressGauges.find (taskKind.toStdString());
    if (found == progressGauges.end())
        return;
    // The gauge is removed first, because erasing the entry makes the iterator invalid.
    removeGauge (found->second);
    progressGauges.erase (found);
}

void NoteEditor::keySignatureChanged()
{
    repaint();
}

void NoteEditor::visibilityChanged()
{
    // A press cannot go on in a hidden editor, and its release might never arrive.
    if (! isVisible())
        EndPressAsAtRelease();
    if (! isVisible() || ! allLayers.empty())
        return;
    // One group with anything set to show is enough to start the timer; the recheck itself looks
    // at all of them.
    for (int i = 0; i < pitchModel.GetNumGroups(); ++i)
        if (pitchModel.GetShowSpectrogram (i) || pitchModel.GetShowNotes (i) || pitchModel.GetShowMidi (i))
        {
            recheckTimer.startTimer (recheckDelayMs);
            return;
        }
}

void NoteEditor::RecheckLayers()
{
    // Stopping the timer first makes the recheck run once for each start.
    recheckTimer.stopTimer();
    if (! isVisible())
        return;
    for (int i = 0; i < pitchModel.GetNumGroups(); ++i)
    {
        // Goes through all groups without comparing keys: layerVisibilityChanged returns at once
        // for any but the edited track. The numbers 0, 1 and 2 are the kinds of kindName.
        const auto key = pitchModel.GetGroupString (i, IDs::GroupName);
        if (pitchModel.GetShowSpectrogram (i))
            layerVisibilityChanged (key, 0, true);
        if (pitchModel.GetShowNotes (i))
            layerVisibilityChanged (key, 1, true);
        if (pitchModel.GetShowMidi (i))
            layerVisibilityChanged (key, 2, true);
    }
}

std::vector<std::string> NoteEditor::getGaugeKinds() const
{
    std::vector<std::string> kinds;
    for (auto& entry : progressGauges)
        kinds.push_back (entry.first);
    return kinds;
}
