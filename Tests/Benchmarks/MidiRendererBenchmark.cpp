#include "Core/Identifiers.h"
#include "Playback/CorvelMidiRenderer.h"
#include "Playback/SynthFactory.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr double rate = 48000.0;

    // One layer whose notes keep 24 voices sounding: a new note every 50 ms, each 1.2 s long.
    std::shared_ptr<AAudioToPitch::OutputResults> busyLayer()
    {
        auto r = std::make_shared<AAudioToPitch::OutputResults>();
        r->notes = std::make_shared<NoteEventList>();
        for (int i = 0; i < 2400; ++i)
        {
            auto n = std::make_unique<NoteEvent>();
            n->startTime = (float) i * 0.05f;
            n->endTime = n->startTime + 1.2f;
            n->note = 40 + (i * 7) % 48;
            n->velocity = 0.7f;
            r->notes->insert (std::move (n));
        }
        r->regionEnd = r->sourceEnd = 1000.0;
        return r;
    }
}

// The notes of one track with 24 voices sounding, per block at 48 kHz. Counter "load": time per block as a
// share of the block's duration.
static void MidiRenderer_RenderMidi24Voices (benchmark::State& state)
{
    const int block = (int) state.range (0);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    SynthFactory factory (&formats);
    juce::ValueTree tree (IDs::PitchViewer);
    PitchModel model (tree);
    model.AddGroup ("t", "Track", juce::Colour (0xFF000000));
    model.SetPlayMidi (0, true);
    CorvelMidiRenderer renderer (model, &factory, [] (const juce::String& k) { return k == "t"; });
    model.StoreResults ({ "c1", "t", 1, 0 }, busyLayer(), 1);
    model.AddLayerClip ("t", "c1", 0.0, 1000.0, 0.0, 1000.0);
    renderer.getPlayer().prepareToPlay (block, rate);

    juce::AudioBuffer<float> buffer (2, block);
    int64_t position = 0;
    const auto render = [&]
    {
        buffer.clear();
        renderer.renderMidi (buffer, (double) position / rate);
        position += block;
    };
    while (position < (int64_t) (2.0 * rate)) // two seconds in: every voice busy
        render();

    for (auto _ : state)
    {
        render();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        if (position > (int64_t) (100.0 * rate))
            position = (int64_t) (2.0 * rate);
    }
    state.counters["load"] = benchmark::Counter ((double) state.iterations() * block / rate,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (MidiRenderer_RenderMidi24Voices)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
