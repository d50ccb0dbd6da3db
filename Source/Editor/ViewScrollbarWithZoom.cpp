#include "Editor/ViewScrollbarWithZoom.h"

ViewScrollbar::ViewScrollbar (ViewModel& model, bool isNoteAxis)
    : juce::ScrollBar (isNoteAxis), viewModel (model), noteAxis (isNoteAxis)
{
    setAutoHide (false);
    if (noteAxis)
    {
        setLimits ({ 0.0, juce::jmax (viewModel.getNoteTotal(), 0.0) });
        setCurrentRange (getRangeLimit().constrainRange ({ viewModel.getVisibleNoteStart(), viewModel.getVisibleNoteEnd() }),
                         juce::dontSendNotification);
    }
    else
    {
        setLimits ({ viewModel.getTotalStart(), viewModel.getTotalEnd() });
        setCurrentRange (getRangeLimit().constrainRange ({ viewModel.getVisibleStart(), viewModel.getVisibleEnd() }),
                         juce::dontSendNotification);
    }
    addListener (this);
    viewModel.addListener (this);
}

ViewScrollbar::~ViewScrollbar()
{
    viewModel.removeListener (this);
    removeListener (this);
}

void ViewScrollbar::setLimits (juce::Range<double> limits)
{
    if (limits == getRangeLimit())
        return;
    const auto before = getCurrentRange();
    setRangeLimits (limits, juce::dontSendNotification);
    // A range the new limits moved comes back to the model through scrollBarMoved.
    const auto moved = limits.constrainRange (before);
    if (moved != before)
        setCurrentRange (moved, juce::sendNotificationAsync);
}

void ViewScrollbar::totalTimeRangeChanged (double start, double end)
{
    if (! noteAxis)
        setLimits ({ start, juce::jmax (start, end) });
}

void ViewScrollbar::visibleTimeRangeChanged (double start, double end)
{
    if (! noteAxis)
        setCurrentRange (getRangeLimit().constrainRange ({ start, juce::jmax (start, end) }), juce::sendNotificationAsync);
}

void ViewScrollbar::noteTotalChanged (double units)
{
    if (noteAxis)
        setLimits ({ 0.0, juce::jmax (units, 0.0) });
}

void ViewScrollbar::visibleNoteRangeChanged (double start, double end)
{
    if (noteAxis)
        setCurrentRange (getRangeLimit().constrainRange ({ start, juce::jmax (start, end) }), juce::sendNotificationAsync);
}

void ViewScrollbar::scrollBarMoved (juce::ScrollBar*, double newStart)
{
    if (! noteAxis)
    {
        viewModel.setVisibleStart (newStart);
        return;
    }

    const auto length = viewModel.getVisibleNoteEnd() - viewModel.getVisibleNoteStart();
    const auto extent = viewModel.getNoteTotal();
    auto start = newStart;
    auto end = juce::jmax (start + length, start);
    if (end > extent)
    {
        start -= end - extent;
        end = extent;
    }
    if (start < 0.0)
    {
        end = juce::jmax (end - start, 0.0);
        start = 0.0;
    }
    viewModel.setVisibleNoteRange (start, end);
}

void ViewScrollbar::mouseDown (const juce::MouseEvent& e)
{
    ++viewModel.gesturesInProgress;
    juce::ScrollBar::mouseDown (e);
}

void ViewScrollbar::mouseUp (const juce::MouseEvent& e)
{
    if (viewModel.gesturesInProgress > 0)
        --viewModel.gesturesInProgress;
    juce::ScrollBar::mouseUp (e);
}

//==============================================================================
ViewScrollbarWithZoom::ViewScrollbarWithZoom (bool isNoteAxis)
    : ViewScrollbarWithZoom (std::make_unique<ViewModel>(), nullptr, isNoteAxis, 0.1)
{
}

ViewScrollbarWithZoom::ViewScrollbarWithZoom (ViewModel& model, bool isNoteAxis, double minNoteZoom)
    : ViewScrollbarWithZoom (nullptr, &model, isNoteAxis, minNoteZoom)
{
}

ViewScrollbarWithZoom::ViewScrollbarWithZoom (std::unique_ptr<ViewModel> own, ViewModel* model, bool isNoteAxis,
                                              double minNoteZoom)
    : ownModel (std::move (own)),
      viewModel (model != nullptr ? model : ownModel.get()),
      scrollbar (std::make_unique<ViewScrollbar> (*viewModel, isNoteAxis)),
      zoomSlider (isNoteAxis ? juce::Slider::LinearVertical : juce::Slider::LinearHorizontal, juce::Slider::NoTextBox),
      noteAxis (isNoteAxis)
{
    const auto low = noteAxis ? minNoteZoom : viewModel->getMinZoom();
    const auto high = noteAxis ? 1.0 : viewModel->getMaxZoom();
    // Backwards: position 0 (left or bottom) is the largest zoom.
    juce::NormalisableRange<double> range (
        low, high,
        [] (double start, double end, double p) { return end + (start - end) * p; },
        [] (double start, double end, double v) { return (v - end) / (start - end); });
    zoomSlider.setNormalisableRange (range);
    zoomSlider.setDoubleClickReturnValue (true, 1.0, juce::ModifierKeys::altModifier);
    zoomSlider.setValue (1.0, juce::dontSendNotification);
    zoomSlider.setTooltip ("Zoom in/out");
    zoomSlider.addListener (this);
    addAndMakeVisible (zoomSlider);
    addAndMakeVisible (*scrollbar);

    if (noteAxis)
    {
        fitButton = std::make_unique<juce::TextButton> ("A");
        fitButton->getProperties().set ("compactAutoFit", true);
        addAndMakeVisible (*fitButton);
    }
}

ViewScrollbarWithZoom::~ViewScrollbarWithZoom()
{
    zoomSlider.removeListener (this);
    scrollbar.reset();
}

void ViewScrollbarWithZoom::setZoomValue (double zoom)
{
    zoomSlider.setValue (zoom, juce::dontSendNotification);
}

void ViewScrollbarWithZoom::bindFitButton (juce::ApplicationCommandManager& manager, juce::CommandID command)
{
    if (fitButton != nullptr)
        fitButton->setCommandToTrigger (&manager, command, true);
}

void ViewScrollbarWithZoom::sliderValueChanged (juce::Slider*)
{
    if (! noteAxis)
        viewModel->setZoom (zoomSlider.getValue());
    else if (onZoom)
        onZoom();
}

void ViewScrollbarWithZoom::resized()
{
    const int w = getWidth(), h = getHeight();
    const int extent = juce::jmin (juce::roundToInt (0.3 * (noteAxis ? h : w)), maxSliderExtent);
    const bool sliderShown = extent > sliderShownAbove;
    zoomSlider.setVisible (sliderShown);

    if (noteAxis)
    {
        const int b = juce::jmin (h, fitButtonExtent);
        fitButton->setBounds (0, h - b + 1, juce::jmax (w - 1, 0), juce::jmax (b - 2, 0));
        int remaining = h - b;
        if (sliderShown)
        {
            const int s = juce::jmin (remaining, extent);
            zoomSlider.setBounds (-2, remaining - s, w + 4, s);
            remaining -= s;
        }
        scrollbar->setBounds (2, 0, juce::jmax (w - 4, 0), juce::jmax (remaining, 0));
    }
    else
    {
        int remaining = w;
        if (sliderShown)
        {
            const int s = juce::jmin (w, extent);
            zoomSlider.setBounds (w - s, -2, s, h + 4);
            remaining -= s;
        }
        scrollbar->setBounds (0, 2, juce::jmax (remaining, 0), juce::jmax (h - 4, 0));
    }
}
