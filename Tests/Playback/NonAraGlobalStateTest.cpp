#include "Playback/NonAraGlobalState.h"

#include "Analysis/AnalysisImport.h"
#include "Analysis/AnalysisStage.h"
#include "Analysis/AnalysisTestSupport.h"
#include "Core/Identifiers.h"
#include "Core/PluginProcessor.h"
#include "Core/StateChunk.h"
#include "Model/SongModelStream.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Platform/System/StoppedWork.h"
#include "Support/Gate.h"
#include "Support/GateWatchdog.h"
#include "Support/GatedClips.h"
#include "Support/HeldJobThread.h"
#include "Support/LogCapture.h"
#include "Support/MessagePump.h"
#include "Support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <thread>

#include <unistd.h>

namespace
{
using testsupport::LogCapture;

std::vector<int> pitchesOf (const std::shared_ptr<AAudioToPitch::OutputResults>& r)
{
    std::vector<int> pitches;
    if (r != nullptr && r->notes != nullptr)
        for (const auto& n : r->notes->notes)
            pitches.push_back (n->note);
    return pitches;
}

/** The log lines about clip files (the first task of a process also logs the runtime's version). */
int fileLines (const LogCapture& log)
{
    int n = 0;
    for (const auto& line : log.lines)
        n += line.startsWith ("Capture audio file") ? 1 : 0;
    return n;
}

struct Recorder : PitchModel::Listener
{
    juce::StringArray events;
    void analysisStarted (const juce::String& t, const juce::String& k) override { events.add ("started " + t + " " + k); }
    void analysisStopped (const juce::String& t, const juce::String& k) override { events.add ("stopped " + t + " " + k); }
    void notesImported (const juce::String& key) override { events.add ("imported " + key); }
    void layerAdded (const juce::String& t, const juce::String& c, double, double) override { events.add ("added " + t + "|" + c); }
};

/** Asks the state whether audio-to-MIDI work is pending each time it hears a task start or stop: the
    scheduler must not hold its lists' lock while the pitch model calls out. */
struct PendingAsker : PitchModel::Listener
{
    NonAraGlobalState& asked;
    juce::StringArray heard;
    explicit PendingAsker (NonAraGlobalState& s) : asked (s) {}
    void note (const juce::String& what, const juce::String& track, const juce::String& kind)
    {
        heard.add (what + " " + kind + (asked.isAudioToMidiPending (track) ? " pending" : " idle"));
    }
    void analysisStarted (const juce::String& t, const juce::String& k) override { note ("started", t, k); }
    void analysisStopped (const juce::String& t, const juce::String& k) override { note ("stopped", t, k); }
};

/** Tones one after another: (MIDI note, start, length) in seconds, silence between them. */
struct Tone
{
    int note;
    double start, length;
};

std::vector<float> tones (const std::vector<Tone>& list, double rate, double seconds)
{
    std::vector<float> x (static_cast<size_t> (rate * seconds), 0.0f);
    for (const auto& t : list)
    {
        const auto hz = analysistest::midiToHz (t.note);
        const auto first = static_cast<size_t> (t.start * rate);
        for (size_t i = 0; i < static_cast<size_t> (t.length * rate) && first + i < x.size(); ++i)
            x[first + i] = static_cast<float> (0.4 * std::sin (2.0 * M_PI * hz * static_cast<double> (i) / rate));
    }
    return x;
}

using testsupport::pumpUntil;

/** Holds a worker in a stage until the stage is opened, then its thread at the thread's very end (after its result is
    published) until the gate is released. */
struct WorkerEndGate : testsupport::Gate<WorkerEndGate>
{
    bool stageOpen = false;
    int inStage = 0, atThreadEnd = 0;

    void holdInStage()
    {
        std::unique_lock<std::mutex> lock (mutex);
        ++inStage;
        changed.notify_all();
        changed.wait (lock, [this] { return stageOpen || open; });
    }

    void openStage()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stageOpen = true;
        }
        changed.notify_all();
    }

    void holdAtThreadEnd()
    {
        std::unique_lock<std::mutex> lock (mutex);
        ++atThreadEnd;
        changed.notify_all();
        changed.wait (lock, [this] { return open; });
    }
};

/** Makes the calling thread wait at `gate` when it ends: its destructors run after an asynchronous call's result is
    ready, before the thread has returned. */
void holdThisThreadAtItsEnd (std::shared_ptr<WorkerEndGate> gate)
{
    struct AtEnd
    {
        std::shared_ptr<WorkerEndGate> gate;
        ~AtEnd()
        {
            if (gate != nullptr)
                gate->holdAtThreadEnd();
        }
    };
    thread_local AtEnd atEnd;
    atEnd.gate = std::move (gate);
}

/** Long enough for any stopped task to end on a loaded machine. */
constexpr std::chrono::seconds longCancelWait { 120 };

using testsupport::GatedClips;

/** A capture-mode state over a capture folder of its own. */
struct StateFixture : ::testing::Test,
                      NonAraGlobalState::WarningListener
{
    testsupport::ScopedConfigHome home;
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();
    std::unique_ptr<GatedClips> gated; // outlives the state, whose workers may wait at its gate
    std::unique_ptr<NonAraGlobalState> state;
    Recorder recorder;
    juce::StringArray warnings;

    void SetUp() override
    {
        ASSERT_TRUE (analysistest::loadBuildRuntime());
        folder.createDirectory();
        state = makeNonAraGlobalState();
        state->settings.SetCaptureFolder (folder.getFullPathName());
        // The tests assert what a stop that ends does: on a busy machine a stopped task may take longer than the
        // plug-in's cancel wait and be retired. Tests of retirement set a short wait of their own.
        state->getAnalysis().getRunner().setCancelWait (longCancelWait);
        state->addWarningListener (this);
        state->pitchModel.addListener (&recorder);
    }

    void TearDown() override
    {
        if (gated != nullptr)
            gated->release();
        if (state != nullptr)
        {
            state->removeWarningListener (this);
            state->pitchModel.removeListener (&recorder);
        }
        state.reset();
        letEndedTasksGo();
        folder.deleteRecursively();
    }

    /** Ended tasks are destroyed on the thread for stopped work, with the readers of `gated` they hold: it outlives
        them. */
    void letEndedTasksGo()
    {
        EXPECT_TRUE (testsupport::waitForJobsHandedOver (systeminfo::stoppedwork::post));
    }

    void clipFileMissing (const juce::String& m) override { warnings.add (m); }

    /** Replaces the state by a new one over the same folder whose stops wait `cancelWait` (one case of a table). */
    void freshState (std::chrono::milliseconds cancelWait)
    {
        if (state != nullptr)
            state->pitchModel.removeListener (&recorder);
        state.reset();
        letEndedTasksGo();
        gated.reset();
        state = makeNonAraGlobalState();
        state->settings.SetCaptureFolder (folder.getFullPathName());
        state->getAnalysis().getRunner().setCancelWait (cancelWait);
    }

    /** Adds a clip without the analysis request that the pitch model makes for every new clip. */
    void addQuietClip (const juce::String& track, const juce::String& name, double start, double length)
    {
        auto* callbacks = state->pitchModel.callbacks;
        state->pitchModel.callbacks = nullptr;
        state->addClip (track, name, start, length);
        state->pitchModel.callbacks = callbacks;
    }

    /** Runs fn on the scheduler's task lists (under their lock) and returns what it returns. */
    template <typename Fn>
    decltype (auto) onTasks (Fn&& fn)
    {
        return state->getAnalysis().getTaskLists().access (std::forward<Fn> (fn));
    }

    bool noTasks() { return state->getAnalysis().getTaskLists().empty(); }

    /** (running, queued) audio-to-MIDI or spectrogram tasks. */
    using Counts = std::pair<size_t, size_t>;

    Counts audioToMidiCounts()
    {
        return onTasks ([] (auto& l) { return std::make_pair (l.runningAudioToMidiTasks.size(), l.queuedAudioToMidiTasks.size()); });
    }

    Counts spectrogramCounts()
    {
        return onTasks ([] (auto& l) { return std::make_pair (l.runningSpectrogramTasks.size(), l.queuedSpectrogramTasks.size()); });
    }

    /** A ".gated" clip file of the track, added without the analysis request of a new clip; the state reads such
        files through `gated`, made on the first call. */
    GatedClips& addGatedClip (const juce::String& track, const juce::String& name)
    {
        if (gated == nullptr)
        {
            gated = std::make_unique<GatedClips>();
            state->formatManager.registerFormat (new GatedClips::Format (*gated), false);
        }
        folder.getChildFile (name).replaceWithText ("gated clip");
        addQuietClip (track, name, 0.0, 2.0);
        return *gated;
    }

    /** A track "T" with one gated clip whose spectrogram or transcription is requested: its run waits at the gate
        in a read, or with holdOpen while it opens the clip. */
    GatedClips& requestGatedRun (bool spectrogram, bool holdOpen = false)
    {
        state->addTrack ("T");
        auto& gate = addGatedClip ("T", "take.gated");
        {
            std::lock_guard<std::mutex> lock (gate.mutex);
            gate.holdOpens = holdOpen;
        }
        if (spectrogram)
            state->requestSpectrogramForClip ("T", "take.gated");
        else
            state->requestAudioToMidiForClip ("T", "take.gated");
        return gate;
    }

    /** Requests the transcription of one clip with `onEnter` set on its worker before it starts (it is queued while
        the state's slot is taken). */
    void transcribeClipWithHook (const juce::String& track, const juce::String& clip, std::function<void (AnalysisStage)> onEnter)
    {
        claimAudioToMidiSlot (state.get());
        state->requestAudioToMidiForClip (track, clip);
        onTasks ([&] (auto& lists)
                 {
                     for (auto& task : lists.queuedAudioToMidiTasks)
                         task->analysisStage.onEnter = onEnter;
                 });
        releaseAudioToMidiSlot (state.get());
        state->startNextAudioToMidiTask();
    }

    juce::File clipWav (const juce::String& name, double seconds = 1.0)
    {
        return testsupport::writeMonoWav (folder.getChildFile (name), tones ({ { 69, 0.1, seconds * 0.5 } }, 16000.0, seconds), 16000.0);
    }
};
} // namespace

TEST_F (StateFixture, TracksAndClipsAreListedOnceInTheOrderAdded)
{
    state->addTrack ("");
    EXPECT_EQ (state->pitchModel.GetNumGroups(), 0);

    state->addTrack ("Vocals");
    addQuietClip ("Vocals", "b.wav", 1.0, 2.0);
    addQuietClip ("Vocals", "a.wav", 4.0, 1.5);
    addQuietClip ("Vocals", "b.wav", 9.0, 9.0);
    state->addTrack ("Vocals"); // does not reset its clips

    EXPECT_EQ (state->listClipKeys ("Vocals"), (std::vector<juce::String> { "Vocals|b.wav", "Vocals|a.wav" }));
    EXPECT_EQ (recorder.events.joinIntoString (","), "added Vocals|b.wav,added Vocals|a.wav");
    const auto clip = state->findClip ("Vocals", "a.wav");
    ASSERT_NE (clip, nullptr);
    EXPECT_EQ (clip->startSeconds, 4.0);
    EXPECT_EQ (clip->endSeconds, 5.5);
    EXPECT_EQ (state->findClip ("Vocals", "c.wav"), nullptr);
    EXPECT_TRUE (state->listClipKeys ("Nobody").empty());
    EXPECT_EQ (state->pitchModel.GetGroupColour (state->pitchModel.IndexOfGroup ("Vocals")), juce::Colour (0xffceaf5a));

    // A clip without addTrack makes the list but no group: its analysis requests do nothing.
    clipWav ("c.wav");
    addQuietClip ("Loose", "c.wav", 0.0, 1.0);
    EXPECT_EQ (state->listClipKeys ("Loose"), (std::vector<juce::String> { "Loose|c.wav" }));
    state->requestAudioToMidi ("Loose");
    state->requestSpectrogram ("Loose");
    EXPECT_TRUE (noTasks());

    // Removing a layer or the group forgets the clip or the track.
    state->pitchModel.RemoveLayer ("Vocals", "b.wav");
    EXPECT_EQ (state->listClipKeys ("Vocals"), (std::vector<juce::String> { "Vocals|a.wav" }));
    state->pitchModel.RemoveGroup ("Vocals");
    EXPECT_TRUE (state->getTrackClips().count ("Vocals") == 0);
}

TEST_F (StateFixture, RemovingAllTracksDropsTheirGroupsClipsAndResultsButNoOtherTracks)
{
    state->addTrack ("Vocals");
    addQuietClip ("Vocals", "a.wav", 0.0, 1.0);
    state->addLayerResults ("a.wav", "Vocals", std::make_shared<AAudioToPitch::OutputResults>(), 1);
    // Results of a track the state does not list (another owner's) stay.
    state->pitchModel.StoreResults ({ "x.wav", "Elsewhere" }, std::make_shared<AAudioToPitch::OutputResults>(), 1);
    ASSERT_NE (state->pitchModel.GetLayerResults ("Vocals|a.wav"), nullptr);

    state->removeAllTracks();
    EXPECT_EQ (state->pitchModel.IndexOfGroup ("Vocals"), -1);
    EXPECT_TRUE (state->getTrackClips().empty());
    EXPECT_EQ (state->pitchModel.GetLayerResults ("Vocals|a.wav"), nullptr);
    EXPECT_NE (state->pitchModel.GetLayerResults ("Elsewhere|x.wav"), nullptr);
}

TEST_F (StateFixture, ClipNamesMustBePlainFileNamesInsideTheCaptureFolder)
{
    state->addTrack ("T");
    // "~" and "~root" were taken as plain: juce::File reads them as home folders.
    const juce::String refused[] = { "../outside.wav", "sub/x.wav", "sub\\x.wav", "..", ".", "", "/etc/passwd", "~",
                                     "~root", "take\x01.wav", juce::String::repeatedString ("x", 252) + ".wav" };
    for (const auto& name : refused)
    {
        SCOPED_TRACE (name);
        LogCapture log;
        state->addClip ("T", name, 0.0, 1.0);
        state->addLayerResults (name, "T", std::make_shared<AAudioToPitch::OutputResults>(), 1);
        EXPECT_TRUE (state->listClipKeys ("T").empty());
        EXPECT_EQ (state->pitchModel.GetLayerResults (juce::String ("T|") + name), nullptr);
        EXPECT_EQ (state->clipFile (name), juce::File());
        EXPECT_EQ (log.lines.size(), 1) << log.lines.joinIntoString ("\n");
    }

    state->addClip ("T", "Corvel take (2) ~ v1.wav", 0.0, 1.0);
    EXPECT_EQ (state->listClipKeys ("T").size(), 1u);
    EXPECT_EQ (state->clipFile ("Corvel take (2) ~ v1.wav"), folder.getChildFile ("Corvel take (2) ~ v1.wav"));
}

TEST_F (StateFixture, MissingDamagedOrRatelessClipFilesLeaveAnEmptyClipAndOneLogLine)
{
    state->addTrack ("T");

    // Missing: the request is refused as a whole, with the warning of its kind.
    {
        LogCapture log;
        addQuietClip ("T", "gone.wav", 0.0, 1.0);
        state->requestAudioToMidi ("T");
        state->requestSpectrogramForClip ("T", "gone.wav");
        EXPECT_EQ (fileLines (log), 2) << log.lines.joinIntoString ("\n");
        EXPECT_EQ (warnings, juce::StringArray (NonAraGlobalState::missingFileAudioToMidiMessage,
                                                NonAraGlobalState::missingFileSpectrogramMessage));
        EXPECT_TRUE (noTasks());
        EXPECT_EQ (state->listClipKeys ("T").size(), 1u);
    }

    // Damaged: the file exists but is no audio, or claims a rate below 1 Hz. The task is dropped when due.
    folder.getChildFile ("junk.wav").replaceWithText ("not a wave file at all, just text");
    auto patch = [] (const juce::File& file, const char* chunk, int offset, std::initializer_list<unsigned char> value)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        auto* data = static_cast<char*> (bytes.getData());
        char* const end = data + std::min<size_t> (bytes.getSize(), 256);
        const char* at = std::search (data, end, chunk, chunk + 4);
        ASSERT_NE (at, end);
        std::copy (value.begin(), value.end(), data + (at - data) + offset);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    };
    patch (clipWav ("rateless.wav"), "fmt ", 12, { 0, 0, 0, 0 });

    for (const auto* name : { "junk.wav", "rateless.wav" })
    {
        SCOPED_TRACE (name);
        addQuietClip ("T", name, 0.0, 1.0);
        LogCapture log;
        state->requestAudioToMidiForClip ("T", name);
        state->requestSpectrogramForClip ("T", name);
        ASSERT_TRUE (pumpUntil ([this] { return noTasks(); }));
        EXPECT_EQ (fileLines (log), 2) << log.lines.joinIntoString ("\n");
        EXPECT_EQ (state->pitchModel.GetLayerResults (juce::String ("T|") + name), nullptr);
    }
}

TEST_F (StateFixture, SpectrogramRequestsStartFiveTasksAndQueueEachRequestOnce)
{
    const analysistest::ScopedContractNetwork contract;
    state->addTrack ("T");
    for (int i = 0; i < 7; ++i)
    {
        const auto name = "clip" + juce::String (i) + ".wav";
        clipWav (name);
        addQuietClip ("T", name, i * 2.0, 1.0);
    }

    recorder.events.clear();
    for (int i = 0; i < 7; ++i)
        state->requestSpectrogramForClip ("T", "clip" + juce::String (i) + ".wav");
    state->requestSpectrogramForClip ("T", "clip5.wav"); // waiting already
    state->requestSpectrogramForClip ("T", "clip0.wav"); // running

    ASSERT_EQ (spectrogramCounts(), (Counts { 5, 2 }));
    EXPECT_EQ (recorder.events.size(), 5);

    // A tick on which all five have finished imports them all but starts only one waiting task.
    onTasks ([] (auto& l)
             {
                 for (auto& task : l.runningSpectrogramTasks)
                     task->analysisFuture.wait();
             });
    state->getAnalysis().poll();
    EXPECT_EQ (spectrogramCounts(), (Counts { 1, 1 }));
    EXPECT_EQ (recorder.events.size(), 11);

    // Each finished tick starts one waiting task; all of them end with their layer stored.
    ASSERT_TRUE (pumpUntil ([this] { return noTasks(); }));
    for (int i = 0; i < 7; ++i)
    {
        auto spec = state->pitchModel.GetSpectrogram ("T", "clip" + juce::String (i) + ".wav");
        ASSERT_NE (spec, nullptr) << i;
        EXPECT_EQ (spec->getTimelineStart(), i * 2.0);
        EXPECT_EQ (spec->getSourceEnd(), 1.0);
    }
    EXPECT_EQ (recorder.events.size(), 14);
}

TEST_F (StateFixture, AudioToMidiQueueFollowsTheTracksAlgorithmAndWholeTrackRequests)
{
    const analysistest::ScopedContractNetwork contract;
    state->addTrack ("T");
    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
    {
        clipWav (name);
        addQuietClip ("T", name, 0.0, 1.0);
    }

    // The first request runs; until a poll picks it up the others wait.
    state->requestAudioToMidiForClip ("T", "a.wav");
    state->requestAudioToMidiForClip ("T", "a.wav");
    state->requestAudioToMidiForClip ("T", "b.wav");
    state->requestAudioToMidiForClip ("T", "c.wav");
    state->requestAudioToMidiForClip ("T", "b.wav");
    ASSERT_EQ (audioToMidiCounts(), (Counts { 1, 2 }));
    EXPECT_TRUE (state->isAudioToMidiPending ("T"));
    EXPECT_FALSE (state->isAudioToMidiPending ("U"));

    // The whole track replaces the waiting single clips; a second whole-track request adds nothing.
    state->requestAudioToMidi ("T");
    state->requestAudioToMidi ("T");
    ASSERT_EQ (audioToMidiCounts().second, 1u);
    EXPECT_TRUE (onTasks ([] (auto& l) { return l.queuedAudioToMidiTasks[0]->wholeTrack; }));
    EXPECT_EQ (onTasks ([] (auto& l) { return l.queuedAudioToMidiTasks[0]->clipFiles.size(); }), 3u);

    // Another algorithm: the tasks of the old one go, the running one too; the new one starts at once.
    state->pitchModel.SetPitchAlgoName (0, "guitar dist", false);
    state->requestAudioToMidiForClip ("T", "c.wav");
    ASSERT_EQ (audioToMidiCounts(), (Counts { 1, 0 }));
    EXPECT_EQ (onTasks ([] (auto& l) { return l.runningAudioToMidiTasks[0]->algorithmName; }), "guitar dist");

    LogCapture log;
    ASSERT_TRUE (pumpUntil ([this] { return ! state->isAudioToMidiPending ("T"); }));
    EXPECT_FALSE (log.lines.contains ("Discarding stale audio-to-MIDI results for track 'T' from algorithm 'general'"))
        << "the old algorithm's run was stopped, not left to finish";
    EXPECT_EQ (state->pitchModel.GetLayerResults ("T|a.wav"), nullptr);
    EXPECT_NE (state->pitchModel.GetLayerResults ("T|c.wav"), nullptr) << log.lines.joinIntoString ("\n");

    // A whole-track analysis announces each clip's import; a clip removed meanwhile is dropped.
    recorder.events.clear();
    state->requestAudioToMidi ("T");
    state->pitchModel.RemoveLayer ("T", "b.wav");
    ASSERT_TRUE (pumpUntil ([this] { return ! state->isAudioToMidiPending ("T"); }));
    EXPECT_EQ (recorder.events.joinIntoString (","),
               "started T AudioToMidi,imported T|a.wav,imported T|c.wav,stopped T AudioToMidi");
    EXPECT_NE (state->pitchModel.GetLayerResults ("T|a.wav"), nullptr);
    EXPECT_EQ (state->pitchModel.GetLayerResults ("T|b.wav"), nullptr);
}

// The poll ran every 200 ms for as long as the instance lived once it had analysed anything.
TEST_F (StateFixture, ThePollRunsOnlyWhileThereIsAnalysisToFollow)
{
    const analysistest::ScopedContractNetwork contract;
    const auto& poll = state->getAnalysis().getPollTimer();
    state->addTrack ("T");
    clipWav ("a.wav");
    addQuietClip ("T", "a.wav", 0.0, 1.0);
    EXPECT_FALSE (poll.isTimerRunning());

    for (const auto* round : { "first request", "a request after the poll stopped" })
    {
        SCOPED_TRACE (round);
        state->requestAudioToMidi ("T");
        state->requestSpectrogram ("T");
        EXPECT_TRUE (poll.isTimerRunning());
        ASSERT_TRUE (pumpUntil ([&] { return noTasks() && ! poll.isTimerRunning(); }));
        EXPECT_NE (state->pitchModel.GetSpectrogram ("T", "a.wav"), nullptr);
    }

    // A stopped run that finishes in the background is still followed until it has gone.
    auto& gate = addGatedClip ("T", "take.gated");
    state->getAnalysis().getRunner().setCancelWait (std::chrono::milliseconds (100));
    state->requestAudioToMidiForClip ("T", "take.gated");
    ASSERT_TRUE (gate.waitUntil ([] (GatedClips& g) { return g.readsWaiting == 1; }));
    state->cancelAudioToMidi ("T");
    ASSERT_EQ (state->getAnalysis().getRunner().getNumRetired(), 1u);
    state->getAnalysis().poll();
    EXPECT_TRUE (poll.isTimerRunning());
    gate.release();
    ASSERT_TRUE (pumpUntil ([&] { return state->getAnalysis().getRunner().getNumRetired() == 0 && ! poll.isTimerRunning(); }));
}

TEST_F (StateFixture, AClipShowsTheNotesTheCommandLineToolWritesForEveryNetwork)
{
    // The tool imports like the state and applies the threshold that a track of its network starts with.
    const float confidences[] = { 0.25f, 0.32f, 0.58f, 0.62f, 0.66f, 0.9f };
    AAudioToPitch::OutputResults analysed;
    analysed.activations["note"] = std::make_shared<Block2d<float>> (88, 8);
    analysed.notes = std::make_shared<NoteEventList>();
    for (int i = 0; i < 6; ++i)
    {
        auto n = std::make_unique<NoteEvent>();
        n->note = 60 + i;
        n->startTime = 0.1f + 0.4f * static_cast<float> (i);
        n->endTime = n->startTime + 0.3f;
        n->confidence = confidences[i];
        analysed.notes->notes.push_back (std::move (n));
    }

    for (const auto* network : { "general", "grand piano", "guitar dist" })
    {
        SCOPED_TRACE (network);
        const juce::String track (network);
        state->addTrack (track);
        state->pitchModel.SetPitchAlgoName (state->pitchModel.IndexOfGroup (track), network, false);
        addQuietClip (track, "a.wav", 0.0, 3.0);

        const analysisimport::ClipWindow window { 0.0, 3.0, 0.0, 3.0 };
        state->addLayerResults ("a.wav", track, analysisimport::importResults (analysed, window, -1).results, 0);
        const auto shown = state->pitchModel.GetLayerResults (track + "|a.wav");

        auto tool = analysisimport::importResults (analysed, window, -1).results;
        tool->SetThreshold (PitchModel::DefaultNoteStartFor (std::string (network)));
        tool->UpdateVisibleNotes();

        ASSERT_NE (shown, nullptr);
        EXPECT_EQ (pitchesOf (shown), pitchesOf (tool));
        EXPECT_FALSE (pitchesOf (tool).empty());
    }
}

TEST_F (StateFixture, CancellingStopsRunningAndWaitingTasksWithTheirStopNotice)
{
    const analysistest::ScopedContractNetwork contract;
    state->addTrack ("T");
    for (const auto* name : { "a.wav", "b.wav" })
    {
        clipWav (name, 4.0);
        addQuietClip ("T", name, 0.0, 4.0);
    }
    recorder.events.clear();
    PendingAsker asker (*state);
    state->pitchModel.addListener (&asker);
    state->requestAudioToMidiForClip ("T", "a.wav");
    state->requestAudioToMidiForClip ("T", "b.wav");
    state->requestSpectrogram ("T");

    EXPECT_TRUE (state->cancelAudioToMidi ("T"));   // the running one
    EXPECT_EQ (audioToMidiCounts(), (Counts { 0, 1 }));
    EXPECT_TRUE (state->cancelAudioToMidi ("T"));   // then the waiting one
    EXPECT_FALSE (state->cancelAudioToMidi ("T"));
    EXPECT_TRUE (state->cancelSpectrogram ("T"));
    EXPECT_FALSE (state->cancelSpectrogram ("T"));
    state->pitchModel.removeListener (&asker);
    // The waiting one never started, but a window shows pending work: dropping the last of it is heard too.
    EXPECT_EQ (recorder.events.joinIntoString (","),
               "started T AudioToMidi,started T Spectrogram,stopped T AudioToMidi,stopped T AudioToMidi,stopped T Spectrogram");
    EXPECT_EQ (asker.heard.joinIntoString (","),
               "started AudioToMidi pending,started Spectrogram pending,stopped AudioToMidi pending,stopped AudioToMidi idle,"
               "stopped Spectrogram idle");

    // Destroying the state with work in flight waits for it and tells the listeners.
    state->requestAudioToMidi ("T");
    state->requestSpectrogram ("T");
    recorder.events.clear();
    {
        LogCapture log;
        state.reset();
        EXPECT_TRUE (log.lines.contains ("NonAra Controller closing"));
    }
    EXPECT_TRUE (recorder.events.contains ("stopped T AudioToMidi"));
    EXPECT_TRUE (recorder.events.contains ("stopped T Spectrogram"));
}

// One clip's fresh notes cleared the whole track's edited mark: the edits of its other clips then counted as none,
// and the next re-analysis replaced them without the question.
TEST_F (StateFixture, OnlyAWholeTrackAnalysisClearsTheTracksEditedMark)
{
    const analysistest::ScopedContractNetwork contract;
    struct Case
    {
        const char* what;
        std::function<void (NonAraGlobalState&)> request;
        bool editedAfter;
    };
    const Case cases[] = {
        { "a new clip's analysis", [] (NonAraGlobalState& s) { s.requestAudioToMidiForClip ("T", "b.wav"); }, true },
        { "the whole track's analysis", [] (NonAraGlobalState& s) { s.requestAudioToMidi ("T"); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        freshState (longCancelWait);
        state->addTrack ("T");
        for (const auto* name : { "a.wav", "b.wav" })
        {
            clipWav (name);
            addQuietClip ("T", name, 0.0, 1.0);
        }
        auto& model = state->pitchModel;
        model.SetNotesEdited (model.IndexOfGroup ("T"), true); // the notes of a.wav were edited

        c.request (*state);
        ASSERT_TRUE (pumpUntil ([this] { return ! state->isAudioToMidiPending ("T"); }));
        ASSERT_NE (model.GetLayerResults ("T|b.wav"), nullptr);
        EXPECT_EQ (model.GetNotesEdited (model.IndexOfGroup ("T")), c.editedAfter);
    }
}

// Stopping a running spectrogram waited for its whole constant-Q pass, and stopping a transcription for its whole
// run: a state restore or closing the plug-in froze the host's window for as long.
TEST_F (StateFixture, StoppingAnAnalysisHeldInAReadReturnsAtOnceAndLeavesItToFinish)
{
    const analysistest::ScopedContractNetwork contract;
    struct StopCase
    {
        const char* what;
        bool spectrogram;
        std::function<void (NonAraGlobalState&)> stop;
    };
    const StopCase cases[] = {
        { "cancelling the track's spectrogram", true, [] (NonAraGlobalState& s) { s.cancelSpectrogram ("T"); } },
        { "cancelling the track's transcription", false, [] (NonAraGlobalState& s) { s.cancelAudioToMidi ("T"); } },
        { "removing every track, as a state restore does", true, [] (NonAraGlobalState& s) { s.removeAllTracks(); } },
        { "stopping everything, as closing does", false, [] (NonAraGlobalState& s) { s.getAnalysis().stopAllTasks(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        freshState (AnalysisTaskRunner::defaultCancelWait);
        auto& gate = requestGatedRun (c.spectrogram);
        ASSERT_TRUE (gate.waitUntil ([] (GatedClips& g) { return g.readsWaiting == 1; }));

        EXPECT_TRUE (testsupport::returnsWithoutWaiting ([&] { c.stop (*state); }, [&gate] { gate.release(); }))
            << "the stop waited for the held read";
        EXPECT_EQ (onTasks ([] (auto& l) { return l.runningSpectrogramTasks.size() + l.runningAudioToMidiTasks.size(); }), 0u);
        EXPECT_EQ (state->getAnalysis().getRunner().getNumRetired(), 1u);

        // Once the read returns the run ends by itself and goes; nothing of it is imported.
        gate.release();
        ASSERT_TRUE (pumpUntil ([this]
                                {
                                    state->getAnalysis().poll();
                                    return state->getAnalysis().getRunner().getNumRetired() == 0;
                                }));
        EXPECT_EQ (state->pitchModel.GetSpectrogram ("T", "take.gated"), nullptr);
    }
}

// Closing waited for a stopped run until its held read came back (for ever with a folder that never answers), and a
// run orphaned while it opened its clip went on through the state's formats after they were gone.
TEST_F (StateFixture, ClosingWithAHeldReadReturnsAtOnceAndTheRunEndsByItselfOwningWhatItReads)
{
    struct CloseCase
    {
        const char* what;
        bool spectrogram, holdOpen;
    };
    const CloseCase cases[] = {
        { "a transcription held in a read", false, false },
        { "a spectrogram held in a read", true, false },
        { "a transcription held opening its clip", false, true },
        { "a spectrogram held opening its clip", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        freshState (AnalysisTaskRunner::defaultCancelWait);
        auto& gate = requestGatedRun (c.spectrogram, c.holdOpen);
        ASSERT_TRUE (gate.waitUntil ([] (GatedClips& g) { return g.readsWaiting + g.opensWaiting == 1; }));

        state->pitchModel.removeListener (&recorder);
        EXPECT_TRUE (testsupport::returnsWithoutWaiting ([&] { state.reset(); }, [&gate] { gate.release(); }))
            << "closing waited for the held read";

        // Once the read comes back the run ends by itself and frees everything it held, the formats it opened its
        // clip through included, which stayed alive for it.
        gate.release();
        ASSERT_TRUE (gate.waitUntil ([] (GatedClips& g)
                                     {
                                         return g.opensAfterFormatGone > 0
                                                || (g.opensWaiting == 0 && g.readersAlive == 0 && g.formatsAlive == 0);
                                     }));
        EXPECT_EQ (gate.opensAfterFormatGone, 0) << "the run opened its clip through formats that had gone";
        if (gate.opensAfterFormatGone > 0)
        {
            static_cast<void> (gated.release()); // leaked: the run may still use it
            return;
        }
    }
}

// Importing a finished transcription, or letting a stopped one go once it had ended, joined its worker's thread on the
// host's thread: a thread at the analysis priority that had published its results but not yet returned.
TEST_F (StateFixture, FinishedTranscriptionsGoWithoutWaitingForTheirThreadsToReturn)
{
    const analysistest::ScopedContractNetwork contract;
    struct Case
    {
        const char* what;
        bool stoppedWhileRunning;
        std::function<void (NonAraGlobalState&)> operation;
    };
    const Case cases[] = {
        { "importing its notes", false, [] (NonAraGlobalState& s) { s.getAnalysis().importAudioToMidiResults(); } },
        { "stopping it once it has finished", false, [] (NonAraGlobalState& s) { s.cancelAudioToMidi ("T"); } },
        { "letting it go after its stop", true, [] (NonAraGlobalState& s) { s.getAnalysis().getRunner().dropFinished(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        freshState (AnalysisTaskRunner::defaultCancelWait);
        auto gate = std::make_shared<WorkerEndGate>(); // outlives the state: the worker's thread waits at it
        state->addTrack ("T");
        clipWav ("take.wav");
        addQuietClip ("T", "take.wav", 0.0, 1.0);

        transcribeClipWithHook ("T", "take.wav", [gate, hold = c.stoppedWhileRunning] (AnalysisStage stage)
                                {
                                    if (hold && stage == AnalysisStage::networkLoad)
                                        gate->holdInStage();
                                    if (stage == AnalysisStage::finished)
                                        holdThisThreadAtItsEnd (gate);
                                });
        if (c.stoppedWhileRunning)
        {
            ASSERT_TRUE (gate->waitUntil ([] (WorkerEndGate& g) { return g.inStage == 1; }));
            state->cancelAudioToMidi ("T");
            ASSERT_EQ (state->getAnalysis().getRunner().getNumRetired(), 1u);
            gate->openStage();
        }
        ASSERT_TRUE (gate->waitUntil ([] (WorkerEndGate& g) { return g.atThreadEnd == 1; }));

        EXPECT_TRUE (testsupport::returnsWithoutWaiting ([&] { c.operation (*state); }, [gate] { gate->release(); }))
            << "the host's thread waited for the worker's thread to return";
        EXPECT_TRUE (noTasks());
        EXPECT_EQ (state->getAnalysis().getRunner().getNumRetired(), 0u);

        gate->release();
        ASSERT_TRUE (pumpUntil ([] { return ! systeminfo::stoppedwork::isBusy(); }));
    }
}

// Finished analyses were freed where they were imported, on the host's thread: freeing waits for the allocator's
// locks, which starved analysis threads hold at times. A finished task still holds its clip's reader until it goes.
TEST_F (StateFixture, FinishedAnalysesAreFreedOnTheThreadForStoppedWork)
{
    const analysistest::ScopedContractNetwork contract;
    const struct
    {
        const char* what;
        bool spectrogram;
    } cases[] = { { "a transcription", false }, { "a spectrogram", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        freshState (AnalysisTaskRunner::defaultCancelWait);
        auto& gate = requestGatedRun (c.spectrogram);
        ASSERT_TRUE (gate.waitUntil ([] (GatedClips& g) { return g.readsWaiting == 1; }));

        const auto held = testsupport::holdJobThread (systeminfo::stoppedwork::post);
        ASSERT_NE (held, nullptr);
        gate.release();
        const bool imported = pumpUntil ([this]
                                         {
                                             state->getAnalysis().poll();
                                             return noTasks();
                                         });
        const int readersLeft = [&gate]
        {
            std::lock_guard<std::mutex> lock (gate.mutex);
            return gate.readersAlive;
        }();
        held->release();
        ASSERT_TRUE (imported);
        EXPECT_TRUE (c.spectrogram ? state->pitchModel.GetSpectrogram ("T", "take.gated") != nullptr
                                   : state->pitchModel.GetLayerResults ("T|take.gated") != nullptr)
            << "nothing was imported";
        EXPECT_EQ (readersLeft, 1) << "the finished analysis was freed on the host's thread";
        ASSERT_TRUE (gate.waitUntil ([] (GatedClips& g) { return g.readersAlive == 0; })) << "the finished analysis was never freed";
    }
}

// A transcription stopped while it opened its clip files went on to load the network.
TEST_F (StateFixture, ATranscriptionStoppedWhileItOpensItsFilesLoadsNoNetwork)
{
    const analysistest::ScopedContractNetwork contract;
    freshState (AnalysisTaskRunner::defaultCancelWait);
    auto gate = std::make_shared<WorkerEndGate>();
    auto entered = std::make_shared<std::vector<AnalysisStage>>(); // written by the worker, read once it has ended
    state->addTrack ("T");
    clipWav ("take.wav");
    addQuietClip ("T", "take.wav", 0.0, 1.0);

    transcribeClipWithHook ("T", "take.wav", [gate, entered] (AnalysisStage stage)
                            {
                                entered->push_back (stage);
                                if (stage == AnalysisStage::openFiles)
                                    gate->holdInStage();
                            });
    ASSERT_TRUE (gate->waitUntil ([] (WorkerEndGate& g) { return g.inStage == 1; }));

    state->cancelAudioToMidi ("T");
    gate->openStage();
    ASSERT_TRUE (pumpUntil ([this]
                            {
                                state->getAnalysis().poll();
                                return state->getAnalysis().getRunner().getNumRetired() == 0;
                            }));
    EXPECT_EQ (*entered, (std::vector<AnalysisStage> { AnalysisStage::openFiles, AnalysisStage::finished }));
}

// A clip whose transcription waited in the queue counted as not being transcribed.
TEST_F (StateFixture, AClipWhoseTranscriptionWaitsInTheQueueIsPending)
{
    state->addTrack ("T");
    clipWav ("a.wav");
    addQuietClip ("T", "a.wav", 0.0, 1.0);
    claimAudioToMidiSlot (state.get()); // another transcription of the instance runs
    state->requestAudioToMidiForClip ("T", "a.wav");
    ASSERT_EQ (audioToMidiCounts(), Counts (0, 1));

    EXPECT_TRUE (state->isAudioToMidiPendingForClip ("T", "a.wav"));
    EXPECT_FALSE (state->isAudioToMidiPendingForClip ("T", "b.wav"));
    EXPECT_FALSE (state->isAudioToMidiPendingForClip ("U", "a.wav"));

    state->getAnalysis().cancelAllTasks();
    releaseAudioToMidiSlot (state.get());
    EXPECT_FALSE (state->isAudioToMidiPendingForClip ("T", "a.wav"));
}

// The queue rule: a transcription waits while a stopped one of the instance still runs, and the poll is what starts it
// once that one has ended (with the instance's slot free, nothing else holds it back).
TEST_F (StateFixture, ATranscriptionWaitsForTheStoppedOneStillRunningAndThePollStartsItOnceThatEnds)
{
    const analysistest::ScopedContractNetwork contract;
    freshState (AnalysisTaskRunner::defaultCancelWait);
    auto gate = std::make_shared<WorkerEndGate>();
    state->addTrack ("T");
    clipWav ("a.wav");
    clipWav ("b.wav");
    addQuietClip ("T", "a.wav", 0.0, 1.0);
    addQuietClip ("T", "b.wav", 1.0, 1.0);

    transcribeClipWithHook ("T", "a.wav", [gate] (AnalysisStage stage)
                            {
                                if (stage == AnalysisStage::networkLoad)
                                    gate->holdInStage();
                            });
    ASSERT_TRUE (gate->waitUntil ([] (WorkerEndGate& g) { return g.inStage == 1; }));

    // Stopped as closing stops it (the poll stops too), then the slot freed as if its owner had gone.
    state->getAnalysis().stopAllTasks();
    ASSERT_FALSE (state->getAnalysis().getPollTimer().isTimerRunning());
    ASSERT_EQ (state->getAnalysis().getRunner().getNumRetired(), 1u);
    releaseAudioToMidiSlot (state.get());

    state->requestAudioToMidiForClip ("T", "b.wav");
    EXPECT_EQ (audioToMidiCounts(), Counts (0, 1)) << "it started beside the stopped one";
    EXPECT_TRUE (state->getAnalysis().getPollTimer().isTimerRunning()) << "nothing would start it once the stopped one ends";

    gate->openStage();
    ASSERT_TRUE (pumpUntil ([this]
                            {
                                return state->getAnalysis().getRunner().getNumRetired() == 0 && noTasks()
                                       && state->pitchModel.GetLayerResults ("T|b.wav") != nullptr;
                            }))
        << "the waiting transcription never ran";
}

// A retake recorded while a long clip was transcribed got its notes only with the long clip's, minutes later.
TEST_F (StateFixture, ATakesTranscriptionRunsBesideALongClipsWhileOtherLongClipsWaitTheirTurn)
{
    const analysistest::ScopedContractNetwork contract;
    auto gate = std::make_shared<WorkerEndGate>();
    state->addTrack ("T");
    state->addTrack ("U");
    // The tracks know the clips' lengths: the files are short.
    clipWav ("long.wav");
    clipWav ("other.wav");
    clipWav ("take.wav");
    clipWav ("retake.wav");
    addQuietClip ("T", "long.wav", 0.0, 25 * 60.0);
    addQuietClip ("U", "other.wav", 0.0, analysistasks::takeSeconds + 1.0);
    addQuietClip ("T", "take.wav", 1500.0, 3.5);
    addQuietClip ("T", "retake.wav", 1510.0, analysistasks::takeSeconds);

    transcribeClipWithHook ("T", "long.wav", [gate] (AnalysisStage stage)
                            {
                                if (stage == AnalysisStage::networkLoad)
                                    gate->holdInStage();
                            });
    ASSERT_TRUE (gate->waitUntil ([] (WorkerEndGate& g) { return g.inStage == 1; }));
    struct OpenAtEnd
    {
        std::shared_ptr<WorkerEndGate> gate;
        ~OpenAtEnd() { gate->openStage(); }
    } openAtEnd { gate }; // a failed check ends the test at once
    state->requestAudioToMidiForClip ("U", "other.wav");
    EXPECT_EQ (audioToMidiCounts(), Counts (1, 1)) << "a long clip ran beside the instance's running transcription";
    EXPECT_EQ (state->getAnalysisWait ("U", analysistasks::audioToMidiKind), analysistasks::Wait::turn);
    EXPECT_EQ (state->getAnalysisWait ("T", analysistasks::audioToMidiKind), analysistasks::Wait::none) << "it works";

    state->requestAudioToMidiForClip ("T", "take.wav");
    ASSERT_EQ (audioToMidiCounts(), Counts (2, 1)) << "the take waited for the long clip's transcription";
    state->requestAudioToMidiForClip ("T", "retake.wav");
    ASSERT_TRUE (pumpUntil ([this]
                            {
                                return state->pitchModel.GetLayerResults ("T|take.wav") != nullptr
                                       && state->pitchModel.GetLayerResults ("T|retake.wav") != nullptr;
                            }))
        << "the takes' notes never came";
    EXPECT_EQ (state->pitchModel.GetLayerResults ("T|long.wav"), nullptr);
    EXPECT_EQ (audioToMidiCounts(), Counts (1, 1));

    gate->openStage();
    ASSERT_TRUE (pumpUntil ([this] { return noTasks() && state->pitchModel.GetLayerResults ("U|other.wav") != nullptr; }));
    EXPECT_NE (state->pitchModel.GetLayerResults ("T|long.wav"), nullptr);
}

// A state closed while its stopped transcription still ran left that run holding the state's slot: a later state at
// the same address could not transcribe until the run ended, for ever with a read that never returns.
TEST_F (StateFixture, ClosingWithATranscriptionStillRunningFreesTheSlotForALaterStateAtItsAddress)
{
    freshState (AnalysisTaskRunner::defaultCancelWait);
    auto& gate = requestGatedRun (false);
    ASSERT_TRUE (gate.waitUntil ([] (GatedClips& g) { return g.readsWaiting == 1; }));

    const void* address = state.get();
    state->pitchModel.removeListener (&recorder);
    ASSERT_TRUE (testsupport::returnsWithoutWaiting ([&] { state.reset(); }, [&gate] { gate.release(); }))
        << "closing waited for the held read";
    EXPECT_TRUE (claimAudioToMidiSlot (address)) << "the stopped run still holds the closed state's slot";

    // The run's end, once its read returns, leaves the later owner's slot alone.
    gate.release();
    ASSERT_TRUE (gate.waitUntil ([] (GatedClips& g) { return g.readersAlive == 0 && g.formatsAlive == 0; }));
    EXPECT_FALSE (claimAudioToMidiSlot (address)) << "the stopped run's end freed a later owner's slot";
    releaseAudioToMidiSlot (address);
}

// The process of a host that closed an instance whose read never comes back still ends as it should.
TEST_F (StateFixture, AProcessThatClosedAStateWithAReadHeldForEverExitsCleanly)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            testsupport::endChildWithinBound();
            state->getAnalysis().getRunner().setCancelWait (std::chrono::milliseconds (100));
            state->addTrack ("T");
            auto& gate = addGatedClip ("T", "take.gated");
            state->requestAudioToMidiForClip ("T", "take.gated");
            if (! gate.waitUntil ([] (GatedClips& g) { return g.readsWaiting == 1; }))
                std::_Exit (3);
            state->pitchModel.removeListener (&recorder);
            state.reset();
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

// A restore stopped the transcriptions, waited, then stopped the spectrograms, and each task that did not stop had a
// cancel wait of its own: with four transcriptions and two spectrograms retired one restore took seconds.
TEST_F (StateFixture, OneOperationStopsEveryStuckTaskOfBothKindsWithoutWaitingForThem)
{
    const analysistest::ScopedContractNetwork contract;
    struct OperationCase
    {
        const char* what;
        std::function<void (NonAraGlobalState&)> stop;
    };
    const OperationCase cases[] = {
        { "removing every track, as a state restore does", [] (NonAraGlobalState& s) { s.removeAllTracks(); } },
        { "stopping everything, as closing does", [] (NonAraGlobalState& s) { s.getAnalysis().stopAllTasks(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        freshState (AnalysisTaskRunner::defaultCancelWait);
        state->pitchModel.addListener (&recorder);
        auto& runner = state->getAnalysis().getRunner();

        // One transcription and five spectrograms, each held in a read that does not look at its cancel flag.
        state->addTrack ("T");
        auto& gate = addGatedClip ("T", "take0.gated");
        state->requestAudioToMidiForClip ("T", "take0.gated");
        for (int i = 0; i < 5; ++i)
        {
            const auto name = "take" + juce::String (i) + ".gated";
            addGatedClip ("T", name);
            state->requestSpectrogramForClip ("T", name);
        }
        ASSERT_TRUE (gate.waitUntil ([] (GatedClips& g) { return g.readsWaiting == 6; }));

        recorder.events.clear();
        EXPECT_TRUE (testsupport::returnsWithoutWaiting ([&] { c.stop (*state); }, [&gate] { gate.release(); }))
            << "the stop waited for the stuck tasks";
        EXPECT_EQ (runner.getNumRetired(), 6u);
        EXPECT_EQ (recorder.events.size(), 6) << recorder.events.joinIntoString (",");
        EXPECT_TRUE (noTasks());

        gate.release();
        ASSERT_TRUE (pumpUntil ([&runner]
                                {
                                    runner.dropFinished();
                                    return runner.getNumRetired() == 0;
                                }));
        state->pitchModel.removeListener (&recorder);
    }
}

// A retired spectrogram held back nothing: each restore while a clip's reads stalled left one more worker on it,
// and more than five constant-Q passes ran at once.
TEST_F (StateFixture, RetiredSpectrogramsHoldBackTheirClipAndCountAgainstTheLimit)
{
    struct HoldCase
    {
        const char* what;
        int retired;           // stuck spectrograms left by the restore
        juce::String request;  // clip asked for afterwards
    };
    const HoldCase cases[] = {
        { "the same clip as a retired one", 1, "take0.gated" },
        { "another clip while five retired ones run", 5, "other.gated" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        freshState (std::chrono::milliseconds (50));
        auto& runner = state->getAnalysis().getRunner();

        state->addTrack ("T");
        for (int i = 0; i < c.retired; ++i)
        {
            const auto name = "take" + juce::String (i) + ".gated";
            addGatedClip ("T", name);
            state->requestSpectrogramForClip ("T", name);
        }
        auto& gate = *gated;
        ASSERT_TRUE (gate.waitUntil ([&c] (GatedClips& g) { return g.readsWaiting == c.retired; }));
        state->removeAllTracks();
        ASSERT_EQ (runner.getNumRetired(), (size_t) c.retired);

        // The restored state has the clip again and asks for its spectrogram: it waits for the retired ones.
        state->addTrack ("T");
        addGatedClip ("T", c.request);
        state->requestSpectrogramForClip ("T", c.request);
        EXPECT_EQ (spectrogramCounts(), (Counts { 0, 1 }));
        state->getAnalysis().poll();
        EXPECT_EQ (spectrogramCounts(), (Counts { 0, 1 }));

        // Once they have ended, the poll starts it.
        gate.release();
        ASSERT_TRUE (pumpUntil ([this] { return noTasks(); }));
        EXPECT_NE (state->pitchModel.GetSpectrogram ("T", c.request), nullptr);
        EXPECT_EQ (runner.getNumRetired(), 0u);
    }
}

// A state restore opened every clip file on the message thread (inside the host's setStateInformation), so a slow
// folder stalled the host's window.
TEST_F (StateFixture, ClipFilesAreOpenedOnTheAnalysisThreadsNeverOnTheMessageThread)
{
    const analysistest::ScopedContractNetwork contract;
    state->addTrack ("T");
    auto& gate = addGatedClip ("T", "take.gated");
    gate.release();
    state->requestAudioToMidiForClip ("T", "take.gated");
    state->requestSpectrogramForClip ("T", "take.gated");
    ASSERT_TRUE (pumpUntil ([this] { return noTasks(); }));

    EXPECT_EQ (gate.opens, 2);
    EXPECT_EQ (gate.opensOnMessageThread, 0);
    EXPECT_NE (state->pitchModel.GetSpectrogram ("T", "take.gated"), nullptr);
    EXPECT_NE (state->pitchModel.GetLayerResults ("T|take.gated"), nullptr);
}

// Spectrogram tasks were announced, then listed, and only then given their worker.
TEST_F (StateFixture, ASpectrogramTaskIsAnnouncedOnlyOnceItIsListedWithItsWorker)
{
    clipWav ("a.wav");
    state->addTrack ("T");
    addQuietClip ("T", "a.wav", 0.0, 1.0);

    struct Checker final : PitchModel::Listener
    {
        NonAraGlobalState& checked;
        std::vector<bool> listedWithWorker;
        explicit Checker (NonAraGlobalState& s) : checked (s) {}
        void analysisStarted (const juce::String& track, const juce::String&) override
        {
            auto* task = checked.getAnalysis().findSpectrogramTask (track, {});
            listedWithWorker.push_back (task != nullptr && task->analysisFuture.valid());
        }
    } checker (*state);

    state->pitchModel.addListener (&checker);
    state->requestSpectrogramForClip ("T", "a.wav");
    state->pitchModel.removeListener (&checker);
    EXPECT_EQ (checker.listedWithWorker, std::vector<bool> { true });
    ASSERT_TRUE (pumpUntil ([this] { return noTasks(); }));
}

// Another algorithm dropped only the waiting transcriptions: the running one of the old algorithm went on, and
// on a long clip the new one waited minutes for it.
TEST_F (StateFixture, AnotherAlgorithmStopsTheRunningTranscriptionOfTheOldOne)
{
    const analysistest::ScopedContractNetwork contract;
    auto& gate = requestGatedRun (false);
    ASSERT_TRUE (gate.waitUntil ([] (GatedClips& g) { return g.readsWaiting == 1; }));
    ASSERT_NE (state->findRunningAudioToMidiTask ("T", "take.gated", "general"), nullptr);

    recorder.events.clear();
    state->getAnalysis().getRunner().setCancelWait (std::chrono::milliseconds (100));
    state->pitchModel.SetPitchAlgoName (0, "guitar dist", true);

    EXPECT_EQ (state->findRunningAudioToMidiTask ("T", "take.gated", "general"), nullptr);
    EXPECT_TRUE (recorder.events.contains ("stopped T AudioToMidi")) << recorder.events.joinIntoString (",");
    EXPECT_NE (state->findQueuedAudioToMidiTask ("T", {}, "guitar dist"), nullptr);

    LogCapture log;
    gate.release();
    ASSERT_TRUE (pumpUntil ([this] { return ! state->isAudioToMidiPending ("T"); }));
    EXPECT_NE (state->pitchModel.GetLayerResults ("T|take.gated"), nullptr);
    EXPECT_FALSE (log.lines.contains ("Discarding stale audio-to-MIDI results for track 'T' from algorithm 'general'"));
}

// A transcription held back by a stopped one that still finished was dropped without a word: a window opened
// meanwhile showed the track's pending work and kept animating its gauge for ever.
TEST_F (StateFixture, DroppingTheLastWaitingTranscriptionOfATrackIsHeardAsItsStop)
{
    const analysistest::ScopedContractNetwork contract;
    struct DropCase
    {
        const char* what;
        std::function<void (NonAraGlobalState&, const juce::File& clipFile)> drop;
    };
    const DropCase cases[] = {
        { "removing every track, as a state restore does", [] (NonAraGlobalState& s, const juce::File&) { s.removeAllTracks(); } },
        { "cancelling the track's transcription", [] (NonAraGlobalState& s, const juce::File&) { EXPECT_TRUE (s.cancelAudioToMidi ("T")); } },
        { "a third algorithm once the clip file is gone",
          [] (NonAraGlobalState& s, const juce::File& clipFile)
          {
              clipFile.deleteFile();
              s.pitchModel.SetPitchAlgoName (0, "grand piano", true);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        freshState (std::chrono::milliseconds (100));
        state->pitchModel.addListener (&recorder);
        state->addWarningListener (this);
        auto& gate = requestGatedRun (false);
        ASSERT_TRUE (gate.waitUntil ([] (GatedClips& g) { return g.readsWaiting == 1; }));

        // The old algorithm's run does not stop in time: the new one waits for it.
        state->pitchModel.SetPitchAlgoName (0, "guitar dist", true);
        ASSERT_EQ (audioToMidiCounts(), (Counts { 0, 1 }));
        ASSERT_TRUE (state->isAudioToMidiPending ("T"));

        recorder.events.clear();
        c.drop (*state, folder.getChildFile ("take.gated"));
        EXPECT_FALSE (state->isAudioToMidiPending ("T"));
        EXPECT_EQ (recorder.events.joinIntoString (","), "stopped T AudioToMidi");

        gate.release();
        ASSERT_TRUE (pumpUntil ([this]
                                {
                                    state->getAnalysis().poll();
                                    return state->getAnalysis().getRunner().getNumRetired() == 0;
                                }));
        state->removeWarningListener (this);
    }
}

namespace
{
struct OwnTrackState final : NonAraGlobalState
{
    juce::String trackKey;
    explicit OwnTrackState (juce::String key) : trackKey (std::move (key)) {}
    std::unique_ptr<CorvelNonAraPlaybackRenderer> makeCaptureRenderer() override
    {
        // The real renderer, with the track an editor would have made.
        auto r = NonAraGlobalState::makeCaptureRenderer();
        r->setEditingTrackKey (trackKey);
        return r;
    }
};

juce::MemoryBlock saveState (CorvelPluginProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

} // namespace

TEST (NonAraGlobalStateAnalysis, AddedClipIsAnalysedInTheBackgroundAndItsNotesSurviveSaveAndRestore)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    ASSERT_TRUE (analysistest::ScopedContractNetwork::isAvailable());
    const analysistest::ScopedContractNetwork contract;
    testsupport::ScopedConfigHome home;
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());

    // A melody of three tones in a 3 s clip that starts 2 s into the song.
    const std::vector<Tone> melody { { 60, 0.25, 0.6 }, { 64, 1.05, 0.6 }, { 67, 1.85, 0.6 } };
    testsupport::writeMonoWav (folder.getChildFile ("Corvel_take.wav"), tones (melody, 48000.0, 3.0), 48000.0);

    CorvelPluginProcessor source;
    {
        auto state = std::make_unique<OwnTrackState> ("Vocals");
        state->settings.SetCaptureFolder (folder.getFullPathName());
        state->settings.SetValue ("MidiNoteColor", "ff102030");
        source.installNonAraGlobalState (std::move (state));
    }
    auto& state = *dynamic_cast<NonAraGlobalState*> (source.getNonAraGlobalState());
    Recorder recorder;
    state.pitchModel.addListener (&recorder);

    state.addTrack ("Vocals");
    state.addClip ("Vocals", "Corvel_take.wav", 2.0, 3.0);
    EXPECT_TRUE (state.isAudioToMidiPending ("Vocals")) << "a new clip of a track that shows MIDI is analysed at once";

    ASSERT_TRUE (pumpUntil ([&] { return state.pitchModel.GetLayerResults ("Vocals|Corvel_take.wav") != nullptr; }));
    state.pitchModel.removeListener (&recorder);
    EXPECT_TRUE (recorder.events.contains ("started Vocals AudioToMidi"));
    EXPECT_TRUE (recorder.events.contains ("stopped Vocals AudioToMidi"));

    const auto results = state.pitchModel.GetLayerResults ("Vocals|Corvel_take.wav");
    EXPECT_EQ (pitchesOf (results), (std::vector<int> { 60, 64, 67 }));
    ASSERT_EQ (results->notes->notes.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR (results->notes->notes[i]->startTime, melody[i].start, 0.06) << "clip time, latency removed";
    EXPECT_EQ (results->regionStart, 2.0);
    EXPECT_EQ (results->regionEnd, 5.0);
    EXPECT_EQ (results->sourceEnd, 3.0);
    EXPECT_EQ (static_cast<uint32_t> (results->colour), 0xff102030u);
    EXPECT_EQ (results->activations.count ("note"), 1u);

    // Saved and restored into a new instance: the clip and its notes are back without a new analysis.
    const auto chunk = saveState (source);
    CorvelPluginProcessor restored;
    restored.setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
    auto* back = restored.getNonAraGlobalState();
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (back->listClipKeys ("Vocals"), (std::vector<juce::String> { "Vocals|Corvel_take.wav" }));
    EXPECT_FALSE (dynamic_cast<NonAraGlobalState&> (*back).isAudioToMidiPending ("Vocals"));
    const auto again = back->getPitchModel().GetLayerResults ("Vocals|Corvel_take.wav");
    EXPECT_EQ (pitchesOf (again), (std::vector<int> { 60, 64, 67 }));
    ASSERT_NE (again, nullptr);
    EXPECT_NEAR (again->notes->notes[0]->startTime, results->notes->notes[0]->startTime, 1e-6);
    EXPECT_EQ (again->regionStart, 2.0);

    // Restoring another state into the live instance replaces its clips and results instead of adding to them.
    CorvelPluginProcessor other;
    {
        auto state2 = std::make_unique<OwnTrackState> ("Drums");
        state2->addTrack ("Drums");
        state2->addClip ("Drums", "other.wav", 0.0, 1.0);
        other.installNonAraGlobalState (std::move (state2));
    }
    const auto otherChunk = saveState (other);
    restored.setStateInformation (otherChunk.getData(), static_cast<int> (otherChunk.getSize()));
    EXPECT_TRUE (back->listClipKeys ("Vocals").empty());
    EXPECT_EQ (back->getPitchModel().IndexOfGroup ("Vocals"), -1);
    EXPECT_EQ (back->getPitchModel().GetLayerResults ("Vocals|Corvel_take.wav"), nullptr);
    EXPECT_EQ (back->listClipKeys ("Drums"), (std::vector<juce::String> { "Drums|other.wav" }));

    // And the first state restored once more brings the Vocals clip back alone.
    restored.setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
    EXPECT_TRUE (back->listClipKeys ("Drums").empty());
    EXPECT_EQ (pitchesOf (back->getPitchModel().GetLayerResults ("Vocals|Corvel_take.wav")), (std::vector<int> { 60, 64, 67 }));
}

// New notes left the host unaware that the project had changed: a new take's own transcription always, a whole
// track's when nothing listened for it. A save at that moment lost them.
TEST (NonAraGlobalStateAnalysis, TheHostHearsOnceOfTheNotesOfEachTranscription)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    ASSERT_TRUE (analysistest::ScopedContractNetwork::isAvailable());
    const analysistest::ScopedContractNetwork contract;
    testsupport::ScopedConfigHome home;
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    testsupport::writeMonoWav (folder.getChildFile ("take.wav"), tones ({ { 60, 0.25, 0.6 } }, 48000.0, 1.0), 48000.0);

    struct HostCount final : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++told; }
        void parameterGestureChanged (int, bool) override {}
        int told = 0;
    };

    for (const bool wholeTrack : { false, true })
    {
        SCOPED_TRACE (wholeTrack ? "the whole track" : "a new clip");
        CorvelPluginProcessor processor;
        {
            auto state = std::make_unique<OwnTrackState> ("Vocals");
            state->settings.SetCaptureFolder (folder.getFullPathName());
            processor.installNonAraGlobalState (std::move (state));
        }
        auto& state = *dynamic_cast<NonAraGlobalState*> (processor.getNonAraGlobalState());
        state.addTrack ("Vocals");
        HostCount host;
        processor.getStateDirtyParameter()->addListener (&host);

        if (wholeTrack)
        {
            // Added without the new clip's own transcription.
            auto* callbacks = state.pitchModel.callbacks;
            state.pitchModel.callbacks = nullptr;
            state.addClip ("Vocals", "take.wav", 0.0, 1.0);
            state.pitchModel.callbacks = callbacks;
            state.requestAudioToMidi ("Vocals");
        }
        else
        {
            state.addClip ("Vocals", "take.wav", 0.0, 1.0);
        }
        ASSERT_TRUE (state.isAudioToMidiPending ("Vocals"));
        const int toldBefore = host.told;
        ASSERT_TRUE (pumpUntil ([&] { return ! state.isAudioToMidiPending ("Vocals"); }));
        EXPECT_NE (state.pitchModel.GetLayerResults ("Vocals|take.wav"), nullptr);
        EXPECT_EQ (host.told - toldBefore, 1);
        processor.getStateDirtyParameter()->removeListener (&host);
    }
}
