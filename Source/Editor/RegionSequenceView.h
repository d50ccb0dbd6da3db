#pragma once

#include "Analysis/WaveformCache.h"
#include "Editor/ViewModel.h"
#include "Editor/ViewPanHelper.h"
#include "Editor/WaveformRenderer.h"
#include "Platform/Ara/AraGlue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <unordered_map>

class PitchModel;

/**
    Draws one playback region of a row as a coloured block with its waveform and name, and asks the row to
    repaint when the region, its audio or the host's selection change. Not a component: the row owns it and
    calls draw from its paint. Message thread only.
*/
class PlaybackRegionView final : public juce::ChangeListener,
                                 public araglue::ARAAudioSourceListener,
                                 public araglue::ARAPlaybackRegionListener,
                                 public araglue::ARAEditorView::Listener
{
public:
    PlaybackRegionView (araglue::ARAEditorView& editorView, araglue::ARAPlaybackRegion& region, juce::Colour colour,
                        WaveformCache& cache, juce::Component& owner);
    ~PlaybackRegionView() override;

    /** Paints the region's block into bounds (row coordinates); sourceStart to sourceEnd (seconds of its audio
        modification) is the part of it that lies inside the row. */
    void draw (juce::Graphics& g, juce::Rectangle<float> bounds, double sourceStart, double sourceEnd);

    /** Makes the renderer forget its drawing (the region left the visible range). */
    void resetRenderer() { renderer.reset(); }

    /** The block colour: the region's host colour, else its track's, else the stored one. */
    juce::Colour getRegionColour() const;
    bool isSelected() const noexcept { return selected; }
    araglue::ARAPlaybackRegion& getRegion() const noexcept { return region; }
    const corvel::waveform::Renderer& getRenderer() const noexcept { return renderer; }

    /** Text shown over a block whose audio cannot be read. */
    static constexpr const char* accessDisabledText = "Audio Access Disabled";

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void didEnableAudioSourceSamplesAccess (araglue::ARAAudioSource*, bool enable) override;
    void willUpdatePlaybackRegionProperties (araglue::ARAPlaybackRegion*, const araglue::PlaybackRegionProperties*) override;
    void didUpdatePlaybackRegionContent (araglue::ARAPlaybackRegion*, araglue::ARAContentUpdateScopes) override;
    void onNewSelection (const araglue::ARAViewSelection& selection) override;

private:
    juce::String displayName() const;

    araglue::ARAEditorView& editorView;
    araglue::ARAPlaybackRegion& region;
    WaveformCache& cache;
    std::shared_ptr<corvel::waveform::Source> source;
    corvel::waveform::Renderer renderer;
    juce::Component& owner;
    bool selected = false;
    juce::Colour colour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaybackRegionView)
};

/**
    The waveform row of one host region sequence (one track): every playback region where it lies on the
    visible time axis. Follows the host's additions, removals and changes of regions, broadcasts a change when
    the row's end moves, and pans the time axis with the mouse. Message thread only.
*/
class RegionSequenceView final : public juce::Component,
                                 public juce::ChangeBroadcaster,
                                 public araglue::ARARegionSequenceListener,
                                 public araglue::ARAPlaybackRegionListener
{
public:
    RegionSequenceView (araglue::ARAEditorView& editorView, ViewModel& viewModel, PitchModel& pitchModel,
                        araglue::ARARegionSequence& sequence, juce::Colour colour, WaveformCache& cache);
    ~RegionSequenceView() override;

    /** The largest region end in playback time (seconds), 0 without regions. */
    double getLatestEnd() const noexcept { return latestEnd; }
    araglue::ARARegionSequence& getRegionSequence() const noexcept { return sequence; }
    /** The view of a region of this row, null when it has none. */
    PlaybackRegionView* findRegionView (const araglue::ARAPlaybackRegion* region) const;

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    void willUpdateRegionSequenceProperties (araglue::ARARegionSequence*, const araglue::RegionSequenceProperties*) override;
    void didAddPlaybackRegionToRegionSequence (araglue::ARARegionSequence*, araglue::ARAPlaybackRegion*) override;
    void willRemovePlaybackRegionFromRegionSequence (araglue::ARARegionSequence*, araglue::ARAPlaybackRegion*) override;
    void didUpdatePlaybackRegionProperties (araglue::ARAPlaybackRegion*) override;
    void willDestroyPlaybackRegion (araglue::ARAPlaybackRegion*) override;

private:
    void addRegionView (araglue::ARAPlaybackRegion* region);
    void removeRegionView (araglue::ARAPlaybackRegion* region);
    void updateLatestEnd();

    araglue::ARAEditorView& editorView;
    ViewModel& viewModel;
    araglue::ARARegionSequence& sequence;
    WaveformCache& cache;
    juce::Colour colour;
    std::unordered_map<araglue::ARAPlaybackRegion*, std::unique_ptr<PlaybackRegionView>> regionViews;
    double latestEnd = 0.0;
    ViewPanHelper panHelper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RegionSequenceView)
};
