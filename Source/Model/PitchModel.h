#pragma once

#include "Analysis/AnalysisResults.h"
#include "Analysis/AnalysisTaskLists.h"
#include "Analysis/ViewableLayer.h"
#include "Model/ModelSettings.h"
#include "Model/NoteEventList.h"
#include "Platform/Compat/OrderedListenerList.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

/** Key of one entry of the result registry. */
struct ResultKey
{
    std::string clip;      ///< clip name: the part of the layer key after "|"
    std::string track;     ///< track key
    int32_t notify = 1;
    int32_t kind = 0;      ///< 0 note results, 1 spectrogram

    bool operator== (const ResultKey& o) const noexcept
    {
        return clip == o.clip && track == o.track && notify == o.notify && kind == o.kind;
    }
};

struct ResultKeyHash
{
    size_t operator() (const ResultKey& k) const noexcept;
};

/** One registry entry: note results (kind 0) or a spectrogram layer (kind 1); writing one clears the other. */
struct ResultEntry
{
    std::shared_ptr<AAudioToPitch::OutputResults> results;
    std::shared_ptr<ViewableLayer> spectrogram;
};

/** The clipboard, for note editors that need nothing else of the model. */
class PitchModelInterface
{
public:
    virtual ~PitchModelInterface() = default;
    virtual std::vector<NoteEvent>& GetClipboard() = 0;
    virtual void ClearClipboard() = 0;
    virtual void SetClipboard (const std::vector<NoteEvent*>& notes) = 0;
};

/** What the pitch model asks of the mode's controller. Message thread; never blocks on analysis. */
class PitchModelDocControllerCallbacks
{
public:
    virtual ~PitchModelDocControllerCallbacks() = default;
    virtual void requestAudioToMidi (const juce::String& track) = 0;
    virtual void requestAudioToMidiForClip (const juce::String& track, const juce::String& clip) = 0;
    virtual void requestSpectrogram (const juce::String& track) = 0;
    virtual void requestSpectrogramForClip (const juce::String& track, const juce::String& clip) = 0;
    virtual std::vector<juce::String> listClipKeys (const juce::String& track) = 0;
    virtual bool isAudioToMidiPending (const juce::String& track) = 0;
    /** Whether a queued or running audio-to-MIDI analysis will replace the notes of one clip of the track (clip: its
        name there). Without a closer answer, any analysis of the track does. */
    virtual bool isAudioToMidiPendingForClip (const juce::String& track, const juce::String& /*clip*/)
    {
        return isAudioToMidiPending (track);
    }
    /** What the track's analysis of a kind (analysistasks' kinds) waits for now; none without a closer answer. */
    virtual analysistasks::Wait getAnalysisWait (const juce::String& /*track*/, const juce::String& /*taskKind*/)
    {
        return analysistasks::Wait::none;
    }
};

/**
    Registry of one document's (or capture instance's) analysed tracks and layers: one group per track in
    the model tree, the result registry, settings rows, colours and the note clipboard.
    Message thread only, except the result registry, which `resultsMutex` guards.
*/
class PitchModel : public PitchModelInterface
{
public:
    /** Follows the model; every notification has an empty default. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void groupEvent (const juce::String&) {}
        virtual void groupAdded (const juce::String& /*track*/, const juce::String& /*displayName*/, juce::Colour,
                                 bool /*showSpectrogram*/, bool /*showNotes*/, bool /*showMidi*/,
                                 const juce::String& /*algorithm*/, const juce::String& /*profile*/,
                                 bool /*playAudio*/, bool /*playMidi*/, float /*midiVol*/, float /*midiPan*/,
                                 float /*audioVol*/, float /*audioPan*/) {}
        virtual void groupRemoved (const juce::String& /*track*/) {}
        virtual void groupRenamed (const juce::String& /*oldTrack*/, const juce::String& /*newTrack*/) {}
        virtual void groupsChanged() {}
        virtual void layerKeyChanged (const juce::String& /*track*/, const std::string& /*oldClip*/, const std::string& /*newClip*/) {}
        virtual void layerVisibilityChanged (const juce::String& /*track*/, int /*kind*/, bool /*visible*/) {}
        /** What GetClipsWithHiddenMidi gives for the track may have changed. */
        virtual void midiHidingChanged (const juce::String& /*track*/) {}
        virtual void layerAdded (const juce::String& /*track*/, const juce::String& /*clip*/, double /*playStart*/, double /*playEnd*/) {}
        virtual void layerRemoved (const juce::String& /*track*/, const juce::String& /*clip*/) {}
        virtual void layerColourChanged (const juce::String& /*track*/, const juce::String& /*clip*/, int32_t /*code*/) {}
        virtual void layerMoved (const juce::String& /*track*/, const juce::String& /*clip*/, double /*value*/, double /*playStart*/, double /*playEnd*/) {}
        virtual void layerSourceRangeChanged (const juce::String& /*track*/, const juce::String& /*clip*/, double /*value*/, double /*sourceStart*/, double /*sourceEnd*/) {}
        virtual void layerRenamed (const juce::String& /*track*/, const std::string& /*oldClip*/, const std::string& /*newClip*/) {}
        virtual void layerChanged (const juce::String& /*layerKey*/, bool /*showMidi*/, bool /*showNotes*/) {}
        virtual void notesImported (const juce::String& /*track*/) {}
        virtual void spectrogramChanged (const juce::String& /*layerKey*/, std::shared_ptr<ViewableLayer>, bool /*shown*/) {}
        virtual void pitchAlgorithmChanged (const juce::String& /*track*/, const juce::String& /*algorithm*/) {}
        virtual void notesEditedChanged (const juce::String& /*track*/, bool /*edited*/) {}
        virtual void noteStartChanged (const juce::String& /*track*/, const juce::String& /*layerKey*/) {}
        /** Before the model changes a clip's notes under their editors (threshold, trim, move, new results): an
            edit running on them ends first. The layer key names the clip ("track|clip"), empty for every clip. */
        virtual void notesWillChange (const juce::String& /*track*/, const juce::String& /*layerKey*/) {}
        virtual void analysisParameterChanged (const juce::String& /*track*/, int /*kind*/, int /*parameterId*/, float /*value*/, const juce::String& /*text*/) {}
        virtual void globalParameterChanged (int /*parameterId*/, float /*value*/, const juce::String& /*text*/) {}
        virtual void profileChanged (const juce::String& /*track*/, const ModelSettings* /*row*/) {}
        virtual void groupColoursChanged() {}
        virtual void playAudioChanged (const juce::String& /*track*/, bool) {}
        virtual void playMidiChanged (const juce::String& /*track*/, bool) {}
        virtual void midiVolumeChanged (const juce::String& /*track*/, float) {}
        virtual void midiPanChanged (const juce::String& /*track*/, float) {}
        virtual void audioVolumeChanged (const juce::String& /*track*/, float) {}
        virtual void audioPanChanged (const juce::String& /*track*/, float) {}
        virtual void analysisStarted (const juce::String& /*track*/, const juce::String& /*taskKind*/) {}
        virtual void analysisStopped (const juce::String& /*track*/, const juce::String& /*taskKind*/) {}
    };

    /** Parameter ids of analysisParameterChanged and globalParameterChanged. */
    enum ParameterId
    {
        noteThresholdParameter = 1,
        profileParameter = 6,
        pitchBendParameter = 7,
        midiEditModeParameter = 7
    };

    static constexpr uint32_t missingGroupColour = 0xFFF80EF0;
    static constexpr uint32_t invalidIndexColour = 0xFFFF0000;

    /** `modelTree` is the PitchViewer tree owned by the global state; the model keeps a handle to it. */
    explicit PitchModel (juce::ValueTree modelTree);
    ~PitchModel() override;

    //==============================================================================
    void SetAlgoName (std::string name);
    ModelSettings* GetModelSettings (std::string name);
    void SetModelSettings (std::string name, ModelSettings row);
    bool GetMidiEditMode() const;
    static float DefaultNoteStartFor (const juce::String& algorithm);
    static float DefaultNoteStartFor (const std::string& algorithm);
    static bool IsDrums (const juce::String& text);
    static bool IsDrums (const std::string& text);

    //==============================================================================
    void AddGroup (const juce::String& trackKey, const juce::String& displayName, juce::Colour colour);
    void RemoveGroup (const juce::String& trackKey);
    void RenameGroup (int index, std::string newKey, std::string oldKey);
    int IndexOfGroup (const juce::String& key) const;
    int GetNumGroups() const;

    juce::String GetGroupName (int index) const;
    juce::String GetGroupString (int index, const juce::Identifier& id) const;
    bool GetGroupBool (int index, const juce::Identifier& id) const;
    float GetGroupFloat (int index, const juce::Identifier& id) const;
    bool GetShowSpectrogram (int index) const;
    bool GetShowNotes (int index) const;
    bool GetShowMidi (int index) const;
    bool GetShowPitchbends (int index) const;
    bool GetNotesEdited (int index) const;
    float GetNoteStart (int index) const;
    void SetGroupString (int index, const juce::Identifier& id, const juce::String& value);
    void SetGroupBool (int index, const juce::Identifier& id, bool value);
    void SetGroupFloat (int index, const juce::Identifier& id, float value);
    bool IsDrumGroup (int index) const;
    juce::Colour GetGroupColour (int index) const;
    void SetGroupColour (const juce::String& trackKey, juce::Colour colour);

    //==============================================================================
    static void SplitTrackKey (const juce::String& key, juce::String& track, juce::String& layer);
    static juce::StringArray SplitLayerKey (const juce::String& key);
    static juce::String SanitizeKey (const juce::String& text);
    static std::string StripBars (std::string text);

    //==============================================================================
    std::vector<NoteEvent>& GetClipboard() override;
    void ClearClipboard() override;
    void SetClipboard (const std::vector<NoteEvent*>& notes) override;

    void addListener (Listener* l);
    void removeListener (Listener* l);

    void NotifyNotesImported (const juce::String& track);
    /** Tells every listener groupsChanged (a track's name changed outside the model). */
    void NotifyGroupsChanged();
    void NotifyAnalysisStarted (const juce::String& track, const juce::String& kind);
    void NotifyAnalysisStopped (const juce::String& track, const juce::String& kind);
    void BroadcastGroupColoursChanged();
    void BroadcastLayerRenamed (const juce::String& track, const std::string& oldClip, const std::string& newClip);

    //==============================================================================
    // Result registry and layers
    /** Stores a clip's results. origin 0: a fresh analysis of the whole track (the track's edited mark is
        cleared); 1: results read from a saved document (their threshold kept); 2: a fresh analysis of this clip
        alone (the mark stays: the track's other clips keep their edits). */
    void StoreResults (ResultKey key, std::shared_ptr<AAudioToPitch::OutputResults> results, int origin);
    void SetSpectrogram (ResultKey key, std::shared_ptr<ViewableLayer> spectrogram);
    void StoreLayerSpectrogram (const juce::String& layerKey, std::shared_ptr<ViewableLayer> spectrogram);
    std::shared_ptr<AAudioToPitch::OutputResults> GetLayerResults (const juce::String& layerKey);
    std::shared_ptr<ViewableLayer> GetSpectrogram (const juce::String& track, const juce::String& clip);
    std::shared_ptr<AAudioToPitch::OutputResults> FindLayerResults (const juce::String& layerKey);
    void SetLayerNotes (const juce::String& layerKey, std::shared_ptr<NoteEventList> list);
    static std::shared_ptr<NoteEventList> CloneNoteList (const std::shared_ptr<NoteEventList>& list);

    void AddLayerClip (const juce::String& track, const juce::String& clip, double playStart, double playEnd,
                       double sourceStart, double sourceEnd);
    void RemoveLayer (const juce::String& track, const juce::String& clip);
    /** Drops every registry entry (notes and spectrograms) of the track; what only the registry held is freed on the
        thread for stopped work, as are entries replaced and those left at the model's end. Tells no listener. */
    void RemoveTrackResults (const juce::String& track);
    void MoveLayer (const juce::String& track, const juce::String& clip, double value, double playStart, double playEnd);
    void SetLayerSourceRange (const juce::String& track, const juce::String& clip, double value, double sourceStart, double sourceEnd);
    void SetLayerColour (const juce::String& track, const juce::String& clip, int32_t code);
    void RenameLayer (const std::string& track, const std::string& oldClip, const std::string& newClip);
    void RekeyLayer (const juce::String& track, const juce::String& oldClip, const juce::String& newClip);
    void CopyLayerResults (const juce::String& fromTrack, const juce::String& toTrack, const juce::String& sourceClip,
                           bool move, const juce::String& targetClip);

    std::vector<juce::String> GetClipKeys (const juce::String& track);
    /** The description of the analysis network whose results the model holds. */
    const AAudioToPitch& GetPitchProcessor() const noexcept { return *pitchProcessor; }
    void RequestNotes (const juce::String& track);
    void RequestSpectrogram (const juce::String& track);
    /** Asks for a clip's analysis as for a new take (its file read at last): its notes unless it holds some, its
        spectrogram when the track shows them and it has none. */
    void RequestClipAnalysis (const juce::String& track, const juce::String& clip);
    /** Asks for a new audio-to-MIDI analysis of the whole track; its stored results stay until the new ones
        replace them. A request left pending is heard as analysisStarted. */
    void RedetectNotes (const juce::String& track);
    bool ApplyThresholdToLayer (const std::string& layerKey);
    void RefreshVisibleNotes (const std::string& layerKey);

    //==============================================================================
    /** Replaces every group and the note-edit mode by those of a stored model tree, migrating old names. */
    void RestoreGroups (juce::ValueTree stored);

    //==============================================================================
    // Group settings that notify
    void SetAudioPlayPan (int index, float value);
    void SetAudioPlayVol (int index, float value);
    void SetMidiPan (int index, float value);
    void SetMidiVol (int index, float value);
    void SetPlayMidi (int index, bool value);
    void SetPlayAudio (int index, bool value);
    void SetNotesEdited (int index, bool value);
    void SetShowPitchbends (int index, bool value);
    void SetNoteStart (int index, float threshold, bool apply);
    void SetProfile (int index, std::string profile);
    void SetPitchAlgoName (int index, std::string algorithm, bool redetect);
    void SetLayerVisible (int index, int kind, bool visible);

    /** The clips ("track|clip") of a track whose MIDI notes are hidden: those the note editor that shows the track
        hides, else every clip while the track's MIDI is hidden. They cover no other take, and neither sound nor are
        exported. */
    std::vector<juce::String> GetClipsWithHiddenMidi (const juce::String& track);
    /** The note editor that shows the track tells which clips' MIDI it hides; not saved. Listeners hear
        midiHidingChanged when the list changes. */
    void SetClipsHiddenInEditor (const juce::String& track, std::vector<juce::String> clips);
    /** The note editor no longer shows the track: the track's MIDI setting alone says what is hidden. */
    void ForgetClipsHiddenInEditor (const juce::String& track);

    //==============================================================================
    juce::ValueTree state;
    std::map<std::string, ModelSettings> modelSettings;
    std::string defaultAlgorithm { "general" };
    std::vector<NoteEvent> clipboard;
    std::unordered_map<ResultKey, ResultEntry, ResultKeyHash> results;
    std::mutex resultsMutex;
    std::shared_ptr<AAudioToPitch> pitchProcessor;
    std::map<juce::String, uint32_t> groupColours;
    PitchModelDocControllerCallbacks* callbacks = nullptr;
    std::map<juce::String, std::pair<double, int64_t>> layerCache;

private:
    template <typename Fn>
    void notify (Fn&& fn) { listeners.call (std::forward<Fn> (fn)); }

    juce::ValueTree groupAt (int index) const;
    bool validIndex (int index) const { return index >= 0 && index < GetNumGroups(); }
    void sendGroupAdded (int index);
    void setFloatWithNotify (int index, const juce::Identifier& id, float value, float lo, float hi,
                             void (Listener::*fn) (const juce::String&, float));
    void setBoolWithNotify (int index, const juce::Identifier& id, bool value,
                            void (Listener::*fn) (const juce::String&, bool));
    std::shared_ptr<AAudioToPitch::OutputResults> lookupResults (const ResultKey& key);

    compat::OrderedListenerList<Listener> listeners;
    std::map<juce::String, std::vector<juce::String>> clipsHiddenInEditor;   // tracks an editor shows, sorted

    PitchModel (const PitchModel&) = delete;
    PitchModel& operator= (const PitchModel&) = delete;
};
