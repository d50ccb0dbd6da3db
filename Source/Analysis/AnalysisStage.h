#pragma once

#include <atomic>
#include <functional>

/** The stages of an analysis task's worker, in the order they run. A task waits until its worker runs; an
    audio-to-MIDI task opens its files and loads the network, then runs read .. decode for each clip; a spectrogram
    task runs read, resample, constantQ and image for each layer. A pass over a long clip may first wait for room
    beside the other analyses' passes. Every task ends in `finished`, stopped or not. */
enum class AnalysisStage : int
{
    waiting = 0,
    openFiles,
    networkLoad,
    waitingForRoom,
    read,
    resample,
    gate,
    tuning,
    pitchShift,
    networkRun,
    decode,
    constantQ,
    image,
    finished
};

constexpr int numAnalysisStages = static_cast<int> (AnalysisStage::finished) + 1;

/** A short name of a stage for logs, tools and benchmarks ("network run"). */
const char* getAnalysisStageName (AnalysisStage stage) noexcept;

/** The stage one task's worker is in: written by the worker as it enters a stage, read from any thread. */
class PublishedAnalysisStage
{
public:
    AnalysisStage get() const noexcept { return stage.load (std::memory_order_acquire); }

    /** Worker thread: publishes `next`, then calls `onEnter` with it. */
    void enter (AnalysisStage next)
    {
        stage.store (next, std::memory_order_release);
        if (onEnter)
            onEnter (next);
    }

    /** Called on the worker right after each stage is published; set before the worker starts (tests). */
    std::function<void (AnalysisStage)> onEnter;

private:
    std::atomic<AnalysisStage> stage { AnalysisStage::waiting };
};

/** Enters `finished` when the worker body that holds it ends, however it ends. */
class FinishedStageOnExit
{
public:
    explicit FinishedStageOnExit (PublishedAnalysisStage& s) noexcept : stage (s) {}
    ~FinishedStageOnExit() { stage.enter (AnalysisStage::finished); }

    FinishedStageOnExit (const FinishedStageOnExit&) = delete;
    FinishedStageOnExit& operator= (const FinishedStageOnExit&) = delete;

private:
    PublishedAnalysisStage& stage;
};
