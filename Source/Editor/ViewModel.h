#pragma once

#include <juce_events/juce_events.h>

/** The time and note axes of one editor view: total and visible time ranges, zoom limits, the visible
    part of the note axis and the time selection. Message thread only. */
class ViewModel
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void visibleTimeRangeChanged (double /*start*/, double /*end*/) {}
        virtual void totalTimeRangeChanged (double /*start*/, double /*end*/) {}
        virtual void timeSelectionChanged (float /*start*/, float /*end*/) {}
        virtual void zoomChanged (double /*zoom*/) {}
        virtual void followModeChanged (int /*mode*/) {}
        virtual void noteTotalChanged (double /*units*/) {}
        virtual void visibleNoteRangeChanged (double /*start*/, double /*end*/) {}
    };

    ViewModel() = default;

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    //==============================================================================
    double getTotalStart() const noexcept { return totalStart; }
    double getTotalEnd() const noexcept { return totalEnd; }
    double getTotalLength() const noexcept { return totalEnd - totalStart; }
    double getVisibleStart() const noexcept { return visibleStart; }
    double getVisibleEnd() const noexcept { return visibleEnd; }
    double getVisibleLength() const noexcept { return visibleLength; }
    double getZoom() const noexcept { return zoom; }
    double getMinZoom() const noexcept { return minZoom; }
    double getMaxZoom() const noexcept { return maxZoom; }
    double getNoteTotal() const noexcept { return noteTotal; }
    double getVisibleNoteStart() const noexcept { return noteStart; }
    double getVisibleNoteEnd() const noexcept { return noteEnd; }
    float getSelectionStart() const noexcept { return selectionStart; }
    float getSelectionEnd() const noexcept { return selectionEnd; }

    /** 0 play head, 1 visible start, 2 centre, 3 mouse. */
    int zoomAnchorMode = 2;
    /** 0 zoom, 1 scroll. */
    int wheelAction = 1;
    /** 0 off, 1 page, 2 continuous. */
    int followMode = 1;
    /** Mouse gestures in progress; the views follow the play head only while it is 0. */
    int gesturesInProgress = 0;

    //==============================================================================
    /** Sets the total time range (seconds) and tells the listeners when it changed. */
    void setTotalRange (double start, double end);
    /** Keeps the range at least 10 ms long, starting at 0 or later and, once the total is 3 s or more,
        inside it; tells the listeners when it changed. */
    void setVisibleRange (double start, double end);
    /** Moves the visible range to begin at start, keeping its length, within [0, total end]. */
    void setVisibleStart (double start);
    void setVisibleNoteRange (double start, double end);
    void setNoteTotal (double units);
    void setTimeSelection (float start, float end);
    /** Zooms the time axis to zoom (clamped to the limits) keeping the anchor time at its place. */
    void setZoomAround (double newZoom, double anchor);
    /** Zooms around the anchor of zoomAnchorMode (play head, visible start, centre; else 0 s). */
    void setZoom (double newZoom, double playheadTime);

private:
    double totalStart = 0.0, totalEnd = 0.0;
    double visibleStart = 0.0, visibleEnd = 0.0, visibleLength = 0.0;
    double zoom = 1.0, minZoom = 0.003, maxZoom = 1.0;
    double noteTotal = 0.0, noteStart = 0.0, noteEnd = 0.0;
    float selectionStart = 0.0f, selectionEnd = 0.0f;

    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ViewModel)
};
