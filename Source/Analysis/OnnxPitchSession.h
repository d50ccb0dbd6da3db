#pragma once

#include "Analysis/AnalysisResults.h"
#include "Analysis/OnnxRuntime.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/** One transcription network session and the chunked run over a whole 16 kHz signal. A session is used by
    the one worker that owns it; `requestTerminate` may be called from any thread. */
class OnnxPitchSession
{
public:
    /** The network never sees more samples than this in one run (72 s, 3,000 hops). The runtime looks at a
        stop only between two operators, and one operator over a run this long ends within a small part of a
        second; longer runs also need far more memory. */
    static constexpr int chunkSamples = 1152000;
    /** Start of the next chunk: exactly 2,700 hops, so chunks overlap by 300 hops. */
    static constexpr int chunkAdvance = 1036800;
    /** The overlap of two chunks; a shorter tail lies inside the previous chunk. */
    static constexpr int minTailSamples = 115200;
    /** The runtime's working memory for a run over a whole chunk, in bytes (its arena's regions, 130 to 150 MB, of which
        100 to 120 MB are written). */
    static constexpr std::size_t chunkRunBytes = std::size_t { 128 } << 20;
    static constexpr int hopSize = 384;
    static constexpr int numPitches = 88;
    static constexpr float onsetThreshold = 0.1f;

    /** Touches nothing of the runtime (made on the host's threads while the runtime may be loading). */
    OnnxPitchSession();
    virtual ~OnnxPitchSession();

    /** Replaces the session by the process's shared session of the network bytes (loaded once, see
        getSharedSession), the runtime loaded first when it is not (waitForOnnxRuntime). False when the runtime cannot
        load them (one line in the log), or when the session is told to terminate or `shouldStop` answers true while
        the runtime or the network loads (no line). */
    bool createSessionFromMemory (const void* networkBytes, size_t numBytes);

    bool hasSession() const noexcept { return session != nullptr; }

    /** Whether `run` can run the network. */
    virtual bool isReady() const noexcept { return hasSession(); }

    /** Fills results.activations for the whole signal, chunk by chunk. False without a session, on a
        runtime error or when stopped; blocks keep what was stitched before. */
    bool run (const float* samples, int numSamples, AAudioToPitch::OutputResults& results);

    /** One zero block of 88 x ceil(numSamples / 384) per output name. False, with no blocks, when told to
        terminate or `shouldStop` answers true while they are cleared. */
    bool prepareOutputs (int numSamples, AAudioToPitch::OutputResults& results);

    /** Runs one chunk and copies its frames into the blocks; the column after the last one written, or 0
        on an error. */
    int runChunk (const float* chunk, int numChunkSamples, AAudioToPitch::OutputResults& results, int previousEnd);

    /** Stops a run in progress and every later one (between chunks, and inside the runtime). */
    void requestTerminate();
    bool isTerminated() const noexcept { return terminated.load(); }

    /** Null until createSessionFromMemory has made them. */
    OrtRunOptions* getRunOptions() noexcept { return runOptions.load(); }

    /** Polled between chunks; a true answer stops the run (set by the owner of the session). */
    std::function<bool()> shouldStop;

    /** Threads of the runtime's pool per session, the calling thread included; 0 lets the runtime choose (one
        per core). Read when a session is created. */
    int intraOpThreads = defaultOrtIntraOpThreads();

    /** Whether idle pool threads spin while they wait for work (the runtime's own default) instead of
        sleeping; spinning takes cores the host's audio thread needs. Read when a session is created. */
    bool allowSpinning = false;

    static const std::vector<std::string>& getOutputNames();

protected:
    /** One output of a chunk: [batch, rows, frames] values. */
    struct ChunkOutput
    {
        const float* data = nullptr;
        int64_t batch = 0, rows = 0, frames = 0;
    };

    /** Runs the network on one chunk; fills the three outputs in the order "onset", "velocity", "note".
        `keepAlive` owns their memory until the caller drops it. False, with one line written, on error. */
    virtual bool runNetwork (const float* chunk, int numChunkSamples, ChunkOutput (&outputs)[3],
                             std::shared_ptr<void>& keepAlive);

private:
    std::atomic<OrtRunOptions*> runOptions { nullptr }; // made on the analysis's thread, read by requestTerminate's
    std::shared_ptr<OrtSession> session;
    const char* inputNames[2] = { "input", "onset_thresh" };
    const char* outputNames[3] = { "onset", "velocity", "note" };
    std::vector<std::string> outputNameList { "onset", "velocity", "note" };
    std::atomic<bool> terminated { false };

    OnnxPitchSession (const OnnxPitchSession&) = delete;
    OnnxPitchSession& operator= (const OnnxPitchSession&) = delete;
};
