#pragma once

#include "Core/PlayHeadState.h"
#include "Editor/ViewModel.h"
#include "Model/SongDataModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Time and x over a width and the view model's visible range; 0 when the divisor is 0. */
namespace RulerMapping
{
double timeAtX (const ViewModel& vm, double x, double width);
double xOfTime (const ViewModel& vm, double t, double width);
} // namespace RulerMapping

/** A draggable marker of the ruler: forwards its mouse events to a callback. */
class BaseMarker : public juce::Component
{
public:
    class LoopMarkerEventCallback
    {
    public:
        virtual ~LoopMarkerEventCallback() = default;
        virtual void markerMouseDown (BaseMarker* marker, const juce::MouseEvent& e) = 0;
        virtual void markerMouseDrag (BaseMarker* marker, const juce::MouseEvent& e) = 0;
        virtual void markerMouseUp (BaseMarker* marker, const juce::MouseEvent& e) = 0;
        virtual void markerDoubleClick (BaseMarker* marker, const juce::MouseEvent& e) = 0;
    };

    explicit BaseMarker (LoopMarkerEventCallback* callback);

    /** Fills the path with the marker's shape for the rectangle. */
    virtual void createShape (juce::Rectangle<float> bounds, juce::Path& path) = 0;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    bool hitTest (int x, int y) override;
    void resized() override;

protected:
    bool eventsEnabled() const;

    LoopMarkerEventCallback* callback = nullptr;
    juce::Path outline;
};

/** A loop handle: a pentagon pointing down, with a thin black rim. */
class LoopPointMarker : public BaseMarker
{
public:
    LoopPointMarker (LoopMarkerEventCallback* callback, juce::String name, juce::Colour colour);
    void createShape (juce::Rectangle<float> bounds, juce::Path& path) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    juce::Colour colour;
    juce::Path fill;
};

/** The bar between the loop handles; drags the whole loop range. */
class LoopCenterMarker : public BaseMarker
{
public:
    LoopCenterMarker (LoopMarkerEventCallback* callback, juce::Colour colour);
    void createShape (juce::Rectangle<float> bounds, juce::Path& path) override;
    void paint (juce::Graphics& g) override;

private:
    juce::Colour colour;
};

/** The host's loop range on the ruler: two handles and the bar between them. */
class LoopPointsMarker : public juce::Component,
                         public PlayHeadState::Listener,
                         public ViewModel::Listener,
                         public BaseMarker::LoopMarkerEventCallback
{
public:
    static constexpr int handleWidth = 13;

    LoopPointsMarker (PlayHeadState& playHead, ViewModel& viewModel, SongDataModel& songModel);
    ~LoopPointsMarker() override;

    void PlaceMarkers (float start, float end);

    void resized() override;
    void visibilityChanged() override;

    void loopRangeChanged (const juce::Range<float>& range) override;
    void visibleTimeRangeChanged (double, double) override;

    void markerMouseDown (BaseMarker* marker, const juce::MouseEvent& e) override;
    void markerMouseDrag (BaseMarker* marker, const juce::MouseEvent& e) override;
    void markerMouseUp (BaseMarker* marker, const juce::MouseEvent& e) override;
    void markerDoubleClick (BaseMarker* marker, const juce::MouseEvent& e) override;

    LoopPointMarker& getBeginHandle() noexcept { return begin; }
    LoopPointMarker& getEndHandle() noexcept { return end; }
    LoopCenterMarker& getCentreBar() noexcept { return centre; }

private:
    void dragTo (BaseMarker* marker, const juce::MouseEvent& e);
    double timeAt (double x) const;
    double xOf (double t) const;

    PlayHeadState& playHead;
    ViewModel& viewModel;
    SongDataModel& songModel;
    juce::Colour loopColour;
    LoopPointMarker begin;
    LoopCenterMarker centre;
    LoopPointMarker end;
    float editedStart = 0.0f, editedEnd = 0.0f;
    double anchor = 0.0;
};

class BarTrack;

/** The play-head marker below the ruler's loop strip: a block with a point at the bottom. */
class PlayheadMarker : public juce::Component, public ViewModel::Listener
{
public:
    PlayheadMarker (PlayHeadState& playHead, ViewModel& viewModel, BarTrack& ruler);
    ~PlayheadMarker() override;

    void SetTime (double seconds);

    void resized() override;
    void paint (juce::Graphics& g) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void visibleTimeRangeChanged (double, double) override;

private:
    PlayHeadState& playHead;
    ViewModel& viewModel;
    BarTrack& ruler;
    juce::Path shape;
};

/**
    The ruler above the rows and the note editor: bars and beats of the song over the visible time range,
    the play-head marker and, while the host loops, the loop markers. Clicks move the host's play head; in
    ARA mode a drag in the upper strip selects a new loop range. Message thread only.
*/
class BarTrack : public juce::Component,
                 public ViewModel::Listener,
                 public PlayHeadState::Listener,
                 public SongDataModel::Listener
{
public:
    static constexpr int minLoopWidthPixels = 30;
    static constexpr double minLoopSeconds = 0.01;

    BarTrack (PlayHeadState& playHead, ViewModel& viewModel, SongDataModel& songModel, bool isAra);
    ~BarTrack() override;

    /** Asks the host to move the play head, snapped to the current grid when asked. */
    void MovePlayheadTo (double t, bool snap);
    /** Snaps a time to the current grid; with onlyWithLength, only when the grid has a length. */
    static double SnapToGrid (SongDataModel& songModel, double t, bool onlyWithLength);

    double TimeAtX (double x) const { return RulerMapping::timeAtX (viewModel, x, getWidth()); }
    int getStripHeight() const noexcept { return stripHeight; }
    juce::Range<int> getLoopStrip() const noexcept { return { loopStripTop, loopStripEnd }; }
    bool isSelecting() const noexcept { return selecting; }
    LoopPointsMarker& getLoopMarkers() noexcept { return loopMarkers; }
    PlayheadMarker& getPlayheadMarker() noexcept { return playheadMarker; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent&) override {}
    /** Wheel and magnify go to the wheel target while it is enabled, else to the parent. */
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseMagnify (const juce::MouseEvent& e, float scale) override;
    bool keyPressed (const juce::KeyPress& key) override;

    /** Gets the ruler's wheel and magnify gestures (the note editor); not owned, may be null. */
    juce::Component* wheelTarget = nullptr;

    void loopingChanged (bool isLoopingNow) override;
    void songDataChanged() override { repaint(); }
    void visibleTimeRangeChanged (double, double) override { repaint(); }
    void timeSelectionChanged (float start, float end) override;

private:
    bool inLoopStrip (int y) const;
    bool interactive() const;
    void dragSelection (const juce::MouseEvent& e);

    PlayHeadState& playHead;
    ViewModel& viewModel;
    SongDataModel& songModel;
    LoopPointsMarker loopMarkers;
    PlayheadMarker playheadMarker;
    juce::MouseCursor loopStripCursor;
    int stripHeight = 0, loopStripTop = 0, loopStripEnd = 0;
    float selectionStart = 0.0f, selectionEnd = 0.0f;
    juce::Point<int> mouseDownPos;
    bool selecting = false, cancelled = false;
    bool panning = false;
    ViewModel::HeldPress heldPress { viewModel };
    double panStart = 0.0;
    bool isAra = false;
};

/**
    Draws bar, beat and grid lines into the overlay that lies over the rows and the note editor; the lines
    are thinned out until neighbours are at least 12 pixels apart. Message thread only.
*/
class BarLineDrawer : public PlayHeadState::Listener,
                      public ViewModel::Listener,
                      public SongDataModel::Listener
{
public:
    static constexpr float barAlpha = 0.95f, beatAlpha = 0.6f, subdivisionAlpha = 0.32f;

    BarLineDrawer (juce::Component& host, juce::Component& timeMapping, ViewModel& viewModel, PlayHeadState& playHead,
                   SongDataModel& songModel, bool drawSubdivisions = true);
    ~BarLineDrawer() override;

    void UpdateColour();
    void Draw (juce::Graphics& g, juce::Rectangle<int> area);

    juce::Colour getBarColour() const noexcept { return barColour; }
    juce::Colour getBeatColour() const noexcept { return beatColour; }
    juce::Colour getSubdivisionColour() const noexcept { return subdivisionColour; }

    void visibleTimeRangeChanged (double, double) override { host.repaint(); }
    void songDataChanged() override { host.repaint(); }
    void snapSettingsChanged() override;

private:
    juce::Component& host;
    juce::Component& timeMapping;
    ViewModel& viewModel;
    PlayHeadState& playHead;
    SongDataModel& songModel;
    bool drawSubdivisions = true;
    juce::Colour barColour, beatColour, subdivisionColour;
};
