#include "Analysis/AudioToMidiTask_NonAra.h"
#include "Ara/AraArchiveTestDocument.h"
#include "Ara/PlaybackPreparation.h"
#include "Ara/TrackNames.h"
#include "Core/Identifiers.h"
#include "Core/PaletteColours.h"
#include "Support/HangBound.h"
#include "Support/Gate.h"
#include "Support/GateWatchdog.h"
#include "Support/LogCapture.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace aratest;
using ::testing::IsEmpty;

namespace
{
/** What the gated runs of one test share: a gate every run waits at, and how many ran at once. */
struct Gate : testsupport::Gate<Gate>
{
    bool ignoreCancel = false;
    bool reportsProgress = false;   ///< reports start, progress and completion as the real algorithm does
    int running = 0, mostAtOnce = 0, runs = 0, readsTried = 0;
};

/** Waits at the gate, reads one block of its source, and reports a note at 0.03-0.5 s with a note activation. It
    shares the gate: its task may be destroyed, and asked to cancel, on the thread for stopped work after the test's
    document has gone. */
class GatedAlgorithm final : public CorvelProcessingAlgorithm
{
public:
    explicit GatedAlgorithm (std::shared_ptr<Gate> g) : owner (std::move (g)), gate (*owner) {}

    const std::string& getName() const override { static const std::string n ("gated"); return n; }
    const std::string& getIdentifier() const override { return getName(); }
    bool loadModel (std::string) override { return true; }
    void requestCancel() override { gate.changed.notify_all(); }

    std::shared_ptr<AAudioToPitch::OutputResults> process (CorvelAnalysisCallbacks& callbacks, juce::int64, juce::int64, double,
                                                           int channels, const ModelSettings*, bool) noexcept override
    {
        if (gate.reportsProgress)
            callbacks.notifyAnalysisStarted();

        {
            std::unique_lock<std::mutex> lock (gate.mutex);
            ++gate.running;
            ++gate.runs;
            gate.mostAtOnce = std::max (gate.mostAtOnce, gate.running);
            gate.changed.notify_all();
            gate.changed.wait (lock, [&] { return gate.open || (! gate.ignoreCancel && callbacks.isCancelled()); });
            ++gate.readsTried;
            gate.changed.notify_all();
        }

        std::vector<std::vector<float>> buffers ((size_t) channels, std::vector<float> (64));
        std::vector<float*> pointers;
        for (auto& b : buffers)
            pointers.push_back (b.data());
        callbacks.readAudio (0, 64, pointers.data());

        if (gate.reportsProgress)
        {
            for (const auto progress : { 0.1f, 0.15f, 0.9f })
                callbacks.notifyAnalysisProgress (progress);
            callbacks.notifyAnalysisCompleted();
        }

        auto results = makeNoteResults ({ { 60, 0.03f, 0.5f } });
        results->activations["note"] = std::make_shared<Block2d<float>> (88, 4);

        std::lock_guard<std::mutex> lock (gate.mutex);
        --gate.running;
        gate.changed.notify_all();
        return results;
    }

private:
    const std::shared_ptr<Gate> owner;
    Gate& gate;
};

/** Drops the retired tasks as they end; false when some still run after a generous bound. */
bool allRetiredEnd (AnalysisTaskRunner& runner)
{
    const auto bound = std::chrono::steady_clock::now() + testsupport::hangBound;
    for (;;)
    {
        runner.dropFinished();
        if (runner.getNumRetired() == 0)
            return true;
        if (std::chrono::steady_clock::now() > bound)
            return false;
        std::this_thread::yield();
    }
}

/** Tracks "T0", "T1", ... with one clip each on a source of their own (1 s at 48 kHz unless given), samples access
    off. */
struct SchedulerDocument : NotesDocument
{
    explicit SchedulerDocument (int trackCount) : SchedulerDocument (std::vector<double> ((size_t) trackCount, 1.0)) {}

    /** Track i's source lasts sourceSeconds[i]; its clip plays the first second (a transcription reads it all). */
    explicit SchedulerDocument (const std::vector<double>& sourceSeconds)
    {
        host->edit ([&]
                    {
                        for (int i = 0; i < (int) sourceSeconds.size(); ++i)
                        {
                            const auto name = "T" + std::to_string (i);
                            auto* track = host->createRegionSequence ({ name, i });
                            const auto samples = (int64) (sourceSeconds[(size_t) i] * 48000.0);
                            auto* source = host->createAudioSource ({ name, "src-" + name, samples });
                            sources.push_back (source);
                            regions.push_back (host->createPlaybackRegion (host->createAudioModification (source, { name, "mod-" + name }),
                                                                           { 0.0, 1.0, 2.0 * i, 1.0, track }));
                        }
                    });
        dc->getAnalysis().setWaitLimits ({ std::chrono::milliseconds (5000), std::chrono::milliseconds (100) });
        dc->editors.push_back (nullptr);   // an editor window is open
    }

    ~SchedulerDocument()
    {
        if (dc != nullptr)
            destroyController();
    }

    void destroyController()
    {
        gate.release();
        dc->editors.clear();
        host->destroyDocumentController();
        dc = nullptr;
    }

    /** Gives every queued audio-to-MIDI task not gated yet the gated algorithm, of `owner` (else of the document's
        gate). */
    void gateQueuedTasks (std::shared_ptr<Gate> owner = nullptr)
    {
        if (owner == nullptr)
            owner = gateOwner;
        tasks().access ([&] (AraAnalysisScheduler::TaskLists::Lists& lists)
                          {
                              for (auto& task : lists.queuedAudioToMidiTasks)
                                  if (dynamic_cast<GatedAlgorithm*> (task->algorithm.get()) == nullptr)
                                      task->algorithm = std::make_unique<GatedAlgorithm> (owner);
                          });
    }

    /** Asks for the transcription of track i through `owner`'s gate, then lets its source be read. */
    void transcribeThrough (size_t track, std::shared_ptr<Gate> owner)
    {
        dc->requestAudioToMidi ("T" + juce::String ((int) track));
        gateQueuedTasks (std::move (owner));
        host->enableSamplesAccess (sources[track], true);
    }

    std::pair<size_t, size_t> audioToMidiCounts()
    {
        return tasks().access ([] (AraAnalysisScheduler::TaskLists::Lists& l)
                                 { return std::make_pair (l.runningAudioToMidiTasks.size(), l.queuedAudioToMidiTasks.size()); });
    }

    std::pair<size_t, size_t> spectrogramCounts()
    {
        return tasks().access ([] (AraAnalysisScheduler::TaskLists::Lists& l)
                                 { return std::make_pair (l.runningSpectrogramTasks.size(), l.queuedSpectrogramTasks.size()); });
    }

    /** Imports through the host's model-update poll until nothing runs or waits (or the hang bound passed). */
    void importUntilIdle()
    {
        importUntil ([this] { return tasks().empty(); });
    }

    /** Imports through the host's model-update poll until `done` holds; false when it still does not after the hang
        bound. */
    bool importUntil (const std::function<bool()>& done)
    {
        const auto bound = std::chrono::steady_clock::now() + testsupport::hangBound;
        while (! done())
        {
            if (std::chrono::steady_clock::now() > bound)
                return false;
            host->notifyModelUpdates();
            // The poll's pace only: the host drives the imports, nothing here to wait on.
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return true;
    }

    AraAnalysisScheduler::TaskLists& tasks() { return dc->getAnalysis().getTaskLists(); }

    /** Runs what `request` asks of T0 through the open gate: the request waits for the source until the gated
        algorithm takes its place, then everything is imported. */
    void analyseThroughTheGate (const std::function<void()>& request)
    {
        host->enableSamplesAccess (sources[0], false);
        request();
        gateQueuedTasks();
        gate.release();
        host->enableSamplesAccess (sources[0], true);
        importUntilIdle();
    }

    /** T0's transcription waits at the gate with its source readable, T1's spectrogram runs (slow reads). */
    bool runGatedTranscriptionAndSpectrogram()
    {
        dc->requestAudioToMidi ("T0");
        gateQueuedTasks();
        host->enableSamplesAccess (sources[0], true);

        if (! gate.waitUntil ([] (Gate& g) { return g.running == 1; }))
            return false;

        host->setReadDelay (sources[1], std::chrono::milliseconds (50));
        host->enableSamplesAccess (sources[1], true);
        dc->requestSpectrogram ("T1");
        return spectrogramCounts().first == 1;
    }

    /** Another clip of the track that plays the source of regions[sourceIndex], `at` seconds into the song (added
        without the transcription a new clip asks for). */
    ARAPlaybackRegion* addClipOfSource (size_t sourceIndex, size_t trackIndex, double at)
    {
        ARAPlaybackRegion* region = nullptr;
        const auto editors = std::exchange (dc->editors, {});
        host->edit ([&]
                    {
                        region = host->createPlaybackRegion (regions[sourceIndex]->getAudioModification(),
                                                             { 0.0, 1.0, at, 1.0, regions[trackIndex]->getRegionSequence() });
                    });
        dc->editors = editors;
        return region;
    }

    std::vector<NoteTuple> oneNote() const { return { { 60, 0.0f, 0.5f - 0.048f } }; }

    const std::shared_ptr<Gate> gateOwner = std::make_shared<Gate>();
    Gate& gate = *gateOwner;
    std::vector<ARAAudioSource*> sources;
    std::vector<ARAPlaybackRegion*> regions;
};

/** Records the analysis starts and stops the pitch model tells its listeners, as "track kind". */
struct AnalysisEvents final : PitchModel::Listener
{
    explicit AnalysisEvents (PitchModel& m) : model (m) { model.addListener (this); }
    ~AnalysisEvents() override { model.removeListener (this); }

    void analysisStarted (const juce::String& track, const juce::String& kind) override
    {
        started.push_back ((track + " " + kind).toStdString());

        if (onStarted != nullptr)
            onStarted();
    }

    void analysisStopped (const juce::String& track, const juce::String& kind) override
    {
        stopped.push_back ((track + " " + kind).toStdString());
    }

    PitchModel& model;
    std::vector<std::string> started, stopped;
    std::function<void()> onStarted;
};

//==============================================================================
TEST (AraAnalysisScheduler, OneTranscriptionRunsAtATimeAndTheNextStartsWhenTheFirstIsImported)
{
    SchedulerDocument doc (2);
    doc.dc->requestAudioToMidi ("T0");
    doc.dc->requestAudioToMidi ("T1");
    doc.dc->requestAudioToMidi ("T1");   // already queued: no second task
    EXPECT_EQ (doc.audioToMidiCounts(), std::make_pair (size_t (0), size_t (2)));
    EXPECT_TRUE (doc.dc->isAudioToMidiPending ("t1"));
    doc.gateQueuedTasks();

    for (auto* source : doc.sources)
        doc.host->enableSamplesAccess (source, true);

    ASSERT_TRUE (doc.gate.waitUntil ([] (Gate& g) { return g.running == 1; }));
    EXPECT_EQ (doc.audioToMidiCounts(), std::make_pair (size_t (1), size_t (1)));
    EXPECT_TRUE (doc.dc->getAnalysis().getPollTimer().isTimerRunning());
    EXPECT_EQ (doc.dc->getAnalysis().getPollTimer().getTimerInterval(), 200);

    doc.gate.release();
    doc.importUntilIdle();

    EXPECT_EQ (doc.gate.mostAtOnce, 1);
    EXPECT_EQ (doc.gate.runs, 2);
    EXPECT_EQ (doc.notesAt (doc.regions[0]), (std::vector<NoteTuple> { { 60, 0.0f, 0.5f - 0.048f } }));
    EXPECT_EQ (doc.notesAt (doc.regions[1]), (std::vector<NoteTuple> { { 60, 0.0f, 0.5f - 0.048f } }));
}

TEST (AraAnalysisScheduler, TranscriptionReadsThroughTheSourcesAnalysisReaderAndWaitsForOne)
{
    SchedulerDocument doc (2);
    doc.dc->requestAudioToMidi ("T1");
    doc.dc->requestAudioToMidi ("T0");
    doc.gateQueuedTasks();

    // The second source gets no reader at all; the first gets its readers, then no further one.
    doc.host->setReaderRefusal (doc.sources[1], true);
    doc.host->enableSamplesAccess (doc.sources[1], true);
    doc.host->enableSamplesAccess (doc.sources[0], true);
    const int openReaders = doc.host->getLiveAudioReaderCount();
    doc.host->setReaderRefusal (doc.sources[0], true);

    doc.gate.release();
    for (int i = 0; i < 2000 && doc.audioToMidiCounts().first != 0; ++i)
    {
        doc.host->notifyModelUpdates();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    EXPECT_EQ (doc.notesAt (doc.regions[0]), (std::vector<NoteTuple> { { 60, 0.0f, 0.5f - 0.048f } }));
    EXPECT_EQ (doc.host->getLiveAudioReaderCount(), openReaders);
    // A source without its analysis reader keeps its task queued, unread.
    EXPECT_EQ (doc.audioToMidiCounts(), std::make_pair (size_t (0), size_t (1)));
    EXPECT_EQ (doc.gate.runs, 1);
}

TEST (AraAnalysisScheduler, QueuedTranscriptionRequestsCombineByTrackClipAndAlgorithm)
{
    struct QueueCase
    {
        const char* what;
        std::function<void (SchedulerDocument&)> requests;
        std::vector<std::string> queued;   ///< "track" or "clip", with the algorithm
    };

    const auto clip = [] (SchedulerDocument& d) { d.dc->requestAudioToMidiForClip ("T0", d.dc->getPositionalClipIdentity (d.regions[0])); };
    const auto track = [] (SchedulerDocument& d) { d.dc->requestAudioToMidi ("T0"); };
    const auto algorithm = [] (SchedulerDocument& d, const char* name)
    { d.dc->pitchModel.SetGroupString (d.dc->pitchModel.IndexOfGroup ("T0"), IDs::PitchAlgoName, name); };

    const QueueCase cases[] = {
        { "a whole-track request replaces the queued clip requests", [&] (auto& d) { clip (d); track (d); }, { "track general" } },
        { "a clip request while the track is queued is ignored", [&] (auto& d) { track (d); clip (d); }, { "track general" } },
        { "a second whole-track request queues nothing", [&] (auto& d) { track (d); track (d); }, { "track general" } },
        { "another algorithm drops the queued requests of the old one",
          [&] (auto& d) { track (d); algorithm (d, "grand piano"); clip (d); }, { "clip grand piano" } },
        { "an algorithm changed only in letter case keeps them",
          [&] (auto& d) { track (d); algorithm (d, "GENERAL"); track (d); }, { "track general" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SchedulerDocument doc (1);
        algorithm (doc, "general");
        c.requests (doc);

        std::vector<std::string> queued;
        doc.tasks().access ([&] (AraAnalysisScheduler::TaskLists::Lists& lists)
                              {
                                  for (auto& task : lists.queuedAudioToMidiTasks)
                                      queued.push_back ((task->playbackRegion != nullptr ? "clip " : "track ") + task->algorithmName);
                              });
        EXPECT_EQ (queued, c.queued);
    }
}

TEST (AraAnalysisScheduler, ATaskWhoseSourceCannotBeReadDoesNotHoldUpTheTasksBehindIt)
{
    SchedulerDocument doc (2);
    doc.host->enableSamplesAccess (doc.sources[1], true);
    doc.dc->requestAudioToMidi ("T0");
    doc.dc->requestAudioToMidi ("T1");

    bool secondRuns = false;
    doc.tasks().access ([&] (AraAnalysisScheduler::TaskLists::Lists& lists)
                          {
                              secondRuns = lists.runningAudioToMidiTasks.size() == 1
                                           && lists.runningAudioToMidiTasks[0]->playbackRegion == nullptr
                                           && lists.runningAudioToMidiTasks[0]->usesSource (doc.sources[1]);
                              for (auto& task : lists.runningAudioToMidiTasks)
                                  task->markCancelled();
                          });
    EXPECT_TRUE (secondRuns);
    EXPECT_EQ (doc.audioToMidiCounts().second, 1u);
}

TEST (AraAnalysisScheduler, TranscriptionRequestsNeedAnOpenEditorAndAKnownTrack)
{
    SchedulerDocument doc (1);
    doc.dc->requestAudioToMidi ("nowhere");
    doc.dc->editors.clear();
    doc.dc->requestAudioToMidi ("T0");
    EXPECT_EQ (doc.audioToMidiCounts(), std::make_pair (size_t (0), size_t (0)));

    // Spectrograms of a whole track are queued without an editor.
    doc.dc->requestSpectrogram ("T0");
    EXPECT_EQ (doc.spectrogramCounts(), std::make_pair (size_t (0), size_t (1)));
}

TEST (AraAnalysisScheduler, AWholeTrackResultReachesEveryClipOfItsSourceEachWithItsOwnCopy)
{
    SchedulerDocument doc (1);
    ARAPlaybackRegion* second = nullptr;
    doc.host->edit ([&]
                    {
                        second = doc.host->createPlaybackRegion (doc.regions[0]->getAudioModification(),
                                                                 { 0.0, 1.0, 5.0, 1.0, doc.regions[0]->getRegionSequence(), nullptr, {},
                                                                   Color { 0.0f, 0.0f, 0.0f } });
                    });
    doc.analyseThroughTheGate ([&] { doc.dc->requestAudioToMidi ("T0"); });

    const auto first = doc.dc->getRegionNoteLayer (doc.regions[0]);
    const auto other = doc.dc->getRegionNoteLayer (second);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (other, nullptr);
    EXPECT_NE (first->notes, other->notes);
    EXPECT_EQ (first->activations.at ("note"), other->activations.at ("note"));
    EXPECT_EQ (doc.notesAt (second), (std::vector<NoteTuple> { { 60, 0.0f, 0.5f - 0.048f } }));
    EXPECT_DOUBLE_EQ (other->regionStart, 5.0);
    // A black clip shows in the default track colour.
    EXPECT_EQ ((uint32_t) other->colour, corvel::palette::defaultTrackColour().getARGB());
}

TEST (AraAnalysisScheduler, AtMostFiveSpectrogramsRunAndTheSixthWaitsForAnImport)
{
    SchedulerDocument doc (6);

    for (auto* source : doc.sources)
    {
        doc.host->setReadDelay (source, std::chrono::milliseconds (20));
        doc.host->enableSamplesAccess (source, true);
    }

    for (int i = 0; i < 6; ++i)
        doc.dc->requestSpectrogram ("T" + juce::String (i));

    EXPECT_EQ (doc.spectrogramCounts(), std::make_pair (size_t (5), size_t (1)));
    doc.importUntilIdle();

    for (int i = 0; i < 6; ++i)
    {
        const auto clip = doc.dc->getPositionalClipIdentity (doc.regions[(size_t) i]);
        EXPECT_NE (doc.dc->pitchModel.GetSpectrogram ("T" + juce::String (i), clip), nullptr) << i;
    }
}

TEST (AraAnalysisScheduler, ASourceWhoseAccessIsWithdrawnIsNotReadAgain)
{
    SchedulerDocument doc (2);
    ASSERT_TRUE (doc.runGatedTranscriptionAndSpectrogram());

    for (auto* source : doc.sources)
        doc.host->enableSamplesAccess (source, false);

    const auto readsAtWithdrawal = std::make_pair (doc.host->getReadCount (doc.sources[0]), doc.host->getReadCount (doc.sources[1]));
    doc.gate.release();
    ASSERT_TRUE (doc.gate.waitUntil ([] (Gate& g) { return g.readsTried == 1; })) << "the gated run goes on to its read";
    EXPECT_EQ (doc.spectrogramCounts().first, 0u);

    // Cancelling lets the held read return: once the run has ended, whatever it was going to read it has read.
    doc.host->updateAudioSourceContent (doc.sources[0], kContentUpdateEverythingChanged);
    ASSERT_TRUE (doc.gate.waitUntil ([] (Gate& g) { return g.running == 0; }));
    EXPECT_EQ (std::make_pair (doc.host->getReadCount (doc.sources[0]), doc.host->getReadCount (doc.sources[1])), readsAtWithdrawal);
}

// A content update and an algorithm switch waited on the host's thread for the transcription they stopped.
TEST (AraAnalysisScheduler, AStopReturnsWhileTheStoppedRunIsHeldAndTheRunAskedAgainWaitsForIt)
{
    struct StopCase
    {
        const char* what;
        std::function<void (SchedulerDocument&)> stop;
    };
    const StopCase cases[] = {
        { "the source's content changed",
          [] (SchedulerDocument& d) { d.host->updateAudioSourceContent (d.sources[0], kContentUpdateEverythingChanged); } },
        { "another algorithm",
          [] (SchedulerDocument& d)
          {
              auto& model = d.dc->pitchModel;
              const auto index = model.IndexOfGroup ("T0");
              model.SetPitchAlgoName (index, model.GetGroupString (index, IDs::PitchAlgoName) == "grand piano" ? "general" : "grand piano", true);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SchedulerDocument doc (1);
        doc.dc->getAnalysis().setWaitLimits ({});
        doc.gate.ignoreCancel = true;
        doc.dc->requestAudioToMidi ("T0");
        doc.gateQueuedTasks();
        doc.host->enableSamplesAccess (doc.sources[0], true);
        ASSERT_TRUE (doc.gate.waitUntil ([] (Gate& g) { return g.running == 1; }));

        EXPECT_TRUE (testsupport::returnsWithoutWaiting ([&] { c.stop (doc); }, [&doc] { doc.gate.release(); }))
            << "the stop waited for the stopped run";

        // The request is queued again and starts once the old run has finished, then runs alone.
        EXPECT_EQ (doc.audioToMidiCounts(), std::make_pair (size_t (0), size_t (1)));
        doc.gateQueuedTasks();
        doc.gate.release();
        doc.importUntilIdle();
        EXPECT_EQ (doc.gate.runs, 2);
        EXPECT_EQ (doc.gate.mostAtOnce, 1);
        EXPECT_EQ (doc.notesAt (doc.regions[0]), (std::vector<NoteTuple> { { 60, 0.0f, 0.5f - 0.048f } }));
    }
}

// Destroying the document controller waited for a stopped run that had not ended, however long it took.
TEST (AraAnalysisScheduler, DestroyingTheControllerLeavesAStuckRunToEndByItselfWithoutWaitingHoldingNoSlot)
{
    SchedulerDocument doc (1);
    doc.dc->getAnalysis().setWaitLimits ({});
    doc.gate.ignoreCancel = true;
    doc.dc->requestAudioToMidi ("T0");
    doc.gateQueuedTasks();
    doc.host->enableSamplesAccess (doc.sources[0], true);
    ASSERT_TRUE (doc.gate.waitUntil ([] (Gate& g) { return g.running == 1; }));

    testsupport::LogCapture log;
    doc.dc->editors.clear();
    const void* document = doc.regions[0]->getRegionSequence()->getDocument();
    // The process's playback preparation pool goes with the last document and waits for its idle workers to end:
    // held here, so that only the analysis's wait is looked at.
    const auto pool = corvel::ara::PlaybackPreparationPool::getSharedPreparationPool();
    EXPECT_TRUE (testsupport::returnsWithoutWaiting (
                     [&]
                     {
                         doc.host->destroyDocumentController();
                         doc.dc = nullptr;
                     },
                     [&doc] { doc.gate.release(); }))
        << "destroying the controller waited for the stuck run";
    EXPECT_TRUE (log.lines.contains ("Stopped analyses left to end on their own after their owner closed: 1")) << log.lines.joinIntoString ("\n");

    // A later document at the same address transcribes at once, and the left run's end keeps its slot.
    EXPECT_TRUE (claimAudioToMidiSlot (document)) << "the stuck run still holds the closed document's slot";

    // Released, the run ends by itself and reads nothing more.
    doc.gate.release();
    ASSERT_TRUE (doc.gate.waitUntil ([] (Gate& g) { return g.running == 0; }));
    EXPECT_EQ (doc.gate.runs, 1);
    EXPECT_FALSE (claimAudioToMidiSlot (document)) << "the left run's end freed the later document's slot";
    releaseAudioToMidiSlot (document);
}

TEST (AraAnalysisScheduler, ResultsOfATrackWhoseAlgorithmChangedWhileRunningAreDiscarded)
{
    SchedulerDocument doc (1);
    doc.dc->requestAudioToMidi ("T0");
    doc.gateQueuedTasks();
    doc.host->enableSamplesAccess (doc.sources[0], true);
    ASSERT_TRUE (doc.gate.waitUntil ([] (Gate& g) { return g.running == 1; }));

    const auto index = doc.dc->pitchModel.IndexOfGroup ("T0");
    const auto algorithm = doc.dc->pitchModel.GetGroupString (index, IDs::PitchAlgoName);
    doc.dc->pitchModel.SetGroupString (index, IDs::PitchAlgoName, algorithm == "grand piano" ? "general" : "grand piano");

    testsupport::LogCapture log;
    doc.gate.release();
    doc.importUntilIdle();

    EXPECT_THAT (doc.notesAt (doc.regions[0]), IsEmpty());
    EXPECT_TRUE (log.lines.contains ("Discarding stale audio-to-MIDI results for track 'T0' from algorithm '" + algorithm + "'"))
        << log.lines.joinIntoString ("\n");
}

// Re-detecting emptied the track's results first: a request that could not start left the clip without notes in the
// model while its editor still showed them.
TEST (AraAnalysisScheduler, ARedetectionKeepsTheTracksNotesUntilNewResultsReplaceThem)
{
    struct Case
    {
        const char* what;
        std::function<void (SchedulerDocument&)> hinder; // what keeps the new analysis from starting
        bool pending;                                    // whether the request waits meanwhile
    };
    const Case cases[] = {
        { "no editor is open, so nothing is asked", [] (SchedulerDocument& d) { d.dc->editors.clear(); }, false },
        { "the source cannot be read, so the request waits",
          [] (SchedulerDocument& d) { d.host->enableSamplesAccess (d.sources[0], false); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SchedulerDocument doc (1);
        doc.dc->requestAudioToMidi ("T0");
        doc.gateQueuedTasks();
        doc.gate.release();
        doc.host->enableSamplesAccess (doc.sources[0], true);
        doc.importUntilIdle();
        const auto before = doc.dc->getRegionNoteLayer (doc.regions[0]);
        ASSERT_NE (before, nullptr);
        ASSERT_EQ (doc.notesAt (doc.regions[0]), doc.oneNote());
        auto& model = doc.dc->pitchModel;
        model.SetNotesEdited (model.IndexOfGroup ("T0"), true);

        c.hinder (doc);
        AnalysisEvents events (model);
        model.RedetectNotes ("T0");
        doc.gateQueuedTasks();
        EXPECT_EQ (doc.dc->isAudioToMidiPending ("T0"), c.pending);
        EXPECT_EQ (doc.dc->getRegionNoteLayer (doc.regions[0]), before);
        EXPECT_EQ (doc.notesAt (doc.regions[0]), doc.oneNote());
        EXPECT_TRUE (model.GetNotesEdited (model.IndexOfGroup ("T0")));
        EXPECT_EQ (events.started, c.pending ? std::vector<std::string> { "T0 AudioToMidi" } : std::vector<std::string> {});

        if (! c.pending)
            continue;
        // Once the source can be read the request runs, and its results replace the old ones.
        doc.host->enableSamplesAccess (doc.sources[0], true);
        doc.importUntilIdle();
        const auto after = doc.dc->getRegionNoteLayer (doc.regions[0]);
        EXPECT_NE (after, before);
        EXPECT_EQ (doc.notesAt (doc.regions[0]), doc.oneNote());
        EXPECT_FALSE (model.GetNotesEdited (model.IndexOfGroup ("T0")));
    }
}

// One clip's analysis stored its notes as a fresh analysis of the whole track: it cleared the track's edited mark
// (the next re-detection replaced every edit without asking) and replaced the notes of the track's other clips of
// the same source, edits and all.
TEST (AraAnalysisScheduler, OneClipsAnalysisLeavesTheOtherClipsNotesAndTheTracksEditedMark)
{
    SchedulerDocument doc (1);
    auto* second = doc.addClipOfSource (0, 0, 5.0);
    doc.analyseThroughTheGate ([&] { doc.dc->requestAudioToMidi ("T0"); });
    const auto firstBefore = doc.dc->getRegionNoteLayer (doc.regions[0]);
    const auto secondBefore = doc.dc->getRegionNoteLayer (second);
    ASSERT_NE (firstBefore, nullptr);
    ASSERT_NE (secondBefore, nullptr);
    auto& model = doc.dc->pitchModel;
    model.SetNotesEdited (model.IndexOfGroup ("T0"), true);

    doc.analyseThroughTheGate ([&] { doc.dc->requestAudioToMidiForClip ("T0", doc.dc->getPositionalClipIdentity (second)); });

    EXPECT_NE (doc.dc->getRegionNoteLayer (second), secondBefore) << "the clip asked for gets new notes";
    EXPECT_EQ (doc.notesAt (second), doc.oneNote());
    EXPECT_EQ (doc.dc->getRegionNoteLayer (doc.regions[0]), firstBefore) << "the other clip of the source keeps its notes";
    EXPECT_TRUE (model.GetNotesEdited (model.IndexOfGroup ("T0")));

    // A whole-track analysis replaces them all and clears the mark.
    doc.analyseThroughTheGate ([&] { model.RedetectNotes ("T0"); });
    EXPECT_NE (doc.dc->getRegionNoteLayer (doc.regions[0]), firstBefore);
    EXPECT_FALSE (model.GetNotesEdited (model.IndexOfGroup ("T0")));
}

// A spectrogram task was once put into the running list before its future was set; an import in that gap
// counted it as finished and deleted it under the starting thread.
TEST (AraAnalysisScheduler, ASpectrogramTaskIsVisibleOnlyWithItsFuture)
{
    SchedulerDocument doc (1);
    doc.host->setReadDelay (doc.sources[0], std::chrono::milliseconds (20));
    doc.host->enableSamplesAccess (doc.sources[0], true);

    AnalysisEvents events (doc.dc->pitchModel);
    std::vector<bool> everyRunningTaskHasItsFuture;
    events.onStarted = [&]
    {
        everyRunningTaskHasItsFuture.push_back (doc.tasks().access ([] (AraAnalysisScheduler::TaskLists::Lists& lists)
        {
            return std::all_of (lists.runningSpectrogramTasks.begin(), lists.runningSpectrogramTasks.end(),
                                [] (auto& task) { return task->analysisFuture.valid(); });
        }));
    };

    doc.dc->requestSpectrogram ("T0");
    EXPECT_EQ (everyRunningTaskHasItsFuture, std::vector<bool> { true });

    doc.importUntilIdle();
    EXPECT_NE (doc.dc->pitchModel.GetSpectrogram ("T0", doc.dc->getRegisteredClipIdentity (doc.regions[0])), nullptr);
}

// The controller's teardown once cancelled its tasks directly, so the views never heard them stop. (Through
// the host, regions leave before the controller goes and stop their tasks; teardown stops what is left.)
TEST (AraAnalysisScheduler, StoppingEverythingAtTeardownReportsEachRunningTaskAndDropsTheQueue)
{
    SchedulerDocument doc (2);
    ASSERT_TRUE (doc.runGatedTranscriptionAndSpectrogram());
    doc.dc->requestAudioToMidi ("T1");
    ASSERT_EQ (doc.audioToMidiCounts(), std::make_pair (size_t (1), size_t (1)));

    AnalysisEvents events (doc.dc->pitchModel);
    doc.dc->getAnalysis().stopAllTasks();

    EXPECT_THAT (events.stopped, ::testing::UnorderedElementsAre ("T0 AudioToMidi", "T1 Spectrogram"))
        << "the running tasks are heard to stop, the queued one is dropped unheard";
    EXPECT_EQ (doc.audioToMidiCounts(), std::make_pair (size_t (0), size_t (0)));
    EXPECT_EQ (doc.spectrogramCounts(), std::make_pair (size_t (0), size_t (0)));
    EXPECT_EQ (doc.gate.runs, 1);
}

// A transcription waiting for its source to become readable was dropped without a word when its clip or source
// went: a window opened meanwhile showed the track's pending work and kept animating its gauge for ever.
TEST (AraAnalysisScheduler, DroppingTheLastWaitingTranscriptionOfATrackIsHeardAsItsStop)
{
    struct DropCase
    {
        const char* what;
        std::function<void (SchedulerDocument&)> drop;
    };
    const DropCase cases[] = {
        { "the host removes the track's only clip",
          [] (SchedulerDocument& d) { d.host->edit ([&] { d.host->destroyPlaybackRegion (d.regions[0]); }); } },
        { "the host deactivates the source for its undo history",
          [] (SchedulerDocument& d) { d.host->edit ([&] { d.host->deactivateAudioSourceForUndoHistory (d.sources[0], true); }); } },
        { "the track's transcription is stopped",
          [] (SchedulerDocument& d) { EXPECT_TRUE (d.dc->getAnalysis().stopAudioToMidiTask (d.regions[0]->getRegionSequence())); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SchedulerDocument doc (1);
        doc.dc->requestAudioToMidi ("T0");
        ASSERT_EQ (doc.audioToMidiCounts(), std::make_pair (size_t (0), size_t (1))) << "no samples access yet";
        ASSERT_TRUE (doc.dc->isAudioToMidiPending ("T0"));

        AnalysisEvents events (doc.dc->pitchModel);
        c.drop (doc);
        EXPECT_FALSE (doc.dc->isAudioToMidiPending ("T0"));
        EXPECT_EQ (events.stopped, std::vector<std::string> { "T0 AudioToMidi" });
    }
}

// A cancelled run that outlived the wait went on reporting progress for its clip's source after the host had
// destroyed it (a crash in the host).
TEST (AraAnalysisScheduler, ARunOutlivingTheCancelOfItsRemovedClipNeverTouchesTheDestroyedSource)
{
    SchedulerDocument doc (1);
    doc.gate.ignoreCancel = true;
    doc.gate.reportsProgress = true;
    doc.dc->requestAudioToMidiForClip ("T0", doc.dc->getPositionalClipIdentity (doc.regions[0]));
    doc.gateQueuedTasks();
    doc.host->enableSamplesAccess (doc.sources[0], true);
    ASSERT_TRUE (doc.gate.waitUntil ([] (Gate& g) { return g.running == 1; }));

    const ARAAudioSource* destroyed = doc.sources[0];
    doc.host->edit ([&]
                    {
                        auto* modification = doc.regions[0]->getAudioModification();
                        doc.host->destroyPlaybackRegion (doc.regions[0]);
                        doc.host->destroyAudioModification (modification);
                        doc.host->enableSamplesAccess (doc.sources[0], false);
                        doc.host->destroyAudioSource (doc.sources[0]);
                    });
    const auto deliveredBefore = doc.host->getDeliveredProgress().size();

    doc.gate.release();
    ASSERT_TRUE (doc.gate.waitUntil ([] (Gate& g) { return g.running == 0; }));
    doc.host->notifyModelUpdates();

    const auto delivered = doc.host->getDeliveredProgress();
    for (size_t i = deliveredBefore; i < delivered.size(); ++i)
        EXPECT_NE (delivered[i].source, destroyed) << "progress " << delivered[i].value << " after the source was destroyed";
}

// Removing one clip once stopped every analysis that read its source, the track's and other tracks' too, and
// queued none of them again: those clips stayed without notes or spectrogram.
TEST (AraAnalysisScheduler, RemovingAClipKeepsTheOtherAnalysesOfItsSourceAndItsTrack)
{
    struct RemovalCase
    {
        const char* what;
        std::function<void (SchedulerDocument&, ARAPlaybackRegion* sameTrack, ARAPlaybackRegion* otherTrack)> request;
        /** Whether the remaining clip on the same track (else on the other track) gets the result. */
        bool sameTrack;
        bool spectrogram;
    };

    const RemovalCase cases[] = {
        { "the track's whole-track transcription", [] (auto& d, auto*, auto*) { d.dc->requestAudioToMidi ("T0"); }, true, false },
        { "another clip's transcription on the track",
          [] (auto& d, auto* same, auto*) { d.dc->requestAudioToMidiForClip ("T0", d.dc->getPositionalClipIdentity (same)); }, true, false },
        { "another track's transcription of the source", [] (auto& d, auto*, auto*) { d.dc->requestAudioToMidi ("T1"); }, false, false },
        { "the track's whole-track spectrogram", [] (auto& d, auto*, auto*) { d.dc->requestSpectrogram ("T0"); }, true, true },
        { "another track's spectrogram of the source", [] (auto& d, auto*, auto*) { d.dc->requestSpectrogram ("T1"); }, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SchedulerDocument doc (2);
        doc.gate.ignoreCancel = true;   // a cancelled run outlives the wait
        auto* sameTrack = doc.addClipOfSource (0, 0, 5.0);
        auto* otherTrack = doc.addClipOfSource (0, 1, 7.0);
        doc.host->setReadDelay (doc.sources[0], std::chrono::milliseconds (50));
        doc.host->enableSamplesAccess (doc.sources[1], true);

        c.request (doc, sameTrack, otherTrack);
        doc.gateQueuedTasks();
        doc.host->enableSamplesAccess (doc.sources[0], true);
        if (! c.spectrogram)
        {
            ASSERT_TRUE (doc.gate.waitUntil ([] (Gate& g) { return g.running == 1; }));
        }
        ASSERT_EQ ((c.spectrogram ? doc.spectrogramCounts() : doc.audioToMidiCounts()), std::make_pair (size_t (1), size_t (0)));

        AnalysisEvents events (doc.dc->pitchModel);
        doc.host->edit ([&] { doc.host->destroyPlaybackRegion (doc.regions[0]); });

        doc.host->setReadDelay (doc.sources[0], std::chrono::milliseconds (0));
        doc.gateQueuedTasks();
        doc.gate.release();
        doc.importUntilIdle();
        ASSERT_TRUE (doc.tasks().empty());

        auto* kept = c.sameTrack ? sameTrack : otherTrack;
        const auto track = c.sameTrack ? juce::String ("T0") : juce::String ("T1");
        if (c.spectrogram)
            EXPECT_NE (doc.dc->pitchModel.GetSpectrogram (track, doc.dc->getRegisteredClipIdentity (kept)), nullptr);
        else
            EXPECT_EQ (doc.notesAt (kept), doc.oneNote());

        // Whatever stopped was heard to start again.
        const auto kind = std::string (c.spectrogram ? " Spectrogram" : " AudioToMidi");
        const auto count = [&] (const std::vector<std::string>& heard) { return std::count (heard.begin(), heard.end(), track.toStdString() + kind); };
        EXPECT_EQ (count (events.started) + 1, count (events.stopped)) << "stopped and started again, or only finished";
    }
}

// Spectrograms cancelled when samples access went away came back only when access returned outside an edit
// cycle; access that returned inside one left the clip without its spectrogram.
TEST (AraAnalysisScheduler, ASpectrogramCancelledWhileItsSourceWasUnreadableComesBackWhenAccessReturns)
{
    for (const bool insideAnEditCycle : { false, true })
    {
        SCOPED_TRACE (insideAnEditCycle ? "access returns inside an edit cycle" : "access returns outside edit cycles");
        SchedulerDocument doc (1);
        doc.host->setReadDelay (doc.sources[0], std::chrono::milliseconds (20));
        doc.host->enableSamplesAccess (doc.sources[0], true);
        doc.dc->requestSpectrogram ("T0");
        ASSERT_EQ (doc.spectrogramCounts(), std::make_pair (size_t (1), size_t (0)));

        doc.host->enableSamplesAccess (doc.sources[0], false);
        EXPECT_EQ (doc.spectrogramCounts(), std::make_pair (size_t (0), size_t (0)));
        // A stopped pass that outlasted the stop's wait (a starved worker) is retired, and a new pass of the source
        // waits for it: access returns once it has ended.
        ASSERT_TRUE (allRetiredEnd (doc.dc->getAnalysis().getRunner())) << "the stopped pass never ended";

        doc.host->setReadDelay (doc.sources[0], std::chrono::milliseconds (0));

        if (insideAnEditCycle)
            doc.host->edit ([&] { doc.host->enableSamplesAccess (doc.sources[0], true); });
        else
            doc.host->enableSamplesAccess (doc.sources[0], true);

        EXPECT_EQ (doc.spectrogramCounts(), std::make_pair (size_t (1), size_t (0)));
        doc.importUntilIdle();
        EXPECT_NE (doc.dc->pitchModel.GetSpectrogram ("T0", doc.dc->getRegisteredClipIdentity (doc.regions[0])), nullptr);
    }
}

/** Holds the reads of sources made on analysis threads (not those of the playback preparation's threads) until
    released, whatever the reading task's cancel flag says: a stalled disk. */
struct HeldReads : testsupport::Gate<HeldReads>
{
    int waiting = 0;

    void holdReadsOf (AraTestHost& host, ARAAudioSource* source)
    {
        host.setReadHook (source, [this]
                          {
                              if (juce::Thread::getCurrentThread() != nullptr)
                                  return;
                              std::unique_lock<std::mutex> lock (mutex);
                              ++waiting;
                              changed.notify_all();
                              changed.wait (lock, [this] { return open; });
                              --waiting;
                              changed.notify_all();
                          });
    }
};

/** T0, which plays sources 0 and 2, starts its spectrogram with every source readable; its read of source 0 is
    held. Withdrawing source 2's access then stops the pass, which is retired with that read still held. False when
    it did not come to that. */
bool retireHeldSpectrogram (SchedulerDocument& doc, HeldReads& held)
{
    held.holdReadsOf (*doc.host, doc.sources[0]);
    for (auto* source : doc.sources)
        doc.host->enableSamplesAccess (source, true);
    doc.dc->requestSpectrogram ("T0");
    if (! held.waitUntil ([] (HeldReads& h) { return h.waiting == 1; }))
        return false;
    doc.host->enableSamplesAccess (doc.sources[2], false);
    return doc.dc->getAnalysis().getRunner().getNumRetired() == 1;
}

// Stopping everything waited for the stuck tasks on the host's thread: once for all of them at best, each on its own
// at worst.
TEST (AraAnalysisScheduler, StoppingEverythingReturnsWithoutWaitingForTheStuckTasks)
{
    // A stuck transcription and four spectrograms held in host reads that never return.
    constexpr int spectrograms = 4;
    SchedulerDocument doc (1 + spectrograms);
    doc.dc->getAnalysis().setWaitLimits ({});
    HeldReads held;
    doc.gate.ignoreCancel = true;
    doc.dc->requestAudioToMidi ("T0");
    doc.gateQueuedTasks();
    doc.host->enableSamplesAccess (doc.sources[0], true);
    ASSERT_TRUE (doc.gate.waitUntil ([] (Gate& g) { return g.running == 1; }));
    for (size_t i = 1; i <= spectrograms; ++i)
    {
        held.holdReadsOf (*doc.host, doc.sources[i]);
        doc.host->enableSamplesAccess (doc.sources[i], true);
        doc.dc->requestSpectrogram ("T" + juce::String ((int) i));
    }
    ASSERT_TRUE (held.waitUntil ([] (HeldReads& h) { return h.waiting == spectrograms; }));

    auto& runner = doc.dc->getAnalysis().getRunner();
    EXPECT_TRUE (testsupport::returnsWithoutWaiting ([&] { doc.dc->getAnalysis().stopAllTasks(); },
                                                     [&]
                                                     {
                                                         held.release();
                                                         doc.gate.release();
                                                     }))
        << "stopping waited for the stuck tasks";
    EXPECT_EQ (runner.getNumRetired(), (size_t) (1 + spectrograms));

    held.release();
    doc.gate.release();
    EXPECT_TRUE (allRetiredEnd (runner));
}

// A spectrogram that did not stop in time kept its host readers, and the source notifications looked only at the
// running tasks: a reader of it outlived the audio source the host destroyed.
TEST (AraAnalysisScheduler, ARetiredSpectrogramGivesBackTheReaderOfASourceTheHostDestroys)
{
    SchedulerDocument doc (3);
    // T0 plays the sources of all three tracks: its spectrogram reads them in turn, and its read of the first is held.
    doc.addClipOfSource (1, 0, 5.0);
    doc.addClipOfSource (2, 0, 7.0);
    // Withdrawing the third source's access stops the task, which is retired (its read is held) with the readers of
    // the other two.
    HeldReads held;
    ASSERT_TRUE (retireHeldSpectrogram (doc, held));
    auto& runner = doc.dc->getAnalysis().getRunner();

    // The host destroys the second source: no reader of it may outlive it.
    const auto destroyedRef = doc.sources[1]->getHostRef();
    ASSERT_GT (doc.host->getLiveAudioReaderCount (destroyedRef), 0);
    const auto editors = std::exchange (doc.dc->editors, {});
    doc.host->edit ([&]
                    {
                        auto* modification = doc.regions[1]->getAudioModification();
                        for (auto* region : modification->getPlaybackRegions())
                            doc.host->destroyPlaybackRegion (region);
                        doc.host->destroyAudioModification (modification);
                        doc.host->destroyAudioSource (doc.sources[1]);
                    });
    doc.dc->editors = editors;
    EXPECT_EQ (doc.host->getLiveAudioReaderCount (destroyedRef), 0);
    EXPECT_EQ (runner.getNumRetired(), 1u) << "the held read still runs";

    held.release();
    EXPECT_TRUE (allRetiredEnd (runner));
}

// A start that found no worker was only covered through capture mode: here it must keep its place at the front of
// the queue and be tried again by the poll, not be lost or overtaken.
TEST (AraAnalysisScheduler, AStartThatFindsNoWorkerKeepsItsPlaceAndThePollStartsItLater)
{
    SchedulerDocument doc (2);
    AnalysisEvents events (doc.dc->pitchModel);
    for (auto* source : doc.sources)
        doc.host->enableSamplesAccess (source, true);

    // The document's one transcription slot is taken, as by a worker of this document still ending.
    const void* document = doc.regions[0]->getRegionSequence()->getDocument();
    ASSERT_TRUE (claimAudioToMidiSlot (document));
    struct SlotRelease
    {
        const void* owner;
        bool held = true;
        void release() { if (std::exchange (held, false)) releaseAudioToMidiSlot (owner); }
        ~SlotRelease() { release(); }
    } slot { document };

    doc.dc->requestAudioToMidi ("T0");
    doc.dc->requestAudioToMidi ("T1");
    doc.gateQueuedTasks();
    doc.gate.release();
    const auto queuedTracks = [&doc]
    {
        return doc.tasks().access ([] (AraAnalysisScheduler::TaskLists::Lists& l)
                                   {
                                       std::vector<juce::String> names;
                                       for (auto& task : l.queuedAudioToMidiTasks)
                                           names.push_back (corvel::ara::getUniqueTrackName (&task->regionSequence));
                                       return names;
                                   });
    };
    EXPECT_EQ (doc.audioToMidiCounts(), std::make_pair (size_t (0), size_t (2)));
    EXPECT_EQ (queuedTracks(), (std::vector<juce::String> { "T0", "T1" }));
    EXPECT_TRUE (doc.dc->getAnalysis().getPollTimer().isTimerRunning()) << "nothing would try again";

    doc.host->notifyModelUpdates(); // the poll's import tries again: the slot is still taken
    EXPECT_EQ (queuedTracks(), (std::vector<juce::String> { "T0", "T1" })) << "the failed task lost its place";
    EXPECT_THAT (events.started, IsEmpty());

    slot.release();
    doc.importUntilIdle();
    EXPECT_EQ (events.started, (std::vector<std::string> { "T0 AudioToMidi", "T1 AudioToMidi" }));
    EXPECT_EQ (doc.gate.runs, 2);
    EXPECT_EQ (doc.notesAt (doc.regions[0]), doc.oneNote());
    EXPECT_EQ (doc.notesAt (doc.regions[1]), doc.oneNote());
}

// The hold-back of a clip whose stopped spectrogram still reads had no test of its own in this mode: a second pass
// over the same source started beside the stuck one.
TEST (AraAnalysisScheduler, ASpectrogramWaitsWhileARetiredOneStillReadsItsSourceAndOthersStartMeanwhile)
{
    SchedulerDocument doc (3);
    // T0 plays sources 0 and 2 and reads them in turn; T1 has a clip of its own source and one of source 0.
    doc.addClipOfSource (2, 0, 5.0);
    auto* sharedClip = doc.addClipOfSource (0, 1, 7.0);
    // Source 2 goes: T0's pass stops but is retired, its read of source 0 still held.
    HeldReads held;
    ASSERT_TRUE (retireHeldSpectrogram (doc, held));
    auto& runner = doc.dc->getAnalysis().getRunner();

    // T1's clip of source 0 waits for the retired pass; its other clip starts at once.
    const auto clipOf = [&doc] (ARAPlaybackRegion* region) { return juce::String (doc.dc->getRegisteredClipIdentity (region)); };
    doc.dc->requestSpectrogramForClip ("T1", clipOf (sharedClip));
    EXPECT_EQ (doc.spectrogramCounts(), std::make_pair (size_t (0), size_t (1)));
    EXPECT_TRUE (doc.dc->getAnalysis().getPollTimer().isTimerRunning()) << "nothing would try again";
    doc.dc->requestSpectrogramForClip ("T1", clipOf (doc.regions[1]));
    EXPECT_EQ (doc.spectrogramCounts(), std::make_pair (size_t (1), size_t (1)));

    for (int i = 0; i < 3; ++i)
        doc.host->notifyModelUpdates();
    EXPECT_EQ (doc.tasks().access ([] (AraAnalysisScheduler::TaskLists::Lists& l) { return l.queuedSpectrogramTasks.size(); }), 1u)
        << "the held-back clip started beside the retired pass";
    EXPECT_EQ (held.waiting, 1);

    // Once the retired pass has ended, the poll starts the held-back clip.
    held.release();
    EXPECT_TRUE (allRetiredEnd (runner));
    doc.importUntilIdle();
    EXPECT_EQ (doc.spectrogramCounts(), std::make_pair (size_t (0), size_t (0)));
    for (auto* region : { sharedClip, doc.regions[1] })
        EXPECT_NE (doc.dc->pitchModel.GetSpectrogram ("T1", doc.dc->getRegisteredClipIdentity (region)), nullptr);
}

/** How many gated runs wait at the gate now. */
int runningAt (Gate& gate)
{
    std::lock_guard<std::mutex> lock (gate.mutex);
    return gate.running;
}

constexpr double longTakeSeconds = 25 * 60.0, retakeSeconds = 3 * 60.0;

// A retake recorded after a long take got its notes only once the long take's whole transcription had ended.
TEST (AraAnalysisScheduler, ATakesTranscriptionRunsBesideALongOneWhileTheNextTakeWaitsForIt)
{
    using analysistasks::Wait;
    // T0 and T3 are long (T3 just past a take's length), T1 and T2 takes (T2 as long as a take lasts).
    SchedulerDocument doc ({ longTakeSeconds, retakeSeconds, analysistasks::takeSeconds, analysistasks::takeSeconds + 1.0 });
    auto& analysis = doc.dc->getAnalysis();
    const auto takes = std::make_shared<Gate>();

    doc.transcribeThrough (0, doc.gateOwner);
    ASSERT_TRUE (doc.gate.waitUntil ([] (Gate& g) { return g.running == 1; }));
    doc.transcribeThrough (3, doc.gateOwner);
    EXPECT_EQ (doc.audioToMidiCounts(), std::make_pair (size_t (1), size_t (1))) << "a long transcription ran beside the other";

    doc.transcribeThrough (1, takes);
    ASSERT_EQ (doc.audioToMidiCounts(), std::make_pair (size_t (2), size_t (1))) << "the take waited for the long transcription";
    ASSERT_TRUE (takes->waitUntil ([] (Gate& g) { return g.running == 1; }));
    doc.transcribeThrough (2, takes);
    EXPECT_EQ (doc.audioToMidiCounts(), std::make_pair (size_t (2), size_t (2))) << "a second take ran beside the first";
    EXPECT_EQ (analysis.getWait ("T1", analysistasks::audioToMidiKind), Wait::none);
    EXPECT_EQ (analysis.getWait ("T2", analysistasks::audioToMidiKind), Wait::turn);

    // Both takes' notes come, one after the other, while the long transcription still runs.
    takes->release();
    ASSERT_TRUE (doc.importUntil ([&doc] { return doc.notesAt (doc.regions[1]) == doc.oneNote(); })) << "the take's notes never came";
    ASSERT_EQ (doc.audioToMidiCounts(), std::make_pair (size_t (2), size_t (1))) << "the next take did not follow the first";
    ASSERT_TRUE (doc.importUntil ([&doc] { return doc.notesAt (doc.regions[2]) == doc.oneNote(); })) << "the next take's notes never came";
    EXPECT_EQ (takes->mostAtOnce, 1);
    EXPECT_EQ (runningAt (doc.gate), 1);
    EXPECT_THAT (doc.notesAt (doc.regions[0]), IsEmpty());
    EXPECT_EQ (doc.audioToMidiCounts(), std::make_pair (size_t (1), size_t (1)));

    doc.gate.release();
    ASSERT_TRUE (doc.importUntil ([&doc] { return doc.tasks().empty(); }));
    EXPECT_EQ (doc.gate.mostAtOnce, 1);
    EXPECT_EQ (doc.notesAt (doc.regions[0]), doc.oneNote());
    EXPECT_EQ (doc.notesAt (doc.regions[3]), doc.oneNote());
}

// The document's one transcription lane was held by any stopped run still winding down: a retake waited for a stopped
// long take, and a long take for a stopped retake.
TEST (AraAnalysisScheduler, AStoppedTranscriptionStillRunningHoldsOnlyItsOwnLane)
{
    struct LaneCase
    {
        const char* what;
        double stopped;   ///< seconds of the stopped run's source, and of the track asked for in its lane
        double otherLane; ///< seconds of the track asked for in the other lane
    };
    const LaneCase cases[] = {
        { "a stopped long transcription", longTakeSeconds, retakeSeconds },
        { "a stopped take's transcription", retakeSeconds, longTakeSeconds },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SchedulerDocument doc ({ c.stopped, c.stopped, c.otherLane });
        auto& runner = doc.dc->getAnalysis().getRunner();
        doc.gate.ignoreCancel = true; // the stopped run outlives its stop
        doc.transcribeThrough (0, doc.gateOwner);
        ASSERT_TRUE (doc.gate.waitUntil ([] (Gate& g) { return g.running == 1; }));
        ASSERT_TRUE (doc.dc->getAnalysis().stopAudioToMidiTask (doc.regions[0]->getRegionSequence()));
        ASSERT_EQ (runner.getNumRetired(), 1u);

        const auto others = std::make_shared<Gate>();
        others->release();
        doc.transcribeThrough (1, others);
        doc.transcribeThrough (2, others);
        ASSERT_EQ (doc.audioToMidiCounts(), std::make_pair (size_t (1), size_t (1)))
            << "the other lane's transcription waited for the stopped run, or its own lane's did not";
        ASSERT_TRUE (doc.importUntil ([&doc] { return doc.notesAt (doc.regions[2]) == doc.oneNote(); }))
            << "the other lane's notes never came";
        EXPECT_EQ (doc.audioToMidiCounts(), std::make_pair (size_t (0), size_t (1))) << "it started beside the stopped run";
        EXPECT_EQ (runningAt (doc.gate), 1);

        // Once the stopped run has ended, the poll starts the one that waited in its lane.
        doc.gate.release();
        ASSERT_TRUE (doc.importUntil ([&doc] { return doc.tasks().empty(); }));
        EXPECT_EQ (doc.notesAt (doc.regions[1]), doc.oneNote());
        EXPECT_TRUE (allRetiredEnd (runner));
    }
}
} // namespace
