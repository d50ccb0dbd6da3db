/*
 * Turns analysed notes into ARA note records once, in the constructor, under the note list's lock.
 * The event calls then read only the private copy, so they need no lock.
 */
#include "Ara/CorvelAraNoteContentReader.h"

#include <cmath>

CorvelAraNoteContentReader::CorvelAraNoteContentReader (const AAudioToPitch::OutputResults& layer,
                                                        const araglue::ContentTimeRange* range)
{
    // Without a note list the reader is still valid and reports zero events.
    if (layer.notes == nullptr)
        return;

    const double offset = layer.playbackOffset();
    auto& list = *layer.notes;
    ScopedNoteListLock hold (list);
    records.reserve (list.notes.size());

    for (const auto& note : list.notes)
    {
        const double start = offset + (double) note->startTime;
        const double end = offset + (double) note->endTime;

        // Both comparisons are strict. For a range from 2 with duration 3, notes at 1 to 2 and 5
        // to 6 are left out, while one at 4.9 to 6 is kept whole, not cut to the range.
        if (range != nullptr && ! (range->start < end && range->start + range->duration > start))
            continue;

        araglue::ContentNote record;
        record.frequency = frequencyOfNote (note->note);
        record.pitchNumber = note->note;
        record.volume = note->velocity;
        record.startPosition = start;
        record.attackDuration = 0.0;
        record.noteDuration = (double) (note->endTime - note->startTime);
        record.signalDuration = record.noteDuration;
        records.push_back (record);
    }
}

float CorvelAraNoteContentReader::frequencyOfNote (int noteNumber) noexcept
{
    return (float) (440.0 * std::pow (2.0, (noteNumber - 69) / 12.0));
}

araglue::int32 CorvelAraNoteContentReader::getEventCount() noexcept
{
    return (araglue::int32) records.size();
}

const void* CorvelAraNoteContentReader::getDataForEvent (araglue::int32 eventIndex) noexcept
{
    static const araglue::ContentNote invalid {};

    if (eventIndex < 0 || (size_t) eventIndex >= records.size())
        return &invalid;

    // The pointer stays valid as long as the reader, since records does not change after
    // construction.
    return &records[(size_t) eventIndex];
}
