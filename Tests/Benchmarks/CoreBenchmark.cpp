// Plug-in core: processBlock of an instance without renderer, settings reload, and what GlobalState's start-up
// costs the message thread (the start-up report itself is written on a worker).
#include <benchmark/benchmark.h>
#include "Core/AppSettings.h"
#include "Core/GlobalState.h"
#include "Core/PluginProcessor.h"
#include "TemporaryHome.h"

namespace
{
struct SteadyPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo p;
        p.setTimeInSeconds (1.0);
        p.setIsPlaying (true);
        return p;
    }
};
} // namespace

static void BM_ProcessBlockWithoutRenderer (benchmark::State& state)
{
    TemporaryHome home;
    CorvelPluginProcessor processor;
    SteadyPlayHead playHead;
    processor.setPlayHead (&playHead);
    const auto blockSize = (int) state.range (0);
    processor.prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        // A host hands over fresh input every block: the buffer is not already known to be clear.
        buffer.getWritePointer (0)[0] = 0.25f;
        buffer.getWritePointer (1)[0] = 0.25f;
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    processor.getPlayHeadState().deliverQueuedChanges();
}
BENCHMARK (BM_ProcessBlockWithoutRenderer)->Arg (64)->Arg (512)->Arg (4096);

static void BM_SettingsReload (benchmark::State& state)
{
    TemporaryHome home;
    AppSettings settings;
    settings.SetValue ("MidiNoteColor", "ff112233");
    settings.SetValue ("SnapSettings", "5|1/16|0.25|1");

    for (auto _ : state)
        settings.reload();

    state.SetLabel ("ms per reload = time / 1e6");
}
BENCHMARK (BM_SettingsReload)->Unit (benchmark::kMillisecond);

// The message thread's share of GlobalState start-up: log file, report launch, runtime start (once), models.
static void BM_GlobalStateStartUpOnMessageThread (benchmark::State& state)
{
    TemporaryHome home;

    for (auto _ : state)
    {
        auto globalState = std::make_unique<GlobalState>();
        state.PauseTiming();
        globalState->waitForStartupReport();
        globalState.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_GlobalStateStartUpOnMessageThread)->Unit (benchmark::kMillisecond)->Iterations (20);

// The whole report as the worker writes it (for comparison: this part never runs on the message thread).
static void BM_StartUpReportOnWorker (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto text = GlobalState::logSystemReport (GlobalState::describeDisplays());
        benchmark::DoNotOptimize (text);
        benchmark::DoNotOptimize (juce::SystemStats::getCpuSpeedInMegahertz());
    }
}
BENCHMARK (BM_StartUpReportOnWorker)->Unit (benchmark::kMillisecond)->Iterations (20);
