#include "Analysis/OnnxPitchSession.h"

#include "Analysis/AnalysisTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** Stands in for a network with the frame count of the real ones; every output value encodes the frame's
    index in the whole signal (plus 100000 per row), so the stitching can be checked exactly. */
class IndexingSession final : public OnnxPitchSession
{
public:
    explicit IndexingSession (const float* signalStart) : base (signalStart) {}

    bool isReady() const noexcept override { return true; }

    std::vector<std::pair<int64_t, int>> chunks; // (first sample, length) of every run
    int failOnRun = -1;

protected:
    bool runNetwork (const float* chunk, int n, ChunkOutput (&outputs)[3], std::shared_ptr<void>& keepAlive) override
    {
        const auto first = static_cast<int64_t> (chunk - base);
        chunks.emplace_back (first, n);
        if (failOnRun >= 0 && static_cast<int> (chunks.size()) > failOnRun)
            return false;

        const int64_t frames = (n - 1024) / 384 + 1;
        auto data = std::make_shared<std::vector<float>> (static_cast<size_t> (88 * frames));
        const int64_t firstFrame = first / 384;
        for (int64_t r = 0; r < 88; ++r)
            for (int64_t f = 0; f < frames; ++f)
                (*data)[static_cast<size_t> (r * frames + f)] = static_cast<float> (firstFrame + f + 100000 * r);
        for (auto& out : outputs)
            out = { data->data(), 1, 88, frames };
        keepAlive = data;
        return true;
    }

private:
    const float* base;
};

struct SeamCase
{
    int samples;
    std::vector<std::pair<int64_t, int>> chunks;
};
} // namespace

TEST (OnnxPitchSession, StitchesChunksExactlyAtTheSeams)
{
    const SeamCase cases[] = {
        { 6719999, { { 0, 6719999 } } },
        // The second chunk ends where the first did: the loop stops there.
        { 6720000, { { 0, 6720000 }, { 6604800, 115200 } } },
        { 2 * 6604800 + 400000, { { 0, 6720000 }, { 6604800, 6720000 }, { 2 * 6604800, 400000 } } },
        // A tail shorter than the overlap lies inside the previous chunk.
        { 6604800 + 115199 + 1000, { { 0, 6720000 }, { 6604800, 116199 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.samples);
        std::vector<float> signal (static_cast<size_t> (c.samples), 0.0f);
        IndexingSession session (signal.data());
        AAudioToPitch::OutputResults results;
        ASSERT_TRUE (session.run (signal.data(), c.samples, results));
        EXPECT_EQ (session.chunks, c.chunks);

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
                int firstMismatch = -1;
                for (int col = 0; col < frames && firstMismatch < 0; ++col)
                    if (block.at (r, col) != static_cast<float> (col + 100000 * r))
                        firstMismatch = col;
                EXPECT_EQ (firstMismatch, -1) << "row " << r;
                for (int col = frames; col < columns; ++col)
                    EXPECT_EQ (block.at (r, col), 0.0f) << "column " << col;
            }
        }
    }
}

TEST (OnnxPitchSession, AFailedChunkFailsTheRunAndKeepsEarlierChunks)
{
    const int samples = 2 * 6604800 + 400000;
    std::vector<float> signal (static_cast<size_t> (samples), 0.0f);
    IndexingSession session (signal.data());
    session.failOnRun = 1;
    AAudioToPitch::OutputResults results;
    EXPECT_FALSE (session.run (signal.data(), samples, results));
    const auto& block = *results.activations.at ("note");
    EXPECT_EQ (block.at (0, 17000), 17000.0f);
    EXPECT_EQ (block.at (0, 17600), 0.0f);
}

TEST (OnnxPitchSession, StopsBetweenChunksWhenAsked)
{
    const int samples = 2 * 6604800 + 400000;
    std::vector<float> signal (static_cast<size_t> (samples), 0.0f);
    IndexingSession session (signal.data());
    session.shouldStop = [&] { return ! session.chunks.empty(); };
    AAudioToPitch::OutputResults results;
    EXPECT_FALSE (session.run (signal.data(), samples, results));
    EXPECT_EQ (session.chunks.size(), 1u);

    IndexingSession terminated (signal.data());
    terminated.requestTerminate();
    EXPECT_FALSE (terminated.run (signal.data(), samples, results));
    EXPECT_TRUE (terminated.chunks.empty());
}

TEST (OnnxPitchSession, WithoutANetworkRunFails)
{
    OnnxPitchSession session;
    std::vector<float> signal (10000, 0.0f);
    AAudioToPitch::OutputResults results;
    EXPECT_FALSE (session.run (signal.data(), 10000, results));
}
