/*
 * Shows a label and a progress bar on a rounded panel and refreshes them from a timer that starts
 * with the gauge. Each tick asks for the wait text, resizes the panel if that text changed, and
 * updates the progress value the bar refers to. Resizing lays the label and bar out again.
 */
#include "NoteEditor/ProgressGauge.h"

#include "UI/CorvelLookAndFeel.h"

namespace
{
constexpr int inset = 3;          // panel border around label and bar
constexpr int maxLabelWidth = 100;
constexpr int gap = 5;            // between label and bar, and after the bar
constexpr float cornerSize = 4.0f;
constexpr float panelAlpha = 0.95f;
} // namespace

ProgressGaugeGuiAttachment::ProgressGaugeGuiAttachment (const juce::String& labelText,
                                                        std::shared_ptr<ProgressMonitorTask> taskToFollow)
    : task (std::move (taskToFollow))
{
    label.setJustificationType (juce::Justification::centred);
    label.setText (labelText, juce::dontSendNotification);
    addAndMakeVisible (label);
    addAndMakeVisible (bar);

    setAlpha (panelAlpha);
    setSize (gaugeWidth, gaugeHeight);
    startTimer (refreshMs);
}

ProgressGaugeGuiAttachment::~ProgressGaugeGuiAttachment()
{
    // No tick may arrive once the members it uses are being destroyed.
    stopTimer();
}

void ProgressGaugeGuiAttachment::timerCallback()
{
    const auto wait = waitText ? waitText() : juce::String();
    // Comparing with the last text shown limits resizing to real changes instead of every 40 ms.
    if (wait != shownWait)
    {
        shownWait = wait;
        setSize (wait.isEmpty() ? gaugeWidth : waitingGaugeWidth, gaugeHeight);
    }
    // A waiting analysis shows a still bar: only one that works moves.
    progress = indeterminate && wait.isEmpty() ? -1.0 : 0.0;
    bar.setPercentageDisplay (false);
    bar.setTextToDisplay (wait);
    bar.repaint();
}

void ProgressGaugeGuiAttachment::resized()
{
    const int innerWidth = juce::jmax (0, getWidth() - 2 * inset);
    const int innerHeight = juce::jmax (0, getHeight() - 2 * inset);
    const int labelWidth = juce::jmin (innerWidth, maxLabelWidth);

    label.setBounds (inset, inset, labelWidth, innerHeight);
    // At width 250 the inner width is 244, so the bar starts at 108 and is 134 wide; at the
    // waiting width of 420 it grows to 304.
    bar.setBounds (inset + labelWidth + gap, inset, juce::jmax (0, innerWidth - labelWidth - 2 * gap), innerHeight);
}

void ProgressGaugeGuiAttachment::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour (findColour (CorvelLookAndFeel::panelBackgroundColourId));
    g.fillRoundedRectangle (area, cornerSize);
    g.setColour (findColour (CorvelLookAndFeel::accentColourId));
    g.drawRoundedRectangle (area, cornerSize, 1.0f);
}
