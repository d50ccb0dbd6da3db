// Arbitrary bytes as the host's saved state of a capture-mode instance, through setStateInformation into its
// tracks, clips and notes (the capture state's own addClip and stored results, the visible notes), then into an
// editor that lays itself out and paints once into an image. No crash, leak, hang or oversized allocation, and
// no thread of an input outlives it. The capture folder holds one short clip file, so a restored clip of that
// name starts real analysis.
//
// Seeds: with CORVEL_CAPTURE_STATE_SEEDS set to a folder, the target writes there the chunks of capture-mode
// instances (no track, a track without clips, clips with notes, with activations, with a missing file), then
// exits.
#include "Core/AppSettings.h"
#include "Core/PluginProcessor.h"
#include "FuzzSupport.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Playback/NonAraGlobalState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr const char* clipName = "take.wav";
constexpr const char* missingClipName = "gone.wav";
constexpr const char* trackKey = "0123456789abcdef0123456789abcdef";

/** A quarter second of a 220 Hz tone in the capture folder, as a capture would leave it. */
void writeClipFile (const juce::File& folder)
{
    folder.createDirectory();
    const auto file = folder.getChildFile (clipName);
    file.deleteFile();

    constexpr double rate = 22050.0;
    juce::AudioBuffer<float> tone (1, (int) rate / 4);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.5f * std::sin (juce::MathConstants<float>::twoPi * 220.0f * (float) i / (float) rate));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    if (stream == nullptr)
        return;
    if (std::unique_ptr<juce::AudioFormatWriter> writer { wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0) })
    {
        stream.release();
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }
}

struct SeedNote
{
    int note;
    float start, end;
};

std::shared_ptr<AAudioToPitch::OutputResults> makeResults (const std::vector<SeedNote>& notes, double start, double end,
                                                           bool withActivations)
{
    auto results = std::make_shared<AAudioToPitch::OutputResults>();
    results->notes = std::make_shared<NoteEventList>();
    results->hiddenNotes = std::make_shared<NoteEventList>();
    results->regionStart = start;
    results->regionEnd = end;
    results->sourceEnd = end - start;

    for (const auto& n : notes)
    {
        auto event = std::make_unique<NoteEvent>();
        event->note = n.note;
        event->velocity = 0.7f;
        event->startTime = n.start;
        event->endTime = n.end;
        results->notes->insert (std::move (event));
    }

    if (withActivations)
        for (const auto* name : { "onset", "velocity", "note" })
        {
            auto block = std::make_shared<Block2d<float>> (88, 8);
            for (int c = 0; c < 8; ++c)
                block->at (40 + c, c) = 0.9f;
            results->activations[name] = block;
        }

    return results;
}

/** Clips of a seed: name, start and length on the host timeline, its notes (none: no stored results). */
struct SeedClip
{
    const char* name;
    double start, length;
    std::vector<SeedNote> notes;
    bool withActivations = false;
};

juce::MemoryBlock captureChunk (const std::vector<SeedClip>& clips, bool withTrack)
{
    CorvelPluginProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    auto* state = dynamic_cast<NonAraGlobalState*> (processor.getNonAraGlobalState());

    if (state != nullptr && withTrack)
    {
        processor.getCaptureRenderer()->setEditingTrackKey (trackKey);
        state->addTrack (trackKey);

        for (const auto& c : clips)
        {
            if (! c.notes.empty() || c.withActivations)
                state->addLayerResults (c.name, trackKey, makeResults (c.notes, c.start, c.start + c.length, c.withActivations), 1);
            state->addClip (trackKey, c.name, c.start, c.length);
        }
    }

    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    return chunk;
}

void writeSeeds (const juce::File& folder)
{
    folder.createDirectory();
    const auto write = [&] (const juce::MemoryBlock& chunk, const char* name)
    { folder.getChildFile (name).replaceWithData (chunk.getData(), chunk.getSize()); };

    const std::vector<SeedNote> melody { { 60, 0.0f, 0.1f }, { 64, 0.1f, 0.2f }, { 67, 0.05f, 0.25f } };
    const std::vector<SeedNote> bass { { 40, 0.5f, 1.5f }, { 43, 1.5f, 2.5f }, { 108, 0.0f, 3.0f } };

    write (captureChunk ({}, false), "capture-no-track");
    write (captureChunk ({}, true), "capture-track-without-clips");
    write (captureChunk ({ { clipName, 1.0, 0.25, melody } }, true), "capture-clip-with-notes");
    write (captureChunk ({ { clipName, 1.0, 0.25, melody, true } }, true), "capture-clip-with-activations");
    write (captureChunk ({ { clipName, 0.0, 0.25, {} } }, true), "capture-clip-to-analyse");
    write (captureChunk ({ { clipName, 2.0, 0.25, melody }, { missingClipName, 4.0, 3.0, bass } }, true),
           "capture-two-clips-one-missing");
    write (captureChunk ({ { missingClipName, 0.5, 3.0, {} } }, true), "capture-missing-clip-without-notes");
}

void paintOnce (juce::Component& editor)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, editor.getWidth()), juce::jmax (1, editor.getHeight()), true);
    juce::Graphics g (image);
    editor.paintEntireComponent (g, false);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Without DISPLAY, JUCE would take ":0", whichever server that is.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::fprintf (stderr, "The editor needs an X display of its own: run this target as "
                              "Tests/own-display.sh build-fuzz/Tests/Fuzz/CaptureStateEditorFuzzer ...\n");
        std::exit (1);
    }

    (void) fuzzsupport::Environment::get (fuzzsupport::Environment::Display::inherited);
    writeClipFile (AppSettings().GetCaptureFolder());

    if (const auto* seeds = std::getenv ("CORVEL_CAPTURE_STATE_SEEDS"))
    {
        writeSeeds (juce::File (seeds));
        std::exit (0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const fuzzsupport::CpuLimit cpu;
    (void) fuzzsupport::Environment::get (fuzzsupport::Environment::Display::inherited);
    const auto length = (int) std::min (size, (size_t) std::numeric_limits<int>::max());

    {
        const fuzzsupport::NoThreadOutlivesTheInput threads;
        {
            CorvelPluginProcessor processor;
            processor.setStateInformation (data, length);
            testsupport::dispatchPendingMessages();

            {
                std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
                testsupport::dispatchPendingMessages();
                paintOnce (*editor);
                testsupport::dispatchPendingMessages();
            }

            testsupport::dispatchPendingMessages();
        }
        testsupport::dispatchPendingMessages();
    }

    return 0;
}
