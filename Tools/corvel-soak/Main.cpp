// corvel-soak: several capture-mode instances in one process, each with a real-time audio thread, worked at random
// for a while as a host and a musician would (capture takes, restores, algorithm switches, instance lifetimes,
// sample-rate changes) while long clips are analysed. Prints how long each operation held the message thread and
// every "did not stop within" line the plug-in logged; exits 1 when there was one.
#include "Analysis/OnnxRuntime.h"
#include "Core/PluginProcessor.h"
#include "Model/SongModelNonAra.h"
#include "Playback/CaptureFileNames.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Playback/NonAraGlobalState.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr const char* usage =
    "usage: corvel-soak [--instances N] [--minutes M] [--clip-minutes C] [--seed S]\n"
    "  N instances (default 6) worked for M minutes (default 15); each starts with a C-minute clip (default 30)\n"
    "  under a fresh HOME of its own. Exit 1 when an analysis did not stop within its wait.\n";

const char* algorithms[] = { "general", "grand piano", "guitar dist" };
constexpr int blockSize = 512;

/** A host's transport, written by the message thread, read by the audio thread. */
class SoakPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo p;
        const auto samples = position.load();
        p.setTimeInSamples (samples);
        p.setTimeInSeconds ((double) samples / rate.load());
        p.setBpm (120.0);
        p.setTimeSignature (TimeSignature { 4, 4 });
        p.setPpqPosition ((double) samples / rate.load() * 2.0);
        p.setIsPlaying (playing.load());
        return p;
    }

    std::atomic<juce::int64> position { 0 };
    std::atomic<double> rate { 48000.0 };
    std::atomic<bool> playing { false };
};

/** Writes a mono 16-bit clip of sliding tones, once per run. */
bool writeLongClip (const juce::File& file, double rate, int minutes)
{
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    juce::AudioBuffer<float> block (1, 65536);
    const auto total = static_cast<juce::int64> (rate * 60.0 * minutes);
    for (juce::int64 done = 0; done < total; done += block.getNumSamples())
    {
        const int n = (int) std::min<juce::int64> (block.getNumSamples(), total - done);
        for (int i = 0; i < n; ++i)
        {
            const double t = (double) (done + i) / rate;
            block.setSample (0, i, 0.3f * (float) std::sin (6.283185307179586 * (220.0 + 40.0 * std::fmod (t, 5.0)) * t));
        }
        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return false;
    }
    return true;
}

struct Instance
{
    std::unique_ptr<CorvelPluginProcessor> processor;
    SoakPlayHead head;
    std::thread audio;
    std::atomic<bool> running { false };
    double rate = 48000.0;
    juce::String track;
    Clock::time_point captureEnds {};
    std::vector<juce::MemoryBlock> savedStates;

    NonAraGlobalState* state() const { return dynamic_cast<NonAraGlobalState*> (processor->getNonAraGlobalState()); }

    void startAudio()
    {
        running = true;
        audio = std::thread ([this]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            double phase = 0.0;
            auto next = Clock::now();
            while (running.load())
            {
                const double r = head.rate.load();
                for (int i = 0; i < blockSize; ++i, phase += 440.0 / r)
                    for (int c = 0; c < 2; ++c)
                        buffer.setSample (c, i, 0.2f * (float) std::sin (6.283185307179586 * phase));
                processor->processBlock (buffer, midi);
                midi.clear();
                if (head.playing.load())
                    head.position += blockSize;
                next += std::chrono::microseconds ((juce::int64) (1.0e6 * blockSize / r));
                std::this_thread::sleep_until (next);
            }
        });
    }

    void stopAudio()
    {
        running = false;
        if (audio.joinable())
            audio.join();
    }
};

struct Figures
{
    std::map<std::string, std::vector<double>> ms;

    template <typename Fn>
    void time (const std::string& name, Fn&& fn)
    {
        const auto start = Clock::now();
        fn();
        ms[name].push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
    }

    void print() const
    {
        std::printf ("%-22s %6s %9s %9s %9s %6s\n", "operation", "count", "p50 ms", "p99 ms", "max ms", ">250");
        for (auto [name, values] : ms)
        {
            std::sort (values.begin(), values.end());
            const auto at = [&values] (double q) { return values[std::min (values.size() - 1, (size_t) (q * (double) values.size()))]; };
            const auto over = std::count_if (values.begin(), values.end(), [] (double v) { return v > 250.0; });
            std::printf ("%-22s %6zu %9.1f %9.1f %9.1f %6ld\n", name.c_str(), values.size(), at (0.5), at (0.99),
                         values.back(), (long) over);
        }
    }
};

/** Collects the log lines that say an analysis did not stop in time, from every log file seen while it runs (the
    plug-in keeps only the newest ten files). */
struct LogWatch
{
    juce::File folder;
    std::set<std::string> lines;
    std::set<juce::String> files;

    void scan()
    {
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.txt"))
        {
            files.insert (f.getFileName());
            juce::StringArray text;
            f.readLines (text);
            for (const auto& line : text)
                if (line.contains ("did not stop within"))
                    lines.insert ((f.getFileName() + ": " + line).toStdString());
        }
    }
};
} // namespace

int main (int argc, char** argv)
{
    int instances = 6, minutes = 15, clipMinutes = 30;
    unsigned seed = (unsigned) std::random_device {}();
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--instances" && hasValue)
            instances = juce::jlimit (1, 32, juce::String (argv[++i]).getIntValue());
        else if (arg == "--minutes" && hasValue)
            minutes = juce::jlimit (1, 24 * 60, juce::String (argv[++i]).getIntValue());
        else if (arg == "--clip-minutes" && hasValue)
            clipMinutes = juce::jlimit (1, 120, juce::String (argv[++i]).getIntValue());
        else if (arg == "--seed" && hasValue)
            seed = (unsigned) juce::String (argv[++i]).getLargeIntValue();
        else
        {
            std::fputs (usage, arg == "--help" || arg == "-h" ? stdout : stderr);
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    // A home of its own: settings, logs and captures stay out of the user's.
    const auto home = juce::File::createTempFile ("corvel-soak");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    // No window is opened: stay off any display.
    unsetenv ("DISPLAY");

    juce::ScopedJuceInitialiser_GUI gui;
    if (! initOnnxRuntime (CORVEL_ORT_BUILD_COPY))
    {
        std::fputs ("error: ONNX Runtime could not be loaded\n", stderr);
        return 2;
    }

    std::mt19937 random (seed);
    const auto uniform = [&random] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (random); };
    std::printf ("corvel-soak: %d instances, %d minutes, %d-minute clips, seed %u, home %s\n", instances, minutes,
                 clipMinutes, seed, home.getFullPathName().toRawUTF8());

    Figures figures;
    std::vector<std::unique_ptr<Instance>> all;
    juce::File folder;
    const juce::String longClip = "soak-long.wav";

    const auto create = [&] (Instance& in, const juce::MemoryBlock* state)
    {
        in.processor = std::make_unique<CorvelPluginProcessor>();
        in.processor->setPlayHead (&in.head);
        in.head.rate = in.rate;
        if (state != nullptr)
            figures.time ("restore (new instance)", [&] { in.processor->setStateInformation (state->getData(), (int) state->getSize()); });
        in.processor->prepareToPlay (in.rate, blockSize);
        auto* s = in.state();
        if (s == nullptr)
            return false;
        if (folder == juce::File())
        {
            folder = s->settings.GetCaptureFolder();
            folder.createDirectory();
            std::printf ("writing the %d-minute clip...\n", clipMinutes);
            std::fflush (stdout);
            if (! writeLongClip (folder.getChildFile (longClip), 48000.0, clipMinutes))
                return false;
        }
        if (state == nullptr)
        {
            in.track = juce::Uuid().toDashedString().removeCharacters ("-");
            in.processor->getCaptureRenderer()->setEditingTrackKey (in.track);
            s->addTrack (in.track);
            s->addClip (in.track, longClip, 0.0, 60.0 * clipMinutes);
            s->pitchModel.RequestNotes (in.track);
        }
        in.startAudio();
        return true;
    };

    for (int i = 0; i < instances; ++i)
    {
        all.push_back (std::make_unique<Instance>());
        if (! create (*all.back(), nullptr))
        {
            std::fputs ("error: an instance could not be made\n", stderr);
            return 2;
        }
    }

    LogWatch logs;
    logs.folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Halvorix/Corvel/logs");
    const auto end = Clock::now() + std::chrono::minutes (minutes);
    auto nextScan = Clock::now();
    std::map<std::string, int> counts;

    while (Clock::now() < end)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) uniform (50, 1500));
        if (Clock::now() >= nextScan)
        {
            logs.scan();
            nextScan = Clock::now() + std::chrono::seconds (2);
        }

        auto& in = *all[(size_t) std::uniform_int_distribution<int> (0, instances - 1) (random)];
        auto* s = in.state();
        auto* renderer = in.processor->getCaptureRenderer();
        if (s == nullptr || renderer == nullptr)
            continue;

        // A running take ends when its time is up; nothing else happens to that instance meanwhile.
        if (renderer->isCapturing() || renderer->hasEndedCapture())
        {
            if (Clock::now() < in.captureEnds)
                continue;
            CaptureResult result;
            figures.time ("capture stop", [&] { result = renderer->stopCapture(); });
            in.head.playing = false;
            auto clips = renderer->takeEarlierClips();
            clips.push_back (result);
            for (const auto& clip : clips)
                if (clip.filePath.isNotEmpty() && clip.lengthSeconds > 0.0)
                    s->addClip (in.track, juce::File (clip.filePath).getFileName(), clip.startSeconds, clip.lengthSeconds);
            s->getSongModel().AddTransportSnapshots (renderer->getCapturedTransport());
            s->pitchModel.RequestNotes (in.track);
            ++counts["capture takes"];
            continue;
        }

        const double pick = uniform (0.0, 1.0);
        if (pick < 0.30)
        {
            const auto file = capturefiles::makeCaptureFile (folder);
            juce::Result started = juce::Result::ok();
            figures.time ("capture start", [&] { started = renderer->startCapture (file.getFullPathName()); });
            if (started.wasOk())
            {
                in.head.playing = true;
                in.captureEnds = Clock::now() + std::chrono::milliseconds ((int) uniform (500, 8000));
            }
        }
        else if (pick < 0.45)
        {
            juce::MemoryBlock saved;
            figures.time ("save state", [&] { in.processor->getStateInformation (saved); });
            in.savedStates.push_back (std::move (saved));
            if (in.savedStates.size() > 4)
                in.savedStates.erase (in.savedStates.begin());
        }
        else if (pick < 0.65)
        {
            if (in.savedStates.empty())
                continue;
            const auto& state = in.savedStates[(size_t) std::uniform_int_distribution<int> (0, (int) in.savedStates.size() - 1) (random)];
            figures.time ("restore", [&] { in.processor->setStateInformation (state.getData(), (int) state.getSize()); });
            ++counts["restores"];
        }
        else if (pick < 0.82)
        {
            const int group = s->pitchModel.IndexOfGroup (in.track);
            if (group < 0)
                continue;
            const std::string algorithm = algorithms[std::uniform_int_distribution<int> (0, 2) (random)];
            figures.time ("algorithm switch", [&] { s->pitchModel.SetPitchAlgoName (group, algorithm, true); });
            ++counts["algorithm switches"];
        }
        else if (pick < 0.92)
        {
            juce::MemoryBlock saved;
            in.processor->getStateInformation (saved);
            in.stopAudio();
            figures.time ("destroy", [&] { in.processor.reset(); });
            if (! create (in, &saved))
            {
                std::fputs ("error: an instance could not be made again\n", stderr);
                return 2;
            }
            ++counts["instance lifetimes"];
        }
        else
        {
            const double rates[] = { 44100.0, 48000.0, 96000.0 };
            in.stopAudio();
            in.processor->releaseResources();
            in.rate = rates[std::uniform_int_distribution<int> (0, 2) (random)];
            in.head.rate = in.rate;
            figures.time ("rate change", [&] { in.processor->prepareToPlay (in.rate, blockSize); });
            in.startAudio();
            ++counts["rate changes"];
        }
    }

    for (auto& in : all)
    {
        in->stopAudio();
        figures.time ("destroy", [&] { in->processor.reset(); });
    }
    logs.scan();

    for (const auto& [what, n] : counts)
        std::printf ("%s: %d\n", what.c_str(), n);
    figures.print();
    std::printf ("log files read: %zu; \"did not stop within\" lines: %zu\n", logs.files.size(), logs.lines.size());
    for (const auto& line : logs.lines)
        std::printf ("  %s\n", line.c_str());
    home.deleteRecursively();
    if (logs.files.empty())
    {
        std::fputs ("error: no log file was found to read\n", stderr);
        return 2;
    }
    return logs.lines.empty() ? 0 : 1;
}
