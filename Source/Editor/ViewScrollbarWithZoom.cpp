/*
 * Ties a scroll bar and a zoom slider to one axis of a view model. A drag of the bar goes into the
 * model, whose listener calls then bring the bar in line with the range the model accepted; those
 * updates are silent, so they do not loop back. The time slider writes its zoom to the model,
 * while the note slider only runs a callback. The composite either owns its model or borrows one,
 * which must then outlive it.
 */
#include "Editor/ViewScrollbarWithZoom.h"

#include "UI/StyleNames.h"

ViewScrollbar::ViewScrollbar (ViewModel& model, bool isNoteAxis)
    : juce::ScrollBar (isNoteAxis), viewModel (model), noteAxis (isNoteAxis)
{
    setAutoHide (false);
    showModelRanges();
    addListener (this);
    viewModel.addListener (this);
}

ViewScrollbar::~ViewScrollbar()
{
    viewModel.removeListener (this);
    removeListener (this);
}

void ViewScrollbar::showModelRanges()
{
    // The model holds the truth: the bar shows its ranges as they are now and tells nobody. (Keeping the bar's
    // own earlier thumb when only the total changed left it wrong, and sending it back moved the view.)
    const auto range = [] (double start, double end) { return juce::Range<double> (start, juce::jmax (start, end)); };
    const auto limits = noteAxis ? range (0.0, viewModel.getNoteTotal())
                                 : range (viewModel.getTotalStart(), viewModel.getTotalEnd());
    const auto visible = noteAxis ? range (viewModel.getVisibleNoteStart(), viewModel.getVisibleNoteEnd())
                                  : range (viewModel.getVisibleStart(), viewModel.getVisibleEnd());
    // The limits go first because the bar confines its thumb to the limits it holds: a range
    // beyond the old ones would be cut short.
    if (limits != getRangeLimit())
        setRangeLimits (limits, juce::dontSendNotification);
    setCurrentRange (limits.constrainRange (visible), juce::dontSendNotification);
}

void ViewScrollbar::totalTimeRangeChanged (double, double)
{
    if (! noteAxis)
        showModelRanges();
}

void ViewScrollbar::visibleTimeRangeChanged (double, double)
{
    if (! noteAxis)
        showModelRanges();
}

void ViewScrollbar::noteTotalChanged (double)
{
    if (noteAxis)
        showModelRanges();
}

void ViewScrollbar::visibleNoteRangeChanged (double, double)
{
    if (noteAxis)
        showModelRanges();
}

void ViewScrollbar::scrollBarMoved (juce::ScrollBar*, double newStart)
{
    if (! noteAxis)
    {
        viewModel.setVisibleStart (newStart);
        return;
    }

    // The length is kept at the far end: with a total of 128 and 20 units visible, a new start of
    // 115 gives 115 to 135, which becomes 108 to 128.
    const auto length = viewModel.getVisibleNoteEnd() - viewModel.getVisibleNoteStart();
    const auto extent = viewModel.getNoteTotal();
    auto start = newStart;
    auto end = juce::jmax (start + length, start);
    if (end > extent)
    {
        start -= end - extent;
        end = extent;
    }
    // Also reached when the visible length exceeds the total. The range then starts at 0 and keeps
    // its length, so its end lies beyond the total.
    if (start < 0.0)
    {
        end = juce::jmax (end - start, 0.0);
        start = 0.0;
    }
    viewModel.setVisibleNoteRange (start, end);
}

void ViewScrollbar::mouseDown (const juce::MouseEvent& e)
{
    // Counted before the base class handles the press, since that may already move the bar and
    // with it the model.
    heldPress.press();
    juce::ScrollBar::mouseDown (e);
}

void ViewScrollbar::mouseUp (const juce::MouseEvent& e)
{
    heldPress.release();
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

// Both public constructors end here, one handing over a model, the other a borrowed pointer.
// Members are initialised in declaration order, so ownModel is set before viewModel reads it, and
// viewModel before the scroll bar is built on it.
ViewScrollbarWithZoom::ViewScrollbarWithZoom (std::unique_ptr<ViewModel> own, ViewModel* model, bool isNoteAxis,
                                              double minNoteZoom)
    : ownModel (std::move (own)),
      viewModel (model != nullptr ? model : ownModel.get()),
      scrollbar (std::make_unique<ViewScrollbar> (*viewModel, isNoteAxis)),
      zoomSlider (isNoteAxis ? juce::Slider::LinearVertical : juce::Slider::LinearHorizontal, juce::Slider::NoTextBox),
      noteAxis (isNoteAxis)
{
    // With low 0.1 and high 1.0, position 0.5 gives a zoom of 0.55, and 0.55 maps back to 0.5. Low
    // must stay below high, as the inverse mapping divides by their difference.
    const auto low = noteAxis ? minNoteZoom : viewModel->getMinZoom();
    const auto high = noteAxis ? 1.0 : viewModel->getMaxZoom();
    // Backwards: position 0 (left or bottom) is the largest zoom.
    juce::NormalisableRange<double> range (
        low, high,
        [] (double start, double end, double p) { return end + (start - end) * p; },
        [] (double start, double end, double v) { return (v - end) / (start - end); });
    zoomSlider.setNormalisableRange (range);
    // A single click with Alt held returns to 1.0 as well.
    zoomSlider.setDoubleClickReturnValue (true, 1.0, juce::ModifierKeys::altModifier);
    zoomSlider.setValue (1.0, juce::dontSendNotification);
    zoomSlider.setTooltip ("Zoom in/out");
    zoomSlider.addListener (this);
    addAndMakeVisible (zoomSlider);
    addAndMakeVisible (*scrollbar);

    if (noteAxis)
    {
        fitButton = std::make_unique<juce::TextButton> ("A");
        fitButton->getProperties().set (StyleNames::compactAutoFit, true);
        addAndMakeVisible (*fitButton);
    }
}

ViewScrollbarWithZoom::~ViewScrollbarWithZoom()
{
    zoomSlider.removeListener (this);
    // The bar's destructor unregisters from the model, so it has to run while the model still
    // exists.
    scrollbar.reset();
}

void ViewScrollbarWithZoom::setZoomValue (double zoom)
{
    zoomSlider.setValue (zoom, juce::dontSendNotification);
}

// Does nothing on the time axis, which has no button. The button keeps the manager's address, so
// the manager must outlive it.
void ViewScrollbarWithZoom::bindFitButton (juce::ApplicationCommandManager& manager, juce::CommandID command)
{
    if (fitButton != nullptr)
        fitButton->setCommandToTrigger (&manager, command, true);
}

// The note callback carries no value; its receiver can read getZoomValue().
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
    // The slider takes 30 percent of the bar's long side, up to the maximum: 200 pixels give 60,
    // 300 give 70. The threshold applies to this extent, not to the whole side, so 90 pixels give
    // 27 and hide the slider.
    const int extent = juce::jmin (juce::roundToInt (0.3 * (noteAxis ? h : w)), maxSliderExtent);
    const bool sliderShown = extent > sliderShownAbove;
    zoomSlider.setVisible (sliderShown);

    if (noteAxis)
    {
        // Stacked from the bottom: button, slider, scroll bar. At a height of 200 the button's
        // strip takes 18, the slider covers 122 to 182 and the scroll bar gets the top 122.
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
            // The slider sits at the right end: a width of 200 leaves 140 for the scroll bar.
            const int s = juce::jmin (w, extent);
            zoomSlider.setBounds (w - s, -2, s, h + 4);
            remaining -= s;
        }
        scrollbar->setBounds (0, 2, juce::jmax (remaining, 0), juce::jmax (h - 4, 0));
    }
}
