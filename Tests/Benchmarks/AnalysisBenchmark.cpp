// Audio-to-MIDI analysis of ten minutes of 44.1 kHz stereo, per stage and whole, with the embedded
// network. Argument 1 = one thread, 0 = all cores. Counters: "xRT" = audio seconds per second of work, "peakMB" = the process's peak resident
// memory so far. Analysis_CpuPerMinute and Analysis_WorstBlockBesideAnalysis compare the runtime's own thread pool
// with the bounded one the analysis uses. Run: CorvelBenchmarks --benchmark_filter=Analysis
#include "Analysis/ActivityGate.h"
#include "Analysis/AnalysisInput.h"
#include "Analysis/OnnxRuntime.h"
#include "Analysis/OvfProcessingAlgorithm.h"
#include "Analysis/TuningEstimation.h"
#include "Core/PluginProcessor.h"
#include "TemporaryHome.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

namespace
{
constexpr double inputRate = 44100.0;
constexpr double audioSeconds = 600.0;

/** User and system CPU seconds of the whole process so far (all threads). */
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    auto seconds = [] (const timeval& t) { return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_usec) * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

double peakResidentMegabytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0; // kB
    return 0.0;
}

/** Ten minutes of a melody of decaying sines, in tune or 25 cents sharp (then tuning correction shifts it). */
std::vector<float> makeMelody (double cents)
{
    {
        std::vector<float> x (static_cast<size_t> (audioSeconds * inputRate));
        const double notes[] = { 60, 62, 64, 65, 67, 69, 71, 72 };
        const auto noteLength = static_cast<size_t> (0.25 * inputRate);
        for (size_t i = 0; i < x.size(); ++i)
        {
            const size_t k = i / noteLength, j = i % noteLength;
            const double hz = 440.0 * std::pow (2.0, (notes[k % 8] + cents / 100.0 - 69.0) / 12.0);
            const double env = 1.0 - 0.8 * static_cast<double> (j) / static_cast<double> (noteLength);
            x[i] = static_cast<float> (0.3 * env * std::sin (2.0 * M_PI * hz * static_cast<double> (j) / inputRate));
        }
        return x;
    }
}

const std::vector<float>& tenMinutesMono (bool detuned = true)
{
    static const std::vector<float> sharp = makeMelody (25.0);
    static const std::vector<float> inTune = makeMelody (0.0);
    return detuned ? sharp : inTune;
}

class StereoCallbacks final : public CorvelAnalysisCallbacks
{
public:
    explicit StereoCallbacks (bool isDetuned) : detuned (isDetuned) {}
    void notifyAnalysisStarted() override {}
    void notifyAnalysisProgress (float) override {}
    void notifyAnalysisCompleted() override {}
    bool readAudio (juce::int64 start, juce::int64 num, float* const* buffers) override
    {
        const auto& x = tenMinutesMono (detuned);
        for (int c = 0; c < 2; ++c)
            std::copy_n (x.data() + start, num, buffers[c]);
        return true;
    }
    bool isCancelled() override { return false; }

private:
    const bool detuned;
};

std::vector<float> at16k()
{
    std::vector<float> out;
    resampleAudio (inputRate, 16000.0, tenMinutesMono(), out, 768);
    return out;
}

void report (benchmark::State& state)
{
    state.counters["xRT"] = benchmark::Counter (audioSeconds * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peakMB"] = peakResidentMegabytes();
}

bool loadRuntime() { return initOnnxRuntime (CORVEL_ORT_BUILD_COPY); }

/** CPU seconds of every thread of the process so far. */
double processCpuClockSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1.0e-9;
}

/** How the runtime's pool is set up: its own defaults (a thread per core, spinning while idle, as before the
    pool was bounded) or the analysis's bounded, sleeping pool. */
enum class Pool
{
    runtimeDefaults = 0,
    bounded = 1
};

void setUpPool (OvfProcessingAlgorithm& algorithm, Pool pool)
{
    setAnalysisThreads (0);
    if (pool == Pool::runtimeDefaults)
    {
        algorithm.getSession().intraOpThreads = 0;
        algorithm.getSession().allowSpinning = true;
    }
}

/** One whole analysis of the ten in-tune minutes, as a task runs it. */
bool analyseTenMinutes (OvfProcessingAlgorithm& algorithm)
{
    StereoCallbacks callbacks (false);
    const auto results = algorithm.process (callbacks, 0, static_cast<juce::int64> (audioSeconds * inputRate), inputRate, 2,
                                            nullptr, true);
    return results != nullptr && results->notes != nullptr;
}
} // namespace

static void Analysis_Resample (benchmark::State& state)
{
    setAnalysisThreads (static_cast<int> (state.range (0)));
    const auto& x = tenMinutesMono();
    for (auto _ : state)
    {
        std::vector<float> out;
        resampleAudio (inputRate, 16000.0, x, out, 768);
        benchmark::DoNotOptimize (out.data());
    }
    report (state);
}

static void Analysis_Gate (benchmark::State& state)
{
    const auto signal = at16k();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto copy = signal;
        state.ResumeTiming();
        applyActivityGate (copy.data(), static_cast<int64_t> (copy.size()), 384, 0.0f, {});
        benchmark::DoNotOptimize (copy.data());
    }
    report (state);
}

static void Analysis_TuningEstimate (benchmark::State& state)
{
    setAnalysisThreads (static_cast<int> (state.range (0)));
    const auto signal = at16k();
    for (auto _ : state)
        benchmark::DoNotOptimize (estimateTuningFrequency (signal, 16000));
    report (state);
}

/** The tuning correction: Rubber Band, offline, R3 engine, 25 cents. */
static void Analysis_PitchShift (benchmark::State& state)
{
    const auto signal = at16k();
    for (auto _ : state)
    {
        auto copy = signal;
        pitchShiftCents (copy, 16000, -25);
        benchmark::DoNotOptimize (copy.data());
    }
    report (state);
}

static void Analysis_Network (benchmark::State& state)
{
    if (! loadRuntime())
    {
        state.SkipWithError ("ONNX Runtime unavailable");
        return;
    }
    const auto signal = at16k();
    OnnxPitchSession session;
    session.intraOpThreads = static_cast<int> (state.range (0));
    if (! loadEmbeddedPitchModel (L"general", session))
    {
        state.SkipWithError ("network did not load");
        return;
    }
    for (auto _ : state)
    {
        AAudioToPitch::OutputResults results;
        benchmark::DoNotOptimize (session.run (signal.data(), static_cast<int> (signal.size()), results));
    }
    report (state);
}

static void Analysis_Decode (benchmark::State& state)
{
    if (! loadRuntime())
    {
        state.SkipWithError ("ONNX Runtime unavailable");
        return;
    }
    const auto signal = at16k();
    OnnxPitchSession session;
    AAudioToPitch::OutputResults results;
    if (! loadEmbeddedPitchModel (L"general", session) || ! session.run (signal.data(), static_cast<int> (signal.size()), results))
    {
        state.SkipWithError ("network did not run");
        return;
    }
    size_t notes = 0;
    for (auto _ : state)
    {
        OVF_Decoder decoder (384, 16000.0f, makeAnalysisDecoderParameters());
        decoder.setActivations (results.activations);
        notes = decoder.decodeNotes()->notes.size();
    }
    state.counters["notes"] = static_cast<double> (notes);
    report (state);
}

/** The whole analysis as a task runs it (tuning correction on); range(0) = threads of the analysis stages and
    of the runtime (0 = all cores), range(1) = 1 for the detuned recording (Rubber Band shift runs). */
static void Analysis_Whole (benchmark::State& state)
{
    if (! loadRuntime())
    {
        state.SkipWithError ("ONNX Runtime unavailable");
        return;
    }
    const bool detuned = state.range (1) != 0;
    tenMinutesMono (detuned);
    setAnalysisThreads (static_cast<int> (state.range (0)));
    OvfProcessingAlgorithm algorithm;
    algorithm.getSession().intraOpThreads = static_cast<int> (state.range (0));
    if (! algorithm.loadModel ("general"))
    {
        state.SkipWithError ("network did not load");
        return;
    }
    AnalysisStageTimes times;
    algorithm.setStageTimes (&times);
    StereoCallbacks callbacks (detuned);
    size_t notes = 0;
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state)
    {
        const auto results = algorithm.process (callbacks, 0, static_cast<juce::int64> (audioSeconds * inputRate), inputRate,
                                                2, nullptr, true);
        notes = results->notes != nullptr ? results->notes->notes.size() : 0;
    }
    const auto n = static_cast<double> (state.iterations());
    state.counters["cpu_s"] = (processCpuSeconds() - cpuBefore) / n;
    state.counters["notes"] = static_cast<double> (notes);
    state.counters["read_s"] = times.read / n;
    state.counters["resample_s"] = times.resample / n;
    state.counters["gate_s"] = times.gate / n;
    state.counters["tuning_s"] = times.tuning / n;
    state.counters["pitchshift_s"] = times.pitchShift / n;
    state.counters["network_s"] = times.network / n;
    state.counters["decode_s"] = times.decode / n;
    const double nonNetwork = (times.total() - times.network) / n;
    state.counters["nonNetwork_xRT"] = nonNetwork > 0.0 ? audioSeconds / nonNetwork : 0.0;
    report (state);
}

/** CPU seconds (all threads) and wall seconds per analysed minute of the whole analysis. range(0): threads of
    the runtime's pool, -1 = the analysis's default bound, 0 = the runtime's choice; range(1): 1 = idle pool
    threads spin (the runtime's default), 0 = they sleep. { 0, 1 } is the pool as it was before it was bounded. */
static void Analysis_CpuPerMinute (benchmark::State& state)
{
    if (! loadRuntime())
    {
        state.SkipWithError ("ONNX Runtime unavailable");
        return;
    }
    tenMinutesMono (false);
    setAnalysisThreads (0);
    OvfProcessingAlgorithm algorithm;
    if (state.range (0) >= 0)
        algorithm.getSession().intraOpThreads = static_cast<int> (state.range (0));
    algorithm.getSession().allowSpinning = state.range (1) != 0;
    if (! algorithm.loadModel ("general"))
    {
        state.SkipWithError ("network did not load");
        return;
    }
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state)
    {
        const double cpuBefore = processCpuClockSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        if (! analyseTenMinutes (algorithm))
            state.SkipWithError ("analysis failed");
        cpu += processCpuClockSeconds() - cpuBefore;
        wall += std::chrono::duration<double> (std::chrono::steady_clock::now() - wallBefore).count();
    }
    const double minutes = audioSeconds / 60.0 * static_cast<double> (state.iterations());
    state.counters["cpu_s_per_min"] = cpu / minutes;
    state.counters["wall_s_per_min"] = wall / minutes;
    state.counters["poolThreads"] = algorithm.getSession().intraOpThreads;
}

/** The processor's blocks of 64 samples at 48 kHz, paced as a host's audio thread calls them, while a whole
    analysis runs beside it on a worker (range(0): 0 = no analysis, 5 s of blocks; 1 = the analysis's bounded pool
    on a lowered worker, as the tasks run it; 2 = the runtime's defaults on a worker at normal priority, as
    before). The audio thread asks for real-time scheduling ("rt" says whether it got it). Counters: worst and
    mean block in microseconds, and blocks that took longer than their 1333 us. */
static void Analysis_WorstBlockBesideAnalysis (benchmark::State& state)
{
    const auto mode = state.range (0);
    if (mode != 0 && ! loadRuntime())
    {
        state.SkipWithError ("ONNX Runtime unavailable");
        return;
    }
    tenMinutesMono (false);

    constexpr int blockSize = 64;
    constexpr double rate = 48000.0;
    const auto period = std::chrono::nanoseconds (static_cast<long long> (1.0e9 * blockSize / rate));

    TemporaryHome home;
    CorvelPluginProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    sched_param rtParam {};
    rtParam.sched_priority = 70;
    int oldPolicy = 0;
    sched_param oldParam {};
    pthread_getschedparam (pthread_self(), &oldPolicy, &oldParam);
    const bool realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &rtParam) == 0;

    double worstUs = 0.0, totalUs = 0.0;
    long long blocks = 0, late = 0;
    for (auto _ : state)
    {
        std::atomic<bool> done { mode == 0 };
        std::thread analysis;
        if (mode != 0)
        {
            analysis = std::thread ([&done, mode]
            {
                OvfProcessingAlgorithm algorithm;
                if (mode == 1)
                    lowerThreadToAnalysisPriority();
                else
                    setUpPool (algorithm, Pool::runtimeDefaults);
                if (algorithm.loadModel ("general"))
                    analyseTenMinutes (algorithm);
                done = true;
            });
        }
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        while (mode == 0 ? std::chrono::steady_clock::now() - start < std::chrono::seconds (5) : ! done.load())
        {
            next += period;
            buffer.getWritePointer (0)[0] = 0.25f;
            buffer.getWritePointer (1)[0] = 0.25f;
            const auto before = std::chrono::steady_clock::now();
            processor.processBlock (buffer, midi);
            const double us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - before).count();
            worstUs = std::max (worstUs, us);
            totalUs += us;
            ++blocks;
            if (std::chrono::steady_clock::now() > next)
                ++late;
            std::this_thread::sleep_until (next);
        }
        if (analysis.joinable())
            analysis.join();
    }
    pthread_setschedparam (pthread_self(), oldPolicy, &oldParam);

    state.counters["worst_block_us"] = worstUs;
    state.counters["mean_block_us"] = blocks > 0 ? totalUs / static_cast<double> (blocks) : 0.0;
    state.counters["late_blocks"] = static_cast<double> (late);
    state.counters["blocks"] = static_cast<double> (blocks);
    state.counters["rt"] = realtime ? 1.0 : 0.0;
}

BENCHMARK (Analysis_Resample)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (Analysis_Gate)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (Analysis_TuningEstimate)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (Analysis_PitchShift)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (Analysis_Network)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (Analysis_Decode)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (Analysis_Whole)->Args ({ 1, 0 })->Args ({ 0, 0 })->Args ({ 1, 1 })->Args ({ 0, 1 })->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (Analysis_CpuPerMinute)->Args ({ 0, 1 })->Args ({ -1, 0 })->Args ({ 1, 0 })->Args ({ 2, 0 })->Args ({ 0, 0 })
    ->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (Analysis_WorstBlockBesideAnalysis)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);

namespace
{
/** A valid FLAC stream of `frames` frames of 65,535 samples, 8 channels of 16 bits at 44.1 kHz, each channel one
    constant value per frame (about 35 bytes a frame): the most samples a FLAC file's bytes can hold. */
juce::MemoryBlock denseConstantFlac (int frames)
{
    const auto crc = [] (const juce::MemoryOutputStream& bytes, size_t from, unsigned int poly, int width)
    {
        const auto top = 1u << (width - 1), mask = (1u << width) - 1;
        unsigned int value = 0;
        for (size_t i = from; i < bytes.getDataSize(); ++i)
        {
            value ^= static_cast<unsigned int> (static_cast<const unsigned char*> (bytes.getData())[i]) << (width - 8);
            for (int bit = 0; bit < 8; ++bit)
                value = ((value & top) != 0 ? (value << 1) ^ poly : value << 1) & mask;
        }
        return value;
    };

    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);
    out.writeIntBigEndian (static_cast<int> (0x80000000u | 34)); // the last block: stream information
    out.writeShortBigEndian (-1);                                 // block sizes 65535
    out.writeShortBigEndian (-1);
    out.writeByte (0); // frame sizes unknown
    out.writeShortBigEndian (0);
    out.writeByte (0);
    out.writeShortBigEndian (0);
    const auto total = static_cast<juce::uint64> (frames) * 65535;
    out.writeInt64BigEndian (static_cast<juce::int64> ((juce::uint64 { 44100 } << 44) | (juce::uint64 { 7 } << 41) | (juce::uint64 { 15 } << 36) | total));
    for (int i = 0; i < 16; ++i)
        out.writeByte (0); // no MD5

    for (int n = 0; n < frames; ++n)
    {
        const auto start = out.getDataSize();
        // Fixed block size, 65535 samples (16-bit code), 44.1 kHz, 8 independent channels of 16 bits.
        for (const int b : { 0xff, 0xf8, 0x79, 0x78 })
            out.writeByte (static_cast<char> (b));
        if (n < 0x80)
            out.writeByte (static_cast<char> (n));
        else if (n < 0x800)
            for (const int b : { 0xc0 | n >> 6, 0x80 | (n & 0x3f) })
                out.writeByte (static_cast<char> (b));
        else
            for (const int b : { 0xe0 | n >> 12, 0x80 | ((n >> 6) & 0x3f), 0x80 | (n & 0x3f) })
                out.writeByte (static_cast<char> (b));
        out.writeShortBigEndian (static_cast<short> (65534));
        out.writeByte (static_cast<char> (crc (out, start, 0x07, 8)));
        for (int c = 0; c < 8; ++c)
        {
            out.writeByte (0); // a constant subframe
            out.writeShortBigEndian (static_cast<short> ((c + 1) * 1000));
        }
        out.writeShortBigEndian (static_cast<short> (crc (out, start, 0x8005, 16)));
    }
    return out.getMemoryBlock();
}

void openAudioFile (benchmark::State& state, const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::int64 length = -1;
    for (auto _ : state)
    {
        auto reader = openAudioFileReader (formats, file);
        length = reader != nullptr ? reader->lengthInSamples : -1;
    }
    state.counters["samples"] = static_cast<double> (length);
    state.counters["peakMB"] = peakResidentMegabytes();
    state.SetBytesProcessed (state.iterations() * file.getSize());
}
} // namespace

// Opening a FLAC file costs time in proportion to the audio it holds, up to the longest analysed, whatever its frames
// claim. The two fuzzed files here once took 3.6-5.4 s (no total in the stream information: the whole stream was
// decoded, 5 s of silence for every gap in its frame numbers) and 17 s and 556 MB (no frame decodes: analysed as 83
// minutes of silence); both are now refused in milliseconds, for their header (a rate over 768 kHz; hours stated).
// The 64 KB file of 47 minutes of 8 channels of constant samples is valid audio, read whole: opening it decodes every
// frame once (0.84 s on the machine this was written on; its analysis is the user's choice). "samples": the length
// opened (-1: refused); "peakMB": the process's peak so far.
static void Analysis_OpenFlac_NoTotalSparseFrameNumbers (benchmark::State& state)
{
    openAudioFile (state, juce::File (CORVEL_SOURCE_DIR).getChildFile ("Tests/Fixtures/AudioFiles/audio-flac-no-total-sparse-frame-numbers-64KB-scanned-5s-before-refusal.flac"));
}
BENCHMARK (Analysis_OpenFlac_NoTotalSparseFrameNumbers)->Unit (benchmark::kMillisecond);

static void Analysis_OpenFlac_NoDecodableFrame (benchmark::State& state)
{
    openAudioFile (state, juce::File (CORVEL_SOURCE_DIR).getChildFile ("Tests/Fixtures/AudioFiles/audio-flac-22KB-no-decodable-frame-analysed-as-83-min-of-silence.flac"));
}
BENCHMARK (Analysis_OpenFlac_NoDecodableFrame)->Unit (benchmark::kMillisecond);

static void Analysis_OpenFlac_64KBOf47MinutesOf8Channels (benchmark::State& state)
{
    const juce::TemporaryFile temp (".flac");
    const auto bytes = denseConstantFlac (1900);
    if (! temp.getFile().replaceWithData (bytes.getData(), bytes.getSize()))
    {
        state.SkipWithError ("cannot write the file");
        return;
    }
    openAudioFile (state, temp.getFile());
}
BENCHMARK (Analysis_OpenFlac_64KBOf47MinutesOf8Channels)->Unit (benchmark::kMillisecond);
