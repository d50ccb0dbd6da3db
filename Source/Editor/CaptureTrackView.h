#pragma once

#include "Analysis/WaveformCache.h"
#include "Editor/WaveformRenderer.h"
#include "Editor/ViewModel.h"
#include "Editor/ViewPanHelper.h"
#include "Model/PitchModel.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <vector>

class TrackView;

/** Text on a coloured block: black on bright colours, white on dark ones. */
juce::Colour textColourOn (juce::Colour block);

/**
    One captured clip of a capture-mode track row: draws the clip's WAV file from the waveform cache's
    shared file source (or, when it cannot be read, why: see getUnreadableText). Not a component; its
    row owns and positions it. Message thread only.
*/
class ClipView : public juce::ChangeListener
{
public:
    ClipView (const juce::String& clipName, double start, double end, const juce::String& filePath,
              juce::Colour colour, WaveformCache& cache, TrackView& owner);
    ~ClipView() override;

    /** Paints the clip's block into area (row coordinates); sourceStart to sourceEnd (seconds of its file) is
        the part of it that lies inside the row. */
    void draw (juce::Graphics& g, juce::Rectangle<float> area, double sourceStart, double sourceEnd);
    void resetRenderer() { renderer.reset(); }
    void setSelected (bool shouldBeSelected);
    bool isSelected() const noexcept { return selected; }
    /** The clip whose notes the note editor edits: its label says so, as the note editor's does. */
    void setEdited (bool isEdited);
    bool isEdited() const noexcept { return edited; }
    /** What its block reads: the clip's file name, "Editing" before it while its notes are edited among others. */
    juce::String getLabel() const;
    void setColour (juce::Colour c) { colour = c; }
    juce::Colour getColour() const noexcept { return colour; }

    const juce::String& getClipName() const noexcept { return clipName; }
    double getStart() const noexcept { return start; }
    double getEnd() const noexcept { return end; }
    /** True once the file was tried and held no audio. */
    bool isFileUnreadable() const;
    /** What the block reads in place of the waveform when the file gives none: "Captured Audio not found" (it could
        not be opened), "Captured Audio cannot be read" (its bytes hold no audio read here) or "Captured Audio too
        long to analyse"; empty while the file reads. */
    juce::String getUnreadableText() const;

    /** Repaints the row; a file that held no audio and now reads (mended or put back) has its notes asked for. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    static constexpr float outlineMargin = 4.0f; // beyond the view, wider than the thickest outline
    static constexpr float labelRoom = 100.0f;   // past the view's width, wider than the label

    juce::String filePath, clipName;
    double start, end;
    WaveformCache& cache;
    std::shared_ptr<corvel::waveform::Source> source;
    corvel::waveform::Renderer renderer;
    TrackView& owner;
    bool selected = false, edited = false;
    bool wasUnreadable = false; // as last heard from the source
    juce::Colour colour;

    JUCE_DECLARE_NON_COPYABLE (ClipView)
};

/**
    The waveform row of the capture-mode track: its clips in take order at their places on the time axis.
    Clips that overlap in time share the row's height, one lane each (the oldest on top), so each take's extent
    shows. Left clicks select clips (Shift adds); a right click on a clip outside the selection selects that clip alone,
    then offers to delete the selected clips.
    Tells its change listeners when its latest end changed. Message thread only.
*/
class TrackView : public juce::Component,
                  public juce::ChangeBroadcaster,
                  public ViewModel::Listener,
                  public PitchModel::Listener
{
public:
    TrackView (const juce::String& trackKey, ViewModel& viewModel, PitchModel& pitchModel, juce::Colour colour,
               WaveformCache& cache);
    ~TrackView() override;

    /** Adds a clip view where the track's clip list (the pitch model's clip keys) puts it: in take order. */
    void addClip (const juce::String& clipName, double start, double end, const juce::File& file);
    const std::vector<std::unique_ptr<ClipView>>& getClips() const noexcept { return clips; }
    const juce::String& getTrackKey() const noexcept { return trackKey; }
    double getLatestEnd() const noexcept { return latestEnd; }
    juce::Colour getColour() const noexcept { return colour; }
    void setColour (juce::Colour c);
    /** The clip under a time and a height of the row (pixels): the last one of that lane, else the last one at
        that time in any lane; null when none. */
    ClipView* clipAt (double seconds, float y) const;
    /** Each clip's lane (from 0 at the top) and, in laneCount, how many lanes the row has (at least one). */
    std::vector<int> lanes (int& laneCount) const;
    /** Marks the clip whose notes are edited (none for an empty name or a clip not in the row) and makes it the
        only selected clip, unless several clips are selected. */
    void setEditedClip (const juce::String& clipName);
    /** The names of the selected clips, in row order. */
    juce::StringArray getSelectedClipNames() const;
    /** Deletes those of the named clips still in the row: through onDeleteClips when set, else by removing their
        layers from the pitch model. The clip menu passes the clips selected when it opened. */
    void deleteClips (const juce::StringArray& clipNames);
    /** Deletes every selected clip now. */
    void deleteSelectedClips() { deleteClips (getSelectedClipNames()); }
    /** Hears a left click on a clip (its name), after the clip was selected. */
    std::function<void (const juce::String& clipName)> onClipClicked;
    /** Deletes the clips of those names (their file names), as one step the musician can undo. */
    std::function<void (const juce::StringArray& clipNames)> onDeleteClips;
    /** A clip whose file held no audio reads now: its analysis is asked for as a new take's. */
    void clipFileReads (const juce::String& clipName);

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    void visibleTimeRangeChanged (double, double) override { repaint(); }
    void layerRemoved (const juce::String& track, const juce::String& clip) override;
    /** The track's group goes (a restore replaces it): so do its clips; the new group brings its own. */
    void groupRemoved (const juce::String& track) override;

private:
    void updateLatestEnd();

    std::vector<std::unique_ptr<ClipView>> clips;
    juce::String trackKey;
    ViewModel& viewModel;
    PitchModel& pitchModel;
    WaveformCache& cache;
    juce::Colour colour;
    double latestEnd = 0.0;
    juce::String editedClip;
    ViewPanHelper panHelper { *this, viewModel };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackView)
};
