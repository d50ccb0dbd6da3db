/*
 * Checks a constant-Q analysis with synthetic signals whose right answer is known. analyse turns
 * samples into coefficients, and renderMagnitudes turns a range of bands into a picture with one
 * row per band and one column per 512 samples; renderInPieces goes from samples to the same
 * picture a stretch at a time. Band 0 is the highest, so row numbers grow as pitch falls. The
 * later tests compare long transforms and piecewise rendering with whole ones and check that a
 * stop request is obeyed promptly.
 */
#include "Analysis/ConstantQAnalyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
ConstantQAnalyser makeAnalyser (double rate)
{
    // Frequencies are fractions of the sample rate, so the tests multiply by the rate to get Hz.
    // With 108 bands per octave a semitone spans nine bands.
    ConstantQParameters p;
    p.bandsPerOctave = 108;
    p.minFrequency = 20.0 / rate;
    p.referenceFrequency = 440.0 / rate;
    return ConstantQAnalyser (p);
}

std::vector<float> sine (double hz, double rate, int n, float amplitude = 0.5f)
{
    std::vector<float> s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = amplitude * (float) std::sin (6.283185307179586 * hz * i / rate);
    return s;
}

// Row of the largest magnitude in a column.
int loudestRow (const std::vector<float>& m, int rows, int columns, int column)
{
    // The matrix is stored row by row, so an entry sits at row * columns + column. On a tie the
    // first row wins, which is the higher pitch.
    int best = 0;
    for (int r = 1; r < rows; ++r)
        if (m[(size_t) r * (size_t) columns + (size_t) column] > m[(size_t) best * (size_t) columns + (size_t) column])
            best = r;
    return best;
}
} // namespace

TEST (ConstantQAnalyser, BandGridAt48kHzMatchesThePitchRange)
{
    const auto a = makeAnalyser (48000.0);
    // Bands 0 to 1104 have a pitch; the last, 1105, is the lowpass that takes what lies below them
    // and reports frequency 0.
    EXPECT_EQ (a.getNumBands(), 1106);
    EXPECT_TRUE (a.isLowpassBand (1105));
    EXPECT_FALSE (a.isLowpassBand (1104));
    EXPECT_EQ (a.getBandFrequency (1105), 0.0);

    // Band b lies at 440 * 2^((623 - b) / 108) Hz. Band 268 is 355 bands, or 3.287 octaves, above
    // 440 Hz: 4294.86 Hz.
    const struct { int band; double hz; double tolerance; } cases[] = {
        { 623, 440.0, 1e-9 }, { 268, 4294.86, 0.01 }, { 1059, 26.803, 0.001 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.band);
        EXPECT_NEAR (a.getBandFrequency (c.band) * 48000.0, c.hz, c.tolerance);
    }
    // Band 0 lies below half the sample rate and one step higher would pass it, so no band is
    // missing at the top. The last two checks show the same for 20 Hz at the bottom.
    EXPECT_LT (a.getBandFrequency (0) * 48000.0, 24000.0);
    EXPECT_GT (a.getBandFrequency (0) * 48000.0 * std::pow (2.0, 1.0 / 108.0), 24000.0);
    EXPECT_GE (a.getBandFrequency (1104) * 48000.0, 20.0);
    EXPECT_LT (a.getBandFrequency (1104) * 48000.0 / std::pow (2.0, 1.0 / 108.0), 20.0);
}

TEST (ConstantQAnalyser, PureTonesPeakInTheirBandRow)
{
    const double rate = 48000.0;
    const auto a = makeAnalyser (rate);
    // Low tones get longer signals, since a narrow low band reaches further in time: 27.5 Hz gets
    // eight seconds.
    const struct { double hz; int band; int seconds; } cases[] = {
        { 440.0, 623, 2 }, { 4186.009, 272, 2 }, { 27.5, 1055, 8 }, { 1000.0, 495, 2 }, { 100.0, 854, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hz);
        const int n = 48000 * c.seconds;
        const auto s = sine (c.hz, rate, n);
        auto coeffs = a.analyse (s.data(), n);
        ASSERT_NE (coeffs, nullptr);

        // Rows 268 to 1059 are rendered. The shift by 9 gives one column per 512 samples, so two
        // seconds make 96000 >> 9 = 187 columns, and the same 9 is passed to the renderer.
        const int first = 268, rows = 792, columns = n >> 9;
        std::vector<float> m ((size_t) rows * (size_t) columns);
        a.renderMagnitudes (*coeffs, first, rows, 9, columns, m.data(), (size_t) columns);
        // The middle column is furthest from both ends, where the filters would reach past the
        // signal.
        const int mid = columns / 2;
        // A tone may fall between two bands, so one band of error is allowed: 100 Hz lies at
        // 853.85, nearest to band 854.
        EXPECT_NEAR (loudestRow (m, rows, columns, mid) + first, c.band, 1);
        // A unit-scaled analysis: the tone's amplitude on its own band.
        EXPECT_NEAR (m[(size_t) (c.band - first) * (size_t) columns + (size_t) mid], 0.5f, 0.05f);
    }
}

TEST (ConstantQAnalyser, HighBandsResolveAClickWithinOneHop)
{
    const double rate = 48000.0;
    const auto a = makeAnalyser (rate);
    const int n = 48000;
    std::vector<float> s ((size_t) n, 0.0f);
    // Sample 20480 falls exactly on column 40, so the peak has a single right column.
    const int clickAt = 512 * 40;
    s[(size_t) clickAt] = 1.0f;
    auto coeffs = a.analyse (s.data(), n);
    ASSERT_NE (coeffs, nullptr);

    const int columns = n >> 9;
    std::vector<float> row ((size_t) columns);
    // Only band 268 is rendered, the highest of the rows used above, where the filter is short in
    // time.
    a.renderMagnitudes (*coeffs, 268, 1, 9, columns, row.data(), (size_t) columns);
    int best = 0;
    for (int c = 1; c < columns; ++c)
        if (row[(size_t) c] > row[(size_t) best])
            best = c;
    EXPECT_EQ (best, 40);
    // Two columns, or 1024 samples, to either side of the click the magnitude must be below a
    // tenth of the peak.
    EXPECT_LT (row[38], row[40] * 0.1f);
    EXPECT_LT (row[42], row[40] * 0.1f);
}

TEST (ConstantQAnalyser, SilenceAndEmptyInput)
{
    const auto a = makeAnalyser (48000.0);
    // No samples, whether a null pointer or a length of zero, gives a null result and not empty
    // coefficients.
    EXPECT_EQ (a.analyse (nullptr, 10), nullptr);
    std::vector<float> zeros (4096, 0.0f);
    EXPECT_EQ (a.analyse (zeros.data(), 0), nullptr);
    auto c = a.analyse (zeros.data(), (int64_t) zeros.size());
    ASSERT_NE (c, nullptr);
    // Prefilled with -1 so that an entry left unwritten shows. Rows 1104 to 1106 are asked for,
    // and 1106, past the last band, must be written as zeros too.
    std::vector<float> m (3 * 8, -1.0f);
    a.renderMagnitudes (*c, 1104, 3, 9, 8, m.data(), 8); // last row lies outside the grid
    for (float v : m)
        EXPECT_EQ (v, 0.0f);
}

namespace
{
/** 40 s (a transform done in pieces) of three steady tones at 48 kHz. */
std::vector<float> longChord()
{
    const int n = 48000 * 40;
    std::vector<float> s ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / 48000.0;
        s[(size_t) i] = (float) (0.5 * std::sin (6.283185307179586 * 440.0 * t) + 0.25 * std::sin (6.283185307179586 * 100.0 * t)
                                 + 0.1 * std::sin (6.283185307179586 * 3000.0 * t));
    }
    return s;
}

// A real transform of length N keeps N / 2 + 1 complex values, which is N + 2 floats of four
// bytes; this solves for N.
int64_t transformSize (const ConstantQCoefficients& c) { return (int64_t) c.getMemoryBytes() / 4 - 2; }
} // namespace

TEST (ConstantQAnalyser, ATransformDoneInPiecesGivesTheMagnitudesOfAWholeOne)
{
    const auto a = makeAnalyser (48000.0);
    const auto s = longChord();
    const int longN = (int) s.size(), shortN = 48000 * 30;
    auto pieces = a.analyse (s.data(), longN);
    auto whole = a.analyse (s.data(), shortN);
    ASSERT_NE (pieces, nullptr);
    ASSERT_NE (whole, nullptr);
    // Makes sure the two lengths fall on either side of the limit. Otherwise both would take the
    // same path and the comparison would prove nothing.
    ASSERT_GE (transformSize (*pieces), ConstantQAnalyser::piecewiseTransformFrom);
    ASSERT_LT (transformSize (*whole), ConstantQAnalyser::piecewiseTransformFrom);

    const int first = 268, rows = 792, longColumns = longN >> 9, shortColumns = shortN >> 9;
    std::vector<float> m1 ((size_t) rows * (size_t) longColumns), m2 ((size_t) rows * (size_t) shortColumns);
    ASSERT_TRUE (a.renderMagnitudes (*pieces, first, rows, 9, longColumns, m1.data(), (size_t) longColumns));
    ASSERT_TRUE (a.renderMagnitudes (*whole, first, rows, 9, shortColumns, m2.data(), (size_t) shortColumns));

    // From 10 s to 20 s both signals are the same chord further than any filter reaches from their ends.
    float worst = 0.0f;
    // Columns 937 to 1874 start at about 10 s and stop just short of 20 s. The pictures differ in
    // width, 3750 and 2812 columns, so each is indexed with its own.
    for (int r = 0; r < rows; ++r)
        for (int c = 937; c < 1875; ++c)
            worst = std::max (worst, std::abs (m1[(size_t) r * (size_t) longColumns + (size_t) c] - m2[(size_t) r * (size_t) shortColumns + (size_t) c]));
    EXPECT_LT (worst, 1.0e-4f);
    // Two equally wrong pictures would also agree, so the 440 Hz row is checked at column 1500, 16
    // s in, against its known amplitude.
    EXPECT_NEAR (m1[(size_t) (623 - first) * (size_t) longColumns + 1500], 0.5f, 0.05f);
}

TEST (ConstantQAnalyser, AnAnalysisAskedToStopEndsAtTheNextBlock)
{
    const auto a = makeAnalyser (48000.0);
    const auto s = longChord();
    const int n = (int) s.size();

    // The counts put the stop at the very first check, shortly after it and far into the work.
    for (const int stopAt : { 1, 3, 300, 700 })
    {
        SCOPED_TRACE (stopAt);
        int checks = 0;
        // Answers true from call number stopAt on, so a count that ends at exactly stopAt shows
        // that the analysis did not ask again.
        const auto stop = [&checks, stopAt] { return ++checks >= stopAt; };
        EXPECT_EQ (a.analyse (s.data(), n, stop), nullptr);
        EXPECT_EQ (checks, stopAt) << "no block after the one that found the stop";
    }
    int checks = 0;

    auto coeffs = a.analyse (s.data(), n);
    ASSERT_NE (coeffs, nullptr);
    const int rows = 10, columns = n >> 9;
    std::vector<float> m ((size_t) rows * (size_t) columns, -1.0f);
    checks = 0;
    // The renderer asks once before each band. The fifth answer stops it, so rows 0 to 3 are
    // written and row 4 keeps its -1.
    const auto stopAtFifth = [&checks] { return ++checks >= 5; };
    EXPECT_FALSE (a.renderMagnitudes (*coeffs, 600, rows, 9, columns, m.data(), (size_t) columns, stopAtFifth));
    EXPECT_EQ (checks, 5);
    EXPECT_GE (m[3 * (size_t) columns], 0.0f) << "the fourth band was rendered";
    EXPECT_EQ (m[4 * (size_t) columns], -1.0f) << "the fifth was not";
}

namespace
{
/** Seconds of 48 kHz audio whose every column differs from its neighbours: tones that come and go, clicks, noise. */
std::vector<float> changingSignal (int seconds)
{
    std::vector<float> s ((size_t) (48000 * seconds));
    // A fixed seed gives the same noise on every run.
    uint32_t noise = 1;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = (double) i / 48000.0;
        // The tone climbs 0.7 octaves per second from 55 Hz and falls back after six octaves,
        // about 8.6 s. It sounds for 0.9 s out of every 1.3 s.
        const double hz = 55.0 * std::pow (2.0, std::fmod (t * 0.7, 6.0));
        const double on = std::fmod (t, 1.3) < 0.9 ? 0.4 : 0.0;
        // The unsigned product wraps at 32 bits, as the generator needs. Its top 24 bits divided
        // by 2^24 give 0 to 1, which ends up as noise within 0.005 of zero.
        noise = noise * 1664525u + 1013904223u;
        s[i] = (float) (on * std::sin (6.283185307179586 * hz * t) + 0.2 * std::sin (6.283185307179586 * 311.0 * t)
                        + (i % 24000 == 0 ? 0.9 : 0.0) + 0.01 * ((double) (noise >> 8) / 16777216.0 - 0.5));
    }
    return s;
}
} // namespace

// A spectrogram renders its transform a piece at a time, so that what it holds grows with its picture: each piece must
// give the whole transform's magnitudes, at its edges too.
TEST (ConstantQAnalyser, MagnitudesRenderedInPiecesAreThoseOfTheWholeTransform)
{
    const auto a = makeAnalyser (48000.0);
    const auto s = changingSignal (20);
    const auto n = (int64_t) s.size();
    const int64_t columns = n >> 9;

    struct Case
    {
        int firstBand, rows;
        int64_t pieceSize;
    };
    // The upper bands reach a few thousand samples (small pieces); the pitch range's lowest, six seconds.
    for (const auto& c : { Case { 268, 300, int64_t (1) << 16 }, Case { 268, 792, int64_t (1) << 20 } })
    {
        SCOPED_TRACE (c.rows);
        auto coeffs = a.analyse (s.data(), n);
        ASSERT_NE (coeffs, nullptr);
        std::vector<float> whole ((size_t) c.rows * (size_t) columns);
        ASSERT_TRUE (a.renderMagnitudes (*coeffs, c.firstBand, c.rows, 9, columns, whole.data(), (size_t) columns));
        coeffs.reset();

        // Magnitudes are not negative, so a column that no piece delivers would differ by at least
        // 1 and fail the comparison.
        std::vector<float> pieces (whole.size(), -1.0f);
        int64_t next = 0;
        int calls = 0;
        // A piece has rows of count values while the picture has rows of columns values, so each
        // row is copied on its own to r * columns + first.
        const auto copy = [&] (int64_t first, int64_t count, const float* values)
        {
            EXPECT_EQ (first, next) << "pieces in order, none left out";
            next = first + count;
            ++calls;
            for (int r = 0; r < c.rows; ++r)
                std::copy (values + (size_t) r * (size_t) count, values + (size_t) (r + 1) * (size_t) count,
                           pieces.begin() + (std::ptrdiff_t) ((size_t) r * (size_t) columns + (size_t) first));
            return true;
        };
        ASSERT_TRUE (a.renderInPieces (s.data(), n, c.firstBand, c.rows, 9, columns, copy, {}, c.pieceSize));
        // With the order check in the callback, this shows that the pieces cover all 1875 columns
        // without gap or overlap.
        EXPECT_EQ (next, columns);
        // At least three pieces means at least one has both of its edges inside the signal.
        EXPECT_GE (calls, 3) << "the fixture spans several pieces";

        float peak = 0.0f, worst = 0.0f;
        for (size_t i = 0; i < whole.size(); ++i)
        {
            peak = std::max (peak, whole[i]);
            worst = std::max (worst, std::abs (whole[i] - pieces[i]));
        }
        // Guards against two silent pictures, which would agree. The tolerance below is relative
        // to this peak.
        EXPECT_GT (peak, 0.1f);
        EXPECT_LT (worst, 1.0e-4f * peak);
    }
}
