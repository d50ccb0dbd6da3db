#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

/** Parameters of the constant-Q band grid. Frequencies are fractions of the sample rate. */
struct ConstantQParameters
{
    double bandsPerOctave = 12.0;
    double minFrequency = 20.0 / 44100.0;       // lowest band-pass band lies at or above this
    double referenceFrequency = 440.0 / 44100.0; // one band lies exactly here
    double overlap = 0.7;                        // filter width relative to the band spacing
    double maxError = 1.0e-5;                    // where the Gaussian filters are cut off
};

/** The analysis of one signal: its zero-padded spectrum, from which any band can be rendered. */
class ConstantQCoefficients
{
public:
    ConstantQCoefficients() = default;
    ~ConstantQCoefficients();
    ConstantQCoefficients (const ConstantQCoefficients&) = delete;
    ConstantQCoefficients& operator= (const ConstantQCoefficients&) = delete;

    int64_t getNumSamples() const noexcept { return numSamples; }
    /** Bytes held by the spectrum. */
    size_t getMemoryBytes() const noexcept { return bins * 2 * sizeof (float); }

private:
    friend class ConstantQAnalyser;
    float* spectrum = nullptr; // interleaved complex, fftSize / 2 + 1 bins
    size_t bins = 0;
    int64_t fftSize = 0;
    int64_t numSamples = 0;
};

/** Constant-Q analyser with Gaussian band-pass filters on a logarithmic band grid.

    Bands are numbered from the top: band 0 lies just below half the sample rate, each following
    band 1/bandsPerOctave octave lower, one band exactly on the reference frequency, the lowest
    band-pass band at or above the minimum frequency, and one last low-pass band below it.

    The analyser is immutable after construction; analyse and render may run on several threads
    at once (FFTW planning is serialised internally).

    Both passes ask an optional stop check between blocks of their work (a piece of the transform, a band)
    and give up as soon as it answers true, so a long signal can be dropped at any time. */
class ConstantQAnalyser
{
public:
    using StopCheck = std::function<bool()>;

    /** Transforms of at least this size (a signal of about 35 s at 48 kHz) are done in pieces of
        transformPieceSize complex points, with a stop check before each piece. */
    static constexpr int64_t piecewiseTransformFrom = int64_t (1) << 22;
    static constexpr int64_t transformPieceSize = int64_t (1) << 20;

    explicit ConstantQAnalyser (const ConstantQParameters& parameters);

    /** Total band count, the low-pass band included. */
    int getNumBands() const noexcept { return numBandpass + 1; }
    /** Centre frequency of a band as a fraction of the sample rate; 0 for the low-pass band. */
    double getBandFrequency (int band) const noexcept;
    bool isLowpassBand (int band) const noexcept { return band == numBandpass; }
    /** Gaussian standard deviation of a band's filter, as a fraction of the sample rate. */
    double getBandWidth (int band) const noexcept;

    /** Analyses signal[0, numSamples). Returns null when numSamples is below 1, the signal is too long
        for one transform (about six hours at 48 kHz), memory is short or shouldStop asked to stop. */
    std::shared_ptr<ConstantQCoefficients> analyse (const float* signal, int64_t numSamples,
                                                    const StopCheck& shouldStop = {}) const;

    /** Writes |coefficient| of bands firstBand, firstBand + 1, ... (one per row) at the times
        c << timeStepLog2 (one per column) into dest, rows rowStride floats apart. Rows of bands
        outside the grid are written as 0. False when shouldStop asked to stop (the rows not yet
        rendered are left as they were). */
    bool renderMagnitudes (const ConstantQCoefficients& coefficients, int firstBand, int numRows,
                           int timeStepLog2, int64_t numColumns, float* dest, size_t rowStride,
                           const StopCheck& shouldStop = {}) const;

    /** The samples on either side of a time that its magnitudes in bands [firstBand, endBand) depend on. */
    int64_t getReach (int firstBand, int endBand) const noexcept;

    /** The largest transform of one piece of renderInPieces. */
    static constexpr int64_t largestPieceSize = piecewiseTransformFrom / 2;

    /** Columns [firstColumn, firstColumn + numColumns) of one piece: numRows rows, numColumns floats apart. */
    using PieceHandler = std::function<bool (int64_t firstColumn, int64_t numColumns, const float* values)>;

    /** The magnitudes renderMagnitudes gives from analyse (signal, numSamples), a piece of the signal at a time, so that
        what is held grows with one piece and not with the signal: each piece transforms at most pieceSize samples
        (a power of two up to largestPieceSize, larger when the filters' reach asks for it), the columns it gives and
        the reach of the lowest band's filter on either side. The values differ from the whole transform's only by
        rounding and the filters' cut-off (about 1e-5 of the peak). Calls onPiece for the pieces in order; false when
        shouldStop (asked before each piece and band) asked to stop, onPiece returned false or memory is short. */
    bool renderInPieces (const float* signal, int64_t numSamples, int firstBand, int numRows, int timeStepLog2,
                         int64_t numColumns, const PieceHandler& onPiece, const StopCheck& shouldStop = {},
                         int64_t pieceSize = largestPieceSize) const;

    /** The bytes renderInPieces holds at most for numRows rows, at most numColumns columns and these sizes. */
    size_t getPieceMemoryBytes (int firstBand, int numRows, int timeStepLog2, int64_t numColumns,
                                int64_t pieceSize = largestPieceSize) const noexcept;

private:
    /** The transform size, first sample and columns of the pieces of renderInPieces. */
    struct PiecePlan
    {
        int64_t fftSize = 0, lead = 0, columns = 0;
    };
    PiecePlan planPieces (int firstBand, int numRows, int timeStepLog2, int64_t pieceSize) const noexcept;

    bool renderColumns (const ConstantQCoefficients& coefficients, int firstBand, int numRows, int timeStepLog2,
                        int64_t firstColumn, int64_t numColumns, float* dest, size_t rowStride,
                        const StopCheck& shouldStop) const;

    ConstantQParameters params;
    int topIndex = 0;     // grid index (steps from the reference) of band 0
    int numBandpass = 0;
    double stepRatio = 1.0; // 2^(1 / bandsPerOctave)
    double cutoffSigmas = 4.8;
};
