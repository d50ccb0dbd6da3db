/*
 * Estimates how far a recording lies from the 440 Hz semitone grid. estimateTuningFrequency brings
 * the signal to 11025 Hz and passes it to estimateTuningOf, which gets a list of spectral peaks
 * from ifptrackOf and takes the fullest bin of a histogram of their distances from the grid.
 * ifptrackOf splits the frames into pieces that run in parallel, each with its own ifgramOf call
 * and buffers; they share only the failure flag and the FFTW planner lock. Failure and
 * cancellation travel up as tuningFailureMarker, which isUsableTuningEstimate rejects at the end.
 */
#include "Analysis/TuningEstimation.h"

#include "Analysis/AnalysisInput.h"
#include "Analysis/ReusedPages.h"
#include "Analysis/SignalBuffers.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace
{
constexpr double analysisRate = 11025.0;
constexpr double piTimesRate = 34636.05900582747;    // pi x 11025
constexpr double twoPiTimesRate = 69272.11801165494; // 2 pi x 11025
constexpr double oneOverTwoPi = 0.15915494309189535;
constexpr double plateauTimesRate = 8268.75;         // 0.75 x 11025
// Just outside the histogram's range of -0.5 to 0.5, so it cannot be mistaken for a measured
// deviation.
constexpr double noResidual = -0.501;
constexpr double sharpestBin = 0.501;
// Frames handed to ifgram at once by ifptrack: bounds the working memory whatever the signal length.
constexpr int framesPerPiece = 256;

// The FFTW planner is not thread-safe; plans are made and destroyed under this lock.
std::mutex plannerMutex;

int frameCount (int n, int windowLength, int hop)
{
    // Counts only frames that fit whole: 4096 samples with a window of 2048 and a hop of 1024 give
    // 1 + 2048 / 1024 = 3. A signal shorter than the window has none.
    return n >= windowLength ? 1 + (n - windowLength) / hop : 0;
}

int nextPowerOfTwo (int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

std::vector<double> failureList() { return { tuningFailureMarker }; }

/** Real forward FFT of one fixed size on its own buffers. */
class RealFft
{
public:
    explicit RealFft (int size) : n (size)
    {
        in = fftw_alloc_real (static_cast<size_t> (n));
        out = fftw_alloc_complex (static_cast<size_t> (n / 2 + 1));
        std::lock_guard<std::mutex> lock (plannerMutex);
        // FFTW_ESTIMATE plans without measuring and leaves the arrays untouched. The plan is bound
        // to these two buffers, so they must live as long as it does.
        plan = fftw_plan_dft_r2c_1d (n, in, out, FFTW_ESTIMATE);
    }
    ~RealFft()
    {
        {
            std::lock_guard<std::mutex> lock (plannerMutex);
            fftw_destroy_plan (plan);
        }
        fftw_free (in);
        fftw_free (out);
    }
    // Needs no lock: FFTW allows plans to be executed concurrently, and each object has its own
    // buffers.
    void execute() { fftw_execute (plan); }

    const int n;
    double* in = nullptr;
    fftw_complex* out = nullptr;
    fftw_plan plan = nullptr;

    // A copy would destroy the plan and free the buffers twice.
    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;
};
} // namespace

namespace
{
// The passes below read float or double samples alike: each sample is widened to double as it is used.
template <typename Sample>
bool ifgramOf (const Sample* x, int n, int fftLength, int windowLength, int hop, int maxBin, double* F,
               std::complex<double>* D)
{
    if (x == nullptr || n <= 0)
    {
        juce::Logger::writeToLog ("WARNING Tuning estimation: ifgram: the signal size is 0");
        return false;
    }
    if (fftLength < 1 || hop < 1 || maxBin < 1 || windowLength < 1 || windowLength > fftLength)
    {
        juce::Logger::writeToLog ("WARNING Tuning estimation: ifgram: the parameters are not correct");
        return false;
    }
    if (F == nullptr || D == nullptr)
    {
        juce::Logger::writeToLog ("WARNING Tuning estimation: ifgram: can not write the output data");
        return false;
    }

    const auto W = static_cast<size_t> (windowLength);
    std::vector<double> win (W), dwin (W);
    double winSum = 0.0;
    for (size_t i = 0; i < W; ++i)
    {
        // Periodic Hann window: the phase is divided by the length, not by the length minus one.
        // dwin is its time derivative per second, negated because moving the frame forward moves
        // the window backwards relative to the samples.
        const double phase = 2.0 * M_PI * static_cast<double> (i) / static_cast<double> (windowLength);
        win[i] = 0.5 * (1.0 - std::cos (phase));
        dwin[i] = -(piTimesRate / static_cast<double> (windowLength)) * std::sin (phase);
        winSum += win[i];
    }
    // A sine of amplitude A centred on a bin gives a raw magnitude of A * winSum / 2, so this
    // factor brings it back to A.
    const double norm = 2.0 / winSum;

    int N = fftLength;
    if ((N & (N - 1)) != 0)
    {
        juce::Logger::writeToLog ("WARNING Tuning estimation: ifgram: the fft length is not 2^{K}, pad silence at the end");
        N = nextPowerOfTwo (N);
    }
    // Bins above N/2 do not exist in a real transform.
    const int bins = std::min (maxBin, N / 2 + 1);

    std::vector<double> ww (static_cast<size_t> (maxBin));
    for (size_t k = 0; k < ww.size(); ++k)
        ww[k] = twoPiTimesRate * static_cast<double> (k) / static_cast<double> (fftLength);

    // Made anew for each call, because ifptrackOf runs several calls at once and they must not
    // share buffers.
    RealFft fftD (N), fftW (N);
    const size_t offset = static_cast<size_t> ((fftLength - windowLength) / 2);
    const auto half = static_cast<size_t> (N / 2);
    const int frames = frameCount (n, windowLength, hop);

    for (int h = 0; h < frames; ++h)
    {
        const Sample* u = x + static_cast<size_t> (h) * static_cast<size_t> (hop);
        std::fill (fftD.in, fftD.in + N, 0.0);
        std::fill (fftW.in, fftW.in + N, 0.0);
        // Place at the offset and rotate by half the length in one step.
        for (size_t i = 0; i < W; ++i)
        {
            // Puts the middle of the window at index 0, so phases refer to the centre of the
            // frame. With an FFT of 4096 and a window of 2048 the offset is 1024, and sample 1024
            // lands at (1024 + 1024 + 2048) % 4096 = 0.
            const size_t pos = (offset + i + half) % static_cast<size_t> (N);
            const auto sample = static_cast<double> (u[i]);
            fftD.in[pos] = dwin[i] * sample;
            fftW.in[pos] = win[i] * sample;
        }
        fftD.execute();
        fftW.execute();

        double* frameF = F + static_cast<size_t> (h) * static_cast<size_t> (maxBin);
        std::complex<double>* frameD = D + static_cast<size_t> (h) * static_cast<size_t> (maxBin);
        for (int k = 0; k < maxBin; ++k)
        {
            // Rows keep a stride of maxBin, so entries past the last real bin are zeroed rather
            // than left unwritten.
            if (k >= bins)
            {
                frameF[k] = 0.0;
                frameD[k] = {};
                continue;
            }
            const double a = fftW.out[k][0], b = fftW.out[k][1];
            // With X = a + ib, da + i db is the time derivative of X: the transform with the
            // derived window plus i times the bin's angular frequency times X.
            const double da = fftD.out[k][0] - ww[static_cast<size_t> (k)] * b;
            const double db = fftD.out[k][1] + ww[static_cast<size_t> (k)] * a;
            // Makes the denominator 1 for an empty bin, whose frequency then comes out as 0
            // instead of NaN.
            const double e = (a == 0.0 && b == 0.0) ? 1.0 : 0.0;
            // The rate of change of the phase, Im(conj(X) * X') / |X|^2, divided by 2 pi to give
            // Hz. This locates a partial more finely than the bin spacing.
            frameF[k] = (a * db - b * da) * oneOverTwoPi / (a * a + b * b + e);
            frameD[k] = { norm * a, -norm * b };
        }
    }
    return true;
}

template <typename Sample>
std::vector<double> ifptrackOf (const Sample* x, int n, int fftLength, double fminl, double fminu, double fmaxl,
                                double fmaxu, const std::function<bool()>& shouldStop)
{
    if (x == nullptr || n <= 0)
    {
        juce::Logger::writeToLog ("WARNING Tuning estimation: ifptrack: the signal size is 0");
        return failureList();
    }
    if (fftLength < 1)
    {
        juce::Logger::writeToLog ("WARNING Tuning estimation: ifptrack: the parameters are not correct");
        return failureList();
    }

    // Bins up to the upper frequency limit, rounded: 4096 / 11025 * 1600 = 594.4 gives 594.
    const int maxBin = static_cast<int> (std::floor (fftLength * (1.0 / analysisRate) * fmaxu + 0.5));
    const int W = fftLength / 2;
    const int H = fftLength / 4;
    if (maxBin < 1 || W < 1 || H < 1)
    {
        juce::Logger::writeToLog ("WARNING Tuning estimation: ifptrack failed");
        return failureList();
    }
    // A signal shorter than one window has no frames and so no pieces; the result is then an empty
    // list, which is not a failure.
    const int frames = frameCount (n, W, H);
    // Three quarters of the bin spacing, about 2.02 Hz for an FFT of 4096.
    const double tolerance = plateauTimesRate / fftLength;
    const auto bins = static_cast<size_t> (maxBin);

    // Frames are independent: pieces of frames are tracked in parallel and their peaks joined in order.
    const auto pieces = static_cast<size_t> ((frames + framesPerPiece - 1) / framesPerPiece);
    std::vector<std::vector<double>> pieceResults (pieces);
    std::atomic<bool> failed { false };

    runParallel (pieces, [&] (size_t piece)
    {
        // One failed or stopped piece makes the rest return at once, as the whole list is
        // discarded anyway.
        if (failed)
            return;
        if (shouldStop && shouldStop())
        {
            failed = true;
            return;
        }
        const int first = static_cast<int> (piece) * framesPerPiece;
        // Each piece writes only its own slot, so no lock is needed.
        auto& result = pieceResults[piece];
        // A piece's spectra (MBs) leave memory as it ends: in the C library they would stay in each helper's heap.
        std::vector<double, reusedpages::Allocator<double>> F (bins * static_cast<size_t> (framesPerPiece));
        std::vector<std::complex<double>, reusedpages::Allocator<std::complex<double>>> D (F.size());
        std::vector<double> ddif (bins);
        std::vector<char> good (bins), kept (bins);

        const int pieceFrames = std::min (framesPerPiece, frames - first);
        // Exactly the samples these frames cover: 256 frames with a hop of 1024 and a window of
        // 2048 need 255 * 1024 + 2048 = 263168. Neighbouring pieces overlap by W - H samples, so
        // no frame is lost at a border.
        const int pieceSamples = (pieceFrames - 1) * H + W;
        if (! ifgramOf (x + static_cast<size_t> (first) * static_cast<size_t> (H), pieceSamples, fftLength, W, H,
                      maxBin, F.data(), D.data()))
        {
            failed = true;
            return;
        }
        for (int h = 0; h < pieceFrames; ++h)
        {
            const double* I = F.data() + static_cast<size_t> (h) * bins;
            const std::complex<double>* frameD = D.data() + static_cast<size_t> (h) * bins;

            if (bins == 1)
                ddif[0] = 0.0;
            else
            {
                // Around a steady partial, neighbouring bins report nearly the same frequency, so
                // a small difference marks a plateau. The two end bins have one neighbour and use
                // a one-sided difference.
                ddif[0] = I[1] - I[0];
                for (size_t k = 1; k + 1 < bins; ++k)
                    ddif[k] = I[k + 1] - I[k - 1];
                ddif[bins - 1] = I[bins - 1] - I[bins - 2];
            }
            for (size_t k = 0; k < bins; ++k)
                good[k] = std::abs (ddif[k]) < tolerance;
            // Single bins are removed from a copy, so each decision still sees the unchanged
            // neighbours in good. The first and last bins are not tested.
            kept = good;
            for (size_t k = 1; k + 1 < bins; ++k)
                if (good[k] && ! good[k - 1] && ! good[k + 1])
                    kept[k] = 0;

            size_t k = 0;
            while (k < bins)
            {
                if (! kept[k]) { ++k; continue; }
                // st to en is one run of kept bins and yields at most one peak. k is already past
                // the run here, so the continues further down cannot loop on it again.
                const size_t st = k;
                while (k < bins && kept[k])
                    ++k;
                const size_t en = k - 1;

                double mag = 0.0, weighted = 0.0;
                for (size_t j = st; j <= en; ++j)
                {
                    // The peak's frequency is the mean over the run weighted by magnitude, and its
                    // magnitude is the sum.
                    const double w = std::abs (frameD[j]);
                    mag += w;
                    weighted += w * I[j];
                }
                double frq = mag != 0.0 ? weighted / mag : 0.0;

                // The weight is full between fminu and fmaxl and falls linearly to zero at the
                // outer limits. With limits of 100, 200, 800 and 1600 Hz, both 150 Hz and 1200 Hz
                // count half.
                if (frq > fmaxu)
                {
                    frq = 0.0;
                    mag = 0.0;
                }
                else if (frq > fmaxl)
                    mag *= std::max (0.0, (fmaxu - frq) / (fmaxu - fmaxl));

                if (frq < fminl || std::isnan (frq))
                    continue;
                if (frq < fminu)
                    mag = (frq - fminl) * mag / (fminu - fminl);
                if (! (frq > 0.0))
                    continue;
                // Frequency and magnitude alternate in the list; estimateTuningOf relies on this
                // layout.
                result.push_back (frq);
                result.push_back (mag);
            }
        }
    });

    if (failed)
    {
        // A requested stop returns the same marker as a failure but is not logged as one.
        if (! (shouldStop && shouldStop()))
            juce::Logger::writeToLog ("WARNING Tuning estimation: ifptrack failed");
        return failureList();
    }
    std::vector<double> result;
    // Joined by piece index, so the order does not depend on which thread finished first.
    for (auto& piece : pieceResults)
        result.insert (result.end(), piece.begin(), piece.end());
    return result;
}

template <typename Sample>
double estimateTuningOf (const Sample* x, int n, int fftLength, double fminl, double fminu, double fmaxl,
                         double fmaxu, const std::function<bool()>& shouldStop)
{
    const auto list = ifptrackOf (x, n, fftLength, fminl, fminu, fmaxl, fmaxu, shouldStop);
    if (list.empty())
    {
        juce::Logger::writeToLog ("WARNING Tuning estimation: no pitches were found");
        return 0.0;
    }
    // Cannot be confused with a real peak, because ifptrackOf only stores frequencies above zero.
    if (list.front() == tuningFailureMarker)
    {
        juce::Logger::writeToLog ("WARNING Tuning estimation: finding pitches failed");
        return tuningFailureMarker;
    }

    const size_t m = list.size() / 2;
    std::vector<double> magnitudes (m);
    for (size_t i = 0; i < m; ++i)
        magnitudes[i] = list[2 * i + 1];
    std::vector<double> sorted (magnitudes);
    std::sort (sorted.begin(), sorted.end());
    const double median = (m % 2 == 1) ? sorted[m / 2] : 0.5 * (sorted[m / 2 - 1] + sorted[m / 2]);

    constexpr int numBins = 101;
    // Bin k is centred on k * 0.01 - 0.5. Bins 0 to 99 are 0.01 wide, and the last one takes
    // everything from 0.495 up.
    auto edge = [] (int k) { return k * 0.01 - 0.505; };
    std::vector<int> counts (numBins, 0);
    int counted = 0;
    for (size_t i = 0; i < m; ++i)
    {
        // Strictly above the median, so a single peak or peaks of equal magnitude count nothing
        // and lead to noResidual.
        if (! (magnitudes[i] > median))
            continue;
        // Semitones above 27.5 Hz, the A four octaves below 440 Hz: the factors are 1 / 27.5 and
        // 12 / ln 2. For 445 Hz, s is 48.196 and the distance r to the nearest semitone is 0.196.
        const double s = std::log (list[2 * i] * 0.03636363636363636) * 17.31234049066756;
        const double r = s - std::floor (s + 0.5);
        if (std::isnan (r))
            continue;

        int bin = -1;
        // The division may round into a neighbouring bin, so the bins either side are checked
        // against the real edges. For 0.196 the guess is 70, whose edges are 0.195 and 0.205. A
        // value on a shared edge goes to the lower bin.
        const int guess = static_cast<int> (std::floor ((r + 0.505) / 0.01));
        for (int b = std::max (guess - 1, 0); b <= std::min (guess + 1, numBins - 2); ++b)
            if (edge (b) <= r && r <= edge (b + 1))
            {
                bin = b;
                break;
            }
        if (bin < 0 && r >= edge (numBins - 1))
            bin = numBins - 1;
        if (bin < 0)
            continue;
        ++counts[static_cast<size_t> (bin)];
        ++counted;
    }

    if (counted == 0)
        return noResidual;
    // The lowest of the fullest bins.
    const auto peak = static_cast<int> (std::max_element (counts.begin(), counts.end()) - counts.begin());
    if (peak == numBins - 1)
        return sharpestBin;
    // The middle of the bin: 0.195 and 0.205 give 0.2.
    return (edge (peak) + edge (peak + 1)) * 0.5;
}
} // namespace

bool ifgram (const double* x, int n, int fftLength, int windowLength, int hop, int maxBin, double* F,
             std::complex<double>* D)
{
    return ifgramOf (x, n, fftLength, windowLength, hop, maxBin, F, D);
}

std::vector<double> ifptrack (const double* x, int n, int fftLength, double fminl, double fminu, double fmaxl,
                              double fmaxu, const std::function<bool()>& shouldStop)
{
    return ifptrackOf (x, n, fftLength, fminl, fminu, fmaxl, fmaxu, shouldStop);
}

double estimate_tuning (const double* x, int n, int fftLength, double fminl, double fminu, double fmaxl,
                        double fmaxu, const std::function<bool()>& shouldStop)
{
    return estimateTuningOf (x, n, fftLength, fminl, fminu, fmaxl, fmaxu, shouldStop);
}

template <typename Signal>
TuningEstimate estimateTuningFrequency (const Signal& samples, int sampleRate,
                                        const std::function<bool()>& shouldStop)
{
    // Read as floats, each widened as the passes use it: a long recording's signal is large.
    signalbuffers::Lease<float> convertedLease (samples.size());
    auto& converted = *convertedLease;
    if (sampleRate != static_cast<int> (analysisRate))
        resampleAudio (sampleRate, analysisRate, samples, converted, 0, shouldStop);
    // A stop at this point yields the default estimate of 440 Hz and 0 semitones, not the failure
    // marker.
    if (shouldStop && shouldStop())
        return {};
    const bool same = sampleRate == static_cast<int> (analysisRate);
    // At 11025 Hz the samples are used in place and the leased buffer is not filled.
    const float* source = same ? samples.data() : converted.data();
    const size_t length = same ? samples.size() : converted.size();

    // Samples beyond the int range are left out. At this rate a 4096 FFT means windows of 2048
    // samples (186 ms) every 1024 samples (93 ms).
    const double c = estimateTuningOf (source, static_cast<int> (std::min<size_t> (length, INT32_MAX)),
                                       4096, 100.0, 200.0, 800.0, 1600.0, shouldStop);
    TuningEstimate estimate;
    // A twelfth of an octave per semitone: 0.2 gives about 445.1 Hz. The failure marker gives 0
    // Hz, so check semitones with isUsableTuningEstimate before using this value.
    estimate.referenceHz = static_cast<float> (440.0 * std::pow (2.0, c * 0.08333333333333333));
    estimate.semitones = static_cast<float> (c);
    return estimate;
}

// The template body is only visible here, so another signal type needs its own line to link.
template TuningEstimate estimateTuningFrequency (const std::vector<float>&, int, const std::function<bool()>&);
template TuningEstimate estimateTuningFrequency (const signalbuffers::Buffer<float>&, int, const std::function<bool()>&);

bool isUsableTuningEstimate (double semitones) noexcept
{
    // Compared as the float the estimate is stored as. Below -0.5 lies only the "no residual" value; 0.501
    // stands for peaks half a semitone sharp.
    const auto s = static_cast<float> (semitones);
    return std::isfinite (s) && s >= -0.5f && s <= static_cast<float> (sharpestBin);
}
