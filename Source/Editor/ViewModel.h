#pragma once

#include <juce_events/juce_events.h>

class PlayHeadState;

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
        virtual void noteTotalChanged (double /*units*/) {}
        virtual void visibleNoteRangeChanged (double /*start*/, double /*end*/) {}
        virtual void dawSelectionChanged (float /*start*/, float /*end*/) {}
    };

    enum FollowMode { followOff = 0, followPage = 1, followContinuous = 2 };
    enum ZoomAnchor { anchorPlayHead = 0, anchorVisibleStart = 1, anchorCentre = 2 };

    ViewModel() = default;
    /** A model whose zoom anchor, page follow and loop test read the view's play head. */
    explicit ViewModel (PlayHeadState& viewPlayHead) : playHead (&viewPlayHead) {}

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
    float getDawSelectionStart() const noexcept { return dawSelectionStart; }
    float getDawSelectionEnd() const noexcept { return dawSelectionEnd; }

    /** 0 play head, 1 visible start, 2 centre, 3 mouse. */
    int zoomAnchorMode = 2;
    /** 0 zoom, 1 scroll. */
    int wheelAction = 1;
    /** 0 off, 1 page, 2 continuous. */
    int followMode = 1;
    /** One view's mouse press, counted as a gesture in progress while it is held: the views follow the play
        head only while no press is held. press() counts it once however often it is called, release() gives
        it back once, and the object's end gives back a press still held. The only way to count presses. */
    class HeldPress
    {
    public:
        explicit HeldPress (ViewModel& m) : model (m) {}
        ~HeldPress() { release(); }

        void press()
        {
            if (! held)
                ++model.gesturesInProgress;
            held = true;
        }

        void release()
        {
            if (held)
                --model.gesturesInProgress;
            held = false;
        }

        bool isHeld() const noexcept { return held; }

    private:
        ViewModel& model;
        bool held = false;

        JUCE_DECLARE_NON_COPYABLE (HeldPress)
    };

    /** Mouse presses held now (see HeldPress). */
    int getGesturesInProgress() const noexcept { return gesturesInProgress; }

    //==============================================================================
    /** Sets the total time range (seconds) and tells the listeners when it changed. Once the total is 3 s or
        more, a visible range reaching outside it moves inside, keeping its length where it fits (the listeners
        hear of that first). */
    void setTotalRange (double start, double end);
    /** Keeps the range at least 10 ms long, starting at 0 or later and, once the total is 3 s or more,
        inside it; tells the listeners when it changed. */
    void setVisibleRange (double start, double end);
    /** Moves the visible range to begin at start, keeping its length, within [0, total end]. */
    void setVisibleStart (double start);
    void setVisibleNoteRange (double start, double end);
    void setNoteTotal (double units);
    void setTimeSelection (float start, float end);
    /** The host's selected time range: start and duration in seconds; never ends before it starts. */
    void setDawSelection (double start, double duration);

    /** Zooms around the anchor of zoomAnchorMode, reading the play head for the play-head anchor. */
    void setZoom (double newZoom);
    /** Zooms around the anchor of zoomAnchorMode, with the given play-head time for the play-head anchor. */
    void setZoom (double newZoom, double playheadTime);
    /** Sets the zoom (within its limits) so that the visible length is zoom * total end, keeping the anchor
        time at its place in the window. Nothing while the total end is not above 0. */
    void setZoomAround (double newZoom, double anchorTime);
    void zoomIn();
    void zoomOut();
    void scrollLeft();
    void scrollRight();

    /** Moves the visible range after the play head as followMode says. */
    void followPlayhead (double playHeadTime, bool jump);
    /** True while the play head loops over a range that lies wholly inside the visible range. */
    bool isLoopRangeVisible() const;

    /** Page following keeps the play head between these shares of the window (single-precision values). */
    static constexpr double pageLowMargin = (double) 0.1f;
    static constexpr double pageHighMargin = (double) 0.9f;
    /** Continuous following holds the play head at this share of the window. */
    static constexpr float continuousPosition = 0.5f;

private:
    /** The zoom of the visible range against the total (within the limits). */
    void updateZoom();

    double totalStart = 0.0, totalEnd = 0.0;
    double visibleStart = 0.0, visibleEnd = 0.0, visibleLength = 0.0;
    double zoom = 1.0, minZoom = 0.003, maxZoom = 1.0;
    double noteTotal = 0.0, noteStart = 0.0, noteEnd = 0.0;
    float selectionStart = 0.0f, selectionEnd = 0.0f;
    float dawSelectionStart = 0.0f, dawSelectionEnd = 0.0f;
    PlayHeadState* playHead = nullptr;
    int gesturesInProgress = 0;

    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ViewModel)
};
