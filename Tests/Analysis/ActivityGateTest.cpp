#include "Analysis/ActivityGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr int block = 384;

// One character per block: 'L' loud (RMS 0.1), 'm' between release and attack (RMS 0.004), '.' quiet
// (RMS 1e-5, far below release but not zero, so kept blocks can be told from zeroed ones).
std::vector<float> makeSignal (const std::string& pattern)
{
    std::vector<float> x;
    for (const char c : pattern)
    {
        const float level = c == 'L' ? 0.1f : (c == 'm' ? 0.004f : 1.0e-5f);
        for (int i = 0; i < block; ++i)
            x.push_back (i % 2 == 0 ? level : -level); // constant RMS
    }
    return x;
}

// '1' where a block keeps any sample, '0' where it was zeroed.
std::string activeBlocks (const std::vector<float>& x)
{
    std::string result;
    for (size_t b = 0; b * block < x.size(); ++b)
    {
        bool any = false;
        for (size_t i = b * block; i < std::min (x.size(), (b + 1) * block); ++i)
            any = any || x[i] != 0.0f;
        result += any ? '1' : '0';
    }
    return result;
}
} // namespace

TEST (ActivityGate, DecidesBlocksByAttackReleaseHoldPreRollAndGaps)
{
    struct Case
    {
        const char* name;
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        { "a single loud block never opens the gate", "...L....", "00000000" },
        { "two loud blocks open with one block of pre-roll", "...LL.......", "001111110000" },
        { "pre-roll never reaches before the first block", "LL......", "11111000" },
        { "three quiet blocks are held after the music", "LL..........", "111110000000" },
        { "a gap of two blocks is filled", "LL......LL........", "111111111111100000" },
        { "a gap of three blocks is not filled", "LL.......LL......", "11111000111111000" },
        { "a level above release keeps an open gate open", "LLmmmmmm........", "1111111111100000" },
        { "a level below attack never opens a closed gate", "mmmmmmmm", "00000000" },
        { "quiet blocks are zeroed", "......", "000000" },
    };
    const ActivityGateParameters parameters { 0.5f, 2, 1, 3, 3, 128 };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto x = makeSignal (c.input);
        applyActivityGate (x.data(), static_cast<int64_t> (x.size()), block, 0.0f, parameters);
        EXPECT_EQ (activeBlocks (x), c.expected);
    }
}

TEST (ActivityGate, FadeFactorsRiseFromTheInactiveSide)
{
    // A loud stretch directly after inactive blocks: with no pre-roll its first block fades in.
    std::vector<float> x (10 * block, 0.0f);
    for (size_t i = 4 * block; i < 7 * block; ++i)
        x[i] = 0.5f;
    applyActivityGate (x.data(), static_cast<int64_t> (x.size()), block, 0.0f, { 0.5f, 2, 0, 1, 1, 128 });
    EXPECT_FLOAT_EQ (x[4 * block], 0.5f * 1.0f / 129.0f);
    EXPECT_FLOAT_EQ (x[4 * block + 127], 0.5f * 128.0f / 129.0f);
    EXPECT_FLOAT_EQ (x[4 * block + 128], 0.5f);
    // holdBlocks 1: the first quiet block after the music is active and fades out at its end (it is silent);
    // the last loud block is followed by an active block: no fade-out.
    EXPECT_FLOAT_EQ (x[7 * block - 1], 0.5f);

    // The first block of a signal gets no fade-in, the last block no fade-out.
    std::vector<float> y (3 * block, 0.5f);
    applyActivityGate (y.data(), static_cast<int64_t> (y.size()), block, 0.0f, {});
    EXPECT_FLOAT_EQ (y.front(), 0.5f);
    EXPECT_FLOAT_EQ (y.back(), 0.5f);
}

TEST (ActivityGate, IgnoresNullOrEmptyInput)
{
    applyActivityGate (nullptr, 100, block, 0.0f, {});
    std::vector<float> x (10, 1.0f);
    applyActivityGate (x.data(), 0, block, 0.0f, {});
    applyActivityGate (x.data(), 10, 0, 0.0f, {});
    EXPECT_EQ (x, std::vector<float> (10, 1.0f));
}

TEST (ActivityGate, LooksAtAStopWhileItPassesOverTheSamples)
{
    // All quiet: a whole pass would zero every block.
    const auto quiet = makeSignal (std::string (4096, '.'));

    auto whole = quiet;
    int checks = 0;
    EXPECT_TRUE (applyActivityGate (whole.data(), static_cast<int64_t> (whole.size()), block, 0.0f, {}, [&checks]
                                    {
                                        ++checks;
                                        return false;
                                    }));
    EXPECT_EQ (activeBlocks (whole), std::string (4096, '0'));
    EXPECT_GE (checks, 4); // between stretches of each pass, not only as it begins

    for (int stopAt : { 1, checks / 2, checks })
    {
        SCOPED_TRACE (stopAt);
        auto x = quiet;
        int seen = 0;
        EXPECT_FALSE (applyActivityGate (x.data(), static_cast<int64_t> (x.size()), block, 0.0f, {}, [&seen, stopAt]
                                         { return ++seen >= stopAt; }));
        EXPECT_EQ (seen, stopAt);
        EXPECT_NE (activeBlocks (x), std::string (4096, '0')); // stopped before the whole signal was gated
    }
}
