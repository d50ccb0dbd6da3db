/*
 * Wires up, places and moves the child components that a workspace passes in by reference. addTo
 * must run first, as it makes them children and links the note editor to its header, scroll bars
 * and gesture sources; detach undoes the links to header and scroll bars. After that, layOut
 * serves each resize and followPlayhead each timer tick.
 */
#include "Editor/WorkspaceParts.h"

#include "Core/PlayHeadState.h"
#include "Editor/EditorOverlayComponent.h"
#include "Editor/TrackHeader.h"
#include "Editor/ViewModel.h"
#include "Editor/ViewScrollbarWithZoom.h"
#include "Editor/WaveformsView.h"
#include "NoteEditor/BarTrack.h"
#include "NoteEditor/NoteAxis.h"
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteEditorHeader.h"

void WorkspaceParts::addTo (juce::Component& workspace, ViewModel& viewModel)
{
    // Later children lie on top, so the overlay, which spans the ruler, the rows and the note
    // editor, is added after them.
    for (auto* c : std::initializer_list<juce::Component*> { &barRuler, &rulerHeader, &waveformsView, &noteEditor,
                                                             &noteEditorHeader, &overlay, &timeScrollbar, &noteScrollbar })
        workspace.addAndMakeVisible (c);

    noteEditor.SetHeader (&noteEditorHeader);
    noteEditor.AttachScrollbars (&timeScrollbar, &noteScrollbar);
    waveformsView.wheelTarget = &noteEditor;
    barRuler.wheelTarget = &noteEditor;
    timeScrollbar.getZoomSlider().setTooltip ("Zoom time in/out");
    noteScrollbar.getZoomSlider().setTooltip ("Zoom notes in/out");

    const auto& rect = noteEditor.getVisibleRect();
    viewModel.setNoteTotal (NoteAxis::totalUnits);
    viewModel.setVisibleNoteRange (rect.y, rect.y + rect.height);
}

void WorkspaceParts::detach()
{
    noteEditor.AttachScrollbars (nullptr, nullptr);
    noteEditor.SetHeader (nullptr);
}

void WorkspaceParts::setEnabled (bool enabled)
{
    for (auto* c : std::initializer_list<juce::Component*> { &barRuler, &rulerHeader, &waveformsView, &noteEditor,
                                                             &noteEditorHeader, &overlay, &timeScrollbar, &noteScrollbar })
        c->setEnabled (enabled);
}

void WorkspaceParts::layOut (int w, int h, const std::vector<juce::Component*>& rowHeaders, int rowCount, int rowHeight)
{
    // Each size is capped by the space left, so a tiny workspace yields zero sizes, not negative
    // ones. At 1000 by 600 with one row, the note editor gets x 128, y 115, width 860 and height
    // 473: right of the headers, below ruler and row, and clear of both scroll bars.
    const int c = juce::jmin (w, headerWidth);
    const int s = juce::jmin (h, scrollbarSize);
    const int a = h - s;
    timeScrollbar.setBounds (c, a, (w - c) - juce::jmin (w - c, scrollbarSize), s);

    const int v = juce::jmin (w, scrollbarSize);
    const int r = w - v;
    const int c2 = juce::jmin (r, headerWidth);
    const int t = juce::jmin (a, rulerHeight);
    rulerHeader.setBounds (0, 0, c2, t);
    WaveformsView::stack (rowHeaders, 0, t, c2, a - t, rowHeight);

    // Without rows the height of one is still kept, which leaves room for the container's hint
    // text.
    const int b = juce::jmax (0, juce::jmin (juce::jmax (1, rowCount) * rowHeight, a - t));
    noteEditorHeader.setBounds (0, t + b, c2, a - t - b);
    barRuler.setBounds (c2, 0, r - c2, t);
    waveformsView.setBounds (c2, t, r - c2, b);
    noteScrollbar.setBounds (r, t + b, v, a - t - b);
    noteEditor.setBounds (c2, t + b, r - c2, a - t - b);
    overlay.setBounds (c2, 0, r - c2, a);
}

void WorkspaceParts::followPlayhead (PlayHeadState& playHead, ViewModel& viewModel, double& lastTime)
{
    // lastTime is not touched while the editor is disabled, so the first step after enabling still
    // notices a play head that has moved.
    if (! noteEditor.isEnabled())
        return;
    const auto t = playHead.GetDisplayPlayheadTime();
    if (t == lastTime)
        return;
    lastTime = t;
    overlay.setPlayheadTime (t);
    barRuler.getPlayheadMarker().SetTime (t);
    noteEditor.UpdatePlayheadFollow (t);
    // A gesture in progress holds back the scrolling, so the view does not move under the user's
    // hand; the markers above move regardless.
    if (noteEditor.isVisible() && viewModel.getGesturesInProgress() == 0 && playHead.IsPlaying())
        viewModel.followPlayhead (t, true);
}
