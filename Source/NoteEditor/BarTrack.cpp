/*
 * Draws the ruler and the bar lines, and turns mouse gestures into play-head moves, loop ranges
 * and scrolling. RulerMapping converts between time and x over the view model's visible range, and
 * the markers, the ruler and the line drawer all share it. Gestures go out through PlayHeadState
 * and ViewModel, and listener callbacks bring changes of the loop range, looping state, visible
 * range and time selection back to the screen. The classes that listen to these models hold plain
 * references, register in their constructors and deregister in their destructors, so the models
 * have to outlive them.
 */
#include "NoteEditor/BarTrack.h"

#include "NoteEditor/ColourShades.h"
#include "UI/CorvelLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float topShade = 0.9433963f, bottomShade = 0.9615385f, darkLine = 0.71428573f;
constexpr juce::uint8 disabledAlpha = 128;
constexpr int barNumberWidth = 27;

/** A horizontal double arrow on a transparent 32 x 32 picture. */
juce::MouseCursor makeLoopStripCursor()
{
    juce::Image image (juce::Image::ARGB, 32, 32, true);
    juce::Graphics g (image);
    juce::Path arrow;
    arrow.addArrow ({ 16.0f, 16.0f, 2.0f, 16.0f }, 3.0f, 9.0f, 7.0f);
    arrow.addArrow ({ 16.0f, 16.0f, 30.0f, 16.0f }, 3.0f, 9.0f, 7.0f);
    // The black stroke comes first: the white fill then covers its inner half and leaves a
    // one-pixel dark rim, which keeps the cursor visible on light and dark backgrounds.
    g.setColour (juce::Colours::black);
    g.strokePath (arrow, juce::PathStrokeType (2.0f));
    g.setColour (juce::Colours::white);
    g.fillPath (arrow);
    return juce::MouseCursor (image, 16, 16);
}

// The shoulder is the height of the pointed part. A 13 x 20 rectangle with shoulder 6 has sides
// that end at y 14 and a tip at (6.5, 20).
juce::Path pentagon (juce::Rectangle<float> r, float shoulder)
{
    juce::Path p;
    p.startNewSubPath (r.getX(), r.getY());
    p.lineTo (r.getRight(), r.getY());
    p.lineTo (r.getRight(), r.getBottom() - shoulder);
    p.lineTo (r.getCentreX(), r.getBottom());
    p.lineTo (r.getX(), r.getBottom() - shoulder);
    p.closeSubPath();
    return p;
}
} // namespace

//==============================================================================
namespace RulerMapping
{
// With a visible start of 10 s and a length of 20 s over 400 pixels, x 100 gives 100 * 20 / 400 +
// 10 = 15 s. Nothing is clamped: an x outside the width gives a time outside the visible range, so
// callers bound the result where they need to.
double timeAtX (const ViewModel& vm, double x, double width)
{
    if (width == 0.0)
        return 0.0;
    return x * vm.getVisibleLength() / width + vm.getVisibleStart();
}

// The inverse of timeAtX: in the same view, 15 s gives (15 - 10) * 400 / 20 = 100. Times outside
// the view give an x below 0 or beyond the width.
double xOfTime (const ViewModel& vm, double t, double width)
{
    if (vm.getVisibleLength() == 0.0)
        return 0.0;
    return (t - vm.getVisibleStart()) * width / vm.getVisibleLength();
}
} // namespace RulerMapping

//==============================================================================
BaseMarker::BaseMarker (LoopMarkerEventCallback* cb) : callback (cb)
{
    setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
}

// Checked anew for each event, so disabling the marker or its parent also stops a drag that is
// under way.
bool BaseMarker::eventsEnabled() const
{
    return callback != nullptr && isEnabled() && (getParentComponent() == nullptr || getParentComponent()->isEnabled());
}

void BaseMarker::mouseDown (const juce::MouseEvent& e) { if (eventsEnabled()) callback->markerMouseDown (this, e); }
void BaseMarker::mouseDrag (const juce::MouseEvent& e) { if (eventsEnabled()) callback->markerMouseDrag (this, e); }
void BaseMarker::mouseUp (const juce::MouseEvent& e) { if (eventsEnabled()) callback->markerMouseUp (this, e); }
void BaseMarker::mouseDoubleClick (const juce::MouseEvent& e) { if (eventsEnabled()) callback->markerDoubleClick (this, e); }

// Testing the outline instead of the bounds lets clicks in the empty corners beside the tip reach
// whatever lies behind the marker.
bool BaseMarker::hitTest (int x, int y)
{
    return outline.contains ((float) x, (float) y);
}

void BaseMarker::resized()
{
    // Cleared first, so createShape receives an empty path even if an implementation only appends
    // to it.
    outline.clear();
    createShape (getLocalBounds().toFloat(), outline);
}

//==============================================================================
LoopPointMarker::LoopPointMarker (LoopMarkerEventCallback* cb, juce::String name, juce::Colour c)
    : BaseMarker (cb), colour (c)
{
    setName (name);
}

void LoopPointMarker::createShape (juce::Rectangle<float> r, juce::Path& path)
{
    path = pentagon (r, 6.0f);
}

// Keeps two pentagons: the outline at full size, also used by hitTest, and the fill inset by half
// a pixel on each side. At width 13 the fill runs from 0.5 to 12.5, and paint leaves the
// difference black.
void LoopPointMarker::resized()
{
    outline.clear();
    createShape ({ 0.0f, 0.0f, (float) getWidth(), (float) getHeight() }, outline);
    fill.clear();
    createShape ({ 0.5f, 0.5f, (float) juce::jmax (getWidth() - 1, 0), (float) juce::jmax (getHeight() - 1, 0) }, fill);
}

void LoopPointMarker::paint (juce::Graphics& g)
{
    // The black outline has to go first, since the fill lies inside it and would be hidden by it.
    g.setColour (juce::Colours::black);
    g.fillPath (outline);
    g.setColour (colour);
    g.fillPath (fill);
}

//==============================================================================
LoopCenterMarker::LoopCenterMarker (LoopMarkerEventCallback* cb, juce::Colour c) : BaseMarker (cb), colour (c)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

// For the marker's own bounds the first limit decides: height 20 gives a bar 12 high, from y 1 to
// 13. It ends one pixel above y 14, where the pointed part of an equally high loop handle begins.
void LoopCenterMarker::createShape (juce::Rectangle<float> r, juce::Path& path)
{
    path.clear();
    path.addRectangle (r.getX(), r.getY() + 1.0f, juce::jmax (r.getWidth(), 0.0f),
                       juce::jmin ((float) (getHeight() - 6 - 2), juce::jmax (r.getHeight() - 2.0f, 0.0f)));
}

void LoopCenterMarker::paint (juce::Graphics& g)
{
    if (getWidth() == 0)
        return;
    g.setColour (colour);
    g.fillPath (outline);
}

//==============================================================================
LoopPointsMarker::LoopPointsMarker (PlayHeadState& ph, ViewModel& vm, SongDataModel& sm)
    : playHead (ph), viewModel (vm), songModel (sm),
      loopColour (juce::LookAndFeel::getDefaultLookAndFeel().findColour (CorvelLookAndFeel::loopMarkerColourId)),
      begin (this, "B", loopColour), centre (this, loopColour), end (this, "E", loopColour)
{
    // Children added later lie in front. The end handle therefore gets the press where both
    // handles overlap, for instance on an empty loop, and the centre bar covers the half of the
    // begin handle that reaches into the loop.
    addAndMakeVisible (begin);
    addAndMakeVisible (centre);
    addAndMakeVisible (end);
    playHead.addListener (this);
    viewModel.addListener (this);
}

LoopPointsMarker::~LoopPointsMarker()
{
    viewModel.removeListener (this);
    playHead.removeListener (this);
}

// Uses this component's width. BarTrack::resized gives it the ruler's full width from x 0, so both
// map times to the same x.
double LoopPointsMarker::timeAt (double x) const { return RulerMapping::timeAtX (viewModel, x, getWidth()); }
double LoopPointsMarker::xOf (double t) const { return RulerMapping::xOfTime (viewModel, t, getWidth()); }

// Expects the handles' bounds at x 0 with their width set, as resized leaves them, because it
// moves them by transform only. Called again whenever the loop range, the visible range or the
// size changes.
void LoopPointsMarker::PlaceMarkers (float start, float endTime)
{
    const double xs = xOf (start), xe = xOf (endTime);
    const float half = handleWidth / 2.0f;
    // The transform keeps fractions of a pixel. For x 100 the shift is 100 - 6.5 + 0.5 = 94, so
    // the tip sits at 100.5, the middle of pixel column 100.
    begin.setTransform (juce::AffineTransform::translation ((float) xs - half + 0.5f, 0.0f));
    end.setTransform (juce::AffineTransform::translation ((float) xe - half + 0.5f, 0.0f));
    // Both ends are truncated before subtracting, so the right edge falls on the end's own column:
    // 10.6 to 20.4 gives x 10 and width 10, where truncating the length 9.8 would give 9. The
    // smaller x is taken as the left edge, so a reversed range still gives a width of at least 0.
    centre.setBounds ((int) juce::jmin (xs, xe), centre.getY(), (int) juce::jmax (xs, xe) - (int) juce::jmin (xs, xe),
                      centre.getHeight());
    // getX() leaves the transform out and is still 0 here, so only the height changes.
    begin.setBounds (begin.getX(), 0, begin.getWidth(), getHeight());
    end.setBounds (end.getX(), 0, end.getWidth(), getHeight());
}

void LoopPointsMarker::resized()
{
    // Has to come before PlaceMarkers, which keeps the x and width it finds.
    begin.setBounds (0, 0, handleWidth, getHeight());
    end.setBounds (0, 0, handleWidth, getHeight());
    centre.setBounds (centre.getX(), 0, centre.getWidth(), getHeight());
    const auto range = playHead.loopRange();
    PlaceMarkers (range.getStart(), range.getEnd());
}

// Catches up on showing, because visibleTimeRangeChanged is ignored while the markers are hidden
// and their positions may be out of date.
void LoopPointsMarker::visibilityChanged()
{
    if (isVisible())
    {
        const auto range = playHead.loopRange();
        PlaceMarkers (range.getStart(), range.getEnd());
    }
}

void LoopPointsMarker::loopRangeChanged (const juce::Range<float>& range)
{
    PlaceMarkers (range.getStart(), range.getEnd());
    repaint();
}

void LoopPointsMarker::visibleTimeRangeChanged (double, double)
{
    if (isVisible())
    {
        const auto range = playHead.loopRange();
        PlaceMarkers (range.getStart(), range.getEnd());
    }
}

void LoopPointsMarker::markerMouseDown (BaseMarker*, const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return;
    // Taken in this component's coordinates, since the marker that gets the event moves during the
    // drag. The anchor and the edited range are the starting point that dragTo works from.
    anchor = timeAt (e.getEventRelativeTo (this).position.x);
    const auto range = playHead.loopRange();
    editedStart = range.getStart();
    editedEnd = range.getEnd();
}

void LoopPointsMarker::markerMouseDrag (BaseMarker* marker, const juce::MouseEvent& e)
{
    dragTo (marker, e);
}

void LoopPointsMarker::markerMouseUp (BaseMarker* marker, const juce::MouseEvent& e)
{
    // JUCE still reports the released button in the modifiers of a mouse-up, so this applies the
    // final position of a left drag only.
    if (e.mods.isLeftButtonDown())
        dragTo (marker, e);
}

void LoopPointsMarker::markerDoubleClick (BaseMarker*, const juce::MouseEvent&)
{
    // BarTrack follows the looping state in loopingChanged and shows or hides these markers with
    // it.
    playHead.SetLooping (! playHead.isLooping());
}

// The centre bar shifts the whole range, while a handle moves its own edge and stops at the other
// one. Shift turns snapping off for the handles; the centre bar never snaps.
void LoopPointsMarker::dragTo (BaseMarker* marker, const juce::MouseEvent& e)
{
    const bool snap = ! e.mods.isShiftDown();
    const double x = e.getEventRelativeTo (this).position.x;

    if (marker == &centre)
    {
        // The offset counts from the press, and editedStart is not changed here, so repeated drag
        // events do not add up. A loop of 4 to 8 pressed at 5 and dragged to 7 becomes 6 to 10.
        const float start = editedStart + (float) (timeAt (x) - anchor);
        const float endTime = juce::jmax (start + playHead.loopRange().getLength(), start);
        playHead.SetLoopRange ({ start, endTime });
        return;
    }

    double t = timeAt (x);
    if (snap)
        t = BarTrack::SnapToGrid (songModel, t, true);

    if (marker == &begin)
    {
        t = juce::jmax (t, 0.0);
        // Compared in whole pixel columns, so the handle stops where the other one is drawn: with
        // the end in column 200, a drag to x 250 uses the time of column 200.
        const int endColumn = (int) xOf (editedEnd);
        if ((int) xOf (t) >= endColumn)
            t = timeAt (endColumn);
        editedStart = (float) t;
        // Keeps the range from reversing. Left of the view the cast rounds towards zero, so an end
        // at x -3.4 gives column -3, which is later than the end itself; the end then moves along.
        editedEnd = juce::jmax (editedEnd, editedStart);
    }
    else if (marker == &end)
    {
        const int startColumn = (int) xOf (editedStart);
        if ((int) xOf (t) < startColumn)
            t = timeAt (startColumn);
        editedEnd = (float) t;
        // An x of 100.7 truncates to column 100, whose time lies slightly before the start. The
        // start is pulled back with it, so start <= end still holds.
        editedStart = juce::jmin (editedStart, editedEnd);
    }
    playHead.SetLoopRange ({ editedStart, editedEnd });
}

//==============================================================================
PlayheadMarker::PlayheadMarker (PlayHeadState& ph, ViewModel& vm, BarTrack& r) : playHead (ph), viewModel (vm), ruler (r)
{
    setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    viewModel.addListener (this);
}

PlayheadMarker::~PlayheadMarker()
{
    viewModel.removeListener (this);
}

// Moves the marker by transform and leaves its bounds alone. The x depends on the marker's width,
// the ruler's width and the visible range, so it has to be called again when one of them changes.
// The marker listens to the view model only; new play-head times have to arrive through this call.
void PlayheadMarker::SetTime (double seconds)
{
    const float b = (float) RulerMapping::xOfTime (viewModel, (float) seconds, ruler.getWidth());
    setTransform (juce::AffineTransform::translation (b - (float) getWidth() / 2.0f + 2.0f, 0.0f));
}

void PlayheadMarker::resized()
{
    // The one-pixel inset leaves room for the outline stroke, which would otherwise be cut off at
    // the component's edge.
    const float w = (float) juce::jmax (getWidth() - 2, 0), h = (float) juce::jmax (getHeight() - 2, 0);
    shape = pentagon ({ 1.0f, 1.0f, w, h }, 0.6f * h);
    SetTime (playHead.GetDisplayPlayheadTime());
}

void PlayheadMarker::paint (juce::Graphics& g)
{
    // Forces an opaque fill whatever alpha the theme colour has. The cast selects the 0 to 255
    // overload; the float one expects 0 to 1.
    g.setColour (findColour (CorvelLookAndFeel::playheadColourId).withAlpha ((juce::uint8) 255));
    g.fillPath (shape);
    g.setColour (juce::Colours::black);
    g.strokePath (shape, juce::PathStrokeType (1.0f));
}

void PlayheadMarker::mouseDrag (const juce::MouseEvent& e)
{
    const double t = ruler.TimeAtX (e.getEventRelativeTo (&ruler).position.x + getWidth() / 2.0);
    // Unlike a press on the ruler itself, dragging the marker snaps during playback too, unless
    // Shift is held.
    ruler.MovePlayheadTo (t, ! e.mods.isShiftDown());
}

void PlayheadMarker::visibleTimeRangeChanged (double, double)
{
    SetTime (playHead.GetDisplayPlayheadTime());
}

//==============================================================================
BarTrack::BarTrack (PlayHeadState& ph, ViewModel& vm, SongDataModel& sm, bool ara)
    : playHead (ph), viewModel (vm), songModel (sm), loopMarkers (ph, vm, sm), playheadMarker (ph, vm, *this),
      loopStripCursor (makeLoopStripCursor()), isAra (ara)
{
    // Added hidden; when the host is already looping, the next line shows the markers, and
    // visibilityChanged places them.
    addChildComponent (loopMarkers);
    loopMarkers.setVisible (playHead.isLooping());
    addAndMakeVisible (playheadMarker);
    playheadMarker.SetTime (playHead.GetDisplayPlayheadTime());
    // Without keyboard focus, Escape could not reach keyPressed to cancel a selection.
    setWantsKeyboardFocus (true);
    playHead.addListener (this);
    viewModel.addListener (this);
    songModel.addListener (this);
    repaint();
}

BarTrack::~BarTrack()
{
    songModel.removeListener (this);
    viewModel.removeListener (this);
    playHead.removeListener (this);
}

// Loop handles and selection drags pass true, so without a grid length they follow the mouse
// freely. Play-head moves pass false and call SnapTime with a length of 0 in that case.
double BarTrack::SnapToGrid (SongDataModel& model, double t, bool onlyWithLength)
{
    if (onlyWithLength && ! model.gridBeats.has_value())
        return t;
    return model.SnapTime (t, model.GetSnapDivision(), model.gridBeats.value_or (0.0));
}

void BarTrack::MovePlayheadTo (double t, bool snap)
{
    if (snap)
        t = SnapToGrid (songModel, t, false);
    // Limited after snapping, so a drag past the left edge cannot request a time before 0.
    playHead.RequestPlayheadPosition (juce::jmax (t, 0.0));
}

// Everything follows from the height less 4. At height 54 the strip is 30 high, its clickable rows
// are 0 to 28, and the loop markers start at y 2 with a height of 33.
void BarTrack::resized()
{
    const int w = getWidth(), h = getHeight();
    const int b = juce::jmax (h - 4, 0);
    stripHeight = (int) (b * 0.6);
    loopStripEnd = stripHeight - 1;
    // On a very low ruler loopStripEnd is -1; the top then drops to -1 as well, which leaves an
    // empty strip instead of a reversed range.
    loopStripTop = juce::jmin (0, loopStripEnd);

    const int m = (int) (b * 0.7);
    loopMarkers.setBounds (0, juce::jmin (m, 2), juce::jmax (w, 0), juce::jmax (m - 2, 0));

    // Needed besides the call in PlayheadMarker::resized, which JUCE runs only when the marker's
    // own size changes. A change of the ruler's width alone moves the time to another x.
    playheadMarker.SetTime (playHead.GetDisplayPlayheadTime());
    playheadMarker.setBounds (-1, juce::jmin (b, stripHeight) + 2,
                              juce::jmax (juce::roundToInt ((h - stripHeight - 1) * 0.9) + 3, 0),
                              juce::jmax (h - stripHeight + 1, 0));
}

void BarTrack::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto background = findColour (CorvelLookAndFeel::rulerBackgroundColourId);
    g.setGradientFill (juce::ColourGradient::vertical (liftedTowardsWhite (background, topShade), 0.0f,
                                                       scaledChannels (background, bottomShade), (float) h));
    g.fillAll();

    const auto outline = findColour (CorvelLookAndFeel::outlineColourId);
    g.setColour (outline);
    g.fillRect (0, 0, w, 1);
    g.setColour (scaledChannels (outline, darkLine));
    g.fillRect (0, 1, w, 1);

    auto barColour = findColour (CorvelLookAndFeel::barLineColourId);
    auto textColour = findColour (CorvelLookAndFeel::rulerSecondaryColourId);
    if (! isEnabled())
    {
        barColour = barColour.withAlpha (disabledAlpha);
        textColour = textColour.withAlpha (disabledAlpha);
    }
    const auto tickColour = liftedTowardsWhite (barColour, darkLine);

    std::vector<BeatInfo> beats;
    songModel.GetBeats (viewModel.getVisibleStart(), viewModel.getVisibleEnd(), false, false, beats);
    const int textY = juce::jmin (h - 5, stripHeight - 2), textH = std::abs (h - stripHeight - 3);
    // Beats inside a bar get a shorter line than bar starts. At height 54 with a strip of 30,
    // ticks run from y 44 and bar lines from y 32, both down to the bottom edge.
    const int tickTop = stripHeight + (h - stripHeight) / 2 + 2;
    for (const auto& beat : beats)
    {
        // One-pixel lines centred on x - 0.5.
        const float x = (float) RulerMapping::xOfTime (viewModel, beat.time, w);
        if (beat.beat == 1)
        {
            g.setColour (textColour);
            g.drawText (juce::String (beat.bar), juce::Rectangle<float> (x + 3.0f, (float) textY, (float) barNumberWidth, (float) textH),
                        juce::Justification::bottomLeft, false);
            g.setColour (barColour);
            g.fillRect (x - 1.0f, (float) (stripHeight + 2), 1.0f, (float) (h - stripHeight - 2));
        }
        else
        {
            g.setColour (tickColour);
            g.fillRect (x - 1.0f, (float) tickTop, 1.0f, (float) (h - tickTop));
        }
    }
}

bool BarTrack::interactive() const
{
    return isEnabled() && (getParentComponent() == nullptr || getParentComponent()->isEnabled());
}

bool BarTrack::inLoopStrip (int y) const
{
    // The end is exclusive. Outside ARA mode this is false for every row, so presses in the strip
    // move the play head like those elsewhere.
    return isAra && y >= loopStripTop && y < loopStripEnd;
}

void BarTrack::mouseMove (const juce::MouseEvent& e)
{
    if (! interactive())
        return;
    if ((e.mods.isCtrlDown() && e.mods.isShiftDown() && ! e.mods.isAltDown()) || e.mods.isMiddleButtonDown())
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    else if (inLoopStrip (e.y))
        setMouseCursor (loopStripCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void BarTrack::mouseDown (const juce::MouseEvent& e)
{
    if (! interactive())
        return;
    const auto& m = e.mods;
    if (m.isRightButtonDown() && ! m.isAltDown() && ! m.isShiftDown())
    {
        mouseDownPos = e.getPosition();
        return;
    }
    // Taken before the gesture is chosen, so that panning, selecting and play-head moves are all
    // covered until mouseUp releases it. Plain right presses have already returned.
    if (m.isAnyMouseButtonDown())
        heldPress.press();

    // Tested before the loop strip, so Ctrl+Shift with the left button pans there as well.
    if (m.isLeftButtonDown() && ((m.isCtrlDown() && m.isShiftDown() && ! m.isAltDown()) || m.isMiddleButtonDown()))
    {
        panning = true;
        panStart = viewModel.getVisibleStart();
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        return;
    }

    if (inLoopStrip (e.y))
    {
        cancelled = false;
        selecting = true;
        mouseDownPos = e.getPosition();
        // The press goes through SnapTime even with Shift held or without a grid length;
        // dragSelection is less strict in both cases.
        const float t = songModel.SnapTime (TimeAtX (e.x), songModel.GetSnapDivision(), songModel.gridBeats.value_or (0.0));
        selectionStart = selectionEnd = t;
        viewModel.setTimeSelection (t, t);
        repaint();
        return;
    }

    // During playback the play head goes exactly where the mouse is, as it does with Shift held.
    MovePlayheadTo (TimeAtX (e.position.x), ! m.isShiftDown() && ! playHead.IsPlaying());
}

// The side of the press point decides which edge follows the mouse, and the other edge gives way
// if needed, so start <= end holds. After a press at 4 s, dragging right to 7 gives 4 to 7;
// dragging left to 2 instead gives 2 to 4.
void BarTrack::dragSelection (const juce::MouseEvent& e)
{
    double t = TimeAtX (e.position.x);
    if (! e.mods.isShiftDown())
        t = SnapToGrid (songModel, t, true);
    if (e.x < mouseDownPos.x)
    {
        selectionStart = (float) t;
        selectionEnd = juce::jmax (selectionEnd, selectionStart);
    }
    else
    {
        selectionEnd = (float) t;
        selectionStart = juce::jmin (selectionStart, selectionEnd);
    }
    viewModel.setTimeSelection (selectionStart, selectionEnd);
    repaint();
}

void BarTrack::mouseDrag (const juce::MouseEvent& e)
{
    if (! interactive())
        return;
    if (panning)
    {
        // Works from the start stored at the press and the whole distance, so rounding does not
        // build up. With 20 s over 400 pixels, dragging 40 pixels to the right moves the visible
        // start back by 2 s.
        if (getWidth() > 0)
            viewModel.setVisibleStart (panStart - e.getDistanceFromDragStartX() * viewModel.getVisibleLength() / getWidth());
        return;
    }
    const auto& m = e.mods;
    if (m.isRightButtonDown() && ! m.isAltDown() && ! m.isShiftDown())
        return;
    if (selecting)
    {
        // A cancelled selection still consumes the drag; otherwise it would go on to move the play
        // head.
        if (! cancelled)
            dragSelection (e);
        return;
    }
    if (m.isLeftButtonDown() && ! m.isCtrlDown() && ! m.isAltDown())
        MovePlayheadTo (TimeAtX (e.position.x), ! m.isShiftDown() && ! playHead.IsPlaying());
}

void BarTrack::mouseUp (const juce::MouseEvent& e)
{
    // Given back even when the ruler stopped being interactive during the press.
    heldPress.release();
    if (! interactive())
        return;
    if (panning)
    {
        panning = false;
        setMouseCursor (juce::MouseCursor::NormalCursor);
    }
    if (e.mods.isRightButtonDown())
        return;
    setMouseCursor (juce::MouseCursor::NormalCursor);

    if (selecting)
    {
        if (! cancelled)
            dragSelection (e);
        selecting = false;
        if (! cancelled)
        {
            const double d = viewModel.getVisibleLength();
            // Both limits keep a click or a slight slip from replacing the loop. With 20 s over
            // 400 pixels, 1 s is 20 pixels and is dropped, while 2 s is 40 and counts. The limit
            // in seconds matters when zoomed in far; an empty view gives 0 pixels and so no loop.
            const int pixels = d > 0.0 ? (int) ((selectionEnd - selectionStart) * (float) getWidth() / d) : 0;
            if (pixels >= minLoopWidthPixels && selectionEnd - selectionStart > minLoopSeconds)
            {
                // The range is set before looping is switched on, so that the loop does not start
                // with the old one.
                playHead.SetLoopRange ({ selectionStart, selectionEnd });
                playHead.SetLooping (true);
            }
        }
    }
    // A selection of 0 to 0 stands for none. It is cleared only after the loop has been set,
    // because timeSelectionChanged overwrites the two values used above.
    if (viewModel.getSelectionStart() != 0.0f || viewModel.getSelectionEnd() != 0.0f)
        viewModel.setTimeSelection (0.0f, 0.0f);
}

bool BarTrack::keyPressed (const juce::KeyPress& key)
{
    if (selecting && key == juce::KeyPress::escapeKey)
    {
        // Leaves selecting on until the button is released, so the rest of the drag is ignored and
        // no loop is set. Returning false lets the key travel on to other handlers.
        cancelled = true;
        viewModel.setTimeSelection (0.0f, 0.0f);
    }
    return false;
}

void BarTrack::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The event is converted to the target's own coordinates. The pointer is not owned, so whoever
    // sets it has to reset it before the target is destroyed.
    if (wheelTarget != nullptr && wheelTarget->isEnabled())
        wheelTarget->mouseWheelMove (e.getEventRelativeTo (wheelTarget), wheel);
    else
        juce::Component::mouseWheelMove (e, wheel);
}

void BarTrack::mouseMagnify (const juce::MouseEvent& e, float scale)
{
    if (wheelTarget != nullptr && wheelTarget->isEnabled())
        wheelTarget->mouseMagnify (e.getEventRelativeTo (wheelTarget), scale);
    else
        juce::Component::mouseMagnify (e, scale);
}

void BarTrack::loopingChanged (bool isLoopingNow)
{
    loopMarkers.setVisible (isLoopingNow);
}

void BarTrack::timeSelectionChanged (float start, float end)
{
    // Takes over the model's selection, including changes made elsewhere and the clearing after a
    // gesture.
    selectionStart = start;
    selectionEnd = end;
    repaint();
}

//==============================================================================
BarLineDrawer::BarLineDrawer (juce::Component& h, juce::Component& mapping, ViewModel& vm, PlayHeadState& ph,
                              SongDataModel& sm, bool subdivisions)
    : host (h), timeMapping (mapping), viewModel (vm), playHead (ph), songModel (sm), drawSubdivisions (subdivisions)
{
    playHead.addListener (this);
    viewModel.addListener (this);
    songModel.addListener (this);
}

BarLineDrawer::~BarLineDrawer()
{
    songModel.removeListener (this);
    viewModel.removeListener (this);
    playHead.removeListener (this);
}

void BarLineDrawer::snapSettingsChanged()
{
    if (drawSubdivisions)
        host.repaint();
}

// Has to run before the first Draw and again after a change of theme, because the colours start
// out transparent. A base alpha of 200 gives 190 for bars, 120 for beats and 64 for subdivisions.
void BarLineDrawer::UpdateColour()
{
    const auto base = timeMapping.getLookAndFeel().findColour (CorvelLookAndFeel::barLineColourId);
    auto withAlpha = [&base] (float k)
    { return base.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (base.getAlpha() * k))); };
    barColour = withAlpha (barAlpha);
    beatColour = withAlpha (beatAlpha);
    subdivisionColour = withAlpha (subdivisionAlpha);
}

void BarLineDrawer::Draw (juce::Graphics& g, juce::Rectangle<int> area)
{
    constexpr double minSpacing = 12.0;
    const double w = timeMapping.getWidth(), d = viewModel.getVisibleLength();
    if (d <= 0.0)
        return;

    std::vector<BeatInfo> downbeats;
    const double t0 = RulerMapping::timeAtX (viewModel, area.getX(), w);
    songModel.GetBeats (t0, RulerMapping::timeAtX (viewModel, area.getRight(), w), true, true, downbeats);
    // Keep the downbeats only, whether or not the model honours the bars-only request.
    downbeats.erase (std::remove_if (downbeats.begin(), downbeats.end(), [] (const BeatInfo& b) { return b.beat != 1; }),
                     downbeats.end());

    // Without a grid length a step counts as 4 beats, so a bar of 4 beats gets no lines inside it.
    const double f = songModel.gridBeats.value_or (4.0);
    int o = 1;
    // Finds the divisor o that thins out the grid steps of a bar, using the first bar's width and
    // metre for all of them. It takes two downbeats to measure a bar.
    if (drawSubdivisions && downbeats.size() >= 2)
    {
        const int t = (int) std::round (downbeats[0].beatsPerBar / f);
        if (t >= 2)
        {
            const double barWidth = (downbeats[1].time - downbeats[0].time) * w / d;
            // Halves the steps until they are wide enough. With 16 steps in a 60-pixel bar, 3.75
            // and 7.5 pixels are too narrow and 15 fits, so o becomes 4. At 3 steps or fewer, one
            // more doubling leaves no inner lines and the loop ends.
            for (int b = t; barWidth / b < minSpacing;)
            {
                o *= 2;
                if (b <= 3)
                    break;
                b /= 2;
            }
        }
    }

    juce::Graphics::ScopedSaveState save (g);
    // Lines are placed at time * w / d, counted from time 0, and this shift brings t0 to x 0. With
    // t0 10, d 20 and both widths 400, a bar at 15 s goes from 300 to 100. The host and the
    // mapping component need equal widths to line up with the ruler.
    g.addTransform (juce::AffineTransform::translation ((float) (-t0 * host.getWidth() / d), 0.0f));
    const float top = (float) area.getY() + 1.0f, height = (float) area.getHeight();
    auto line = [&] (double x, juce::Colour c)
    {
        g.setColour (c);
        g.fillRect ((float) x - 1.0f, top, 1.0f, height); // one pixel centred on x - 0.5
    };

    const BeatInfo* previous = nullptr;
    double previousX = 0.0;
    for (const auto& beat : downbeats)
    {
        const double x = beat.time * w / d;
        line (x, barColour);
        // Inner lines are drawn backwards from each downbeat, using the metre of the bar that just
        // ended, so the stretch after the last downbeat gets none.
        if (previous != nullptr)
        {
            const int n = (int) std::round (previous->beatsPerBar / f) / o;
            const int beats = previous->beatsPerBar;
            for (int k = 1; k < n; ++k)
            {
                // With 16 steps and 4 beats, every fourth line is a beat and the others are
                // subdivisions; thinned to 4 steps, all of them are beats. The first two tests
                // also protect the division: beats is not 0, and n / beats is at least 1 for the
                // modulo.
                const bool sub = beats < n && beats > 0 && k % (n / beats) != 0;
                line (previousX + k * (x - previousX) / n, sub ? subdivisionColour : beatColour);
            }
        }
        previous = &beat;
        previousX = x;
    }
}
