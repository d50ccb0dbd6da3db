#include <gtest/gtest.h>
#include "Analysis/AudioToMidiTask_NonAra.h"
#include "Analysis/OnnxRuntime.h"
#include "Core/Identifiers.h"
#include "Core/PluginProcessor.h"
#include "Core/StateChunk.h"
#include "Model/PitchModel.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Playback/NonAraGlobalState.h"
#include "Support/HangBound.h"
#include "Support/AllocationCounter.h"
#include "Support/LogCapture.h"
#include "Support/MessagePump.h"
#include "Support/NamedPipe.h"
#include "Support/ProcessStarts.h"
#include "Support/HangGuard.h"
#include "Support/GateWatchdog.h"
#include "Support/LockCounter.h"
#include "Support/ShortFiles.h"
#include "Support/TestAudioFiles.h"
#include "Support/ScriptedPlayHead.h"
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>
#if JUCE_INTEL
 #include <xmmintrin.h>
#endif

namespace
{
using testsupport::LogCapture;

/** Replaces the song-model stream for one test. */
struct ScopedStreamIo
{
    SongModelStreamIo::Writer oldWriter = SongModelStreamIo::writer();
    SongModelStreamIo::Reader oldReader = SongModelStreamIo::reader();
    ScopedStreamIo (SongModelStreamIo::Writer w, SongModelStreamIo::Reader r)
    {
        SongModelStreamIo::writer() = w;
        SongModelStreamIo::reader() = r;
    }
    ~ScopedStreamIo()
    {
        SongModelStreamIo::writer() = oldWriter;
        SongModelStreamIo::reader() = oldReader;
    }
};

juce::MemoryBlock saveState (CorvelPluginProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void render (CorvelPluginProcessor& p, int numSamples, float value = 0.5f)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, numSamples);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

/** The chunk a capture-mode instance writes with these clips (the first from 1 to 2 s, each next a second later) on
    track "Vocals"; empty when the song model cannot be written. The head is the chunk's XML head. */
juce::MemoryBlock captureChunkWithClips (const juce::StringArray& clips,
                                        const juce::ValueTree& head = juce::ValueTree (IDs::pluginState))
{
    juce::MemoryBlock chunk;
    auto source = makeNonAraGlobalState();
    source->addTrack ("Vocals");
    for (int i = 0; i < clips.size(); ++i)
        source->addClip ("Vocals", clips[i], 1.0 + i, 1.0);
    juce::MemoryOutputStream out (chunk, false);
    StateChunk::writeFormBText (head, out);
    if (! writeSongModel (*source, out, "Vocals"))
        return {};
    out.flush();
    return chunk;
}

/** The chunk a capture-mode instance writes with one clip (1 to 2 s) on track "Vocals". */
juce::MemoryBlock captureChunkWithOneClip (const juce::String& clip = "take1.wav",
                                          const juce::ValueTree& head = juce::ValueTree (IDs::pluginState))
{
    return captureChunkWithClips (juce::StringArray (clip), head);
}

} // namespace

namespace
{
/** In a fresh process: makes, restores and prepares the first instance on the calling thread (the host's), and adds a
    clip that it analyses, while the runtime's preparation is held at its start. 0 when those calls returned without
    the held preparation, the runtime's library was loaded on no host's thread and was loaded (or tried) by the
    preparation once let go; else which of these failed. */
int makeTheFirstInstanceWhileTheRuntimesPreparationIsHeld()
{
    testsupport::endChildWithinBound();
    testsupport::ScopedConfigHome home;
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    if (! folder.createDirectory())
        return 6;
    testsupport::writeMonoWav (folder.getChildFile ("take.wav"), std::vector<float> (48000, 0.25f), 48000.0);

    // Never destroyed: the runtime's threads may run the hooks until the process ends.
    struct Held
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool preparing = false, open = false;
        std::optional<std::thread::id> loadedOn;
    };
    static auto& held = *new Held();
    const auto host = std::this_thread::get_id();
    ScopedSharedSessionHooks::Hooks holding;
    holding.preparing = []
    {
        std::unique_lock<std::mutex> lock (held.mutex);
        held.preparing = true;
        held.changed.notify_all();
        held.changed.wait (lock, [] { return held.open; });
    };
    holding.loadingRuntime = []
    {
        const std::lock_guard<std::mutex> lock (held.mutex);
        if (! held.loadedOn.has_value())
            held.loadedOn = std::this_thread::get_id();
    };
    const auto release = []
    {
        const std::lock_guard<std::mutex> lock (held.mutex);
        held.open = true;
        held.changed.notify_all();
    };
    static const auto* const hooks = new ScopedSharedSessionHooks (std::move (holding));
    juce::ignoreUnused (hooks);
    const auto chunk = captureChunkWithOneClip();
    int result = 0;
    {
        std::unique_ptr<CorvelPluginProcessor> processor;
        {
            testsupport::GateWatchdog watchdog (release);
            processor = std::make_unique<CorvelPluginProcessor>();
            processor->setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
            processor->prepareToPlay (48000.0, 512);
            if (auto* state = dynamic_cast<NonAraGlobalState*> (processor->getNonAraGlobalState()))
            {
                state->settings.SetCaptureFolder (folder.getFullPathName());
                state->addTrack ("Drums");
                state->addClip ("Drums", "take.wav", 1.0, 1.0);
                if (! state->isAudioToMidiPending ("Drums"))
                    result = 7;
            }
            if (! watchdog.returned())
                result = 1;
        }
        {
            std::unique_lock<std::mutex> lock (held.mutex);
            if (result == 0 && held.loadedOn.has_value())
                result = *held.loadedOn == host ? 3 : 4;
            if (result == 0 && ! held.changed.wait_for (lock, testsupport::hangBound, [] { return held.preparing; }))
                result = 2;
        }
        release();
        waitForSharedSessionLoads();
        processor.reset();
    }
    const std::lock_guard<std::mutex> lock (held.mutex);
    if (result == 0 && (! held.loadedOn.has_value() || *held.loadedOn == host))
        result = 5;
    return result;
}
} // namespace

// The first restore in a host's process loaded the runtime's library and ran its static initialisation on the host's
// thread (over 500 ms on a busy machine). Exit codes: 1 a call waited for the preparation, 2 no preparation began,
// 3 the library loaded on the host's thread, 4 loaded before its preparation, 5 not loaded by the preparation, 6 and
// 7 the test's clip was not written or not analysed.
TEST (CorvelPluginProcessor, TheFirstInstanceLoadsTheRuntimeOnAThreadOfItsOwnAndNeverWaitsForIt)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::exit (makeTheFirstInstanceWhileTheRuntimesPreparationIsHeld()), ::testing::ExitedWithCode (0), "");
}

TEST (CorvelPluginProcessor, DeclaresItsIdentityBusesAndPrograms)
{
    CorvelPluginProcessor p;
    EXPECT_EQ (p.getName(), "Corvel");
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.getBus (true, 0)->isEnabledByDefault());
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 0);
    EXPECT_EQ (p.getProgramName (0), "None");
    EXPECT_TRUE (p.hasEditor());
    EXPECT_TRUE (p.getStateTree().hasType (IDs::pluginState));
    EXPECT_TRUE (p.getStateTree().getChildWithName (IDs::ui).isValid());
    EXPECT_EQ (p.getNonAraGlobalState(), nullptr) << "the constructor made a global state";
}

TEST (CorvelPluginProcessor, AcceptsMonoOrStereoWithMatchingInputOnly)
{
    using Set = juce::AudioChannelSet;
    struct Case { const char* name; Set in, out; bool ok; };
    const Case cases[] {
        { "stereo in, stereo out", Set::stereo(), Set::stereo(), true },
        { "mono in, mono out", Set::mono(), Set::mono(), true },
        { "mono in, stereo out", Set::mono(), Set::stereo(), false },
        { "stereo in, mono out", Set::stereo(), Set::mono(), false },
        { "no input, stereo out", Set::disabled(), Set::stereo(), false },
        { "5.1 both", Set::create5point1(), Set::create5point1(), false },
        { "quad both", Set::quadraphonic(), Set::quadraphonic(), false },
        { "no output", Set::disabled(), Set::disabled(), false },
    };

    CorvelPluginProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.ok);
    }
}

TEST (CorvelPluginProcessor, HiddenParameterIsAMetaBoolThatMarkStateDirtyToggles)
{
    CorvelPluginProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 1);
    auto* param = dynamic_cast<juce::AudioParameterBool*> (params[0]);
    ASSERT_NE (param, nullptr);
    EXPECT_EQ (param->getParameterID(), "state_dirty");
    EXPECT_EQ (param->getVersionHint(), 1);
    EXPECT_EQ (param->getName (100), "_internal_dirty");
    EXPECT_TRUE (param->isMetaParameter());
    EXPECT_TRUE (param->isAutomatable());
    EXPECT_FALSE (param->isOrientationInverted());
    EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::inputGain);
    EXPECT_FALSE (param->get());

    struct GestureListener : juce::AudioProcessorParameter::Listener
    {
        std::vector<juce::String> events;
        void parameterValueChanged (int, float v) override { events.push_back ("value " + juce::String (v, 1)); }
        void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }
    } listener;
    param->addListener (&listener);

    p.markStateDirty();
    EXPECT_TRUE (param->get());
    p.markStateDirty();
    EXPECT_FALSE (param->get());
    EXPECT_EQ (listener.events, (std::vector<juce::String> { "begin", "value 1.0", "end", "begin", "value 0.0", "end" }));
    param->removeListener (&listener);
}

TEST (CorvelPluginProcessor, CaptureModeIsSilentUntilPreparedThenPassesItsInputAndMakesItsStateOnce)
{
    testsupport::ScopedConfigHome home;
    CorvelPluginProcessor p;

    juce::AudioBuffer<float> buffer (2, 128);
    buffer.applyGain (0.0f);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.7f, 128);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 128), 0.0f) << "blocks before prepareToPlay are not silent";

    p.prepareToPlay (48000.0, 512);
    auto* state = p.getNonAraGlobalState();
    ASSERT_NE (state, nullptr);
    p.prepareToPlay (96000.0, 256);
    EXPECT_EQ (p.getNonAraGlobalState(), state) << "prepareToPlay made the global state twice";
    EXPECT_EQ (p.getStoredSampleRate(), 96000.0);
    EXPECT_EQ (p.getStoredBlockSize(), 256);

    // The capture renderer came with the state: a stopped host hears its input unchanged.
    ASSERT_NE (p.getCaptureRenderer(), nullptr);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 0.7f, 128);
    p.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 0, 128), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (1, 0, 128), 0.7f);
    p.releaseResources();
}

// The first instance made JUCE's desktop with no window open: on the host's thread it ran gsettings (waiting up to
// 200 ms for it) and connected to the X server, also in a host scanning plug-ins or rendering without a display.
TEST (CorvelPluginProcessor, AnInstanceWithoutAnEditorStartsNoProcessAndConnectsToNoDisplay)
{
    testsupport::ScopedConfigHome home;
    testsupport::ScopedProcessStartRecorder starts;
    {
        CorvelPluginProcessor p;
        p.prepareToPlay (48000.0, 512);
        ASSERT_NE (p.getNonAraGlobalState(), nullptr);
        render (p, 512);
        const auto saved = saveState (p);
        p.setStateInformation (saved.getData(), (int) saved.getSize());
        p.releaseResources();
    }
    EXPECT_EQ (starts.calls(), "");
}

TEST (CorvelPluginProcessor, HostWithoutPlayHeadStillRendersAndShowsNotPlaying)
{
    CorvelPluginProcessor p;
    testsupport::ScriptedPlayHead head;
    head.set (3.0, true);
    p.setPlayHead (&head);
    render (p, 64);
    EXPECT_TRUE (p.getPlayHeadState().isPlaying());

    p.setPlayHead (nullptr);
    render (p, 64);
    EXPECT_FALSE (p.getPlayHeadState().isPlaying());
    EXPECT_DOUBLE_EQ (p.getPlayHeadState().timeInSeconds(), 3.0);
    p.getPlayHeadState().deliverQueuedChanges();
}

TEST (CorvelPluginProcessor, ProcessBlockAllocatesNothingWithASteadyTransport)
{
    CorvelPluginProcessor p;
    testsupport::ScriptedPlayHead head;
    head.set (1.0, true);
    p.setPlayHead (&head);

    for (int size : { 64, 512, 4096 })
    {
        SCOPED_TRACE (size);
        juce::AudioBuffer<float> buffer (2, size);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi); // the play change is queued here, without allocating either
        testsupport::ScopedAllocationCounter counter;
        for (int i = 0; i < 10; ++i)
        {
            head.set (1.0 + i * 0.01, i % 2 == 0);
            p.processBlock (buffer, midi);
        }
        EXPECT_EQ (counter.count(), 0u);
    }
    p.getPlayHeadState().deliverQueuedChanges();
}

#if JUCE_INTEL
TEST (CorvelPluginProcessor, DenormalsAreFlushedDuringTheBlockAndRestoredAfter)
{
    struct ProbeRenderer : CorvelNonAraPlaybackRenderer
    {
        using CorvelNonAraPlaybackRenderer::CorvelNonAraPlaybackRenderer;
        unsigned int seenMode = 0;
        void prepareToPlay (double, int, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, const juce::Optional<juce::AudioPlayHead::PositionInfo>&,
                           PlayHeadState&, CaptureAudioProcessor::Rendering) noexcept override
        {
            seenMode = _mm_getcsr();
        }
    };
    struct ProbeState : NonAraGlobalState
    {
        ProbeRenderer* renderer = nullptr;
        std::unique_ptr<CorvelNonAraPlaybackRenderer> makeCaptureRenderer() override
        {
            auto r = std::make_unique<ProbeRenderer> (&synthFactory, pitchModel, keyboardState);
            renderer = r.get();
            return r;
        }
    };

    testsupport::ScopedConfigHome home;
    CorvelPluginProcessor p;
    auto state = std::make_unique<ProbeState>();
    auto* probe = state.get();
    p.installNonAraGlobalState (std::move (state));
    ASSERT_NE (probe->renderer, nullptr);

    const auto before = _mm_getcsr();
    render (p, 64);
    constexpr unsigned int ftz = 0x8000, daz = 0x0040;
    EXPECT_EQ (probe->renderer->seenMode & (ftz | daz), ftz | daz);
    EXPECT_EQ (_mm_getcsr(), before);
}
#endif

TEST (CorvelPluginProcessor, SavingBeforeTheGlobalStateExistsLeavesTheHostBlockUnchanged)
{
    CorvelPluginProcessor p;
    juce::MemoryBlock block ("abc", 3);
    p.getStateInformation (block);
    EXPECT_EQ (block, juce::MemoryBlock ("abc", 3));
}

TEST (CorvelPluginProcessor, CaptureModeStateRoundTripsTheUiTreeAndTheStream)
{
    testsupport::ScopedConfigHome home;
    static juce::String lastTrackKey;
    static juce::MemoryBlock lastStream;
    ScopedStreamIo io (
        [] (CaptureModeState&, juce::OutputStream& out, const juce::String& key) {
            lastTrackKey = key;
            return out.writeInt (7) && out.writeString ("SongModel");
        },
        [] (CaptureModeState&, juce::InputStream& in, juce::String&) {
            lastStream.reset();
            in.readIntoMemoryBlock (lastStream);
            return true;
        });

    CorvelPluginProcessor source;
    source.prepareToPlay (48000.0, 512);
    source.getStateTree().getChildWithName (IDs::ui).setProperty ("editorWidth", 1234, nullptr);
    const auto chunk = saveState (source);

    ASSERT_FALSE (StateChunk::isFormA (chunk.getData(), chunk.getSize()));
    EXPECT_EQ (lastTrackKey, "");

    CorvelPluginProcessor target;
    target.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_NE (target.getNonAraGlobalState(), nullptr) << "restore in capture mode makes the global state";
    EXPECT_EQ ((int) target.getStateTree().getChildWithName (IDs::ui)["editorWidth"], 1234);
    ASSERT_EQ (lastStream.getSize(), 4u + 10u);
    EXPECT_EQ (saveState (target), chunk);
}

TEST (CorvelPluginProcessor, RestoresPreparesAndTakesJoiningTheirTrackMakeNoLargeAllocationOnTheHostsThread)
{
    // Each allocation of a page or more may wait for the kernel's memory map, held for long on a busy machine. An
    // instance made by the operation allocates what it is made of; none of it so large that glibc maps it alone.
    testsupport::ScopedConfigHome home;
    const auto chunk = captureChunkWithClips ({ "take1.wav", "take2.wav", "take3.wav" });
    ASSERT_FALSE (chunk.isEmpty());
    const auto restore = [&chunk] (CorvelPluginProcessor& p) { p.setStateInformation (chunk.getData(), (int) chunk.getSize()); };
    const auto prepare = [] (CorvelPluginProcessor& p) { p.prepareToPlay (48000.0, 512); };

    struct Case
    {
        const char* name;
        std::function<void (CorvelPluginProcessor&)> before, operation;
        size_t tracksAfter;
        size_t threshold = testsupport::largeAllocationBytes;
    };
    const auto nothing = [] (CorvelPluginProcessor&) {};
    constexpr size_t mappedAlone = 64 * 1024;
    const Case cases[] = {
        { "a restore into a new instance", nothing, restore, 3, mappedAlone },
        { "the first prepareToPlay of a new instance", nothing, prepare, 0, mappedAlone },
        { "a restore into a prepared instance", prepare, restore, 3 },
        { "a restore over the same song", [&] (CorvelPluginProcessor& p) { prepare (p); restore (p); }, restore, 3 },
        { "the first prepareToPlay of an instance holding takes", restore, prepare, 3 },
        { "a prepareToPlay of the same format again", [&] (CorvelPluginProcessor& p) { restore (p); prepare (p); }, prepare, 3 },
        { "a prepareToPlay at another rate and a smaller block", [&] (CorvelPluginProcessor& p) { restore (p); prepare (p); },
          [] (CorvelPluginProcessor& p) { p.prepareToPlay (44100.0, 256); }, 3 },
        { "a prepareToPlay with a larger block", [&] (CorvelPluginProcessor& p) { restore (p); prepare (p); },
          [] (CorvelPluginProcessor& p) { p.prepareToPlay (96000.0, 4096); }, 3 },
        { "a take joining its track", [&] (CorvelPluginProcessor& p) { prepare (p); restore (p); },
          [] (CorvelPluginProcessor& p) { p.getNonAraGlobalState()->addClip ("Vocals", "take4.wav", 5.0, 1.0); }, 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CorvelPluginProcessor p;
        c.before (p);
        {
            testsupport::ScopedLargeAllocationRecorder large (c.threshold);
            c.operation (p);
            EXPECT_EQ (large.count(), 0u) << large.describe();
        }
        ASSERT_NE (p.getCaptureRenderer(), nullptr);
        EXPECT_EQ (p.getCaptureRenderer()->getMidiRenderer().getPlayer().getTracks().size(), c.tracksAfter)
            << "the takes' tracks were not all made";
    }
}

namespace
{
/** In a process of its own, whose runtime is not loaded: the load of the runtime's library is held on the thread that
    prepares it, its lock taken, while this thread makes and prepares a new instance, restores a state with a take
    into it and makes a take's analysis task, as the host's thread does. 0 when none of it waited for the held load,
    nor took a lock it holds. */
int restoreWhileTheRuntimeLoads()
{
    testsupport::endChildWithinBound();
    // Never destroyed: the preparation's thread may run the hook until the process ends.
    struct Held
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        pid_t loader = 0;
    };
    static auto& held = *new Held();
    const auto letGo = []
    {
        {
            const std::lock_guard<std::mutex> lock (held.mutex);
            held.open = true;
        }
        held.changed.notify_all();
    };
    ScopedSharedSessionHooks::Hooks hooks;
    hooks.loadingRuntime = []
    {
        std::unique_lock<std::mutex> lock (held.mutex);
        held.loader = static_cast<pid_t> (::syscall (SYS_gettid));
        held.changed.notify_all();
        held.changed.wait (lock, [] { return held.open; });
    };
    hooks.runtimeLibrary = CORVEL_ORT_BUILD_COPY;
    const ScopedSharedSessionHooks holding (std::move (hooks));

    testsupport::ScopedConfigHome home;
    // The first state made starts the runtime's preparation, as an instance does.
    const auto chunk = captureChunkWithClips ({ "take1.wav" });
    if (chunk.isEmpty())
        return 2;
    pid_t loader = 0;
    {
        std::unique_lock<std::mutex> lock (held.mutex);
        if (! held.changed.wait_for (lock, testsupport::hangBound, [] { return held.loader != 0; }))
            return 3;
        loader = held.loader;
    }
    const auto folder = home.get().getChildFile ("captures");
    if (! folder.createDirectory() || ! folder.getChildFile ("take1.wav").replaceWithText ("RIFF"))
        return 2;

    bool waited = false;
    std::unique_ptr<CorvelPluginProcessor> p;
    {
        testsupport::ScopedHeldLockSpotter spotter (loader, letGo);
        // A new process at a low priority on a busy machine makes its first instance slowly: the hang bound only.
        testsupport::GateWatchdog watchdog (letGo, testsupport::hangBound);
        p = std::make_unique<CorvelPluginProcessor>();
        p->prepareToPlay (48000.0, 512);
        if (p->getNonAraGlobalState() == nullptr)
            return 2;
        // The take's file is there: the restore makes its analysis task.
        p->getNonAraGlobalState()->settings.SetCaptureFolder (folder.getFullPathName());
        p->setStateInformation (chunk.getData(), (int) chunk.getSize());
        {
            const AudioToMidiTask_NonAra task ("Vocals", { "take1.wav" }, false, "general", nullptr, false, nullptr);
        }
        if (const auto returned = watchdog.returned(); ! returned)
        {
            std::fprintf (stderr, "%s\n", returned.message());
            waited = true;
        }
        if (spotter.count() > 0)
        {
            std::fprintf (stderr, "the host's thread took the lock of the runtime's load:%s\n", spotter.describe().c_str());
            waited = true;
        }
    }
    letGo();
    p.reset();
    if (waited)
        return 1;
    // The held load was a real one: the analysis finds the runtime once it has ended.
    return waitForOnnxRuntime ({}) ? 0 : 4;
}
} // namespace

TEST (CorvelPluginProcessor, MakingPreparingAndRestoringANewInstanceNeverWaitForTheRuntimesLoadOnAnotherThread)
{
    // The host's thread slept as it restored a state into a new instance, until the runtime's preparation thread, at
    // a low priority, had loaded the runtime's library: making the take's analysis task asked for the runtime under
    // the lock that load holds.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::exit (restoreWhileTheRuntimeLoads()), ::testing::ExitedWithCode (0), "");
}

TEST (CorvelPluginProcessor, FormAChunkRestoresOnlyTheTreeInCaptureMode)
{
    juce::ValueTree tree (IDs::pluginState);
    tree.appendChild (juce::ValueTree (IDs::ui).setProperty ("editorHeight", 77, nullptr), nullptr);
    const auto chunk = StateChunk::writeFormA (tree);

    CorvelPluginProcessor p;
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ ((int) p.getStateTree().getChildWithName (IDs::ui)["editorHeight"], 77);
    EXPECT_EQ (p.getNonAraGlobalState(), nullptr);
}

TEST (CorvelPluginProcessor, DamagedChunksKeepThePreviousStateAndLogOneLine)
{
    testsupport::ScopedConfigHome home;
    ScopedStreamIo io (
        [] (CaptureModeState&, juce::OutputStream& out, const juce::String&) { return out.writeInt (7); },
        [] (CaptureModeState&, juce::InputStream& in, juce::String&) {
            // The stream is damaged unless it holds exactly the version number 7; the reader logs it.
            if (in.getTotalLength() == 4 && in.readInt() == 7)
                return true;
            juce::Logger::writeToLog ("ERROR damaged stream");
            return false;
        });

    CorvelPluginProcessor p;
    p.prepareToPlay (48000.0, 512);
    // Preparing to play starts the runtime's preparation, which logs on its own thread (here, that no runtime is
    // beside the tests): waited for, so that only the reads' lines are counted.
    waitForOnnxRuntime ([] { return false; });
    p.getStateTree().getChildWithName (IDs::ui).setProperty ("editorWidth", 500, nullptr);
    const auto good = saveState (p);

    juce::ValueTree other (IDs::pluginState);
    other.appendChild (juce::ValueTree (IDs::ui).setProperty ("editorWidth", 999, nullptr), nullptr);
    juce::MemoryBlock otherChunk;
    {
        juce::MemoryOutputStream out (otherChunk, false);
        StateChunk::writeFormBText (other, out);
    }

    struct Case { const char* name; juce::MemoryBlock bytes; };
    auto truncatedStream = otherChunk;
    truncatedStream.append ("\x07\x00", 2);
    auto garbledText = good;
    const auto closing = good.toString().indexOf ("</pluginState>");
    ASSERT_GT (closing, 0);
    static_cast<char*> (garbledText.getData())[closing + 1] = 'x';
    auto formATruncated = StateChunk::writeFormA (other);
    formATruncated.setSize (formATruncated.getSize() - 12);

    const Case cases[] {
        { "song stream cut short", truncatedStream },
        { "text garbled", garbledText },
        { "form A cut mid-element", formATruncated },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LogCapture log;
        p.setStateInformation (c.bytes.getData(), (int) c.bytes.getSize());
        EXPECT_EQ ((int) p.getStateTree().getChildWithName (IDs::ui)["editorWidth"], 500);
        EXPECT_EQ (log.snapshot().size(), 1) << log.snapshot().joinIntoString ("\n");
    }

    LogCapture log;
    p.setStateInformation (nullptr, 0);
    p.setStateInformation (good.getData(), -5);
    EXPECT_EQ ((int) p.getStateTree().getChildWithName (IDs::ui)["editorWidth"], 500);
}

TEST (CorvelPluginProcessor, CaptureModeChunkCarriesTheSongModelStreamAndItsTrack)
{
    testsupport::ScopedConfigHome home;

    // A chunk as a capture-mode instance with one recorded clip writes it.
    const auto chunk = captureChunkWithOneClip();
    ASSERT_FALSE (chunk.isEmpty());

    CorvelPluginProcessor p;
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    ASSERT_NE (p.getNonAraGlobalState(), nullptr);
    EXPECT_EQ (p.getNonAraGlobalState()->listClipKeys ("Vocals"), (std::vector<juce::String> { "Vocals|take1.wav" }));

    // Saved again, the instance writes the same bytes: the track key was kept.
    EXPECT_EQ (saveState (p), chunk);

    // A damaged copy applies nothing.
    CorvelPluginProcessor q;
    q.prepareToPlay (48000.0, 512);
    waitForOnnxRuntime ([] { return false; }); // its log line, on the runtime's thread, comes before the read's
    auto damaged = chunk;
    damaged.setSize (chunk.getSize() - 3);
    LogCapture log;
    q.setStateInformation (damaged.getData(), (int) damaged.getSize());
    EXPECT_TRUE (q.getNonAraGlobalState()->listClipKeys ("Vocals").empty());
    EXPECT_EQ (log.lines.size(), 1) << log.lines.joinIntoString ("\n");
}

TEST (CorvelPluginProcessor, TheTracksEditedMarkSurvivesSaveAndReopen)
{
    testsupport::ScopedConfigHome home;
    const auto unedited = captureChunkWithOneClip();
    ASSERT_FALSE (unedited.isEmpty());
    auto editedMark = [] (CorvelPluginProcessor& p)
    {
        auto& model = p.getNonAraGlobalState()->getPitchModel();
        return model.GetNotesEdited (model.IndexOfGroup ("Vocals"));
    };

    CorvelPluginProcessor source;
    source.setStateInformation (unedited.getData(), (int) unedited.getSize());
    ASSERT_NE (source.getNonAraGlobalState(), nullptr);
    auto& model = source.getNonAraGlobalState()->getPitchModel();
    model.SetNotesEdited (model.IndexOfGroup ("Vocals"), true);
    const auto edited = saveState (source);
    EXPECT_EQ (StateChunk::readFormB (edited.getData(), edited.getSize()).tree[IDs::NotesEdited].toString(), "1")
        << "the mark is an attribute of the state's XML head";

    // Reopened, the track still counts as edited, and saves the same bytes again.
    CorvelPluginProcessor reopened;
    reopened.setStateInformation (edited.getData(), (int) edited.getSize());
    EXPECT_TRUE (editedMark (reopened));
    EXPECT_FALSE (reopened.getStateTree().hasProperty (IDs::NotesEdited)) << "the mark lives in the pitch model only";
    EXPECT_EQ (saveState (reopened), edited);

    // Without edits the state is written as before the mark was kept.
    model.SetNotesEdited (model.IndexOfGroup ("Vocals"), false);
    EXPECT_EQ (saveState (source), unedited);
}

TEST (CorvelPluginProcessor, AnOldOrDamagedEditedMarkRestoresSafely)
{
    testsupport::ScopedConfigHome home;
    struct Case
    {
        const char* what;
        const char* stored; // null: no attribute, as in states saved before the mark was kept
        bool edited;
        int logLines;
        bool headParses = true; // false: the text before the stream is empty, so no head could be read
    };
    const Case cases[] = {
        { "saved before the mark was kept", nullptr, false, 0 },
        { "edited", "1", true, 0 },
        { "not edited", "0", false, 0 },
        { "a word", "yes", true, 1 },
        { "empty", "", true, 1 },
        { "another number", "2", true, 1 },
        { "a head that does not parse", nullptr, true, 1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::ValueTree head (IDs::pluginState);
        if (c.stored != nullptr)
            head.setProperty (IDs::NotesEdited, c.stored, nullptr);
        auto chunk = captureChunkWithOneClip ("take1.wav", c.headParses ? head : juce::ValueTree());
        ASSERT_FALSE (chunk.isEmpty());
        if (! c.headParses)
        {
            // The stream's own bytes follow the 0 byte that ends the (empty) text.
            const char zero = 0;
            chunk.insert (&zero, 1, 0);
            ASSERT_FALSE (StateChunk::readFormB (chunk.getData(), chunk.getSize()).tree.isValid());
        }

        // The instance held an edited track before: what is restored replaces its mark.
        CorvelPluginProcessor p;
        ASSERT_NE (p.getOrMakeCaptureModeState(), nullptr);
        auto& model = p.getNonAraGlobalState()->getPitchModel();
        p.getNonAraGlobalState()->addTrack ("Vocals");
        model.SetNotesEdited (model.IndexOfGroup ("Vocals"), ! c.edited);

        LogCapture log;
        p.setStateInformation (chunk.getData(), (int) chunk.getSize());
        const int group = model.IndexOfGroup ("Vocals");
        ASSERT_GE (group, 0);
        EXPECT_EQ (model.GetNotesEdited (group), c.edited);
        EXPECT_EQ (p.getNonAraGlobalState()->listClipKeys ("Vocals"), (std::vector<juce::String> { "Vocals|take1.wav" }));
        int markLines = 0;
        for (const auto& line : log.lines)
            markLines += line.contains ("edited mark") ? 1 : 0; // the clip's missing file is logged too
        EXPECT_EQ (markLines, c.logLines) << log.lines.joinIntoString ("\n");
        EXPECT_FALSE (p.getStateTree().hasProperty (IDs::NotesEdited));
    }
}

TEST (CorvelPluginProcessor, AStateWhoseClipIsANamedPipeRestoresWithoutBlocking)
{
    // Restoring once waited in open() for a writer to the pipe for ever.
    testsupport::ScopedConfigHome home;
    const auto chunk = captureChunkWithOneClip();
    ASSERT_FALSE (chunk.isEmpty());

    CorvelPluginProcessor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_NE (p.getNonAraGlobalState(), nullptr);
    const auto folder = home.get().getChildFile ("captures");
    ASSERT_TRUE (folder.createDirectory());
    p.getNonAraGlobalState()->settings.SetCaptureFolder (folder.getFullPathName());
    testsupport::NamedPipe pipe (folder.getChildFile ("take1.wav"));
    ASSERT_TRUE (pipe.created);

    testsupport::PipeReaderRelease release (pipe.file);
    LogCapture log;
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    auto* state = dynamic_cast<NonAraGlobalState*> (p.getNonAraGlobalState());
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->listClipKeys ("Vocals"), (std::vector<juce::String> { "Vocals|take1.wav" }));

    // The clip's analysis opens the file on its own thread, and refuses the pipe there without waiting either.
    state->requestSpectrogramForClip ("Vocals", "take1.wav");
    const auto end = juce::Time::getMillisecondCounterHiRes() + (double) std::chrono::milliseconds (testsupport::hangBound).count();
    while (! state->getAnalysis().getTaskLists().empty() && juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (state->getAnalysis().getTaskLists().empty());
    EXPECT_TRUE (release.finish()) << "a reader waited for a writer";
    EXPECT_TRUE (log.lines.contains ("Not a regular file, not read: " + pipe.file.getFullPathName()))
        << log.lines.joinIntoString ("\n");
}

TEST (CorvelPluginProcessor, AClipFileHoldingLessThanItsSizeIsSkippedAndReleasingThePluginNeverBlocks)
{
    // A capture clip linked to a sysfs file (a page long by its size, a few bytes by its content) kept the FLAC
    // decoder of the analysis worker reading nothing for ever, and releasing the plug-in waited for that worker.
    const auto sysfs = testsupport::fileHoldingLessThanItsSize();
    if (sysfs == juce::File())
    {
        GTEST_SKIP() << "no sysfs file on this machine";
    }
    testsupport::ScopedConfigHome home;
    const auto chunk = captureChunkWithOneClip ("sys.flac");
    ASSERT_FALSE (chunk.isEmpty());

    auto p = std::make_unique<CorvelPluginProcessor>();
    p->prepareToPlay (48000.0, 512);
    ASSERT_NE (p->getNonAraGlobalState(), nullptr);
    const auto folder = home.get().getChildFile ("captures");
    ASSERT_TRUE (folder.createDirectory());
    p->getNonAraGlobalState()->settings.SetCaptureFolder (folder.getFullPathName());
    ASSERT_TRUE (sysfs.createSymbolicLink (folder.getChildFile ("sys.flac"), true));

    LogCapture log;
    p->setStateInformation (chunk.getData(), (int) chunk.getSize());
    auto* state = dynamic_cast<NonAraGlobalState*> (p->getNonAraGlobalState());
    ASSERT_NE (state, nullptr);
    ASSERT_EQ (state->listClipKeys ("Vocals"), (std::vector<juce::String> { "Vocals|sys.flac" }));

    state->requestAudioToMidiForClip ("Vocals", "sys.flac");
    state->requestSpectrogramForClip ("Vocals", "sys.flac");
    const auto end = juce::Time::getMillisecondCounterHiRes() + (double) std::chrono::milliseconds (testsupport::hangBound).count();
    while (! state->getAnalysis().getTaskLists().empty() && juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    const bool finished = state->getAnalysis().getTaskLists().empty();
    EXPECT_TRUE (finished) << "an analysis worker never ended";
    EXPECT_TRUE (log.lines.contains ("Capture audio file could not be read: 'sys.flac'")) << log.lines.joinIntoString ("\n");

    // Released on the message thread, as a host does; with a worker still reading it would wait for good.
    if (finished)
        p.reset();
    else
        testsupport::runOrEndHungTest ("releasing the plug-in", [&] { p.reset(); }, std::chrono::seconds (1));
}

TEST (CorvelPluginProcessor, NotificationsQueuedBeforeDestructionArriveAndDoNothing)
{
    struct Listener : PlayHeadState::Listener
    {
        int calls = 0;
        void playingChanged (bool) override { ++calls; }
        void loopingChanged (bool) override { ++calls; }
    } listener;

    {
        CorvelPluginProcessor p;
        p.getPlayHeadState().addListener (&listener);
        testsupport::ScriptedPlayHead head;
        head.set (1.0, true);
        p.setPlayHead (&head);
        render (p, 64);
        p.getPlayHeadState().SetDisplayDocumentFallback ([]() -> std::optional<corvel::DisplayTransportSnapshot> {
            corvel::DisplayTransportSnapshot s;
            s.isPlaying = true;
            s.isLooping = true;
            return s;
        });
        p.getPlayHeadState().GetDisplayPlayheadTime();
    }

    testsupport::dispatchPendingMessages();
    EXPECT_EQ (listener.calls, 0);
}

TEST (CorvelPluginProcessor, EditorInCaptureModeMakesTheStateAndIsTheActiveEditor)
{
    testsupport::ScopedConfigHome home;
    CorvelPluginProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (p.getNonAraGlobalState(), nullptr);
    EXPECT_EQ (p.getOpenEditor(), editor.get());
    EXPECT_EQ (p.getNonAraGlobalState()->getActiveEditor(), editor.get());

    p.setDisplayKey (42);
    editor.reset();
    EXPECT_EQ (p.getOpenEditor(), nullptr);
    EXPECT_EQ (p.getDisplayKey(), 0u);
    EXPECT_EQ (p.getNonAraGlobalState()->getActiveEditor(), nullptr);
    EXPECT_TRUE (p.getNonAraGlobalState()->editors.empty());
}
