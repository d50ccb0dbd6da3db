/*
 * Builds a WorkspaceComponent over a small ARA document in a test host and checks which track rows
 * it shows, how it lays out its children and how long the time axis becomes. Tests choose a track
 * by name with setEditingTrack, change the document through the host, then look rows up by region
 * sequence and read the axis from the shared ViewModel. Host changes are made inside edit cycles,
 * and some checks depend on whether the cycle is still open.
 */
#include "Editor/WorkspaceComponent.h"
#include "Ara/CorvelAraTestFixture.h"
#include "Ara/TrackNames.h"
#include "Core/AppSettings.h"
#include "Model/SongModelNonAra.h"
#include "NoteEditor/BarTrack.h"
#include "NoteEditor/UiTestHelpers.h"
#include "Support/MessagePump.h"
#include "UI/DefaultLookAndFeel.h"
#include "UI/UiRenderSupport.h"

#include <gtest/gtest.h>

using namespace araglue;

namespace
{
/** Two host tracks "Vocals" (a region at 2-6 s) and "Bass", and a workspace of 1000 x 600 over them. */
struct WorkspaceFixture
{
    // The tracks, source and region are created in one edit cycle, before the view exists, so the
    // workspace starts on a complete document. The source has 192000 / 48000 = 4 s of audio, which
    // the region plays in full from 2 s.
    WorkspaceFixture()
    {
        doc.host->edit ([&] {
            vocals = doc.host->createRegionSequence ({ "Vocals", 0 });
            bass = doc.host->createRegionSequence ({ "Bass", 1 });
            auto* source = doc.host->createAudioSource ({ "Take", "take", 192000, 48000.0, 1 });
            region = doc.host->createPlaybackRegion (doc.host->createAudioModification (source, { "Take", "mod" }),
                                                     { 0.0, 4.0, 2.0, 4.0, vocals });
        });
        instance = doc.host->createInstance (kEditorViewRole);
        workspace = std::make_unique<WorkspaceComponent> (*instance->getEditorView(), *doc.host->getDocument(), playHead,
                                                          viewModel, doc.dc->pitchModel, songModel, settings, cache,
                                                          undoManager, commandManager, keyboardState);
        workspace->setBounds (0, 0, 1000, 600);
    }

    // The workspace is built from the other members, so it must go before them. As the last member
    // it would anyway; the explicit reset keeps that true if members are reordered.
    ~WorkspaceFixture() { workspace.reset(); }

    std::shared_ptr<CorvelLookAndFeel> lookAndFeel = DefaultLookAndFeel::getShared();
    aratest::CorvelAraDocument doc;
    ARARegionSequence* vocals = nullptr;
    ARARegionSequence* bass = nullptr;
    ARAPlaybackRegion* region = nullptr;
    aratest::TestPlugInInstance* instance = nullptr;
    AppSettings settings;
    PlayHeadState playHead;
    ViewModel viewModel;
    SongModelNonAra songModel;
    WaveformCache cache { false };
    juce::UndoManager undoManager;
    juce::ApplicationCommandManager commandManager;
    juce::MidiKeyboardState keyboardState;
    std::unique_ptr<WorkspaceComponent> workspace;
};
} // namespace

TEST (WorkspaceComponent, WithoutAnEditingTrackThereIsNoRowAndTheEmptyRowAsksForATrack)
{
    WorkspaceFixture f;
    auto& w = *f.workspace;
    EXPECT_EQ (w.getNumRows(), 0u);
    EXPECT_EQ (w.getWaveformsView().getBounds(), juce::Rectangle<int> (128, 35, 860, 80));
    // With no editing track, the Vocals region does not count towards the axis, which keeps only
    // the one second added after the last region.
    EXPECT_DOUBLE_EQ (f.viewModel.getTotalEnd(), 1.0);

    const auto image = uitest::renderComponent (w.getWaveformsView(), 860, 80);
    uitest::maybeWritePng (image, "workspace-empty-row");
    EXPECT_TRUE (uitest::containsColour (image, juce::Colours::white, 40));
    EXPECT_TRUE (uitest::near (image.getPixelAt (2, 2), juce::Colour (0xff555555), 1));
}

TEST (WorkspaceComponent, LaysOutRulerRowNoteEditorAndScrollBarsWithoutNegativeSizes)
{
    struct Case { int w, h; juce::Rectangle<int> ruler, rulerHeader, waveforms, noteEditor, noteHeader, overlay, timeBar, noteBar; };
    // Both scroll bars take their 12 pixels first, then the headers and the ruler take what is
    // left, up to 128 and 35. At 1000 x 600 the content is 1000 - 128 - 12 = 860 wide and the note
    // editor 600 - 35 - 80 - 12 = 473 high. At 100 x 40 the header column shrinks to 88 and the
    // ruler to 28, so the row and the note editor get nothing.
    const Case cases[] {
        { 1000, 600, { 128, 0, 860, 35 }, { 0, 0, 128, 35 }, { 128, 35, 860, 80 }, { 128, 115, 860, 473 }, { 0, 115, 128, 473 },
          { 128, 0, 860, 588 }, { 128, 588, 860, 12 }, { 988, 115, 12, 473 } },
        { 100, 40, { 88, 0, 0, 28 }, { 0, 0, 88, 28 }, { 88, 28, 0, 0 }, { 88, 28, 0, 0 }, { 0, 28, 88, 0 },
          { 88, 0, 0, 28 }, { 100, 28, 0, 12 }, { 88, 28, 12, 0 } },
        { 0, 0, {}, {}, {}, {}, {}, {}, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.w) + " x " + std::to_string (c.h));
        // A new fixture for each case, so each size is reached from 1000 x 600 and not from the
        // previous case.
        WorkspaceFixture f;
        auto& w = *f.workspace;
        w.setBounds (0, 0, c.w, c.h);
        EXPECT_EQ (w.getBarRuler().getBounds(), c.ruler);
        EXPECT_EQ (w.getRulerHeader().getBounds(), c.rulerHeader);
        EXPECT_EQ (w.getWaveformsView().getBounds(), c.waveforms);
        EXPECT_EQ (w.getNoteEditor().getBounds(), c.noteEditor);
        EXPECT_EQ (w.getNoteEditorHeader().getBounds(), c.noteHeader);
        EXPECT_EQ (w.getOverlay().getBounds(), c.overlay);
        EXPECT_EQ (w.getTimeScrollbar().getBounds(), c.timeBar);
        EXPECT_EQ (w.getNoteScrollbar().getBounds(), c.noteBar);
    }
}

TEST (WorkspaceComponent, ShowsOnlyTheEditingTracksRowAndStretchesTheTimeAxisToItsRegions)
{
    WorkspaceFixture f;
    auto& w = *f.workspace;
    w.setEditingTrack ("Vocals", {});
    ASSERT_NE (w.findRow (f.vocals), nullptr);
    ASSERT_NE (w.findHeader (f.vocals), nullptr);
    EXPECT_EQ (w.findRow (f.bass), nullptr);
    EXPECT_EQ (w.getNumRows(), 1u);
    // The header is placed in the workspace, below the ruler at 35, while the row's position is
    // relative to the waveforms view and so starts at 0.
    EXPECT_EQ (w.findHeader (f.vocals)->getBounds(), juce::Rectangle<int> (0, 35, 128, 80));
    EXPECT_EQ (w.findRow (f.vocals)->getBounds(), juce::Rectangle<int> (0, 0, 860, 80));
    EXPECT_DOUBLE_EQ (f.viewModel.getTotalEnd(), 7.0);   // the region ends at 6 s, plus one second

    // Moving the region later lengthens the axis once the row announces its new end.
    auto spec = f.doc.host->getSpec (f.region);
    spec.startInPlaybackTime = 10.0;
    f.doc.host->edit ([&] { f.doc.host->updatePlaybackRegion (f.region, spec); });
    // Lets queued messages arrive before the axis is read. The region still lasts 4 s, so it ends
    // at 14 s and the axis at 15 s.
    testsupport::dispatchPendingMessages();
    EXPECT_DOUBLE_EQ (f.viewModel.getTotalEnd(), 15.0);

    w.setEditingTrack ("Bass", {});
    EXPECT_EQ (w.findRow (f.vocals), nullptr);
    EXPECT_NE (w.findRow (f.bass), nullptr);
    w.setEditingTrack ({}, {});
    EXPECT_EQ (w.getNumRows(), 0u);
}

TEST (WorkspaceComponent, AHiddenTrackLeavesAtOnceAndComesBackWhenShown)
{
    WorkspaceFixture f;
    auto& w = *f.workspace;
    w.setEditingTrack ("Vocals", {});
    f.doc.host->hideRegionSequences (f.instance->getEditorView(), { f.vocals });
    EXPECT_EQ (w.getNumRows(), 0u);
    // The new list replaces the old one, so an empty list shows Vocals again. The editing track
    // was never cleared, which is why the row returns without another setEditingTrack.
    f.doc.host->hideRegionSequences (f.instance->getEditorView(), {});
    EXPECT_NE (w.findRow (f.vocals), nullptr);
}

TEST (WorkspaceComponent, RemovingTheShownTrackInAnEditDropsItsRowAtOnceAndRebuildsAfterTheEdit)
{
    WorkspaceFixture f;
    auto& w = *f.workspace;
    w.setEditingTrack ("Vocals", {});
    // The cycle is opened by hand, not through edit, so that the state in the middle of it can be
    // checked.
    f.doc.host->beginEditing();
    f.doc.host->destroyPlaybackRegion (f.region);
    f.doc.host->destroyRegionSequence (f.vocals);
    EXPECT_EQ (w.getNumRows(), 0u);
    // The sequence has been destroyed, so from here its pointer serves only as a key to look up
    // and must not be dereferenced.
    EXPECT_EQ (w.findHeader (f.vocals), nullptr);
    EXPECT_FALSE (w.areRowsUpToDate());
    f.doc.host->endEditing();
    EXPECT_TRUE (w.areRowsUpToDate());
    EXPECT_DOUBLE_EQ (f.viewModel.getTotalEnd(), 1.0);
}

TEST (WorkspaceComponent, TheRulerHandsWheelGesturesToTheNoteEditor)
{
    // Regression: the ruler passed its wheel on to the workspace, where nothing answered it.
    WorkspaceFixture f;
    // Vocals stretches the axis to 7 s, which leaves the visible range of 2 to 4 s room to move or
    // zoom either way.
    f.workspace->setEditingTrack ("Vocals", {});
    auto& ruler = f.workspace->getBarRuler();
    const auto at = juce::Point<float> (300.0f, 10.0f);
    const auto event = uitest::mouseEventAt (ruler, at, {}, at);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 1.0f;

    for (const bool enabled : { true, false })
    {
        SCOPED_TRACE (enabled ? "note editor enabled" : "note editor disabled");
        f.workspace->getNoteEditor().setEnabled (enabled);
        // Set again in each pass, so the second does not start from where the first wheel gesture
        // left the view.
        f.viewModel.setVisibleRange (2.0, 4.0);
        ruler.mouseWheelMove (event, wheel);
        // A change at either edge counts, so the check holds whether the gesture scrolls or zooms.
        const bool moved = f.viewModel.getVisibleStart() != 2.0 || f.viewModel.getVisibleEnd() != 4.0;
        EXPECT_EQ (moved, enabled);
    }
}
