#pragma once

#include "Analysis/OvfDecoder.h"
#include "Analysis/ViewableLayer.h"
#include "Model/NoteEventList.h"
#include "Model/PitchModel.h"
#include "Model/SongDataModel.h"
#include "Model/TakeCover.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class NoteEditor;
class IMouseTool;

/**
    The editable view of one clip's shown notes (layer key: clip key + ":midi"): the selection, the
    colours derived from the track colour, hit testing, drawing, and the undoable actions through which
    every change to the note list goes. Message thread only.
*/
class NoteLayer : public ViewableLayer
{
public:
    NoteLayer (const juce::String& name, uint32_t colour, std::shared_ptr<APitchActivationsToNotes> decoder,
               NoteEditor& editor, SnappingInterface& snapping, PitchModelInterface& clipboard,
               juce::UndoManager& undoManager);
    ~NoteLayer() override;

    //==============================================================================
    void setColour (uint32_t argb) override;
    bool setParameter (int id, float value, std::string text) override;
    void setTimelineRange (double start, double end) override;
    void setSourceRange (double start, double end) override;
    void updateTimelineRange (float value, double start, double end) override;
    void updateSourceRange (float value, double start, double end) override;

    /** Takes the list (and the model's list of the notes it hides beside it) and clears the selection; another list
        than the one held makes the editor forget its undo history. A running drag or lasso must have ended. */
    void setNotes (std::shared_ptr<NoteEventList> list, std::shared_ptr<NoteEventList> hidden = {});
    const std::shared_ptr<NoteEventList>& getNotes() const noexcept { return notes; }
    /** The notes the model hides (threshold, clip window) beside the shown list; may be null. */
    const std::shared_ptr<NoteEventList>& getHiddenNotes() const noexcept { return hiddenNotes; }
    /** Takes the clip's results' lists (setNotes) and keeps the results as the owner of what is shown: undo
        and redo hand it the notes they put back. */
    void setResults (const std::shared_ptr<AAudioToPitch::OutputResults>& results);
    /** The results whose shown list the layer shows; null when none (or another list is shown). */
    std::shared_ptr<AAudioToPitch::OutputResults> getResults() const;
    /** The part of a note at its times that the clip shows (timeline seconds; takecover::shownPart), where the
        window draws it, the mouse takes it and the export writes it; empty when none. */
    juce::Range<double> shownPart (const NoteEvent& note) const noexcept;
    /** Whether a note at its times shows in the layer's clip (its shown part is not empty). */
    bool liesInClip (const NoteEvent& note) const noexcept { return ! shownPart (note).isEmpty(); }
    /** The stretch where the clip lies on top that a note at its times shows from (timeline seconds); empty when
        it does not show. The whole note shows when it lies inside it. */
    juce::Range<double> stretchShownFrom (const NoteEvent& note) const noexcept;
    /** The stretches of the timeline where the clip lies on top (the editor's, from the track's takes); a new
        window makes them the whole window until the editor says otherwise. Selected notes they no longer show
        leave the selection. */
    void setStretchesOnTop (takecover::Stretches stretches);
    const takecover::Stretches& getStretchesOnTop() const noexcept { return onTop; }
    /** Whether the clip lies on top at a timeline time, so a press there is the clip's. */
    bool isOnTopAt (double time) const noexcept { return takecover::holds (onTop, time); }
    void setActivations (const ActivationMap& map);
    /** A new decoder (given the activations held); the layer keeps the decoder's parameter record. */
    void setDecoder (std::shared_ptr<APitchActivationsToNotes> newDecoder);
    /** Stores the record and hands it to the decoder. */
    void setDecoderParameters (const DecoderParameters& p);
    const DecoderParameters& getDecoderParameters() const noexcept { return parameters; }

    void setEditable (bool on) noexcept { editable = on; }
    bool isEditable() const noexcept { return editable; }
    void setDrumMode (bool on);
    bool isDrumMode() const noexcept { return drumMode; }
    /** 0 Smart, 1 Split (Smart in drum mode), 2 Delete; anything else Smart. */
    void setTool (int index);
    int getToolIndex() const noexcept { return toolIndex; }

    /** Notes drawn filled (false: outlines only, while the track shows its pitch activations). */
    void setFilled (bool on) noexcept { filled = on; }
    bool isFilled() const noexcept { return filled; }

    /** While one lives, the layer's undo actions replay its selection with the notes (undo and redo of the
        history, as opposed to the first performance of an edit). */
    class ReplayScope
    {
    public:
        explicit ReplayScope (NoteLayer& l) noexcept : layer (l) { layer.replaying = true; }
        ~ReplayScope() { layer.replaying = false; }

    private:
        NoteLayer& layer;
        JUCE_DECLARE_NON_COPYABLE (ReplayScope)
    };
    bool isReplaying() const noexcept { return replaying; }

    float getTimeOffset() const noexcept { return timeOffset; }
    uint32_t getSelectedColour() const noexcept { return selectedColour; }
    uint32_t getMarkColour() const noexcept { return markColour; }
    double getMinNoteLength() const noexcept { return minNoteLength; }

    /** After undo or redo: true (and the gesture forgotten) when the list changed since last seen. */
    bool refreshAfterListChange();

    //==============================================================================
    const std::vector<NoteEvent*>& getSelection() const noexcept { return selection; }
    /** Position of that very note in the selection (found by address, whatever its times now), -1 when not
        selected. */
    int findInSelection (const NoteEvent* note) const;
    /** Adds the note where the start order puts it; false when it was selected already. */
    bool insertIntoSelection (NoteEvent* note);
    void clearSelection();
    void selectNote (NoteEvent* note, bool notify);
    void deselectNote (NoteEvent* note, bool notify);
    void selectOnly (NoteEvent* note);
    void selectNotes (const std::vector<NoteEvent*>& notesToSelect, bool repaint);
    void selectAll();
    void selectRow (juce::Point<double> point);
    bool isHiddenInCompactView (const NoteEvent* note) const;
    /** Whether the note may be selected: it shows (liesInClip) and the compact drum view does not hide it. */
    bool isSelectable (const NoteEvent& note) const;
    /** Drops from the selection what may not be selected (isSelectable); not during a drag. */
    void pruneHiddenSelection();
    void notifyCommandStatus();
    void markDirtyIfChanged();
    void sortSelection();

    //==============================================================================
    /** The note under a point of the editor (pixels); selected notes first, later notes first. */
    NoteEvent* hitTest (juce::Point<double> point) const;
    /** The notes inside a rectangle of the editor (pixels), for the lasso. */
    std::vector<NoteEvent*> notesInRect (juce::Rectangle<int> rect) const;

    //==============================================================================
    /** Removes a note of the list through the undo manager; false when it is not in the list. */
    bool removeNoteUndoable (NoteEvent* note, bool wasSelected);
    /** Adds a copy of the note through the undo manager; its index in the list, -1 when refused. */
    int insertNoteUndoable (const NoteEvent& values);

    //==============================================================================
    // Edit operations on the selection. Each names its undo transaction and ends with a repaint and the
    // document marked edited when the list changed.

    /** "s" appended to name when count is 2 or more. */
    static juce::String withPluralS (const juce::String& name, size_t count);
    /** The song model's snap division with the coarse codes 1 and 6 replaced by a sixteenth (9). */
    int effectiveSnapDivision();

    void quantize (bool starts, bool durations, int division);
    void joinNotes();
    void chordify();
    void legato();
    void fixedLength();
    /** Splits the first selected note at a point of the editor (pixels); (0, 0) means the last pressed point. */
    void splitNote (juce::Point<double> position = {});
    void removeOverlapPerRow();
    void makeMonophonic();
    /** Adds a note at a point of the editor (pixels); refused outside the pitch rows and outside the clip.
        False when it was refused for lying outside the clip. */
    bool addNote (juce::Point<double> position, bool snap);
    /** Removes those notes of the list; notes not in the list are left alone. */
    void deleteNotes (std::vector<NoteEvent*> notesToDelete);
    void copySelection();
    /** Pastes the clipboard so that its earliest note starts at the given timeline time. Notes that would lie
        outside the clip are left out, and the editor says so. */
    void pasteNotes (double time);
    /** What the editor says when a paste leaves out notes that would lie outside the clip. */
    static juce::String outsideClipMessage (size_t leftOut, size_t total);

    /** Runs an editing command on this layer; false for commands it does not handle or refuses. */
    bool performCommand (juce::CommandID id);
    /** Fills the name, description, default key and enabled state of a command this layer handles. */
    void getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& info);
    /** Commands a drum layer refuses. */
    static bool isRefusedInDrumMode (juce::CommandID id) noexcept;

    /** The right-button menu; shown asynchronously at the mouse position. */
    juce::PopupMenu buildContextMenu();
    void showContextMenu();
    /** What a chosen context menu item does besides the commands it invokes itself. */
    void contextMenuResult (int result);
    static constexpr int restoreZoomMenuItem = 10;

    //==============================================================================
    // Mouse and keys of the note area, passed to the current tool.
    bool mouseMove (const juce::MouseEvent& e);
    bool mouseDown (const juce::MouseEvent& e);
    bool mouseDrag (const juce::MouseEvent& e);
    bool mouseUp (const juce::MouseEvent& e);
    bool keyPressed (const juce::KeyPress& key);
    const IMouseTool& getTool() const noexcept;

    bool defaultMouseMove (const juce::MouseEvent& e);
    bool defaultMouseDown (const juce::MouseEvent& e);
    bool defaultMouseDrag (const juce::MouseEvent& e);
    bool defaultMouseUp (const juce::MouseEvent& e);
    bool defaultKeyPressed (const juce::KeyPress& key);

    enum HitZone { zoneNone = 0, zoneAdd, zoneMove, zoneStart, zoneEnd, zoneVelocity };
    int hitZone (const NoteEvent* note, const juce::MouseEvent& e) const;
    /** The live drag: every selected note recomputed from its snapshot. */
    void applyDrag (const juce::MouseEvent& e);
    /** Ends a drag: the notes go back to the snapshot and, unless reverting, the change is performed as undo
        actions. True when any note had changed. */
    bool commitDrag (bool revert);
    /** While a drag changes the list live, the track counts as edited (a state saved meanwhile says so);
        the drag's end gives the mark back, and a committed change marks it as an undoable step. */
    void markEditedDuringDrag (bool dragChangesNotes);
    /** The shift (seconds) nearest the one asked, when the drag moves the dragged notes' starts, their ends or both
        by it, that keeps each of them inside the stretch it shows from (stretchShownFrom): a note moved or resized
        toward an edge (a newer take's or the clip's own) stops where the whole note still shows; a resize measures
        from the edges the note is drawn with (resizedTimes). A note that shows from none (a newer take came to cover
        it during the drag) stays inside its clip. A note already across an edge is not taken further across it. */
    float shiftKeptInClip (float shift, bool starts, bool ends) const;
    /** A note's times (its own) with an edge that a newer take or its clip cuts off put where the note is drawn
        (shownPart): the edges a resize moves. The whole note when it does not show. */
    juce::Range<double> resizedTimes (const NoteEvent& note) const noexcept;
    /** From start, moving by step, the first note that may be selected (isSelectable); -1 when none. */
    int findSelectableIndex (int start, int step) const;
    bool isDragging() const noexcept { return dragging; }
    /** Ends a running drag as one undo step (the track marked edited when it changed a note) or drops a running
        lasso; the rest of that mouse gesture is ignored. Nothing when no gesture runs. */
    void endGesture();
    /** Ends the press as its release would (a drag as endGesture does, a lasso selecting the notes inside it), for
        a press whose release will not come: nothing of the press stays (a note it added is no longer the one
        Escape takes back); the rest of that mouse gesture is ignored. */
    void finishGesture();
    /** A drag or lasso runs: the list must not change under its snapshot. */
    bool isGestureRunning() const noexcept { return dragging || lassoActive; }
    void setEditorCursor (const juce::MouseCursor& cursor);
    /** The layer's own cursors: add zone, Split tool, Delete tool (made with the layer, gone with it). */
    const juce::MouseCursor& getAddCursor() const noexcept { return addCursor; }
    const juce::MouseCursor& getSplitCursor() const noexcept { return splitCursor; }
    const juce::MouseCursor& getDeleteCursor() const noexcept { return deleteCursor; }
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    int getDragMode() const noexcept { return dragMode; }
    /** Expires when the layer is destroyed; undo actions hold it instead of a plain pointer. */
    std::weak_ptr<NoteLayer*> getLifeToken() const noexcept { return lifeToken; }

    /** Where the last press happened (editor pixels): the mouse tools remember it; Split and Add Note without a
        point of their own use it. */
    void rememberPress (juce::Point<double> point) noexcept { lastPressPoint = point; }
    juce::Point<double> getLastPressPoint() const noexcept { return lastPressPoint; }
    /** Length of a note added with the mouse or the Add Note command, seconds (the grid step at the last press). */
    float getDefaultNoteLength() const noexcept { return defaultNoteLength; }
    NoteEvent* getPressedNote() const noexcept { return pressedNote; }

    //==============================================================================
    /** Row size and drum triangle size at the editor's current scale. */
    struct DrumGeometry
    {
        bool compact = false;
        double rowUnits = 9.0;
        float rowPixels = 0.0f;
        float half = 0.0f;
    };
    DrumGeometry drumGeometry() const;

    /** How the notes of a layer look: the clip edited, another clip of the track, or notes that wait for an
        analysis to replace them. */
    enum class Look { active, inactive, awaitingAnalysis };
    /** Paints the notes (selection on top) over the stretches where the clip lies on top, and the lasso, into the
        editor's graphics. */
    void draw (juce::Graphics& g, Look look);
    /** Draws the note; a pitched note whose shown part is narrower than a pixel is drawn as the column `sliver`
        (editor x) in its colour instead. */
    void drawNote (juce::Graphics& g, const NoteEvent& note, const DrumGeometry& geometry, float strokeWidth,
                   bool selected, Look look, juce::Range<float> sliver = {});
    static void fillNoteRect (juce::Graphics& g, juce::Rectangle<float> rect);
    static void drawNoteOutline (juce::Graphics& g, juce::Rectangle<float> rect, float thickness);

    /** The lasso of the mouse gesture, in editor pixels; drawn only while shown. */
    bool isLassoShown() const noexcept { return lassoActive; }
    juce::Rectangle<int> getLassoRect() const noexcept { return lassoRect; }

    static constexpr float defaultVelocity = 0.75f;
    static constexpr uint32_t greyMarkColour = 0xFFFFFF00;
    static constexpr uint32_t colourMarkColour = 0xFFFF0000;
    static constexpr uint32_t dimmedNoteColour = 0xFFD3D3D3;   ///< notes that wait for an analysis
    static constexpr float inactiveBrightness = 0.55f;         ///< of the layer colour, for another clip's notes
    /** The fill of another clip's notes: the layer colour, darker. */
    uint32_t getInactiveColour() const noexcept { return inactiveColour; }
    static constexpr uint32_t pitchBendDarkColour = 0xFF555555;
    static constexpr double pitchBendBaselineUnits = 4.0;  ///< below the row top
    static constexpr double pitchBendUnitsPerStep = 3.0;
    static constexpr float pitchBendDarkFrom = 0.4f;       ///< layer brightness above which curves are dark

    //==============================================================================
    class AddNoteEventAction;
    class RemoveNoteEventAction;
    class MoveNoteEventAction;
    class MoveNoteEventsAction;
    class ChangeNoteEventParam;

private:
    /** Ends the lasso: the notes inside it selected (added to the selection when the press held Shift). */
    void selectLassoed();
    /** The pixel columns of a stretch on top, in which its notes are drawn: at least one. */
    juce::Range<int> columnsOf (const juce::Range<double>& stretch) const noexcept;
    /** Where a note's shown part is drawn (editor x): at least a pixel wide, so that a sliver the export writes is
        seen and can be taken, and inside the columns of its stretch; `widened` tells whether it was narrower. Empty
        when the note does not show. */
    juce::Range<float> drawnSpanOf (const NoteEvent& note, bool* widened = nullptr) const noexcept;

    friend class AddNoteEventAction;
    friend class RemoveNoteEventAction;
    friend class MoveNoteEventAction;
    friend class MoveNoteEventsAction;

    /** The note's pitch-bend points (signed, one per analysis frame from its start frame) as a curve. */
    void drawPitchBend (juce::Graphics& g, const NoteEvent& note, double rowTop, float strokeWidth, bool drawnFilled);
    void recomputeTimeOffset();
    /** The velocity (0 to 127) of the dragged drum hit at (x, centreY), beside its triangle of half size half. */
    void drawVelocityBox (juce::Graphics& g, float velocity, float x, float centreY, float half);
    /** A note's name centred in its bar. */
    void drawNoteName (juce::Graphics& g, const std::string& name, juce::Rectangle<float> area);
    /** Moves one note through the undo manager. */
    void moveNoteUndoable (NoteEvent* note, float start, float end, int noteNumber);
    /** Trims each note back to just before the next one starts, or removes it when both start together; true
        when any overlapped. */
    bool trimOverlaps (const std::vector<NoteEvent*>& ordered);
    /** Common end of the edit operations: repaint and mark the document edited when the list changed. */
    void finishEdit();
    /** Adds the notes not yet selected and puts the selection in start order; how many were added. */
    size_t addToSelection (const std::vector<NoteEvent*>& candidates);
    /** Puts a selected note whose times or pitch just changed back where the start order puts it (the rest of
        the selection in order); nothing when it is not selected. */
    void replaceInSelection (NoteEvent* note);
    /** Selects the note again after undo or redo, unless the compact drum view hides it. */
    void reselect (NoteEvent* note);
    void repaintEditor();

    SnappingInterface& snapping;
    NoteEditor& editor;
    PitchModelInterface& clipboard;
    juce::UndoManager& undoManager;
    float timeOffset = 0.0f;
    bool replaying = false;
    juce::Point<double> lastPressPoint;
    /** Where the press was, in time and pitch (or drum row): a drag measures from there, so it follows the pointer
        also after the window was resized or scrolled under it. */
    double pressTime = 0.0;
    int pressPitch = 0, pressRow = 0;
    bool filled = true;
    float defaultNoteLength = 0.05f;
    bool lassoActive = false;
    juce::Rectangle<int> lassoRect;
    bool editable = false;
    bool drumMode = false;
    std::vector<NoteEvent*> selection;
    uint32_t selectedColour = 0, markColour = 0, inactiveColour = 0;
    takecover::Stretches onTop;
    double minNoteLength = 0.01;
    uint32_t lastListStamp = 0;
    int toolIndex = 0;
    NoteEvent* pressedNote = nullptr;
    bool dragging = false;
    bool ignoringUntilRelease = false;   ///< the gesture was ended under the held button
    // Gesture state of the mouse tools.
    int dragMode = zoneNone;
    bool adding = false;
    bool pressedWasSelected = false;
    int anchor = -1;
    float lastTimeDelta = 0.0f;
    int lastPitchDelta = 0;
    bool lastDeltasValid = false;
    std::optional<bool> editedBeforeDrag; // the track's edited mark before a drag changed the list
    juce::ModifierKeys pressMods;
    std::vector<NoteEvent> snapshot;
    juce::MouseCursor addCursor, splitCursor, deleteCursor;
    juce::Path unitTriangle;
    juce::Path drumShape;
    float cachedShapeSize = -1.0f;
    std::shared_ptr<NoteEventList> notes, hiddenNotes;
    std::weak_ptr<AAudioToPitch::OutputResults> results;
    ActivationMap activations;
    std::shared_ptr<APitchActivationsToNotes> decoder;
    DecoderParameters parameters;   ///< what the layer last gave the decoder
    struct NameLayout
    {
        juce::GlyphArrangement glyphs;
        juce::Rectangle<float> bounds;
    };
    juce::Font nameFont;
    std::map<std::string, NameLayout> nameLayouts;   ///< for nameFont
    std::shared_ptr<NoteLayer*> lifeToken { std::make_shared<NoteLayer*> (this) };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoteLayer)
};

/** The note layer class that the editor makes, as a shared object. */
class CorvelNoteLayer final : public NoteLayer
{
public:
    using NoteLayer::NoteLayer;
};
