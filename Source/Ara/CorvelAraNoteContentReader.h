#pragma once

#include "Analysis/AnalysisResults.h"
#include "Platform/Ara/AraGlue.h"

#include <vector>

/** Serves the analysed notes of one playback region to the host as note content: one record per shown note,
    in playback time, copied at construction (later edits do not change an existing reader). Host thread. */
class CorvelAraNoteContentReader final : public araglue::ContentReader
{
public:
    /** Copies the layer's notes under the note list's lock, moved from clip time to playback time through the
        layer's window; with a range, only notes that overlap it in playback time (touching an end is not
        enough). */
    CorvelAraNoteContentReader (const AAudioToPitch::OutputResults& layer, const araglue::ContentTimeRange* range);

    araglue::int32 getEventCount() noexcept override;
    /** The record, or a shared invalid record (pitch number kInvalidPitchNumber) for an index out of range. */
    const void* getDataForEvent (araglue::int32 eventIndex) noexcept override;

    /** 440 Hz times 2 to the (note - 69) / 12. */
    static float frequencyOfNote (int noteNumber) noexcept;

private:
    std::vector<araglue::ContentNote> records;
};
