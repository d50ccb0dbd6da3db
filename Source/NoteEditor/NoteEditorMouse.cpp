/*
 * Turns mouse, wheel, pinch and key input into panning, zooming and edits of the active note
 * layer, and sounds single notes for audition. mouseDown makes the topmost clip under the pointer
 * active and fixes dragMode; mouseDrag and mouseUp follow that mode until the release. A timer
 * watches each held press, and EndPressAsAtRelease closes one whose release does not arrive, after
 * which the remaining events of that press are ignored. A change of edited clip asked for during a
 * gesture waits in clipToActivate until the press is over.
 */
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/MidiChannels.h"
#include "NoteEditor/NoteLayer.h"
#include "NoteEditor/NoteNaming.h"
#include "NoteEditor/MouseTools.h"

#include <cmath>
#include <utility>

namespace
{
// The values of dragMode. The mode is chosen from the modifiers at the press and is not changed by
// keys pressed or let go later.
constexpr int panMode = 1, zoomRectMode = 3, toolMode = 0;
constexpr int pressWatchMs = 50;          // how often a held press asks whether its button is still down
constexpr int releaseWaitTicks = 6;       // watches that see the button up, with no event of the press, before it ends
constexpr int zoomRectStartDistance = 5;  // pixels the pointer moves before the rectangle shows
constexpr int smallestZoomRect = 20;      // a rectangle must be wider and higher than this
constexpr double wheelZoomStep = 0.5;
// Share of the visible span that one unit of wheel movement scrolls: a span of 16 moves by 2.
constexpr double wheelScrollShare = 0.125;

bool isPanGesture (const juce::ModifierKeys& m)
{
    // The middle button counts whatever keys are held.
    return (m.isCtrlDown() && m.isShiftDown() && ! m.isAltDown()) || m.isMiddleButtonDown();
}

bool isZoomRectGesture (const juce::ModifierKeys& m)
{
    // Shift must be up here and Alt up for panning, so one set of keys never means both. With
    // Ctrl, Alt and Shift together neither matches.
    return m.isCtrlDown() && m.isAltDown() && ! m.isShiftDown();
}

bool anyButton (const juce::ModifierKeys& m)
{
    return m.isLeftButtonDown() || m.isRightButtonDown() || m.isMiddleButtonDown();
}
} // namespace

template <typename Call>
bool NoteEditor::forwardToLayer (Call&& call)
{
    // False means that there is no active layer or that the call itself returned false; mouseMove
    // depends on this to choose the cursor.
    return activeLayer != nullptr && call (*activeLayer);
}

//==============================================================================
void NoteEditor::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    grabKeyboardFocus();
    // Clears what the previous press left behind. A pressEnded still set from a press whose
    // release never came would make this one deaf to its drags.
    pressEnded = false;
    pressEvents = 0;
    buttonUpWatches = 0;
    if (anyButton (e.mods))
    {
        heldPress.press();
        // WatchPress compares against this, so only an editor that was showing at the press and no
        // longer is ends the press for that reason.
        pressShown = isShowing();
        pressWatch.startTimer (pressWatchMs);
    }
    pressedLayer = nullptr;

    if (auto* next = getNextCommandTarget())
        commandManager->setFirstCommandTarget (next);
    else
        commandManager->setFirstCommandTarget (this);

    // The press is the clip's that lies on top there: of overlapping takes, the newest.
    const double downX = std::round (e.getMouseDownX());
    // Pixel to time: at x 200 of 800, with a visible length of 10 that starts at 5, this gives
    // 7.5. A width of zero gives 0 and no division.
    const double t = getWidth() > 0 ? downX * viewModel.getVisibleLength() / getWidth() + viewModel.getVisibleStart() : 0.0;
    // The cover is refreshed before it is asked, and the clip is made active before the press is
    // forwarded, so the press reaches the clip the user sees on top.
    RefreshTakeCover();
    if (auto* onTop = NoteLayerOnTopAt (t))
        SetActiveLayer (FindLayer (onTop->getName()));

    // Other buttons go straight to the layer. They start no drag mode and leave pressedLayer null.
    if (! e.mods.isLeftButtonDown())
    {
        forwardToLayer ([&] (NoteLayer& l) { return l.mouseDown (e); });
        return;
    }

    NotifyClicked();
    pressModifiers = e.mods;
    mouseDownPoint = { juce::roundToInt (e.getMouseDownX()), juce::roundToInt (e.getMouseDownY()) };
    clearTimeSelection();

    if (isPanGesture (e.mods))
    {
        dragMode = panMode;
        // Both starting positions are kept, as each drag step is worked out from them and not from
        // the step before.
        panStartTime = viewModel.getVisibleStart();
        panStartRect = visibleRect;
        panActive = true;
    }
    else if (isZoomRectGesture (e.mods))
    {
        dragMode = zoomRectMode;
    }
    else
    {
        dragMode = toolMode;
        // Remembers which layer received the press. Drag and release are passed on only while it
        // is still the active one, so no layer sees half a gesture begun by another.
        pressedLayer = activeLayer;
        forwardToLayer ([&] (NoteLayer& l) { return l.mouseDown (e); });
    }
}

void NoteEditor::mouseDrag (const juce::MouseEvent& e)
{
    // A queued event is the truth of its moment: the button's state now is never asked here, as its release may
    // still wait in the queue behind this motion.
    ++pressEvents;
    // pressEnded drops motions still queued from a press that WatchPress, a focus change or hiding
    // has already closed.
    if (! isEnabled() || pressEnded || ! e.mods.isLeftButtonDown())
        return;

    if (dragMode == panMode)
    {
        const double downX = std::round (e.getMouseDownX()), downY = std::round (e.getMouseDownY());
        // Only the difference of the two points is used, so the view's own offset, which moves
        // with every pan step, cancels out.
        const double dx = XToViewX (e.x) - XToViewX (downX);
        const double du = YToUnit (e.y) - YToUnit (downY);
        SetViewRect ({ panStartRect.x - dx, panStartRect.y - du, visibleRect.width, visibleRect.height });
        // Time moves against the pointer: 80 pixels to the right in a width of 800 showing a
        // length of 10 is 1, so a view that started at 5 now starts at 4.
        const double o = getWidth() > 0 ? (e.x - downX) * viewModel.getVisibleLength() / getWidth() : 0.0;
        viewModel.setVisibleStart (panStartTime - o);
    }
    else if (dragMode == zoomRectMode)
    {
        if (! zoomRectActive)
        {
            // The keys are checked only until the rectangle starts; they may be let go afterwards.
            // This step creates an empty rectangle and returns, and the next motion gives it its
            // size.
            if (isZoomRectGesture (e.mods)
                && juce::roundToInt (e.position.getDistanceFrom (e.mouseDownPosition)) >= zoomRectStartDistance)
            {
                zoomRectActive = true;
                zoomRect = { mouseDownPoint.x, mouseDownPoint.y, 0, 0 };
                repaint (noteArea);
            }
            return;
        }

        const auto old = zoomRect;
        // Taking the smaller corner and the absolute distance allows dragging in any direction:
        // pressed at x 100 and now at 60 gives a left edge of 60 and a width of 40.
        zoomRect = juce::Rectangle<int> (juce::jmin (mouseDownPoint.x, e.x), juce::jmin (mouseDownPoint.y, e.y),
                                         std::abs (e.x - mouseDownPoint.x), std::abs (e.y - mouseDownPoint.y));
        // In the compact drum view only the time range is chosen, so the rectangle spans the full
        // height. mouseUp keeps the vertical range to match.
        if (IsCompactDrumView())
            zoomRect = zoomRect.withY (noteArea.getY()).withHeight (noteArea.getHeight());
        // Everything outside the rectangle is shaded, so the whole area changes with it.
        if (zoomRect != old)
            repaint (noteArea);
    }
    else if (pressedLayer != nullptr && pressedLayer == activeLayer)
    {
        forwardToLayer ([&] (NoteLayer& l) { return l.mouseDrag (e); });
    }
}

void NoteEditor::mouseUp (const juce::MouseEvent& e)
{
    // Given back even when the editor was disabled during the press.
    heldPress.release();
    pressWatch.stopTimer();
    // The exchange clears the flag as it reads it: the late release of a press already ended is
    // swallowed once, and the next press starts afresh.
    if (std::exchange (pressEnded, false) || ! isEnabled())
        return;

    // JUCE still reports the released button in the modifiers of mouseUp, so this lets the release
    // of the left button through and stops the others.
    if (! e.mods.isLeftButtonDown())
        return;

    if (dragMode == panMode)
    {
        setMouseCursor (juce::MouseCursor::NormalCursor);
        panActive = false;
    }
    else if (dragMode == zoomRectMode)
    {
        if (! zoomRectActive)
        {
            // A press and release that never moved far enough to start a rectangle steps back to
            // the earlier zoom.
            RestorePreviousZoom();
        }
        else
        {
            // Takes the release point into the rectangle. It must run while zoomRectActive is
            // still true, or mouseDrag would treat the motion as the start of a new rectangle.
            mouseDrag (e);
            zoomRectActive = false;
            // Both sides must exceed the limit: 21 by 21 zooms, while 20 by 100 only makes the
            // rectangle disappear.
            if (zoomRect.getWidth() > smallestZoomRect && zoomRect.getHeight() > smallestZoomRect)
            {
                // Saved before any range changes, so that RestorePreviousZoom has the old view to
                // return to.
                PushZoomHistory();
                const double x = XToViewX (zoomRect.getX()), right = XToViewX (zoomRect.getRight());
                double y = YToUnit (zoomRect.getY()), bottom = YToUnit (zoomRect.getBottom());
                if (IsCompactDrumView())
                {
                    y = visibleRect.y;
                    bottom = visibleRect.y + visibleRect.height;
                }
                visibleRect = { x, y, right - x, bottom - y };
                giveNoteRangeToViewModel();

                const double length = viewModel.getVisibleLength(), start = viewModel.getVisibleStart();
                const double w = getWidth();
                // The edges become times within the range still visible: with a width of 800 and a
                // length of 10 from 0, pixels 200 to 400 give 2.5 to 5. Both are worked out before
                // the range is set, as that changes the scale they rest on.
                const double s = w > 0 ? zoomRect.getX() * length / w + start : 0.0;
                const double e2 = w > 0 ? zoomRect.getRight() * length / w + start : 0.0;
                viewModel.setVisibleRange (s, juce::jmax (e2, s));
            }
            endZoomRect();
        }
    }
    else if (pressedLayer != nullptr && pressedLayer == activeLayer)
    {
        forwardToLayer ([&] (NoteLayer& l) { return l.mouseUp (e); });
    }
    // Cleared before a waiting clip is selected, so the finished gesture no longer counts as in
    // progress.
    pressedLayer = nullptr;
    // A clip that was to become the edited one during the gesture becomes it now.
    if (clipToActivate.isNotEmpty())
        SelectLayerForSource (clipToActivate);

    stopAudition();
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void NoteEditor::WatchPress()
{
    // Without a held press the timer stops itself, so a missed stop elsewhere costs one tick.
    if (! heldPress.isHeld())
    {
        pressWatch.stopTimer();
        return;
    }
    if (pressShown && ! isShowing())
    {
        EndPressAsAtRelease();
        return;
    }
    // The button up alone proves nothing: its release may wait in the queue. The press ends only once several
    // watches, each after the message loop has read the window's events, saw it up with no event of the press.
    if (isButtonHeldNow())
        buttonUpWatches = 0;
    else if (buttonUpWatches == 0 || pressEvents != pressEventsAtButtonUp)
    {
        // Starts the count, or starts it again when a drag of this press arrived since the last
        // look: such an event shows that the queue was still being worked through.
        buttonUpWatches = 1;
        pressEventsAtButtonUp = pressEvents;
    }
    else if (++buttonUpWatches > releaseWaitTicks)
    {
        // The first quiet watch sets the count to 1 and each later one adds 1, so the limit of 6
        // is passed at the seventh, about 300 ms after the first.
        EndPressAsAtRelease();
    }
}

void NoteEditor::EndPressAsAtRelease()
{
    pressWatch.stopTimer();
    // Makes the call harmless when nothing is pressed, which is why focusLost and
    // visibilityChanged can make it without asking.
    if (! heldPress.isHeld())
        return;
    heldPress.release();
    // Set so that mouseDrag and mouseUp ignore what is left of this press; the late release or the
    // next press clears it.
    pressEnded = true;
    // All note layers are asked and not just pressedLayer, which stays null for presses of the
    // other buttons.
    for (auto* layer : noteLayers())
        layer->finishGesture();
    pressedLayer = nullptr;
    panActive = false;
    // An unfinished rectangle is dropped here without zooming.
    if (zoomRectActive)
    {
        zoomRectActive = false;
        endZoomRect();
    }
    stopAudition();
    setMouseCursor (juce::MouseCursor::NormalCursor);
    // A clip that was to become the edited one during the gesture becomes it now.
    if (clipToActivate.isNotEmpty())
        SelectLayerForSource (clipToActivate);
}

void NoteEditor::focusLost (FocusChangeType)
{
    // Focus moved inside the window leaves the press alone; gone to another window, it ends it.
    const auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || focused->getTopLevelComponent() != getTopLevelComponent())
        EndPressAsAtRelease();
}

void NoteEditor::endZoomRect()
{
    // Clears only the rectangle. Callers set zoomRectActive to false themselves before they come
    // here.
    zoomRect = {};
    repaint (noteArea);
    RefreshHeader();
}

void NoteEditor::mouseMove (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    const int before = hoveredRow;
    UpdateHoveredRow (e.y);
    // The header is refreshed only when the pointer enters another row, not with every motion.
    if (hoveredRow != before)
        RefreshHeader();
    // The wheel zoom uses this point as its anchor.
    lastMousePoint = { e.x, e.y };
    if (! allLayers.empty())
        MarkMouseHeight (e.y);

    // Shows in advance what a press with these keys would do. The call to the layer returns true,
    // so the normal cursor is set only when there is no active layer; otherwise the choice is left
    // to the layer.
    if (isPanGesture (e.mods))
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    else if (isZoomRectGesture (e.mods))
        setMouseCursor (zoomCursor);
    else if (! forwardToLayer ([&] (NoteLayer& l) { l.mouseMove (e); return true; }))
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void NoteEditor::mouseExit (const juce::MouseEvent&)
{
    if (hoveredRow != -1)
    {
        hoveredRow = -1;
        repaint();
        RefreshHeader();
    }
}

void NoteEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! isEnabled() || viewModel.getTotalLength() == 0.0)
        return;

    const double sign = settings.GetReverseMouseWheel() ? -1.0 : 1.0;
    const double dx = sign * wheel.deltaX, dy = sign * wheel.deltaY;
    // The axis with the larger movement decides: 0.1 across and -0.4 down gives -0.4. On a tie the
    // vertical one is taken.
    const double d = std::abs (dx) > std::abs (dy) ? dx : dy;

    if (e.mods.isShiftDown() && e.mods.isCtrlDown())
    {
        // Zooms the rows only, in proportion to the present factor: a factor of 2 and a delta of
        // 0.2 give 1.8.
        if (d != 0.0)
            SetZoomFactors (horizontalZoom, verticalZoom - verticalZoom * wheelZoomStep * d);
        return;
    }

    int action = viewModel.wheelAction;
    // Shift swaps zooming, 0, and scrolling, 1, for this event only; the stored setting is
    // unchanged.
    if (e.mods.isShiftDown())
        action = action == 0 ? 1 : 0;

    if (action == 0)
    {
        const double anchor = getWidth() > 0 ? XToTime (lastMousePoint.x) : 0.0;
        viewModel.setZoomAround (horizontalZoom - horizontalZoom * wheelZoomStep * d, anchor);
    }
    else if (action == 1)
    {
        // While playback runs in this follow mode, the wheel does not scroll the view.
        if (playHead.IsPlaying() && viewModel.followMode == 2)
            return;
        const double span = viewModel.getVisibleEnd() - viewModel.getVisibleStart();
        double s = viewModel.getVisibleStart() - d * span * wheelScrollShare;
        // Keeps the view inside the material: with an end of 60 and a span of 10, a scroll to
        // 53.25 is held at 50. If everything fits in the span, the limit becomes 0.
        s = s < 0.0 ? 0.0 : juce::jmin (s, juce::jmax (viewModel.getTotalEnd() - span, 0.0));
        viewModel.setVisibleRange (s, juce::jmax (s + span, s));
    }
}

void NoteEditor::mouseMagnify (const juce::MouseEvent& e, float scale)
{
    if (! isEnabled() || viewModel.getTotalLength() == 0.0 || scale == 0.0f)
        return;

    // The zoom factors shrink as the fingers spread: a scale of 2 halves them. A scale of 0 was
    // refused above because of this division.
    const double f = 1.0 / scale;
    if (e.mods.isShiftDown() && e.mods.isCtrlDown())
    {
        SetZoomFactors (horizontalZoom, f * verticalZoom);
    }
    else if (e.mods.isShiftDown())
    {
        // Pinching holds the playhead's time as its anchor, not the pointer. Shift alone zooms
        // time, Ctrl with Shift the rows, and no keys both.
        viewModel.setZoom (f * horizontalZoom, playHead.GetDisplayPlayheadTime());
    }
    else
    {
        // Read once before SetZoomFactors, so that both calls work from the same horizontal
        // factor.
        const double zoom = horizontalZoom;
        SetZoomFactors (zoom, f * verticalZoom);
        viewModel.setZoom (f * zoom, playHead.GetDisplayPlayheadTime());
    }
}

bool NoteEditor::keyPressed (const juce::KeyPress& key)
{
    bool handled = false;
    const auto mods = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown()
        && ! mods.isAltDown() && zoomRectActive)
    {
        zoomRectActive = false;
        zoomRect = {};
        repaint (noteArea);
        setMouseCursor (juce::MouseCursor::NormalCursor);
        clearTimeSelection();
        handled = true;
    }
    // Notes that wait for new analysis results take no key either.
    if (activeLayer != nullptr && ! IsLayerAwaitingAnalysis (*activeLayer))
        handled = activeLayer->keyPressed (key) || handled;
    // The layer is asked on the left of the "or", so it gets the key even when Escape has just
    // cancelled a rectangle; either one taking it counts as handled.
    return handled;
}

void NoteEditor::clearTimeSelection()
{
    viewModel.setTimeSelection (0.0f, 0.0f);
}

//==============================================================================
void NoteEditor::AuditionPitch (int pitch)
{
    const int channel = MidiChannels::forTrack (IsDrumTrack());
    // The channel is part of the comparison: the same pitch sounds again if the track has changed
    // between drums and pitched notes.
    if (pitch == auditionPitch && channel == auditionChannel)
        return;
    // At most one audition note sounds at a time. A pitch outside 0 to 127 therefore just silences
    // the old one.
    stopAudition();
    if (pitch >= 0 && pitch <= 127)
    {
        keyboardState->noteOn (channel, pitch, 1.0f);
        auditionPitch = pitch;
        auditionChannel = channel;
    }
}

void NoteEditor::stopAudition()
{
    if (auditionPitch >= 0)
    {
        // Uses the stored channel and not the track's present one, so the note off always matches
        // its note on.
        keyboardState->noteOff (auditionChannel, auditionPitch, 1.0f);
        auditionPitch = noAuditionPitch;
    }
}

juce::String NoteEditor::getTooltip()
{
    return TooltipAt (getMouseXYRelative().toDouble());
}

juce::String NoteEditor::TooltipAt (juce::Point<double> point)
{
    if (visibleLayers.empty())
        return {};
    const double t = getWidth() > 0 ? point.x * viewModel.getVisibleLength() / getWidth() + lastTimeStart : lastTimeStart;
    const auto* under = NoteLayerOnTopAt (t);
    // Where no clip lies under the pointer, the active layer decides whether the waiting message
    // is shown.
    if (under == nullptr)
        under = activeLayer;
    if (under != nullptr && IsLayerAwaitingAnalysis (*under))
        return "Notes are being extracted for this clip: they can be edited once the new notes are in.";

    const int pitch = YToPitch (point);
    if (pitch < 0)
        return {};

    const auto* segment = songModel.GetKeySegmentAt ((float) t);
    // The key in force at the pointer's time decides the spelling; without a key segment, flats
    // are not used.
    const bool flat = segment != nullptr && segment->useFlats != 0;
    const juce::String noteName (NoteNameOf (pitch, flat));

    const auto drumName = (activeLayer != nullptr && activeLayer->isDrumMode()) ? DrumClassDisplayNameOf (pitch)
                                                                                : juce::String();
    // A pitch without a drum name falls back to the note name alone, in the same form as on a
    // pitched track.
    juce::String text = drumName.isNotEmpty() ? drumName + " (" + noteName + ", midi=" + juce::String (pitch) + ")"
                                              : "(" + noteName + ", midi=" + juce::String (pitch) + ")";

    if (activeLayer != nullptr)
        if (auto* note = activeLayer->hitTest (point))
            text << "\nVelocity: " << juce::roundToInt (juce::jlimit (0.0f, 1.0f, note->velocity) * 127.0f);
    return text;
}
