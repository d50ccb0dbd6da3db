/*
 * Turns an analysis result into the separate copy a clip keeps. The needed activation blocks are
 * checked first, then the window and colour are set, and both note lists are copied before they
 * are shifted, so the analysis keeps its own notes and times.
 */
#include "Analysis/AnalysisImport.h"

#include <algorithm>

namespace analysisimport
{
void shiftNotesEarlier (NoteEventList& list, double seconds)
{
    const auto shift = static_cast<float> (seconds);
    {
        ScopedNoteListLock hold (list);
        for (auto& n : list.notes)
        {
            // A note that begins before the shift is shortened: 0.3 to 0.9 s moved by 0.5 s
            // becomes 0 to 0.4 s.
            n->startTime = std::max (0.0f, n->startTime - shift);
            n->endTime = std::max (0.0f, n->endTime - shift);
        }
        list.sortLocked();
    }
}

namespace
{
    std::shared_ptr<NoteEventList> copyShifted (const NoteEventList* from, double seconds)
    {
        auto list = std::make_shared<NoteEventList>();
        // A null source gives an empty list, not a null one.
        if (from != nullptr)
        {
            list->notes.reserve (from->notes.size());
            for (const auto& n : from->notes)
                list->notes.push_back (std::make_unique<NoteEvent> (*n));
        }
        shiftNotesEarlier (*list, seconds);
        return list;
    }
} // namespace

ImportedResults importResults (const AAudioToPitch::OutputResults& analysed, const ClipWindow& window, int32_t colour)
{
    auto hasBlock = [&analysed] (const char* name)
    {
        const auto it = analysed.activations.find (name);
        return it != analysed.activations.end() && it->second != nullptr && ! it->second->values.empty();
    };

    const std::vector<const char*> needed = analysed.isDrums ? std::vector<const char*> { "onset", "velocity" }
                                                             : std::vector<const char*> { "note" };
    auto imported = std::make_shared<AAudioToPitch::OutputResults> (analysed);
    imported->activations.clear();
    for (const auto* name : needed)
    {
        // The defaults of ImportedResults report missingActivations here, and the partly filled
        // copy is dropped.
        if (! hasBlock (name))
            return {};
        imported->activations[name] = analysed.activations.at (name);
    }

    imported->regionStart = window.regionStart;
    imported->regionEnd = window.regionEnd;
    imported->sourceStart = window.sourceStart;
    imported->sourceEnd = window.sourceEnd;
    imported->colour = colour;

    const double shift = analysed.isDrums ? 0.0 : latencySeconds;
    imported->notes = copyShifted (analysed.notes.get(), shift);
    imported->hiddenNotes = copyShifted (analysed.hiddenNotes.get(), shift);

    // Hidden notes do not count: a result holding nothing else is still noNotes.
    return { imported, imported->notes->notes.empty() ? ImportOutcome::noNotes : ImportOutcome::imported };
}
} // namespace analysisimport
