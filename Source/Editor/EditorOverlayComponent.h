#pragma once

#include "Core/PlayHeadState.h"
#include "Editor/ViewModel.h"
#include "NoteEditor/BarTrack.h"

#include <juce_gui_basics/juce_gui_basics.h>

class SongDataModel;

/**
    The transparent layer over the ruler, the track row and the note editor: bar lines, the time selection,
    the shading outside the host's loop with its two boundaries, and the play-head line, a narrow child that
    is moved rather than redrawn. Takes no mouse clicks. Draws nothing while the visible time range is empty.
    Message thread only.
*/
class EditorOverlayComponent final : public juce::Component,
                                     public ViewModel::Listener,
                                     public PlayHeadState::Listener
{
public:
    /** The play-head line: a 2-pixel line with a dark edge, starting below the ruler. */
    class PlayheadMarkerComponent final : public juce::Component
    {
    public:
        void paint (juce::Graphics& g) override;
    };

    EditorOverlayComponent (PlayHeadState& playHead, ViewModel& viewModel, SongDataModel& songModel, BarTrack& ruler);
    ~EditorOverlayComponent() override;

    /** Moves the marker to the time (seconds); does nothing while the visible range is empty. */
    void setPlayheadTime (double seconds);

    PlayheadMarkerComponent& getPlayheadMarker() noexcept { return marker; }
    juce::Range<float> getTimeSelection() const noexcept { return { selectionStart, juce::jmax (selectionStart, selectionEnd) }; }
    /** The range selected in the host, kept but not drawn. */
    juce::Range<float> getDawSelection() const noexcept { return { dawStart, juce::jmax (dawStart, dawEnd) }; }

    /** Height of the ruler band at the top, which the bar lines, the loop shading and the marker leave free. */
    static constexpr int rulerBand = 34;
    static constexpr int markerWidth = 4;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void visibleTimeRangeChanged (double start, double end) override;
    void timeSelectionChanged (float start, float end) override;
    void dawSelectionChanged (float start, float end) override;
    void loopingChanged (bool isLoopingNow) override;
    void loopRangeChanged (const juce::Range<float>& rangeInSeconds) override;

private:
    PlayHeadState& playHead;
    ViewModel& viewModel;
    BarLineDrawer barLines;
    PlayheadMarkerComponent marker;
    float selectionStart = 0.0f, selectionEnd = 0.0f;
    float dawStart = 0.0f, dawEnd = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorOverlayComponent)
};
