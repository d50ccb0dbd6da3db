#pragma once

#include "Analysis/AnalysisResults.h"
#include "Analysis/OvfProcessingAlgorithm.h"

#include <memory>

/** The import of analysis results into what a clip stores and shows: used by the analysis owners of both
    modes and by the command-line tool, so that all of them show the same notes for the same audio. */
namespace analysisimport
{
/** How far behind the audio the analysis places its notes: the silence it puts in front of every signal. */
constexpr double latencySeconds = OvfProcessingAlgorithm::leadInSamples / OvfProcessingAlgorithm::networkRate;

/** Moves every note of the list `seconds` earlier, clamped at 0, and re-sorts the list. */
void shiftNotesEarlier (NoteEventList& list, double seconds);

/** Where a clip lies: on the host timeline and inside its audio, in seconds. */
struct ClipWindow
{
    double regionStart = 0.0, regionEnd = 0.0;
    double sourceStart = 0.0, sourceEnd = 0.0;
};

enum class ImportOutcome
{
    imported,           ///< notes and activations taken
    noNotes,            ///< stored with an empty note list
    missingActivations  ///< nothing to store: a needed activation block is missing or empty
};

struct ImportedResults
{
    std::shared_ptr<AAudioToPitch::OutputResults> results; ///< empty for missingActivations
    ImportOutcome outcome = ImportOutcome::missingActivations;
};

/**
    The results a clip stores from one analysis result (which must hold a note list): the activation blocks
    it needs ("onset" and "velocity" for drum results, "note" otherwise), the clip's window, the colour, the
    analysis' other fields unchanged, and its own copy of the notes moved earlier by the latency (drum hits
    keep their times). The analysis result is not changed.
*/
ImportedResults importResults (const AAudioToPitch::OutputResults& analysed, const ClipWindow& window, int32_t colour);
} // namespace analysisimport
