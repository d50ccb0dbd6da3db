#pragma once

#include <cstdint>

/** One host transport position recorded while capturing. */
struct TransportSnapshot
{
    enum Flags : int32_t
    {
        secondsBit = 1,
        samplesBit = 2,
        ppqBit = 4,
        lastBarStartBit = 8,
        bpmBit = 0x10,
        metreBit = 0x20,
        barNumberBit = 0x40
    };

    double seconds = 0.0;
    int64_t samples = 0;
    double ppqPosition = 0.0;
    double ppqOfLastBarStart = 0.0;
    double bpm = 0.0;
    int32_t numerator = 0;
    int32_t denominator = 0;
    int32_t barNumber = 0;    ///< bar 1 starts at ppq 0; the bars before it are 0, -1, ...
    int32_t validFlags = 0;   ///< which values are known
    int32_t hostFlags = 0;    ///< which of them the host reported itself
};

/** Bar length in quarter notes of a metre; 4 when either part is not positive. */
inline double barLengthInQuarters (int32_t numerator, int32_t denominator) noexcept
{
    if (numerator <= 0 || denominator <= 0)
        return 4.0;
    return numerator * 4.0 / denominator;
}

/** How far apart two ppq positions may be and still count as the same bar start. */
inline constexpr double barStartTolerance = 1e-7;

/** The number of the bar that starts at this ppq when every bar since ppq 0 had this length: bar 1 starts
    at 0, and the bars before it are 0, -1, ... (not clamped; callers bound it). */
double barNumberAtBarStart (double ppqOfBarStart, double barLengthQuarters) noexcept;

/**
    Completes the last bar start of a snapshot whose ppq position is known and sets its valid bit 8
    (host bit 8 too when the host's own value is used). `previous` is the builder's last completed
    snapshot or null; `hostMetreSeen` tells whether the builder has seen a metre from the host.
*/
void resolveLastBarStart (const TransportSnapshot* previous, bool hostMetreSeen, bool hostHasLastBarStart,
                          double hostLastBarStart, TransportSnapshot& snapshot) noexcept;

/** The host's transport values of one block, each with a present flag. */
struct HostTransportFields
{
    bool hasSeconds = false;
    double seconds = 0.0;
    bool hasSamples = false;
    int64_t samples = 0;
    bool hasPpq = false;
    double ppqPosition = 0.0;
    bool hasLastBarStart = false;
    double ppqOfLastBarStart = 0.0;
    bool hasBpm = false;
    double bpm = 0.0;
    bool hasMetre = false;   ///< numerator and denominator come together
    int32_t numerator = 0;
    int32_t denominator = 0;
    bool hasBarCount = false;
    int64_t barCount = 0;
};

/**
    Completes host positions into snapshots, carrying forward what the host leaves out (tempo, metre,
    ppq, bar start and bar number). Holds no allocation; safe on the audio thread.
*/
class TransportSnapshotBuilder
{
public:
    /** Forgets every earlier snapshot. `startSeconds` is the host time of sample offset 0, used when the
        host gives neither seconds nor samples; pass NaN for none. */
    void restart (double sampleRate, double startSeconds) noexcept;

    /** Builds the snapshot of one block; false (and `out` untouched) when the block has too little data.
        `sampleOffset` counts the samples since `startSeconds`. */
    bool resolve (const HostTransportFields& fields, int64_t sampleOffset, TransportSnapshot& out) noexcept;

private:
    void resolveBarNumber (const HostTransportFields& fields, TransportSnapshot& s) noexcept;

    double sampleRate = 0.0;
    double startSeconds = 0.0;
    TransportSnapshot last;
    bool hasLast = false;
    double tempoSeconds = 0.0, tempoPpq = 0.0;
    bool tempoValid = false;
    int64_t barOffset = 0;
    bool barOffsetValid = false;
    bool hostMetreSeen = false;
};
