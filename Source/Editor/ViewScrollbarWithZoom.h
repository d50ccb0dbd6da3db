#pragma once

#include "Editor/ViewModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/**
    A scroll bar bound to one axis of a ViewModel: the time axis (horizontal) or the note axis (vertical).
    Moving the bar moves the model's visible range and every change of the model moves the bar. Presses on
    the bar count as gestures in progress, which pause play-head following. Message thread only.
*/
class ViewScrollbar : public juce::ScrollBar,
                      public juce::ScrollBar::Listener,
                      public ViewModel::Listener
{
public:
    ViewScrollbar (ViewModel& model, bool noteAxis);
    ~ViewScrollbar() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override;
    void visibleTimeRangeChanged (double start, double end) override;
    void totalTimeRangeChanged (double start, double end) override;
    void noteTotalChanged (double units) override;
    void visibleNoteRangeChanged (double start, double end) override;

private:
    /** Limits and thumb from the model's total and visible ranges of this bar's axis. */
    void showModelRanges();

    ViewModel& viewModel;
    ViewModel::HeldPress heldPress { viewModel };
    const bool noteAxis;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ViewScrollbar)
};

/**
    A ViewScrollbar with a zoom slider and, on the note axis, a small fit button. The time bar's slider sets
    the model's zoom; the note editor binds the note bar's slider (onZoom) and fit button. The slider runs
    backwards: its left or bottom end is the largest zoom (the whole song). Message thread only.
*/
class ViewScrollbarWithZoom : public juce::Component,
                              public juce::Slider::Listener
{
public:
    ViewScrollbarWithZoom (ViewModel& model, bool noteAxis, double minNoteZoom = 0.1);
    /** A bar over a model of its own, for a note editor shown without a view. */
    explicit ViewScrollbarWithZoom (bool noteAxis);
    ~ViewScrollbarWithZoom() override;

    /** Sets the zoom slider without telling onZoom. */
    void setZoomValue (double zoom);
    double getZoomValue() const { return zoomSlider.getValue(); }

    /** Makes the fit button (note axis only) invoke a command of the manager. */
    void bindFitButton (juce::ApplicationCommandManager& manager, juce::CommandID command);

    /** Called when the user moves the note bar's zoom slider. */
    std::function<void()> onZoom;

    juce::Slider& getZoomSlider() noexcept { return zoomSlider; }
    juce::Button* getFitButton() noexcept { return fitButton.get(); }
    ViewScrollbar& getScrollbar() noexcept { return *scrollbar; }

    void resized() override;
    void sliderValueChanged (juce::Slider* slider) override;

    /** Widest slider and the least room along the bar that still shows one (pixels). */
    static constexpr int maxSliderExtent = 70, sliderShownAbove = 28, fitButtonExtent = 18;

private:
    ViewScrollbarWithZoom (std::unique_ptr<ViewModel> own, ViewModel* model, bool noteAxis, double minNoteZoom);

    std::unique_ptr<ViewModel> ownModel;
    ViewModel* viewModel;
    std::unique_ptr<ViewScrollbar> scrollbar;
    juce::Slider zoomSlider;
    std::unique_ptr<juce::TextButton> fitButton;
    const bool noteAxis;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ViewScrollbarWithZoom)
};
