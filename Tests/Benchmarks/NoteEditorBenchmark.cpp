// Note editor: one paint at 1600 x 900 of 10,000 notes over a 10-minute spectrogram (a 20-second window
// and the whole song), and moving 5,000 notes by one step and undoing it through the undo manager.
#include <benchmark/benchmark.h>

#include "../NoteEditor/NoteEditorFixture.h"
#include "Analysis/SpectrogramBase.h"
#include "NoteEditor/NoteUndoActions.h"

#include <random>

namespace
{
constexpr double songSeconds = 600.0;
constexpr int noteCount = 10000;
constexpr int movedCount = 5000;
constexpr int paintWidth = 1600, paintHeight = 900;

/** A spectrogram image as the analysis makes it: 3 rows per semitone, 40 columns per second. */
class BenchSpectrogram final : public SpectrogramBase
{
public:
    BenchSpectrogram() : SpectrogramBase ("Track|clip.wav:spec", 0xFFFFFFFF)
    {
        // 600 s at 40 columns per second by 88 semitones at 3 rows each: 24,000 x 264 pixels.
        image = std::make_shared<juce::Image> (juce::Image::ARGB, (int) (songSeconds * columnsPerSecond), 88 * 3, true);
        juce::Graphics g (*image);
        g.setGradientFill (juce::ColourGradient (juce::Colours::black, 0, 0, juce::Colours::orange, 0, 264, false));
        g.fillAll();
    }

    // Has to equal the image height above, 88 * 3.
    int getNumRows() const override { return 264; }
    int getBandsPerSemitone() const override { return 3; }
    // Rounds down within a column and clamps negative times to the first one: 1.99 s gives column
    // 79, -1 s gives 0.
    int timeToColumn (double seconds) const override { return juce::jmax (0, (int) (seconds * columnsPerSecond)); }
    double getColumnDuration() const override { return 1.0 / columnsPerSecond; }

private:
    static constexpr double columnsPerSecond = 40.0;
};

struct BenchEditor : noteeditortest::EditorFixture
{
    explicit BenchEditor (bool withSpectrogram = true)
    {
        viewModel.setTotalRange (0.0, songSeconds);
        viewModel.setVisibleRange (0.0, songSeconds);
        editor.setBounds (0, 0, paintWidth, paintHeight);

        // The fixed seed repeats the same notes for each editor, which keeps runs comparable.
        std::mt19937 random (7);
        // Starting at least 2 s before the end leaves room for the longest note of 1.5 s, so notes
        // stay inside the song.
        std::uniform_real_distribution<float> start (0.0f, (float) songSeconds - 2.0f);
        std::uniform_real_distribution<float> length (0.05f, 1.5f);
        std::uniform_int_distribution<int> pitch (36, 84);
        auto list = std::make_shared<NoteEventList>();
        for (int i = 0; i < noteCount; ++i)
            list->insert (noteeditortest::makeNote (start (random), 0.0f, pitch (random)));
        for (auto& n : list->notes)
            n->endTime = n->startTime + length (random);
        // The end times were written directly into notes already in the list, behind its back, so
        // its order has to be rebuilt before the layer uses it.
        list->sort();

        if (withSpectrogram)
        {
            spectrogram->setTimelineRange (0.0, songSeconds);
            spectrogram->setSourceRange (0.0, songSeconds);
            editor.AddLayer (spectrogram);
            editor.ShowLayer (spectrogram->getName());
        }

        layer = addNoteLayer ("clip.wav", list, false, 0.0, songSeconds);
        // Rows are 9 pixels high: 20 rows are skipped and 52 shown, which puts pitch 88 at the top
        // and 88 - 51 = 37 at the bottom.
        editor.SetViewRect ({ 0, 9 * 20, 100, 9 * 52 }); // pitches 37 to 88
    }

    // Created before the constructor's body runs, even when it is not added to the editor, so the
    // body can use it straight away.
    std::shared_ptr<BenchSpectrogram> spectrogram = std::make_shared<BenchSpectrogram>();
    std::shared_ptr<CorvelNoteLayer> layer;
};

/** Arguments: visible seconds, and 1 with the spectrogram or 0 for the notes and rows alone. */
void BM_NoteEditorPaint (benchmark::State& state)
{
    BenchEditor bench (state.range (1) != 0);
    // Replaces the whole-song range set by the constructor; an argument of 20 shows 200 s to 220
    // s.
    bench.viewModel.setVisibleRange (200.0, 200.0 + (double) state.range (0));
    juce::Image image (juce::Image::ARGB, paintWidth, paintHeight, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        bench.editor.paintEntireComponent (g, true);
        // Makes the compiler treat the painted pixels as observed, so the writes are not optimised
        // away.
        benchmark::ClobberMemory();
    }
    state.SetLabel ("ms per frame at 1600x900");
}
BENCHMARK (BM_NoteEditorPaint)->Args ({ 20, 1 })->Args ({ 600, 1 })->Args ({ 20, 0 })->Unit (benchmark::kMillisecond);

/** One drag step of 5,000 notes as one many-note action, then its undo. */
void BM_MoveFiveThousandNotesAndUndo (benchmark::State& state)
{
    BenchEditor bench;
    auto& notes = bench.layer->getNotes()->notes;
    std::vector<NoteEvent*> moved;
    // Takes every second note, indices 0 to 9998, so moved notes lie between notes that stay. The
    // index limits movedCount to half of noteCount.
    for (int i = 0; i < movedCount; ++i)
        moved.push_back (notes[(size_t) i * 2].get());
    // These raw pointers are reused in every iteration and belong to the list, so they depend on
    // it keeping the same note objects through move and undo.
    bench.layer->selectNotes (moved, false);

    for (auto _ : state)
    {
        std::vector<NoteLayer::MoveNoteEventsAction::Entry> entries;
        entries.reserve (moved.size());
        // Entries carry absolute targets, not offsets: a note from 1.0 s to 1.5 s at pitch 60 gets
        // 1.125, 1.625 and 61.
        for (auto* n : moved)
            entries.push_back ({ n, n->startTime + 0.125f, n->endTime + 0.125f, n->note + 1 });
        // A transaction of its own makes the undo below revert exactly this move. The undo manager
        // takes ownership of the action passed to perform.
        bench.undoManager.beginNewTransaction ("Move Notes");
        bench.undoManager.perform (
            new NoteLayer::MoveNoteEventsAction (bench.layer.get(), bench.layer->getNotes(), std::move (entries)));
        // Besides being measured, this restores the starting positions; otherwise the pitches
        // would climb by one with each iteration.
        bench.undoManager.undo();
    }
    state.SetLabel ("move + undo");
}
BENCHMARK (BM_MoveFiveThousandNotesAndUndo)->Unit (benchmark::kMillisecond);
} // namespace
