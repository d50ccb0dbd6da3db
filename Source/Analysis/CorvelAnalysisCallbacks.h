#pragma once

#include "Analysis/AnalysisStage.h"

#include <juce_core/juce_core.h>

/** What an analysis algorithm may ask of its task; called on the task's worker thread. */
class CorvelAnalysisCallbacks
{
public:
    virtual ~CorvelAnalysisCallbacks() = default;

    virtual void notifyAnalysisStarted() = 0;
    /** progress from 0 to 1 */
    virtual void notifyAnalysisProgress (float progress) = 0;
    virtual void notifyAnalysisCompleted() = 0;

    /** Fills one buffer per channel of the current source; false when the samples could not be read. */
    virtual bool readAudio (juce::int64 startSample, juce::int64 numSamples, float* const* channelBuffers) = 0;

    virtual bool isCancelled() = 0;

    /** The stage the analysis is in: the task and its algorithm enter stages on the worker; any thread reads it. */
    PublishedAnalysisStage analysisStage;
};
