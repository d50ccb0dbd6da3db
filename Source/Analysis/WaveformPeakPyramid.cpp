/*
 * Keeps the minimum and maximum of one channel at halving resolutions, so a long range is answered
 * from few peaks. addGroup folds 256-sample groups into peaks of samplesPerPeak samples, stores
 * each in level 0 and carries it up as soon as its neighbour is there too. getRange covers a span
 * with the largest aligned blocks and adds pendingPeak, the unfinished tail, when level 0 stops
 * short of the end. reset must size the levels first; restartPass then lets a new pass overwrite
 * peaks while the old ones stay readable.
 */
#include "Analysis/WaveformPeakPyramid.h"

#include <algorithm>
#include <cmath>

namespace corvel::waveform
{
namespace
{
constexpr float fullScale = 32767.0f;

int16_t lowOf (PeakWord w) noexcept { return (int16_t) (uint16_t) (w & 0xffffu); }
int16_t highOf (PeakWord w) noexcept { return (int16_t) (uint16_t) (w >> 16); }
PeakWord makeWord (int lo, int hi) noexcept { return (PeakWord) (uint16_t) (int16_t) lo | ((PeakWord) (uint16_t) (int16_t) hi << 16); }

float decodeValue (int16_t v, bool down) noexcept
{
    const float f = (float) v * (1.0f / fullScale);
    if (v == 0 || v == 32767 || v == -32767)
        return f;
    return std::nextafter (f, down ? -INFINITY : INFINITY);
}
} // namespace

PeakWord encodePeak (float min, float max) noexcept
{
    // Written as a negation so that a NaN on either side gives the empty peak too.
    if (! (min <= max))
        return emptyPeak;
    // Rounds outwards: 0.5 * 32767 is 16383.5, stored as 16383 when a minimum and 16384 when a
    // maximum.
    const auto lo = (int) std::floor (std::clamp (min, -1.0f, 1.0f) * fullScale);
    const auto hi = (int) std::ceil (std::clamp (max, -1.0f, 1.0f) * fullScale);
    return makeWord (lo, hi);
}

std::pair<float, float> decodePeak (PeakWord word) noexcept
{
    const auto lo = lowOf (word), hi = highOf (word);
    if (hi < lo)
        return { emptyMin, emptyMax };
    return { decodeValue (lo, true), decodeValue (hi, false) };
}

PeakWord combinePeaks (PeakWord a, PeakWord b) noexcept
{
    return makeWord (std::min (lowOf (a), lowOf (b)), std::max (highOf (a), highOf (b)));
}

int64_t peakPyramidCost (int64_t length, int64_t samplesPerPeak) noexcept
{
    if (length <= 0 || samplesPerPeak <= 0)
        return 0;
    int64_t d = (length + samplesPerPeak - 1) / samplesPerPeak;
    if (d < 2)
        return 0;
    int64_t total = 0;
    // For length 1024 at 256 samples per peak, d runs 4, 2, 1 and the total is 64 + 56 + 52 = 172
    // bytes.
    for (; d >= 1; d /= 2)
        total += 4 * d + 8 * ((d - 1) / 1024) + 48;
    return total;
}

void Level::put (uint64_t index, PeakWord word)
{
    if (index == count)
    {
        if (count % chunkSize == 0)
        {
            // The last chunk holds just the rest: a capacity of 1500 gives chunks of 1024 and 476.
            const auto n = (size_t) std::min (capacity - count, chunkSize);
            auto chunk = std::make_unique<PeakWord[]> (n);
            std::fill (chunk.get(), chunk.get() + n, emptyPeak);
            chunks.push_back (std::move (chunk));
        }
        chunks[index / chunkSize][index % chunkSize] = word;
        ++count;
    }
    else if (index < count)
    {
        chunks[index / chunkSize][index % chunkSize] = word;
    }
}

void ChannelLevels::reset (int64_t length, int64_t samplesPerPeakToUse)
{
    levels.clear();
    samplesPerPeak = std::max<int64_t> (1, samplesPerPeakToUse);
    groupsDone = groupsInPeak = groupsHighWater = 0;
    runMin = emptyMin;
    runMax = emptyMax;
    pendingPeak = emptyPeak;
    singlePeak = true;
    if (length <= 0)
        return;

    const auto c = (uint64_t) ((length + samplesPerPeak - 1) / samplesPerPeak);
    singlePeak = c < 2;
    if (singlePeak)
        return;

    // Capacities halve rounding down, such as 5, 2, 1. An odd last peak has no parent, and
    // getRange reads it from its own level.
    for (uint64_t cap = c; cap >= 1; cap /= 2)
    {
        Level level;
        level.capacity = cap;
        level.chunks.reserve ((size_t) ((cap + Level::chunkSize - 1) / Level::chunkSize));
        levels.push_back (std::move (level));
    }
}

void ChannelLevels::addGroup (float min, float max)
{
    ++groupsDone;
    ++groupsInPeak;
    runMin = std::min (runMin, min);
    runMax = std::max (runMax, max);

    const auto groupsPerPeak = (uint64_t) std::max<int64_t> (1, samplesPerPeak / groupSize);
    if (singlePeak || groupsInPeak < groupsPerPeak)
    {
        // In a repeated pass the old tail stays until the pass has come as far as before, so
        // getRange does not lose it.
        if (groupsDone >= groupsHighWater)
            pendingPeak = encodePeak (runMin, runMax);
        groupsHighWater = std::max (groupsHighWater, groupsDone);
        return;
    }

    PeakWord p = encodePeak (runMin, runMax);
    uint64_t j = groupsDone / groupsPerPeak - 1;
    groupsInPeak = 0;
    runMin = emptyMin;
    runMax = emptyMax;
    if (groupsDone >= groupsHighWater)
        pendingPeak = emptyPeak;
    groupsHighWater = std::max (groupsHighWater, groupsDone);

    for (size_t k = 0; k < levels.size(); ++k)
    {
        auto& level = levels[k];
        if (j >= level.capacity)
            return;
        level.put (j, p);
        // A parent needs both halves. In a repeated pass the right neighbour is already there, so
        // the parent is refreshed with the first half and again with the second.
        if ((j | 1u) >= level.count || k + 1 >= levels.size())
            return;
        p = combinePeaks (level.get (j & ~(uint64_t) 1), level.get (j | 1u));
        j /= 2;
    }
}

void ChannelLevels::restartPass() noexcept
{
    groupsDone = 0;
    groupsInPeak = 0;
    runMin = emptyMin;
    runMax = emptyMax;
}

std::pair<float, float> ChannelLevels::getRange (int64_t start, int64_t end) const noexcept
{
    if (start >= end || end <= 0 || start >= (int64_t) groupsHighWater * groupSize)
        return { emptyMin, emptyMax };

    float lo = emptyMin, hi = emptyMax;
    auto fold = [&] (PeakWord w)
    {
        const auto [mn, mx] = decodePeak (w);
        lo = std::min (lo, mn);
        hi = std::max (hi, mx);
    };

    const uint64_t count0 = levels.empty() ? 0 : levels[0].count;
    if (singlePeak || (int64_t) count0 * samplesPerPeak < end)
        fold (pendingPeak);

    if (! singlePeak && ! levels.empty())
    {
        // The end rounds up and the start down to whole peaks, so the answer may take in samples
        // just outside the range.
        const auto f = std::min ((uint64_t) ((end + samplesPerPeak - 1) / samplesPerPeak), count0);
        auto g = (uint64_t) (std::max<int64_t> (start, 0) / samplesPerPeak);
        while (g < f)
        {
            uint64_t b = 1;
            size_t i = 0;
            if (levels.size() >= 2)
            {
                for (;;)
                {
                    // The block doubles while it stays aligned and fits the rest: peaks [4, 16)
                    // are read as one block of 4 and one of 8.
                    if (b > (f - g) / 2 || g % (2 * b) != 0)
                        break;
                    b *= 2;
                    ++i;
                    if (i + 1 >= levels.size())
                        break;
                }
            }
            fold (levels[i].get (g / b));
            g += b;
        }
    }
    return { lo, hi };
}
} // namespace corvel::waveform
