// corvel-soak: several capture-mode instances in one process, each with a real-time audio thread where the system
// allows one, worked at random for a while as a host and a musician would (capture takes, restores, algorithm
// switches, instance lifetimes, sample-rate changes) while long clips are analysed, optionally with busy loops beside
// them. Prints how long each operation held the message thread, how late messages posted to it arrived, and every
// "did not stop within" line the plug-in logged; with --stacks, where the time of the slow operations went. The tool's
// own work (writing the long clip, reading the logs) stays off the message thread. Exit statuses: see `usage`.
#include "BusyLoops.h"
#include "MessageDelayProbe.h"
#include "OperationFigures.h"
#include "ResidentMemory.h"
#include "RunHome.h"
#include "ToneAudioThread.h"
#include "ToneClip.h"
#include "ToolOptions.h"

#include "Analysis/OnnxRuntime.h"
#include "Core/PluginProcessor.h"
#include "Model/SongModelNonAra.h"
#include "Playback/CaptureFileNames.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Playback/NonAraGlobalState.h"
#include "Platform/System/StoppedWork.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr const char* usage =
    "usage: corvel-soak [--instances N] [--minutes M] [--clip-minutes C] [--seed S] [--busy B] [--stacks] [--spectrograms]\n"
    "  N instances (default 6) worked for M minutes (default 15); each starts with a C-minute clip (default 30)\n"
    "  under a fresh HOME of its own and without a display; B threads (default 0) spin beside them.\n"
    "  --stacks: for each operation that holds the message thread over 100 ms, the thread's time on a CPU, waiting\n"
    "  for one and asleep, and its stack every 10 ms from then on (where it slept: a lock, a join, a file).\n"
    "  --spectrograms: each track shows its spectrogram, as an open window does: every clip's is asked for as it joins.\n"
    "  Each take's seconds from its stop to its notes are printed (\"take notes after stop\"), and with\n"
    "  --spectrograms to its spectrogram (\"take spectrograms after stop\").\n"
    "exit status: 0 clean; 1 an analysis did not stop within its time (the lines are printed);\n"
    "  2 wrong arguments; 3 the run could not be set up (runtime, clip, instance); 4 no log file to read.\n";

// `usage` prints these numbers, so the two must change together. `main` decides between the last
// verdicts only after the whole run: a missing log is looked at before the lines are.
enum ExitStatus
{
    exitClean = 0,
    exitSlowStop = 1,
    exitUsage = 2,
    exitSetup = 3,
    exitNoLog = 4
};

// Picked by an index from 0 to 2 in the algorithm switch; a change in the number of entries needs
// a change to that range as well.
const char* algorithms[] = { "general", "grand piano", "guitar dist" };
// The size given to prepareToPlay, the size the audio thread is started with and the step of the
// play head. They have to agree, or the transport would run at another speed than the audio.
constexpr int blockSize = 512;

/** Around every processBlock call of every instance: the calls, the minor page faults inside them and the calls that
    slept (gave the CPU up of their own accord). */
struct AudioThreadFigures
{
    // Atomic because the audio threads of all the instances add to this one object. The three are
    // not updated as a unit, so figures that belong together are there only once the audio threads
    // have stopped, which is when `main` prints them.
    std::atomic<long long> blocks { 0 }, faults { 0 }, sleeps { 0 };

    template <typename Call>
    void measure (Call&& call)
    {
        // RUSAGE_THREAD counts for the calling thread alone, so `measure` has to run on the audio
        // thread itself, around the call.
        rusage before {}, after {};
        ::getrusage (RUSAGE_THREAD, &before);
        call();
        ::getrusage (RUSAGE_THREAD, &after);
        ++blocks;
        faults += after.ru_minflt - before.ru_minflt;
        // Counts calls, not switches: a voluntary switch count that goes from 10 to 13 within one
        // call adds a single sleep. Being preempted is counted elsewhere by the system (ru_nivcsw)
        // and does not show here.
        if (after.ru_nvcsw > before.ru_nvcsw)
            ++sleeps;
    }

    void print() const
    {
        std::printf ("audio thread: %lld blocks, %lld page faults, %lld sleeps\n", blocks.load(), faults.load(), sleeps.load());
    }
};
AudioThreadFigures audioThreadFigures;

/** A host's transport, written by the message thread, read by the audio thread. */
class SoakPlayHead final : public juce::AudioPlayHead
{
public:
    // The three atomics are read one after another, not as one snapshot. The rate at least holds
    // still while audio runs, since it is written only between `stopAudio` and `startAudio` or
    // before the first start.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo p;
        const auto samples = position.load();
        p.setTimeInSamples (samples);
        p.setTimeInSeconds ((double) samples / rate.load());
        p.setBpm (120.0);
        p.setTimeSignature (TimeSignature { 4, 4 });
        // 120 beats a minute are two quarter notes a second: at 48000 Hz, sample 96000 is 2 s and
        // quarter note 4.0, the start of the second 4/4 bar.
        p.setPpqPosition ((double) samples / rate.load() * 2.0);
        p.setIsPlaying (playing.load());
        return p;
    }

    // In samples, moved on by the audio thread in `startAudio`. It is not set back between takes,
    // so a take begins where the last one ended; after a rate change the same count stands for
    // another time (96000 is 2 s at 48 kHz, 1 s at 96 kHz).
    std::atomic<juce::int64> position { 0 };
    std::atomic<double> rate { 48000.0 };
    std::atomic<bool> playing { false };
};

// One plug-in with its host side. The audio callback keeps `this`, so an Instance must not move:
// `main` holds each by unique_ptr, and a growing vector moves only the pointers. Members go in
// reverse order, so `audio` is destroyed before the head and the processor its callback uses.
struct Instance
{
    std::unique_ptr<CorvelPluginProcessor> processor;
    SoakPlayHead head;
    toolload::ToneAudioThread audio;
    double rate = 48000.0;
    // Made once, when the instance starts without a state. A new processor made from a saved state
    // goes on under the same key.
    juce::String track;
    Clock::time_point captureEnds {};
    // The newest four at most. They belong to the instance, not the processor, so a state saved by
    // an earlier processor can be restored into a later one.
    std::vector<juce::MemoryBlock> savedStates;
    juce::String takeFile; ///< the running take's
    /** Takes stopped whose notes have not come yet: clip file name, stop time. */
    std::vector<std::pair<juce::String, Clock::time_point>> takesWaiting;
    /** The same, for the takes' spectrograms (with --spectrograms). */
    std::vector<std::pair<juce::String, Clock::time_point>> spectrogramsWaiting;

    // Null when the processor's global state is of another type. The processor itself is not
    // checked, so callers that may meet an instance without one test that first.
    NonAraGlobalState* state() const { return dynamic_cast<NonAraGlobalState*> (processor->getNonAraGlobalState()); }

    void startAudio()
    {
        audio.start (2, blockSize, [this] { return head.rate.load(); },
                     [this] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
                     {
                         // The position moves on after the block, so processBlock sees the
                         // position of its first sample.
                         audioThreadFigures.measure ([&] { processor->processBlock (buffer, midi); });
                         if (head.playing.load())
                             head.position += blockSize;
                     },
                     toolload::makeThisThreadRealTime);
    }

    void stopAudio() { audio.stop(); }
};

/** Runs `work` on a thread of its own while the message thread goes on delivering messages; returns its result. */
bool runBesideTheMessageLoop (const std::function<bool()>& work)
{
    // Set after `result`, so the loop below can end only once the result is there. `work` has to
    // report failure through its return value: an exception leaving the thread would end the
    // process.
    std::atomic<bool> done { false };
    bool result = false;
    std::thread worker ([&] { result = work(); done = true; });
    while (! done.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    worker.join();
    return result;
}

using Figures = soak::OperationFigures;

/** Where the memory lies: the spectrogram pictures the instances hold, and the C library's heap (in use, free but
    kept, mapped on its own). */
void printHeldMemory (const std::vector<std::unique_ptr<Instance>>& all)
{
    // An image reached through several clips or instances counts once; the pointers serve only for
    // comparison.
    std::set<const juce::Image*> seen;
    double pictureBytes = 0.0, largestBytes = 0.0;
    for (const auto& in : all)
    {
        auto* s = in->processor != nullptr ? in->state() : nullptr;
        if (s == nullptr)
            continue;
        // The keys read "track|clip": "abc|soak-long.wav" gives "soak-long.wav", the name
        // GetSpectrogram takes beside the track. Track keys are UUIDs without dashes, so the first
        // bar is the one that separates the two.
        for (const auto& layerKey : s->pitchModel.GetClipKeys (in->track))
            if (const auto layer = s->pitchModel.GetSpectrogram (in->track, layerKey.fromFirstOccurrenceOf ("|", false, false)))
                if (const auto image = layer->getImage(); image != nullptr && image->isValid() && seen.insert (image.get()).second)
                {
                    // One byte a pixel for single-channel pictures, four for the others: 1000 x
                    // 512 pixels are 512000 or 2048000 bytes. The cast comes first so that the
                    // product cannot overflow an int.
                    const auto bytes = (double) image->getWidth() * image->getHeight() * (image->getFormat() == juce::Image::SingleChannel ? 1 : 4);
                    pictureBytes += bytes;
                    largestBytes = std::max (largestBytes, bytes);
                }
    }
    const auto heap = mallinfo2();
    constexpr double mb = 1024.0 * 1024.0;
    std::printf ("  held: %zu spectrogram pictures %.0f MB (largest %.0f); heap in use %.0f MB, free but kept %.0f MB, mapped apart %.0f MB\n",
                 seen.size(), pictureBytes / mb, largestBytes / mb, (double) heap.uordblks / mb, (double) heap.fordblks / mb,
                 (double) heap.hblkhd / mb);
}

/** Prints the seconds from the takes' stops to what they waited for: "take notes after stop (s): p50 ... (n takes)". */
void printAfterStop (const char* what, std::vector<double> seconds)
{
    if (seconds.empty())
    {
        std::printf ("take %s after stop (s): no take got its %s\n", what, what);
        return;
    }
    std::sort (seconds.begin(), seconds.end());
    // The sorted value at index q * n, rounded down and held to the last one: of 4 takes, p50 is
    // index 2 and p99 index 3 (3.96 rounded down). An empty list would wrap size() - 1 around,
    // hence the return above.
    const auto at = [&seconds] (double q) { return seconds[std::min (seconds.size() - 1, (size_t) (q * (double) seconds.size()))]; };
    std::printf ("take %s after stop (s): p50 %.1f p99 %.1f max %.1f (%zu takes)\n", what, at (0.5), at (0.99), seconds.back(),
                 seconds.size());
}

/** Collects the log lines that say an analysis did not stop in time, from every log file seen while it runs (the
    plug-in keeps only the newest ten files). Reads them every 2 s on a thread of its own, and once more as it stops. */
class LogWatch
{
public:
    explicit LogWatch (juce::File logFolder) : folder (std::move (logFolder)), thread ([this] { run(); }) {}
    ~LogWatch() { stop(); }

    // May be called again: `main` stops the watch before it reads the lines, and the destructor
    // then finds nothing to join. The flag is set under the mutex so that `run` cannot miss the
    // wake-up between its test and its wait.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }

    std::set<std::string> getLines() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return lines;
    }

    size_t getNumFiles() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return files.size();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            // Read before the scan, so a whole scan follows the request to stop. If the request
            // comes during a scan, `last` is still false, the wait returns at once, and one more
            // round reads what was logged meanwhile.
            const bool last = stopping;
            // `scan` takes the same mutex, which is not recursive, so holding it here would
            // deadlock.
            lock.unlock();
            scan();
            lock.lock();
            if (last)
                return;
            changed.wait_for (lock, std::chrono::seconds (2), [this] { return stopping; });
        }
    }

    void scan()
    {
        // Each scan reads the files whole again; the sets keep a line from counting twice. The
        // file name in front keeps equal lines of two files apart, while equal lines within one
        // file become one.
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.txt"))
        {
            juce::StringArray text;
            f.readLines (text);
            // Taken only after the file has been read, so `getLines` on the message thread does
            // not wait for the disk.
            std::lock_guard<std::mutex> lock (mutex);
            files.insert (f.getFileName());
            for (const auto& line : text)
                if (line.contains ("did not stop within"))
                    lines.insert ((f.getFileName() + ": " + line).toStdString());
        }
    }

    const juce::File folder;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::set<std::string> lines;
    // Names stay after the plug-in has removed the file, so the count is of files seen, not of
    // files left.
    std::set<juce::String> files;
    // Declared last because it starts in the constructor and uses the members above, which must
    // exist by then.
    std::thread thread;
};
} // namespace

// This thread is the message thread throughout: it sets up, works the instances one operation at a
// time, and takes them down. Messages are delivered only inside runDispatchLoopUntil, so whatever
// an operation holds up here shows in the message delays.
int main (int argc, char** argv)
{
    // Each line shows as soon as it is written, also into a pipe or a file.
    std::setvbuf (stdout, nullptr, _IOLBF, 0);

    toolload::LoadRunOptions run { 6, 30 };
    int minutes = 15;
    bool spectrograms = false;
    toolload::ToolOptions options;
    // A status of zero or more from `parse` is the exit status to end with; a negative one means
    // the run goes on.
    if (const auto status = run.addTo (options).number ("--minutes", minutes, 1, 24 * 60).flag ("--spectrograms", spectrograms).parse (argc, argv, usage);
        status >= 0)
        return status;
    const int instances = run.instances, clipMinutes = run.clipMinutes, busy = run.busy;
    const unsigned seed = run.seed;
    const bool sampleStacks = run.stacks;

    // Declared before `gui`, so it is made before JUCE starts and goes after JUCE has shut down.
    // The HOME has to be in place before anything looks up a user folder.
    const toolload::RunHome home ("corvel-soak");
    juce::ScopedJuceInitialiser_GUI gui;
    if (! initOnnxRuntime (CORVEL_ORT_BUILD_COPY))
    {
        std::fputs ("error: ONNX Runtime could not be loaded\n", stderr);
        return exitSetup;
    }

    // One generator for all the choices. A seed repeats the sequence of draws but not the exact
    // run: how many draws are made, and what each decides, also depends on timing, such as whether
    // a take is still running.
    std::mt19937 random (seed);
    const auto uniform = [&random] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (random); };
    std::printf ("corvel-soak: %d instances, %d minutes, %d-minute clips, seed %u, %d busy loops%s, home %s\n", instances,
                 minutes, clipMinutes, seed, busy, spectrograms ? ", spectrograms" : "", home.folder.getFullPathName().toRawUTF8());

    Figures figures;
    std::vector<std::unique_ptr<Instance>> all;
    juce::File folder;
    const juce::String longClip = "soak-long.wav";

    // Makes the processor, from `state` if there is one, and starts its audio; false if it cannot
    // be used. The state goes in before prepareToPlay, and the audio starts last, because from
    // then on processBlock runs on another thread.
    const auto create = [&] (Instance& in, const juce::MemoryBlock* state)
    {
        figures.time ("create", [&] { in.processor = std::make_unique<CorvelPluginProcessor>(); });
        in.processor->setPlayHead (&in.head);
        in.head.rate = in.rate;
        if (state != nullptr)
            figures.time ("restore (new instance)", [&] { in.processor->setStateInformation (state->getData(), (int) state->getSize()); });
        figures.time ("prepare", [&] { in.processor->prepareToPlay (in.rate, blockSize); });
        auto* s = in.state();
        if (s == nullptr)
            return false;
        // True for the first instance only: its settings name the capture folder, and the long
        // clip is written there once for all the others to use.
        if (folder == juce::File())
        {
            folder = s->settings.GetCaptureFolder();
            folder.createDirectory();
            std::printf ("writing the %d-minute clip...\n", clipMinutes);
            std::fflush (stdout);
            if (! runBesideTheMessageLoop ([&] { return toolload::writeToneClip (folder.getChildFile (longClip), 48000.0, clipMinutes); }))
                return false;
        }
        // Only a fresh instance gets a track and the long clip (30 minutes are 1800 s). For one
        // made again, both are left to the saved state. The spectrogram layer is shown before the
        // clip is added, so that the clip joins a track that already shows it.
        if (state == nullptr)
        {
            in.track = juce::Uuid().toDashedString().removeCharacters ("-");
            in.processor->getCaptureRenderer()->setEditingTrackKey (in.track);
            s->addTrack (in.track);
            if (spectrograms)
                s->pitchModel.SetLayerVisible (s->pitchModel.IndexOfGroup (in.track), 0, true);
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
            return exitSetup;
        }
    }

    const toolload::BusyLoops busyLoops (busy);
    // Made after the first instances, so their creation is timed without stack sampling.
    if (sampleStacks)
        figures.stacks.emplace();
    const toolload::MessageDelayProbe messageDelays (figures.stacks.has_value() ? std::function<std::function<void()>()> ([&figures] { return figures.stacks->messagePosted(); })
                                                                                : std::function<std::function<void()>()>());
    const toolload::ResidentMemory memory;
    auto nextReport = Clock::now() + std::chrono::minutes (1);
    int minute = 0;

    LogWatch logs (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Halvorix/Corvel/logs"));
    // Counted from here, so setting up and writing the clip do not shorten the work.
    const auto end = Clock::now() + std::chrono::minutes (minutes);
    std::map<std::string, int> counts;
    std::vector<double> takeNotesSeconds, takeSpectrogramSeconds;
    const auto collect = [] (std::vector<std::pair<juce::String, Clock::time_point>>& waiting, std::vector<double>& seconds,
                             const std::function<bool (const juce::String&)>& came)
    {
        for (auto it = waiting.begin(); it != waiting.end();)
        {
            if (! came (it->first))
            {
                ++it;
                continue;
            }
            // The time at which the result is noticed, not at which it came: `collect` runs once a
            // turn, after 50 to 1500 ms of messages, so a figure can be late by that and by the
            // operation before it.
            seconds.push_back (std::chrono::duration<double> (Clock::now() - it->second).count());
            it = waiting.erase (it);
        }
    };
    const auto collectTakeNotes = [&]
    {
        for (auto& in : all)
        {
            auto* s = in->processor != nullptr ? in->state() : nullptr;
            if (s == nullptr)
                continue;
            collect (in->takesWaiting, takeNotesSeconds,
                     [&] (const juce::String& file) { return s->pitchModel.GetLayerResults (in->track + "|" + file) != nullptr; });
            collect (in->spectrogramsWaiting, takeSpectrogramSeconds, [&] (const juce::String& file)
                     {
                         const auto layer = s->pitchModel.GetSpectrogram (in->track, file);
                         const auto image = layer != nullptr ? layer->getImage() : nullptr;
                         return image != nullptr && image->isValid();
                     });
        }
    };
    // A take whose instance goes back to a state from before it, or away, never gets its notes.
    const auto dropTakes = [&] (Instance& in)
    {
        counts["takes dropped by a restore or a new instance"] += (int) in.takesWaiting.size();
        in.takesWaiting.clear();
        in.spectrogramsWaiting.clear();
    };

    while (Clock::now() < end)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) uniform (50, 1500));
        collectTakeNotes();
        if (Clock::now() >= nextReport)
        {
            double load[1] = { 0.0 };
            getloadavg (load, 1);
            size_t operations = 0;
            for (const auto& [name, values] : figures.ms)
                operations += values.size();
            std::printf ("minute %d: %zu operations, load %.1f, RSS %.0f MB (most %.0f), \"did not stop within\" lines %zu\n", ++minute,
                         operations, load[0], memory.latestMegabytes(), memory.peakMegabytes(), logs.getLines().size());
            printHeldMemory (all);
            // Added to the planned time, not to now, so late reports do not push the later ones
            // back.
            nextReport += std::chrono::minutes (1);
        }

        auto& in = *all[(size_t) std::uniform_int_distribution<int> (0, instances - 1) (random)];
        auto* s = in.state();
        auto* renderer = in.processor->getCaptureRenderer();
        if (s == nullptr || renderer == nullptr)
            continue;

        // A running take ends when its time is up; nothing else happens to that instance meanwhile.
        if (renderer->isCapturing() || renderer->hasEndedCapture())
        {
            // A capture that ended by itself waits here too, until its planned end, and is then
            // stopped like the others.
            if (Clock::now() < in.captureEnds)
                continue;
            // The clips join the track by themselves once their files are complete.
            figures.time ("capture stop", [&] { renderer->stopCapture(); });
            // Taken once stopCapture has returned, so the time it held the message thread is not
            // part of the take's wait.
            in.takesWaiting.emplace_back (in.takeFile, Clock::now());
            if (spectrograms)
                in.spectrogramsWaiting.emplace_back (in.takeFile, Clock::now());
            in.head.playing = false;
            s->pitchModel.RequestNotes (in.track);
            ++counts["capture takes"];
            continue;
        }

        // The limits add up: 30% start a take, 15% save, 20% restore, 17% switch the algorithm,
        // 10% replace the processor and 8% change the rate. A pick of 0.70 is an algorithm switch.
        const double pick = uniform (0.0, 1.0);
        if (pick < 0.30)
        {
            const auto file = capturefiles::makeCaptureFile (folder);
            juce::Result started = juce::Result::ok();
            figures.time ("capture start", [&] { started = renderer->startCapture (file.getFullPathName()); });
            if (started.wasOk())
            {
                // Only a capture that started sets the transport going and gets an end, 0.5 to 8 s
                // from now.
                in.takeFile = file.getFileName();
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
            dropTakes (in);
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
            // The audio callback uses the processor, so it has to stop before the reset. `s` and
            // `renderer` point into the old processor and must not be used after it.
            in.stopAudio();
            dropTakes (in);
            figures.time ("destroy", [&] { in.processor.reset(); });
            if (! create (in, &saved))
            {
                std::fputs ("error: an instance could not be made again\n", stderr);
                return exitSetup;
            }
            ++counts["instance lifetimes"];
        }
        else
        {
            const double rates[] = { 44100.0, 48000.0, 96000.0 };
            // No block may run while the rate changes: `in.rate`, the head's rate and
            // prepareToPlay have to agree before the audio starts again. The draw may give the
            // same rate as before.
            in.stopAudio();
            in.processor->releaseResources();
            in.rate = rates[std::uniform_int_distribution<int> (0, 2) (random)];
            in.head.rate = in.rate;
            figures.time ("rate change", [&] { in.processor->prepareToPlay (in.rate, blockSize); });
            in.startAudio();
            ++counts["rate changes"];
        }
    }

    collectTakeNotes();
    for (auto& in : all)
    {
        counts["takes without notes at the end"] += (int) in->takesWaiting.size();
        if (spectrograms)
            counts["takes without a spectrogram at the end"] += (int) in->spectrogramsWaiting.size();
    }

    // Messages are no longer taken from here on.
    if (figures.stacks.has_value())
        figures.stacks->stopWatchingMessages();
    for (auto& in : all)
    {
        in->stopAudio();
        figures.time ("destroy", [&] { in->processor.reset(); });
    }
    // After the destructions, so the last scan also finds the lines logged during them.
    logs.stop();
    const auto lines = logs.getLines();

    // What is left once the stopped analyses have ended and the thread for stopped work has freed what they left
    // (the signal buffers kept idle included), read a second later.
    const auto gone = Clock::now();
    while (systeminfo::stoppedwork::isBusy() && Clock::now() < gone + std::chrono::minutes (1))
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    // Taken before the pause below, so the printed time covers only the wait for the stopped work,
    // which is given up after a minute.
    const auto settledSeconds = std::chrono::duration<double> (Clock::now() - gone).count();
    std::this_thread::sleep_for (std::chrono::milliseconds (1100));

    for (const auto& [what, n] : counts)
        std::printf ("%s: %d\n", what.c_str(), n);
    toolload::printAudioThreadPriorities();
    audioThreadFigures.print();
    figures.print();
    Figures::printRow ("message delay", messageDelays.delays());
    printAfterStop ("notes", takeNotesSeconds);
    if (spectrograms)
        printAfterStop ("spectrograms", takeSpectrogramSeconds);
    if (figures.stacks.has_value())
        figures.stacks->print();
    std::printf ("RSS once the instances are gone and their stopped work is done (%.1f s later): %.0f MB (most %.0f)\n",
                 settledSeconds, memory.latestMegabytes(), memory.peakMegabytes());
    std::printf ("log files read: %zu; \"did not stop within\" lines: %zu\n", logs.getNumFiles(), lines.size());
    for (const auto& line : lines)
        std::printf ("  %s\n", line.c_str());
    // Without a log file, an empty list of lines says nothing about the analyses, so this must
    // come before the result below.
    if (logs.getNumFiles() == 0)
    {
        std::fputs ("error: no log file was found to read\n", stderr);
        return exitNoLog;
    }
    return lines.empty() ? exitClean : exitSlowStop;
}
