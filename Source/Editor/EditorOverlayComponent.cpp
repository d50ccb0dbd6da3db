/*
 * Draws time-based marks by mapping seconds to pixels with the ViewModel's visible range.
 * Selection events store their values and repaint, while loop events only repaint, since paint
 * reads the loop from the PlayHeadState. The play-head marker is a child component that
 * setPlayheadTime moves when the size or the visible range changes, or when called from outside.
 * The ViewModel and PlayHeadState are held by reference and must outlive this component, because
 * its destructor unregisters from both.
 */
#include "Editor/EditorOverlayComponent.h"

#include "UI/CorvelLookAndFeel.h"

#include <cmath>

namespace
{
constexpr float selectionAlpha = 0.5f;
constexpr int selectionInset = 2;
constexpr int loopLineTop = 18;
constexpr float markerEdgeAlpha = 0.7f, markerLineAlpha = 0.8f;
/** Far enough outside any window that a marker there is never seen, small enough for an int. */
constexpr double farOutside = 1.0e6;

// The time-to-pixel mappings divide by the length, so an empty, infinite or NaN range is refused
// first.
bool drawable (const ViewModel& vm)
{
    const auto length = vm.getVisibleLength();
    return length > 0.0 && std::isfinite (length) && std::isfinite (vm.getVisibleStart());
}
} // namespace

void EditorOverlayComponent::PlayheadMarkerComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // Capped at the height so that h - top can't go negative in a component shorter than the ruler
    // band.
    const auto top = juce::jmin (h, (float) rulerBand);
    const auto inner = juce::jmax (w - 2.0f, 0.0f);
    g.setColour (juce::Colours::black.withAlpha (markerEdgeAlpha));
    g.fillRect (0.5f, top, inner + 1.0f, h - top);
    g.setColour (findColour (CorvelLookAndFeel::playheadColourId).withAlpha (markerLineAlpha));
    g.fillRect (1.0f, top, inner, h - top);
}

//==============================================================================
EditorOverlayComponent::EditorOverlayComponent (PlayHeadState& ph, ViewModel& vm, SongDataModel& songModel, BarTrack& r)
    : playHead (ph), viewModel (vm), barLines (*this, r, vm, ph, songModel)
{
    addAndMakeVisible (marker);
    setInterceptsMouseClicks (false, false);
    viewModel.addListener (this);
    playHead.addListener (this);
}

EditorOverlayComponent::~EditorOverlayComponent()
{
    playHead.removeListener (this);
    viewModel.removeListener (this);
}

void EditorOverlayComponent::setPlayheadTime (double t)
{
    if (! drawable (viewModel) || ! std::isfinite (t))
        return;

    const double w = getWidth();
    // At width 1000 with 20 s visible from 10 s, t = 15 gives (15000 - 10000) / 20 = 250. The
    // clamp has to come before the cast, as converting a double outside the range of int is
    // undefined.
    const auto x = juce::jlimit (-farOutside, farOutside, (w * t - w * viewModel.getVisibleStart()) / viewModel.getVisibleLength());
    marker.setVisible (true);
    // Placed one pixel to the left because the marker paints its line from its own x = 1, which
    // then falls on the computed pixel.
    marker.setBounds ((int) x - 1, 0, markerWidth, getHeight());
}

void EditorOverlayComponent::resized() { setPlayheadTime (playHead.GetDisplayPlayheadTime()); }

void EditorOverlayComponent::paint (juce::Graphics& g)
{
    if (! drawable (viewModel))
        return;

    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto band = juce::jmin (getHeight(), rulerBand);

    barLines.UpdateColour();
    barLines.Draw (g, { 0, band, getWidth(), getHeight() - band });

    const auto perSecond = (double) w / viewModel.getVisibleLength();
    // From here on, marks are drawn at seconds * perSecond and the transform shifts them by the
    // start of the view; the saved state undoes it on return. The bar lines come earlier because
    // they are given component coordinates.
    const auto shift = (float) (viewModel.getVisibleStart() * perSecond);
    const juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::translation (-shift, 0.0f));

    if (selectionStart != selectionEnd)
    {
        const auto xa = std::round (selectionStart * perSecond), xb = std::round (selectionEnd * perSecond);
        const auto left = juce::jmin (xa, xb);
        const auto height = h < 5.0f ? 0.0f : h - 2.0f * selectionInset;
        g.setColour (findColour (CorvelLookAndFeel::loopRangeColourId).withAlpha (selectionAlpha));
        // When the end lies before the start, left equals xb, so the width is 0 and nothing shows.
        g.fillRect ((float) left, (float) selectionInset, (float) (xb - left), height);
    }

    if (playHead.isLooping())
    {
        const auto loop = playHead.loopRange();
        const auto xs = (float) (loop.getStart() * perSecond), xe = (float) (loop.getEnd() * perSecond);
        const auto top = (float) band, below = h - top;
        g.setColour (findColour (CorvelLookAndFeel::loopShadeColourId));
        // Width 1000 showing 10 to 20 s gives 100 pixels per second and a shift of 1000. A loop
        // from 12 to 15 s then shades 1000 to 1200 and 1501 to 2000, which leaves both boundary
        // lines unshaded. jmax drops a side that lies out of view.
        g.fillRect (juce::jmin (shift, xs), top, juce::jmax (xs - shift, 0.0f), below);
        g.fillRect (xe + 1.0f, top, juce::jmax (w + shift - (xe + 1.0f), 0.0f), below);

        g.setColour (findColour (CorvelLookAndFeel::loopMarkerColourId));
        const auto lineTop = (float) juce::jmin (getHeight(), loopLineTop);
        g.fillRect (xs, lineTop, 1.0f, h - lineTop);
        g.fillRect (xe, lineTop, 1.0f, h - lineTop);
    }
}

void EditorOverlayComponent::visibleTimeRangeChanged (double, double)
{
    setPlayheadTime (playHead.GetDisplayPlayheadTime());
    repaint();
}

void EditorOverlayComponent::timeSelectionChanged (float start, float end)
{
    selectionStart = start;
    selectionEnd = end;
    repaint();
}

void EditorOverlayComponent::dawSelectionChanged (float start, float end)
{
    dawStart = start;
    dawEnd = end;
    repaint();
}

void EditorOverlayComponent::loopingChanged (bool) { repaint(); }
void EditorOverlayComponent::loopRangeChanged (const juce::Range<float>&) { repaint(); }
