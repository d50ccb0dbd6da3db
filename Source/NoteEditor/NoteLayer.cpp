/*
 * Shows one clip's notes on the editor's timeline, keeps the selection, finds notes under a point
 * or in a rectangle, and turns additions and removals into undoable actions. Note times are source
 * times: timeOffset moves them to the timeline, and shownPart cuts them to the stretches where the
 * clip lies on top, which drawing and hit testing both follow. The selection holds raw pointers
 * into the note list, without duplicates and in start order, so it has to be cleared or filtered
 * when notes leave the list. A difference between the list's modifiedStamp and lastListStamp marks
 * a change the layer has not yet taken in. In drum mode a note is a triangle at its start instead
 * of a bar over its length.
 */
#include "NoteEditor/NoteLayer.h"

#include "NoteEditor/NoteAxis.h"
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteNaming.h"
#include "NoteEditor/NoteUndoActions.h"
#include "UI/CursorImages.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace
{
constexpr float brightColourLimit = 0.8f;   // brighter track colours are darkened for the notes
constexpr float selectedBrightness = 0.8f;
constexpr int greyChannelSpread = 13;        // channels closer than 0.05 of full scale count as grey
constexpr int sixteenthDivision = 9;
constexpr double gridProbeTime = 10.0;       // seconds; where the sixteenth's length is measured
constexpr float compactHalfLimit = 22.0f;
constexpr float cornerSize = 2.5f;
constexpr float roundedFrom = 6.0f;          // pixels; smaller notes are plain rectangles
constexpr juce::uint8 lassoFillAlpha = 26;
constexpr float lassoLightShare = 0.7142857f;
constexpr float dimmedVelocityTowardsBlack = 0.65f;
// The value box beside a drum hit during a velocity drag, in pixels.
constexpr int valueBoxWidth = 38, valueBoxHeight = 18, valueBoxGap = 4;
constexpr float valueBoxCorner = 3.0f;
constexpr juce::uint8 valueBoxAlpha = 204;

// Gives the selection the same order as the note list, so the same binary searches work on both.
bool startOrderLess (const NoteEvent* a, const NoteEvent* b) noexcept
{
    return NoteEventList::startOrderLess (a, b);
}

juce::Colour velocityColour (float v)
{
    // Velocity 0 is pure blue, 1 pure red and 0.5 a purple halfway; values outside 0 to 1 take the
    // nearer end.
    return juce::Colour (0xFF0000FF).interpolatedWith (juce::Colour (0xFFFF0000), juce::jlimit (0.0f, 1.0f, v));
}

/** First position in a start-ordered range whose note starts at or after t. */
template <typename It>
It firstStartingAtOrAfter (It begin, It end, float t)
{
    // Needs a range sorted by start time. Returns end when every note starts earlier, so callers
    // compare with end before dereferencing.
    return std::lower_bound (begin, end, t, [] (const auto& n, float time) { return n->startTime < time; });
}
} // namespace

//==============================================================================
NoteLayer::NoteLayer (const juce::String& layerName, uint32_t argb, std::shared_ptr<APitchActivationsToNotes> dec,
                      NoteEditor& ed, SnappingInterface& snap, PitchModelInterface& clip, juce::UndoManager& um)
    : ViewableLayer (layerName, argb), snapping (snap), editor (ed), clipboard (clip), undoManager (um),
      decoder (std::move (dec))
{
    // Without a decoder the parameters keep their defaults until setDecoder or
    // setDecoderParameters replaces them.
    if (decoder != nullptr)
        parameters = decoder->getParameters();
    setColour (argb);
    // A triangle pointing right, with its upright side on x = 0. Scaled by a half height and moved
    // to a note's start, it touches the start time with its left side and extends only to the
    // right, which hitTest relies on.
    unitTriangle.startNewSubPath (0.0f, -1.0f);
    unitTriangle.lineTo (1.0f, 0.0f);
    unitTriangle.lineTo (0.0f, 1.0f);
    unitTriangle.closeSubPath();
    addCursor = CursorImages::pencilCursor();
    splitCursor = CursorImages::splitCursor();
    deleteCursor = CursorImages::deleteCursor();
}

NoteLayer::~NoteLayer() = default;

// Derives the other note colours from the track colour, so they change together with it. The later
// steps work on the darkened colour c, except the alpha test, which reads the colour passed in.
void NoteLayer::setColour (uint32_t argb)
{
    auto c = juce::Colour (argb);
    const float brightness = c.getBrightness();
    if (brightness > brightColourLimit)
    {
        // At brightness 1.0 the scale is 1 / 1.1, about 0.909, so a channel of 255 becomes 231.
        const float scale = 1.0f / (1.0f + 0.1f * brightness);
        c = juce::Colour ((juce::uint8) (c.getRed() * scale), (juce::uint8) (c.getGreen() * scale),
                          (juce::uint8) (c.getBlue() * scale), c.getAlpha());
    }
    colour = c.getARGB();

    // Keeps the hue and saturation but fixes the brightness, so selected notes look equally bright
    // on dark and light tracks. A fully transparent track colour stays transparent; any other
    // alpha becomes opaque.
    selectedColour = juce::Colour::fromHSV (c.getHue(), c.getSaturation(), selectedBrightness,
                                            juce::Colour (argb).getAlpha() == 0 ? 0.0f : 1.0f).getARGB();

    const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
    // All three pairs are compared, since two channels can each be close to the third and still be
    // too far apart: 100, 110 and 120 is not grey, because 120 - 100 is 20.
    const bool grey = std::abs (r - g) < greyChannelSpread && std::abs (g - b) < greyChannelSpread
                      && std::abs (r - b) < greyChannelSpread;
    markColour = grey ? greyMarkColour : colourMarkColour;
    inactiveColour = c.withMultipliedBrightness (inactiveBrightness).getARGB();
}

// Returns true only when a value really changed. An unknown id and a value equal to the current
// one both give false, and neither reaches the decoder.
bool NoteLayer::setParameter (int id, float value, std::string)
{
    auto updated = parameters;
    if (id == PitchModel::noteThresholdParameter)
        updated.onsetThreshold = value;
    else if (id == PitchModel::pitchBendParameter)
        updated.flagB = value != 0.0f;
    else
        return false;

    const bool changed = updated.onsetThreshold != parameters.onsetThreshold || updated.flagB != parameters.flagB;
    parameters = updated;
    if (changed && decoder != nullptr)
        decoder->setParameters (parameters);
    return changed;
}

void NoteLayer::recomputeTimeOffset()
{
    // With a clip at 10 s on the timeline whose source starts at 4 s, the offset is 6, and a note
    // at 5 s in the source appears at 11 s. Both range setters have to call this, as either start
    // changes the result.
    timeOffset = (float) (timelineStart - sourceStart);
}

void NoteLayer::setTimelineRange (double start, double end)
{
    ViewableLayer::setTimelineRange (start, end);
    recomputeTimeOffset();
    // The stretches are rebuilt from this clip's own window alone. A caller that knows of covering
    // takes has to call setStretchesOnTop after this, or their effect is lost.
    setStretchesOnTop (takecover::ofWindows ({ { timelineStart, timelineEnd } }).front());
}

void NoteLayer::setStretchesOnTop (takecover::Stretches stretches)
{
    // Equal stretches return early, so the selection is not filtered again and nothing is
    // repainted.
    if (stretches == onTop)
        return;
    onTop = std::move (stretches);
    // What a newer take now covers is neither shown nor selected.
    pruneHiddenSelection();
}

void NoteLayer::setSourceRange (double start, double end)
{
    ViewableLayer::setSourceRange (start, end);
    recomputeTimeOffset();
}

void NoteLayer::updateTimelineRange (float, double start, double end)
{
    setTimelineRange (start, end);
    // Takes over the current stamp, so that refreshAfterListChange and markDirtyIfChanged do not
    // treat the move as an edit of the notes.
    if (notes != nullptr)
        lastListStamp = notes->modifiedStamp.load();
    clearSelection();
    repaintEditor();
}

void NoteLayer::updateSourceRange (float, double start, double end)
{
    setSourceRange (start, end);
    // The model moved notes in or out of the list for the trim: that is no edit.
    if (notes != nullptr)
        lastListStamp = notes->modifiedStamp.load();
    clearSelection();
    repaintEditor();
}

void NoteLayer::setNotes (std::shared_ptr<NoteEventList> list, std::shared_ptr<NoteEventList> hidden)
{
    // The selection and pressedNote point into the old list, which may be destroyed when notes is
    // replaced below, so they are dropped first.
    selection.clear();
    pressedNote = nullptr;
    dragging = lassoActive = false;
    anchor = -1;
    snapshot.clear();
    // The history's actions edit the list they were made on: once another list is shown, undo would change
    // notes nobody sees. (The same list handed again, when the model moved notes in or out of it, keeps it; so
    // does a layer's first list, since the history is the whole track's.)
    if (notes != nullptr && list != notes)
        editor.ForgetNoteHistory();
    notes = std::move (list);
    // Hidden notes belong to a list: without one they are not kept either.
    hiddenNotes = notes != nullptr ? std::move (hidden) : nullptr;
    if (notes != nullptr)
    {
        notes->rebuildNoteIndex();
        // Read after the index is rebuilt, so that nothing done up to here counts as a later edit.
        lastListStamp = notes->modifiedStamp.load();
    }
    // The shortest note is a quarter of a sixteenth: with sixteenths of 0.125 s that is 0.03125 s.
    // It is measured once here, at a fixed time.
    minNoteLength = snapping.GetGridStepAt (gridProbeTime, sixteenthDivision) * 0.25;
    repaintEditor();
}

void NoteLayer::setResults (const std::shared_ptr<AAudioToPitch::OutputResults>& r)
{
    // Held weakly: the layer does not keep the results alive, only the note lists it takes from
    // them.
    results = r;
    if (r != nullptr)
        setNotes (r->notes, r->hiddenNotes);
    else
        setNotes (nullptr);
}

// Returns the results only while they still exist and their list is the one shown. After setNotes
// has put in another list this gives null, so nobody pairs the results with foreign notes.
std::shared_ptr<AAudioToPitch::OutputResults> NoteLayer::getResults() const
{
    auto r = results.lock();
    return r != nullptr && notes != nullptr && r->notes == notes ? r : nullptr;
}

juce::Range<double> NoteLayer::shownPart (const NoteEvent& note) const noexcept
{
    // Computed in double from the two starts rather than taken from the float timeOffset, because
    // the stretches it is compared with are in double precision.
    const double offset = timelineStart - sourceStart;
    return takecover::shownPart (onTop, timelineStart, note.startTime + offset, note.endTime + offset);
}

// Finds the stretch by the start of the note's shown part. A note that reaches over several
// stretches thus belongs to one of them, and a note that is fully covered gets an empty range.
juce::Range<double> NoteLayer::stretchShownFrom (const NoteEvent& note) const noexcept
{
    const auto shown = shownPart (note);
    if (shown.isEmpty())
        return {};
    for (const auto& stretch : onTop)
        if (stretch.contains (shown.getStart()))
            return stretch;
    return {};
}

juce::Range<int> NoteLayer::columnsOf (const juce::Range<double>& stretch) const noexcept
{
    const int left = juce::roundToInt (editor.TimeToX (stretch.getStart()));
    // At least one column wide: a stretch whose two ends both round to 40 becomes 40 to 41.
    // drawnSpanOf needs this, since its limits would otherwise be the wrong way round.
    return { left, std::max (left + 1, juce::roundToInt (editor.TimeToX (stretch.getEnd()))) };
}

// Gives the horizontal pixels a note occupies, at least one pixel wide and not past the end of its
// stretch. When nothing shows, widened is left untouched, so callers have to initialise it.
juce::Range<float> NoteLayer::drawnSpanOf (const NoteEvent& note, bool* widened) const noexcept
{
    const auto stretch = stretchShownFrom (note);
    if (stretch.isEmpty())
        return {};
    const auto shown = shownPart (note);
    const auto columns = columnsOf (stretch);
    const float from = editor.TimeToX (shown.getStart());
    const float to = std::min (editor.TimeToX (shown.getEnd()), (float) columns.getEnd());
    if (widened != nullptr)
        *widened = to - from < 1.0f;
    if (to - from >= 1.0f)
        return { from, to };
    // Puts the single pixel inside the stretch's columns. With columns 40 to 60 and a note from
    // 59.7 to 59.9, the start is limited to 59 and the span becomes 59 to 60; unlimited, it would
    // be partly clipped away.
    const float left = juce::jlimit ((float) columns.getStart(), (float) columns.getEnd() - 1.0f, from);
    return { left, left + 1.0f };
}

void NoteLayer::setActivations (const ActivationMap& map)
{
    // The map is kept as well as passed on, so that a decoder set later can be given it.
    activations = map;
    if (decoder != nullptr)
        decoder->setActivations (activations);
}

void NoteLayer::setDecoder (std::shared_ptr<APitchActivationsToNotes> newDecoder)
{
    decoder = std::move (newDecoder);
    if (decoder != nullptr)
    {
        // A new decoder brings its own parameters and the layer adopts them; setDecoderParameters
        // goes the other way and pushes the layer's values into the decoder.
        parameters = decoder->getParameters();
        decoder->setActivations (activations);
    }
}

void NoteLayer::setDecoderParameters (const DecoderParameters& p)
{
    parameters = p;
    if (decoder != nullptr)
        decoder->setParameters (parameters);
}

void NoteLayer::setDrumMode (bool on)
{
    if (on == drumMode)
        return;
    drumMode = on;
    // Tool 1 is not available in drum mode, so a layer that has it chosen falls back to tool 0.
    // setTool refuses it in the same way while the mode is on.
    if (drumMode && toolIndex == 1)
        setTool (0);
}

void NoteLayer::setTool (int index)
{
    if (index == 1 && drumMode)
        index = 0;
    // Any index other than 1 or 2 means tool 0, negative ones included.
    toolIndex = (index == 1 || index == 2) ? index : 0;
}

// Brings the layer into line with a list changed elsewhere, and returns whether there was such a
// change. A drag or lasso in progress is abandoned, since the note it started on may be gone.
bool NoteLayer::refreshAfterListChange()
{
    if (notes == nullptr || notes->modifiedStamp.load() == lastListStamp)
        return false;
    lastListStamp = notes->modifiedStamp.load();
    pressedNote = nullptr;
    dragging = false;
    lassoActive = false;
    lassoRect = {};
    // The model may have moved selected notes among its hidden ones.
    std::unordered_set<const NoteEvent*> held;
    held.reserve (notes->notes.size());
    for (auto& n : notes->notes)
        held.insert (n.get());
    // Selected pointers may refer to notes that no longer exist, so they are only looked up by
    // address here and not dereferenced.
    selection.erase (std::remove_if (selection.begin(), selection.end(), [&held] (const NoteEvent* n) { return held.count (n) == 0; }),
                     selection.end());
    // Has to follow the erase above, because it reads the notes themselves, and the reset of
    // dragging, because it does nothing during a drag.
    pruneHiddenSelection();
    notifyCommandStatus();
    return true;
}

void NoteLayer::repaintEditor()
{
    editor.repaint();
}

//==============================================================================
int NoteLayer::findInSelection (const NoteEvent* note) const
{
    if (note == nullptr)
        return -1;
    // By its key first; a note whose key an edit changed since it was placed is still found by its address.
    auto it = std::lower_bound (selection.begin(), selection.end(), note->startTime,
                                [] (const NoteEvent* n, float t) { return n->startTime < t; });
    // Notes of a chord share a start time, so all entries with that start are compared by address.
    for (; it != selection.end() && (*it)->startTime == note->startTime; ++it)
        if (*it == note)
            return (int) (it - selection.begin());
    const auto found = std::find (selection.begin(), selection.end(), note);
    return found != selection.end() ? (int) (found - selection.begin()) : -1;
}

// Keeps the selection sorted and free of duplicates. Returns false for null and for a note already
// selected, which lets selectNote skip a needless repaint.
bool NoteLayer::insertIntoSelection (NoteEvent* note)
{
    if (note == nullptr || findInSelection (note) >= 0)
        return false;
    selection.insert (std::upper_bound (selection.begin(), selection.end(), note, startOrderLess), note);
    return true;
}

// Appends all new notes and sorts once, which is cheaper for many notes than inserting them one by
// one. Returns how many were added: three candidates with one already selected give 2. Nulls and
// repeated candidates are skipped.
size_t NoteLayer::addToSelection (const std::vector<NoteEvent*>& candidates)
{
    std::unordered_set<const NoteEvent*> held (selection.begin(), selection.end());
    const auto before = selection.size();
    for (auto* n : candidates)
        if (n != nullptr && held.insert (n).second)
            selection.push_back (n);
    if (selection.size() != before)
        sortSelection();
    return selection.size() - before;
}

// Moves a note to its right place after an edit changed its sort key. The other entries must still
// be in order; a note that is not selected is left alone.
void NoteLayer::replaceInSelection (NoteEvent* note)
{
    const int i = findInSelection (note);
    if (i < 0)
        return;
    // Taken out before the search, since the binary search needs a sorted range and this entry may
    // be the one out of order.
    selection.erase (selection.begin() + i);
    selection.insert (std::upper_bound (selection.begin(), selection.end(), note, startOrderLess), note);
}

void NoteLayer::sortSelection()
{
    std::sort (selection.begin(), selection.end(), startOrderLess);
}

void NoteLayer::clearSelection()
{
    if (selection.empty())
        return;
    selection.clear();
    repaintEditor();
    notifyCommandStatus();
}

void NoteLayer::selectNote (NoteEvent* note, bool notify)
{
    // Notes that cannot be shown are refused, so a selection does not gain notes the user cannot
    // see.
    if (note == nullptr || ! isSelectable (*note))
        return;
    if (insertIntoSelection (note) && notify)
    {
        repaintEditor();
        notifyCommandStatus();
    }
}

void NoteLayer::deselectNote (NoteEvent* note, bool notify)
{
    const int i = findInSelection (note);
    if (i >= 0)
        selection.erase (selection.begin() + i);
    // Unlike selectNote, this notifies even if the note was not selected.
    if (notify)
    {
        repaintEditor();
        notifyCommandStatus();
    }
}

// If the note is not selectable, the old selection is still cleared and the result is an empty
// selection.
void NoteLayer::selectOnly (NoteEvent* note)
{
    if (selection.size() == 1 && selection.front() == note)
        return;
    clearSelection();
    selectNote (note, true);
}

// Adds to the current selection rather than replacing it; a caller that wants only these notes has
// to clear it first.
void NoteLayer::selectNotes (const std::vector<NoteEvent*>& notesToSelect, bool repaint)
{
    std::vector<NoteEvent*> shown;
    shown.reserve (notesToSelect.size());
    for (auto* n : notesToSelect)
        if (n != nullptr && isSelectable (*n))
            shown.push_back (n);
    addToSelection (shown);
    notifyCommandStatus();
    if (repaint)
        repaintEditor();
}

void NoteLayer::selectAll()
{
    // Starts a new undo transaction, so that the next edit is not undone together with the one
    // before the selection.
    undoManager.beginNewTransaction();
    if (notes != nullptr)
    {
        std::vector<NoteEvent*> all;
        all.reserve (notes->notes.size());
        for (auto& n : notes->notes)
            if (isSelectable (*n))
                all.push_back (n.get());
        addToSelection (all);
    }
    notifyCommandStatus();
    repaintEditor();
}

void NoteLayer::selectRow (juce::Point<double> point)
{
    const int pitch = editor.YToPitch (point);
    // A negative pitch means the point lies on no row.
    if (pitch < 0 || notes == nullptr)
        return;
    std::vector<NoteEvent*> row;
    for (auto& n : notes->notes)
        if (n->note == pitch && isSelectable (*n))
            row.push_back (n.get());
    if (addToSelection (row) > 0)
    {
        repaintEditor();
        notifyCommandStatus();
    }
}

bool NoteLayer::isHiddenInCompactView (const NoteEvent* note) const
{
    // A negative drum row means the compact view has no row for this note number.
    return drumMode && editor.IsCompactDrumView() && NoteAxis::drumRowOf (note->note) < 0;
}

bool NoteLayer::isSelectable (const NoteEvent& note) const
{
    return ! isHiddenInCompactView (&note) && liesInClip (note);
}

void NoteLayer::pruneHiddenSelection()
{
    // A drag can carry notes to places where they are not selectable. They stay selected
    // meanwhile, so that the drag keeps hold of them.
    if (dragging)
        return;
    const auto before = selection.size();
    selection.erase (std::remove_if (selection.begin(), selection.end(),
                                     [this] (const NoteEvent* n) { return ! isSelectable (*n); }),
                     selection.end());
    if (selection.size() != before)
    {
        repaintEditor();
        notifyCommandStatus();
    }
}

void NoteLayer::notifyCommandStatus()
{
    if (auto* manager = editor.getCommandManager())
        manager->commandStatusChanged();
}

// Reports the layer's own edits to the document. It shares lastListStamp with
// refreshAfterListChange, so whichever runs first takes in the change and the other then sees
// none; calling this after an edit therefore keeps the selection from being filtered as if the
// list had changed elsewhere.
void NoteLayer::markDirtyIfChanged()
{
    if (notes == nullptr || notes->modifiedStamp.load() == lastListStamp)
        return;
    lastListStamp = notes->modifiedStamp.load();
    editor.SetDocAsDirty();
}

// Neither repaints nor notifies, which is left to the caller. The note must not be null.
void NoteLayer::reselect (NoteEvent* note)
{
    if (isSelectable (*note))
        insertIntoSelection (note);
}

//==============================================================================
NoteEvent* NoteLayer::hitTest (juce::Point<double> point) const
{
    if (notes == nullptr)
        return nullptr;

    // Only where the clip lies on top are its notes under the pointer.
    const int pitch = editor.YToPitch (point);
    if (! isOnTopAt (editor.XToTime (point.x)))
        return nullptr;
    const float t = (float) editor.XToTime (point.x);
    const float noteTime = t - timeOffset;
    // A note that starts or ends within a pixel of the point may be drawn there (drawnSpanOf).
    float lower = (float) editor.XToTime (point.x - 1.0) - timeOffset - notes->longestNote;
    // The lower bound lies the longest note's length before the point: with the pointer at source
    // time 20 s and a longest note of 3 s, notes starting more than a pixel before 17 s cannot
    // reach it.
    float latestStart = (float) editor.XToTime (point.x + 1.0) - timeOffset;

    if (drumMode)
    {
        const auto geometry = drumGeometry();
        // Pitches rise upwards while rows count down from the top, so the highest pitch is row 0.
        int row = NoteAxis::highestPitch - pitch;
        if (geometry.compact)
            row = NoteAxis::drumRowOf (pitch);
        if (pitch < 0 || row < 0)
            return nullptr;
        const double centre = editor.UnitToY ((row + 0.5) * geometry.rowUnits);
        // The triangle's width at the pointer's height. With a half height of 10 px and the
        // pointer 4 px from the centre line it is 6 px, so a hit must start at most 6 px left of
        // the pointer. A negative width means the pointer is above or below the triangle.
        const float b = geometry.half - (float) std::abs (point.y - centre);
        if (geometry.half <= 0.0f || b < 0.0f)
            return nullptr;
        lower = (float) editor.XToTime (point.x - b) - timeOffset;
        // A triangle extends only to the right of its start, so the extra pixel allowed for bars
        // does not apply.
        latestStart = noteTime;
    }

    auto search = [&] (auto begin, auto end) -> NoteEvent*
    {
        // Begins after the last note that could qualify and walks back, so of overlapping notes
        // the one that starts latest is found; draw paints that one on top.
        auto it = std::upper_bound (begin, end, latestStart, [] (float time, const auto& n) { return time < n->startTime; });
        while (it != begin)
        {
            --it;
            NoteEvent* n = &**it;
            // The range is sorted, so all notes before this one start even earlier and the walk
            // can end.
            if (n->startTime < lower)
                break;
            if (n->note != pitch)
                continue;
            const auto shown = shownPart (*n);
            // For drum hits the start window has already settled the horizontal test. Bars also
            // count when the point lies on their drawn span, which can be wider than their time.
            if (! shown.isEmpty() && (drumMode || shown.contains (t) || drawnSpanOf (*n).contains ((float) point.x)))
                return n;
        }
        return nullptr;
    };

    // Selected notes are tried first, because draw paints them over the others.
    if (auto* n = search (selection.begin(), selection.end()))
        return n;
    return search (notes->notes.begin(), notes->notes.end());
}

std::vector<NoteEvent*> NoteLayer::notesInRect (juce::Rectangle<int> rect) const
{
    std::vector<NoteEvent*> found;
    if (notes == nullptr)
        return found;

    const auto topLeft = rect.getTopLeft().toDouble(), bottomRight = rect.getBottomRight().toDouble();
    // A higher place on screen means a higher pitch but a smaller row, so topPitch is the upper
    // limit of pitches while topRow is the lower limit of rows.
    const int topPitch = editor.YToPitch (topLeft), bottomPitch = editor.YToPitch (bottomRight);
    const bool compact = editor.IsCompactDrumView();
    const int topRow = editor.YToRow (topLeft.y), bottomRow = editor.YToRow (bottomRight.y);
    const float m = (float) editor.XToTime (rect.getX()) - timeOffset;
    const float t = (float) editor.XToTime (rect.getRight()) - timeOffset;

    auto inRows = [&] (int noteNumber)
    {
        if (compact)
        {
            const int row = NoteAxis::drumRowOf (noteNumber);
            return row >= 0 && row >= topRow && row <= bottomRow;
        }
        return noteNumber >= bottomPitch && noteNumber <= topPitch;
    };

    if (drumMode)
    {
        // A drum hit counts by its start alone, so the walk begins at the rectangle's left edge
        // and ends once a note starts beyond the right edge.
        for (auto it = firstStartingAtOrAfter (notes->notes.begin(), notes->notes.end(), m);
             it != notes->notes.end() && (*it)->startTime <= t; ++it)
            if (inRows ((*it)->note) && liesInClip (**it))
                found.push_back (it->get());
        return found;
    }

    // Looks through the whole list: a long note can start far left of the rectangle and still
    // reach into it.
    for (auto& n : notes->notes)
    {
        const auto shown = shownPart (*n);
        if (shown.isEmpty() || ! inRows (n->note))
            continue;
        // Brought back to source time, to match m and t.
        const double s = shown.getStart() - timeOffset, e = shown.getEnd() - timeOffset;
        // The note starts inside, ends inside, or covers the whole width. For a rectangle from 4 s
        // to 5 s, a note from 3 s to 6 s is found only by the third test.
        const bool overlaps = (s >= m && s <= t) || (e >= m && e <= t) || (s < m && e > t);
        if (overlaps)
            found.push_back (n.get());
    }
    return found;
}

//==============================================================================
bool NoteLayer::removeNoteUndoable (NoteEvent* note, bool wasSelected)
{
    if (notes == nullptr || note == nullptr)
        return false;
    const int index = notes->indexOf (note);
    // indexOf gives a lower bound: a note that is not in the list may land on a different one.
    if (index < 0 || notes->notes[(size_t) index].get() != note)
        return false;
    // A caller that has already deselected the note can pass true; otherwise the current selection
    // decides. The action needs this to know the state before the removal.
    if (! wasSelected)
        wasSelected = findInSelection (note) >= 0;
    return undoManager.perform (new RemoveNoteEventAction (this, notes, index, wasSelected));
}

int NoteLayer::insertNoteUndoable (const NoteEvent& values)
{
    if (notes == nullptr)
        return -1;
    auto* action = new AddNoteEventAction (this, notes, std::make_unique<NoteEvent> (values));
    // The undo manager owns the action from this call on and deletes it when it fails, so getIndex
    // may be called only after success.
    if (! undoManager.perform (action))
        return -1;
    editor.SetDocAsDirty();
    return action->getIndex();
}

//==============================================================================
NoteLayer::DrumGeometry NoteLayer::drumGeometry() const
{
    DrumGeometry geometry;
    geometry.compact = drumMode && editor.IsCompactDrumView();
    geometry.rowUnits = geometry.compact ? NoteAxis::unitsPerCompactRow : NoteAxis::unitsPerPitch;
    // The height shown, in the editor's vertical units. With 600 px for 100 units, a row of 5
    // units is 30 px high and half is 15. A zero span would divide by zero, so rowPixels becomes 0
    // then, and hitTest finds no drum hit.
    const double span = editor.getVisibleRect().height;
    geometry.rowPixels = span > 0.0 ? (float) (editor.getHeight() * geometry.rowUnits / span) : 0.0f;
    geometry.half = std::abs (geometry.rowPixels) * 0.5f;
    // The compact view can have very tall rows, so the triangle stops growing: a 60 px row gives a
    // half of 22, not 30.
    if (geometry.compact)
        geometry.half = juce::jmin (geometry.half, compactHalfLimit);
    return geometry;
}

void NoteLayer::fillNoteRect (juce::Graphics& g, juce::Rectangle<float> rect)
{
    if (rect.getWidth() >= roundedFrom && rect.getHeight() >= roundedFrom)
        g.fillRoundedRectangle (rect, cornerSize);
    else
        g.fillRect (rect);
}

void NoteLayer::drawNoteOutline (juce::Graphics& g, juce::Rectangle<float> rect, float thickness)
{
    if (rect.getWidth() >= roundedFrom && rect.getHeight() >= roundedFrom)
    {
        g.drawRoundedRectangle (rect, cornerSize, thickness);
        return;
    }
    // drawRect paints inside its rectangle, so that is enlarged to centre the line on the note's
    // edge, as the rounded outline is. For a thickness of 2, a note of 10 by 4 px is outlined in a
    // rectangle of 12 by 6 that starts 1 px further up and left.
    const float grow = thickness * 0.5f;
    const juce::Rectangle<float> grown (rect.getX() - grow, rect.getY() - grow,
                                        juce::jmax (0.0f, rect.getWidth() + thickness),
                                        juce::jmax (0.0f, rect.getHeight() + thickness));
    g.drawRect (grown, thickness);
}

void NoteLayer::draw (juce::Graphics& g, Look look)
{
    if (notes == nullptr)
        return;

    const auto geometry = drumGeometry();
    // The width of the pitch bend curve, which grows with the row height.
    const float strokeWidth = geometry.rowPixels < 12.0f ? 1.0f : (geometry.rowPixels < 22.0f ? 3.0f : 5.0f);

    // The outline shape is rebuilt only when the size changes, then reused for each unfilled hit.
    if (drumMode && geometry.half != cachedShapeSize)
    {
        cachedShapeSize = geometry.half;
        drumShape.clear();
        // With the even-odd rule the smaller triangle cuts a hole into the larger one and leaves a
        // ring. At a half of 2 px or less the smaller one is left out and the shape is solid.
        drumShape.setUsingNonZeroWinding (false);
        drumShape.addPath (unitTriangle, juce::AffineTransform::scale (geometry.half));
        if (geometry.half - 2.0f > 0.0f)
            drumShape.addPath (unitTriangle, juce::AffineTransform::scale (geometry.half - 2.0f));
    }

    auto& viewModel = editor.getViewModel();
    const double visibleStart = viewModel.getVisibleStart();
    const double visibleEnd = visibleStart + viewModel.getVisibleLength();
    // Notes are sorted by start, not by end, so the walk has to begin a longest note's length
    // before the visible part to catch those that reach into it.
    float lower = (float) (visibleStart - timeOffset - notes->longestNote);
    float upper = (float) (visibleEnd - timeOffset);
    if (drumMode)
    {
        // The time that a triangle's width takes up, so that hits starting just off the left edge
        // are still drawn.
        const float w = (float) std::abs (editor.XToTime (geometry.half) - visibleStart);
        lower = (float) (visibleStart - timeOffset) - w;
        upper = (float) (visibleEnd - timeOffset) + w;
    }

    auto walk = [&] (auto begin, auto end, bool selected, const juce::Range<double>& stretch)
    {
        for (auto it = firstStartingAtOrAfter (begin, end, lower); it != end; ++it)
        {
            const NoteEvent& n = **it;
            if (n.startTime > upper)
                break;
            if (! drumMode && n.endTime + timeOffset < visibleStart)
                continue;
            const auto shown = shownPart (n);
            // Each note is drawn only in the stretch its shown part starts in. Without this test a
            // note that touches two stretches would be drawn in both.
            if (shown.isEmpty() || ! stretch.contains (shown.getStart()))
                continue;
            bool widened = false;
            const auto span = drawnSpanOf (n, &widened);
            drawNote (g, n, geometry, strokeWidth, selected, look, widened ? span : juce::Range<float>());
        }
    };

    // Each stretch where the clip lies on top is drawn inside its own pixels, with the notes that show from it: a
    // note stops where the stretch ends, as the export cuts it.
    for (const auto& stretch : onTop)
    {
        if (stretch.getEnd() < visibleStart || stretch.getStart() > visibleEnd)
            continue;
        const auto columns = columnsOf (stretch);
        const juce::Graphics::ScopedSaveState keep (g);
        // False means nothing of this stretch needs painting. The saved state is restored on each
        // pass, so one stretch's clip region does not narrow the next.
        if (! g.reduceClipRegion (juce::Rectangle<int>::leftTopRightBottom (columns.getStart(), 0, columns.getEnd(), editor.getHeight())))
            continue;
        // Selected notes are painted here too, in the normal look, and then again by the second
        // walk, which puts them above their neighbours.
        walk (notes->notes.begin(), notes->notes.end(), false, stretch);
        if (editable)
            walk (selection.begin(), selection.end(), true, stretch);
    }

    if (lassoActive)
    {
        const auto layerColour = juce::Colour (colour);
        g.setColour (layerColour.withAlpha (lassoFillAlpha));
        g.fillRect (lassoRect);
        // Shrinks the distance to white to about 71 percent: a channel of 55 becomes 255 - 200 *
        // 0.714, that is 112.
        auto lighten = [] (juce::uint8 c) { return (juce::uint8) (255 - (255 - c) * lassoLightShare); };
        const auto light = juce::Colour (lighten (layerColour.getRed()), lighten (layerColour.getGreen()),
                                         lighten (layerColour.getBlue()), layerColour.getAlpha());
        g.setColour (light);
        g.drawRect (lassoRect, 1);
        if (lassoRect.getWidth() > 30 && lassoRect.getHeight() > 14)
            g.drawText ("Select",
                        juce::Rectangle<int> (lassoRect.getX() + 4, lassoRect.getY() + 2,
                                              juce::jmax (0, lassoRect.getWidth() - 8),
                                              juce::jmax (0, lassoRect.getHeight() - 4)),
                        juce::Justification::topLeft, true);
    }
}

// Draws one note as a triangle, a one-pixel column or a bar. The first two return early, so pitch
// bend and name are drawn for bars only. A non-empty sliver replaces the note's own width.
void NoteLayer::drawNote (juce::Graphics& g, const NoteEvent& note, const DrumGeometry& geometry, float strokeWidth,
                          bool selected, Look look, juce::Range<float> sliver)
{
    double rowTop = (double) (NoteAxis::highestPitch - note.note) * NoteAxis::unitsPerPitch;
    if (geometry.compact)
    {
        const int row = NoteAxis::drumRowOf (note.note);
        if (row < 0)
            return;
        rowTop = row * geometry.rowUnits;
    }

    const auto& visible = editor.getVisibleRect();
    // Leaves out rows above or below the visible part, which draw does not filter, since its walk
    // goes by time.
    if (rowTop > visible.y + visible.height || rowTop + geometry.rowUnits < visible.y)
        return;

    auto& viewModel = editor.getViewModel();
    const double start = note.startTime + (double) timeOffset, end = note.endTime + (double) timeOffset;
    if (! drumMode
        && (end < viewModel.getVisibleStart() || start > viewModel.getVisibleStart() + viewModel.getVisibleLength()))
        return;

    const float x1 = editor.TimeToX (start), x2 = editor.TimeToX (end);
    const float y1 = (float) editor.UnitToY (rowTop), y2 = (float) editor.UnitToY (rowTop + geometry.rowUnits);
    const juce::Rectangle<float> rect (x1, y1, x2 - x1, y2 - y1);
    const bool velocityMode = editor.isVelocityEditing();

    juce::Colour fill;
    if (velocityMode)
    {
        // In velocity editing the fill shows the velocity, so a selection can be told only by the
        // outline drawn later.
        fill = velocityColour (note.velocity);
        if (look != Look::active)
            fill = fill.interpolatedWith (juce::Colours::black, dimmedVelocityTowardsBlack);
    }
    else if (selected)
    {
        fill = juce::Colour (selectedColour);
    }
    else
    {
        fill = juce::Colour (look == Look::awaitingAnalysis ? dimmedNoteColour
                                                            : (look == Look::inactive ? inactiveColour : colour));
    }

    if (drumMode)
    {
        const float c = (y1 + y2) * 0.5f;
        const float half = geometry.half;
        auto triangle = [&] (float size) { return juce::AffineTransform::scale (size).translated (x1, c); };
        // Unfilled hits use the prebuilt ring, whose size draw has already matched to this
        // geometry.
        if (! filled && ! velocityMode)
        {
            g.setColour (juce::Colour (selected ? selectedColour : markColour));
            g.fillPath (drumShape, juce::AffineTransform::translation (x1, c));
            return;
        }
        g.setColour (juce::Colours::black);
        g.fillPath (unitTriangle, triangle (half));
        g.setColour (fill);
        // The coloured triangle is slightly smaller than the black one beneath, which leaves a
        // border on the two slanted sides. At a half of 10 px it is 1 px smaller; at 1.5 px only
        // 0.75, so tiny hits keep some colour.
        g.fillPath (unitTriangle, triangle (half - juce::jmin (half * 0.5f, 1.0f)));
        if (velocityMode && selected)
        {
            g.setColour (juce::Colour (selectedColour));
            g.strokePath (unitTriangle, juce::PathStrokeType (2.0f), triangle (half));
            // Only the note being dragged gets the box, though other selected notes may be visible
            // as well.
            if (dragging && dragMode == zoneVelocity && &note == pressedNote)
                drawVelocityBox (g, note.velocity, x1, c, half);
        }
        return;
    }

    const bool drawnFilled = filled || velocityMode;
    if (! sliver.isEmpty())
    {
        // Narrower than a pixel: a column in the note's colour, which an outline would hide.
        g.setColour (drawnFilled ? fill : juce::Colour (selected ? selectedColour : markColour));
        g.fillRect (juce::Rectangle<float> (sliver.getStart(), y1, sliver.getLength(), y2 - y1));
        return;
    }
    if (! drawnFilled)
    {
        g.setColour (juce::Colour (selected ? selectedColour : markColour));
        drawNoteOutline (g, rect, 2.0f);
    }
    else
    {
        g.setColour (fill);
        fillNoteRect (g, rect);
        g.setColour (juce::Colours::black);
        drawNoteOutline (g, rect, 1.0f);
    }

    if (velocityMode)
    {
        if (selected)
        {
            g.setColour (juce::Colour (selectedColour));
            drawNoteOutline (g, rect, 2.0f);
        }
        if (rect.getHeight() > 10.0f && rect.getWidth() > 6.0f)
        {
            // Selected notes have a thicker outline, so the velocity bar keeps further away from
            // the edge.
            const float inset = selected ? 5.0f : 3.0f;
            const float x0 = x1 + inset;
            // The bar's full length stands for velocity 1: a note 46 px wide with an inset of 3
            // leaves 40 px, so velocity 0.5 gives 20 px.
            const float length = juce::jmax (rect.getWidth() - 2.0f * inset, 0.0f) * note.velocity;
            const float y = y1 + 1.0f + juce::jmax (rect.getHeight() - 2.0f, 0.0f) / 2.0f;
            g.setColour (juce::Colour (selected ? colour : selectedColour));
            g.drawLine (x0, y, x0 + length, y, 2.0f);
            g.setColour (juce::Colours::black);
            g.drawLine (x0, y + 2.0f, x0 + length, y + 2.0f, 1.0f);
        }
    }

    // The same flag that setParameter sets for the pitch bend parameter decides whether the curve
    // is shown.
    if (parameters.flagB)
        drawPitchBend (g, note, rowTop, strokeWidth, drawnFilled);

    if (velocityMode)
        return;

    if (rect.getHeight() > 8.0f && rect.getWidth() > 6.0f)
    {
        // The key at the note's timeline start decides between flat and sharp names. Where no key
        // segment is found, flats are not used.
        const auto* segment = editor.getSongModel().GetKeySegmentAt (start);
        const bool flat = segment != nullptr && segment->useFlats != 0;
        g.setColour (juce::Colour (colour).contrasting (1.0f));
        drawNoteName (g, NoteNameOf (note.note, flat),
                      juce::Rectangle<float> (x1, y1 + 1.0f, juce::jmax (rect.getWidth(), 0.0f),
                                              juce::jmax (rect.getHeight() - 2.0f, 0.0f)));
    }
}

void NoteLayer::drawVelocityBox (juce::Graphics& g, float velocity, float x, float centreY, float half)
{
    // Right of the triangle, or left of it where the box would pass the editor's right edge; always inside
    // the editor vertically.
    int left = (int) (x + half) + valueBoxGap;
    if (left + valueBoxWidth > editor.getWidth())
        left = (int) (x - half) - valueBoxGap - valueBoxWidth;
    int top = (int) (centreY - valueBoxHeight / 2.0f);
    // If the editor is lower than the box, the top stays at 0 rather than turning negative.
    top = top < 0 ? 0 : juce::jmax (0, juce::jmin (top, editor.getHeight() - valueBoxHeight));

    const juce::Rectangle<int> box (left, top, valueBoxWidth, valueBoxHeight);
    g.setColour (juce::Colours::black.withAlpha (valueBoxAlpha));
    g.fillRoundedRectangle (box.toFloat(), valueBoxCorner);
    g.setColour (juce::Colours::white);
    // Shown on the scale of 0 to 127: velocity 0.8 is 101.6 and appears as 102.
    g.drawText (juce::String (juce::roundToInt (juce::jlimit (0.0f, 1.0f, velocity) * 127.0f)), box,
                juce::Justification::centred, false);
}

void NoteLayer::drawNoteName (juce::Graphics& g, const std::string& noteName, juce::Rectangle<float> area)
{
    // Laid out once per name and moved into place: centred as drawText centres it, without a new layout
    // per note. A name wider than its note goes through drawText, which cuts it.
    const auto font = g.getCurrentFont();
    // The stored layouts are valid for one font only, so a change of font empties them all.
    if (font != nameFont)
    {
        nameFont = font;
        nameLayouts.clear();
    }
    auto found = nameLayouts.find (noteName);
    if (found == nameLayouts.end())
    {
        NameLayout layout;
        layout.glyphs.addLineOfText (font, noteName, 0.0f, 0.0f);
        layout.bounds = layout.glyphs.getBoundingBox (0, -1, true);
        found = nameLayouts.emplace (noteName, std::move (layout)).first;
    }

    const auto& layout = found->second;
    // Leaves half a pixel free on each side; anything tighter goes through drawText.
    if (layout.bounds.getWidth() > area.getWidth() - 1.0f)
    {
        g.drawText (noteName, area, juce::Justification::centred, false);
        return;
    }
    if (! g.clipRegionIntersects (area.getSmallestIntegerContainer()))
        return;
    // The layout's own origin is subtracted, since its box need not begin at 0. A name 20 px wide
    // whose box begins at 0, in an area at x = 100 that is 40 px wide, moves by 110.
    const float dx = area.getX() + (area.getWidth() - layout.bounds.getWidth()) * 0.5f - layout.bounds.getX();
    const float dy = area.getY() + (area.getHeight() - layout.bounds.getHeight()) * 0.5f - layout.bounds.getY();
    layout.glyphs.draw (g, juce::AffineTransform::translation (dx, dy));
}

// Draws the note's bend values as a stepped line over the bar. A value is held until the next
// different one, where the line jumps straight up or down.
void NoteLayer::drawPitchBend (juce::Graphics& g, const NoteEvent& note, double rowTop, float strokeWidth,
                               bool drawnFilled)
{
    const double baseline = rowTop + pitchBendBaselineUnits;
    const int frames = note.endFrame - note.startFrame;
    const double start = note.startTime + (double) timeOffset, end = note.endTime + (double) timeOffset;

    // Frames spread evenly from the note's start time (its start frame) to its end time (its end frame).
    auto xOfFrame = [&] (int frame)
    {
        // A note whose start and end frame are equal has no length to share out, so its points
        // fall on the start time instead of dividing by zero.
        const double share = frames > 0 ? (double) (frame - note.startFrame) / frames : 0.0;
        return editor.TimeToX (start + share * (end - start));
    };
    // Vertical units grow downwards, so the value is subtracted and a positive bend goes up.
    auto yOfValue = [&] (int value) { return (float) editor.UnitToY (baseline - pitchBendUnitsPerStep * value); };
    // The stored bytes are read as signed numbers: 0xFF is -1, not 255.
    auto pointAt = [&] (size_t i) { return (int) (int8_t) note.extraBytes[i]; };

    juce::Path curve;
    bool hasSegments = false;
    int lastFrame = note.startFrame;
    if (note.extraBytes.empty())
    {
        curve.startNewSubPath (xOfFrame (note.startFrame), yOfValue (0));
    }
    else
    {
        int previous = pointAt (0);
        curve.startNewSubPath (xOfFrame (note.startFrame), yOfValue (previous));
        for (size_t i = 1; i < note.extraBytes.size(); ++i)
        {
            const int value = pointAt (i);
            // Equal values add no points. With bytes 0, 0, 2, 2 from frame 100, the line runs
            // level to frame 102 and jumps there from 0 to 2; the last byte changes nothing.
            if (value == previous)
                continue;
            lastFrame = note.startFrame + (int) i;
            curve.lineTo (xOfFrame (lastFrame), yOfValue (previous));
            curve.lineTo (xOfFrame (lastFrame), yOfValue (value));
            previous = value;
            hasSegments = true;
        }
    }
    if (lastFrame != note.endFrame)
    {
        curve.lineTo (xOfFrame (note.endFrame), yOfValue (0));
        hasSegments = true;
    }
    // A path with only its starting point has nothing to stroke.
    if (! hasSegments)
        return;
    // White would hardly show on a bright fill, so the curve turns dark there. Unfilled notes keep
    // the white curve, whatever the track colour.
    const bool dark = drawnFilled && juce::Colour (colour).getBrightness() > pitchBendDarkFrom;
    g.setColour (juce::Colour (dark ? pitchBendDarkColour : 0xFFFFFFFFu));
    g.strokePath (curve, juce::PathStrokeType (strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}
