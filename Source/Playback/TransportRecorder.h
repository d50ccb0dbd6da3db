#pragma once

#include "Model/TransportSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <vector>

/** The host's values of one block's position, as the snapshot builder takes them. */
HostTransportFields hostTransportFields (const juce::AudioPlayHead::PositionInfo& position) noexcept;

/**
    Records the host transport during a capture: the audio thread builds a snapshot per block and pushes it
    into a fixed ring when tempo, metre, bar start or bar number changed; the message thread drains the ring
    into `captured`. One writer (audio thread) and one reader (message thread).
*/
class TransportRecorder final
{
public:
    static constexpr int ringSize = 200;

    TransportRecorder();

    /** Empties the ring and restarts the builder; `captured` is emptied too unless `keepCaptured` (message
        thread, while the audio thread pushes nothing). */
    void reset (double sampleRate, bool keepCaptured = false) noexcept;

    /** The first playing block of a capture: restarts the builder at the host time (audio thread). */
    void beginPlaying (double sampleRate, double startSeconds) noexcept;

    /** Offers one block's position; `sampleOffset` counts the samples recorded before it (audio thread,
        never allocates). A full ring drops the snapshot and offers the next change again. */
    void push (const juce::AudioPlayHead::PositionInfo& position, int64_t sampleOffset) noexcept;

    /** Moves every waiting snapshot into `captured`, in push order (message thread). */
    void drain();

    /** The snapshots drained since the last reset. */
    const std::vector<TransportSnapshot>& getCaptured() const noexcept { return captured; }

    /** Snapshots waiting in the ring. */
    int getNumWaiting() const noexcept { return fifo.getNumReady(); }

private:
    bool sameAsLastPushed (const TransportSnapshot& s) const noexcept;

    juce::AbstractFifo fifo { ringSize };
    std::array<TransportSnapshot, ringSize> ring {};
    std::vector<TransportSnapshot> captured;
    bool hasLastPushed = false;
    TransportSnapshot lastPushed;
    TransportSnapshotBuilder builder;

    JUCE_DECLARE_NON_COPYABLE (TransportRecorder)
};
