/*
 * Checks how OnnxPitchSession::run splits a long signal into overlapping chunks and stitches their
 * outputs into one block per output name. A stub in place of the network records every chunk it is
 * given and returns values that name their row and frame, so a misplaced column shows up as a
 * wrong number. Further tests cover a failed chunk, a stop, a session with no network, and the
 * embedded networks run in chunks against one call over the whole signal. The stub finds a chunk's
 * position from its address, so it must be constructed with the same buffer that run receives.
 */
#include "Analysis/OnnxPitchSession.h"

#include "Analysis/AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
/** Stands in for a network with the frame count of the real ones; every output value encodes the frame's
    index in the whole signal (plus 100000 per row), so the stitching can be checked exactly. */
class IndexingSession final : public OnnxPitchSession
{
public:
    explicit IndexingSession (const float* signalStart) : base (signalStart) {}

    // No network is loaded into the stub, so it reports itself ready for run to go ahead.
    bool isReady() const noexcept override { return true; }

    std::vector<std::pair<int64_t, int>> chunks; // (first sample, length) of every run
    // Zero-based index of the first run that fails, as do all after it; a negative value lets
    // every run succeed. With 1, the first chunk succeeds and the second fails.
    int failOnRun = -1;

protected:
    bool runNetwork (const float* chunk, int n, ChunkOutput (&outputs)[3], std::shared_ptr<void>& keepAlive) override
    {
        // The subtraction is defined only while the chunk points into the buffer that starts at
        // base.
        const auto first = static_cast<int64_t> (chunk - base);
        // Recorded before the failure below, so a failed run is listed too.
        chunks.emplace_back (first, n);
        if (failOnRun >= 0 && static_cast<int> (chunks.size()) > failOnRun)
            return false;

        // A frame spans 1024 samples and starts 384 after the one before: 2048 samples give 1024 /
        // 384 + 1 = 3 frames.
        const int64_t frames = (n - 1024) / 384 + 1;
        auto data = std::make_shared<std::vector<float>> (static_cast<size_t> (88 * frames));
        const int64_t firstFrame = first / 384;
        // Row 2, frame 5 of a chunk that starts at frame 100 holds 200105. With frame indices
        // under 100000 no two cells share a value, and the largest, below 8800000, is still an
        // exact float, so the tests can compare with equality.
        for (int64_t r = 0; r < 88; ++r)
            for (int64_t f = 0; f < frames; ++f)
                (*data)[static_cast<size_t> (r * frames + f)] = static_cast<float> (firstFrame + f + 100000 * r);
        for (auto& out : outputs)
            out = { data->data(), 1, 88, frames };
        // The outputs are bare pointers into this one vector, which would be freed on return if
        // the caller were not handed a share of it.
        keepAlive = data;
        return true;
    }

private:
    const float* base;
};

// A signal length and the runs it must cause, in order, each as first sample and length.
struct SeamCase
{
    int samples;
    std::vector<std::pair<int64_t, int>> chunks;
};

constexpr int chunk = OnnxPitchSession::chunkSamples;
constexpr int advance = OnnxPitchSession::chunkAdvance;
constexpr int tail = OnnxPitchSession::minTailSamples;
} // namespace

TEST (OnnxPitchSession, StitchesChunksExactlyAtTheSeams)
{
    const SeamCase cases[] = {
        { chunk - 1, { { 0, chunk - 1 } } },
        // The second chunk ends where the first did: the loop stops there.
        { chunk, { { 0, chunk }, { advance, chunk - advance } } },
        { 2 * advance + 400000, { { 0, chunk }, { advance, chunk }, { 2 * advance, 400000 } } },
        // A tail shorter than the overlap lies inside the previous chunk.
        { advance + tail - 1 + 1000, { { 0, chunk }, { advance, tail + 999 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.samples);
        // Silence is enough, as the stub looks at addresses and never at sample values.
        std::vector<float> signal (static_cast<size_t> (c.samples), 0.0f);
        IndexingSession session (signal.data());
        AAudioToPitch::OutputResults results;
        ASSERT_TRUE (session.run (signal.data(), c.samples, results));
        EXPECT_EQ (session.chunks, c.chunks);

        // There is a column for every started 384 samples, but a frame only where 1024 samples
        // fit. For 400000 samples that is 1042 columns and 1040 frames, so the last two columns
        // have no frame behind them.
        const int columns = (c.samples + 383) / 384;
        const int frames = (c.samples - 1024) / 384 + 1;
        for (const char* name : { "onset", "velocity", "note" })
        {
            SCOPED_TRACE (name);
            const auto& block = *results.activations.at (name);
            ASSERT_EQ (block.rows, 88);
            ASSERT_EQ (block.cols, columns);
            for (int r : { 0, 87 })
            {
                // Only the first wrong column is kept, so a shifted chunk gives one failure per
                // row instead of one for every column after the seam.
                int firstMismatch = -1;
                for (int col = 0; col < frames && firstMismatch < 0; ++col)
                    if (block.at (r, col) != static_cast<float> (col + 100000 * r))
                        firstMismatch = col;
                EXPECT_EQ (firstMismatch, -1) << "row " << r;
                // Columns without a frame must keep the zero they were cleared to.
                for (int col = frames; col < columns; ++col)
                    EXPECT_EQ (block.at (r, col), 0.0f) << "column " << col;
            }
        }
    }
}

TEST (OnnxPitchSession, AFailedChunkFailsTheRunAndKeepsEarlierChunks)
{
    const int samples = 2 * advance + 400000;
    std::vector<float> signal (static_cast<size_t> (samples), 0.0f);
    IndexingSession session (signal.data());
    session.failOnRun = 1;
    AAudioToPitch::OutputResults results;
    EXPECT_FALSE (session.run (signal.data(), samples, results));
    const auto& block = *results.activations.at ("note");
    // The first column lies 200 frames before the second chunk starts, so only the first chunk can
    // have filled it. The other lies beyond the first chunk's last frame, so it must still be zero
    // when the second chunk fails.
    const int inFirst = advance / 384 - 200, pastFirst = chunk / 384 + 100;
    EXPECT_EQ (block.at (0, inFirst), static_cast<float> (inFirst));
    EXPECT_EQ (block.at (0, pastFirst), 0.0f);
}

TEST (OnnxPitchSession, StopsBetweenChunksWhenAsked)
{
    const int samples = 2 * advance + 400000;
    std::vector<float> signal (static_cast<size_t> (samples), 0.0f);
    IndexingSession session (signal.data());
    // Turns true as soon as one chunk has been recorded, so the stop falls between the first and
    // the second.
    session.shouldStop = [&] { return ! session.chunks.empty(); };
    AAudioToPitch::OutputResults results;
    EXPECT_FALSE (session.run (signal.data(), samples, results));
    EXPECT_EQ (session.chunks.size(), 1u);

    IndexingSession terminated (signal.data());
    // A terminate request made before run must hold: run may not clear it and start a chunk.
    terminated.requestTerminate();
    EXPECT_FALSE (terminated.run (signal.data(), samples, results));
    EXPECT_TRUE (terminated.chunks.empty());
}

TEST (OnnxPitchSession, WithoutANetworkRunFails)
{
    OnnxPitchSession session;
    // Long enough for 8976 / 384 + 1 = 24 frames, so the signal's length is no reason to fail.
    std::vector<float> signal (10000, 0.0f);
    AAudioToPitch::OutputResults results;
    EXPECT_FALSE (session.run (signal.data(), 10000, results));
}

TEST (OnnxPitchSession, ChunkedRunsGiveWhatOneRunOverTheWholeSignalGives)
{
    // The seams sit 150 frames inside each chunk, beyond what any frame of the networks sees, so the chunked
    // run must not differ from one long run of the network anywhere.
    ASSERT_TRUE (analysistest::loadBuildRuntime());
    const int samples = 2 * advance + chunk / 2;
    std::vector<float> signal (static_cast<size_t> (samples));
    // The fixed seed gives the same noise on every run.
    juce::Random random (42);
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / 16000.0;
        const int step = i / 5000; // a new key every 0.3 s, across the seams
        // Steps of 7 semitones modulo 36 visit all 36 keys of three octaves before repeating: 110
        // Hz, then about 165 Hz, and so on. The envelope restarts every 0.3125 s, which is 5000
        // samples, so each key has its own attack.
        const double hz = 110.0 * std::pow (2.0, (step * 7 % 36) / 12.0);
        const float envelope = static_cast<float> (std::exp (-3.0 * std::fmod (t, 0.3125)));
        signal[static_cast<size_t> (i)] = 0.5f * envelope * static_cast<float> (std::sin (2.0 * M_PI * hz * t))
                                          + 0.01f * (random.nextFloat() - 0.5f);
    }

    for (const auto network : { PitchNetwork::general, PitchNetwork::grandPiano, PitchNetwork::guitarDist })
    {
        SCOPED_TRACE (static_cast<int> (network));
        const auto bytes = getEmbeddedNetwork (network);
        OnnxPitchSession session;
        ASSERT_TRUE (session.createSessionFromMemory (bytes.data, bytes.size));

        AAudioToPitch::OutputResults chunked, whole;
        ASSERT_TRUE (session.run (signal.data(), samples, chunked));
        // The reference result: one call takes all the samples, so it has no seams. The blocks are
        // prepared first, since this calls runChunk directly instead of going through run.
        session.prepareOutputs (samples, whole);
        ASSERT_GT (session.runChunk (signal.data(), samples, whole, 0), 0);

        for (const auto& name : OnnxPitchSession::getOutputNames())
        {
            SCOPED_TRACE (name);
            const auto& a = *chunked.activations.at (name);
            const auto& b = *whole.activations.at (name);
            ASSERT_EQ (a.cols, b.cols);
            float largest = 0.0f, worst = 0.0f;
            for (int r = 0; r < a.rows; ++r)
                for (int c = 0; c < a.cols; ++c)
                {
                    largest = std::max (largest, std::abs (b.at (r, c)));
                    worst = std::max (worst, std::abs (a.at (r, c) - b.at (r, c)));
                }
            // Two blocks of zeros would also agree, so the reference must hold something to
            // compare. With a peak above 0.1, the tolerance below is under a thousandth of it.
            EXPECT_GT (largest, 0.1f) << "the signal leaves no trace in the output";
            EXPECT_LT (worst, 1.0e-4f);
        }
    }
}

TEST (OnnxPitchSession, LooksAtAStopWhileItClearsTheOutputBlocks)
{
    // Each output block of this signal is cleared in several pieces.
    const int samples = 2 * advance + 400000;
    std::vector<float> signal (static_cast<size_t> (samples), 0.0f);
    IndexingSession session (signal.data());
    AAudioToPitch::OutputResults results;
    // Stays empty if the stop is never looked at, which is different from a look that found no
    // blocks.
    std::optional<size_t> blocksAtFirstCheck;
    session.shouldStop = [&]
    {
        // Later calls must not overwrite the count taken at the first.
        if (! blocksAtFirstCheck.has_value())
            blocksAtFirstCheck = results.activations.size();
        return true;
    };
    EXPECT_FALSE (session.run (signal.data(), samples, results));
    ASSERT_TRUE (blocksAtFirstCheck.has_value());
    // The first look must come before any block has been entered in the results, and the stop must
    // then leave them empty with no chunk run.
    EXPECT_EQ (*blocksAtFirstCheck, 0u);
    EXPECT_TRUE (session.chunks.empty());
    EXPECT_TRUE (results.activations.empty());
}
