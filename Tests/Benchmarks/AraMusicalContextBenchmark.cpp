#include "Model/SongDataModelAra.h"
#include "Support/AraTestHost.h"

#include <benchmark/benchmark.h>

namespace
{
/** The ruler's beats for a 10-second view: of a plain 120 bpm map (range 0), and of a map that puts a billion
    quarters a billion seconds out before the quarters in view (range 1). */
void AraRuler_BeatsInView (benchmark::State& state)
{
    using namespace aratest;
    AraTestHost host (makeRecordingFactory());
    host.createDocumentController();
    ARAMusicalContext* context = nullptr;
    host.edit ([&] { context = host.createMusicalContext ({ "Song" }); });
    if (state.range (0) == 0)
        host.setTempoEntries (context, { { 0.0, 0.0 }, { 1.0, 2.0 } });
    else
        host.setTempoEntries (context, { { 1.0e9, -1.0e9 }, { 10.0, 0.0 }, { 0.0, 4.0 } });
    host.setBarSignatures (context, { { 4, 4, 0.0 } });

    {
        SongDataModelAra model;
        model.selectMusicalContext (context);
        std::vector<BeatInfo> beats;
        for (auto _ : state)
        {
            model.GetBeats (0.0, 10.0, false, false, beats);
            benchmark::DoNotOptimize (beats.data());
        }
        state.counters["beats"] = (double) beats.size();
    }
    host.edit ([&] { host.destroyMusicalContext (context); });
}
} // namespace

// Both well under a millisecond: a paint walks the beats it draws, not those between zero and the view.
BENCHMARK (AraRuler_BeatsInView)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
