// The editor window in capture mode: opening it on a large project until its first paint, the first one of a
// process, and one play-head frame (the overlay's marker moves and its area of the workspace is painted again) at 1600 x 900.
#include <benchmark/benchmark.h>
#include "Core/PluginProcessor.h"
#include "Editor/CorvelEditor.h"
#include "Editor/CorvelNonAraEditorView.h"
#include "Editor/EditorUiState.h"
#include "Playback/CorvelNonAraPlaybackRenderer.h"
#include "Playback/NonAraGlobalState.h"
#include "TemporaryHome.h"

namespace
{
constexpr int tracks = 8, clipsPerTrack = 5, notesPerClip = 500; // 40 clips, 20,000 notes
constexpr int width = 1600, height = 900;

/** A capture-mode instance with 8 tracks of 5 clips, each clip with 500 analysed notes; track 0 is edited. */
struct LargeProject
{
    LargeProject()
    {
        processor.prepareToPlay (48000.0, 512);
        auto* state = dynamic_cast<NonAraGlobalState*> (processor.getNonAraGlobalState());
        for (int t = 0; t < tracks; ++t)
        {
            const auto track = "track" + juce::String (t);
            state->addTrack (track);
            for (int c = 0; c < clipsPerTrack; ++c)
            {
                const auto file = "clip" + juce::String (c) + ".wav";
                auto results = std::make_shared<AAudioToPitch::OutputResults>();
                results->notes = std::make_shared<NoteEventList>();
                for (int n = 0; n < notesPerClip; ++n)
                {
                    auto note = std::make_unique<NoteEvent>();
                    note->note = 40 + (n * 7) % 40;
                    note->velocity = 0.8f;
                    note->startTime = 0.05f * (float) n;
                    note->endTime = note->startTime + 0.04f;
                    results->notes->insert (std::move (note));
                }
                results->regionEnd = results->sourceEnd = 25.0;
                state->addLayerResults (file, track, results, 1);
                state->addClip (track, file, 30.0 * c, 25.0);
            }
        }
        processor.getStateTree().getChildWithName ("ui").setProperty (EditorUiState::editingTrack, "track0", nullptr);
    }

    TemporaryHome home;
    CorvelPluginProcessor processor;
};
} // namespace

static void BM_OpenCaptureEditorUntilFirstPaint (benchmark::State& state)
{
    LargeProject project;
    juce::Image image (juce::Image::ARGB, width, height, true);
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (project.processor.createEditor());
        editor->setSize (width, height);
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (width / 2, height / 2));
    }
}
BENCHMARK (BM_OpenCaptureEditorUntilFirstPaint)->Unit (benchmark::kMillisecond);

// The first editor of a process until its first paint, with what the process sets up once for its first window (the
// embedded typefaces, the look and feel; not the display's connection): run it alone
// (--benchmark_filter=BM_FirstCaptureEditorOpenOfTheProcess), or an earlier window has set that up.
static void BM_FirstCaptureEditorOpenOfTheProcess (benchmark::State& state)
{
    TemporaryHome home;
    CorvelPluginProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::Image image (juce::Image::ARGB, width, height, true);
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        editor->setSize (width, height);
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (width / 2, height / 2));
    }
}
BENCHMARK (BM_FirstCaptureEditorOpenOfTheProcess)->Iterations (1)->Unit (benchmark::kMillisecond);

static void BM_PlayHeadFrame (benchmark::State& state)
{
    LargeProject project;
    std::unique_ptr<juce::AudioProcessorEditor> editor (project.processor.createEditor());
    editor->setSize (width, height);
    auto& view = *dynamic_cast<CorvelNonAraEditorView*> (dynamic_cast<CorvelEditor&> (*editor).getView());
    auto& workspace = view.getWorkspace();
    view.getViewModel().setVisibleRange (0.0, 20.0);
    auto& marker = workspace.getOverlay().getPlayheadMarker();
    juce::Image image (juce::Image::ARGB, width, height, true);
    double t = 0.0;
    for (auto _ : state)
    {
        const auto before = editor->getLocalArea (&marker, marker.getLocalBounds());
        t = t >= 19.0 ? 0.0 : t + 0.016;
        workspace.getOverlay().setPlayheadTime (t);
        const auto after = editor->getLocalArea (&marker, marker.getLocalBounds());
        juce::Graphics g (image);
        g.reduceClipRegion (before.getUnion (after));
        editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (after.getCentreX(), after.getCentreY()));
    }
}
BENCHMARK (BM_PlayHeadFrame)->Unit (benchmark::kMillisecond);
