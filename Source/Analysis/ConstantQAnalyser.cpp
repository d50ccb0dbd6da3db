#include "Analysis/ConstantQAnalyser.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <mutex>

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

std::shared_ptr<ConstantQCoefficients> ConstantQAnalyser::analyse (const float* signal, int64_t numSamples) const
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

    std::lock_guard<std::mutex> guard (plannerMutex());
    fftwf_destroy_plan (plan);
    return coeffs;
}

void ConstantQAnalyser::renderMagnitudes (const ConstantQCoefficients& coeffs, int firstBand, int numRows,
                                          int timeStepLog2, int64_t numColumns, float* dest, size_t rowStride) const
{
    if (numRows <= 0 || numColumns <= 0 || dest == nullptr || coeffs.spectrum == nullptr)
        return;

    const int64_t N = coeffs.fftSize;
    const int64_t M = std::max<int64_t> (1, N >> std::max (0, timeStepLog2)); // decimated length
    const auto mask = (size_t) (M - 1);
    const auto cols = (size_t) std::min (numColumns, M);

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

    for (int r = 0; r < numRows; ++r)
    {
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
            row[c] = std::sqrt (Y[c].real() * Y[c].real() + Y[c].imag() * Y[c].imag()) * s;

        // Leave the fold buffer zero for the next band, clearing only what this one touched.
        if (hi - lo + 1 >= M)
            std::fill (F, F + M, std::complex<float> {});
        else
            for (int64_t j = lo; j <= hi; ++j)
                F[(size_t) j & mask] = {};
        std::fill (row + cols, row + numColumns, 0.0f);
    }

    {
        std::lock_guard<std::mutex> guard (plannerMutex());
        if (plan != nullptr)
            fftwf_destroy_plan (plan);
    }
    fftwf_free (fold);
    fftwf_free (out);
}
