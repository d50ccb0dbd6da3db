/*
 * Times storing a large ARA document and restoring it. LargeDocument builds all its clips and
 * notes in its constructor, outside the timed loops, so the figures hold only store() or
 * restore(). The store benchmark writes the same unchanged document each round, while the restore
 * benchmark takes its bytes once from one document and applies them repeatedly to a second one.
 */
#include "Ara/AraArchiveTestDocument.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int clipCount = 50;
constexpr int notesPerClip = 2000;

/** 50 clips on five tracks, each with 2,000 notes. */
struct LargeDocument : aratest::NotesDocument
{
    LargeDocument()
    {
        host->edit ([&]
                    {
                        std::vector<aratest::ARARegionSequence*> tracks;

                        for (int t = 0; t < 5; ++t)
                            tracks.push_back (host->createRegionSequence ({ "Track " + std::to_string (t), t }));

                        for (int c = 0; c < clipCount; ++c)
                        {
                            const auto name = "clip" + std::to_string (c);
                            auto* source = host->createAudioSource ({ name, "src-" + name, 48000 * 600 });
                            // Clip c starts at 600 * c seconds on track c % 5: clip 7 at 4200 s on
                            // track 2. Clips sharing a track therefore start 3000 s apart and
                            // don't overlap.
                            regions.push_back (host->createPlaybackRegion (host->createAudioModification (source, { name, "mod-" + name }),
                                                                           { 0.0, 600.0, 600.0 * c, 600.0, tracks[(size_t) (c % 5)] }));
                        }
                    });

        std::vector<aratest::NoteTuple> notes;

        // Pitches run from 21 to 108 and start over at n = 88. The last note, n = 1999, spans
        // 499.75 to 499.95 s, inside the 600 s clip.
        for (int n = 0; n < notesPerClip; ++n)
            notes.emplace_back (21 + n % 88, 0.25f * (float) n, 0.25f * (float) n + 0.2f);

        for (auto* region : regions)
            analyse (region, notes);
    }

    std::vector<aratest::ARAPlaybackRegion*> regions;
};

void AraArchive_Store50Clips2000Notes (benchmark::State& state)
{
    LargeDocument doc;
    size_t bytes = 0;

    for (auto _ : state)
    {
        auto stored = doc.host->store();
        bytes = stored.bytes.size();
        benchmark::DoNotOptimize (stored);
    }

    state.counters["archiveBytes"] = (double) bytes;
}

void AraArchive_Restore50Clips2000Notes (benchmark::State& state)
{
    LargeDocument original;
    const auto bytes = original.host->store().bytes;
    // Built the same way as the original, so its sources and modifications carry the same IDs as
    // those in the archive.
    LargeDocument target;

    for (auto _ : state)
        benchmark::DoNotOptimize (target.restore (bytes));
}
} // namespace

// Store and restore (read plus applying to the live document) of 50 clips with 2,000 notes each; aim < 100 ms.
BENCHMARK (AraArchive_Store50Clips2000Notes)->Unit (benchmark::kMillisecond);
BENCHMARK (AraArchive_Restore50Clips2000Notes)->Unit (benchmark::kMillisecond);
