// The capture-mode renderer's audio callback while a capture records and the audition sounds 24 sampler
// voices: time per block as a share of the block's duration, and heap allocations on the audio thread.
#include <thread>
#include <benchmark/benchmark.h>
#include "Core/GlobalState.h"
#include "Core/PlayHeadState.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Support/AuditionSounds.h"
#include "Support/AllocationCounter.h"
#include "Support/MessagePump.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int voices = 24;
constexpr int firstNote = 40;          // 24 notes from E2 up, inside the piano zones
constexpr double retriggerSeconds = 2.0; // keeps every voice sounding over long runs

// Goes through the keyboard state that the renderer was constructed with, so the audition gets its
// notes from here: channel 1, keys 40 to 63.
void pressAll (juce::MidiKeyboardState& keyboard, bool down)
{
    for (int i = 0; i < voices; ++i)
        down ? keyboard.noteOn (1, firstNote + i, 0.8f) : keyboard.noteOff (1, firstNote + i, 0.0f);
}
} // namespace

static void BM_CaptureRendererProcessBlock (benchmark::State& state)
{
    // Declared before GlobalState, so it is destroyed after it and the temporary home outlasts
    // everything that was set up in it.
    testsupport::ScopedConfigHome home;
    const auto blockSize = (int) state.range (0);
    GlobalState global;
    CorvelNonAraPlaybackRenderer renderer (&global.synthFactory, global.pitchModel, global.keyboardState);
    renderer.prepareToPlay (rate, blockSize, 2);
    // The voices can only be measured once their sounds are there, so a failed load ends the
    // benchmark instead of timing an audition without sounds.
    if (! testsupport::waitForAuditionSounds (renderer.getAudition()))
    {
        state.SkipWithError ("the audition's sounds did not load");
        return;
    }

    const auto file = juce::File::createTempFile (".wav");
    renderer.startCapture (file.getFullPathName());
    // The result of starting is read back through isCapturing, because the call above reports
    // nothing here.
    if (! renderer.isCapturing())
    {
        state.SkipWithError ("capture did not start");
        return;
    }

    PlayHeadState playHead;
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying (true);
    position.setBpm (120.0);
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    juce::Optional<juce::AudioPlayHead::PositionInfo> info;

    juce::AudioBuffer<float> buffer (2, blockSize);
    // Whole blocks between retriggers, rounded down: 2.0 * 48000 / 64 = 1500 blocks, and for 512
    // samples 187.5 becomes 187.
    const auto retriggerBlocks = (int64_t) (retriggerSeconds * rate / blockSize);
    int64_t block = 0;
    std::size_t allocations = 0;

    for (auto _ : state)
    {
        // Block 0 also meets this condition, so the first iteration presses the keys before
        // anything is rendered.
        if (block % retriggerBlocks == 0)
        {
            // The key changes are kept out of the measured time. Releasing first makes the
            // following press a new note-on for keys that are still held.
            state.PauseTiming();
            pressAll (global.keyboardState, false);
            pressAll (global.keyboardState, true);
            state.ResumeTiming();
        }

        const double seconds = (double) (block * blockSize) / rate;
        position.setTimeInSeconds (seconds);
        position.setTimeInSamples (block * blockSize);
        // Two quarter notes per second follow from the 120 BPM set above; a different tempo needs
        // a different factor here.
        position.setPpqPosition (seconds * 2.0);
        info = position;
        playHead.update (info, false);
        // The input is written anew for each block, so what the previous call left in the buffer
        // does not feed into the next one.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.1f, blockSize);

        {
            // The scope is limited to processBlock, so allocations made by the play head update or
            // the buffer fill are not counted, although their time is measured.
            testsupport::ScopedAllocationCounter counter;
            renderer.processBlock (buffer, info, playHead, CaptureAudioProcessor::Rendering::realtime);
            allocations += counter.count();
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        ++block;
    }

    // Counted before the capture stops, so that the "voices" counter shows whether the load really
    // was 24 voices when the loop ended.
    int sounding = 0;
    const auto& synth = renderer.getAudition().getSynth().getSynthesiser();
    for (int i = 0; i < synth.getNumVoices(); ++i)
        sounding += synth.getVoice (i)->isVoiceActive() ? 1 : 0;

    renderer.stopCapture();
    // The finished capture is handed over some time after stopCapture, so this polls every 2 ms,
    // without a time limit, until it arrives. Its clip files can then be deleted.
    for (;;)
    {
        if (auto finished = renderer.takeFinishedCapture())
        {
            for (const auto& clip : finished->clips)
                juce::File (clip.filePath).deleteFile();
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    file.deleteFile();
    playHead.deliverQueuedChanges();

    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["allocations"] = (double) allocations;
    state.counters["voices"] = sounding;
    // Processing time as a share of the audio's duration, in percent (shown with a unit of seconds).
    state.counters["loadPercent"] = benchmark::Counter ((double) state.iterations() * blockSize / rate * 0.01,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_CaptureRendererProcessBlock)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
