#pragma once

#include "Editor/ViewModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Pans the time axis with the mouse for the component that holds it: a left drag with Shift and Ctrl (no
    Alt) or with the middle button moves the visible range, kept inside 0 and the total end. Every press
    counts as an interaction of the view model until its release. The owner calls it from its own mouse
    handlers. Message thread only.
*/
struct ViewPanHelper
{
    ViewPanHelper (juce::Component& ownerComponent, ViewModel& model)
        : owner (ownerComponent), viewModel (model), heldPress (model)
    {
    }

    /** Shows the dragging hand while a pan would start; true when it does. */
    bool mouseMove (const juce::MouseEvent& e);
    void mouseDown (const juce::MouseEvent& e);
    /** Moves the visible range while panning; the panning flag. */
    bool mouseDrag (const juce::MouseEvent& e);
    /** Ends the press; true when a pan ended. */
    bool mouseUp (const juce::MouseEvent& e);

    juce::Component& owner;
    ViewModel& viewModel;
    ViewModel::HeldPress heldPress;
    double startAtPress = 0.0;
    bool panning = false;
};
