#pragma once

#include "Core/PlayHeadState.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The veil over the capture-mode workspace: how to capture while nothing is shown (or a notice in place of
    that), "Ready to Capture Audio" while a capture waits for the host to play, and "** Audio Capture In
    Progress **" with a running progress bar once it has played. Message thread only.
*/
class CaptureAudioOverlay : public juce::Component,
                            public PlayHeadState::Listener
{
public:
    explicit CaptureAudioOverlay (PlayHeadState& playHead);
    ~CaptureAudioOverlay() override;

    /** Sets the capturing flag; playback counts as seen when the host plays now. */
    void setCapturing (bool capturing);
    bool isCapturing() const noexcept { return capturing; }
    bool hasSeenPlayback() const noexcept { return playbackSeen; }
    bool isProgressShown() const { return progressBar.getParentComponent() == this; }
    /** The bar animates on a timer of its own for as long as it is visible. */
    const juce::ProgressBar& getProgressBar() const noexcept { return progressBar; }
    /** Shown in place of the instructions while set; an empty title takes it away. */
    void setNotice (const juce::String& title, const juce::String& message);
    /** The main line the overlay shows now. */
    juce::String getHeadline() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void playingChanged (bool isPlayingNow) override;

    /** Brings the progress bar in line with the flags. */
    void updateProgress();

private:
    PlayHeadState& playHead;
    bool capturing = false, playbackSeen = false;
    double progress = -1.0;
    juce::String noticeTitle, noticeMessage;
    juce::ProgressBar progressBar { progress };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaptureAudioOverlay)
};
