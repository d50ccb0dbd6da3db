/*
 * Runs the note view of one track: it builds layers for each clip from the pitch model's results,
 * draws them over key or drum rows, and picks the one note layer that is being edited. allLayers
 * holds the layers that are known, visibleLayers those that are drawn, and activeLayer is a raw
 * pointer into them, so lists and pointer have to change together. The visible time and pitch
 * ranges are passed to the view model, whose callbacks come back through SetViewRect, where an
 * equality test ends the round trip. When a note layer is added, removed, shown or hidden,
 * RefreshTakeCover works out again which clip lies on top at each time. That method also gives the
 * model the list of hidden clips, and MIDI export uses the same list.
 */
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/SpectrogramBlock2d.h"

#include "DrumMidi/MappingForExport.h"
#include "NoteEditor/MidiExport.h"
#include "NoteEditor/NoteEditorHeader.h"
#include "Platform/Paths/PlatformPaths.h"

#include "Analysis/SpectrogramBase.h"
#include "Core/Identifiers.h"
#include "Analysis/SpectrogramGaborator.h"
#include "NoteEditor/NoteLayer.h"
#include "UI/CorvelLookAndFeel.h"
#include "UI/CursorImages.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace juce
{
// The JUCE patch on X11 mouse buttons defines it: the pointer's buttons now, asked without reading the window's
// events ahead or changing the modifiers those events carry.
bool juce_isMouseButtonDownLeavingEvents();
} // namespace juce

namespace
{
constexpr double minVerticalZoom = 0.1;
constexpr double minNewExtent = 0.01;      // smallest zoomed height (units) and length (seconds)
constexpr double autoFitMinShare = 0.1;    // auto-fit shows at least a tenth of the axis
constexpr size_t zoomHistoryKeep = 10;     // the oldest entry goes when more than this are held
constexpr juce::uint8 hoveredRowAlpha = 18; // round (0.07 x 255)
constexpr float dashLength = 4.0f;
constexpr double nonGaboratorLead = 0.048;  // seconds the activation image is shifted against its columns
constexpr juce::uint8 zoomShadeAlpha = 128; // round (0.5 x 255)
constexpr int editedClipLabelPadding = 3;   // pixels around the edited clip's name

const juce::Identifier compactDrumRowsKey { "CompactDrumRows" };

bool isNaN (double v) { return std::isnan (v); }

bool isWhiteKey (int pitch)
{
    // The second + 12 and % 12 are for negative pitches, whose remainder is negative in C++: -1
    // gives -1, then 11, which is a white key like any other B.
    switch (((pitch % 12) + 12) % 12)
    {
        case 1: case 3: case 6: case 8: case 10: return false;
        default: return true;
    }
}

/** "Track|clip.wav:midi" -> "clip.wav"; empty when the key has no bar. */
juce::String clipPartOf (const juce::String& key)
{
    // Clip identities may hold ':' themselves; only a known kind suffix is cut off.
    const auto parts = PitchModel::SplitLayerKey (key);
    // A key with fewer than two parts has no clip, so callers that compare clip names get an empty
    // string and not a crash on parts[1].
    return parts.size() >= 2 ? parts[1] : juce::String();
}

/** The lowest and highest note number of a list; false when there are none (or both read 0). */
bool noteRangeOf (const std::shared_ptr<NoteEventList>& list, int& lowest, int& highest)
{
    lowest = highest = 0;
    if (list != nullptr)
    {
        // The lock spans the whole walk over the notes and is released before the result is
        // judged.
        ScopedNoteListLock lock (*list);
        // The first note sets both ends. Without this flag the starting 0 would stay as the lowest
        // note, since no real note number is below it.
        bool first = true;
        for (auto& n : list->notes)
        {
            lowest = first ? n->note : juce::jmin (lowest, n->note);
            highest = first ? n->note : juce::jmax (highest, n->note);
            first = false;
        }
    }
    return ! (lowest == 0 && highest == 0);
}

/** Perform: the group's notes are marked edited; undo clears the mark again. */
class NotesEditedAction final : public juce::UndoableAction
{
public:
    NotesEditedAction (PitchModel& m, const juce::String& key) : model (m), layerKey (key) {}

    bool perform() override { return apply (true); }
    bool undo() override { return apply (false); }
    int getSizeInUnits() override { return 24; }

private:
    bool apply (bool edited)
    {
        // The group is looked up by key at each perform and undo, since an index kept from earlier
        // could point to another group by then.
        const int group = model.IndexOfGroup (layerKey);
        if (group >= 0)
            model.SetNotesEdited (group, edited);
        // True even when the group no longer exists: JUCE's undo manager drops its whole history
        // when an undo reports failure.
        return true;
    }

    // Held by reference, so the model has to outlive the undo history that owns this action.
    PitchModel& model;
    juce::String layerKey;
};
} // namespace

//==============================================================================
NoteEditor::NoteEditor (PlayHeadState& ph, PitchModel& pm, ViewModel& vm, SongDataModel& sm, AppSettings& as,
                        juce::ApplicationCommandManager& cm, juce::UndoManager& um, juce::MidiKeyboardState& ks,
                        bool ara)
    : ProgressMonitorSite (this),
      playHead (ph), pitchModel (pm), viewModel (vm), songModel (sm), settings (as), undoManager (um),
      keyboardState (&ks), isAra (ara), commandManager (&cm),
      recheckTimer ([this] { RecheckLayers(); }),
      pressWatch ([this] { WatchPress(); })
{
    // Without a window there is no pointer to ask, and the button then counts as held.
    isButtonHeldNow = [this] { return getPeer() == nullptr || juce::juce_isMouseButtonDownLeavingEvents(); };
    zoomCursor = CursorImages::zoomCursor();
    compactDrumRows = settings.getPropertiesFile().getBoolValue (compactDrumRowsKey, true);
    setOpaque (true);
    setWantsKeyboardFocus (true);

    // The view model gets its note range before this editor listens to it, so these calls do not
    // reach the callbacks of a half-built object.
    viewModel.setNoteTotal (NoteAxis::totalUnits);
    viewModel.setVisibleNoteRange (0.0, NoteAxis::totalUnits);
    unitPitch = NoteAxis::makeUnitPitch();

    pitchModel.addListener (this);
    viewModel.addListener (this);
    playHead.addListener (this);
    songModel.addListener (this);
    commandManager->registerAllCommandsForTarget (this);
}

NoteEditor::~NoteEditor()
{
    // Gestures end first, while the layers, the model and the listeners they may need are all
    // still in place. The timers come next, because their callbacks use this object.
    EndNoteGestures();
    recheckTimer.stopTimer();
    pressWatch.stopTimer();
    // Takes back what RefreshTakeCover told the model, so a closed editor leaves no clips marked
    // as hidden.
    pitchModel.ForgetClipsHiddenInEditor (trackKey);
    songModel.removeListener (this);
    viewModel.removeListener (this);
    playHead.removeListener (this);
    pitchModel.removeListener (this);
    for (auto& entry : progressGauges)
        removeChildComponent (entry.second.get());
    progressGauges.clear();
}

//==============================================================================
void NoteEditor::ClampViewRect (ViewRect& r) const
{
    // Sizes are limited before positions, because the position limits are worked out from the
    // size. With a full height of 900 from 0, a rect at y 850 with height 100 moves up to y 800. A
    // NaN makes every comparison false, so it needs its own test; a zero or NaN height becomes the
    // full height.
    const auto& f = fullRect;
    if (r.height == 0.0 || isNaN (r.height))
        r.height = f.height;
    if (r.width > f.width)
        r.width = f.width;
    if (r.height > f.height)
        r.height = f.height;
    if (r.x + r.width > f.x + f.width)
        r.x = f.x + f.width - r.width;
    if (r.x < f.x || isNaN (r.x))
        r.x = f.x;
    if (r.y < f.y || isNaN (r.y))
        r.y = f.y;
    if (r.y + r.height > f.y + f.height)
        r.y = f.y + f.height - r.height;
}

// Either bar may be null. The sliders get their values before onZoom is set here, so these first
// values cannot come back as a zoom request. The pitch bar's callback changes the vertical factor
// only and passes the present horizontal one along.
void NoteEditor::AttachScrollbars (ViewScrollbarWithZoom* timeBar, ViewScrollbarWithZoom* pitchBar)
{
    timeScrollbar = timeBar;
    pitchScrollbar = pitchBar;
    updateZoomSliders();
    if (pitchScrollbar != nullptr)
    {
        pitchScrollbar->bindFitButton (*commandManager, autoFitMidiNotesCommand);
        pitchScrollbar->onZoom = [this] { SetZoomFactors (horizontalZoom, pitchScrollbar->getZoomValue()); };
    }
    UpdatePitchScrollbar();
}

void NoteEditor::updateZoomSliders()
{
    if (pitchScrollbar != nullptr)
        pitchScrollbar->setZoomValue (verticalZoom);
    if (timeScrollbar != nullptr)
        timeScrollbar->setZoomValue (horizontalZoom);
}

// The end is kept from falling below the start, so a negative height gives the view model an empty
// range and not a reversed one.
void NoteEditor::giveNoteRangeToViewModel()
{
    viewModel.setVisibleNoteRange (visibleRect.y, juce::jmax (visibleRect.y + visibleRect.height, visibleRect.y));
}

// Clamps, then rounds to whole units, and only then compares, so a change of less than the
// rounding does nothing. The comparison also ends the round trip through visibleNoteRangeChanged,
// which calls back in here with the same range.
void NoteEditor::SetViewRect (ViewRect rect)
{
    ClampViewRect (rect);
    rect = { std::round (rect.x), std::round (rect.y), std::round (rect.width), std::round (rect.height) };
    if (rect == visibleRect)
        return;

    // The header's keyboard draws its keys at the rows' heights: a new top or a new scale moves them.
    const bool rowsMoved = rect.y != visibleRect.y || rect.height != visibleRect.height;
    // Stored before the view model is told: its callback then finds the rect unchanged and
    // returns.
    visibleRect = rect;
    giveNoteRangeToViewModel();
    horizontalZoom = visibleRect.width / fullRect.width;
    verticalZoom = visibleRect.height / NoteAxis::totalUnits;
    updateZoomSliders();
    if (rowsMoved)
        RefreshHeader();
    repaint();
}

// Zooms both axes around a fixed point each: vertically the unit under the mouse, horizontally the
// time chosen by zoomAnchorMode. Without a song length nothing happens, not even vertically.
void NoteEditor::SetZoomFactors (double horizontal, double vertical)
{
    const double total = viewModel.getTotalLength();
    if (! (total > 0.0))
        return;

    horizontalZoom = juce::jlimit (viewModel.getMinZoom(), viewModel.getMaxZoom(), horizontal);
    verticalZoom = juce::jlimit (minVerticalZoom, 1.0, vertical);
    // With no layers, or with compact drum rows, the whole axis is always shown, whatever the
    // slider asks for.
    if (visibleLayers.empty() || IsCompactDrumView())
        verticalZoom = 1.0;

    const double s = viewModel.getVisibleStart(), e = viewModel.getVisibleEnd();
    double anchor = 0.0;
    // The anchor is the playhead, the left edge, the middle or the time under the mouse; with
    // another mode it stays at 0 seconds.
    switch (viewModel.zoomAnchorMode)
    {
        case 0: anchor = playHead.GetDisplayPlayheadTime(); break;
        case 1: anchor = s; break;
        case 2: anchor = (s + e) * 0.5; break;
        case 3: anchor = XToTime (lastMousePoint.x); break;
        default: break;
    }

    // Vertical: keep the unit under the mouse where it is.
    if (visibleRect.height > 0.0)
    {
        const double anchorUnit = YToUnit (lastMousePoint.y);
        const double newHeight = juce::jmax (verticalZoom * NoteAxis::totalUnits, minNewExtent);
        // The shares above and below the anchor add up to 1, so bottom minus top is the new
        // height. With 0 to 400 visible, the anchor at 100 and a new height of 200, the shares are
        // 0.25 and 0.75, and the view becomes 50 to 250.
        const double above = (anchorUnit - visibleRect.y) / visibleRect.height;
        const double below = (visibleRect.y + visibleRect.height - anchorUnit) / visibleRect.height;
        const double top = anchorUnit - above * newHeight;
        const double bottom = anchorUnit + below * newHeight;
        visibleRect.y = juce::jmin (top, bottom);
        visibleRect.height = bottom - visibleRect.y;
        ClampViewRect (visibleRect);
        giveNoteRangeToViewModel();
    }

    // Horizontal: keep the anchor time at its place in the visible range.
    const double newLength = juce::jmax (total * horizontalZoom, minNewExtent);
    const double span = e - s;
    // Same split as for the height. With 10 to 30 s visible, an anchor at 15 s and a new length of
    // 10 s, the range becomes 12.5 to 22.5 s. An empty span gives shares of 0, which avoids the
    // division and puts both ends on the anchor.
    const double a = span != 0.0 ? (anchor - s) / span : 0.0;
    const double b = span != 0.0 ? (e - anchor) / span : 0.0;
    const double newStart = anchor - newLength * a;
    const double newEnd = juce::jmax (anchor + newLength * b, newStart);
    // With an unchanged range the editor's own handler is called directly, so that rect, zoom
    // factor and slider are brought into step without relying on a notice from the view model.
    if (newStart == s && newEnd == e)
        visibleTimeRangeChanged (s, e);
    else
        viewModel.setVisibleRange (newStart, newEnd);

    updateZoomSliders();
    RefreshHeader();
    repaint();
}

// Fits the pitch axis to the edited layer's notes, with one pitch of margin on each side. Compact
// rows always show the full axis. A layer without notes leaves the view as it is.
void NoteEditor::AutoFitMidiNotes()
{
    if (activeLayer == nullptr)
        return;

    if (IsCompactDrumView())
    {
        viewModel.setVisibleNoteRange (0.0, NoteAxis::totalUnits);
        return;
    }

    int lowest = 0, highest = 0;
    if (! noteRangeOf (activeLayer->getNotes(), lowest, highest))
        return;

    const int lo = juce::jlimit (NoteAxis::lowestPitch, NoteAxis::highestPitch, lowest - 1);
    const int hi = juce::jlimit (NoteAxis::lowestPitch, NoteAxis::highestPitch, highest + 1);
    const double top = NoteAxis::unitsPerPitch * (NoteAxis::highestPitch - hi);
    // Units grow downwards from the highest pitch, so the low note gives the bottom edge, and the
    // + 1 takes in the full height of its row. Notes 60 to 72 widen to 59 to 73, which is 15 rows.
    const double bottom = NoteAxis::unitsPerPitch * (NoteAxis::highestPitch + 1 - lo);
    const double height = juce::jmax (NoteAxis::totalUnits * autoFitMinShare, bottom - top);
    // When the minimum height is the larger one, the extra is shared evenly above and below the
    // notes. The result may stick out past the axis; SetViewRect pushes it back.
    const double y = (top + bottom - height) * 0.5;

    SetViewRect ({ visibleRect.x, y, visibleRect.width, height });
    // Marks the range as settled, so that fitKeyRangeToFirstNotes does not replace it later.
    keyRangeSet = true;
    viewModel.setVisibleRange (viewModel.getVisibleStart(), viewModel.getVisibleEnd());
}

// Sets the pitch range once, when the edited layer first has notes. If there are none yet, the
// flag stays false and the next call tries again.
void NoteEditor::fitKeyRangeToFirstNotes()
{
    if (keyRangeSet || activeLayer == nullptr)
        return;

    int lowest = 0, highest = 0;
    if (IsCompactDrumView())
        viewModel.setVisibleNoteRange (0.0, NoteAxis::totalUnits);
    else if (noteRangeOf (activeLayer->getNotes(), lowest, highest))
        viewModel.setVisibleNoteRange (9.0 * (104 - highest), juce::jmax (9.0 * (113 - lowest), 9.0 * (104 - highest)));
    else
        return;
    keyRangeSet = true;
}

// A restored range counts as chosen by the user when it is shorter than the full axis by more than
// one pitch. The flag is only ever raised here, so an earlier choice is not undone by a full
// range.
bool NoteEditor::KeepRestoredKeyRange (juce::Range<double> range) noexcept
{
    const bool chosen = range.getLength() < NoteAxis::totalUnits - NoteAxis::unitsPerPitch;
    keyRangeSet = keyRangeSet || chosen;
    return chosen;
}

void NoteEditor::PushZoomHistory()
{
    // Tested before the push, so the list grows to eleven entries and then stays at that length.
    if (zoomHistory.size() > zoomHistoryKeep)
        zoomHistory.erase (zoomHistory.begin());
    zoomHistory.push_back ({ visibleRect, viewModel.getVisibleStart(), viewModel.getVisibleEnd() });
}

void NoteEditor::RestorePreviousZoom()
{
    if (zoomHistory.empty())
        return;

    const auto entry = zoomHistory.back();
    zoomHistory.pop_back();

    auto rect = entry.rect;
    // Compact rows always fill the view, so only the time part of the entry is taken and the
    // present top and height stay.
    if (IsCompactDrumView())
    {
        rect.y = visibleRect.y;
        rect.height = visibleRect.height;
    }
    // Set in full before the view model is told, so that its callback meets the new rect and not
    // the old one.
    visibleRect = rect;
    giveNoteRangeToViewModel();
    viewModel.setVisibleRange (entry.timeStart, entry.timeEnd);
    RefreshHeader();
    repaint();
}

// Stores the setting and applies it at once. A call with the present value writes nothing and
// redraws nothing.
void NoteEditor::SetCompactDrumRows (bool on)
{
    if (on == compactDrumRows)
        return;

    compactDrumRows = on;
    settings.SetValue (compactDrumRowsKey.toString(), on);
    UpdateCompactView();
    // Comes after UpdateCompactView, which has just restored the range from before compact view:
    // the fit replaces it when there are notes, and otherwise the restored range stays.
    if (! on && IsDrumTrack())
        AutoFitMidiNotes();
    commandManager->commandStatusChanged();
}

// compactApplied remembers which view was last set up, so the pitch range is saved or restored
// only when the view really changes. Called both when the setting changes and when another layer
// becomes active, since either can switch the view.
void NoteEditor::UpdateCompactView()
{
    const bool compact = IsCompactDrumView();
    if (compact != compactApplied)
    {
        compactApplied = compact;
        if (hoveredRow >= 0)
        {
            // The row numbers of the two views mean different pitches, so a hovered row cannot be
            // carried over.
            hoveredRow = -1;
            repaint();
        }

        if (compact)
        {
            // Saved before the next call overwrites visibleRect with the full axis.
            savedNoteStart = visibleRect.y;
            savedNoteEnd = juce::jmax (visibleRect.y + visibleRect.height, visibleRect.y);
            viewModel.setVisibleNoteRange (0.0, NoteAxis::totalUnits);
            if (activeLayer != nullptr)
                activeLayer->pruneHiddenSelection();
        }
        else if (savedNoteEnd != savedNoteStart)
        {
            // Reached only with a real saved range; equal ends mean there is none, and the notes
            // are fitted instead.
            viewModel.setVisibleNoteRange (savedNoteStart, savedNoteEnd);
        }
        else
        {
            AutoFitMidiNotes();
        }
    }
    else if (compact && activeLayer != nullptr)
    {
        // The view stays compact but the active layer may be another one, so its selection needs
        // the same pruning.
        activeLayer->pruneHiddenSelection();
    }

    UpdatePitchScrollbar();
    RefreshHeader();
    repaint();
}

void NoteEditor::UpdatePitchScrollbar()
{
    if (pitchScrollbar != nullptr)
        pitchScrollbar->setEnabled (! visibleLayers.empty() && ! IsCompactDrumView());
}

// The edited layer decides; without one the answer comes from the track's group in the model, so
// an editor with no layers yet can still know its kind.
bool NoteEditor::IsDrumTrack() const
{
    if (activeLayer != nullptr)
        return activeLayer->isDrumMode();
    return pitchModel.IsDrumGroup (pitchModel.IndexOfGroup (trackKey));
}

bool NoteEditor::IsCompactDrumView() const
{
    return compactDrumRows && IsDrumTrack();
}

//==============================================================================
double NoteEditor::XToViewX (double x) const
{
    if (noteArea.getWidth() <= 0)
        return 0.0;
    return (x - noteArea.getX()) * visibleRect.width / noteArea.getWidth() + visibleRect.x;
}

// Inverse of UnitToY. With 300 units from 100 shown in an area 600 pixels high from 0, pixel 300
// is unit 250, and unit 250 is pixel 300. Both return 0 when there is no height to divide by.
double NoteEditor::YToUnit (double y) const
{
    if (noteArea.getHeight() <= 0)
        return 0.0;
    return (y - noteArea.getY()) * visibleRect.height / noteArea.getHeight() + visibleRect.y;
}

double NoteEditor::UnitToY (double unit) const
{
    if (visibleRect.height <= 0.0)
        return 0.0;
    return noteArea.getY() + (unit - visibleRect.y) * noteArea.getHeight() / visibleRect.height;
}

// The position without limits, in double precision. With 10 to 30 s visible in 1000 pixels, 15 s
// lies at 250. DrawLayers needs this one to keep an image's scale; other drawing goes through
// TimeToX, which limits it.
double NoteEditor::TimeToUnheldX (double seconds) const
{
    const double length = viewModel.getVisibleLength();
    if (length <= 0.0)
        return 0.0;
    return (seconds - viewModel.getVisibleStart()) * getWidth() / length;
}

float NoteEditor::TimeToX (double seconds) const
{
    // A time far outside the view (a long clip zoomed in, or one far out on the timeline) is held a long way off
    // screen, where nothing of it shows and the renderer's integer and fixed-point pixels never overflow.
    return (float) juce::jlimit (-farOutsideView, getWidth() + farOutsideView, TimeToUnheldX (seconds));
}

double NoteEditor::XToTime (double x) const
{
    if (getWidth() <= 0)
        return viewModel.getVisibleStart();
    return viewModel.getVisibleStart() + x * viewModel.getVisibleLength() / getWidth();
}

int NoteEditor::NumRows() const
{
    return IsCompactDrumView() ? NoteAxis::compactRows : NoteAxis::pitchedRows;
}

// Limited to the existing rows, so a point above or below the axis gives the first or last row.
// Callers that must tell such points apart test for them first, as YToPitch does.
int NoteEditor::YToRow (double y) const
{
    const int n = NumRows();
    const double u = YToUnit (y);
    return juce::jlimit (0, n - 1, (int) std::floor (n * u / NoteAxis::totalUnits));
}

// Row 0 is at the top. Compact rows take their pitch from a table; pitched rows count down from
// the highest pitch. A row outside the present view's count gives noPitch and never reads past the
// table.
int NoteEditor::RowToPitch (int row) const
{
    if (row < 0 || row >= NumRows())
        return NoteAxis::noPitch;
    if (IsCompactDrumView())
        return NoteAxis::DrumRowTable[(size_t) row];
    return NoteAxis::highestPitch - row;
}

int NoteEditor::YToPitch (juce::Point<double> point) const
{
    const double u = YToUnit (point.y);
    // Tested before YToRow, whose limit would otherwise turn a point outside the axis into the
    // pitch of the nearest edge row.
    if (u < 0.0 || u >= fullRect.height)
        return NoteAxis::noPitch;
    return RowToPitch (YToRow (point.y));
}

// Only drum tracks highlight a row; -1 stands for none. The repaint waits for a change of row, as
// the mouse may move many times within one.
void NoteEditor::UpdateHoveredRow (double y)
{
    const int row = (IsDrumTrack() && y >= 0.0 && y < getHeight()) ? YToRow (y) : -1;
    if (row != hoveredRow)
    {
        hoveredRow = row;
        repaint();
    }
}

void NoteEditor::SetHeader (NoteEditorHeader* newHeader)
{
    header = newHeader;
}

NoteEditorHeader* NoteEditor::GetHeader() const noexcept
{
    return header.getComponent();
}

void NoteEditor::RefreshHeader()
{
    if (header != nullptr)
        header->UpdateDrumControls();
}

void NoteEditor::MarkMouseHeight (int y)
{
    if (header != nullptr)
        header->getPiano().SetMarkerY (y);
}

// Without a key segment at this time the keyboard goes back to spelling without flats.
void NoteEditor::UpdatePlayheadFollow (double time)
{
    if (! isVisible() || header == nullptr)
        return;
    const auto* segment = songModel.GetKeySegmentAt (time);
    header->getPiano().SetFlatSpelling (segment != nullptr && segment->useFlats != 0);
}

void NoteEditor::NotifyClicked()
{
    listeners.call ([this] (Listener& l) { l.noteEditorClicked (trackKey); });
}

// The log gets only the message; the title goes to the listeners alone.
void NoteEditor::ReportRefusal (const juce::String& title, const juce::String& message)
{
    juce::Logger::writeToLog ("Note editor: " + message);
    listeners.call ([&] (Listener& l) { l.noteEditorRefused (title, message); });
}

float NoteEditor::RowHeight() const
{
    if (visibleRect.height <= 0.0)
        return 0.0f;
    return (float) ((double) NoteAxis::totalUnits / NumRows() * noteArea.getHeight() / visibleRect.height);
}

//==============================================================================
void NoteEditor::AddLayer (std::shared_ptr<ViewableLayer> layer)
{
    if (layer == nullptr)
        return;
    // This only makes the layer known. A caller that wants it drawn adds it to visibleLayers
    // itself.
    allLayers.push_back (layer);
    if (! layer->hasImage())
        if (auto* noteLayer = dynamic_cast<NoteLayer*> (layer.get()))
            noteLayer->setEditable (true);
    RefreshTakeCover();
    UpdatePitchScrollbar();
    notifyLayersChanged();
}

std::shared_ptr<ViewableLayer> NoteEditor::FindLayer (const juce::String& key) const
{
    for (auto& l : allLayers)
        if (l->getName() == key)
            return l;
    return {};
}

// Shows a layer, building it from the model's data if it does not exist yet. The third part of the
// key decides what is built: "spec" gives the spectrogram, anything else the clip's note layers.
// The key is then looked up again, since the model may have had nothing to build from.
void NoteEditor::ShowLayer (const juce::String& key)
{
    auto layer = FindLayer (key);
    if (layer == nullptr)
    {
        const auto parts = PitchModel::SplitLayerKey (key);
        if (parts.size() >= 2)
        {
            const auto clipKey = parts[0] + "|" + parts[1];
            const int group = pitchModel.IndexOfGroup (parts[0]);
            if (parts.size() < 3 || parts[2] != "spec")
            {
                if (auto results = pitchModel.GetLayerResults (clipKey))
                    GetOrCreateNoteLayer (clipKey, results, pitchModel.GetShowNotes (group), pitchModel.GetShowMidi (group));
            }
            else if (auto spectrogram = pitchModel.GetSpectrogram (parts[0], parts[1]))
            {
                SetSpectrogramLayer (clipKey, spectrogram, true);
            }
            layer = FindLayer (key);
        }
    }
    if (layer == nullptr)
    {
        notifyLayersChanged();
        return;
    }

    // The building step may already have made the layer visible, so it is added only if it is not
    // in the list; a second entry would be drawn twice.
    if (std::find (visibleLayers.begin(), visibleLayers.end(), layer) == visibleLayers.end())
    {
        visibleLayers.push_back (layer);
        RefreshTakeCover();
        repaint();
    }
    // After the layer has joined visibleLayers, because SetActiveLayer refuses a hidden one. The
    // first note layer shown becomes the edited one.
    if (activeLayer == nullptr && ! layer->hasImage())
        SetActiveLayer (layer);

    // MIDI notes are drawn as outlines while the detected notes are shown.
    if (auto* noteLayer = dynamic_cast<NoteLayer*> (layer.get()))
        noteLayer->setFilled (! pitchModel.GetShowNotes (pitchModel.IndexOfGroup (key)));
    notifyLayersChanged();
}

// Hides a layer but keeps it in allLayers, so ShowLayer can bring it back with its state. If it
// was the edited one, the first visible layer without an image takes over, or none.
void NoteEditor::HideLayer (const juce::String& key)
{
    auto layer = FindLayer (key);
    const auto shown = std::find (visibleLayers.begin(), visibleLayers.end(), layer);
    if (layer != nullptr && shown != visibleLayers.end())
    {
        visibleLayers.erase (shown);
        RefreshTakeCover();
        // The cast brings both sides to the same base pointer type, so that the same object
        // compares equal.
        if (layer.get() == dynamic_cast<ViewableLayer*> (activeLayer))
        {
            std::shared_ptr<ViewableLayer> next;
            for (auto& l : visibleLayers)
                if (! l->hasImage())
                {
                    next = l;
                    break;
                }
            SetActiveLayer (next);
        }
        repaint();
    }
    UpdatePitchScrollbar();
    if (visibleLayers.empty())
        notifyLayersChanged();
}

// Takes a layer out of both lists and clears the raw pointers to it. Unlike HideLayer it picks no
// successor, so listeners are told with an empty name that no clip is being edited.
void NoteEditor::RemoveLayer (const juce::String& key)
{
    auto layer = FindLayer (key);
    if (layer == nullptr)
        return;
    if (auto* noteLayer = dynamic_cast<NoteLayer*> (layer.get()))
        noteLayer->endGesture();
    // The list may hold the last reference: the raw pointers must not outlive it.
    const bool wasEdited = layer.get() == dynamic_cast<ViewableLayer*> (activeLayer);
    if (wasEdited)
        activeLayer = nullptr;
    if (layer.get() == dynamic_cast<ViewableLayer*> (pressedLayer))
        pressedLayer = nullptr;
    visibleLayers.erase (std::remove (visibleLayers.begin(), visibleLayers.end(), layer), visibleLayers.end());
    allLayers.erase (std::remove (allLayers.begin(), allLayers.end(), layer), allLayers.end());
    RefreshTakeCover();
    repaint();
    notifyLayersChanged();
    if (wasEdited)
        listeners.call ([] (Listener& l) { l.noteEditorEditedClipChanged ({}); });
}

// Renames only the part before the first bar: with "Bass" becoming "Low", "Bass|take.wav:midi"
// becomes "Low|take.wav:midi". Keys of other tracks are left alone, and trackKey follows last.
void NoteEditor::RenameTrackLayers (const juce::String& oldKey, const juce::String& newKey)
{
    if (oldKey != trackKey)
        return;
    for (auto& layer : allLayers)
    {
        const auto& name = layer->getName();
        if (name.containsChar ('|') && name.upToFirstOccurrenceOf ("|", false, false) == oldKey)
            layer->setName (newKey + "|" + name.fromFirstOccurrenceOf ("|", false, false));
    }
    trackKey = newKey;
}

void NoteEditor::RefreshTakeCover()
{
    // Oldest first: in the track's clip order, layers of clips it does not list (yet) before those it does.
    auto layers = noteLayers();
    const auto clips = pitchModel.GetClipKeys (trackKey);
    const auto rank = [&clips] (const NoteLayer* l) -> long
    {
        const auto found = std::find (clips.begin(), clips.end(), ClipKeyOf (l->getName()));
        return found == clips.end() ? -1 : (long) (found - clips.begin());
    };
    std::stable_sort (layers.begin(), layers.end(), [&rank] (const NoteLayer* a, const NoteLayer* b) { return rank (a) < rank (b); });

    // A hidden layer's take covers nothing: the older take shows through.
    std::vector<juce::Range<double>> windows;
    // A hidden layer still gets an entry, an empty one, so that windows, cover and layers keep the
    // same index for the loop below.
    for (auto* layer : layers)
        windows.push_back (isShown (layer) ? juce::Range<double> (layer->getTimelineStart(), layer->getTimelineEnd())
                                           : juce::Range<double>());
    const auto cover = takecover::ofWindows (windows);
    for (size_t i = 0; i < layers.size(); ++i)
        layers[i]->setStretchesOnTop (cover[i]);
    // The sampler plays by the same cover.
    if (trackKey.isNotEmpty())
        pitchModel.SetClipsHiddenInEditor (trackKey, ClipsWithHiddenNotes());
}

// Clips of this track whose note layer exists but is not shown. The sampler and the MIDI export
// both get this list, so what is heard and what is written leave out the same clips.
std::vector<juce::String> NoteEditor::ClipsWithHiddenNotes() const
{
    std::vector<juce::String> hidden;
    for (auto* layer : noteLayers())
        if (IsKeyOfEditingTrack (layer->getName()) && ! isShown (layer))
            hidden.push_back (ClipKeyOf (layer->getName()));
    return hidden;
}

bool NoteEditor::isShown (const ViewableLayer* layer) const
{
    return std::any_of (visibleLayers.begin(), visibleLayers.end(), [layer] (const auto& l) { return l.get() == layer; });
}

NoteLayer* NoteEditor::NoteLayerOnTopAt (double time) const
{
    for (auto* layer : noteLayers())
        if (layer->isOnTopAt (time))
            return layer;
    return nullptr;
}

// Makes the named clip's shown note layer the edited one. If there is none yet, the name is kept
// in clipToActivate, and GetOrCreateNoteLayer takes it up when that clip's layer is built.
void NoteEditor::SelectLayerForSource (const juce::String& clipName)
{
    // Another clip taken mid-gesture would end the drag where the pointer is now: it waits for the release.
    if (IsNoteGestureRunning())
    {
        clipToActivate = clipName;
        return;
    }
    for (auto& layer : visibleLayers)
        if (! layer->hasImage() && clipPartOf (layer->getName()) == clipName)
        {
            SetActiveLayer (layer);
            return;
        }
    clipToActivate = clipName;
}

// Replaces the clip's spectrogram: the old one goes first, and a null layer therefore just removes
// it. Keys of other tracks are ignored.
void NoteEditor::SetSpectrogramLayer (const juce::String& clipKey, std::shared_ptr<ViewableLayer> layer, bool show)
{
    if (! IsKeyOfEditingTrack (clipKey))
        return;
    RemoveLayer (clipKey + ":spec");
    if (layer == nullptr)
        return;
    AddLayer (layer);
    if (show && std::find (visibleLayers.begin(), visibleLayers.end(), layer) == visibleLayers.end())
    {
        visibleLayers.push_back (layer);
        repaint();
    }
}

void NoteEditor::GetOrCreateNoteLayer (const juce::String& clipKey,
                                       std::shared_ptr<AAudioToPitch::OutputResults> results, bool showNotes,
                                       bool showMidi)
{
    if (results == nullptr)
        return;
    // From here each of the clip's two layers, ":midi" and ":pitch", is built only if it is
    // missing. New results for an existing note layer arrive through RefreshTrackLayers.
    const int group = pitchModel.IndexOfGroup (clipKey);

    uint32_t colour = 0;
    if (isAra)
    {
        colour = pitchModel.GetGroupColour (group).getARGB();
        // A value of all ones in the results means the clip has no colour of its own, and the
        // group's colour stays.
        if ((uint32_t) results->colour != 0xFFFFFFFFu)
            colour = (uint32_t) results->colour;
    }
    else
    {
        colour = settings.GetMidiNoteColour().getARGB();
    }

    const auto& network = pitchModel.GetPitchProcessor();
    if (FindLayer (clipKey + ":midi") == nullptr)
    {
        auto decoder = network.createDecoder();
        // Drum clips keep the decoder's own parameters; only pitched ones get the group's
        // settings. A null decoder is passed on as it is.
        if (! results->isDrums && decoder != nullptr)
            decoder->setParameters (DecoderParametersFor (group, decoder->getParameters()));

        auto layer = std::make_shared<CorvelNoteLayer> (clipKey + ":midi", colour, std::move (decoder), *this,
                                                        songModel, pitchModel, undoManager);
        layer->setDrumMode (results->isDrums);
        layer->setResults (results);
        // The ranges are set before AddLayer, which calls RefreshTakeCover, and that reads the
        // timeline range.
        layer->setTimelineRange (results->regionStart, results->regionEnd);
        layer->setSourceRange (results->sourceStart, results->sourceEnd);
        layer->setActivations (results->activations);
        AddLayer (layer);

        if (showMidi)
        {
            visibleLayers.push_back (layer);
            // Needed again although AddLayer has just done it: at that point the layer was not yet
            // visible and covered nothing.
            RefreshTakeCover();
            // A clip that was asked for before its notes came in becomes the edited one now,
            // unless a drag is running that the switch would cut short.
            if (activeLayer != nullptr && clipToActivate.isNotEmpty() && clipPartOf (clipKey) == clipToActivate
                && ! IsNoteGestureRunning())
                SetActiveLayer (layer);
            if (activeLayer == nullptr)
            {
                SetActiveLayer (layer);
                keyRangeSet = false;
                fitKeyRangeToFirstNotes();
            }
        }
    }

    const auto block = results->activations.find ("note");
    // Drum clips get no pitch image, nor do results without a "note" block.
    if (! results->isDrums && block != results->activations.end() && block->second != nullptr
        && FindLayer (clipKey + ":pitch") == nullptr)
    {
        auto image = std::make_shared<SpectrogramBlock2d> (clipKey + ":pitch", block->second, 1, colour, network);
        image->setTimelineRange (results->regionStart, results->regionEnd);
        image->setSourceRange (results->sourceStart, results->sourceEnd);
        AddLayer (image);
        if (showNotes)
            visibleLayers.push_back (image);
    }
    repaint();
}

// Brings the layers into line with the model in three steps: layers of clips that are gone are
// removed, changed results are handed to the layers that stay, and then each clip's layers are
// shown or hidden by the group's switches. An unknown track changes nothing.
void NoteEditor::RefreshTrackLayers()
{
    const int group = pitchModel.IndexOfGroup (trackKey);
    if (group < 0)
        return;
    const auto clips = pitchModel.GetClipKeys (trackKey);

    // The names are collected first, because RemoveLayer erases from allLayers and would break a
    // loop over it.
    std::vector<juce::String> gone;
    for (auto& layer : allLayers)
        if (std::find (clips.begin(), clips.end(), ClipKeyOf (layer->getName())) == clips.end())
            gone.push_back (layer->getName());
    for (auto& key : gone)
        RemoveLayer (key);

    for (auto& layer : allLayers)
        if (auto* noteLayer = dynamic_cast<NoteLayer*> (layer.get()))
            if (auto results = pitchModel.GetLayerResults (ClipKeyOf (layer->getName()));
                results != nullptr && results->notes != noteLayer->getNotes())
            {
                noteLayer->setActivations (results->activations);
                noteLayer->setResults (results);
                if (noteLayer == activeLayer)
                    fitKeyRangeToFirstNotes();
            }

    for (auto& clip : clips)
    {
        ShowClipNoteLayers (clip, group);
        if (! pitchModel.GetShowNotes (group))
            HideLayer (clip + ":pitch");
        if (pitchModel.GetShowSpectrogram (group))
            ShowLayer (clip + ":spec");
        else
            HideLayer (clip + ":spec");
    }
    notifyLayersChanged();
}

void NoteEditor::ShowClipNoteLayers (const juce::String& clipKey, int group)
{
    // Shown even when it is to be hidden right after, because ShowLayer is what builds a missing
    // layer. The clip then has its note layer, and its notes count as hidden rather than unknown.
    ShowLayer (clipKey + ":midi");
    if (! pitchModel.GetShowMidi (group))
        HideLayer (clipKey + ":midi");
    if (pitchModel.GetShowNotes (group))
        ShowLayer (clipKey + ":pitch");
}

bool NoteEditor::IsKeyOfEditingTrack (const juce::String& key) const
{
    // A key without a bar is compared whole, so the plain track key matches too.
    return key.upToFirstOccurrenceOf ("|", false, false) == trackKey;
}

// "Track|clip.wav:midi" gives "Track|clip.wav", the form in which the model lists its clips. A key
// without a clip gives an empty string.
juce::String NoteEditor::ClipKeyOf (const juce::String& layerKey)
{
    const auto parts = PitchModel::SplitLayerKey (layerKey);
    if (parts.size() < 2)
        return {};
    return parts[0] + "|" + parts[1];
}

void NoteEditor::notifyLayersChanged()
{
    const bool hasLayers = ! allLayers.empty(), hasVisible = ! visibleLayers.empty();
    listeners.call ([&] (Listener& l) { l.noteEditorLayersChanged (hasLayers, hasVisible); });
}

void NoteEditor::SetActiveLayer (std::shared_ptr<ViewableLayer> layer)
{
    // A hidden layer takes no press, key or command.
    auto* noteLayer = dynamic_cast<NoteLayer*> (layer.get());
    // Null is let through and clears the edited layer; an image layer or a hidden one is ignored
    // and the present layer stays.
    if (layer != nullptr && (noteLayer == nullptr || ! isShown (noteLayer)))
        return;
    if (noteLayer == activeLayer)
        return;
    // A take asked for whose notes are not in yet (a new take) is still the edited one once they come in.
    const auto layers = noteLayers();
    // The waiting name is dropped only when that clip already has a note layer.
    if (std::any_of (layers.begin(), layers.end(),
                     [this] (const NoteLayer* l) { return clipPartOf (l->getName()) == clipToActivate; }))
        clipToActivate = {};

    // Its drag ends as a model change ends it; the press it took is no longer followed.
    pressedLayer = nullptr;
    if (activeLayer != nullptr)
    {
        // The old layer closes its gesture while it is still the active one, and only then gives
        // up editing.
        activeLayer->endGesture();
        activeLayer->setEditable (false);
    }
    activeLayer = noteLayer;
    // After the switch, because the view depends on whether the new layer holds drums.
    UpdateCompactView();
    if (activeLayer != nullptr)
    {
        // Notes still awaiting analysis can be the active layer but cannot be edited yet.
        activeLayer->setEditable (! IsLayerAwaitingAnalysis (*activeLayer));
        activeLayer->setTool (toolIndex);
    }
    commandManager->commandStatusChanged();
    repaint();
    if (! editedClipNoticeHeld)
        listeners.call ([name = GetEditedClipName()] (Listener& l) { l.noteEditorEditedClipChanged (name); });
}

juce::String NoteEditor::GetEditedClipName() const
{
    return activeLayer != nullptr ? clipPartOf (activeLayer->getName()) : juce::String();
}

// While no layer is active, the clip still waiting to be taken up is the answer.
juce::String NoteEditor::GetClipToEdit() const
{
    return activeLayer != nullptr ? GetEditedClipName() : clipToActivate;
}

juce::String NoteEditor::EditedClipLabel (const juce::String& clipName)
{
    return "Editing " + clipName;
}

// Marks the notes as edited through the undo manager, so that undoing the edit can clear the mark
// as well. Nothing is added when the group is already marked. The undo manager owns the new
// action.
void NoteEditor::SetDocAsDirty()
{
    if (activeLayer == nullptr)
        return;
    const auto key = activeLayer->getName();
    const int group = pitchModel.IndexOfGroup (key);
    if (group >= 0 && ! pitchModel.GetNotesEdited (group))
        undoManager.perform (new NotesEditedAction (pitchModel, key));
}

//==============================================================================
void NoteEditor::visibleTimeRangeChanged (double start, double end)
{
    lastTimeStart = start;
    lastTimeEnd = end;
    const double total = viewModel.getTotalLength();
    if (total > 0.0)
    {
        // The rect holds time as percent of the song: 30 to 50 s of 200 s gives x 15 and width 10.
        const double x = 100.0 * start / total, x2 = 100.0 * end / total;
        const double left = juce::jmin (x, x2);
        SetViewRect ({ left, visibleRect.y, x2 - left, visibleRect.height });
        // Taken from the view model again, because SetViewRect works with whole percents and
        // returns early when they do not change. For 30 to 51 s of 200 s the width 10.5 is
        // rounded, while the zoom is 0.105.
        horizontalZoom = viewModel.getVisibleLength() / total;
        if (timeScrollbar != nullptr)
            timeScrollbar->setZoomValue (horizontalZoom);
    }
    else
    {
        visibleRect.width = 0.0;
    }
}

void NoteEditor::totalTimeRangeChanged (double, double)
{
    // The visible part's share of the song changes with the song's length: zoom and zoom slider follow.
    visibleTimeRangeChanged (viewModel.getVisibleStart(), viewModel.getVisibleEnd());
}

void NoteEditor::visibleNoteRangeChanged (double start, double end)
{
    // The rows move under a mouse that may be still, so the old highlight no longer fits.
    hoveredRow = -1;
    SetViewRect ({ visibleRect.x, start, visibleRect.width, end - start });
}

void NoteEditor::addGauge (std::shared_ptr<GuiAttachment> gauge)
{
    if (gauge == nullptr)
        return;
    // addChildComponent leaves visibility as it is, so the gauge is made visible here. The parent
    // does not own it; the shared pointer does.
    gauge->setVisible (true);
    addChildComponent (gauge.get());
    gauge->setTopLeftPosition (1, 2);
}

void NoteEditor::removeGauge (std::shared_ptr<GuiAttachment> gauge)
{
    if (gauge != nullptr)
        removeChildComponent (gauge.get());
}

//==============================================================================
void NoteEditor::resized()
{
    // The note area is the whole component, so the pitch mapping by noteArea and the time mapping
    // by getWidth agree.
    noteArea = getLocalBounds();
}

void NoteEditor::paint (juce::Graphics& g)
{
    const double s = viewModel.getVisibleStart();
    const double e = getWidth() > 0 ? s + viewModel.getVisibleLength() : s;

    // First, so that the notes and the clip label are drawn by the present cover. After it the
    // order is back to front: rows, images, notes, zoom frame.
    RefreshTakeCover();
    DrawBackground (g);
    DrawLayers (g, s, e);
    DrawNoteLayers (g);
    if (zoomRectActive)
        DrawZoomRect (g);
}

void NoteEditor::DrawBackground (juce::Graphics& g)
{
    if (IsCompactDrumView())
    {
        g.fillAll (juce::Colour (blackKeyRowColour));
        const float rowHeight = RowHeight();
        for (int i = 0; i < NoteAxis::compactRows; ++i)
        {
            g.setColour (juce::Colour (i % 2 == 0 ? whiteKeyRowColour : blackKeyRowColour));
            g.fillRect (0.0f, (float) UnitToY (NoteAxis::unitsPerCompactRow * i), (float) getWidth(), rowHeight);
        }
    }
    else if (showRowShading)
    {
        const auto clip = g.getClipBounds();
        int bandStart = 0;
        // unitPitch gives the pitch of each unit; equal neighbours are joined into one band. The
        // loop runs one step past the end so that the last band is filled as well.
        for (int u = 1; u <= (int) unitPitch.size(); ++u)
        {
            if (u < (int) unitPitch.size() && unitPitch[(size_t) u] == unitPitch[(size_t) bandStart])
                continue;
            const int pitch = unitPitch[(size_t) bandStart];
            const double topUnit = NoteAxis::unitsPerPitch * (NoteAxis::highestPitch - pitch);
            // Both edges are rounded from their own positions. A band's bottom is the next band's
            // top, so rounding leaves neither gaps nor overlaps.
            const int y1 = juce::roundToInt (UnitToY (topUnit));
            const int y2 = juce::roundToInt (UnitToY (topUnit + NoteAxis::unitsPerPitch));
            g.setColour (juce::Colour (isWhiteKey (pitch) ? whiteKeyRowColour : blackKeyRowColour));
            g.fillRect (clip.getX(), y1, clip.getWidth(), y2 - y1);
            bandStart = u;
        }
    }
    else
    {
        g.fillAll (juce::Colours::black);
    }

    if (IsDrumTrack() && hoveredRow >= 0)
    {
        g.setColour (findColour (CorvelLookAndFeel::accentColourId).withAlpha (hoveredRowAlpha));
        g.fillRect (0.0f, (float) UnitToY ((double) NoteAxis::totalUnits / NumRows() * hoveredRow),
                    (float) getWidth(), RowHeight());
    }
}

void NoteEditor::DrawLayers (juce::Graphics& g, double s, double e)
{
    for (auto& layer : visibleLayers)
    {
        if (! layer->hasImage() || ! (s < layer->getTimelineEnd() && e > layer->getTimelineStart()))
            continue;
        auto* spectrogram = dynamic_cast<SpectrogramBase*> (layer.get());
        auto image = layer->getImage();
        if (spectrogram == nullptr || image == nullptr || ! image->isValid())
            continue;

        int first = spectrogram->timeToColumn (layer->getSourceStart());
        int last = juce::jmin (image->getWidth(), spectrogram->timeToColumn (layer->getSourceEnd()));

        const bool isGaborator = dynamic_cast<SpectrogramGaborator*> (layer.get()) != nullptr;
        double leftTime = layer->getTimelineStart();
        // With a column duration of 0.02 s the left edge moves by 0.02 - 0.048, which is 0.028 s
        // earlier. The right edge stays at the clip's end.
        if (! isGaborator)
            leftTime += spectrogram->getColumnDuration() - nonGaboratorLead;

        // Only the columns that reach into the pixels TimeToX holds are drawn, at their own places: the image
        // keeps its scale however far its ends lie.
        double x1 = TimeToUnheldX (leftTime), x2 = TimeToUnheldX (layer->getTimelineEnd());
        const int columns = last - first + 1;
        if (columns <= 0 || ! (x2 > x1))
            continue;
        const double perColumn = (x2 - x1) / columns;
        // Rounded down, so a column that is only partly out of reach is kept. The limit is applied
        // to the double, before the cast, where a huge value would not fit an int.
        const auto wholeColumns = [columns] (double pixels)
        { return (int) juce::jlimit (0.0, (double) columns, std::floor (pixels)); };
        // With a limit of 1000 pixels, x1 at -5000 and 10 pixels per column, (-1000 + 5000) / 10 =
        // 400 columns are cut at the left. The edges move by the same number of columns below, so
        // the scale does not change.
        const int cutLeft = wholeColumns ((-farOutsideView - x1) / perColumn);
        const int cutRight = wholeColumns ((x2 - getWidth() - farOutsideView) / perColumn);
        if (cutLeft + cutRight >= columns)
            continue;
        x1 += cutLeft * perColumn;
        x2 -= cutRight * perColumn;
        first += cutLeft;
        last -= cutRight;
        const auto sub = image->getClippedImage ({ first, 0, last - first + 1, image->getHeight() });

        const int bands = juce::jmax (1, spectrogram->getBandsPerSemitone());
        // Image rows become axis units: 264 rows at 3 bands per semitone cover 88 pitches, counted
        // from the top of the axis.
        const int units = image->getHeight() * NoteAxis::unitsPerPitch / bands;
        const float yTop = (float) UnitToY (0.0), yBottom = (float) UnitToY (units);

        const juce::Rectangle<float> dest { (float) x1, yTop, (float) (x2 - x1), yBottom - yTop };
        // The nearest-pixel path is tried first for everything but gaborator images, which are
        // always smoothed. When it declines, the general drawing below takes over.
        if (isGaborator || ! DrawImageNearest (g, sub, dest))
        {
            // A one-channel picture holds only opacity: it is drawn in the layer colour.
            const bool tinted = sub.getFormat() == juce::Image::SingleChannel;
            if (tinted)
                g.setColour (juce::Colour (layer->getColour()).withAlpha ((juce::uint8) 255));
            g.setImageResamplingQuality (isGaborator ? juce::Graphics::mediumResamplingQuality
                                                     : juce::Graphics::lowResamplingQuality);
            g.drawImage (sub, dest, juce::RectanglePlacement::stretchToFit, tinted);
        }
    }
}

bool NoteEditor::DrawImageNearest (juce::Graphics& g, const juce::Image& source, juce::Rectangle<float> dest)
{
    // Only the plain case: one device pixel per pixel, no rotation or shear (then the visible part is
    // sampled directly, which costs far less than the renderer's general transformed fill).
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f || ! source.isValid() || dest.isEmpty()
        || source.getFormat() != juce::Image::ARGB)
        return false;

    const auto area = g.getClipBounds().getIntersection (dest.getSmallestIntegerContainer());
    // True, since there is nothing to draw: false would send the caller to the slower path for an
    // invisible image.
    if (area.isEmpty())
        return true;

    // The strip is kept between calls and made anew only for another size. It is not cleared,
    // because the loops below write each of its pixels.
    if (nearestStrip.getWidth() != area.getWidth() || nearestStrip.getHeight() != area.getHeight())
        nearestStrip = juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), false,
                                    juce::SoftwareImageType());

    const int sw = source.getWidth(), sh = source.getHeight();
    nearestColumns.resize ((size_t) area.getWidth());
    for (int i = 0; i < area.getWidth(); ++i)
    {
        // Samples at pixel centres. With 4 source columns across 8 pixels from 0, pixel 3 has its
        // centre at 3.5 and reads column floor (1.75) = 1. The columns are worked out once and
        // used for all rows.
        const double centre = area.getX() + i + 0.5 - dest.getX();
        nearestColumns[(size_t) i] = juce::jlimit (0, sw - 1, (int) std::floor (centre * sw / dest.getWidth()));
    }

    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (nearestStrip, juce::Image::BitmapData::writeOnly);
    for (int j = 0; j < area.getHeight(); ++j)
    {
        const double centre = area.getY() + j + 0.5 - dest.getY();
        const int row = juce::jlimit (0, sh - 1, (int) std::floor (centre * sh / dest.getHeight()));
        // Reading the rows as PixelARGB relies on the format test at the top; the strip is made in
        // the same format.
        const auto* in = reinterpret_cast<const juce::PixelARGB*> (from.getLinePointer (row));
        auto* out = reinterpret_cast<juce::PixelARGB*> (to.getLinePointer (j));
        for (int i = 0; i < area.getWidth(); ++i)
            out[i] = in[nearestColumns[(size_t) i]];
    }

    g.drawImageAt (nearestStrip, area.getX(), area.getY());
    return true;
}

void NoteEditor::DrawNoteLayers (juce::Graphics& g)
{
    // Every clip's frame first, then the notes: a frame never crosses a note, whatever the order of the layers.
    std::set<juce::String> framed;
    const bool hasLength = viewModel.getVisibleLength() > 0.0;
    for (auto& layer : visibleLayers)
    {
        // A clip's layers share one name part, so the clip is framed once, by its first visible
        // layer. The size of the set is then the number of clips shown.
        if (! framed.insert (clipPartOf (layer->getName())).second)
            continue;
        const float xs = hasLength ? TimeToX (layer->getTimelineStart()) : 0.0f;
        const float xe = hasLength ? TimeToX (layer->getTimelineEnd()) : 0.0f;
        const float dashes[] { dashLength, dashLength };
        g.setColour (juce::Colour (clipFrameColour));
        g.drawDashedLine ({ xs + 1.0f, 0.0f, xs + 2.0f, (float) getHeight() }, dashes, 2, 1.0f);
        g.drawDashedLine ({ xe - 1.0f, 0.0f, xe, (float) getHeight() }, dashes, 2, 1.0f);
    }

    for (auto& layer : visibleLayers)
        if (! layer->hasImage())
            if (auto* noteLayer = dynamic_cast<NoteLayer*> (layer.get()))
                noteLayer->draw (g, IsLayerAwaitingAnalysis (*noteLayer) ? NoteLayer::Look::awaitingAnalysis
                                    : (noteLayer == activeLayer ? NoteLayer::Look::active : NoteLayer::Look::inactive));
    DrawEditedClipLabel (g, framed.size());
}

// The label appears only when at least two clips are shown, as a single one needs no telling
// apart.
void NoteEditor::DrawEditedClipLabel (juce::Graphics& g, size_t clipsShown)
{
    if (activeLayer == nullptr || clipsShown < 2 || viewModel.getVisibleLength() <= 0.0)
        return;
    const auto text = EditedClipLabel (GetEditedClipName());
    const auto font = g.getCurrentFont();
    const int textWidth = juce::roundToInt (font.getStringWidthFloat (text)) + 2 * editedClipLabelPadding;
    const int textHeight = juce::roundToInt (font.getHeight()) + editedClipLabelPadding;
    // At the foot of the first stretch where the clip lies on top that reaches into the view, inside the view.
    const auto& onTop = activeLayer->getStretchesOnTop();
    const auto shown = std::find_if (onTop.begin(), onTop.end(),
                                     [this] (const juce::Range<double>& s) { return TimeToX (s.getEnd()) > 0.0f; });
    if (shown == onTop.end() || TimeToX (shown->getStart()) > (float) getWidth())
        return;
    const float start = TimeToX (shown->getStart());
    // Kept inside the view: with a width of 500 and a label of 120, a start at -40 gives x 0 and
    // one at 450 gives 380. The inner jmax keeps the upper limit from going negative in a view
    // narrower than the label.
    const int x = juce::jlimit (0, juce::jmax (0, getWidth() - textWidth), juce::roundToInt (start) + 2 * editedClipLabelPadding);
    const juce::Rectangle<int> box (x, getHeight() - textHeight - editedClipLabelPadding, textWidth, textHeight);
    g.setColour (juce::Colour (editedClipLabelBackground));
    g.fillRect (box);
    g.setColour (juce::Colour (editedClipLabelColour));
    g.drawText (text, box, juce::Justification::centred, false);
}

void NoteEditor::DrawZoomRect (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const auto r = zoomRect.getIntersection (bounds);

    g.setColour (juce::Colours::black.withAlpha (zoomShadeAlpha));
    // Four strips around the frame that do not overlap, since a pixel shaded twice would come out
    // darker. They use the frame cut to the view, so none has a negative size.
    g.fillRect (bounds.withBottom (r.getY()));
    g.fillRect (bounds.withTop (r.getBottom()));
    g.fillRect (juce::Rectangle<int>::leftTopRightBottom (0, r.getY(), r.getX(), r.getBottom()));
    g.fillRect (juce::Rectangle<int>::leftTopRightBottom (r.getRight(), r.getY(), bounds.getRight(), r.getBottom()));

    g.setColour (juce::Colour (zoomRectColour));
    g.drawRect (r, 1);
    if (zoomRect.getWidth() > 30 && zoomRect.getHeight() > 14)
        g.drawText ("Zoom",
                    juce::Rectangle<int> (zoomRect.getX() + 4, zoomRect.getY() + 2, juce::jmax (0, zoomRect.getWidth() - 8),
                                          juce::jmax (0, zoomRect.getHeight() - 4)),
                    juce::Justification::topLeft, true);
}

//==============================================================================
juce::Result NoteEditor::ExportMidi (const juce::File& file)
{
    const auto range = MidiExportRange (pitchModel, trackKey, playHead.isLooping(), playHead.loopRange());
    const auto trackName = isAra ? MidiExportBaseName (trackKey, "Corvel midi") : juce::String ("Corvel midi");
    // Called with the empty range only for the error it returns, before a drum mapping is looked
    // up.
    if (range.isEmpty())
        return ExportTrackMidi (pitchModel, songModel, trackKey, trackName, range, {}, file); // says why

    DrumMidi::Mapping mapping;
    auto selection = DrumMidi::SettingsFor (settings);
    // Without a mapping store the default-built mapping is used.
    if (auto* holder = DrumMidi::DefaultMappingStore::getInstance())
        mapping = DrumMidi::mappingForExport (holder->store, selection);

    return ExportTrackMidi (pitchModel, songModel, trackKey, trackName, range, mapping, file, ClipsWithHiddenNotes());
}

juce::File NoteEditor::GetDefaultMidiFile()
{
    const auto name = isAra ? MidiExportBaseName (trackKey, "Corvel") : juce::String ("Corvel");
    // A remembered folder may have gone, and a Documents folder need not exist (Linux): start at home then.
    auto folder = settings.GetDocumentsFolder();
    if (! folder.isDirectory())
        folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return folder.getChildFile (name + ".midi");
}

// Writes the MIDI to a temporary file for dragging. The folder is made at the first call and kept
// for later ones. The output file is cleared at the start and set only on success, so a failure
// never leaves the caller with an old path.
juce::Result NoteEditor::ExportMidiToTempFile (juce::File& written)
{
    written = juce::File();
    if (dragExports == nullptr)
        dragExports = std::make_unique<DragExportFolder> (paths::tempFolder());
    const auto file = dragExports->getFile();
    if (file == juce::File())
        return juce::Result::fail ("Failed to create temporary midi file.");
    const auto result = ExportMidi (file);
    if (result.wasOk())
        written = file;
    else if (! file.existsAsFile())
        dragExports.reset(); // nothing was ever dragged from the folder: it goes now
    return result;
}
