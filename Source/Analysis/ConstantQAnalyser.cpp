#include "Analysis/ConstantQAnalyser.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr int64_t maxFftSize = int64_t (1) << 30;

// FFTW's planner is not thread-safe.
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

int64_t nextPowerOfTwo (int64_t n)
{
    int64_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

bool stopAsked (const ConstantQAnalyser::StopCheck& shouldStop)
{
    return shouldStop != nullptr && shouldStop();
}

using Complex = std::complex<float>;

fftwf_complex* asFftw (Complex* p) { return reinterpret_cast<fftwf_complex*> (p); }

/** Destroys a plan under the planner lock. */
void destroyPlan (fftwf_plan plan)
{
    std::lock_guard<std::mutex> guard (plannerMutex());
    if (plan != nullptr)
        fftwf_destroy_plan (plan);
}

/** The real forward transform of signal[0, numSamples) zero-padded to fftSize, into spectrum (fftSize / 2 + 1
    interleaved complex bins), the way FFTW's r2c transform gives it, but in pieces with a stop check before each:
    the samples are taken in pairs as the fftSize / 2 complex points z, whose transform is split into R transforms
    of P = transformPieceSize points over z[R m + r], a twiddle and P transforms of R points across them; the
    real spectrum then follows from the bins k and fftSize / 2 - k of z's. False when asked to stop. */
bool forwardTransformInPieces (const float* signal, int64_t numSamples, int64_t fftSize, float* spectrum,
                               const ConstantQAnalyser::StopCheck& shouldStop)
{
    const int64_t half = fftSize / 2;
    const int64_t pieceSize = std::min (half, ConstantQAnalyser::transformPieceSize);
    const int64_t pieces = half / pieceSize;
    constexpr int64_t columnsPerStep = 4096;
    const int64_t columnStep = std::min (pieceSize, columnsPerStep);
    auto* z = reinterpret_cast<Complex*> (spectrum);

    fftwf_plan piecePlan = nullptr, acrossPlan = nullptr;
    {
        std::lock_guard<std::mutex> guard (plannerMutex());
        piecePlan = fftwf_plan_dft_1d ((int) pieceSize, asFftw (z), asFftw (z), FFTW_FORWARD, FFTW_ESTIMATE);
        const int n = (int) pieces;
        acrossPlan = fftwf_plan_many_dft (1, &n, (int) columnStep, asFftw (z), nullptr, (int) pieceSize, 1, asFftw (z), nullptr,
                                          (int) pieceSize, 1, FFTW_FORWARD, FFTW_ESTIMATE);
    }
    const auto finish = [&] (bool done)
    {
        destroyPlan (piecePlan);
        destroyPlan (acrossPlan);
        return done;
    };
    if (piecePlan == nullptr || acrossPlan == nullptr)
        return finish (false);

    const auto sample = [signal, numSamples] (int64_t i) { return i < numSamples ? signal[i] : 0.0f; };

    // The points dealt out to the pieces in one pass along the signal: z[R m + r] is slot m of piece r.
    for (int64_t m0 = 0; m0 < pieceSize; m0 += columnStep)
    {
        if (stopAsked (shouldStop))
            return finish (false);

        for (int64_t m = m0; m < m0 + columnStep; ++m)
            for (int64_t r = 0; r < pieces; ++r)
            {
                const int64_t i = 2 * (pieces * m + r);
                z[r * pieceSize + m] = { sample (i), sample (i + 1) };
            }
    }

    for (int64_t r = 0; r < pieces; ++r)
    {
        if (stopAsked (shouldStop))
            return finish (false);

        fftwf_execute_dft (piecePlan, asFftw (z + r * pieceSize), asFftw (z + r * pieceSize));
    }

    // Bin k1 of piece r times W^(r k1), then across the pieces: z's bin k1 + P k2 lands at k2 P + k1.
    for (int64_t k0 = 0; k0 < pieceSize; k0 += columnStep)
    {
        if (stopAsked (shouldStop))
            return finish (false);

        for (int64_t r = 1; r < pieces; ++r)
        {
            const double angle = -twoPi * (double) r / (double) half;
            auto w = std::polar (1.0, angle * (double) k0);
            const auto step = std::polar (1.0, angle);
            Complex* row = z + r * pieceSize + k0;
            for (int64_t j = 0; j < columnStep; ++j, w *= step)
                row[j] *= Complex ((float) w.real(), (float) w.imag());
        }
        fftwf_execute_dft (acrossPlan, asFftw (z + k0), asFftw (z + k0));
    }

    // The real spectrum: with a = z's bin k and b = its bin half - k, E = (a + b*) / 2 and O = (a - b*) / 2i are
    // the transforms of the even and odd samples, X[k] = E + W^k O and X[half - k] = (E - W^k O)*.
    const Complex first = z[0];
    z[half] = { first.real() - first.imag(), 0.0f };
    z[0] = { first.real() + first.imag(), 0.0f };
    for (int64_t k0 = 1; k0 <= half / 2; k0 += columnStep)
    {
        if (stopAsked (shouldStop))
            return finish (false);

        auto w = std::polar (1.0, -twoPi * (double) k0 / (double) fftSize);
        const auto step = std::polar (1.0, -twoPi / (double) fftSize);
        for (int64_t k = k0; k < std::min (k0 + columnStep, half / 2 + 1); ++k, w *= step)
        {
            const Complex a = z[k], b = z[half - k];
            const Complex even = 0.5f * (a + std::conj (b));
            const Complex odd = Complex (0.0f, -0.5f) * (a - std::conj (b));
            const Complex wo = Complex ((float) w.real(), (float) w.imag()) * odd;
            z[k] = even + wo;
            z[half - k] = std::conj (even - wo);
        }
    }
    return finish (true);
}
} // namespace

ConstantQCoefficients::~ConstantQCoefficients()
{
    if (spectrum != nullptr)
        fftwf_free (spectrum);
}

ConstantQAnalyser::ConstantQAnalyser (const ConstantQParameters& p) : params (p)
{
    const double bpo = std::max (1.0, params.bandsPerOctave);
    params.bandsPerOctave = bpo;
    stepRatio = std::pow (2.0, 1.0 / bpo);
    cutoffSigmas = std::sqrt (2.0 * std::log (1.0 / std::clamp (params.maxError, 1.0e-12, 0.5)));

    // Highest grid index strictly below Nyquist, lowest at or above the minimum frequency.
    const double top = bpo * std::log2 (0.5 / params.referenceFrequency);
    topIndex = (int) std::ceil (top - 1.0e-9) - 1;
    const int lowIndex = (int) std::ceil (bpo * std::log2 (params.minFrequency / params.referenceFrequency) - 1.0e-9);
    numBandpass = std::max (0, topIndex - lowIndex + 1);
}

double ConstantQAnalyser::getBandFrequency (int band) const noexcept
{
    if (band < 0 || band >= numBandpass)
        return 0.0;
    return params.referenceFrequency * std::pow (2.0, (double) (topIndex - band) / params.bandsPerOctave);
}

double ConstantQAnalyser::getBandWidth (int band) const noexcept
{
    const int b = std::clamp (band, 0, std::max (0, numBandpass - 1));
    return params.overlap * (stepRatio - 1.0) * getBandFrequency (b);
}

std::shared_ptr<ConstantQCoefficients> ConstantQAnalyser::analyse (const float* signal, int64_t numSamples,
                                                                   const StopCheck& shouldStop) const
{
    if (signal == nullptr || numSamples < 1)
        return {};

    // Zero padding of at least the longest filter's reach keeps circular wrap-around out of the signal.
    const double lowestSigmaTime = 1.0 / (twoPi * getBandWidth (numBandpass - 1));
    const auto reach = (int64_t) std::ceil (cutoffSigmas * lowestSigmaTime);
    const int64_t fftSize = nextPowerOfTwo (std::max<int64_t> (numSamples + reach, 1024));
    if (fftSize > maxFftSize)
        return {}; // beyond what one transform (int-sized) can hold

    auto coeffs = std::make_shared<ConstantQCoefficients>();
    coeffs->fftSize = fftSize;
    coeffs->numSamples = numSamples;
    coeffs->bins = (size_t) (fftSize / 2 + 1);
    coeffs->spectrum = static_cast<float*> (fftwf_malloc (coeffs->bins * 2 * sizeof (float)));
    if (coeffs->spectrum == nullptr)
        return {};

    if (fftSize >= piecewiseTransformFrom)
        return forwardTransformInPieces (signal, numSamples, fftSize, coeffs->spectrum, shouldStop) ? coeffs : nullptr;

    fftwf_plan plan;
    {
        std::lock_guard<std::mutex> guard (plannerMutex());
        plan = fftwf_plan_dft_r2c_1d ((int) fftSize, coeffs->spectrum,
                                      reinterpret_cast<fftwf_complex*> (coeffs->spectrum), FFTW_ESTIMATE);
    }
    if (plan == nullptr)
        return {};

    std::memcpy (coeffs->spectrum, signal, (size_t) numSamples * sizeof (float));
    std::fill (coeffs->spectrum + numSamples, coeffs->spectrum + coeffs->bins * 2, 0.0f);
    fftwf_execute (plan);
    destroyPlan (plan);
    return stopAsked (shouldStop) ? nullptr : coeffs;
}

bool ConstantQAnalyser::renderMagnitudes (const ConstantQCoefficients& coeffs, int firstBand, int numRows,
                                          int timeStepLog2, int64_t numColumns, float* dest, size_t rowStride,
                                          const StopCheck& shouldStop) const
{
    return renderColumns (coeffs, firstBand, numRows, timeStepLog2, 0, numColumns, dest, rowStride, shouldStop);
}

bool ConstantQAnalyser::renderColumns (const ConstantQCoefficients& coeffs, int firstBand, int numRows,
                                       int timeStepLog2, int64_t firstColumn, int64_t numColumns, float* dest,
                                       size_t rowStride, const StopCheck& shouldStop) const
{
    if (numRows <= 0 || numColumns <= 0 || dest == nullptr || coeffs.spectrum == nullptr)
        return true;

    const int64_t N = coeffs.fftSize;
    const int64_t M = std::max<int64_t> (1, N >> std::max (0, timeStepLog2)); // decimated length
    const auto mask = (size_t) (M - 1);
    const auto skipped = (size_t) std::clamp<int64_t> (firstColumn, 0, M);
    const auto cols = (size_t) std::clamp<int64_t> (M - (int64_t) skipped, 0, numColumns);

    auto* fold = static_cast<fftwf_complex*> (fftwf_malloc ((size_t) M * sizeof (fftwf_complex)));
    auto* out = static_cast<fftwf_complex*> (fftwf_malloc ((size_t) M * sizeof (fftwf_complex)));
    fftwf_plan plan = nullptr;
    if (fold != nullptr && out != nullptr)
    {
        std::lock_guard<std::mutex> guard (plannerMutex());
        plan = fftwf_plan_dft_1d ((int) M, fold, out, FFTW_BACKWARD, FFTW_ESTIMATE);
    }

    const auto* X = reinterpret_cast<const std::complex<float>*> (coeffs.spectrum);
    auto* F = reinterpret_cast<std::complex<float>*> (fold);
    if (F != nullptr)
        std::fill (F, F + M, std::complex<float> {});
    const auto* Y = reinterpret_cast<const std::complex<float>*> (out);
    const double scale = 2.0 / (double) N; // a unit sinusoid on a band centre gives 1
    const auto maxBin = (int64_t) coeffs.bins - 1;

    bool stopped = false;
    for (int r = 0; r < numRows; ++r)
    {
        if (stopAsked (shouldStop))
        {
            stopped = true;
            break;
        }

        float* row = dest + (size_t) r * rowStride;
        const int band = firstBand + r;
        if (plan == nullptr || band < 0 || band > numBandpass)
        {
            std::fill (row, row + numColumns, 0.0f);
            continue;
        }

        const bool lowpass = isLowpassBand (band);
        const double centre = lowpass ? 0.0 : getBandFrequency (band);
        const double sigma = lowpass ? getBandFrequency (numBandpass - 1) : getBandWidth (band);
        const auto lo = std::max<int64_t> (0, (int64_t) std::ceil ((centre - cutoffSigmas * sigma) * (double) N));
        const auto hi = std::min<int64_t> (maxBin, (int64_t) std::floor ((centre + cutoffSigmas * sigma) * (double) N));

        if (lo <= hi)
        {
            // Gaussian gain by recurrence: g(j+1) = g(j) * q(j), q(j+1) = q(j) * d.
            const double s = sigma * (double) N; // in bins
            const double x0 = (double) lo - centre * (double) N;
            double g = std::exp (-x0 * x0 / (2.0 * s * s));
            double q = std::exp (-(2.0 * x0 + 1.0) / (2.0 * s * s));
            const double d = std::exp (-1.0 / (s * s));
            for (int64_t j = lo; j <= hi; ++j)
            {
                F[(size_t) j & mask] += X[j] * (float) g;
                g *= q;
                q *= d;
            }
        }

        fftwf_execute_dft (plan, fold, out);
        const auto s = (float) scale;
        for (size_t c = 0; c < cols; ++c)
        {
            const auto y = Y[skipped + c];
            row[c] = std::sqrt (y.real() * y.real() + y.imag() * y.imag()) * s;
        }

        // Leave the fold buffer zero for the next band, clearing only what this one touched.
        if (hi - lo + 1 >= M)
            std::fill (F, F + M, std::complex<float> {});
        else
            for (int64_t j = lo; j <= hi; ++j)
                F[(size_t) j & mask] = {};
        std::fill (row + cols, row + numColumns, 0.0f);
    }

    destroyPlan (plan);
    fftwf_free (fold);
    fftwf_free (out);
    return ! stopped;
}

int64_t ConstantQAnalyser::getReach (int firstBand, int endBand) const noexcept
{
    // The narrowest filter reaches furthest in time; the low-pass band's is as wide as the lowest band's frequency.
    double widest = 0.0;
    for (int band = std::max (firstBand, 0); band < std::min (endBand, numBandpass + 1); ++band)
    {
        const double sigma = isLowpassBand (band) ? getBandFrequency (numBandpass - 1) : getBandWidth (band);
        if (sigma > 0.0)
            widest = std::max (widest, 1.0 / (twoPi * sigma));
    }
    return (int64_t) std::ceil (cutoffSigmas * widest);
}

ConstantQAnalyser::PiecePlan ConstantQAnalyser::planPieces (int firstBand, int numRows, int timeStepLog2,
                                                            int64_t pieceSize) const noexcept
{
    // Each piece starts a whole number of columns early, so that its columns fall on the signal's.
    const int64_t hop = int64_t (1) << std::clamp (timeStepLog2, 0, 20);
    PiecePlan plan;
    plan.lead = (getReach (firstBand, firstBand + std::max (numRows, 0)) + hop - 1) / hop * hop;
    plan.fftSize = std::max<int64_t> (nextPowerOfTwo (std::max<int64_t> (pieceSize, 1024)), hop);
    // A piece gives at least a quarter of its transform.
    while (plan.fftSize < maxFftSize && 4 * (2 * plan.lead + hop) > 3 * plan.fftSize)
        plan.fftSize <<= 1;
    plan.columns = std::max<int64_t> (0, (plan.fftSize - 2 * plan.lead) / hop);
    return plan;
}

size_t ConstantQAnalyser::getPieceMemoryBytes (int firstBand, int numRows, int timeStepLog2, int64_t numColumns,
                                               int64_t pieceSize) const noexcept
{
    auto plan = planPieces (firstBand, numRows, timeStepLog2, pieceSize);
    const int64_t hop = int64_t (1) << std::clamp (timeStepLog2, 0, 20);
    plan.fftSize = std::min (plan.fftSize, nextPowerOfTwo (std::max<int64_t> (1024, std::max<int64_t> (numColumns, 1) * hop + 2 * plan.lead)));
    const auto columns = (size_t) std::clamp<int64_t> (numColumns, 0, plan.columns);
    const auto decimated = (size_t) std::max<int64_t> (1, plan.fftSize / hop);
    // The transform's plan holds its twiddles and buffers: about six bytes a point, measured.
    constexpr size_t planBytesPerPoint = 6;
    return ((size_t) plan.fftSize / 2 + 1) * 2 * sizeof (float) + (size_t) plan.fftSize * planBytesPerPoint
           + 2 * decimated * sizeof (fftwf_complex) + (size_t) std::max (numRows, 0) * columns * sizeof (float);
}

bool ConstantQAnalyser::renderInPieces (const float* signal, int64_t numSamples, int firstBand, int numRows,
                                        int timeStepLog2, int64_t numColumns, const PieceHandler& onPiece,
                                        const StopCheck& shouldStop, int64_t pieceSize) const
{
    if (signal == nullptr || numSamples < 1 || numRows <= 0 || numColumns <= 0)
        return true;

    auto plan = planPieces (firstBand, numRows, timeStepLog2, pieceSize);
    const int64_t hop = int64_t (1) << std::clamp (timeStepLog2, 0, 20);
    // A short signal needs no more than one piece of its own size.
    plan.fftSize = std::min (plan.fftSize, nextPowerOfTwo (std::max<int64_t> (1024, numColumns * hop + 2 * plan.lead)));
    plan.columns = std::min (numColumns, (plan.fftSize - 2 * plan.lead) / hop);
    if (plan.columns < 1)
        return false;

    ConstantQCoefficients piece;
    piece.fftSize = plan.fftSize;
    piece.numSamples = plan.fftSize;
    piece.bins = (size_t) (plan.fftSize / 2 + 1);
    piece.spectrum = static_cast<float*> (fftwf_malloc (piece.bins * 2 * sizeof (float)));
    if (piece.spectrum == nullptr)
        return false;

    fftwf_plan forward;
    {
        std::lock_guard<std::mutex> guard (plannerMutex());
        forward = fftwf_plan_dft_r2c_1d ((int) plan.fftSize, piece.spectrum, reinterpret_cast<fftwf_complex*> (piece.spectrum),
                                         FFTW_ESTIMATE);
    }
    if (forward == nullptr)
        return false;

    bool done = true;
    try
    {
        std::vector<float> values ((size_t) numRows * (size_t) plan.columns);
        for (int64_t first = 0; first < numColumns && done; first += plan.columns)
        {
            if (stopAsked (shouldStop))
            {
                done = false;
                break;
            }
            // signal[start, start + fftSize), zero outside the signal, as the whole transform's zero padding.
            const int64_t start = first * hop - plan.lead;
            const int64_t from = std::max<int64_t> (start, 0), to = std::min (start + plan.fftSize, numSamples);
            float* window = piece.spectrum;
            std::fill (window, window + piece.bins * 2, 0.0f);
            if (to > from)
                std::memcpy (window + (from - start), signal + from, (size_t) (to - from) * sizeof (float));
            fftwf_execute (forward);

            const int64_t columns = std::min (plan.columns, numColumns - first);
            done = renderColumns (piece, firstBand, numRows, timeStepLog2, plan.lead / hop, columns, values.data(),
                                  (size_t) columns, shouldStop)
                   && onPiece (first, columns, values.data());
        }
    }
    catch (const std::bad_alloc&)
    {
        done = false;
    }
    destroyPlan (forward);
    return done;
}
