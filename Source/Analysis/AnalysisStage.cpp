/*
 * Maps each analysis stage to a fixed text; the results are string literals, so callers may keep
 * the pointer and must not free it.
 */
#include "Analysis/AnalysisStage.h"

const char* getAnalysisStageName (AnalysisStage stage) noexcept
{
    switch (stage)
    {
        case AnalysisStage::waiting:     return "waiting";
        case AnalysisStage::openFiles:   return "open files";
        case AnalysisStage::networkLoad: return "network load";
        case AnalysisStage::waitingForRoom: return "waiting for room";
        case AnalysisStage::read:        return "read";
        case AnalysisStage::resample:    return "resample";
        case AnalysisStage::gate:        return "gate";
        case AnalysisStage::tuning:      return "tuning estimate";
        case AnalysisStage::pitchShift:  return "pitch shift";
        case AnalysisStage::networkRun:  return "network run";
        case AnalysisStage::decode:      return "decode";
        case AnalysisStage::constantQ:   return "constant-Q";
        case AnalysisStage::image:       return "image";
        case AnalysisStage::finished:    return "finished";
    }
    // Reached only by a value outside the enumerators, such as 14 cast to the enum; without a
    // default label, compilers can warn about an unnamed stage.
    return "unknown";
}
