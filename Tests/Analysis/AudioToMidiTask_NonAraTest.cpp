/*
 * Covers the analysis task that works on clip files instead of host sources, and the slot
 * functions that limit each owner to one run. Clips are written to a temporary folder or built in
 * memory, the task gets their paths and readers, and its worker leaves one result per clip in clip
 * order. A waiting algorithm holds the worker in loading or processing until it is released or
 * cancelled, so a test can act while a run is known to be in progress. Owners are made-up
 * addresses that serve only as keys.
 */
#include "Analysis/AudioToMidiTask_NonAra.h"

#include "Analysis/AnalysisTestSupport.h"
#include "Support/HangBound.h"
#include "Support/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace
{
/** An algorithm that reads its range and then waits until the task is cancelled (or `release` is set). */
class WaitingAlgorithm final : public CorvelProcessingAlgorithm
{
public:
    const std::string& getName() const override { static const std::string n ("waiting"); return n; }
    const std::string& getIdentifier() const override { return getName(); }
    bool loadModel (std::string) override
    {
        // Loading gets no callbacks to ask about cancelling, so it watches the request counter
        // instead. Without that, cancelling a run held here would never end.
        while (holdLoading && ! release && cancelRequests == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return loads;
    }
    void requestCancel() override { ++cancelRequests; }
    std::shared_ptr<AAudioToPitch::OutputResults> process (CorvelAnalysisCallbacks& callbacks, juce::int64, juce::int64,
                                                           double, int, const ModelSettings* settings, bool) noexcept override
    {
        // Counted so that a test can show no clip was processed after a failed load.
        ++processed;
        sawSettings = settings != nullptr;
        // Set after the two values above, so a test that has seen it can rely on them.
        running = true;
        // Stays here until cancelled or released, without reading audio, which makes the length of
        // a run the test's choice.
        while (! callbacks.isCancelled() && ! release)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return std::make_shared<AAudioToPitch::OutputResults>();
    }

    // This flag and the next are plain bools: set them before the task starts. The atomics below
    // may change during a run.
    bool loads = true;
    bool holdLoading = false; ///< loadModel waits for release or a cancel request
    std::atomic<int> cancelRequests { 0 }, processed { 0 };
    std::atomic<bool> running { false }, release { false }, sawSettings { false };
};

juce::File writeClip (const juce::File& folder, const juce::String& name, const std::vector<float>& samples, double rate)
{
    return testsupport::writeMonoWav (folder.getChildFile (name), samples, rate);
}

std::vector<float> melody (double rate)
{
    std::vector<float> x (static_cast<size_t> (rate * 2.0), 0.0f);
    const double notes[] = { 62, 69 };
    for (size_t k = 0; k < 2; ++k)
    {
        const double hz = analysistest::midiToHz (notes[k]);
        // Each note lasts 0.6 s, starting at 0.3 s and 1.1 s. The second ends at 1.7 s, inside the
        // two-second buffer, and 0.2 s of silence parts them.
        for (size_t i = 0; i < static_cast<size_t> (rate * 0.6); ++i)
            x[static_cast<size_t> (rate * (0.3 + 0.8 * static_cast<double> (k))) + i] = static_cast<float> (0.4 * std::sin (2.0 * M_PI * hz * static_cast<double> (i) / rate));
    }
    return x;
}

void openReaders (AudioToMidiTask_NonAra& task)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // One entry per clip in clip order. A file that cannot be opened gives a null reader, so the
    // indices still match.
    for (const auto& path : task.clipFiles)
        task.readers.emplace_back (formats.createReaderFor (juce::File (path)));
}

// The address points at no object and must not be dereferenced; two tasks share an owner when the
// numbers are equal.
NonAraGlobalState* fakeOwner (uintptr_t id) { return reinterpret_cast<NonAraGlobalState*> (id); }

template <typename Condition>
bool waitFor (Condition condition)
{
    // Bounded by the clock rather than a number of sleeps, because a sleep may last much longer
    // than asked on a busy machine.
    const auto giveUp = std::chrono::steady_clock::now() + testsupport::hangBound;
    while (! condition() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return condition();
}
/** A fresh folder with two takes: a short melody at 44.1 kHz and a second of silence at 48 kHz. */
struct TwoTakes
{
    TwoTakes()
    {
        written = folder.createDirectory().wasOk();
        tune = writeClip (folder, "take 1.wav", melody (44100.0), 44100.0);
        quiet = writeClip (folder, "take 2.wav", std::vector<float> (48000, 0.0f), 48000.0);
        // Combines the folder and both files into one flag, so a test checks once before using the
        // takes.
        written = written && tune.existsAsFile() && quiet.existsAsFile();
    }

    // Must stay above folder: members are initialised in declaration order and folder takes its
    // path from here.
    juce::TemporaryFile holder;
    juce::File folder { holder.getFile() };
    juce::File tune, quiet;
    bool written = false;
};
} // namespace

TEST (AudioToMidiTask_NonAra, AnalysesEveryClipInOrder)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    const analysistest::ScopedContractNetwork contract;
    const TwoTakes takes;
    ASSERT_TRUE (takes.written);

    const auto settings = makeDefaultModelSettings().at ("general");
    AudioToMidiTask_NonAra task ("track-1", { takes.tune.getFullPathName(), takes.quiet.getFullPathName() }, true, "general",
                                 &settings, true, nullptr);
    // The worker reads through these, so they have to be open before the start.
    openReaders (task);
    ASSERT_TRUE (task.startAnalysis());
    task.future.wait();
    ASSERT_EQ (task.results.size(), 2u);
    ASSERT_NE (task.results[0], nullptr);
    ASSERT_NE (task.results[0]->notes, nullptr);
    ASSERT_EQ (task.results[0]->notes->notes.size(), 2u);
    EXPECT_EQ (task.results[0]->notes->notes[0]->note, 62);
    EXPECT_EQ (task.results[0]->notes->notes[1]->note, 69);
    ASSERT_NE (task.results[1]->notes, nullptr);
    // Silence gives a result with an empty note list, unlike a failed load, which gives a null
    // result.
    EXPECT_TRUE (task.results[1]->notes->notes.empty());
    // The index counts from zero and stays on the last clip after the run.
    EXPECT_EQ (task.currentClip, 1);
}

TEST (AudioToMidiTask_NonAra, AnUnloadableModelGivesOneEmptyResultPerClip)
{
    AudioToMidiTask_NonAra task ("t", { "/a.wav", "/b.wav" }, true, "general", nullptr, false, nullptr);
    auto algorithm = std::make_unique<WaitingAlgorithm>();
    algorithm->loads = false;
    auto* fake = algorithm.get();
    task.algorithm = std::move (algorithm);
    // Two null readers are enough, and the paths need not exist, because the run ends at the
    // failed load before any clip is processed.
    task.readers.resize (2);
    ASSERT_TRUE (task.startAnalysis());
    task.future.wait();
    EXPECT_EQ (task.results, (std::vector<std::shared_ptr<AAudioToPitch::OutputResults>> { nullptr, nullptr }));
    EXPECT_EQ (fake->processed, 0);
}

TEST (AudioToMidiTask_NonAra, CancellingOrDestroyingARunningTaskReturnsPromptly)
{
    // The same running task is stopped in two ways: by cancelling it and by destroying it.
    for (bool destroy : { false, true })
    {
        SCOPED_TRACE (destroy ? "destroy" : "cancel");
        auto task = std::make_unique<AudioToMidiTask_NonAra> ("t", std::vector<juce::String> { "/a.wav" }, false,
                                                              "general", nullptr, false, nullptr);
        auto algorithm = std::make_unique<WaitingAlgorithm>();
        auto* fake = algorithm.get();
        task->algorithm = std::move (algorithm);
        task->readers.resize (1);
        juce::MemoryBlock block;
        auto wavData = std::make_unique<juce::MemoryOutputStream> (block, false);
        {
            // The inner scope destroys the writer before the block is read: that completes the WAV
            // header and brings the data into the block. The writer also owns the stream released
            // to it.
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (wavData.release(), 44100.0, 1, 16, {}, 0));
            std::vector<float> samples (44100, 0.1f);
            const float* channels[] = { samples.data() };
            writer->writeFromFloatArrays (channels, 1, 44100);
        }
        task->readers[0].reset (juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (block, false), true));
        ASSERT_TRUE (task->startAnalysis());
        // Waits until processing has begun, so the stop interrupts a running algorithm and not the
        // load.
        ASSERT_TRUE (waitFor ([&] { return fake->running.load(); }));

        const auto before = std::chrono::steady_clock::now();
        // Destroying the task destroys the algorithm too, so the borrowed pointer is used only in
        // the other branch.
        if (destroy)
            task.reset();
        else
        {
            task->cancelAnalysis();
            task->cancelAnalysis(); // twice is harmless
            EXPECT_EQ (fake->cancelRequests, 1);
            // The algorithm returns a result even when cancelled; the task has to drop it.
            EXPECT_TRUE (task->results.empty());
        }
        EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - before).count(), 1.0);
    }
}

TEST (AudioToMidiTask_NonAra, RunsOneAnalysisPerOwnerAtATime)
{
    // Both tasks get the same owner address, and their algorithms stay in loading, so the first
    // keeps its slot until the test lets go.
    auto makeTask = []
    {
        auto task = std::make_unique<AudioToMidiTask_NonAra> ("t", std::vector<juce::String> { "/a.wav" }, false,
                                                              "general", nullptr, false, fakeOwner (0x10));
        auto algorithm = std::make_unique<WaitingAlgorithm>();
        algorithm->holdLoading = true;
        task->algorithm = std::move (algorithm);
        task->readers.resize (1);
        return task;
    };
    auto first = makeTask();
    auto second = makeTask();
    AudioToMidiTask_NonAra other ("u", { "/b.wav" }, false, "general", nullptr, false, fakeOwner (0x20));
    other.algorithm = std::make_unique<WaitingAlgorithm>();

    ASSERT_TRUE (first->startAnalysis());
    // A task that is already running is refused as well, not only a second one.
    EXPECT_FALSE (first->startAnalysis());
    EXPECT_FALSE (second->startAnalysis()); // same owner, first still running
    EXPECT_TRUE (other.startAnalysis());    // another instance

    // The cast is valid because makeTask installed this type. Releasing ends the wait in loading
    // and would end one in processing too.
    static_cast<WaitingAlgorithm*> (first->algorithm.get())->release = true;
    first->future.wait();
    EXPECT_TRUE (second->startAnalysis());
    // The second algorithm was never released, so this request is what ends its loading.
    second->cancelAnalysis();
}

// A run left running when its owner closed freed, when it ended, the slot of a later owner at the same address.
TEST (AudioToMidiTask_NonAra, ARunLeftByAClosedOwnerNeverFreesTheSlotOfALaterOwnerAtItsAddress)
{
    const void* owner = fakeOwner (0x30);
    // Guards the counter and both gates, which the test and two workers share.
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool openLeft = false, openLater = false;
    // Makes a worker body that reports its start and then waits for its own gate. The gate is held
    // by reference, so each worker sees the variable it was given. Both share one condition
    // variable, hence notify_all and a check of the own gate after each wake-up.
    const auto runUntil = [&] (bool& gate)
    {
        return [&]
        {
            std::unique_lock<std::mutex> lock (mutex);
            ++started;
            changed.notify_all();
            changed.wait (lock, [&] { return gate; });
        };
    };
    // The gate changes under the lock, so a worker cannot miss the wake-up between checking its
    // gate and going to sleep.
    const auto open = [&] (bool& gate)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            gate = true;
        }
        changed.notify_all();
    };

    std::future<void> left, later;
    ASSERT_TRUE (startAudioToMidiWorker (left, owner, runUntil (openLeft)));
    releaseAudioToMidiSlot (owner); // its owner closes
    if (! startAudioToMidiWorker (later, owner, runUntil (openLater)))
    {
        // Opened before failing, as the first worker would otherwise wait for good.
        open (openLeft);
        FAIL() << "a closed owner's slot stayed taken";
    }
    {
        std::unique_lock<std::mutex> lock (mutex);
        // A count of two proves that both runs are inside their bodies at once, each started under
        // the same address.
        EXPECT_TRUE (changed.wait_for (lock, testsupport::hangBound, [&] { return started == 2; }));
    }

    open (openLeft);
    left.wait();
    // The later run still waits at its gate, so its slot must be taken. If a finished run freed by
    // address alone, this claim would succeed.
    EXPECT_FALSE (claimAudioToMidiSlot (owner)) << "the left run's end freed the later owner's slot";

    open (openLater);
    later.wait();
    EXPECT_TRUE (claimAudioToMidiSlot (owner));
    // The claim above took the slot for the test itself; giving it back leaves nothing behind for
    // other tests.
    releaseAudioToMidiSlot (owner);
}

TEST (AudioToMidiTask_NonAra, MatchesClipsByFileName)
{
    AudioToMidiTask_NonAra task ("t", { "/captures/Take 1.wav", "/captures/b/take2.flac" }, true, "general", nullptr,
                                 false, nullptr);
    // Only the last part of each path is compared, exactly and with its case: "b/take2.flac" fails
    // although a stored path ends that way.
    EXPECT_TRUE (task.containsClipFile ("Take 1.wav"));
    EXPECT_TRUE (task.containsClipFile ("take2.flac"));
    EXPECT_FALSE (task.containsClipFile ("take 1.wav"));
    EXPECT_FALSE (task.containsClipFile ("b/take2.flac"));
}

TEST (AudioToMidiTask_NonAra, CopiesTheSettingsItIsGiven)
{
    const auto row = makeDefaultModelSettings().at ("guitar dist");
    AudioToMidiTask_NonAra with ("t", { "/a.wav" }, false, "guitar dist", &row, true, nullptr);
    ASSERT_TRUE (with.settings.has_value());
    EXPECT_EQ (with.settings->modelName, "guitar dist");
    EXPECT_FLOAT_EQ (with.settings->noteThreshold, 0.3f);
    AudioToMidiTask_NonAra without ("t", { "/a.wav" }, false, "drums", nullptr, true, nullptr);
    // A null pointer leaves the optional empty instead of filling in defaults.
    EXPECT_FALSE (without.settings.has_value());
}

TEST (AudioToMidiTask_NonAra, RuntimeVersionIsLoggedOncePerFlag)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    struct Capture : juce::Logger
    {
        void logMessage (const juce::String& m) override { lines.add (m); }
        juce::StringArray lines;
    } capture;
    auto* previous = juce::Logger::getCurrentLogger();
    juce::Logger::setCurrentLogger (&capture);
    std::atomic<bool> flag { false };
    logOnnxRuntimeVersionOnce (flag);
    logOnnxRuntimeVersionOnce (flag);
    // The logger is global and capture lives on the stack, so the previous one is restored before
    // any assertion can leave the test.
    juce::Logger::setCurrentLogger (previous);
    // The flag belongs to the caller and is shared by both calls, so the second adds no line.
    ASSERT_EQ (capture.lines.size(), 1);
    EXPECT_TRUE (capture.lines[0].startsWith ("ONNX Runtime version: "));
}

TEST (AudioToMidiTask_NonAra, PublishesEachStageAsItBeginsAndFinishedAtTheEnd)
{
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    const analysistest::ScopedContractNetwork contract;
    const TwoTakes takes;
    ASSERT_TRUE (takes.written);
    auto formats = std::make_shared<juce::AudioFormatManager>();
    formats->registerBasicFormats();

    AudioToMidiTask_NonAra task ("track-1", { takes.tune.getFullPathName(), takes.quiet.getFullPathName() }, true, "general",
                                 nullptr, false, nullptr);
    // No readers are opened here: with a format manager the worker opens the files itself, which
    // is why openFiles comes first in the list.
    task.formatManager = formats;
    std::vector<AnalysisStage> entered;
    // The list has no lock. It is installed before the start and read after the wait, so the two
    // threads do not use it at once.
    task.analysisStage.onEnter = [&entered] (AnalysisStage stage) { entered.push_back (stage); };
    EXPECT_EQ (task.analysisStage.get(), AnalysisStage::waiting);
    ASSERT_TRUE (task.startAnalysis());
    task.future.wait();

    using S = AnalysisStage;
    // The silent clip ends after the gate: nothing to run the network on.
    const std::vector<AnalysisStage> expected { S::openFiles, S::networkLoad, S::read, S::resample, S::gate, S::networkRun,
                                                S::decode, S::read, S::resample, S::gate, S::finished };
    // Opening and loading happen once for both clips. The first clip adds five stages, the silent
    // one three, then comes finished: 2 + 5 + 3 + 1 = 11 entries.
    EXPECT_EQ (entered, expected);
    EXPECT_EQ (task.analysisStage.get(), AnalysisStage::finished);
    ASSERT_EQ (task.results.size(), 2u);
}
