// A capture-mode window on the screen while nothing changes: it must not paint. Needs a display of its own (the
// suite runs on one, see Tests/CMakeLists.txt), since only a window on the screen paints.
#include "Analysis/AnalysisTestSupport.h"
#include "Core/PluginProcessor.h"
#include "Editor/CorvelEditor.h"
#include "Editor/CorvelNonAraEditorView.h"
#include "Editor/WorkspaceComponentNonAra.h"
#include "Model/PitchModel.h"
#include "Playback/NonAraGlobalState.h"
#include "Support/GatedClips.h"
#include "Support/MessagePump.h"
#include "Support/ScreenPixels.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
/** Lies over the whole window without taking clicks: whatever part of the window is drawn, it is drawn too. */
struct PaintCounter : juce::Component
{
    PaintCounter() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics&) override { ++paints; }
    int paints = 0;
};

/** The instance's window on the screen, with a paint counter over it. */
struct OpenWindow
{
    explicit OpenWindow (CorvelPluginProcessor& p) : editor (p.createEditor())
    {
        editor->addAndMakeVisible (counter);
        counter.setBounds (editor->getLocalBounds());
        editor->addToDesktop (0);
        editor->setTopLeftPosition (20, 20);
        editor->setVisible (true);
    }

    ~OpenWindow() { editor->removeChildComponent (&counter); }

    CorvelNonAraEditorView& view() { return *dynamic_cast<CorvelNonAraEditorView*> (dynamic_cast<CorvelEditor&> (*editor).getView()); }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    PaintCounter counter;
};

/** Whether the window comes to rest, bounded: a second goes by in which nothing of it is painted. Animations
    repaint many times a second, so a window that keeps one running never gets there. */
bool comesToRest (PaintCounter& counter)
{
    int paintsBefore = -1;
    return testsupport::pumpUntil ([&]
                      {
                          if (counter.paints == paintsBefore)
                              return true;
                          paintsBefore = counter.paints;
                          juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
                          return false;
                      });
}
} // namespace

// A window opened while a transcription waited for a stopped one showed the track's pending work with an animated
// gauge. A restore then dropped the waiting transcription without a word, and the gauge (with the note editor
// under it and every clip frame in it) was redrawn thirty times a second for as long as the window stayed open.
TEST (CaptureWindowAtRest, AWindowThatShowedWaitingWorkStopsPaintingOnceARestoreDropsIt)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    const analysistest::ScopedContractNetwork contract;
    testsupport::GatedClips gate; // outlives the processor, whose analysis may wait at it
    {
        CorvelPluginProcessor p;
        // Whatever way the test leaves, the held read returns before the processor goes (it waits for its runs).
        struct ReleasesTheGate
        {
            testsupport::GatedClips& gate;
            ~ReleasesTheGate() { gate.release(); }
        } releasesTheGate { gate };
        p.prepareToPlay (48000.0, 512);
        auto window = std::make_unique<OpenWindow> (p);
        const auto track = window->view().getEditingTrack();
        juce::MemoryBlock withoutClips;
        p.getStateInformation (withoutClips);

        auto& state = dynamic_cast<NonAraGlobalState&> (*p.getNonAraGlobalState());
        state.formatManager.registerFormat (new testsupport::GatedClips::Format (gate), false);
        state.getAnalysis().getRunner().setCancelWait (std::chrono::milliseconds (100));
        const auto clipFile = state.settings.GetCaptureFolder().getChildFile ("take.gated");
        ASSERT_TRUE (clipFile.getParentDirectory().createDirectory());
        ASSERT_TRUE (clipFile.replaceWithText ("gated clip"));
        state.addClip (track, "take.gated", 0.0, 2.0);
        ASSERT_TRUE (gate.waitUntil ([] (testsupport::GatedClips& g) { return g.readsWaiting == 1; }));

        // Another algorithm: the old run does not stop in time and the new one waits for it.
        state.pitchModel.SetPitchAlgoName (state.pitchModel.IndexOfGroup (track), "guitar dist", true);
        ASSERT_TRUE (state.isAudioToMidiPending (track));
        ASSERT_EQ (state.findRunningAudioToMidiTask (track, {}, {}), nullptr);

        window = std::make_unique<OpenWindow> (p);
        testsupport::tolerateXErrors();
        auto& noteEditor = window->view().getWorkspace().getNoteEditor();
        ASSERT_EQ (noteEditor.getGaugeKinds(), std::vector<std::string> { "AudioToMidi" });
        // The counter sees the window: it paints, and keeps painting while the gauge moves.
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return window->counter.paints > 0; })) << "the window never painted";
        const auto firstPaints = window->counter.paints;
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return window->counter.paints >= firstPaints + 3; }))
            << "the gauge never moved: " << window->counter.paints << " paints";

        p.setStateInformation (withoutClips.getData(), (int) withoutClips.getSize());
        gate.release();
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return state.getAnalysis().getRunner().getNumRetired() == 0; }));

        EXPECT_FALSE (state.isAudioToMidiPending (track));
        EXPECT_TRUE (noteEditor.getGaugeKinds().empty());
        EXPECT_TRUE (comesToRest (window->counter)) << window->counter.paints << " paints";
    }
}
