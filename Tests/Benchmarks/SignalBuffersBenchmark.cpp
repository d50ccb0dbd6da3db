// The memory the analyses' whole-signal buffers hold in a session of six instances: each analyses now a long clip
// (10 or 30 minutes, the first argument), now a short take (0.5 to 8 s), at 44.1, 48 or 96 kHz, with the leases an analysis of notes takes
// (a window of the read signal beside the signal at the network's rate, then the tuning pass's signal at its own rate;
// the pitch correction shifts the signal in place), the instances' analyses
// overlapping at random (seeded). Counters, in MB of room: "neededMB" the most the lent buffers had to hold at once,
// "heldMB" the most lent and idle at once, "idleMB" the most idle at once, "idleEndMB" idle once every analysis has
// ended; "servedPct" the share of leases that found an idle buffer holding their signal. With the second argument 1 each
// analysis first takes its room in the process's bound for long passes, as the analyses do, and one that does not
// find it waits (here: its instance does not advance); "waitedPct" the share of analyses that waited.
// Run: CorvelBenchmarks --benchmark_filter=SignalBuffers
#include "Analysis/AnalysisInput.h"
#include "Analysis/OvfProcessingAlgorithm.h"
#include "Analysis/SignalBuffers.h"
#include "Platform/System/StoppedWork.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <utility>

namespace
{
constexpr double megabyte = 1024.0 * 1024.0;

/** The leases of one analysis, taken and given back phase by phase. */
struct SessionAnalysis
{
    std::size_t window = 0, converted = 0, tuning = 0; ///< values
    int phase = 0; ///< 0 none, 1 reading and converting, 2 estimating the tuning, 3 running the network
    double seconds = 0, rate = 0; ///< of the analysis that waits for room
    bool waited = false;
    std::optional<signalbuffers::Room> room;
    std::optional<signalbuffers::Lease<float>> windowLease, convertedLease, tuningLease;
};

struct SessionFigures
{
    double lent = 0, needed = 0; ///< bytes now
    double peakNeeded = 0, peakHeld = 0, peakIdle = 0;
    int leases = 0, served = 0, analyses = 0, waited = 0;

    template <typename T>
    void lend (std::optional<signalbuffers::Lease<T>>& lease, std::size_t values)
    {
        lease.emplace (values);
        ++leases;
        served += (*lease)->capacity() >= values ? 1 : 0;
        (*lease)->reserve (values);
        lent += static_cast<double> ((*lease)->capacity() * sizeof (T));
        needed += static_cast<double> (values * sizeof (T));
    }

    template <typename T>
    void giveBack (std::optional<signalbuffers::Lease<T>>& lease, std::size_t values)
    {
        if (! lease.has_value())
            return;
        lent -= static_cast<double> ((*lease)->capacity() * sizeof (T));
        needed -= static_cast<double> (values * sizeof (T));
        lease.reset();
    }

    void note()
    {
        const auto idle = static_cast<double> (signalbuffers::idleBytes());
        peakNeeded = std::max (peakNeeded, needed);
        peakHeld = std::max (peakHeld, lent + idle);
        peakIdle = std::max (peakIdle, idle);
    }
};

void advance (SessionAnalysis& a, SessionFigures& f, std::mt19937& random, double longSeconds, bool takesRoom)
{
    switch (a.phase)
    {
        case 0:
        {
            if (a.seconds == 0)
            {
                const double rates[] = { 44100.0, 48000.0, 96000.0 };
                a.rate = rates[std::uniform_int_distribution<int> (0, 2) (random)];
                a.seconds = std::uniform_real_distribution<double> (0.0, 1.0) (random) < 0.15
                                ? longSeconds
                                : std::uniform_real_distribution<double> (0.5, 8.0) (random);
                a.waited = false;
                ++f.analyses;
            }
            const double rate = a.rate, seconds = a.seconds;
            if (takesRoom)
            {
                // Asked once, without waiting: an analysis that does not fit stays where it is.
                a.room.emplace (transcriptionPassBytes (seconds * 16000.0 + 768), [] { return true; });
                if (! a.room->isHeld())
                {
                    a.room.reset();
                    f.waited += std::exchange (a.waited, true) ? 0 : 1;
                    return;
                }
            }
            a.seconds = 0;
            a.window = std::min (static_cast<std::size_t> (seconds * rate), readWindowSamples);
            a.converted = static_cast<std::size_t> (seconds * 16000.0) + 768;
            a.tuning = static_cast<std::size_t> (seconds * 11025.0);
            f.lend (a.windowLease, a.window);
            f.lend (a.convertedLease, a.converted);
            break;
        }
        case 1:
            // Converted: the window is given back, the tuning pass takes the signal at its own rate.
            f.giveBack (a.windowLease, a.window);
            f.lend (a.tuningLease, a.tuning);
            break;
        case 2:
            f.giveBack (a.tuningLease, a.tuning);
            break;
        default:
            f.giveBack (a.convertedLease, a.converted);
            a.room.reset();
            break;
    }
    a.phase = (a.phase + 1) % 4;
}
} // namespace

static void SignalBuffers_SixInstanceSession (benchmark::State& state)
{
    // As in the plug-in, where every instance starts it.
    if (! systeminfo::stoppedwork::start())
    {
        state.SkipWithError ("no thread for stopped work");
        return;
    }
    const auto longSeconds = static_cast<double> (state.range (0)) * 60.0;
    const bool takesRoom = state.range (1) != 0;
    SessionFigures figures;
    for (auto _ : state)
    {
        figures = {};
        std::mt19937 random (54);
        std::array<SessionAnalysis, 6> instances;
        for (int step = 0; step < 4000; ++step)
        {
            advance (instances[(size_t) std::uniform_int_distribution<int> (0, 5) (random)], figures, random, longSeconds, takesRoom);
            figures.note();
        }
        for (bool running = true; running;)
        {
            running = false;
            for (auto& a : instances)
                if (a.phase != 0)
                {
                    advance (a, figures, random, longSeconds, takesRoom);
                    running = true;
                }
        }
        figures.note();
    }
    state.counters["neededMB"] = figures.peakNeeded / megabyte;
    state.counters["heldMB"] = figures.peakHeld / megabyte;
    state.counters["idleMB"] = figures.peakIdle / megabyte;
    state.counters["idleEndMB"] = static_cast<double> (signalbuffers::idleBytes()) / megabyte;
    state.counters["servedPct"] = 100.0 * figures.served / std::max (figures.leases, 1);
    state.counters["waitedPct"] = 100.0 * figures.waited / std::max (figures.analyses, 1);
}
BENCHMARK (SignalBuffers_SixInstanceSession)
    ->ArgNames ({ "longMinutes", "room" })
    ->Args ({ 10, 0 })
    ->Args ({ 10, 1 })
    ->Args ({ 30, 0 })
    ->Args ({ 30, 1 })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);
