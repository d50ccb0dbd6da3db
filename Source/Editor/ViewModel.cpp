/*
 * Holds the visible time window, the zoom, the note range and the selections, and tells listeners
 * when they change. Zooming, scrolling and following the playhead all end in setVisibleRange,
 * which applies the limits, stores the window and derives the zoom from it. Setters store their
 * values before they notify and return early when nothing changed, so a listener that sets the
 * same value again starts no loop.
 */
#include "Editor/ViewModel.h"

#include "Core/PlayHeadState.h"

#include <cmath>

namespace
{
constexpr double shortestVisibleLength = 0.01; // seconds
constexpr double clipToTotalFrom = 3.0;        // seconds of total length from which the end is clipped
} // namespace

void ViewModel::setTotalRange (double start, double end)
{
    if (start == totalStart && end == totalEnd)
        return;
    totalStart = start;
    totalEnd = end;
    updateZoom();

    // The visible range stays inside the song: a shorter song moves it (keeping its length when it fits).
    if (totalEnd >= clipToTotalFrom && totalEnd > totalStart)
    {
        // If the song shrinks to 60 seconds while 70 to 90 is visible, the window becomes 40 to
        // 60. Listeners hear of this before totalTimeRangeChanged, but the new total is already
        // stored.
        const auto inside = juce::Range<double> (totalStart, totalEnd).constrainRange ({ visibleStart, visibleEnd });
        if (inside.getStart() != visibleStart || inside.getEnd() != visibleEnd)
            setVisibleRange (inside.getStart(), inside.getEnd());
    }
    listeners.call ([&] (Listener& l) { l.totalTimeRangeChanged (start, end); });
}

void ViewModel::updateZoom()
{
    const auto share = (visibleEnd - visibleStart) / getTotalLength();
    // NaN, as from 0 / 0, fails every comparison and would pass through jmin, so it needs its own
    // test.
    zoom = (share < minZoom || std::isnan (share)) ? minZoom : juce::jmin (share, maxZoom);
}

void ViewModel::setVisibleRange (double start, double end)
{
    // The negated tests here and below also catch NaN: a NaN start ends up as the window 0 to
    // 0.01.
    if (! (end - start >= shortestVisibleLength))
        end = start + shortestVisibleLength;
    if (! (start >= 0.0))
    {
        // A negative start shifts the window and keeps its length: -2 to 3 becomes 0 to 5.
        end = juce::jmax (end - start, 0.0);
        start = 0.0;
    }
    if (! std::isfinite (end))
        end = start + shortestVisibleLength;
    // Clipping comes last and may undercut the shortest length; a start beyond the total end even
    // gives a window of zero width.
    if (totalEnd >= clipToTotalFrom && end > totalEnd)
    {
        end = totalEnd;
        if (start > totalEnd)
            start = totalEnd;
    }

    if (start == visibleStart && end == visibleEnd)
    {
        // The window may be unchanged while zoom is not, since setZoomAround writes zoom before
        // the limits are applied.
        updateZoom();
        return;
    }
    visibleStart = start;
    visibleEnd = end;
    visibleLength = end - start;
    updateZoom();
    listeners.call ([&] (Listener& l) { l.visibleTimeRangeChanged (start, end); });
}

void ViewModel::setVisibleStart (double start)
{
    auto end = juce::jmax (start + visibleLength, start);
    if (end > totalEnd)
    {
        // Moves the window back to end at the total end: with a total of 60 and a length of 20, a
        // start of 50 becomes 40. A window longer than the song gets a negative start this way,
        // which the next step moves to 0.
        start += totalEnd - end;
        end = juce::jmax (start, totalEnd);
    }
    if (start < 0.0)
    {
        end = juce::jmax (end - start, 0.0);
        start = 0.0;
    }
    if (start != visibleStart || end != visibleEnd)
        setVisibleRange (start, end);
}

void ViewModel::setZoomAround (double newZoom, double anchorTime)
{
    if (! (totalEnd > 0.0))
        return;

    zoom = newZoom < minZoom ? minZoom : juce::jmin (newZoom, maxZoom);
    const auto newSpan = juce::jmax (zoom * totalEnd, shortestVisibleLength);
    const auto span = visibleEnd - visibleStart;
    // A zero-width window has no relative anchor position: keep the anchor at its start.
    const auto before = span > 0.0 ? (anchorTime - visibleStart) / span : 0.0;
    const auto after = span > 0.0 ? (visibleEnd - anchorTime) / span : 1.0;
    const auto newStart = anchorTime - before * newSpan;
    const auto newEnd = juce::jmax (anchorTime + after * newSpan, newStart);
    setVisibleRange (newStart, newEnd);
}

void ViewModel::setZoom (double newZoom)
{
    setZoom (newZoom, playHead != nullptr ? playHead->GetDisplayPlayheadTime() : 0.0);
}

void ViewModel::setZoom (double newZoom, double playheadTime)
{
    double anchor = (visibleStart + visibleEnd) * 0.5;
    if (zoomAnchorMode == anchorPlayHead)
        anchor = playheadTime;
    else if (zoomAnchorMode == anchorVisibleStart)
        anchor = visibleStart;
    setZoomAround (newZoom, anchor);
}

void ViewModel::zoomIn()
{
    const auto total = getTotalLength();
    // Works from the real window rather than the stored zoom. One step in and one step out leave
    // 0.8 * 1.2 = 0.96 of the span, not the whole of it.
    setZoom (total != 0.0 ? (visibleEnd - visibleStart) * 0.8 / total : 1.0);
}

void ViewModel::zoomOut()
{
    const auto total = getTotalLength();
    setZoom (total != 0.0 ? (visibleEnd - visibleStart) * 1.2 / total : 1.0);
}

void ViewModel::scrollLeft()
{
    setVisibleStart (visibleStart - 0.03 * (visibleEnd - visibleStart));
}

void ViewModel::scrollRight()
{
    setVisibleStart (visibleStart + 0.03 * (visibleEnd - visibleStart));
}

void ViewModel::followPlayhead (double t, bool jump)
{
    if (followMode == followContinuous)
    {
        // Holds the playhead at a fixed share of the window; near both ends of the song the limits
        // in setVisibleStart stop the window and the playhead moves instead.
        const auto x = t - continuousPosition * visibleLength;
        if (t > x)
            setVisibleStart (x);
        return;
    }
    // Paging rests while the whole loop is in view, as the playhead stays inside the window
    // anyway.
    if (followMode != followPage || isLoopRangeVisible())
        return;

    const auto span = visibleEnd - visibleStart;
    const auto high = visibleStart + span * pageHighMargin;
    if (jump)
    {
        // After a jump, a playhead between the left edge and the high margin leaves the window
        // alone; elsewhere the window moves to put it at the low margin.
        if (visibleStart <= t && t <= high)
            return;
        auto newStart = t - span * pageLowMargin;
        const auto newEnd = juce::jmax (newStart + span, newStart);
        if (newEnd > totalEnd)
            newStart -= newEnd - totalEnd;
        setVisibleStart (newStart);
        return;
    }

    const auto low = visibleStart + span * pageLowMargin;
    if (t < low)
        setVisibleStart (t - span * pageLowMargin);
    else if (t > high)
        setVisibleStart (t - span * pageHighMargin);
}

bool ViewModel::isLoopRangeVisible() const
{
    if (playHead == nullptr || ! playHead->isLooping())
        return false;
    const auto loop = playHead->loopRange();
    return loop.getStart() >= visibleStart && loop.getEnd() <= visibleEnd;
}

void ViewModel::setVisibleNoteRange (double start, double end)
{
    if (start == noteStart && end == noteEnd)
        return;
    noteStart = start;
    noteEnd = end;
    listeners.call ([&] (Listener& l) { l.visibleNoteRangeChanged (start, end); });
}

void ViewModel::setNoteTotal (double units)
{
    if (units == noteTotal)
        return;
    noteTotal = units;
    listeners.call ([&] (Listener& l) { l.noteTotalChanged (units); });
}

void ViewModel::setTimeSelection (float start, float end)
{
    if (start == selectionStart && end == selectionEnd)
        return;
    selectionStart = start;
    selectionEnd = end;
    listeners.call ([&] (Listener& l) { l.timeSelectionChanged (start, end); });
}

void ViewModel::setDawSelection (double start, double duration)
{
    // Narrowed to float before the comparison, so that the values compared are the ones stored and
    // sent. A negative duration gives an empty selection at start.
    const auto s = (float) start;
    const auto e = juce::jmax ((float) (start + duration), s);
    if (s == dawSelectionStart && e == dawSelectionEnd)
        return;
    dawSelectionStart = s;
    dawSelectionEnd = e;
    listeners.call ([&] (Listener& l) { l.dawSelectionChanged (s, e); });
}
