#pragma once

#include "Analysis/AnalysisStage.h"
#include "Analysis/SignalBuffers.h"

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

    /** A transcription's: held by its worker from its start until its first pass asks for room, which takes it
        over; null otherwise. Worker thread. */
    signalbuffers::NotesComing* notesComing = nullptr;
};

/** Holds a transcription's NotesComing for the worker's body that makes it. */
class NotesComingOnWorker
{
public:
    explicit NotesComingOnWorker (CorvelAnalysisCallbacks& c) : callbacks (c) { callbacks.notesComing = &coming; }
    ~NotesComingOnWorker() { callbacks.notesComing = nullptr; }
    NotesComingOnWorker (const NotesComingOnWorker&) = delete;
    NotesComingOnWorker& operator= (const NotesComingOnWorker&) = delete;

private:
    CorvelAnalysisCallbacks& callbacks;
    signalbuffers::NotesComing coming;
};
