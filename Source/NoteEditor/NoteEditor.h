#pragma once

#include "Core/AppSettings.h"
#include "Core/LambdaTimer.h"
#include "Core/PlayHeadState.h"
#include "Editor/ViewModel.h"
#include "Editor/ViewScrollbarWithZoom.h"
#include "Analysis/OvfDecoder.h"
#include "Model/PitchModel.h"
#include "Model/SongDataModel.h"
#include "NoteEditor/NoteAxis.h"
#include "NoteEditor/ProgressGauge.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class NoteLayer;
class DragExportFolder;
class NoteEditorHeader;

/** A rectangle of the note editor's view space: x and width in percent of the total time range, y and
    height in units of the 792-unit note axis. */
struct ViewRect
{
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;

    bool operator== (const ViewRect& o) const noexcept
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    bool operator!= (const ViewRect& o) const noexcept { return ! operator== (o); }
};

/**
    The component that shows the notes of the edited track over time and pitch: pitch rows, image layers
    (spectrograms) and editable note layers, with the visible rectangle, zoom, zoom history, auto-fit and
    the compact drum rows. Message thread only.
*/
class NoteEditor : public juce::Component,
                   public juce::ApplicationCommandTarget,
                   public PitchModel::Listener,
                   public ViewModel::Listener,
                   public PlayHeadState::Listener,
                   public SongDataModel::Listener,
                   public juce::TooltipClient,
                   public ProgressMonitorSite
{
public:
    /** One entry of the zoom history: the view rectangle and the visible time range (seconds). */
    struct ZoomEntry
    {
        ViewRect rect;
        double timeStart = 0.0, timeEnd = 0.0;
    };

    NoteEditor (PlayHeadState& playHead, PitchModel& pitchModel, ViewModel& viewModel, SongDataModel& songModel,
                AppSettings& settings, juce::ApplicationCommandManager& commandManager, juce::UndoManager& undoManager,
                juce::MidiKeyboardState& keyboardState, bool isAra);
    ~NoteEditor() override;

    /** Hears of clicks on the editor's track. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void noteEditorClicked (const juce::String& /*trackKey*/) {}
        /** The layer lists changed: whether any layer is held, whether any is shown. */
        virtual void noteEditorLayersChanged (bool /*hasLayers*/, bool /*hasVisibleLayers*/) {}
        /** An edit was refused; the message says why, for the user. */
        virtual void noteEditorRefused (const juce::String& /*title*/, const juce::String& /*message*/) {}
        /** Another clip's notes are edited now: its name (the file name in capture mode); empty for none. */
        virtual void noteEditorEditedClipChanged (const juce::String& /*clipName*/) {}
    };

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }
    /** Tells the listeners that the edited track was clicked. */
    void NotifyClicked();
    /** Tells the listeners (and the log) that an edit was refused and why. */
    void ReportRefusal (const juce::String& title, const juce::String& message);

    /** The editor's own commands. */
    static constexpr juce::CommandID quantizeNotesCommand = 0x302200;
    static constexpr juce::CommandID quantizeStartsCommand = 0x302201;
    static constexpr juce::CommandID quantizeDurationsCommand = 0x302202;
    static constexpr juce::CommandID joinNotesCommand = 0x302205;
    static constexpr juce::CommandID splitNoteCommand = 0x302206;
    static constexpr juce::CommandID makeMonophonicCommand = 0x302207;
    static constexpr juce::CommandID velocityEditingCommand = 0x302208;
    static constexpr juce::CommandID removeOverlapCommand = 0x302211;
    static constexpr juce::CommandID addNoteCommand = 0x302212;
    static constexpr juce::CommandID smartToolCommand = 0x302213;
    static constexpr juce::CommandID splitToolCommand = 0x302214;
    static constexpr juce::CommandID deleteToolCommand = 0x302215;
    static constexpr juce::CommandID legatoCommand = 0x302216;
    static constexpr juce::CommandID fixedLengthCommand = 0x302217;
    static constexpr juce::CommandID chordifyNotesCommand = 0x302224;
    /** Auto-Fit MIDI Notes. */
    static constexpr juce::CommandID autoFitMidiNotesCommand = 0x302225;
    static constexpr juce::CommandID compactDrumsCommand = 0x302226;

    //==============================================================================
    /** Takes the zoom sliders of the view's scroll bars (either may be null); the pitch bar's slider
        zooms the rows and its fit button runs Auto-Fit MIDI Notes. */
    void AttachScrollbars (ViewScrollbarWithZoom* timeBar, ViewScrollbarWithZoom* pitchBar);

    /** Clamps, rounds and stores the visible rectangle; hands the vertical range to the view model. */
    void SetViewRect (ViewRect rect);
    /** Clamps a rectangle in place against the full view (0, 0, 100, 792). */
    void ClampViewRect (ViewRect& rect) const;
    /** Zooms around the view model's anchor time and the unit under the last mouse position. */
    void SetZoomFactors (double horizontal, double vertical);
    /** Fits the rows to the lowest and highest note of the active layer. */
    void AutoFitMidiNotes();
    /** Keeps at most 11 entries: the oldest is dropped when more than 10 are held. */
    void PushZoomHistory();
    void RestorePreviousZoom();
    void SetCompactDrumRows (bool on);
    bool GetCompactDrumRows() const noexcept { return compactDrumRows; }
    /** The header beside the editor (not owned; may be null). */
    void SetHeader (NoteEditorHeader* newHeader);
    NoteEditorHeader* GetHeader() const noexcept;
    /** The play-head timer's call: the header's keyboard follows the key's spelling at that time. */
    void UpdatePlayheadFollow (double time);
    void UpdateCompactView();
    void UpdatePitchScrollbar();

    bool IsDrumTrack() const;
    bool IsCompactDrumView() const;
    /** The pitched rows' note range (units) remembered while the compact drum rows show; empty when none. */
    juce::Range<double> GetSavedNoteRange() const noexcept { return { savedNoteStart, savedNoteEnd }; }
    /** Whether the key range has been fitted to the edited take's notes or given back from a saved view. Until
        then, the edited take's first notes fit it. */
    bool HasKeyRange() const noexcept { return keyRangeSet; }
    /** A range given back from a saved view counts as chosen (true); the whole axis, what a view shows before
        it had notes, does not. */
    bool KeepRestoredKeyRange (juce::Range<double> range) noexcept;
    /** Replaces the remembered pitched range that leaving the compact drum rows gives back. */
    void SetSavedNoteRange (juce::Range<double> range) noexcept
    {
        savedNoteStart = range.getStart();
        savedNoteEnd = range.getEnd();
    }

    //==============================================================================
    /** Writes the current track's shown notes as a MIDI file (the loop range when the loop is on; hidden note
        layers left out, as the window shows them: ClipsWithHiddenNotes). An earlier
        file survives a failure, which the result describes for the user. */
    juce::Result ExportMidi (const juce::File& file);
    /** The file the save chooser proposes: the track's base name (or "Corvel") in the MIDI folder. */
    juce::File GetDefaultMidiFile();
    /** Writes a drag export into this editor's temporary drag file (its folder goes with the editor); the
        file, or the failure. */
    juce::Result ExportMidiToTempFile (juce::File& written);

    //==============================================================================
    double XToViewX (double x) const;
    double YToUnit (double y) const;
    double UnitToY (double unit) const;
    /** The pixel x of a time, held within farOutsideView pixels of the editor's width. */
    float TimeToX (double seconds) const;
    /** Pixels past either side of the editor beyond which TimeToX gives no larger value. */
    static constexpr double farOutsideView = 1.0e6;
    /** The time at pixel x over the visible time range. */
    double XToTime (double x) const;
    int YToRow (double y) const;
    int RowToPitch (int row) const;
    int YToPitch (juce::Point<double> point) const;
    float RowHeight() const;
    int NumRows() const;

    //==============================================================================
    void AddLayer (std::shared_ptr<ViewableLayer> layer);
    std::shared_ptr<ViewableLayer> FindLayer (const juce::String& key) const;
    /** Shows a layer already held (appends it to the drawing order; the first note layer becomes active). */
    void ShowLayer (const juce::String& key);
    /** Makes a shown note layer active (null: none). A drag or lasso running on the layer that was active ends
        first, as one undo step, and the rest of its mouse gesture is ignored. */
    void SetActiveLayer (std::shared_ptr<ViewableLayer> layer);
    /** Takes a layer out of the shown ones; an active layer hands over to the first shown note layer. */
    void HideLayer (const juce::String& key);
    /** Drops a layer from every list (and from being active). */
    void RemoveLayer (const juce::String& key);
    /** When oldKey is the edited track: its layers and the editor take the track key newKey. */
    void RenameTrackLayers (const juce::String& oldKey, const juce::String& newKey);
    /** The first shown note layer of the clip becomes active; a clip whose notes are not in yet becomes active when
        they arrive, unless another clip is made active first. While a note drag or lasso runs, the clip waits for
        the mouse's release. */
    void SelectLayerForSource (const juce::String& clipName);
    /** Tells each note layer where its clip lies on top of the track's other takes (the newest, later in the
        track's clip list, over the older). A hidden note layer lies nowhere on top and covers nothing. */
    void RefreshTakeCover();
    /** The clip keys of the edited track whose note layers are hidden: the export leaves them out, as the window
        does. */
    std::vector<juce::String> ClipsWithHiddenNotes() const;
    /** The note layer whose clip lies on top at a timeline time; null when none. */
    NoteLayer* NoteLayerOnTopAt (double time) const;
    /** Replaces the clip's spectrogram layer (clip of the edited track only) and shows it when asked. */
    void SetSpectrogramLayer (const juce::String& clipKey, std::shared_ptr<ViewableLayer> layer, bool show);
    /** Makes the clip's note layer (shown when showMidi; the first becomes active) and, for pitched results
        with a "note" block, its activation image (shown when showNotes); keeps layers already held. */
    void GetOrCreateNoteLayer (const juce::String& clipKey, std::shared_ptr<AAudioToPitch::OutputResults> results,
                               bool showNotes, bool showMidi);
    /** Brings the layers in line with the edited track's clips and its show flags. */
    void RefreshTrackLayers();
    /** True when the key's track part is the edited track. */
    bool IsKeyOfEditingTrack (const juce::String& key) const;
    /** "Track|clip.wav:midi" -> "Track|clip.wav". */
    static juce::String ClipKeyOf (const juce::String& layerKey);
    NoteLayer* GetActiveLayer() const noexcept { return activeLayer; }
    /** The name of the clip whose notes are edited ("clip.wav" of "Track|clip.wav:midi"); empty when none. */
    juce::String GetEditedClipName() const;
    /** The clip edited, else the one asked for that is to become it once its notes are shown; empty when none. */
    juce::String GetClipToEdit() const;
    /** How the window names the edited clip, here and in the clip row: "Editing clip.wav". */
    static juce::String EditedClipLabel (const juce::String& clipName);

    /** Marks the active layer's track as edited through an undoable action. */
    void SetDocAsDirty();

    //==============================================================================
    const ViewRect& getVisibleRect() const noexcept { return visibleRect; }
    const std::vector<ZoomEntry>& getZoomHistory() const noexcept { return zoomHistory; }
    double getHorizontalZoom() const noexcept { return horizontalZoom; }
    double getVerticalZoom() const noexcept { return verticalZoom; }
    const std::vector<int>& getUnitPitch() const noexcept { return unitPitch; }
    void setLastMousePoint (juce::Point<int> p) noexcept { lastMousePoint = p; }
    const juce::String& getTrackKey() const noexcept { return trackKey; }
    int getHoveredRow() const noexcept { return hoveredRow; }
    void setHoveredRow (int row) noexcept { hoveredRow = row; }
    /** The hovered drum row follows a mouse y: its row on a drum track inside the height, else -1;
        repaints when it changes. */
    void UpdateHoveredRow (double y);

    ViewModel& getViewModel() noexcept { return viewModel; }
    SongDataModel& getSongModel() noexcept { return songModel; }
    PitchModel& getPitchModel() noexcept { return pitchModel; }
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    juce::ApplicationCommandManager* getCommandManager() noexcept { return commandManager; }
    PlayHeadState& getPlayHead() noexcept { return playHead; }
    AppSettings& getSettings() noexcept { return settings; }

    /** Velocity editing, toggled by its command. */
    bool isVelocityEditing() const noexcept { return velocityEditing; }
    /** Whether the rows are shaded (not while a spectrogram shows). */
    bool isShowingRowShading() const noexcept { return showRowShading; }
    /** The editing tool its commands chose: 0 smart, 1 split, 2 delete. */
    int getToolIndex() const noexcept { return toolIndex; }
    /** The rubber band of the zoom gesture, in pixels; drawn only while shown. */
    juce::Rectangle<int> getZoomRect() const noexcept { return zoomRect; }
    bool isZoomRectShown() const noexcept { return zoomRectActive; }

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics&) override {}
    void lookAndFeelChanged() override {}
    void resized() override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& info) override;
    bool perform (const InvocationInfo& invocation) override;
    /** True for the editor's own commands, and for the standard edit commands while a layer is active. */
    bool HandlesCommand (juce::CommandID id) const;
    /** Undo (true) or redo with every note layer replaying; nothing while a drag or lasso runs or RefusesUndoRedo. */
    void PerformUndoRedo (bool undo);
    /** Whether undo and redo are refused: the notes of the history wait for an analysis, or the track's MIDI is
        hidden (the window would not show what they change). */
    bool RefusesUndoRedo() const;
    /** Whether the edited track's MIDI is hidden: its notes take no click, key or command. */
    bool IsMidiHidden() const;
    /** Takes back the current undo step alone, its redo history kept (Escape after a note added by the press);
        false when there was nothing to take back. */
    bool TakeBackCurrentNoteEdit();
    /** Clears the undo history, whose notes are no longer shown (another track, or a clip's notes replaced by a
        new list); never while an undo or redo runs. */
    void ForgetNoteHistory();
    /** Whether a note layer is in the middle of a drag or lasso. */
    bool IsNoteGestureRunning() const;
    /** Ends the held mouse press as its release would: a drag as one undo step (the track marked edited, so the
        host hears of it), a lasso selecting what it holds, a pan or a zoom rectangle stopped. The rest of the press
        is ignored until its release. For a press whose release will not come here: the editor hidden, the keyboard
        focus gone to another window, or the button seen up while no event of the press came. Nothing while no
        press is held. */
    void EndPressAsAtRelease();
    /** Whether a mouse button is held now, as the window system tells, asked by the press's watch only (never while
        an event is handled): a release outside the window (hidden or left meanwhile) never reaches it. Off the screen
        the events' word counts (true). Tests may put their own in. */
    std::function<bool()> isButtonHeldNow;
    /** Whether the command must wait while a drag or lasso runs: every command that could change the notes, the
        selection or the tool under the gesture (from keys, menus and toolbar alike). */
    bool WaitsForNoteGesture (juce::CommandID id) const;
    /** Ends a running drag (as one undo step) or lasso on the note layers of a clip ("track|clip"; empty: every
        layer), before something else changes their notes or takes the layers away. */
    void EndNoteGestures (const juce::String& clipKey = {});
    /** Whether the layer's notes wait for an audio-to-MIDI analysis (queued or running) whose results will replace
        them (only their clip's: a new take's analysis leaves the other takes alone): they are drawn greyed and take
        no edit until it ends. */
    bool IsLayerAwaitingAnalysis (const NoteLayer& layer) const;
    /** Whether the active layer's notes wait for an analysis; with no active layer, whether any note layer's do. */
    bool AreNotesAwaitingAnalysis() const;
    /** Whether the command would change notes that wait for an analysis: the layer's (null: the active layer's)
        for an edit, any layer's for undo and redo, whose history spans the track's clips. */
    bool RefusedWhileAwaitingAnalysis (juce::CommandID id, const NoteLayer* layer = nullptr) const;

    juce::String getTooltip() override;
    /** The row's note name and number, a drum class name on a drum layer, and the velocity of a note there. */
    juce::String TooltipAt (juce::Point<double> point);

    //==============================================================================
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseMagnify (const juce::MouseEvent& e, float scale) override;
    bool keyPressed (const juce::KeyPress& key) override;

    /** Sounds a pitch while a note is pressed or dragged (channel 10 on a drum track); a pitch outside
        0 to 127 only stops the sounding one. */
    void AuditionPitch (int pitch);
    int getAuditionPitch() const noexcept { return auditionPitch; }
    int getAuditionChannel() const noexcept { return auditionChannel; }
    static constexpr int noAuditionPitch = -99;

    /** 0 tool, 1 pan, 3 zoom rectangle. */
    int getDragMode() const noexcept { return dragMode; }

    void visibleTimeRangeChanged (double start, double end) override;
    void totalTimeRangeChanged (double start, double end) override;
    void visibleNoteRangeChanged (double start, double end) override;

    //==============================================================================
    /** Switches the edited track: its clips' layers by the track's show flags, its pending analysis gauge. */
    void SetEditingTrack (const juce::String& key);
    /** The decoder record of a track's clip: the base with its profile row, NoteStart and ShowPitchbends. */
    DecoderParameters DecoderParametersFor (int group, DecoderParameters base);

    /** The edited track's group removed: its layers go, with the note history (a restore of the same track key
        brings new layers and starts a new history). */
    void groupRemoved (const juce::String& track) override;
    void groupRenamed (const juce::String& oldKey, const juce::String& newKey) override;
    void layerVisibilityChanged (const juce::String& track, int kind, bool visible) override;
    void layerRemoved (const juce::String& track, const juce::String& clip) override;
    void layerColourChanged (const juce::String& track, const juce::String& clip, int32_t code) override;
    void layerMoved (const juce::String& track, const juce::String& clip, double value, double start, double end) override;
    void layerSourceRangeChanged (const juce::String& track, const juce::String& clip, double value, double start,
                                  double end) override;
    void layerRenamed (const juce::String& track, const std::string& oldClip, const std::string& newClip) override;
    void layerChanged (const juce::String& clipKey, bool showMidi, bool showNotes) override;
    void notesImported (const juce::String& key) override;
    void spectrogramChanged (const juce::String& clipKey, std::shared_ptr<ViewableLayer> layer, bool show) override;
    void pitchAlgorithmChanged (const juce::String& track, const juce::String& algorithm) override;
    void noteStartChanged (const juce::String& track, const juce::String& layerKey) override;
    void notesWillChange (const juce::String& track, const juce::String& layerKey) override;
    void analysisParameterChanged (const juce::String& track, int kind, int id, float value,
                                   const juce::String& text) override;
    void globalParameterChanged (int id, float value, const juce::String& text) override;
    void analysisStarted (const juce::String& track, const juce::String& taskKind) override;
    void analysisStopped (const juce::String& track, const juce::String& taskKind) override;
    void keySignatureChanged() override;
    /** Hidden, the editor ends a held press as its release would (EndPressAsAtRelease). */
    void visibilityChanged() override;
    /** The keyboard focus gone to another window ends a held press as its release would. */
    void focusLost (FocusChangeType cause) override;
    /** The task kinds whose gauges are shown. */
    std::vector<std::string> getGaugeKinds() const;

    void addGauge (std::shared_ptr<GuiAttachment> gauge) override;
    void removeGauge (std::shared_ptr<GuiAttachment> gauge) override;

    /** Fill colours of the row background. */
    static constexpr juce::uint32 whiteKeyRowColour = 0xFF25282B;
    static constexpr juce::uint32 blackKeyRowColour = 0xFF212326;
    static constexpr juce::uint32 clipFrameColour = 0xFF708090;
    static constexpr juce::uint32 zoomRectColour = 0xFFF0F8FF;
    static constexpr juce::uint32 editedClipLabelColour = 0xFFFFFFFF;
    static constexpr juce::uint32 editedClipLabelBackground = 0xB0000000;

private:
    /** The command's info before the gesture is taken into account. */
    void fillCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& info);
    /** The pixel x of a time, not held near the view: for spans whose ends are cut separately. */
    double TimeToUnheldX (double seconds) const;
    void DrawBackground (juce::Graphics& g);
    void DrawLayers (juce::Graphics& g, double s, double e);
    void DrawNoteLayers (juce::Graphics& g);
    /** Stretches an image into dest by nearest pixel; false when the context needs the general path. */
    bool DrawImageNearest (juce::Graphics& g, const juce::Image& source, juce::Rectangle<float> dest);
    void DrawZoomRect (juce::Graphics& g);
    /** Names the edited clip at the foot of where it lies on top, when the track shows more than one. */
    void DrawEditedClipLabel (juce::Graphics& g, size_t clipsShown);
    void giveNoteRangeToViewModel();
    void notifyLayersChanged();
    void updateZoomSliders();
    /** Forwards to the active layer; false when there is none. */
    template <typename Call>
    bool forwardToLayer (Call&& call);
    void endZoomRect();
    void clearTimeSelection();
    void stopAudition();
    std::vector<NoteLayer*> noteLayers() const;
    /** Whether the layer is among the shown ones. */
    bool isShown (const ViewableLayer* layer) const;
    /** Runs one step of the undo manager with every note layer replaying; true when it did something. */
    bool replayNoteHistory (const std::function<bool()>& step);
    /** The spec, pitch and midi layers of a clip of the edited track that exist. */
    std::vector<std::shared_ptr<ViewableLayer>> clipLayers (const juce::String& track, const juce::String& clip) const;
    /** A note layer takes the ranges, activations and shown notes of its clip's results. */
    void takeResults (NoteLayer& layer, const std::shared_ptr<AAudioToPitch::OutputResults>& results);
    /** Fits the key range to the edited take's notes unless a range was fitted or restored already. */
    void fitKeyRangeToFirstNotes();
    void RecheckLayers();
    /** Follows which clips an audio-to-MIDI analysis of the edited track will replace (IsLayerAwaitingAnalysis):
        a gesture running on one ends first. */
    void RefreshAnalysisLock();
    /** The clip's MIDI layer made and shown or hidden by the group's flag; its activation image shown when asked. */
    void ShowClipNoteLayers (const juce::String& clipKey, int group);
    /** The header's drum controls follow the drum state and the compact view. */
    void RefreshHeader();
    /** The header's keyboard marks the height of the mouse. */
    void MarkMouseHeight (int y);

    PlayHeadState& playHead;
    PitchModel& pitchModel;
    ViewModel& viewModel;
    /** The mouse press being held, pausing play-head following. */
    ViewModel::HeldPress heldPress { viewModel };
    SongDataModel& songModel;
    AppSettings& settings;
    juce::UndoManager& undoManager;

    bool velocityEditing = false;
    bool showRowShading = true;
    int toolIndex = 0;
    juce::Rectangle<int> zoomRect;
    bool zoomRectActive = false;

    const ViewRect fullRect { 0.0, 0.0, 100.0, (double) NoteAxis::totalUnits };
    ViewRect visibleRect { 0.0, 0.0, 100.0, (double) NoteAxis::totalUnits };
    juce::Rectangle<int> noteArea;
    std::vector<ZoomEntry> zoomHistory;
    double horizontalZoom = 1.0, verticalZoom = 1.0;
    double lastTimeStart = 0.0, lastTimeEnd = 0.0;
    juce::String trackKey;
    std::vector<std::shared_ptr<ViewableLayer>> allLayers;
    std::vector<std::shared_ptr<ViewableLayer>> visibleLayers;
    NoteLayer* activeLayer = nullptr;
    // The clip asked to be edited before its notes were in (a new take).
    juce::String clipToActivate;
    // While the track's takes are hidden or shown one by one, the edited clip is told once, at the end.
    bool editedClipNoticeHeld = false;
    NoteLayer* pressedLayer = nullptr;   ///< the active layer that took the held press; null once it is not active
    std::vector<int> unitPitch;
    ViewScrollbarWithZoom* timeScrollbar = nullptr;
    ViewScrollbarWithZoom* pitchScrollbar = nullptr;
    int hoveredRow = -1;
    bool compactDrumRows = true;
    bool compactApplied = false;
    double savedNoteStart = 0.0, savedNoteEnd = 0.0;
    bool keyRangeSet = false;
    juce::Point<int> lastMousePoint;
    juce::MidiKeyboardState* keyboardState = nullptr;
    std::map<std::string, std::shared_ptr<GuiAttachment>> progressGauges;
    bool isAra = false;
    juce::ApplicationCommandManager* commandManager = nullptr;
    LambdaTimer recheckTimer;
    /** While a press is held: ends it when the editor stopped showing, or the button stayed up (isButtonHeldNow)
        with no event of the press through several watches (WatchPress). */
    LambdaTimer pressWatch;
    void WatchPress();
    bool pressShown = false;   ///< the editor showed on the screen at the press
    bool pressEnded = false;   ///< the held press was ended before its release
    int pressEvents = 0;       ///< drag events the held press has had
    int pressEventsAtButtonUp = 0;
    int buttonUpWatches = 0;   ///< watches in a row that saw the button up with no event of the press between
    juce::ListenerList<Listener> listeners;

    juce::Component::SafePointer<NoteEditorHeader> header;
    int dragMode = 0;
    juce::Point<int> mouseDownPoint;
    juce::ModifierKeys pressModifiers;
    bool panActive = false;
    ViewRect panStartRect;
    double panStartTime = 0.0;
    juce::MouseCursor zoomCursor;
    std::unique_ptr<DragExportFolder> dragExports;
    juce::Image nearestStrip;              ///< reused between paints
    std::vector<int> nearestColumns;
    int auditionPitch = noAuditionPitch;
    int auditionChannel = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoteEditor)
};
