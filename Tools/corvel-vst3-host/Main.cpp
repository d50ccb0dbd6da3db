// corvel-vst3-host: instances of the built VST3 bundle, loaded through JUCE's VST3 hosting as a host loads them, made,
// worked and destroyed at random on the main thread (the host's message thread) for a while, optionally with busy
// loops beside them: restores of a song with a clip, saves, rate changes, destroys and makes, while an audio thread
// runs each instance. Prints how long each operation held the main thread and, with --stacks, where the time of the
// slow ones went (the stacks name the bundle's frames). Exit statuses: see `usage`.
#include "BusyLoops.h"
#include "MessageDelayProbe.h"
#include "OperationFigures.h"
#include "RunHome.h"
#include "ToneAudioThread.h"
#include "ToneClip.h"
#include "ToolOptions.h"

#include "Analysis/OnnxRuntime.h"
#include "Core/PluginProcessor.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Playback/NonAraGlobalState.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr const char* usage =
    "usage: corvel-vst3-host [--bundle PATH] [--instances N] [--seconds S] [--clip-minutes C] [--seed X] [--busy B]\n"
    "       [--stacks] [--stacks-after MS]\n"
    "  N instances (default 3) of the bundle (default the one built beside this tool) worked for S seconds (default\n"
    "  120) under a fresh HOME and without a display; their song holds one C-minute clip (default 2); B threads\n"
    "  (default 0) spin beside them. --stacks: the main thread's stacks over each operation that holds it over MS ms\n"
    "  (default 100).\n"
    "exit status: 0 done; 2 wrong arguments; 3 the run could not be set up (bundle, runtime, clip, instance).\n";

constexpr int blockSize = 512;

/** The state of a song with one track holding the clip, as the plug-in saves it, made by the plug-in's own code in
    this process (only the bundle's instances are worked). */
juce::MemoryBlock makeSongState (const juce::String& clipName, int clipMinutes)
{
    juce::MemoryBlock state;
    auto processor = std::make_unique<CorvelPluginProcessor>();
    processor->prepareToPlay (48000.0, blockSize);
    auto* s = dynamic_cast<NonAraGlobalState*> (processor->getNonAraGlobalState());
    auto* renderer = processor->getCaptureRenderer();
    if (s == nullptr || renderer == nullptr)
        return state;
    const auto track = juce::Uuid().toDashedString().removeCharacters ("-");
    renderer->setEditingTrackKey (track);
    s->addTrack (track);
    s->addClip (track, clipName, 0.0, 60.0 * clipMinutes);
    processor->getStateInformation (state);
    return state;
}

/** The host's view of one instance: the plug-in as JUCE hosts it, and its audio thread. */
struct Instance
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    toolload::ToneAudioThread audio;
    double rate = 48000.0;

    void startAudio()
    {
        audio.start (juce::jmax (2, plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), blockSize,
                     [r = rate] { return r; },
                     [this] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { plugin->processBlock (buffer, midi); },
                     toolload::makeThisThreadRealTime);
    }

    void stopAudio() { audio.stop(); }
};

/** The threads of this process that still have the name they inherited from the main thread (JUCE cannot give a
    thread a name longer than Linux keeps, such as its plug-ins' "JUCE Plugin Message Thread"). */
std::set<pid_t> unnamedThreads()
{
    std::set<pid_t> threads;
    const auto name = juce::File ("/proc/self/comm").loadFileAsString().trim();
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        if (entry.getFile().getChildFile ("comm").loadFileAsString().trim() == name)
            threads.insert ((pid_t) entry.getFile().getFileName().getIntValue());
    return threads;
}

double loadAverage()
{
    double load[1] = { 0.0 };
    return getloadavg (load, 1) == 1 ? load[0] : 0.0;
}
} // namespace

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0);

    juce::String bundle (CORVEL_VST3_BUNDLE);
    toolload::LoadRunOptions run { 3, 2 };
    int seconds = 120, stacksAfterMs = 100;
    toolload::ToolOptions options;
    run.addTo (options)
        .text ("--bundle", bundle)
        .number ("--seconds", seconds, 1, 24 * 3600)
        .number ("--stacks-after", stacksAfterMs, 1, 10000);
    if (const auto status = options.parse (argc, argv, usage); status >= 0)
        return status;
    const int instances = run.instances, clipMinutes = run.clipMinutes, busy = run.busy;
    const unsigned seed = run.seed;
    const bool sampleStacks = run.stacks;

    const toolload::RunHome home ("corvel-vst3-host");
    juce::ScopedJuceInitialiser_GUI gui;
    const auto fail = [] (const char* what)
    {
        std::fprintf (stderr, "error: %s\n", what);
        return 3;
    };
    if (! initOnnxRuntime (CORVEL_ORT_BUILD_COPY))
        return fail ("ONNX Runtime could not be loaded");

    std::mt19937 random (seed);
    const auto uniform = [&random] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (random); };

    // The song's clip lies where the plug-in looks for it: the capture folder.
    const auto captures = juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Corvel_Captures");
    captures.createDirectory();
    const juce::String clipName = "vst3-host-clip.wav";
    if (! toolload::writeToneClip (captures.getChildFile (clipName), 48000.0, clipMinutes))
        return fail ("the clip could not be written");
    const auto song = makeSongState (clipName, clipMinutes);
    if (song.isEmpty())
        return fail ("the song's state could not be made");

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle);
    if (types.isEmpty())
        return fail ("the bundle holds no plug-in");
    const auto description = *types.getFirst();

    // The host's form of the state: the component's state inside JUCE's VST3 state element.
    juce::MemoryBlock hostSong;
    {
        juce::XmlElement xml ("VST3PluginState");
        xml.createNewChildElement ("IComponent")->addTextElement (song.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary (xml, hostSong);
    }

    std::printf ("corvel-vst3-host: %s, %d instances, %d s, %d-minute clip, seed %u, %d busy loops, load %.1f\n",
                 bundle.toRawUTF8(), instances, seconds, clipMinutes, seed, busy, loadAverage());

    soak::OperationFigures figures;
    const toolload::BusyLoops busyLoops (busy);
    if (sampleStacks)
        figures.stacks.emplace (std::chrono::milliseconds (stacksAfterMs), std::chrono::milliseconds (juce::jlimit (1, 10, stacksAfterMs / 4)));
    const toolload::MessageDelayProbe messageDelays (figures.stacks.has_value() ? std::function<std::function<void()>()> ([&figures] { return figures.stacks->messagePosted(); })
                                                                                : std::function<std::function<void()>()>());

    bool firstCreate = true;
    // Without a window JUCE's plug-ins on Linux take their messages on a thread of their own, which the host's thread
    // waits for at times: its stacks are sampled too. The first instance starts it: of the unnamed threads it started,
    // the one that stays unnamed (a thread naming itself may not have run yet as the make returns).
    std::set<pid_t> messageThreadCandidates;
    pid_t pluginMessageThread = 0;
    const auto findPluginMessageThread = [&]
    {
        if (! figures.stacks.has_value() || pluginMessageThread != 0 || messageThreadCandidates.empty())
            return;
        const auto unnamed = unnamedThreads();
        for (auto it = messageThreadCandidates.begin(); it != messageThreadCandidates.end();)
            it = unnamed.count (*it) == 0 ? messageThreadCandidates.erase (it) : std::next (it);
        if (messageThreadCandidates.size() == 1)
        {
            pluginMessageThread = *messageThreadCandidates.begin();
            figures.stacks->alsoSample (pluginMessageThread, "plug-in message thread");
        }
    };
    const auto create = [&] (Instance& in, bool restore)
    {
        juce::String error;
        const bool first = std::exchange (firstCreate, false);
        const auto before = first ? unnamedThreads() : std::set<pid_t>();
        // The first one loads the bundle and starts the plug-in's JUCE.
        figures.time (first ? "create (first)" : "create", [&] { in.plugin = format.createInstanceFromDescription (description, in.rate, blockSize, error); });
        if (in.plugin == nullptr)
            return false;
        if (first)
            for (auto t : unnamedThreads())
                if (before.count (t) == 0)
                    messageThreadCandidates.insert (t);
        findPluginMessageThread();
        if (restore)
            figures.time ("restore (new instance)", [&] { in.plugin->setStateInformation (hostSong.getData(), (int) hostSong.getSize()); });
        figures.time ("prepare", [&] { in.plugin->prepareToPlay (in.rate, blockSize); });
        in.startAudio();
        return true;
    };
    const auto destroy = [&] (Instance& in)
    {
        in.stopAudio();
        figures.time ("release", [&] { in.plugin->releaseResources(); });
        figures.time ("destroy", [&] { in.plugin.reset(); });
    };

    std::vector<std::unique_ptr<Instance>> all;
    for (int i = 0; i < instances; ++i)
    {
        all.push_back (std::make_unique<Instance>());
        if (! create (*all.back(), true))
            return fail ("an instance could not be made");
    }

    const auto end = Clock::now() + std::chrono::seconds (seconds);
    auto nextReport = Clock::now() + std::chrono::seconds (30);
    std::map<std::string, int> counts;
    double loadHigh = 0.0;
    while (Clock::now() < end)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) uniform (50, 1000));
        loadHigh = std::max (loadHigh, loadAverage());
        if (Clock::now() >= nextReport)
        {
            std::printf ("load %.1f\n", loadAverage());
            nextReport += std::chrono::seconds (30);
        }

        auto& in = *all[(size_t) std::uniform_int_distribution<int> (0, instances - 1) (random)];
        const double pick = uniform (0.0, 1.0);
        if (pick < 0.25)
        {
            juce::MemoryBlock saved;
            figures.time ("save state", [&] { in.plugin->getStateInformation (saved); });
        }
        else if (pick < 0.45)
        {
            figures.time ("restore", [&] { in.plugin->setStateInformation (hostSong.getData(), (int) hostSong.getSize()); });
            ++counts["restores"];
        }
        else if (pick < 0.85)
        {
            destroy (in);
            if (! create (in, uniform (0.0, 1.0) < 0.7))
                return fail ("an instance could not be made again");
            ++counts["instance lifetimes"];
        }
        else
        {
            const double rates[] = { 44100.0, 48000.0, 96000.0 };
            in.stopAudio();
            in.plugin->releaseResources();
            in.rate = rates[std::uniform_int_distribution<int> (0, 2) (random)];
            figures.time ("rate change", [&] { in.plugin->prepareToPlay (in.rate, blockSize); });
            in.startAudio();
            ++counts["rate changes"];
        }
    }

    if (figures.stacks.has_value())
        figures.stacks->stopWatchingMessages();
    for (auto& in : all)
        destroy (*in);

    for (const auto& [what, n] : counts)
        std::printf ("%s: %d\n", what.c_str(), n);
    std::printf ("load: highest %.1f, now %.1f\n", loadHigh, loadAverage());
    toolload::printAudioThreadPriorities();
    figures.print();
    soak::OperationFigures::printRow ("message delay", messageDelays.delays());
    if (figures.stacks.has_value())
        figures.stacks->print();
    return 0;
}
