#include "Analysis/AnalysisStage.h"
#include "Analysis/AnalysisTaskRunner.h"
#include "Analysis/AnalysisTestSupport.h"
#include "Analysis/AudioToMidiTask_NonAra.h"
#include "Analysis/OnnxRuntime.h"
#include "Core/Identifiers.h"
#include "Core/PluginProcessor.h"
#include "Playback/NonAraGlobalState.h"
#include "Support/Gate.h"
#include "Support/GateWatchdog.h"
#include "Support/GatedClips.h"
#include "Support/MessagePump.h"
#include "Support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
/** Holds a worker for ever when it enters one stage, whatever its cancel flag says (until released). */
struct StageGate : testsupport::Gate<StageGate>
{
    int held = 0, left = 0;

    std::function<void (AnalysisStage)> holdAt (AnalysisStage stage)
    {
        return [this, stage] (AnalysisStage entered)
        {
            if (entered != stage)
                return;
            std::unique_lock<std::mutex> lock (mutex);
            ++held;
            changed.notify_all();
            changed.wait (lock, [this] { return open; });
            ++left;
            changed.notify_all();
        };
    }
};

/** Holds the first thread that passes for ever (until released); the others pass once it is open. */
struct HoldGate : testsupport::Gate<HoldGate>
{
    int held = 0;

    void hold()
    {
        std::unique_lock<std::mutex> lock (mutex);
        ++held;
        changed.notify_all();
        changed.wait (lock, [this] { return open; });
    }
};

/** A capture-mode instance over a capture folder, with track "T"; its window is open. */
struct Instance
{
    std::unique_ptr<CorvelPluginProcessor> processor = std::make_unique<CorvelPluginProcessor>();
    NonAraGlobalState* state = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    explicit Instance (const juce::File& folder)
    {
        processor->prepareToPlay (48000.0, 512);
        state = dynamic_cast<NonAraGlobalState*> (processor->getNonAraGlobalState());
        if (state == nullptr)
            return;
        state->settings.SetCaptureFolder (folder.getFullPathName());
        state->addTrack ("T");
    }

    juce::MemoryBlock save() const
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }

    /** Runs fn on each queued transcription (under the task lists' lock). */
    template <typename Fn>
    void onQueuedTranscriptions (Fn&& fn)
    {
        state->getAnalysis().getTaskLists().access ([&] (auto& lists)
                                                    {
                                                        for (auto& task : lists.queuedAudioToMidiTasks)
                                                            fn (*task);
                                                    });
    }
};

struct Operation
{
    const char* what;
    std::function<void (Instance&, const juce::MemoryBlock& saved)> run;
};

const Operation operations[] = {
    { "restoring a saved state",
      [] (Instance& in, const juce::MemoryBlock& saved) { in.processor->setStateInformation (saved.getData(), (int) saved.getSize()); } },
    { "setting back the state just read",
      [] (Instance& in, const juce::MemoryBlock&)
      {
          const auto state = in.save();
          in.processor->setStateInformation (state.getData(), (int) state.getSize());
      } },
    { "switching the algorithm",
      [] (Instance& in, const juce::MemoryBlock&)
      {
          auto& model = in.state->pitchModel;
          const int group = model.IndexOfGroup ("T");
          model.SetPitchAlgoName (group, model.GetGroupString (group, IDs::PitchAlgoName) == "general" ? "grand piano" : "general", true);
      } },
    { "closing the window", [] (Instance& in, const juce::MemoryBlock&) { in.editor.reset(); } },
    { "destroying the instance",
      [] (Instance& in, const juce::MemoryBlock&)
      {
          in.editor.reset();
          in.processor.reset();
          in.state = nullptr;
      } },
};

/** After an operation on a held worker and its release: the instance (when it lives) goes on with the clip's analysis,
    and every stopped worker ends by itself. */
void expectTheHeldWorkEnds (Instance& in)
{
    if (in.state != nullptr)
    {
        EXPECT_TRUE (testsupport::pumpUntil ([&in]
                                             {
                                                 return ! in.state->isAudioToMidiPending ("T")
                                                        && in.state->getAnalysis().getRunner().getNumRetired() == 0;
                                             }))
            << "the clip's new analysis never ran";
    }
    EXPECT_TRUE (testsupport::pumpUntil ([] { return AnalysisTaskRunner::getNumOrphans() == 0; }))
        << "a stopped worker never ended";
}

struct StopFixture : ::testing::Test
{
    testsupport::ScopedConfigHome home;
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();
    const analysistest::ScopedContractNetwork contract;

    void SetUp() override
    {
        ASSERT_TRUE (analysistest::loadBuildRuntime());
        ASSERT_TRUE (analysistest::ScopedContractNetwork::isAvailable());
        folder.createDirectory();
        std::vector<float> tone (16000);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.4f * (float) std::sin (2.0 * M_PI * 440.0 * (double) i / 16000.0);
        testsupport::writeMonoWav (folder.getChildFile ("take.wav"), tone, 16000.0);
    }

    void TearDown() override { folder.deleteRecursively(); }

    /** The stages a transcription of the clip runs through, from one run held nowhere. */
    std::vector<AnalysisStage> stagesOfOneRun()
    {
        std::mutex mutex;
        std::vector<AnalysisStage> entered;
        Instance in (folder);
        if (in.state == nullptr)
            return {};
        claimAudioToMidiSlot (in.state);
        in.state->addClip ("T", "take.wav", 0.0, 1.0);
        in.onQueuedTranscriptions ([&] (AudioToMidiTask_NonAra& task)
                                   {
                                       task.analysisStage.onEnter = [&] (AnalysisStage stage)
                                       {
                                           std::lock_guard<std::mutex> lock (mutex);
                                           if (stage != AnalysisStage::finished)
                                               entered.push_back (stage);
                                       };
                                   });
        releaseAudioToMidiSlot (in.state);
        in.state->startNextAudioToMidiTask();
        if (! testsupport::pumpUntil ([&in] { return ! in.state->isAudioToMidiPending ("T"); }))
            return {};
        std::lock_guard<std::mutex> lock (mutex);
        return entered;
    }
};
} // namespace

// Restoring, setting the state, switching the algorithm, closing the window and destroying the instance waited on the
// host's message thread for the analyses they stopped: seconds on a busy machine, where the stopped worker ran at the
// analysis priority, and for ever for a read that never returned.
TEST_F (StopFixture, EveryHostOperationReturnsWhileTheTranscriptionItStoppedIsHeldForEverInAnyStage)
{
    const auto stages = stagesOfOneRun();
    ASSERT_GE (stages.size(), 4u) << "the clip's transcription did not run";

    for (const auto stage : stages)
        for (const auto& operation : operations)
        {
            SCOPED_TRACE (juce::String (operation.what) + ", held in " + getAnalysisStageName (stage));
            StageGate gate; // outlives the instance: a stopped worker may wait at it after the instance has gone
            {
                Instance in (folder);
                ASSERT_NE (in.state, nullptr);
                in.editor.reset (in.processor->createEditor());

                // Queued while the slot is taken, so that its gate is in place before it starts.
                claimAudioToMidiSlot (in.state);
                in.state->addClip ("T", "take.wav", 0.0, 1.0);
                const auto saved = in.save();
                in.onQueuedTranscriptions ([&] (AudioToMidiTask_NonAra& task) { task.analysisStage.onEnter = gate.holdAt (stage); });
                releaseAudioToMidiSlot (in.state);
                in.state->startNextAudioToMidiTask();
                ASSERT_TRUE (gate.waitUntil ([] (StageGate& g) { return g.held == 1; }));

                EXPECT_TRUE (testsupport::returnsWithoutWaiting ([&] { operation.run (in, saved); }, [&gate] { gate.release(); }))
                    << "the operation waited for the held transcription";

                // The clip's new analysis waits for the held one rather than running beside it.
                if (in.state != nullptr && in.state->isAudioToMidiPending ("T"))
                {
                    EXPECT_EQ (in.state->getAnalysis().getTaskLists().access ([] (auto& l) { return l.runningAudioToMidiTasks.size(); }),
                               std::string (operation.what) == "closing the window" ? 1u : 0u);
                }

                gate.release();
                ASSERT_TRUE (gate.waitUntil ([] (StageGate& g) { return g.left == 1; }));
                expectTheHeldWorkEnds (in);
            }
        }
}

TEST_F (StopFixture, EveryHostOperationReturnsWhileTheAnalysesItStoppedWaitForAReadThatNeverReturns)
{
    // Without a window: the waveform of an open window reads the clip too, and its reader goes its own way.
    for (const auto& operation : operations)
    {
        SCOPED_TRACE (operation.what);
        testsupport::GatedClips gated; // outlives the instance, whose stopped workers may wait at it
        {
            Instance in (folder);
            ASSERT_NE (in.state, nullptr);
            in.state->formatManager.registerFormat (new testsupport::GatedClips::Format (gated), false);
            folder.getChildFile ("take.gated").replaceWithText ("gated clip");

            // The clip's transcription and its spectrogram, each in a read that does not come back.
            in.state->addClip ("T", "take.gated", 0.0, 2.0);
            const auto saved = in.save();
            in.state->requestSpectrogramForClip ("T", "take.gated");
            ASSERT_TRUE (gated.waitUntil ([] (testsupport::GatedClips& g) { return g.readsWaiting >= 2; }));

            EXPECT_TRUE (testsupport::returnsWithoutWaiting ([&] { operation.run (in, saved); }, [&gated] { gated.release(); }))
                << "the operation waited for a held read";

            gated.release();
            expectTheHeldWorkEnds (in);
        }
        ASSERT_TRUE (gated.waitUntil ([] (testsupport::GatedClips& g) { return g.readersAlive == 0 && g.formatsAlive == 0; }));
    }
}

// A stop woke the transcriptions that wait for the network through the lock that guards the process's networks, which
// a worker at the analysis priority holds at times: the host's thread waited for that worker.
TEST_F (StopFixture, EveryHostOperationReturnsWhileATranscriptionHoldsTheLockOfTheProcessNetworks)
{
    for (const auto& operation : operations)
    {
        SCOPED_TRACE (operation.what);
        auto gate = std::make_shared<HoldGate>(); // outlives the instance: a stopped worker may wait at it after it has gone
        ScopedSharedSessionHooks::Hooks holding;
        holding.whileLocked = [gate] { gate->hold(); };
        const ScopedSharedSessionHooks hooks (std::move (holding));
        {
            Instance in (folder);
            ASSERT_NE (in.state, nullptr);
            in.editor.reset (in.processor->createEditor());
            in.state->addClip ("T", "take.wav", 0.0, 1.0);
            const auto saved = in.save();
            ASSERT_TRUE (gate->waitUntil ([] (HoldGate& g) { return g.held == 1; }));

            EXPECT_TRUE (testsupport::returnsWithoutWaiting ([&] { operation.run (in, saved); }, [gate] { gate->release(); }))
                << "the operation waited for the worker that holds the lock";

            gate->release();
            expectTheHeldWorkEnds (in);
        }
    }
}
