/*
 * Draws a translucent layer with one of three messages: capture status, a notice, or the
 * instructions, in that order of priority. Two flags drive it: capturing, set from outside, and
 * playbackSeen, which latches once the host plays and is reset by setCapturing. updateProgress
 * derives the progress bar's presence from both flags and the overlay's visibility. Nothing here
 * reacts to a visibility change by itself, so code that shows or hides the overlay during a
 * capture must call updateProgress afterwards.
 */
#include "Editor/CaptureAudioOverlay.h"

#include "UI/CorvelLookAndFeel.h"

namespace
{
const juce::String instructionsTitle = "To Capture Audio and convert to Midi:";
const juce::String instructions = "1. Position DAW's playhead to start of audio\n2. Press 'Capture Audio' button\n"
                                  "3. Start DAW Playback\n4. Press 'Capture Audio' at end of audio";
} // namespace

CaptureAudioOverlay::CaptureAudioOverlay (PlayHeadState& ph) : playHead (ph)
{
    // Neither the overlay nor its children take clicks, so the controls beneath it stay usable.
    setInterceptsMouseClicks (false, false);
    playHead.addListener (this);
}

CaptureAudioOverlay::~CaptureAudioOverlay()
{
    playHead.removeListener (this);
}

void CaptureAudioOverlay::setCapturing (bool on)
{
    capturing = on;
    // Starts from the present state, so playback seen in an earlier capture does not count, while
    // a host already playing moves straight to "in progress".
    playbackSeen = playHead.isPlaying();
    updateProgress();
    repaint();
}

void CaptureAudioOverlay::updateProgress()
{
    const bool show = isVisible() && capturing && playbackSeen;
    if (show && ! isProgressShown())
    {
        // The bar must be made visible again because the other branch hides it. Its progress value
        // stays at -1, which JUCE draws as an endless animation.
        addAndMakeVisible (progressBar);
        // Adding a child does not change the overlay's size, so JUCE would not call resized, and
        // the bar would have no bounds.
        resized();
    }
    else if (! show && isProgressShown())
    {
        // Hidden as well, so that its animation timer stops.
        removeChildComponent (&progressBar);
        progressBar.setVisible (false);
    }
}

void CaptureAudioOverlay::playingChanged (bool isPlayingNow)
{
    if (! isVisible())
        return;
    // Once set, playbackSeen stays set when the host stops, so the capture still reads as in
    // progress. A stop before any playback changes no flag.
    if (playbackSeen || isPlayingNow)
    {
        playbackSeen = true;
        updateProgress();
    }
    repaint();
}

void CaptureAudioOverlay::setNotice (const juce::String& title, const juce::String& message)
{
    if (title == noticeTitle && message == noticeMessage)
        return;
    noticeTitle = title;
    noticeMessage = message;
    repaint();
}

juce::String CaptureAudioOverlay::getHeadline() const
{
    // A notice is held back during a capture and shows again afterwards. The capture texts here
    // are repeated in paint and must be changed in both places.
    if (! capturing)
        return noticeTitle.isNotEmpty() ? noticeTitle : instructionsTitle;
    return playHead.isPlaying() || playbackSeen ? "** Audio Capture In Progress **" : "Ready to Capture Audio";
}

void CaptureAudioOverlay::resized()
{
    if (isProgressShown())
        progressBar.setBounds (getWidth() / 2 - 100, 50, 200, 20);
}

void CaptureAudioOverlay::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colours::black.withAlpha (0.7f));
    const auto colour = getLookAndFeel().findColour (CorvelLookAndFeel::iconColourId);
    g.setColour (colour);
    g.setFont (juce::Font (24.0f, juce::Font::bold));

    if (capturing)
    {
        const bool running = playHead.isPlaying() || playbackSeen;
        juce::AttributedString text;
        text.setJustification (juce::Justification::centred);
        text.append (running ? "** Audio Capture In Progress **" : "Ready to Capture Audio",
                     juce::Font (28.0f, juce::Font::bold), juce::Colour (0xffff0000));
        text.append (running ? "\n\nPress 'Stop Capture' when finished." : "\n\nStart DAW Playback to begin. ",
                     juce::Font (24.0f, juce::Font::bold), juce::Colour (0xff7cfc00));
        text.draw (g, getLocalBounds().toFloat());
        return;
    }

    if (noticeTitle.isNotEmpty())
    {
        juce::AttributedString text;
        text.setJustification (juce::Justification::centred);
        text.append (noticeTitle, juce::Font (24.0f, juce::Font::bold), colour);
        text.append ("\n\n" + noticeMessage, juce::Font (20.0f, juce::Font::bold), colour);
        // Limits the notice to a column 640 wide: at width 1000 each side gives up 180. At width
        // 600 the formula yields -20, so the minimum margin of 20 applies and 560 remain.
        text.draw (g, getLocalBounds().reduced (juce::jmax (20, (w - 640) / 2), 20).toFloat());
        return;
    }

    // Centres a block 370 wide: an 800 by 600 overlay puts it at 215, 225. In a smaller one the
    // position stops at 0, so the start of the text stays in view.
    const int x = juce::jmax (0, w / 2 - 185), y = juce::jmax (0, h / 2 - 75);
    g.drawText (instructionsTitle, x, y, 370, 40, juce::Justification::left, true);
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    g.drawMultiLineText (instructions, x + 10, y + 58, 350, juce::Justification::left, 6.0f);
}
