/*
 * Feeds synthetic signals with a known offset from equal temperament to the tuning estimator and
 * checks what comes back. The helpers build tones, melodies and piano-like chords; estimate_tuning
 * and estimateTuningFrequency turn samples into a deviation in semitones, and tuningCorrectionFor
 * turns that into whole cents and a reference frequency. Lower-level tests look at the peak list
 * of ifptrack and the argument checks of ifgram. The last two tests also record large allocations,
 * which works only while the analysis is held to one thread.
 */
#include "Analysis/TuningEstimation.h"
#include "Analysis/OvfProcessingAlgorithm.h"

#include "Analysis/AnalysisInput.h"
#include "Analysis/AnalysisTestSupport.h"
#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <random>

using analysistest::decayingTone;

namespace
{
// A short melody (A3 C4 E4 A4) shifted by `cents`, each note decaying so magnitudes differ.
std::vector<double> melodyAt11025 (double cents)
{
    std::vector<double> x;
    for (double midi : { 57.0, 60.0, 64.0, 69.0 })
    {
        const auto tone = decayingTone (analysistest::midiToHz (midi + cents / 100.0), 11025.0, 1.0);
        x.insert (x.end(), tone.begin(), tone.end());
    }
    return x;
}

// Deviation in semitones, so 30 cents sharp comes back as 0.3. The last four arguments are the
// frequency ramps: weight rises from 100 to 200 Hz, stays full up to 800 and falls to nothing at
// 1600. The samples must be at 11025 Hz, because no rate is passed.
double estimate (const std::vector<double>& x)
{
    return estimate_tuning (x.data(), static_cast<int> (x.size()), 4096, 100.0, 200.0, 800.0, 1600.0);
}

// Piano-like notes over five octaves, `cents` off equal temperament: 16 partials each, stretched by
// inharmonicity B that rises from 1e-4 at C2 tenfold per three octaves (times `inharmonicity`), upper
// partials quieter and shorter.
std::vector<float> pianoLikeNotesAt16k (double inharmonicity, double cents)
{
    constexpr double rate = 16000.0;
    std::vector<float> x (static_cast<size_t> (rate * 10.0));
    std::mt19937 rng (5);
    std::uniform_int_distribution<int> key (33, 96);
    // Notes start every 0.25 s and last up to 2 s, so as many as eight overlap and are summed into
    // x. The last one starts at 9.75 s and is cut by the end of the buffer.
    for (int note = 0; note < 40; ++note)
    {
        const int midi = key (rng);
        const double f0 = analysistest::midiToHz (midi + cents / 100.0);
        // Key 36 gets 1e-4 and key 72 gets 1e-3. At 1e-4 the 16th partial is stretched by sqrt (1
        // + 0.0256), which makes it about 22 cents sharp.
        const double b = inharmonicity * 1.0e-4 * std::pow (10.0, (midi - 36) / 36.0);
        const auto start = static_cast<size_t> (note * 0.25 * rate);
        const auto end = std::min (x.size(), start + static_cast<size_t> (2.0 * rate));
        for (int h = 1; h <= 16; ++h)
        {
            const double f = f0 * h * std::sqrt (1.0 + b * h * h);
            // Partials rise with h, so all later ones would be too high as well. The limit keeps
            // them below the 8000 Hz Nyquist frequency, where they would fold back as false
            // pitches.
            if (f > 7000.0)
                break;
            for (size_t i = start; i < end; ++i)
            {
                const double t = static_cast<double> (i - start) / rate;
                x[i] += static_cast<float> (0.3 / h * std::exp (-(1.5 + 0.3 * h) * t) * std::sin (2.0 * M_PI * f * t));
            }
        }
    }
    return x;
}

/** While it lives, a pass's parallel work runs on the calling thread, where a recorder sees its allocations. */
struct OneAnalysisThread
{
    OneAnalysisThread() { setAnalysisThreads (1); }
    // Runs on every way out of the scope, including an ASSERT that returns early, so the setting
    // of one thread does not carry over into later tests.
    ~OneAnalysisThread() { setAnalysisThreads (0); }
};
} // namespace

TEST (TuningEstimation, FindsTheDeviationOfSyntheticTones)
{
    // Offsets of 49 cents either way must keep their sign: counted from the next semitone, 0.49
    // would turn into -0.51. The tolerance is just over one bin of 0.01 semitone, so 49.7 cents
    // may land at 0.501.
    const struct { double cents; double expected; } cases[] = {
        { 0.0, 0.0 }, { 30.0, 0.3 }, { -30.0, -0.3 }, { 49.0, 0.49 }, { -49.0, -0.49 }, { 49.7, 0.501 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.cents);
        EXPECT_NEAR (estimate (melodyAt11025 (c.cents)), c.expected, 0.0101);
    }
}

TEST (TuningEstimation, ReportsNoPitchForShortSilentOrOutOfBandSignals)
{
    // Finding no pitch gives exactly 0.0, the same as being in tune, and not tuningFailureMarker,
    // which is kept for bad arguments.
    std::vector<double> silence (11025, 0.0);
    EXPECT_EQ (estimate (silence), 0.0);

    const auto tone = decayingTone (440.0, 11025.0, 1.0);
    // One sample less than half of the 4096 window.
    std::vector<double> shortTone (tone.begin(), tone.begin() + 2047);
    EXPECT_EQ (estimate (shortTone), 0.0); // no frame
}

TEST (TuningEstimation, ResolvesSingleCents)
{
    // 441 Hz lies 3.9 cents above A4.
    std::vector<double> x (11025 * 2);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5 * std::sin (2.0 * M_PI * 441.0 * static_cast<double> (i) / 11025.0);
    // The 3.9 cents must come out as the bin at 4 cents; the tiny tolerance admits no neighbouring
    // bin and no unrounded value.
    EXPECT_NEAR (estimate (x), 0.04, 1e-9);
}

TEST (TuningEstimation, FailsForEmptyInputOrBadLength)
{
    EXPECT_EQ (estimate_tuning (nullptr, 0, 4096, 100, 200, 800, 1600), tuningFailureMarker);
    std::vector<double> x (8192, 0.1);
    EXPECT_EQ (estimate_tuning (x.data(), 8192, 0, 100, 200, 800, 1600), tuningFailureMarker);
    // A failed track is a list holding the marker alone, so a reader of pairs has to check for it
    // before taking the first entry as a frequency.
    const auto list = ifptrack (nullptr, 0, 4096, 100, 200, 800, 1600);
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0], tuningFailureMarker);

    std::vector<double> F (10);
    std::vector<std::complex<double>> D (10);
    // Each call spoils one argument and keeps the rest the same, so a wrong result points at the
    // check for a zero length, a zero step or a null output.
    EXPECT_FALSE (ifgram (x.data(), 0, 4096, 2048, 1024, 10, F.data(), D.data()));
    EXPECT_FALSE (ifgram (x.data(), 8192, 4096, 2048, 0, 10, F.data(), D.data()));
    EXPECT_FALSE (ifgram (x.data(), 8192, 4096, 2048, 1024, 10, nullptr, D.data()));
}

TEST (TuningEstimation, PitchTrackWeightsPeaksByTheFrequencyRamps)
{
    auto meanPeak = [] (double hz, double fminl, double fminu, double fmaxl, double fmaxu)
    {
        std::vector<double> x (11025);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.5 * std::sin (2.0 * M_PI * hz * static_cast<double> (i) / 11025.0);
        const auto list = ifptrack (x.data(), static_cast<int> (x.size()), 4096, fminl, fminu, fmaxl, fmaxu);
        double sum = 0;
        int count = 0;
        // Entries come in pairs, frequency then magnitude. Testing i + 1 also skips the single
        // entry of a failed track.
        for (size_t i = 0; i + 1 < list.size(); i += 2)
            if (std::abs (list[i] - hz) < 1.0) // the partial itself, not the faint side-lobe plateaus
            {
                sum += list[i + 1];
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };
    // The ratios follow from the ramps 100, 200, 800 and 1600: 1200 Hz gives (1600 - 1200) / 800 =
    // 0.5, 150 Hz gives (150 - 100) / 100 = 0.5, 1400 Hz gives 200 / 800 = 0.25, and 90 Hz lies
    // below the lower ramp.
    const struct { double hz; double expectedRatio; } cases[] = { { 440.0, 1.0 }, { 1200.0, 0.5 }, { 150.0, 0.5 }, { 1400.0, 0.25 }, { 90.0, 0.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hz);
        // Ramps this wide leave all these tones at full weight, which gives the magnitude to
        // compare with.
        double unweighted = meanPeak (c.hz, 1.0, 1.0, 1.0e5, 1.0e5);
        if (c.expectedRatio == 0.0)
            unweighted = 1.0;
        ASSERT_GT (unweighted, 0.0);
        EXPECT_NEAR (meanPeak (c.hz, 100, 200, 800, 1600) / unweighted, c.expectedRatio, 1e-3);
    }
}

TEST (TuningEstimation, EstimatesAtOtherRatesThroughResampling)
{
    std::vector<float> x;
    for (double midi : { 57.0, 60.0, 64.0, 69.0 })
    {
        const auto tone = decayingTone (analysistest::midiToHz (midi + 0.3), 16000.0, 1.0);
        x.insert (x.end(), tone.begin(), tone.end());
    }
    const auto e = estimateTuningFrequency (x, 16000);
    EXPECT_NEAR (e.semitones, 0.3f, 0.0101f);
    // 440 * 2^(0.3 / 12) is about 447.69.
    EXPECT_NEAR (e.referenceHz, 447.69f, 0.5f);
}

TEST (TuningEstimation, NoEstimateValuesMeanNoCorrection)
{
    // A correction of 0 must come with exactly 440 Hz, even where the estimate was 5 cents off,
    // zero or NaN. Otherwise the estimated frequency is passed on unchanged, also for 0.501, whose
    // cents read -50 although its frequency is sharp.
    const struct { const char* name; float hz; float semitones; int cents; } cases[] = {
        { "in tune", 440.0f, 0.0f, 0 },
        { "5 cents is not corrected", 440.0f * std::pow (2.0f, 0.05f / 12.0f), 0.05f, 0 },
        { "6 cents is corrected", 440.0f * std::pow (2.0f, 0.06f / 12.0f), 0.06f, 6 },
        { "30 cents flat", 440.0f * std::pow (2.0f, -0.3f / 12.0f), -0.3f, -30 },
        { "exactly 50 cents is reported as -50", 440.0f * std::pow (2.0f, -0.5f / 12.0f), -0.5f, -50 },
        { "no residual counted", 440.0f * std::pow (2.0f, -0.501f / 12.0f), -0.501f, 0 },
        { "peaks from 0.495 up are 50 cents sharp", 440.0f * std::pow (2.0f, 0.501f / 12.0f), 0.501f, -50 },
        { "failed track", 0.0f, -99999.0f, 0 },
        { "not a number", NAN, NAN, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto correction = tuningCorrectionFor (c.hz, c.semitones);
        EXPECT_EQ (correction.cents, c.cents);
        if (c.cents == 0)
        {
            EXPECT_EQ (correction.tuningHz, 440.0f);
        }
        else
        {
            EXPECT_EQ (correction.tuningHz, c.hz);
        }
    }
}


TEST (TuningEstimation, LeavesInTunePianoWithInharmonicPartialsUncorrected)
{
    // The stretched upper partials must not pull an in-tune recording into a correction, while a
    // mistuned one is still found.
    const struct { double inharmonicity; double cents; int correction; } cases[] = {
        { 0.0, 0.0, 0 }, { 1.0, 0.0, 0 }, { 2.0, 0.0, 0 }, { 1.0, 30.0, 30 }, { 1.0, -30.0, -30 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "inharmonicity x" << c.inharmonicity << ", " << c.cents << " cents");
        const auto e = estimateTuningFrequency (pianoLikeNotesAt16k (c.inharmonicity, c.cents), 16000);
        // Deviations of up to 5 cents are corrected by 0 and 6 cents by 6, so a tolerance of 2
        // leaves the in-tune rows no room for a small correction.
        EXPECT_NEAR (tuningCorrectionFor (e.referenceHz, e.semitones).cents, c.correction, 2);
    }
}

TEST (TuningEstimation, TheFullestSingleCentBinDecidesNotItsNeighbourhood)
{
    // Nine voices one cent apart around equal temperament, then one longer note 20 cents sharp: together the
    // voices hold more peaks, but spread over nine bins; the odd note's one bin is the fullest.
    std::vector<double> x;
    for (int i = 0; i < 9; ++i)
    {
        // Offsets run from -4 cents at i = 0 to +4 at i = 8. Adding up neighbouring bins would
        // therefore favour a result near 0 over the odd note's 0.2.
        const auto tone = decayingTone (analysistest::midiToHz (57.0 + i + (i - 4) / 100.0), 11025.0, 1.0);
        x.insert (x.end(), tone.begin(), tone.end());
    }
    const auto odd = decayingTone (analysistest::midiToHz (66.0 + 20.0 / 100.0), 11025.0, 1.6);
    x.insert (x.end(), odd.begin(), odd.end());
    EXPECT_NEAR (estimate (x), 0.2, 1e-9);
}

TEST (TuningEstimation, ALongSignalIsEstimatedWithoutACopyLargerThanItself)
{
    // A long recording's estimate reads its floats where they are: a widened copy would take more than the signal.
    const OneAnalysisThread oneThread;
    for (const int rate : { 16000, 11025 })
    {
        SCOPED_TRACE (rate);
        const auto tone = decayingTone (analysistest::midiToHz (69.3), rate, 120.0);
        TuningEstimate estimate;
        {
            // The extra byte lets a buffer as large as the signal pass, while a copy in doubles,
            // twice that size, is recorded. The tone is made beforehand so that its own memory
            // does not count.
            testsupport::ScopedLargeAllocationRecorder large (tone.size() * sizeof (float) + 1);
            estimate = estimateTuningFrequency (tone, rate);
            EXPECT_EQ (large.count(), 0u) << large.describe();
        }
        EXPECT_NEAR (estimate.semitones, 0.3f, 0.02f);
    }
}

TEST (TuningEstimation, EachPiecesSpectraLeaveMemoryWhenThePieceEnds)
{
    // A piece's spectra take MBs: from the C library they would stay in the heap of each helper that tracked a piece.
    const OneAnalysisThread oneThread;
    const auto tone = decayingTone (analysistest::midiToHz (69.3), 11025.0, 60.0); // three pieces
    // Widened before the recorder starts, since this copy alone exceeds its limit of 1 MiB.
    const std::vector<double> x (tone.begin(), tone.end());
    std::vector<double> peaks;
    {
        testsupport::ScopedLargeAllocationRecorder large (std::size_t { 1 } << 20);
        peaks = ifptrack (x.data(), static_cast<int> (x.size()), 4096, 100.0, 200.0, 800.0, 1600.0);
        EXPECT_EQ (large.count(), 0u) << large.describe();
    }
    // More than two entries rule out the one-entry failure list, so the allocation check cannot
    // pass merely because the tracking gave up early.
    ASSERT_GT (peaks.size(), 2u);
    EXPECT_NE (peaks.front(), tuningFailureMarker);
}
