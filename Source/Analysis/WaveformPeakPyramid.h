#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace corvel::waveform
{
/** A peak is one word: low 16 bits the minimum, high 16 bits the maximum, 32767 standing for 1.0. */
using PeakWord = uint32_t;

/** The empty peak (minimum 32767, maximum -32767). */
constexpr PeakWord emptyPeak = 0x80017FFFu;

constexpr float emptyMin = 3.4028235e38f;
constexpr float emptyMax = -3.4028235e38f;

/** Encodes a range, rounding outwards so every sample stays inside; min > max gives the empty peak. */
PeakWord encodePeak (float min, float max) noexcept;

/** Decodes a peak, widened by one float step except at 0 and ±1; empty gives (emptyMin, emptyMax). */
std::pair<float, float> decodePeak (PeakWord word) noexcept;

/** Combines two peaks on their 16-bit values. */
PeakWord combinePeaks (PeakWord a, PeakWord b) noexcept;

/** Bytes of one channel's pyramid for a source of length samples at samplesPerPeak. */
int64_t peakPyramidCost (int64_t length, int64_t samplesPerPeak) noexcept;

/** One level of a channel's pyramid: peaks appended in order, in arrays of 1024. */
struct Level
{
    static constexpr uint64_t chunkSize = 1024;

    std::vector<std::unique_ptr<PeakWord[]>> chunks;
    uint64_t count = 0;
    uint64_t capacity = 0;

    PeakWord get (uint64_t index) const noexcept { return chunks[index / chunkSize][index % chunkSize]; }
    /** Appends at count or overwrites below it. */
    void put (uint64_t index, PeakWord word);
};

/** The min/max pyramid of one channel, filled front to back in 256-sample groups. Takes no lock. */
struct ChannelLevels
{
    static constexpr int64_t groupSize = 256;

    std::vector<Level> levels;
    float runMin = emptyMin, runMax = emptyMax;
    PeakWord pendingPeak = emptyPeak;
    int64_t samplesPerPeak = 256;
    uint64_t groupsDone = 0;
    uint64_t groupsInPeak = 0;
    uint64_t groupsHighWater = 0;
    bool singlePeak = true;

    /** Empties the pyramid and sizes it for a source of that length. */
    void reset (int64_t length, int64_t samplesPerPeakToUse);
    /** Folds the minimum and maximum of the next 256 samples of the pass. */
    void addGroup (float min, float max);
    /** Begins a new pass from sample 0 over the existing peaks. */
    void restartPass() noexcept;
    /** Minimum and maximum over the samples [start, end); (emptyMin, emptyMax) when nothing is known. */
    std::pair<float, float> getRange (int64_t start, int64_t end) const noexcept;
};
} // namespace corvel::waveform
