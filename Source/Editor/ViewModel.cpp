#include "Editor/ViewModel.h"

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
    listeners.call ([&] (Listener& l) { l.totalTimeRangeChanged (start, end); });
}

void ViewModel::setVisibleRange (double start, double end)
{
    if (end < start + shortestVisibleLength)
        end = start + shortestVisibleLength;
    if (start < 0.0)
    {
        end -= start;
        start = 0.0;
    }
    if (totalEnd >= clipToTotalFrom)
    {
        if (start > totalEnd)
            start = totalEnd;
        end = juce::jmin (end, totalEnd);
    }

    const auto total = getTotalLength();
    if (total > 0.0)
        zoom = juce::jlimit (minZoom, maxZoom, (end - start) / total);

    if (start == visibleStart && end == visibleEnd)
        return;
    visibleStart = start;
    visibleEnd = end;
    visibleLength = end - start;
    listeners.call ([&] (Listener& l) { l.visibleTimeRangeChanged (start, end); });
}

void ViewModel::setVisibleStart (double start)
{
    const auto length = visibleLength;
    start = juce::jlimit (0.0, juce::jmax (0.0, totalEnd - length), start);
    if (start != visibleStart)
        setVisibleRange (start, start + length);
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

void ViewModel::setZoomAround (double newZoom, double anchor)
{
    if (! (totalEnd > 0.0))
        return;
    zoom = juce::jlimit (minZoom, maxZoom, newZoom);
    const double length = juce::jmax (zoom * totalEnd, shortestVisibleLength);
    const double share = visibleLength != 0.0 ? (anchor - visibleStart) / visibleLength : 0.0;
    const double start = anchor - share * length;
    setVisibleRange (start, start + length);
}

void ViewModel::setZoom (double newZoom, double playheadTime)
{
    double anchor = 0.0;
    switch (zoomAnchorMode)
    {
        case 0: anchor = playheadTime; break;
        case 1: anchor = visibleStart; break;
        case 2: anchor = (visibleStart + visibleEnd) * 0.5; break;
        default: break;
    }
    setZoomAround (newZoom, anchor);
}
